// The fault sweep: for a tree of a few levels, every call of every service is
// made to fail in turn, one per run, and each run must end without a hang or
// a crash, with status 1 only when the target is gone, with the message that
// belongs to the failure, without touching anything outside the target, and
// with the current drive and every current directory as they were. The same
// sweep runs again with the service failing from that call on, as a disk or
// a console that has gone for good.
#include <gtest/gtest.h>

#include <tuple>

#include "scenario.h"

using namespace scenario;

namespace {

struct sweep_tree {
    const char* name;
    sim::machine (*build)();
    const char* argument;
    const char* target_prefix; // the target's own entries in machine::trees()
    std::string directory_form; // the target as DELETING, ABORTED and SUCCESSFUL show it
    std::string target_directory; // as the final removal names it, "" for a root
    // A failing find_first up to this call, or find_next up to this one, cuts
    // the target's own listing short before the scan has counted anything.
    unsigned cut_first;
    unsigned cut_next;
    std::string unreadable; // what the run then says after the banner
};

// C:\TEMP, three levels deep, with two read-only files that are answered y,
// an empty directory, an empty file, names that begin like "." and "..", and
// neighbours with the same names on the same drive and on others. D: is current, so that the target drive
// must be selected and put back.
sim::machine directory_tree()
{
    sim::machine m = drives_acd();
    m.add_file("A:\\I.TXT", 1);
    m.add_directory("C:\\TEMP");
    m.add_file("C:\\TEMP\\A.TXT", 100);
    m.add_directory("C:\\TEMP\\SUB1");
    m.add_file("C:\\TEMP\\SUB1\\B.TXT", 200);
    m.add_directory("C:\\TEMP\\SUB1\\DEEP");
    m.add_file("C:\\TEMP\\SUB1\\DEEP\\C.TXT", 300, 0x21);
    m.add_directory("C:\\TEMP\\SUB1\\DEEP\\EMPTY");
    m.add_directory("C:\\TEMP\\SUB2");
    m.add_file("C:\\TEMP\\SUB2\\D.TXT", 0);
    m.add_directory("C:\\TEMP\\SUB2\\.X");
    m.add_file("C:\\TEMP\\SUB2\\.X\\..X", 9);
    m.add_file("C:\\TEMP\\E.TXT", 50, 0x01);
    m.add_directory("C:\\TEMPX");
    m.add_file("C:\\TEMPX\\F.TXT", 2);
    m.add_file("C:\\TEMP.TXT", 3);
    m.add_directory("C:\\WORK");
    m.add_file("C:\\WORK\\G.TXT", 4);
    m.add_directory("D:\\TEMP");
    m.add_file("D:\\TEMP\\H.TXT", 5);
    m.add_directory("D:\\KEEP");
    m.set_current_directory("C:\\WORK");
    m.set_current_directory("D:\\KEEP");
    m.set_current_drive('D');
    m.keys = { 'y' };
    m.standard_input = "y\r\ny\r\n";
    return m;
}

// The root of A:, a subdirectory listed first, read-only files below it and
// beside it, an empty directory named "..."; C: is current.
sim::machine root_tree()
{
    sim::machine m = drives_acd();
    m.add_directory("A:\\SUB");
    m.add_file("A:\\SUB\\B.TXT", 10);
    m.add_directory("A:\\SUB\\INNER");
    m.add_file("A:\\SUB\\INNER\\C.TXT", 20, 0x21);
    m.add_file("A:\\R.TXT", 5, 0x01);
    m.add_file("A:\\Z.TXT", 7);
    m.add_directory("A:\\...");
    m.add_directory("C:\\KEEP");
    m.add_file("C:\\KEEP\\K.TXT", 1);
    m.add_directory("D:\\SUB");
    m.add_file("D:\\SUB\\B.TXT", 10);
    m.set_current_directory("C:\\KEEP");
    m.keys = { 'y' };
    m.standard_input = "y\r\ny\r\n";
    return m;
}

// C:\TEMP lists ".", ".." and A.TXT first; A:\ lists SUB, counted at once.
const sweep_tree TREES[] = {
    { "directory", directory_tree, "C:\\TEMP", "C:\\TEMP\\", "C:\\TEMP", "C:\\TEMP", 1, 2,
        unreadable(not_a_directory("C:\\TEMP")) },
    { "root", root_tree, "A:", "A:\\", "A:\\", "", 1, 0, unreadable(drive_unreadable('A')) },
};

// How a service fails: at one call only, or at every call from then on.
enum class mode { once, from_then_on };
const char* const MODE_NAMES[] = { "once", "from_then_on" };

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The line of text just before its last `tail` characters.
std::string line_before(const std::string& text, size_t tail)
{
    std::string head = text.substr(0, text.size() - tail);
    size_t start = head.rfind('\n', head.size() >= 2 ? head.size() - 2 : 0);
    return start == std::string::npos ? head : head.substr(start + 1);
}

bool is_directory_error(const std::string& line)
{
    return shape_of(directory_not_deleted).matches(line);
}

bool is_file_error(const std::string& line)
{
    return shape_of(file_not_deleted).matches(line) && !is_directory_error(line);
}

// Whether text holds a line of any of the rows that tell of a failure or a
// stop: the errors, NOT_COMPLETE and ABORTED.
bool tells_of_a_failure(const std::string& text)
{
    for (const row_shape& row : { shape_of(directory_not_deleted), shape_of(file_not_deleted),
             shape_of(not_complete), shape_of(aborted), shape_of(drive_unreadable) })
        if (count_rows(text, row) > 0)
            return true;
    return contains(text, attributes_not_changed());
}

// Whether one character of clean is missing from text, and nothing else
// differs.
bool one_character_lost(const std::string& text, const std::string& clean)
{
    if (text.size() + 1 != clean.size())
        return false;
    size_t i = 0;
    while (i < text.size() && text[i] == clean[i])
        ++i;
    return text.compare(i, std::string::npos, clean, i + 1, std::string::npos) == 0;
}

// Whether text is clean with `lost` characters left out here and there, and
// nothing else changed.
bool characters_lost(const std::string& text, const std::string& clean, size_t lost)
{
    if (text.size() + lost != clean.size())
        return false;
    size_t i = 0;
    for (char c : clean)
        if (i < text.size() && text[i] == c)
            ++i;
    return i == text.size();
}

class fault_sweep : public testing::TestWithParam<std::tuple<int, int, int>> { };

} // namespace

TEST_P(fault_sweep, every_call_failing_in_turn)
{
    const sweep_tree& tree = TREES[std::get<0>(GetParam())];
    const auto which = static_cast<sim::service>(std::get<1>(GetParam()));
    const auto how = static_cast<mode>(std::get<2>(GetParam()));
    const std::string argument = tree.argument;
    const std::string finished = not_complete(argument);

    sim::machine clean = tree.build();
    const std::string before_trees = clean.trees();
    const std::string outside = trees_outside(clean, tree.target_prefix);
    const std::string before_places = places(clean);
    sim::run(clean, { argument });
    ASSERT_EQ(clean.exit_status, 1) << clean.transcript;
    ASSERT_EQ(clean.trees(), outside) << "a clean run leaves nothing of the target";
    ASSERT_TRUE(ends_with(clean.transcript, successful(tree.directory_form)));
    const unsigned positions = clean.calls(which);

    for (unsigned nth = 1; nth <= positions; ++nth) {
        SCOPED_TRACE(std::string(sim::service_name(which)) + " call " + std::to_string(nth) + " of "
            + std::to_string(positions) + (how == mode::once ? " fails" : " and every later one fail"));
        sim::machine m = tree.build();
        if (how == mode::once)
            m.fail(which, nth);
        else
            m.fail_from(which, nth);
        sim::run(m, { argument });
        const std::string& t = m.transcript;

        ASSERT_FALSE(m.hung);
        ASSERT_TRUE(m.exit_status == 0 || m.exit_status == 1) << m.exit_status;
        EXPECT_EQ(trees_outside(m, tree.target_prefix), outside) << t;

        // A target whose own listing breaks off before anything is counted
        // may hold anything: it is not "nothing found", and nothing goes.
        bool cut = (which == sim::service::find_first && nth <= tree.cut_first)
            || (which == sim::service::find_next && nth <= tree.cut_next);
        if (cut) {
            EXPECT_EQ(t, banner() + tree.unreadable);
            EXPECT_EQ(m.exit_status, 0);
            EXPECT_EQ(m.trees(), before_trees);
            EXPECT_EQ(places(m), before_places);
            continue;
        }
        EXPECT_FALSE(contains(t, unreadable("")) || contains(t, nothing_found())) << t;

        if (m.exit_status == 1) {
            EXPECT_EQ(m.trees(), outside) << "status 1 with something of the target left\n" << t;
            EXPECT_FALSE(tells_of_a_failure(t)) << t;
        } else {
            EXPECT_EQ(count_rows(t, shape_of(successful)), 0u) << t;
        }

        // The message that belongs to the failure.
        switch (which) {
        case sim::service::find_first:
        case sim::service::find_next:
            // Only the delete walk reports a listing error, with NOT_COMPLETE alone.
            if (m.exit_status == 0) {
                EXPECT_TRUE(ends_with(t, finished)) << t;
                std::string line = line_before(t, finished.size());
                EXPECT_FALSE(is_directory_error(line) || is_file_error(line)) << t;
            }
            break;
        case sim::service::get_file_attributes:
            // Taken for not read-only: a read-only file then cannot go.
            if (m.exit_status == 0) {
                EXPECT_TRUE(ends_with(t, finished)) << t;
                EXPECT_TRUE(is_file_error(line_before(t, finished.size()))) << t;
            }
            break;
        case sim::service::set_file_attributes:
            EXPECT_TRUE(ends_with(t, attributes_not_changed() + finished)) << t;
            break;
        case sim::service::delete_file:
            EXPECT_TRUE(ends_with(t, finished) && is_file_error(line_before(t, finished.size()))) << t;
            break;
        case sim::service::remove_directory:
            EXPECT_TRUE(ends_with(t, finished) && is_directory_error(line_before(t, finished.size()))) << t;
            break;
        case sim::service::change_directory:
            if (nth == 1) {
                EXPECT_EQ(t, banner() + not_a_directory(argument));
            } else {
                // The change back failed: the target would stay its drive's
                // current directory, so nothing is deleted.
                EXPECT_EQ(t, banner() + drive_unreadable(argument[0]));
                EXPECT_EQ(m.trees(), before_trees);
            }
            break;
        case sim::service::get_current_directory:
            EXPECT_EQ(t, banner() + drive_unreadable(argument[0]));
            break;
        case sim::service::get_current_drive:
        case sim::service::select_drive:
            EXPECT_TRUE(ends_with(t, drive_unreadable(argument[0]))) << t;
            EXPECT_EQ(m.exit_status, 0);
            break;
        case sim::service::read_key:
            EXPECT_TRUE(ends_with(t, answered_no(tree.directory_form))) << t;
            EXPECT_EQ(m.trees(), before_trees);
            break;
        case sim::service::read_stdin_char:
            // A lost answer is no, and so is the end of line that a lost
            // read leaves for the next question: the walk stops there.
            if (m.exit_status == 0) {
                EXPECT_TRUE(ends_with(t, confirm_read_only() + "\n" + finished)) << t;
            }
            break;
        case sim::service::put_console_char:
        case sim::service::write_stdout_char:
            EXPECT_EQ(m.exit_status, 1);
            if (how == mode::once)
                EXPECT_TRUE(one_character_lost(t, clean.transcript)) << t;
            else
                EXPECT_TRUE(characters_lost(t, clean.transcript, positions - nth + 1)) << t;
            break;
        case sim::service::begin_walk:
        case sim::service::begin_key_question:
        case sim::service::begin_line_question:
        case sim::service::beyond_reach:
        case sim::service::begin_target:
            // An announcement: the run is the clean one.
            EXPECT_EQ(t, clean.transcript);
            EXPECT_EQ(m.exit_status, clean.exit_status);
            break;
        }

        // Where the machine stands afterwards. When selecting a drive or
        // reading the current one fails, the drives cannot be put back for
        // certain; DRIVE_UNREADABLE says so. When the change back into the saved
        // directory fails, nothing can put it back.
        bool drive_call = which == sim::service::select_drive || which == sim::service::get_current_drive;
        bool change_back = which == sim::service::change_directory && nth == 2;
        if (!drive_call && !change_back) {
            EXPECT_EQ(places(m), before_places) << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(all_services, fault_sweep,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(TREES))),
        testing::Range(0, sim::SERVICE_COUNT), testing::Range(0, static_cast<int>(std::size(MODE_NAMES)))),
    [](const testing::TestParamInfo<std::tuple<int, int, int>>& info) {
        return std::string(TREES[std::get<0>(info.param)].name) + "_"
            + sim::service_name(static_cast<sim::service>(std::get<1>(info.param))) + "_"
            + MODE_NAMES[std::get<2>(info.param)];
    });

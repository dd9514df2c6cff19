#include "checker.h"

#include <cstdio>
#include <map>

#include "dos_names.h"
#include "expected.h"

namespace prop {

namespace {

using namespace expected;
using dos_names::is_dot_name;

// Directories as the case numbers them: -1 - slot for a root, else an entry;
// and none.
constexpr int NO_DIRECTORY = -1 - DRIVE_SLOTS;

// DOS's limit on a path: a search pattern of at most 259 characters.
constexpr size_t MAX_PATTERN = 259;

// What a run may take: a few thousand calls for the messages around the
// walks, a thousand for each entry (two listings, its attributes, its removal
// and a read-only question naming a long path, one call a character), and
// one for each key and each byte of standard input it reads. A run that goes
// on beyond this has hung.
constexpr unsigned long BASE_CALLS = 5000;
constexpr unsigned long CALLS_PER_ENTRY = 1000;

unsigned long call_budget(const run_case& c)
{
    return BASE_CALLS + CALLS_PER_ENTRY * c.entries.size() + 2 * (c.keys.size() + c.standard_input.size());
}

// ---------------------------------------------------------------------------
// The disks as the machine shows them.

struct line {
    int attribute = -1;
    long long size = -1; // -1 for a directory
    bool operator==(const line&) const = default;
};

struct state {
    std::map<std::string, line> entries; // by path, "C:\A\B"
    std::string text;
    char current_drive = 0;
    std::map<char, std::string> current_directories;
};

state snapshot(const run_case& c, const sim::machine& m)
{
    state s;
    s.text = m.trees();
    s.current_drive = m.current_drive();
    for (int slot = 0; slot < DRIVE_SLOTS; ++slot) {
        if (!has_drive(c, slot))
            continue;
        char letter = DRIVE_LETTERS[slot];
        s.current_directories[letter] = m.current_directory(letter);
        for (const std::string& text : lines_of(m.tree(letter))) {
            size_t space = text.find(' ');
            std::string path = text.substr(0, space);
            line l;
            unsigned attribute = 0;
            unsigned long long size = 0;
            if (!path.empty() && path.back() == '\\') {
                path.pop_back();
                if (space != std::string::npos && std::sscanf(text.c_str() + space, " %x", &attribute) == 1)
                    l.attribute = static_cast<int>(attribute);
            } else if (space != std::string::npos
                && std::sscanf(text.c_str() + space, " %x %llu", &attribute, &size) == 2) {
                l.attribute = static_cast<int>(attribute);
                l.size = static_cast<long long>(size);
            }
            s.entries[path] = l;
        }
    }
    return s;
}

std::string hex(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", value);
    return text;
}

// ---------------------------------------------------------------------------
// The tree as the case sets it up.

// With search attribute 10h DOS lists everything but hidden, system and volume
// entries.
bool listed(uint8_t attribute)
{
    return (attribute & 0x0E) == 0;
}

struct tree {
    explicit tree(const run_case& c)
        : c(c)
    {
        for (size_t i = 0; i < c.entries.size(); ++i)
            children[c.entries[i].parent].push_back(static_cast<int>(i));
    }

    const run_case& c;
    std::map<int, std::vector<int>> children; // by directory: -1 - slot or an entry, in listing order
};

// The plain count of a tree under the listing rules: the entries a search
// lists, "." and ".." first in every directory but a drive root. An entry of
// exactly 10h is a subdirectory, counted, and walked unless its search
// pattern would pass DOS's limit; any other is a file, with its size, except
// that the first entry of a drive root is a file only with one of 00h, 01h,
// 02h, 04h and 20h and is passed over with any other byte.
struct count {
    uint64_t files = 0;
    uint64_t dirs = 0;
    uint64_t bytes = 0;

    void below(const tree& t, int dir, size_t pattern_length)
    {
        auto found = t.children.find(dir);
        if (found == t.children.end())
            return;
        bool first = dir < 0; // a root lists no "." before its entries
        for (int child : found->second) {
            const entry& e = t.c.entries[child];
            if (!listed(e.attribute))
                continue;
            bool strict = first;
            first = false;
            if (e.attribute == 0x10) {
                if (is_dot_name(e.name))
                    continue;
                ++dirs;
                size_t deeper = pattern_length + e.name.size() + 1;
                if (deeper <= MAX_PATTERN)
                    below(t, child, deeper);
            } else if (!strict || e.attribute == 0x00 || e.attribute == 0x01 || e.attribute == 0x02
                || e.attribute == 0x04 || e.attribute == 0x20) {
                ++files;
                bytes += e.size;
            }
        }
    }
};

// ---------------------------------------------------------------------------
// Transcript comparisons. When the failing call is a console write, one
// character of the run's output is missing somewhere: the comparisons then
// also accept the expected text with one character left out.

bool starts_with(const std::string& text, const std::string& expected, bool lossy)
{
    if (text.compare(0, expected.size(), expected) == 0)
        return true;
    if (!lossy || expected.empty() || text.size() + 1 < expected.size())
        return false;
    size_t m = 0;
    while (m < text.size() && text[m] == expected[m])
        ++m;
    return text.compare(m, expected.size() - m - 1, expected, m + 1) == 0;
}

bool ends_with(const std::string& text, const std::string& expected)
{
    return text.size() >= expected.size()
        && text.compare(text.size() - expected.size(), expected.size(), expected) == 0;
}

bool equals(const std::string& text, const std::string& expected, bool lossy)
{
    if (text == expected)
        return true;
    return lossy && text.size() + 1 == expected.size() && starts_with(text, expected, true);
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string last_line(const std::string& text)
{
    std::vector<std::string> lines = lines_of(text);
    return lines.empty() ? std::string() : lines.back();
}

ending classify_ending(const run_case& c, const sim::machine& m)
{
    const std::string& text = m.transcript;
    std::string last = last_line(text);
    if (m.hung)
        return ending::hung;
    if (c.words == 0)
        return ending::help;
    if (ends_with(text, nothing_found()))
        return ending::nothing_found;
    if (contains(text, unreadable("")))
        return ending::unreadable;
    if (shape_of(successful).matches(last))
        return ending::successful;
    if (shape_of(not_complete).matches(last))
        return ending::incomplete;
    if (shape_of(aborted).matches(last))
        return ending::declined;
    if (!contains(text, scanning()))
        return ending::refused;
    return ending::unknown;
}

bool has_key(const std::vector<int>& keys, int a, int b)
{
    for (int key : keys)
        if (key == a || key == b)
            return true;
    return false;
}

unsigned count_of(const std::string& text, char a, char b)
{
    unsigned n = 0;
    for (char ch : text)
        n += ch == a || ch == b ? 1 : 0;
    return n;
}

class checker {
public:
    checker(const run_case& c, check_result& r)
        : c(c)
        , r(r)
        , t(c)
    {
        for (size_t i = 0; i < c.entries.size(); ++i) {
            paths.push_back(entry_path(c, static_cast<int>(i)));
            by_path[paths.back()] = static_cast<int>(i);
        }
    }

    void run()
    {
        sim::machine machine;
        build(c, machine);
        unsigned long budget = call_budget(c);
        machine.call_limit = budget;
        before = snapshot(c, machine);
        check_set_up();
        std::string full = argument_text(c);
        argument = full.substr(0, full.find('\0'));
        find_target(machine);

        sim::run(machine, words_of(c));
        after = snapshot(c, machine);

        r.transcript = machine.transcript;
        r.exit_status = machine.exit_status;
        r.trees_before = before.text;
        r.trees_after = after.text;
        for (int i = 0; i < sim::SERVICE_COUNT; ++i)
            r.calls[i] = machine.calls(static_cast<sim::service>(i));
        fired = c.fault.active && machine.calls(c.fault.which) >= c.fault.nth;
        r.fault_fired = fired;
        lossy = fired_in(sim::service::write_stdout_char) || fired_in(sim::service::put_console_char);
        text = machine.transcript;
        r.end = classify_ending(c, machine);

        if (machine.hung) {
            fail("the run did not end within its budget of " + std::to_string(budget) + " service calls");
            return;
        }
        if (c.words == 0) {
            check_help();
            return;
        }
        check_status();
        check_changes();
        check_read_only();
        check_done();
        check_totals();
        check_drives_put_back();
    }

private:
    void fail(const std::string& what) { r.violations.push_back(what); }

    bool fired_in(sim::service which) const { return fired && c.fault.which == which; }

    bool disks_changed() const { return after.entries != before.entries; }

    // The machine holds the tree the case describes; else nothing below
    // would mean anything.
    void check_set_up()
    {
        bool same = before.entries.size() == c.entries.size();
        for (size_t i = 0; i < c.entries.size() && same; ++i) {
            const entry& e = c.entries[i];
            auto found = before.entries.find(paths[i]);
            line wanted { e.attribute,
                is_directory_attribute(e.attribute) ? -1 : static_cast<long long>(e.size) };
            same = found != before.entries.end() && found->second == wanted;
        }
        if (!same)
            fail("the machine's tree is not the one the case sets up");
        if (before.current_drive != DRIVE_LETTERS[c.current_drive])
            fail("the machine's current drive is not the one the case sets up");
    }

    // The directory the argument names, as the system reads it before the
    // run. Every argument begins with a drive letter and a colon; "X:" alone
    // names the drive's root.
    void find_target(const sim::machine& machine)
    {
        if (argument.size() < 2 || argument[1] != ':')
            return;
        target_path = machine.directory_named(argument.size() == 2 ? argument + "\\" : argument);
        if (target_path.empty())
            return;
        for (int dir : directory_list(c))
            if (directory_path(c, dir) == target_path)
                target = dir;
        target_is_root = target < 0;
        // Only the roots of A: and B: may be emptied.
        char letter = target_path[0];
        target_may_change = !target_is_root || letter == 'A' || letter == 'B';
    }

    bool has_target() const { return !target_path.empty(); }

    bool within_target(const std::string& path) const
    {
        if (!has_target())
            return false;
        std::string prefix = dos_names::child_path(target_path, "");
        return path == target_path || path.compare(0, prefix.size(), prefix) == 0;
    }

    // Whether the walk can see the entry: it and every directory between it
    // and the target are listed.
    bool listable(int n) const
    {
        for (; n >= 0 && n != target; n = c.entries[n].parent)
            if (!listed(c.entries[n].attribute))
                return false;
        return true;
    }

    int entry_at(const std::string& path) const
    {
        auto found = by_path.find(path);
        return found == by_path.end() ? -1 : found->second;
    }

    void check_help()
    {
        if (!equals(text, help_screen(), lossy))
            fail("without an argument the output is not the help screen");
        if (r.exit_status != 0)
            fail("the help screen ends with status " + std::to_string(r.exit_status) + ", not 0");
        if (disks_changed())
            fail("the help screen changed the disks");
        if (after.current_drive != before.current_drive
            || after.current_directories != before.current_directories)
            fail("the help screen changed the current drive or a current directory");
    }

    // The banner first; status 1 exactly when the last message is SUCCESSFUL
    // or NOTHING_FOUND; a run that scans nothing prints only refusals.
    void check_status()
    {
        if (!starts_with(text, banner(), lossy))
            fail("the output does not begin with the banner");
        if (r.exit_status != 0 && r.exit_status != 1)
            fail("exit status " + std::to_string(r.exit_status));
        if (lossy)
            return; // a character may be missing from any message
        bool says_done = shape_of(successful).matches(last_line(text)) || ends_with(text, nothing_found());
        if (r.exit_status == 1 && !says_done)
            fail("exit status 1, but the last message is neither SUCCESSFUL nor NOTHING_FOUND");
        if (r.exit_status == 0 && says_done)
            fail("exit status 0 after the last message of status 1");
        if (!contains(text, scanning()) && !refusals_only())
            fail("a run that does not scan prints something besides the banner and its refusal");
    }

    // The banner, then one refusal, perhaps followed by DRIVE_UNREADABLE for a
    // drive that could not be made current again.
    bool refusals_only() const
    {
        char first = argument.empty() ? 0 : argument[0];
        for (const std::string& refusal :
            { drive_unreadable(first), only_a_or_b(), not_a_directory(argument) })
            for (const std::string& then : { std::string(), drive_unreadable(first) })
                if (text == banner() + refusal + then)
                    return true;
        return false;
    }

    // Nothing changes without a yes at the confirmation, nothing outside the
    // target ever changes, and within it an entry only goes or, listed, has
    // its attributes cleared; what the walk cannot see stays.
    void check_changes()
    {
        bool yes_typed = has_key(c.keys, 'y', 'Y');
        bool asked_yes = contains(text, confirm() + echo('Y'));
        if (!yes_typed && asked_yes)
            fail("the confirmation shows Y, but no y or Y was typed");
        if (!(lossy ? yes_typed : asked_yes) && disks_changed()) {
            fail("the disks changed without a yes at the confirmation");
            return;
        }
        if (has_target() && !target_may_change && disks_changed()) {
            fail("the root of " + target_path.substr(0, 2)
                + " changed: only the roots of A: and B: may be emptied");
            return;
        }
        for (auto& [path, was] : before.entries) {
            auto now = after.entries.find(path);
            if (!within_target(path)) {
                if (now == after.entries.end())
                    fail(
                        path + " was deleted, outside the target " + (has_target() ? target_path : "(none)"));
                else if (!(now->second == was))
                    fail(path + " changed, outside the target " + (has_target() ? target_path : "(none)"));
                continue;
            }
            if (now == after.entries.end() || now->second == was)
                continue;
            int n = entry_at(path);
            line cleared { was.attribute & 0x18, was.size };
            if (n < 0 || !listable(n) || !(now->second == cleared))
                fail(path + " changed from attribute " + hex(was.attribute) + " to "
                    + hex(now->second.attribute));
        }
        for (int i = 0; i < static_cast<int>(c.entries.size()); ++i) {
            const std::string& path = paths[i];
            auto now = after.entries.find(path);
            if (within_target(path) && !listable(i)
                && (now == after.entries.end() || !(now->second == before.entries.at(path))))
                fail(path + " changed, though no search lists it");
        }
        for (auto& [path, now] : after.entries)
            if (before.entries.count(path) == 0)
                fail(path + " appeared");
    }

    // A read-only entry below the target goes, or loses its read-only bit,
    // only after its question and a yes on standard input. (The target
    // itself is removed as a directory, whatever its attributes.)
    void check_read_only()
    {
        unsigned touched = 0;
        for (auto& [path, was] : before.entries) {
            if ((was.attribute & 0x01) == 0 || path == target_path)
                continue;
            auto now = after.entries.find(path);
            touched += now == after.entries.end() || (now->second.attribute & 0x01) == 0 ? 1 : 0;
        }
        unsigned questions = count_rows(text, shape_of(read_only_file));
        unsigned yeses = count_of(c.standard_input, 'y', 'Y');
        if (touched > questions && !lossy)
            fail(std::to_string(touched) + " read-only entries went or were cleared after "
                + std::to_string(questions) + " questions");
        if (touched > yeses)
            fail(std::to_string(touched) + " read-only entries went or were cleared with "
                + std::to_string(yeses) + " y or Y on standard input");
    }

    // Status 1 says the target is gone: nothing that a search lists is left
    // below it, and it is gone itself unless it is a drive root.
    void check_done()
    {
        if (r.exit_status != 1)
            return;
        if (!has_target()) {
            fail("status 1, but the argument names no directory");
            return;
        }
        if (!target_is_root && after.entries.count(target_path) != 0)
            fail("status 1, but the target " + target_path + " is still there");
        for (int i = 0; i < static_cast<int>(c.entries.size()); ++i) {
            const std::string& path = paths[i];
            if (path == target_path || !within_target(path) || after.entries.count(path) == 0)
                continue;
            if (listable(i) && !is_dot_name(c.entries[i].name)) {
                fail("status 1, but " + path + " is left in the target");
                return;
            }
        }
    }

    // The totals that STATISTICS shows are the plain count of the tree, the
    // target itself one more directory unless it is named as a drive root
    // ("X:", "X:\"), the counts modulo 2^16. A listing that fails may only
    // make them smaller.
    void check_totals()
    {
        totals shown;
        if (lossy || !read_statistics(text, &shown))
            return;
        if (!has_target()) {
            fail("the run shows totals for an argument that names no directory");
            return;
        }
        count n;
        n.below(t, target, argument.size() + (argument.size() == 3 ? 3 : 4));
        n.dirs += argument.size() > 3 ? 1 : 0;
        std::string counted = statistics(
            static_cast<unsigned>(n.files % 65536), static_cast<unsigned>(n.dirs % 65536), n.bytes);
        if (fired_in(sim::service::find_first) || fired_in(sim::service::find_next)) {
            if (shown.files > n.files || shown.dirs > n.dirs || shown.bytes > n.bytes)
                fail("after a failing listing the totals are more than the count: " + quoted(counted));
        } else if (statistics(shown.files, shown.dirs, shown.bytes) != counted) {
            fail("the totals are not those of the count: " + quoted(counted));
        }
    }

    // The current drive and every current directory are put back. A drive
    // that cannot be made current again cannot be put back: then the run
    // says so. A directory that cannot be changed back to cannot be put back
    // either: then the run goes no further.
    void check_drives_put_back()
    {
        bool drive_excused
            = (fired_in(sim::service::select_drive) || fired_in(sim::service::get_current_drive))
            && count_rows(text, shape_of(drive_unreadable)) > 0;
        if (after.current_drive != before.current_drive && !drive_excused)
            fail(std::string("the current drive was ") + before.current_drive + ": and is "
                + after.current_drive + ":");
        bool went_no_further = !contains(text, scanning()) && !disks_changed();
        for (auto& [letter, dir] : before.current_directories) {
            const std::string& now = after.current_directories.at(letter);
            if (now == dir)
                continue;
            if (!fired_in(sim::service::change_directory))
                fail(
                    "the current directory of " + std::string(1, letter) + ": was " + dir + " and is " + now);
            else if (!went_no_further)
                fail("the current directory of " + std::string(1, letter)
                    + ": was not put back, and the run went on");
        }
    }

    const run_case& c;
    check_result& r;
    tree t;
    state before;
    state after;
    bool fired = false;
    bool lossy = false;
    std::string text;
    std::string argument;
    std::vector<std::string> paths; // of each entry
    std::map<std::string, int> by_path;
    std::string target_path; // "" when the argument names no directory
    int target = NO_DIRECTORY; // -1 - slot for a root, else an entry
    bool target_is_root = false;
    bool target_may_change = true;
};

} // namespace

const char* ending_name(ending e)
{
    switch (e) {
    case ending::help:
        return "help screen";
    case ending::refused:
        return "refused";
    case ending::nothing_found:
        return "nothing found";
    case ending::unreadable:
        return "target unreadable";
    case ending::declined:
        return "declined";
    case ending::incomplete:
        return "not completely successful";
    case ending::successful:
        return "successful";
    case ending::hung:
        return "hung";
    default:
        return "unknown";
    }
}

check_result check(const run_case& c)
{
    check_result r;
    checker(c, r).run();
    return r;
}

std::string report(const run_case& c, const check_result& result)
{
    std::string text = "PROPERTY VIOLATED\n";
    for (const std::string& v : result.violations)
        text += "  - " + v + "\n";
    text += "case:\n" + describe(c);
    text += "transcript:\n";
    for (const std::string& l : lines_of(result.transcript))
        text += "  " + quoted(l) + "\n";
    text += "exit status: " + std::to_string(result.exit_status) + "\n";
    text += "disks before:\n" + result.trees_before + "disks after:\n" + result.trees_after;
    return text;
}

} // namespace prop

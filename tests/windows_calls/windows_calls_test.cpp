// The Windows program's decisions on what Windows answers, run whole on a
// Windows of the tests' own (fake_windows.h): a command line in; the
// transcript, the reasons on standard error, the exit status and the disk
// afterwards out. Each case is what Wine cannot show (sharing violations,
// delete pending, POSIX semantics absent, attributes that cannot be read,
// Windows' own junctions) or a link that a walk must never follow.
//
// Each test runs in a process of its own (gtest_discover_tests), as each run
// of the program does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "calls.h"
#include "expected.h"
#include "fake_windows.h"
#include "search_path.h"

namespace {

using dos::windows::REPARSE_TAG_MOUNT_POINT;
using dos::windows::REPARSE_TAG_NAME_SURROGATE;
using expected::banner;

// IO_REPARSE_TAG_CLOUD_6, OneDrive's folders and files; IO_REPARSE_TAG_PROJFS.
constexpr uint32_t CLOUD_TAG = 0x9000601A;
constexpr uint32_t PROJFS_TAG = 0x9000001C;

struct outside {
    fake::node* k; // Z:\out\k, a file
    fake::node* full; // Z:\out\full, holding f
    fake::node* empty; // Z:\out\empty
};

// Z:\work, the current directory, with t in it; and Z:\out, which no run
// may touch.
fake::node& prepare(fake::machine& m, outside* out = nullptr)
{
    fake::node& z = m.root(u"Z:");
    fake::node& work = m.dir(z, "work");
    fake::node& o = m.dir(z, "out");
    fake::node& k = m.file(o, "k", 4);
    fake::node& full = m.dir(o, "full");
    m.file(full, "f", 3);
    fake::node& empty = m.dir(o, "empty");
    if (out != nullptr)
        *out = { &k, &full, &empty };
    return m.dir(work, "t");
}

const std::vector<std::string> OUTSIDE = { "empty", "full", "full\\f", "k" };

struct run_case {
    const char* name;
    std::string argument;
    std::string keys;
    std::string input;
    // Builds the machine; gives the transcript expected.
    std::function<std::string(fake::machine&)> setup;
    int status;
    std::vector<std::string> reasons; // each a line expected on standard error
    // What stays below the target (relative names, sorted); nullptr: the
    // target is gone.
    std::vector<std::string> left;
    bool target_gone;
};

std::string yes_and_no_text(const std::string& dir)
{
    return expected::answered_yes(dir);
}

// Under Wine: a chain of `levels` folders below t, each name 200
// characters long ("00xxx...", "01xxx..."), each holding F.TXT of one byte;
// the Unix path of the folder behind Z: is root_bytes long.
constexpr unsigned CHAIN_NAME = 200;

std::string chain_name(unsigned level)
{
    std::string name(CHAIN_NAME, 'x');
    name[0] = static_cast<char>('0' + level / 10);
    name[1] = static_cast<char>('0' + level % 10);
    return name;
}

void make_chain(fake::machine& m, unsigned root_bytes, unsigned levels)
{
    m.under_wine = true;
    m.unix_root_bytes = root_bytes;
    fake::node* at = &prepare(m);
    for (unsigned level = 0; level < levels; ++level) {
        at = &m.dir(*at, chain_name(level));
        m.file(*at, "F.TXT", 1);
    }
}

// The chain's path below t down to the folder `level`, "00x..\01x..".
std::string chain_path(unsigned level)
{
    std::string path;
    for (unsigned i = 0; i <= level; ++i)
        path += (i == 0 ? "" : "\\") + chain_name(i);
    return path;
}

std::vector<std::string> chain_tree(unsigned levels)
{
    std::vector<std::string> tree;
    for (unsigned level = 0; level < levels; ++level) {
        tree.push_back(chain_path(level));
        tree.push_back(chain_path(level) + "\\F.TXT");
    }
    std::sort(tree.begin(), tree.end());
    return tree;
}

std::string beyond_wine(unsigned level)
{
    return "prunall: cannot delete 't\\" + chain_path(level)
        + "': under Wine it lies too deep: Wine's Unix paths end at 4,096 bytes, and the Unix path of what "
          "it "
          "holds could pass them\r\n";
}

const run_case CASES[] = {
    { "hidden_system_and_read_only_folders_are_deleted_like_any", "t", "y", "",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            m.file(t, "a.txt", 100);
            m.file(t, "desktop.ini", 10, 0x26);
            fake::node& sub = m.dir(t, "custom", 0x13);
            m.file(sub, "Thumbs.db", 200, 0x06);
            return banner() + expected::scanned(3, 2, 310) + expected::deleted("t");
        },
        1, {}, {}, true },
    { "no_leaves_the_tree", "t", "xn", "",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            m.file(t, "a.txt", 100);
            return banner() + expected::scanned(1, 1, 100) + expected::answered_no("t");
        },
        0, {}, { "a.txt" }, false },
    { "read_only_file_answered_yes_is_cleared_and_deleted", "t", "y", "y\n",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            m.file(t, "ro.txt", 5, 0x21);
            return banner() + expected::scanned(1, 1, 5) + yes_and_no_text("t")
                + expected::read_only("t\\ro.txt") + expected::successful("t");
        },
        1, {}, {}, true },
    { "read_only_file_answered_no_stays", "t", "y", "n\n",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            m.file(t, "ro.txt", 5, 0x21);
            return banner() + expected::scanned(1, 1, 5) + yes_and_no_text("t")
                + expected::read_only("t\\ro.txt") + expected::not_complete("t");
        },
        0, {}, { "ro.txt" }, false },
    { "file_held_open_stops_with_the_reason_windows_gave", "t", "y", "",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            m.file(t, "a.log", 1).held_without_delete_sharing = true;
            m.file(t, "b.txt", 1);
            return banner() + expected::scanned(2, 1, 2) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\a.log") + expected::not_complete("t");
        },
        0,
        { "prunall: cannot remove 't\\a.log': The process cannot access the file because it is being used by "
          "another "
          "process\r\n" },
        { "a.log", "b.txt" }, false },
    { "delete_pending_without_posix_semantics_is_no_success", "t", "y", "",
        [](fake::machine& m) {
            m.posix_semantics = false;
            fake::node& t = prepare(m);
            m.file(t, "a.log", 1).held_with_delete_sharing = true;
            return banner() + expected::scanned(1, 1, 1) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\a.log") + expected::not_complete("t");
        },
        0,
        { "prunall: cannot remove 't\\a.log': it is still there after its deletion (delete pending): another "
          "program "
          "holds it open\r\n" },
        { "a.log" }, false },
    { "posix_semantics_take_a_file_held_with_delete_sharing_at_once", "t", "y", "",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            m.file(m.dir(t, "sub"), "a.log", 1).held_with_delete_sharing = true;
            return banner() + expected::scanned(1, 2, 1) + expected::deleted("t");
        },
        1, {}, {}, true },
    { "without_posix_semantics_each_folder_goes_once_its_handles_are_closed", "t", "y", "",
        [](fake::machine& m) {
            m.posix_semantics = false;
            fake::node& t = prepare(m);
            fake::node& a = m.dir(t, "a");
            m.file(m.dir(a, "b"), "c", 7);
            m.file(a, "d", 1);
            return banner() + expected::scanned(2, 3, 8) + expected::deleted("t");
        },
        1, {}, {}, true },
    { "attributes_that_cannot_be_read_keep_the_file", "t", "y", "",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            m.file(t, "locked", 9).attributes_unreadable = true;
            return banner() + expected::scanned(1, 1, 9) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\locked") + expected::not_complete("t");
        },
        0, { "prunall: cannot remove 't\\locked': Access is denied\r\n" }, { "locked" }, false },
    { "windows_junction_to_an_outside_folder_is_removed_itself", "t", "y", "",
        [](fake::machine& m) {
            outside o;
            fake::node& t = prepare(m, &o);
            m.windows_link(t, "j", *o.full);
            m.windows_link(t, "flink", *o.k);
            return banner() + expected::scanned(2, 1, 0) + expected::deleted("t");
        },
        1, {}, {}, true },
    { "wine_link_to_an_outside_file_is_left", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            outside o;
            fake::node& t = prepare(m, &o);
            m.unix_link(t, "flink", o.k);
            return banner() + expected::scanned(1, 1, 4) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\flink") + expected::not_complete("t");
        },
        0,
        { "prunall: cannot remove 't\\flink': it leads through a symbolic link, which Wine follows where "
          "Windows would "
          "not, so it is left as it is, and what the link points to is untouched\r\n" },
        { "flink" }, false },
    { "wine_link_to_an_outside_folder_with_entries_is_left", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            outside o;
            fake::node& t = prepare(m, &o);
            m.unix_link(m.dir(t, "sub"), "dlink", o.full);
            return banner() + expected::scanned(1, 2, 0) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\sub\\dlink") + expected::not_complete("t");
        },
        0, {}, { "sub", "sub\\dlink" }, false },
    // Under Wine "A", a link to "a" beside it, leads to a name that differs
    // from its own only in its letters: it is a link all the same, never
    // deleted through. Listed first, it stops the run, and both stay; listed
    // after "a", it finds nothing once "a" has gone as itself, and its
    // lookup again by name is no "delete pending" for "a".
    { "wine_link_listed_before_its_neighbour_in_other_letters_is_left", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            fake::node& t = prepare(m);
            fake::node& link = m.unix_link(t, "A", nullptr);
            link.target = &m.file(t, "a", 3);
            return banner() + expected::scanned(2, 1, 6) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\A") + expected::not_complete("t");
        },
        0, { "prunall: cannot remove 't\\A': it leads through a symbolic link" }, { "A", "a" }, false },
    { "wine_link_listed_after_its_neighbour_in_other_letters_is_left", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            fake::node& t = prepare(m);
            m.unix_link(t, "A", &m.file(t, "a", 3));
            return banner() + expected::scanned(2, 1, 6) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\A") + expected::not_complete("t");
        },
        0, { "prunall: cannot remove 't\\A'" }, { "A" }, false },
    // Two files whose names differ only in their letters: once "A" has
    // gone, its name finds "a" under Wine, which is another file, not "A"
    // still there.
    { "wine_files_whose_names_differ_in_letters_only_are_both_deleted", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            fake::node& t = prepare(m);
            m.file(t, "A", 3);
            m.file(t, "a", 4);
            return banner() + expected::scanned(2, 1, 7) + expected::deleted("t");
        },
        1, {}, {}, true },
    // Under Wine, names that end in dots or blanks, which Windows paths
    // cannot spell and Wine's final paths give without them: opened from
    // their folders' handles, they are counted and deleted as any other.
    { "wine_names_ending_in_dots_or_blanks_are_counted_and_deleted", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            fake::node& t = prepare(m);
            fake::node& dot = m.dir(t, "dir.");
            m.file(dot, "x", 2);
            m.file(m.dir(dot, "deep. "), "z", 4);
            fake::node& blank = m.dir(t, "sp ");
            m.file(blank, "y", 8);
            m.file(m.dir(blank, "b .. "), "w", 128);
            m.file(t, "f.", 16);
            m.file(t, "g ", 32);
            m.file(t, "h. .", 64);
            return banner() + expected::scanned(7, 5, 254) + expected::deleted("t");
        },
        1, {}, {}, true },
    // A link whose name differs from its target's beside it only in its
    // tail gives the target's final path, which is its own name's: it is
    // left, and so is the target it would have deleted.
    { "wine_link_to_its_neighbour_of_another_tail_is_left", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            fake::node& t = prepare(m);
            m.unix_link(t, "f.", &m.file(t, "f..", 3));
            return banner() + expected::scanned(2, 1, 6) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\f.") + expected::not_complete("t");
        },
        0,
        { "prunall: cannot remove 't\\f.': under Wine its name ends in dots or blanks, and another name "
          "beside "
          "it that differs from it only there is the same file, which Wine gives the same path: which of the "
          "two is a link to the other cannot be told, so it is left as it is\r\n" },
        { "f.", "f.." }, false },
    // Neighbours of other tails that are other files do not stop it.
    { "wine_names_differing_in_their_tails_alone_are_each_deleted", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            fake::node& t = prepare(m);
            m.file(t, "f", 1);
            m.file(t, "f.", 2);
            m.file(t, "f .", 4);
            m.file(m.dir(t, "d."), "b", 16);
            return banner() + expected::scanned(4, 2, 23) + expected::deleted("t");
        },
        1, {}, {}, true },
    // Inside a path Wine takes one dot from a name: what "d" and "d." beside
    // it hold has the same final paths, so "d\\x", a link to "d.\\x", would
    // pass for itself. Neither folder is entered.
    { "wine_folders_one_dot_apart_are_never_entered", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            fake::node& t = prepare(m);
            fake::node& d = m.dir(t, "d");
            m.unix_link(d, "x", &m.file(m.dir(t, "d."), "x", 8));
            return banner() + expected::scanned(0, 3, 0) + yes_and_no_text("t")
                + expected::directory_not_deleted("t\\d") + expected::not_complete("t");
        },
        0,
        { "prunall: cannot read directory 't\\d': under Wine, a folder beside it whose name differs from its "
          "own by one dot at its end",
            "prunall: cannot read directory 't\\d.': under Wine" },
        { "d", "d.", "d.\\x", "d\\x" }, false },
    // A link with a tail to anything elsewhere is found there, as any link.
    { "wine_link_ending_in_a_dot_to_an_outside_file_is_left", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            outside o;
            fake::node& t = prepare(m, &o);
            m.unix_link(t, "k.", o.k);
            return banner() + expected::scanned(1, 1, 4) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\k.") + expected::not_complete("t");
        },
        0, { "prunall: cannot remove 't\\k.': it leads through a symbolic link" }, { "k." }, false },
    // Wine takes the deletion and then cannot unlink the file: its look-up
    // afterwards finds it still there, the same file, and it is reported.
    { "wine_file_whose_unlink_fails_is_reported_and_stays", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            fake::node& t = prepare(m);
            m.file(t, "kept", 2).unlink_fails = true;
            return banner() + expected::scanned(1, 1, 2) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\kept") + expected::not_complete("t");
        },
        0, { "prunall: cannot remove 't\\kept': it is still there after its deletion" }, { "kept" }, false },
    { "wine_link_to_an_empty_outside_folder_is_left", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            outside o;
            fake::node& t = prepare(m, &o);
            m.unix_link(t, "elink", o.empty);
            return banner() + expected::scanned(1, 1, 0) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\elink") + expected::not_complete("t");
        },
        0, {}, { "elink" }, false },
    { "wine_dangling_link_keeps_its_folder", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            fake::node& t = prepare(m);
            m.unix_link(m.dir(t, "sub"), "nowhere", nullptr);
            return banner() + expected::scanned(0, 2, 0) + yes_and_no_text("t")
                + expected::directory_not_deleted("t\\sub") + expected::not_complete("t");
        },
        0,
        { "prunall: cannot remove 't\\sub': the directory is not empty: it holds an entry that Wine does not "
          "list, "
          "such as a symbolic link that points nowhere, which stays\r\n" },
        { "sub", "sub\\nowhere" }, false },
    { "folder_swapped_for_a_junction_at_the_question_loses_only_the_junction", "t", "y", "",
        [](fake::machine& m) {
            outside o;
            fake::node& t = prepare(m, &o);
            fake::node& sub = m.dir(t, "sub");
            m.file(sub, "b.txt", 200);
            m.at_question = [&m, &sub, o] { m.swap_for_link(sub, *o.full); };
            return banner() + expected::scanned(1, 2, 200) + expected::deleted("t");
        },
        1, {}, {}, true },
    { "folder_swapped_for_a_wine_link_at_the_question_is_left", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            outside o;
            fake::node& t = prepare(m, &o);
            fake::node& sub = m.dir(t, "sub");
            m.file(sub, "b.txt", 200);
            m.at_question = [&m, &sub, o] { m.swap_for_link(sub, *o.full); };
            return banner() + expected::scanned(1, 2, 200) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\sub") + expected::not_complete("t");
        },
        0, {}, { "sub" }, false },
    { "folder_swapped_for_a_junction_after_its_listing_is_not_entered", "t", "y", "",
        [](fake::machine& m) {
            outside o;
            fake::node& t = prepare(m, &o);
            fake::node& sub = m.dir(t, "sub");
            m.file(sub, "b.txt", 200);
            // Armed at the question, so that it strikes in the deletion's
            // listing, between the listing and the walk into it.
            m.at_question
                = [&m, &sub, o] { sub.after_listed = [&m, &sub, o] { m.swap_for_link(sub, *o.full); }; };
            return banner() + expected::scanned(1, 2, 200) + yes_and_no_text("t")
                + expected::directory_not_deleted("t\\sub") + expected::not_complete("t");
        },
        0, { "prunall: cannot remove 't\\sub': it has been replaced by a link, which is never followed\r\n" },
        { "sub" }, false },
    // The deep levels read their listings a few entries at a time: each
    // read goes on after the last name given, though those were deleted
    // meanwhile.
    { "a_wide_folder_deep_down_is_emptied_however_its_listing_is_read", "t", "y", "",
        [](fake::machine& m) {
            fake::node* d = &prepare(m);
            char name[64];
            for (int level = 1; level <= 20; ++level) {
                std::snprintf(name, sizeof name, "d%d", level);
                d = &m.dir(*d, name);
            }
            for (int i = 0; i < 150; ++i) {
                std::snprintf(name, sizeof name, "a-file-with-a-name-long-enough-to-fill-a-buffer-%d", i);
                m.file(*d, name, 1);
            }
            return banner() + expected::scanned(150, 21, 150) + expected::deleted("t");
        },
        1, {}, {}, true },
    // A link's read-only bit is its own, and Windows refuses to delete it
    // as it refuses a read-only file.
    { "read_only_junction_is_asked_about_and_goes_after_yes", "t", "y", "y\n",
        [](fake::machine& m) {
            outside o;
            fake::node& t = prepare(m, &o);
            m.windows_link(t, "j", *o.full).attributes |= 0x01;
            return banner() + expected::scanned(1, 1, 0) + yes_and_no_text("t") + expected::read_only("t\\j")
                + expected::successful("t");
        },
        1, {}, {}, true },
    // A file system that cannot say where a handle is: nothing is done
    // through it.
    { "a_file_whose_final_path_cannot_be_had_stays", "t", "y", "",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            m.file(t, "odd", 1).final_path_error = 50;
            return banner() + expected::scanned(1, 1, 1) + yes_and_no_text("t")
                + expected::file_not_deleted("t\\odd") + expected::not_complete("t");
        },
        0, { "prunall: cannot remove 't\\odd': Windows error 50\r\n" }, { "odd" }, false },
    { "a_target_whose_final_path_cannot_be_had_is_refused", "t", "y", "",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            m.file(t, "f", 1);
            t.final_path_error = 50;
            return banner() + expected::not_a_directory("t");
        },
        0, { "prunall: cannot access 't': Windows error 50\r\n" }, { "f" }, false },
    // A folder kept by a driver, a reparse point without being a link: its
    // entries are counted and deleted one by one, and it is removed as a
    // folder; removed whole as a link, its provider would take what it holds
    // with it, in the cloud too, and the figures would never have held it.
    { "a_onedrive_folder_is_walked_counted_and_deleted_as_a_folder", "t", "y", "",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            fake::node& od = m.reparse_dir(t, "OneDrive", CLOUD_TAG);
            m.file(od, "doc.txt", 3).tag = CLOUD_TAG;
            m.file(m.reparse_dir(od, "photos", CLOUD_TAG), "p.jpg", 40).tag = CLOUD_TAG;
            return banner() + expected::scanned(2, 3, 43) + expected::deleted("t");
        },
        1, {}, {}, true },
    { "a_projfs_folder_is_walked_counted_and_deleted_as_a_folder", "t", "y", "",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            fake::node& src = m.reparse_dir(t, "src", PROJFS_TAG);
            m.file(src, "main.c", 7).tag = PROJFS_TAG;
            m.dir(src, "empty");
            return banner() + expected::scanned(1, 3, 7) + expected::deleted("t");
        },
        1, {}, {}, true },
    // The read-only question names a file in such a folder as in any.
    { "a_read_only_file_in_a_onedrive_folder_is_asked_about", "t", "y", "n\n",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            m.file(m.reparse_dir(t, "OneDrive", CLOUD_TAG), "ro.txt", 2, 0x21).tag = CLOUD_TAG;
            return banner() + expected::scanned(1, 2, 2) + yes_and_no_text("t")
                + expected::read_only("t\\OneDrive\\ro.txt") + expected::not_complete("t");
        },
        0, {}, { "OneDrive", "OneDrive\\ro.txt" }, false },
    // Every name surrogate is a link, whatever its kind: removed itself,
    // never entered, what it leads to untouched; a volume mount point
    // among them.
    { "every_name_surrogate_is_removed_itself", "t", "y", "",
        [](fake::machine& m) {
            outside o;
            fake::node& t = prepare(m, &o);
            m.windows_link(t, "junction", *o.full, REPARSE_TAG_MOUNT_POINT);
            m.windows_link(t, "mounted", *o.full, REPARSE_TAG_MOUNT_POINT);
            m.windows_link(t, "wsl", *o.full, 0xA000001D);
            m.windows_link(t, "container", *o.full, 0x90001018 | REPARSE_TAG_NAME_SURROGATE);
            m.windows_link(t, "file-link", *o.k, 0xA000000C);
            return banner() + expected::scanned(5, 1, 0) + expected::deleted("t");
        },
        1, {}, {}, true },
    // A target kept by OneDrive is a folder like any other.
    { "a_target_in_onedrive_is_a_folder", "t", "y", "",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            t.tag = CLOUD_TAG;
            m.file(t, "doc.txt", 3).tag = CLOUD_TAG;
            return banner() + expected::scanned(1, 1, 3) + expected::deleted("t");
        },
        1, {}, {}, true },
    // A listing's sizes are read whole: every byte of the low word and the
    // high word counts in the total (kept below 2^53, which the total's
    // double holds exactly).
    { "sizes_past_sixteen_and_thirty_two_bits_add_up_whole", "t", "y", "",
        [](fake::machine& m) {
            fake::node& t = prepare(m);
            m.file(t, "a.bin", 0x00ABCDEFull);
            m.file(t, "b.bin", 0x0000010203040506ull);
            return banner() + expected::scanned(2, 1, 0x00ABCDEFull + 0x0000010203040506ull)
                + expected::deleted("t");
        },
        1, {}, {}, true },
    { "target_that_is_a_junction_is_refused", "t", "y", "",
        [](fake::machine& m) {
            outside o;
            fake::node& t = prepare(m, &o);
            m.swap_for_link(t, *o.full);
            return banner() + expected::not_a_directory("t");
        },
        0, { "prunall: cannot access 't': it is a link, which is never followed\r\n" }, {}, false },
    // Under Wine a Unix mount in the tree (a bind mount of the same file
    // system) looks like a plain folder; the mount table tells. It is left
    // as it is, with what it shows, and the deletion stops there as at any
    // folder that stays. A mount point elsewhere
    // ("/") and one whose name the table escapes are read as well.
    { "wine_bind_mount_is_never_entered", "t", "y", "",
        [](fake::machine& m) {
            m.under_wine = true;
            fake::node& t = prepare(m);
            m.file(t, "a.txt", 5);
            fake::node& mounted = m.dir(t, "my disk");
            m.file(mounted, "x.txt", 7);
            fake::node& kept = m.dir(t, "plain");
            m.file(kept, "p.txt", 1);
            m.mountinfo = "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                          "36 22 254:0 /srv/data /home/user/t/my\\040disk rw,relatime - ext4 /dev/vda rw\n";
            m.unix_paths["/home/user/t/my disk"] = &mounted;
            return banner() + expected::scanned(2, 3, 6) + yes_and_no_text("t")
                + expected::directory_not_deleted("t\\my disk") + expected::not_complete("t");
        },
        0,
        { "prunall: cannot read directory 't\\my disk': it is a Unix mount point, or a folder that one shows "
          "elsewhere (a bind mount), which is never entered: it is left as it is\r\n",
            "prunall: cannot remove 't\\my disk': it is a Unix mount point" },
        { "my disk", "my disk\\x.txt", "plain", "plain\\p.txt" }, false },
    // Z:\\work\\t is 7 bytes below Z:'s folder, and each level adds 201: with
    // Z:'s folder 214 bytes long the eighteenth level ends at 3,839 bytes,
    // and a name of 255 bytes in it at 4,095, the longest Unix path Wine
    // builds. One byte more, and what it holds may be out of Wine's reach:
    // the count stops before the question, nothing deleted.
    { "wine_tree_within_its_unix_paths_is_deleted_whole", "t", "y", "",
        [](fake::machine& m) {
            make_chain(m, 214, 18);
            return banner() + expected::scanned(18, 19, 18) + expected::deleted("t");
        },
        1, {}, {}, true },
    { "wine_tree_one_byte_past_its_unix_paths_is_refused_before_the_question", "t", "y", "",
        [](fake::machine& m) {
            make_chain(m, 215, 18);
            return banner() + expected::scanning() + expected::done();
        },
        0, { beyond_wine(17) }, chain_tree(18), false },
    // Where Wine itself cannot open the deeper folders, the figures would
    // leave them out.
    { "wine_tree_far_past_its_unix_paths_is_refused_before_the_question", "t", "y", "",
        [](fake::machine& m) {
            make_chain(m, 100, 25);
            return banner() + expected::scanning() + expected::done();
        },
        0, { beyond_wine(18) }, chain_tree(25), false },
};

void PrintTo(const run_case& c, std::ostream* os)
{
    *os << c.name;
}

class windows_run : public testing::TestWithParam<run_case> { };

TEST_P(windows_run, gives_its_transcript_status_and_disk)
{
    const run_case& c = GetParam();
    fake::machine m;
    std::string transcript = c.setup(m);
    m.keys = c.keys;
    m.input = c.input;
    std::vector<std::string> outside_before = m.tree("Z:\\out");
    int status = fake::run(m, c.argument);
    EXPECT_EQ(m.out, transcript);
    EXPECT_EQ(status, c.status);
    for (const std::string& reason : c.reasons)
        EXPECT_NE(m.err.find(reason), std::string::npos) << m.err;
    EXPECT_EQ(m.tree("Z:\\out"), OUTSIDE) << "the outside changed";
    EXPECT_EQ(outside_before, OUTSIDE);
    if (c.target_gone) {
        EXPECT_EQ(m.find("Z:\\work\\t"), nullptr);
    } else {
        EXPECT_NE(m.find("Z:\\work\\t"), nullptr);
        EXPECT_EQ(m.tree("Z:\\work\\t"), c.left);
    }
    // A status of 1 means the tree is gone.
    if (status == 1) {
        EXPECT_EQ(m.find("Z:\\work\\t"), nullptr);
    }
    // Validation leaves the current directory where it was.
    EXPECT_EQ(fake::u8(m.cwd), "Z:\\work");
}

INSTANTIATE_TEST_SUITE_P(windows_calls, windows_run, testing::ValuesIn(CASES),
    [](const testing::TestParamInfo<run_case>& info) { return std::string(info.param.name); });

// A floppy's root is emptied and stays; its first file is counted and
// deleted whatever Windows' further attributes (hidden, here), where the
// first-entry rule would pass over what DOS never listed.
// The count says nothing until it is done: a reason it finds comes after
// its "Scanning...Done" line and its figures, before the question, on a
// console that shows both streams; and where the run ends with the count,
// after its line too.
TEST(windows_reasons, the_count_says_nothing_until_its_line_is_complete)
{
    fake::machine m;
    m.under_wine = true;
    fake::node& t = prepare(m);
    m.file(t, "a.txt", 5);
    fake::node& mounted = m.dir(t, "m");
    m.file(mounted, "x.txt", 7);
    m.mountinfo = "36 22 254:0 /srv/data /home/user/t/m rw,relatime - ext4 /dev/vda rw\n";
    m.unix_paths["/home/user/t/m"] = &mounted;
    m.keys = "n";
    EXPECT_EQ(fake::run(m, "t"), 0);
    EXPECT_EQ(m.screen,
        banner() + expected::scanning() + expected::done() + expected::statistics(1, 2, 5)
            + "prunall: cannot read directory 't\\m': it is a Unix mount point, or a folder that one shows "
              "elsewhere (a bind mount), which is never entered: it is left as it is\r\n"
            + expected::confirm() + expected::answered_no("t"));
}

TEST(windows_reasons, a_count_that_ends_the_run_says_why_after_its_line)
{
    fake::machine m;
    make_chain(m, 215, 18);
    EXPECT_EQ(fake::run(m, "t"), 0);
    EXPECT_EQ(m.screen, banner() + expected::scanning() + expected::done() + beyond_wine(17));
}

TEST(windows_drives, a_floppy_root_is_emptied_and_stays)
{
    fake::machine m;
    prepare(m);
    fake::node& a = m.root(u"A:");
    m.file(a, "HIDDEN.SYS", 10, 0x22);
    m.file(m.dir(a, "DIR"), "X.TXT", 5);
    m.keys = "y";
    int status = fake::run(m, "A:\\");
    EXPECT_EQ(m.out, banner() + expected::scanned(2, 1, 15) + expected::deleted("A:\\"));
    EXPECT_EQ(status, 1);
    EXPECT_NE(m.find("A:\\"), nullptr);
    EXPECT_TRUE(m.tree("A:\\").empty());
}

struct root_spelling {
    const char* name;
    const char* argument;
    const char16_t* a_current; // A:'s current directory, as "=A:" keeps it
    const char16_t* cwd = nullptr; // the process's, when not Z:\work
};

void PrintTo(const root_spelling& r, std::ostream* os)
{
    *os << r.name;
}

const root_spelling ROOT_SPELLINGS[] = {
    { "two_separators", "A:\\\\", nullptr },
    { "a_dot", "A:\\.", nullptr },
    { "a_dot_and_a_separator", "A:\\.\\", nullptr },
    { "down_and_up", "A:\\DIR\\..", nullptr },
    { "up_from_the_current_directory", "A:..", u"A:\\DIR" },
    // Spelled without its drive, or as A:'s current directory: the root
    // all the same.
    { "the_current_directory_at_the_root", ".", nullptr, u"A:\\" },
    { "up_from_the_current_directory_by_a_host_path", "..", nullptr, u"A:\\DIR" },
    { "a_separator_on_the_current_drive", "\\", nullptr, u"A:\\DIR" },
    { "the_whole_path", "\\\\?\\A:\\", nullptr },
    { "the_drives_current_directory", "A:.", nullptr },
    { "its_volume_guid", "\\\\?\\Volume{a0a0a0a0-0000-0000-0000-000000000001}\\", nullptr },
};

class windows_root_spelling : public testing::TestWithParam<root_spelling> { };

// A floppy's root however it is spelled is that root: emptied, not counted
// among the directories, and kept; the run is a success.
TEST_P(windows_root_spelling, empties_the_root_and_keeps_it)
{
    const root_spelling& r = GetParam();
    fake::machine m;
    prepare(m);
    fake::node& a = m.root(u"A:");
    m.file(a, "F.TXT", 10);
    m.file(m.dir(a, "DIR"), "X.TXT", 5);
    if (r.a_current != nullptr)
        m.variables[u"=A:"] = r.a_current;
    if (r.cwd != nullptr)
        m.cwd = r.cwd;
    m.volume_names[u"\\\\?\\Volume{a0a0a0a0-0000-0000-0000-000000000001}"] = u"A:";
    std::u16string cwd = m.cwd;
    m.keys = "y";
    int status = fake::run(m, r.argument);
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.out, banner() + expected::scanned(2, 1, 15) + expected::deleted(r.argument));
    EXPECT_EQ(status, 1);
    ASSERT_NE(m.find("A:\\"), nullptr);
    EXPECT_TRUE(m.tree("A:\\").empty());
    EXPECT_EQ(fake::u8(m.cwd), fake::u8(cwd));
}

INSTANTIATE_TEST_SUITE_P(windows_drives, windows_root_spelling, testing::ValuesIn(ROOT_SPELLINGS),
    [](const testing::TestParamInfo<root_spelling>& info) { return std::string(info.param.name); });

// "D:sub" is sub in D:'s current directory, as the "=D:" variable keeps it;
// after the run the current drive, the current directory and D:'s are what
// they were.
TEST(windows_drives, a_drive_relative_target_is_in_that_drives_current_directory)
{
    fake::machine m;
    prepare(m);
    fake::node& d = m.root(u"D:");
    fake::node& cur = m.dir(d, "cur");
    m.file(m.dir(cur, "sub"), "x", 3);
    m.file(d, "sub", 1); // D:\sub, which "D:sub" does not name
    m.variables[u"=D:"] = u"D:\\cur";
    m.keys = "y";
    int status = fake::run(m, "D:sub");
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 1, 3) + expected::deleted("D:sub"));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(m.find("D:\\cur\\sub"), nullptr);
    EXPECT_NE(m.find("D:\\sub"), nullptr);
    EXPECT_EQ(fake::u8(m.cwd), "Z:\\work");
    EXPECT_EQ(fake::u8(m.variables[u"=D:"]), "D:\\cur");
}

// Another drive's current directory is no working directory: Windows holds
// open only the process's own, which the run leaves where it started. "D:.."
// holds D:'s current directory and is deleted like any other directory.
TEST(windows_drives, a_target_holding_another_drives_current_directory_is_deleted)
{
    fake::machine m;
    prepare(m);
    fake::node& d = m.root(u"D:");
    fake::node& up = m.dir(d, "up");
    m.file(m.dir(up, "cur"), "x", 3);
    m.variables[u"=D:"] = u"D:\\up\\cur";
    m.keys = "y";
    int status = fake::run(m, "D:..");
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 2, 3) + expected::deleted("D:.."));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(m.find("D:\\up"), nullptr);
    EXPECT_EQ(fake::u8(m.cwd), "Z:\\work");
}

// "A:x" is x in A:'s current directory, a directory like any other: it is
// no pattern for the names in A:'s root that begin with x.
TEST(windows_drives, a_floppys_three_character_target_is_a_directory_in_its_current_directory)
{
    fake::machine m;
    prepare(m);
    fake::node& a = m.root(u"A:");
    m.file(m.dir(a, "x"), "f", 3);
    m.file(a, "xy", 1);
    m.keys = "y";
    int status = fake::run(m, "A:x");
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 1, 3) + expected::deleted("A:x"));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(m.tree("A:\\"), std::vector<std::string> { "xy" });
}

// The target's parent as the user's path leads to it: a junction or a
// symbolic link there is the user's own way to the target, which is
// deleted where it leads, and the link stays.
TEST(windows_drives, a_target_whose_parent_is_a_link_is_deleted_where_the_link_leads)
{
    for (uint32_t tag : { 0xA0000003u /* junction */, 0xA000000Cu /* symbolic link */ }) {
        fake::machine m;
        prepare(m);
        fake::node& z = m.root(u"Z:");
        fake::node& real = m.dir(z, "real");
        m.file(m.dir(real, "old"), "f", 3);
        m.windows_link(z, "src", real, tag);
        m.keys = "y";
        int status = fake::run(m, "Z:\\src\\old");
        EXPECT_EQ(m.err, "") << std::hex << tag;
        EXPECT_EQ(m.out, banner() + expected::scanned(1, 1, 3) + expected::deleted("Z:\\src\\old"))
            << std::hex << tag;
        EXPECT_EQ(status, 1) << std::hex << tag;
        EXPECT_EQ(m.tree("Z:\\real"), std::vector<std::string> {}) << std::hex << tag;
        EXPECT_NE(m.find("Z:\\src"), nullptr) << std::hex << tag;
    }
}

// Under Wine the target beside a folder whose name has one dot more is
// refused before anything is counted: a link in it to that folder's
// namesake, outside the tree, would pass for itself.
TEST(windows_drives, a_target_one_dot_from_another_folder_is_refused_under_wine)
{
    fake::machine m;
    m.under_wine = true;
    fake::node& t = prepare(m);
    m.unix_link(t, "f", &m.file(m.dir(*t.parent, "t."), "f", 2));
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "t"), 0);
    EXPECT_EQ(m.out, banner() + expected::not_a_directory("t"));
    EXPECT_NE(m.err.find("under Wine, a folder beside it whose name differs"), std::string::npos) << m.err;
    EXPECT_NE(m.find("Z:\\work\\t.\\f"), nullptr);
    EXPECT_NE(m.find("Z:\\work\\t\\f"), nullptr);
}

// With no "=D:" variable, D:'s current directory is its root.
TEST(windows_drives, a_drive_relative_target_without_a_current_directory_is_below_the_root)
{
    fake::machine m;
    prepare(m);
    fake::node& d = m.root(u"D:");
    m.file(m.dir(d, "cur"), "x", 3);
    m.keys = "y";
    int status = fake::run(m, "D:cur");
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 1, 3) + expected::deleted("D:cur"));
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(m.tree("D:\\").empty());
    EXPECT_EQ(fake::u8(m.cwd), "Z:\\work");
}

struct refusal {
    const char* name;
    const char* argument;
    std::string transcript;
};

void PrintTo(const refusal& r, std::ostream* os)
{
    *os << r.name;
}

const refusal REFUSALS[] = {
    { "drive_root", "Z:\\", banner() + expected::only_a_or_b() },
    { "drive_alone", "Z:", banner() + expected::only_a_or_b() },
    { "share_root", "\\\\srv\\share", banner() + expected::only_a_or_b() },
    { "share_root_with_separator", "\\\\srv\\share\\", banner() + expected::only_a_or_b() },
    { "dot_dot_to_a_root", "Z:\\work\\..", banner() + expected::only_a_or_b() },
    { "current_drives_root", "\\", banner() + expected::only_a_or_b() },
    { "a_dot_on_a_drive_not_a_floppy", "Z:\\.", banner() + expected::only_a_or_b() },
    { "missing_drive", "Q:\\x", banner() + expected::drive_unreadable('Q') },
    // A volume's own names of its root, which no drive letter spells.
    { "volume_guid_root", "\\\\?\\Volume{2b2b2b2b-0000-0000-0000-000000000002}\\",
        banner() + expected::only_a_or_b() },
    { "volume_guid_root_in_other_letters", "\\\\?\\volume{2B2B2B2B-0000-0000-0000-000000000002}\\",
        banner() + expected::only_a_or_b() },
    { "device_root", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\", banner() + expected::only_a_or_b() },
    // A colon after any first character names a drive, as on DOS; an
    // empty argument names none.
    { "no_drive_letter", "1:\\X", banner() + expected::drive_unreadable('1') },
    { "empty", "", banner() + expected::drive_unreadable('\0') },
    { "missing_directory", "nosuch", banner() + expected::not_a_directory("nosuch") },
};

class windows_refusal : public testing::TestWithParam<refusal> { };

// Every root but a floppy's, however it is spelled, is refused, and so is
// what names no directory; nothing is touched and the current directory is
// where it was.
TEST_P(windows_refusal, touches_nothing)
{
    const refusal& r = GetParam();
    fake::machine m;
    prepare(m);
    m.file(m.dir(m.root(u"\\\\srv\\share"), "dir"), "f", 1);
    m.volume_names[u"\\\\?\\Volume{2b2b2b2b-0000-0000-0000-000000000002}"] = u"Z:";
    m.volume_names[u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3"] = u"Z:";
    m.volume_names[u"\\\\?\\Volume{a0a0a0a0-0000-0000-0000-000000000001}"] = u"A:";
    m.file(m.root(u"A:"), "F.TXT", 1);
    EXPECT_EQ(fake::run(m, r.argument), 0);
    EXPECT_EQ(m.out, r.transcript);
    EXPECT_EQ(fake::u8(m.cwd), "Z:\\work");
    EXPECT_EQ(m.tree("\\\\srv\\share").size(), 2u);
    EXPECT_EQ(m.tree("A:\\").size(), 1u);
    EXPECT_EQ(m.tree("Z:\\out"), OUTSIDE);
}

INSTANTIATE_TEST_SUITE_P(windows_drives, windows_refusal, testing::ValuesIn(REFUSALS),
    [](const testing::TestParamInfo<refusal>& info) { return std::string(info.param.name); });

struct working_directory_case {
    const char* name;
    const char16_t* cwd;
    const char* argument;
    const char* reason;
};

void PrintTo(const working_directory_case& c, std::ostream* os)
{
    *os << c.name;
}

const working_directory_case WORKING_DIRECTORY_CASES[] = {
    { "is_the_target", u"Z:\\work\\t", ".",
        "prunall: refusing to remove '.': it is the working directory\r\n" },
    { "below_the_target", u"Z:\\work\\t\\sub", "Z:\\work\\t",
        "prunall: refusing to remove 'Z:\\work\\t': it holds the working directory\r\n" },
    { "reached_through_a_junction", u"Z:\\j\\sub", "Z:\\work\\t",
        "prunall: refusing to remove 'Z:\\work\\t': it holds the working directory\r\n" },
};

class windows_working_directory : public testing::TestWithParam<working_directory_case> { };

// Windows holds the working directory open without delete sharing: a target
// that is it, or holds it, is refused before anything is counted, and
// nothing is touched.
TEST_P(windows_working_directory, is_refused_before_the_count)
{
    const working_directory_case& c = GetParam();
    fake::machine m;
    fake::node& t = prepare(m);
    fake::node& sub = m.dir(t, "sub");
    m.file(sub, "f", 1);
    m.windows_link(m.root(u"Z:"), "j", t);
    m.cwd = c.cwd;
    EXPECT_EQ(fake::run(m, c.argument), 0);
    EXPECT_EQ(m.out, banner() + expected::not_a_directory(c.argument));
    EXPECT_EQ(m.err, c.reason);
    EXPECT_EQ(m.tree("Z:\\work\\t"), (std::vector<std::string> { "sub", "sub\\f" }));
    EXPECT_EQ(m.cwd, c.cwd);
}

INSTANTIATE_TEST_SUITE_P(windows_drives, windows_working_directory,
    testing::ValuesIn(WORKING_DIRECTORY_CASES),
    [](const testing::TestParamInfo<working_directory_case>& info) { return std::string(info.param.name); });

// Started in a folder of a share, which has no drive letter, a run on a
// drive goes back to that folder after validation, as it must to go on.
TEST(windows_drives, a_run_started_on_a_share_deletes_on_a_drive_and_ends_where_it_began)
{
    fake::machine m;
    fake::node& t = prepare(m);
    m.file(t, "f", 2);
    m.dir(m.root(u"\\\\srv\\share"), "here");
    m.cwd = u"\\\\srv\\share\\here";
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "Z:\\work\\t"), 1);
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 1, 2) + expected::deleted("Z:\\work\\t"));
    EXPECT_EQ(m.find("Z:\\work\\t"), nullptr);
    EXPECT_EQ(fake::u8(m.cwd), "\\\\srv\\share\\here");
}

// A folder on a share is a folder like any other.
TEST(windows_drives, a_folder_on_a_share_is_deleted)
{
    fake::machine m;
    prepare(m);
    fake::node& share = m.root(u"\\\\srv\\share");
    fake::node& dir = m.dir(share, "dir");
    m.file(m.dir(dir, "sub"), "f", 1);
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "\\\\srv\\share\\dir"), 1);
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 2, 1) + expected::deleted("\\\\srv\\share\\dir"));
    EXPECT_TRUE(m.tree("\\\\srv\\share").empty());
}

} // namespace

namespace {

// The target checked at validation is the one deleted: a target swapped for
// a junction while the program waits at its question is still walked and
// removed where it was renamed to, and the junction and what it points to
// stay.
TEST(windows_drives, the_target_checked_is_the_one_deleted)
{
    fake::machine m;
    outside o;
    fake::node& t = prepare(m, &o);
    m.file(m.dir(t, "sub"), "b", 2);
    m.at_question = [&m, &t, o] { m.swap_for_link(t, *o.full); };
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "t"), 1);
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 2, 2) + expected::deleted("t"));
    EXPECT_EQ(m.find("Z:\\elsewhere\\t"), nullptr);
    fake::node* link = m.find("Z:\\work\\t");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->type, fake::type::windows_link);
    EXPECT_EQ(m.tree("Z:\\out"), OUTSIDE);
}

} // namespace

namespace {

// A DFS link whose target is a share's root is that root, whatever the
// client's final path shows: with the namespace's path, the handle's volume
// root refuses it as a root; with the target's, the final-path check
// refuses it as leading elsewhere. The share keeps its files.
struct dfs_case {
    const char* name;
    bool keeps_its_name;
    std::string transcript;
    std::string reason;
};

void PrintTo(const dfs_case& c, std::ostream* os)
{
    *os << c.name;
}

const dfs_case DFS_CASES[] = {
    { "final_path_in_the_namespace", true, banner() + expected::only_a_or_b(), "" },
    { "final_path_of_the_target", false, banner() + expected::not_a_directory("\\\\dom\\ns\\link"),
        "prunall: cannot access '\\\\dom\\ns\\link': it leads elsewhere than its own name, through a link, "
        "which is never followed\r\n" },
};

class windows_dfs_link : public testing::TestWithParam<dfs_case> { };

TEST_P(windows_dfs_link, to_a_share_root_is_refused)
{
    const dfs_case& c = GetParam();
    fake::machine m;
    prepare(m);
    m.dfs_keeps_its_name = c.keeps_its_name;
    fake::node& share = m.root(u"\\\\srv\\share");
    m.file(m.dir(share, "dir"), "f", 1);
    m.dfs_link(m.root(u"\\\\dom\\ns"), "link", share);
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "\\\\dom\\ns\\link"), 0);
    EXPECT_EQ(m.out, c.transcript);
    EXPECT_EQ(m.err, c.reason);
    EXPECT_EQ(m.tree("\\\\srv\\share"), (std::vector<std::string> { "dir", "dir\\f" }));
}

INSTANTIATE_TEST_SUITE_P(windows_drives, windows_dfs_link, testing::ValuesIn(DFS_CASES),
    [](const testing::TestParamInfo<dfs_case>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// What another program does to the target t (holding sub\b) while the
// program waits at its question: t is renamed away into Z:\elsewhere, and
// something may be put under its name in Z:\work.
struct target_change {
    const char* name;
    bool under_wine;
    std::function<void(fake::machine&, fake::node& work, fake::node& t, const outside& o)> change;
    // The reason the deletion stops with at t; empty: it does not stop.
    std::string reason;
    // Where the counted directory is then, and what it holds afterwards.
    std::string counted;
    std::vector<std::string> counted_left;
    // What stands at t's name afterwards, and what it holds then.
    std::optional<fake::type> put_in;
    std::vector<std::string> put_in_left;
};

void PrintTo(const target_change& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<std::string> COUNTED = { "sub", "sub\\b" };

const target_change TARGET_CHANGES[] = {
    // Under Wine a handle acts by the name it was opened by: the deletion
    // looks first that t's name still gives the directory counted, and
    // says what it gives instead.
    { "under_wine_replaced_by_another_folder", true,
        [](fake::machine& m, fake::node& work, fake::node& t, const outside&) {
            m.move_away(t);
            m.file(m.dir(work, "t"), "new", 1);
        },
        "it was replaced by another folder after it was counted; neither is touched", "Z:\\elsewhere\\t",
        COUNTED, fake::type::directory, { "new" } },
    { "under_wine_replaced_by_a_link", true,
        [](fake::machine& m, fake::node&, fake::node& t, const outside& o) { m.swap_for_link(t, *o.full); },
        "it has been replaced by a link, which is never followed", "Z:\\elsewhere\\t", COUNTED,
        fake::type::unix_link, {} },
    { "under_wine_replaced_by_a_file", true,
        [](fake::machine& m, fake::node& work, fake::node& t, const outside&) {
            m.move_away(t);
            m.file(work, "t", 5);
        },
        "it was replaced by a file after it was counted; neither is touched", "Z:\\elsewhere\\t", COUNTED,
        fake::type::file, {} },
    { "under_wine_moved_away", true,
        [](fake::machine& m, fake::node&, fake::node& t, const outside&) { m.move_away(t); },
        "it is no longer there: it was moved, renamed or deleted after it was counted; what was counted is "
        "not "
        "touched",
        "Z:\\elsewhere\\t", COUNTED, std::nullopt, {} },
    // A file system that keeps no file numbers: nothing tells t from another.
    { "under_wine_when_its_identity_cannot_be_read", true,
        [](fake::machine&, fake::node&, fake::node& t, const outside&) { t.identity_error = 1; },
        "the program cannot tell whether it is still the directory that was counted, so it is not touched",
        "Z:\\work\\t", COUNTED, fake::type::directory, COUNTED },
    // On Windows the handle is the directory counted, wherever it went: it
    // is deleted there, and the folder put in its place stays.
    { "on_windows_replaced_by_another_folder", false,
        [](fake::machine& m, fake::node& work, fake::node& t, const outside&) {
            m.move_away(t);
            m.file(m.dir(work, "t"), "new", 1);
        },
        "", "Z:\\elsewhere\\t", {}, fake::type::directory, { "new" } },
};

class windows_target_change : public testing::TestWithParam<target_change> { };

// The directory deleted is the one counted; what is put in its place is
// never touched, and a deletion that stops says what happened.
TEST_P(windows_target_change, touches_only_what_was_counted_and_says_what_happened)
{
    const target_change& c = GetParam();
    fake::machine m;
    m.under_wine = c.under_wine;
    outside o;
    fake::node& t = prepare(m, &o);
    fake::node& work = *t.parent;
    m.file(m.dir(t, "sub"), "b", 2);
    m.at_question = [&] { c.change(m, work, t, o); };
    m.keys = "y";
    int status = fake::run(m, "t");
    if (c.reason.empty()) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(m.out, banner() + expected::scanned(1, 2, 2) + expected::deleted("t"));
        EXPECT_EQ(m.err, "");
        EXPECT_EQ(m.find(c.counted), nullptr);
    } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(m.out,
            banner() + expected::scanned(1, 2, 2) + expected::answered_yes("t")
                + expected::not_complete("t"));
        EXPECT_EQ(m.err, "prunall: cannot read directory 't': " + c.reason + "\r\n");
        ASSERT_NE(m.find(c.counted), nullptr);
        EXPECT_EQ(m.tree(c.counted), c.counted_left);
    }
    fake::node* at_name = m.find("Z:\\work\\t");
    if (!c.put_in) {
        EXPECT_EQ(at_name, nullptr);
    } else {
        ASSERT_NE(at_name, nullptr);
        EXPECT_EQ(at_name->type, *c.put_in);
        EXPECT_EQ(m.tree("Z:\\work\\t"), c.put_in_left);
    }
    EXPECT_EQ(m.tree("Z:\\out"), OUTSIDE);
}

INSTANTIATE_TEST_SUITE_P(windows_drives, windows_target_change, testing::ValuesIn(TARGET_CHANGES),
    [](const testing::TestParamInfo<target_change>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Under Wine a link to a read-only file outside is listed as that file, so
// the question comes; after yes its attribute is not cleared through the
// link, and the file outside stays read-only.
TEST(windows_links, a_wine_link_to_a_read_only_file_never_changes_it)
{
    fake::machine m;
    m.under_wine = true;
    outside o;
    fake::node& t = prepare(m, &o);
    o.k->attributes = 0x21;
    m.unix_link(t, "rlink", o.k);
    m.keys = "y";
    m.input = "y\n";
    EXPECT_EQ(fake::run(m, "t"), 0);
    EXPECT_EQ(m.out,
        banner() + expected::scanned(1, 1, 4) + expected::answered_yes("t") + expected::read_only("t\\rlink")
            + expected::attributes_not_changed() + expected::not_complete("t"));
    EXPECT_EQ(o.k->attributes, 0x21u);
    EXPECT_EQ(m.tree("Z:\\out"), OUTSIDE);
    EXPECT_EQ(m.tree("Z:\\work\\t"), std::vector<std::string> { "rlink" });
}

} // namespace

namespace {

struct spelling {
    const char* name;
    const char* stored; // the folder's name on the disk
    const char* typed; // the target as the user gave it
    const char* short_name; // its 8.3 name, or nullptr
};

void PrintTo(const spelling& s, std::ostream* os)
{
    *os << s.name;
}

const spelling SPELLINGS[] = {
    { "greek_in_capitals", "Ελλάδα", "Z:\\work\\ΕΛΛΆΔΑ", nullptr },
    { "cyrillic_in_small_letters", "Москва", "Z:\\work\\москва", nullptr },
    { "latin_extended_in_other_letters", "Łódź", "Z:\\work\\łÓDŹ", nullptr },
    { "its_short_name", "Program Files", "Z:\\work\\PROGRA~1", "PROGRA~1" },
    { "its_short_name_in_small_letters", "Program Files", "Z:\\work\\progra~1", "PROGRA~1" },
};

class windows_spelling : public testing::TestWithParam<spelling> { };

// A target typed in other letters than the disk has them, or by its short
// name, is that folder as Windows opens it: found where it is, not taken
// for a link.
TEST_P(windows_spelling, names_the_folder_where_it_is)
{
    const spelling& s = GetParam();
    fake::machine m;
    fake::node& work = *prepare(m).parent;
    fake::node& folder = m.dir(work, s.stored);
    if (s.short_name != nullptr)
        folder.short_name = fake::u16(s.short_name);
    m.file(m.dir(folder, "sub"), "f", 2);
    m.keys = "y";
    int status = fake::run(m, s.typed);
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 2, 2) + expected::deleted(s.typed));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(m.find(std::string("Z:\\work\\") + s.stored), nullptr);
    EXPECT_NE(m.find("Z:\\work\\t"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(windows_names, windows_spelling, testing::ValuesIn(SPELLINGS),
    [](const testing::TestParamInfo<spelling>& info) { return std::string(info.param.name); });

// Under Wine a name in other letters than the disk's could be a symbolic
// link's, which Wine follows; beyond the letters Windows folds alike, it
// is left.
TEST(windows_names, under_wine_a_link_beside_its_target_is_not_its_target)
{
    fake::machine m;
    m.under_wine = true;
    fake::node& work = *prepare(m).parent;
    fake::node& other = m.dir(work, "other");
    m.file(other, "f", 2);
    m.unix_link(work, "alias", &other);
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "alias"), 0);
    EXPECT_EQ(m.out, banner() + expected::not_a_directory("alias"));
    EXPECT_EQ(m.tree("Z:\\work\\other"), std::vector<std::string> { "f" });
}

// A target longer than MAX_PATH, from a drive's root: Windows keeps no such
// current directory, and the target is the folder all the same, not the
// root the current directory stays at.
TEST(windows_drives, a_target_longer_than_max_path_from_a_root_is_that_folder)
{
    fake::machine m;
    fake::node* d = &prepare(m);
    std::string target = "Z:\\work\\t";
    for (int level = 0; level < 3; ++level) {
        std::string name(100, static_cast<char>('a' + level));
        d = &m.dir(*d, name);
        target += "\\" + name;
    }
    m.file(m.dir(*d, "sub"), "f", 2);
    m.cwd = u"Z:\\";
    m.keys = "y";
    int status = fake::run(m, target);
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 2, 2) + expected::deleted(target));
    EXPECT_EQ(status, 1);
    EXPECT_EQ(fake::u8(m.cwd), "Z:\\");
    EXPECT_EQ(m.tree("Z:\\work\\t\\" + std::string(100, 'a') + "\\" + std::string(100, 'b')),
        std::vector<std::string> {});
}

} // namespace

namespace {

// What the volume offers for a deletion.
struct deletion_mode {
    const char* name;
    bool posix_semantics;
    bool ignore_read_only;
};

const deletion_mode MODES[] = {
    { "ignoring_read_only", true, true }, // Windows 10 1809 on, NTFS
    { "posix_only", true, false }, // Windows 10 1709 to 1803
    { "legacy", false, false }, // FAT, exFAT, a share, older Windows
};

struct read_only_case {
    const char* name;
    std::string input;
    // Makes the read-only entry below t; gives the transcript.
    std::function<std::string(fake::machine&, fake::node& t, fake::node** entry)> setup;
    int status;
    bool entry_stays;
};

const read_only_case READ_ONLY_CASES[] = {
    // A clone's git objects are hard links of the repository's: deleting
    // the clone's name leaves the repository's file read-only.
    { "a_hard_linked_file_keeps_its_bit_under_its_other_name", "y\n",
        [](fake::machine& m, fake::node& t, fake::node** entry) {
            *entry = &m.file(t, "obj", 4, 0x21);
            (*entry)->other_names = 1;
            return banner() + expected::scanned(1, 1, 4) + expected::answered_yes("t")
                + expected::read_only("t\\obj") + expected::successful("t");
        },
        1, false },
    // A file Windows will not delete (a running program's image): it stays
    // read-only, hidden and system, as it was.
    { "a_file_whose_deletion_fails_keeps_every_attribute", "y\n",
        [](fake::machine& m, fake::node& t, fake::node** entry) {
            *entry = &m.file(t, "run.exe", 1, 0x27);
            (*entry)->disposition_error = 5;
            return banner() + expected::scanned(1, 1, 1) + expected::answered_yes("t")
                + expected::read_only("t\\run.exe") + expected::file_not_deleted("t\\run.exe")
                + expected::not_complete("t");
        },
        0, true },
    // A read-only folder goes without a question; one that stays keeps its
    // bit.
    { "a_folder_whose_removal_fails_keeps_its_bit", "",
        [](fake::machine& m, fake::node& t, fake::node** entry) {
            *entry = &m.dir(t, "custom", 0x11);
            m.file(**entry, "f", 1);
            (*entry)->disposition_error = 5;
            return banner() + expected::scanned(1, 2, 1) + expected::answered_yes("t")
                + expected::directory_not_deleted("t\\custom") + expected::not_complete("t");
        },
        0, true },
    { "a_read_only_folder_goes", "",
        [](fake::machine& m, fake::node& t, fake::node** entry) {
            *entry = &m.dir(t, "custom", 0x13);
            m.file(**entry, "f", 1);
            return banner() + expected::scanned(1, 2, 1) + expected::deleted("t");
        },
        1, false },
};

void PrintTo(const read_only_case& c, std::ostream* os)
{
    *os << c.name;
}

class windows_read_only : public testing::TestWithParam<std::tuple<deletion_mode, read_only_case>> { };

// A read-only entry that goes, goes with its bit as it is; one that stays,
// or lives on under another name, keeps every attribute it had, however the
// volume deletes.
TEST_P(windows_read_only, bits_stay_with_what_stays)
{
    const deletion_mode& mode = std::get<0>(GetParam());
    const read_only_case& c = std::get<1>(GetParam());
    fake::machine m;
    m.posix_semantics = mode.posix_semantics;
    m.ignore_read_only = mode.ignore_read_only;
    fake::node& t = prepare(m);
    fake::node* entry = nullptr;
    std::string transcript = c.setup(m, t, &entry);
    uint32_t attributes = entry->attributes & 0x27;
    m.keys = "y";
    m.input = c.input;
    EXPECT_EQ(fake::run(m, "t"), c.status);
    EXPECT_EQ(m.out, transcript);
    EXPECT_EQ(entry->attributes & 0x27, attributes);
    EXPECT_EQ(m.find("Z:\\work\\t\\" + fake::u8(entry->name)) != nullptr, c.entry_stays);
}

INSTANTIATE_TEST_SUITE_P(windows_calls, windows_read_only,
    testing::Combine(testing::ValuesIn(MODES), testing::ValuesIn(READ_ONLY_CASES)),
    [](const testing::TestParamInfo<std::tuple<deletion_mode, read_only_case>>& info) {
        return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param).name;
    });

} // namespace

namespace {

struct disk_change {
    const char* name;
    bool under_wine;
    // What happens to A: while the program waits at its question; gives the
    // disk then in the drive, if any.
    std::function<fake::node*(fake::machine&)> change;
    std::string reason;
};

void PrintTo(const disk_change& c, std::ostream* os)
{
    *os << c.name;
}

fake::node* another_put_in(fake::machine& m)
{
    fake::node& other = m.swap_disk(u"A:");
    m.file(other, "OTHER.TXT", 7);
    return &other;
}

const char DISK_CHANGED_TEXT[] = "the disk in the drive is not the one that was counted";

const disk_change DISK_CHANGES[] = {
    { "pulled", false, [](fake::machine& m) { return &m.pull_disk(u"A:"); }, "Windows error 21" },
    { "another_put_in", false, another_put_in, DISK_CHANGED_TEXT },
    // Under Wine the counted disk is a folder renamed away, which the
    // handles still reach: it is not in the drive, and is left as it is.
    { "another_put_in_under_wine", true, another_put_in, DISK_CHANGED_TEXT },
};

// Every spelling of A:'s root, the directory the transcript says it
// deletes, and the one the deletion's listing names.
struct floppy_root {
    const char* name;
    const char* argument;
    const char* deleting;
    const char* listed;
};

void PrintTo(const floppy_root& r, std::ostream* os)
{
    *os << r.name;
}

const floppy_root FLOPPY_ROOTS[] = {
    { "root", "A:\\", "A:\\", "A:\\" },
    { "drive", "A:", "A:\\", "A:\\" },
    { "a_dot", "A:\\.", "A:\\.", "A:\\." },
    { "down_and_up", "A:\\DIR\\..", "A:\\DIR\\..", "A:\\DIR\\.." },
};

class windows_disk_change : public testing::TestWithParam<std::tuple<floppy_root, disk_change>> { };

// The disk counted is the one emptied, or nothing is, however its root was
// spelled: a floppy pulled at the question is no empty disk, and another
// put in is never touched.
TEST_P(windows_disk_change, is_no_success_and_touches_nothing)
{
    // Named, not bound: clang before 16 lets no lambda capture a structured
    // binding.
    const floppy_root& r = std::get<0>(GetParam());
    const disk_change& c = std::get<1>(GetParam());
    fake::machine m;
    m.under_wine = c.under_wine;
    prepare(m);
    fake::node& a = m.root(u"A:");
    fake::node& f = m.file(a, "F.TXT", 10);
    fake::node& dir = m.dir(a, "DIR");
    m.file(dir, "X.TXT", 5);
    fake::node* now = nullptr;
    m.at_question = [&] { now = c.change(m); };
    m.keys = "y";
    EXPECT_EQ(fake::run(m, r.argument), 0);
    EXPECT_EQ(m.out,
        banner() + expected::scanned(2, 1, 15) + expected::answered_yes(r.deleting)
            + expected::not_complete(r.argument));
    EXPECT_NE(
        m.err.find(std::string("prunall: cannot read directory '") + r.listed + "': " + c.reason + "\r\n"),
        std::string::npos)
        << m.err;
    EXPECT_EQ(f.parent, &a) << "the counted disk lost a file";
    EXPECT_EQ(dir.children.size(), 1u) << "the counted disk lost a file";
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->children.size(), now == &a ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(windows_drives, windows_disk_change,
    testing::Combine(testing::ValuesIn(FLOPPY_ROOTS), testing::ValuesIn(DISK_CHANGES)),
    [](const testing::TestParamInfo<std::tuple<floppy_root, disk_change>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

} // namespace

namespace {

struct brief_case {
    const char* name;
    bool posix_semantics;
    // Makes t's entries; gives the transcript.
    std::function<std::string(fake::machine&, fake::node& t)> setup;
    int status;
    bool waits; // whether the program pauses at all
};

const brief_case BRIEF_CASES[] = {
    { "a_file_held_for_moments_goes_when_let_go", true,
        [](fake::machine& m, fake::node& t) {
            fake::node& f = m.file(t, "new.log", 1);
            f.held_without_delete_sharing = true;
            f.holder_lets_go_after = 4;
            return banner() + expected::scanned(1, 1, 1) + expected::deleted("t");
        },
        1, true },
    // Without POSIX semantics the file stays delete pending while the
    // holder has it, and so its folder is not empty.
    { "a_file_kept_pending_for_moments_goes_when_let_go", false,
        [](fake::machine& m, fake::node& t) {
            fake::node& f = m.file(m.dir(t, "sub"), "thumb.db", 1);
            f.held_with_delete_sharing = true;
            f.holder_lets_go_after = 3;
            return banner() + expected::scanned(1, 2, 1) + expected::deleted("t");
        },
        1, true },
    // A holder that stays: the wait ends, and the file fails with the
    // reason Windows gave.
    { "a_file_held_for_good_fails_after_a_bounded_wait", true,
        [](fake::machine& m, fake::node& t) {
            m.file(t, "db.lock", 1).held_without_delete_sharing = true;
            return banner() + expected::scanned(1, 1, 1) + expected::answered_yes("t")
                + expected::file_not_deleted("t\\db.lock") + expected::not_complete("t");
        },
        0, true },
    { "a_file_kept_pending_for_good_fails_after_a_bounded_wait", false,
        [](fake::machine& m, fake::node& t) {
            m.file(t, "db.lock", 1).held_with_delete_sharing = true;
            return banner() + expected::scanned(1, 1, 1) + expected::answered_yes("t")
                + expected::file_not_deleted("t\\db.lock") + expected::not_complete("t");
        },
        0, true },
    // Other errors are never waited out.
    { "access_denied_is_not_waited_out", true,
        [](fake::machine& m, fake::node& t) {
            m.file(t, "locked", 9).attributes_unreadable = true;
            return banner() + expected::scanned(1, 1, 9) + expected::answered_yes("t")
                + expected::file_not_deleted("t\\locked") + expected::not_complete("t");
        },
        0, false },
};

void PrintTo(const brief_case& c, std::ostream* os)
{
    *os << c.name;
}

class windows_brief_hold : public testing::TestWithParam<brief_case> { };

// What other programs hold for moments is waited out, for well under a
// second in all for one entry; nothing else is.
TEST_P(windows_brief_hold, is_waited_out_for_a_bounded_time)
{
    const brief_case& c = GetParam();
    fake::machine m;
    m.posix_semantics = c.posix_semantics;
    m.ignore_read_only = false;
    std::string transcript = c.setup(m, prepare(m));
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "t"), c.status);
    EXPECT_EQ(m.out, transcript);
    EXPECT_EQ(m.pauses > 0, c.waits) << m.pauses;
    EXPECT_LE(m.paused_ms, 1000u);
    // A few tries, each pause longer than the one before: not a file
    // system hammered at a fixed pace.
    EXPECT_LE(m.pauses, 9);
    EXPECT_EQ(m.find("Z:\\work\\t") == nullptr, c.status == 1);
}

INSTANTIATE_TEST_SUITE_P(windows_calls, windows_brief_hold, testing::ValuesIn(BRIEF_CASES),
    [](const testing::TestParamInfo<brief_case>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A tree 20 folders deep with a file at the bottom.
fake::node& deep_tree(fake::machine& m)
{
    fake::node* d = &prepare(m);
    char name[16];
    for (int level = 1; level <= 20; ++level) {
        std::snprintf(name, sizeof name, "d%d", level);
        d = &m.dir(*d, name);
    }
    return m.file(*d, "bottom", 1);
}

// The listings' memory is taken as deep as the walks go: a tree 20 deep
// takes the 16 wide buffers and one chunk of narrow ones, nothing like the
// buffers of every depth a walk could reach.
TEST(windows_memory, the_listings_take_memory_as_deep_as_they_go)
{
    fake::machine m;
    deep_tree(m);
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "t"), 1);
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 21, 1) + expected::deleted("t"));
    EXPECT_EQ(m.allocated, 17u * 64 * 1024);
}

// A directory's cost is not the size of the path buffer: the deletion walk
// clears only the text of work_path as it enters each folder, never the
// whole 99 KB of it, so a byte past any path written there stays as it was
// from the count down to the bottom of the deletion.
TEST(windows_memory, entering_a_folder_does_not_clear_the_whole_path_buffer)
{
    fake::machine m;
    fake::node& bottom = deep_tree(m);
    char& last = prunall::work_path[sizeof prunall::work_path - 1];
    bool kept = false;
    bottom.after_listed = [&] {
        last = 'x';
        bottom.after_listed = [&] { kept = last == 'x'; };
    };
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "t"), 1);
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 21, 1) + expected::deleted("t"));
    EXPECT_TRUE(kept);
}

// What an entry costs does not grow with the tree: under Wine, a folder of
// n files and a chain of n folders (each holding a file) are deleted with
// the same calls for each entry whatever n is, so that the calls of 4n
// entries are those of n and three times what n more add; and no look-up
// makes Wine read a folder in other letters more often than in proportion
// (after each deletion, a look-up in any letters of a name no longer there
// would read all the folder holds).
struct growth_case {
    const char* name;
    void (*make)(fake::machine& m, fake::node& t, unsigned n);
    unsigned n;
};

void make_folder(fake::machine& m, fake::node& t, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        m.file(t, "f" + std::to_string(i), 1);
}

void make_chain_of(fake::machine& m, fake::node& t, unsigned n)
{
    fake::node* at = &t;
    for (unsigned i = 0; i < n; ++i) {
        m.file(*at, "f", 1);
        at = &m.dir(*at, "d");
    }
}

const growth_case GROWTHS[] = {
    { "one_folder", make_folder, 30 },
    { "a_chain", make_chain_of, 15 },
};

class windows_growth : public testing::TestWithParam<growth_case> { };

struct cost {
    std::map<std::string, uint64_t> calls;
    uint64_t read_in_other_letters = 0;
};

cost cost_of(const growth_case& c, unsigned n)
{
    fake::machine m;
    m.under_wine = true;
    c.make(m, prepare(m), n);
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "t"), 1) << m.err;
    EXPECT_EQ(m.find("Z:\\work\\t"), nullptr);
    return { m.calls, m.names_read_in_other_letters };
}

TEST_P(windows_growth, an_entry_costs_the_same_whatever_the_tree)
{
    const growth_case& c = GetParam();
    // The program's first run in a process takes what it keeps for later
    // ones (the listings' memory): the runs compared all come after it.
    cost_of(c, c.n);
    cost one = cost_of(c, c.n);
    cost two = cost_of(c, 2 * c.n);
    cost four = cost_of(c, 4 * c.n);
    for (const auto& [call, count] : four.calls)
        EXPECT_EQ(count - one.calls[call], 3 * (two.calls[call] - one.calls[call])) << call;
    EXPECT_EQ(four.read_in_other_letters - one.read_in_other_letters,
        3 * (two.read_in_other_letters - one.read_in_other_letters));
}

INSTANTIATE_TEST_SUITE_P(windows_calls, windows_growth, testing::ValuesIn(GROWTHS),
    [](const testing::TestParamInfo<growth_case>& info) { return std::string(info.param.name); });

// Without memory for a listing, that directory is no empty one: the count
// says it could not read it, and the deletion stops there.
TEST(windows_memory, a_listing_without_memory_is_not_empty)
{
    fake::machine m;
    fake::node& bottom = deep_tree(m);
    m.allocations_left = 16;
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "t"), 0);
    EXPECT_NE(m.err.find("cannot read directory "
                         "'t\\d1\\d2\\d3\\d4\\d5\\d6\\d7\\d8\\d9\\d10\\d11\\d12\\d13\\d14\\d15\\d16': "
                         "Windows error 8\r\n"),
        std::string::npos)
        << m.err;
    EXPECT_NE(bottom.parent, nullptr);
    EXPECT_NE(m.find("Z:\\work\\t"), nullptr);
}

} // namespace

namespace {

struct volume_case {
    const char* name;
    const char16_t* file_system;
    bool remote;
    bool told;
};

void PrintTo(const volume_case& c, std::ostream* os)
{
    *os << c.name;
}

const volume_case VOLUMES[] = {
    { "ntfs", u"NTFS", false, false },
    { "refs", u"ReFS", false, false },
    { "fat32", u"FAT32", false, false },
    { "exfat", u"exFAT", false, false },
    { "a_share", u"NTFS", true, true }, // Samba and NAS shares call themselves NTFS
    { "nfs", u"NFS", true, true },
    { "winfsp", u"FUSE-sshfs", false, true },
    { "virtualbox", u"VBoxSharedFolderFS", false, true },
};

class windows_volume : public testing::TestWithParam<volume_case> { };

// Where the server may follow a link as a folder, no check here can see it:
// the program says so once before its question, and deletes as anywhere.
TEST_P(windows_volume, tells_once_where_the_server_may_follow_links)
{
    const volume_case& c = GetParam();
    fake::machine m;
    fake::node& t = prepare(m);
    m.file(m.dir(t, "sub"), "f", 1);
    m.root(u"Z:").file_system = c.file_system;
    m.root(u"Z:").remote = c.remote;
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "t"), 1);
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 2, 1) + expected::deleted("t"));
    EXPECT_EQ(m.err,
        c.told
            ? "prunall: note on 't': it is on a network or user-mode file system, whose server may follow a "
              "link there as if it were a folder, which no check here can see\r\n"
            : "");
}

INSTANTIATE_TEST_SUITE_P(windows_drives, windows_volume, testing::ValuesIn(VOLUMES),
    [](const testing::TestParamInfo<volume_case>& info) { return std::string(info.param.name); });

// A floppy drive that is a network drive (A: mapped to a share) is told of
// too.
TEST(windows_drives, a_floppy_letter_on_a_share_is_told_of)
{
    fake::machine m;
    prepare(m);
    fake::node& a = m.root(u"A:");
    a.remote = true;
    m.file(a, "F.TXT", 10);
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "A:\\"), 1);
    EXPECT_EQ(m.err,
        "prunall: note on 'A:\\': it is on a network or user-mode file system, whose server may follow a "
        "link "
        "there as if it were a folder, which no check here can see\r\n");
}

} // namespace

namespace {

// A folder named through its volume's own name is a folder like any other.
TEST(windows_drives, a_folder_below_a_volume_guid_is_deleted)
{
    fake::machine m;
    m.file(m.dir(prepare(m), "sub"), "f", 1);
    m.volume_names[u"\\\\?\\Volume{2b2b2b2b-0000-0000-0000-000000000002}"] = u"Z:";
    m.keys = "y";
    std::string target = "\\\\?\\Volume{2b2b2b2b-0000-0000-0000-000000000002}\\work\\t";
    EXPECT_EQ(fake::run(m, target), 1);
    EXPECT_EQ(m.err, "");
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 2, 1) + expected::deleted(target));
    EXPECT_EQ(m.find("Z:\\work\\t"), nullptr);
    EXPECT_EQ(m.tree("Z:\\out"), OUTSIDE);
}

} // namespace

namespace {

struct drive_kind {
    const char* name;
    uint32_t type;
    std::string note; // what it is told to be; empty: nothing is told
};

void PrintTo(const drive_kind& d, std::ostream* os)
{
    *os << d.name;
}

const drive_kind DRIVE_KINDS[] = {
    { "removable", 2, "" },
    { "fixed_or_subst", 3, "it is no removable disk but a fixed one, or a folder made a drive by subst" },
    { "network", 4, "it is no removable disk but a network drive" },
    { "ram_disk", 6, "it is no removable disk but a RAM disk" },
};

// A:'s root as it may be spelled, and what the program calls it.
struct root_name {
    const char* name;
    const char* argument;
    const char* shown;
};

void PrintTo(const root_name& r, std::ostream* os)
{
    *os << r.name;
}

const root_name ROOT_NAMES[] = {
    { "root", "A:\\", "A:\\" },
    { "drive", "A:", "A:\\" },
    { "a_dot", "A:\\.", "A:\\." },
    { "down_and_up_in_small_letters", "a:\\DIR\\..", "a:\\DIR\\.." },
};

class windows_drive_kind : public testing::TestWithParam<std::tuple<root_name, drive_kind>> { };

// A: and B: are emptied as floppies, however their roots are spelled; what
// the letter names when it is no floppy is said once, before the question.
TEST_P(windows_drive_kind, is_told_when_no_floppy)
{
    const auto& [r, d] = GetParam();
    fake::machine m;
    prepare(m);
    fake::node& a = m.root(u"A:");
    a.drive_type = d.type;
    m.file(a, "F.TXT", 10);
    m.dir(a, "DIR");
    m.keys = "y";
    EXPECT_EQ(fake::run(m, r.argument), 1);
    EXPECT_EQ(m.out, banner() + expected::scanned(1, 1, 10) + expected::deleted(r.shown));
    EXPECT_EQ(
        m.err, d.note.empty() ? "" : "prunall: note on '" + std::string(r.shown) + "': " + d.note + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(windows_drives, windows_drive_kind,
    testing::Combine(testing::ValuesIn(ROOT_NAMES), testing::ValuesIn(DRIVE_KINDS)),
    [](const testing::TestParamInfo<std::tuple<root_name, drive_kind>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

} // namespace

namespace {

// The floppy's root is held once, from the count on; the look before the
// deletion that it is still the disk counted leaves nothing more open (a
// handle left on the root keeps the disk from being ejected).
TEST(windows_drives, a_floppy_root_is_held_once)
{
    fake::machine m;
    prepare(m);
    fake::node& a = m.root(u"A:");
    m.file(m.dir(a, "DIR"), "X.TXT", 5);
    m.keys = "y";
    EXPECT_EQ(fake::run(m, "A:\\"), 1);
    EXPECT_EQ(a.handles_at_exit, 1);
}

} // namespace

// The ways in which the platforms differ beyond capacities and types. Each
// platform_types.h includes this and sets every one of them; the core reads
// them as constants, so that a build compiles only its own way.
#pragma once

namespace dos {

// How the command line names the target.
enum class argument_forms {
    // Every argument begins with its drive: "C:\TEMP", "C:TEMP", "A:".
    drive_letter,
    // An argument that begins with a letter and a colon names its drive as
    // above; any other is a path of the host, absolute or relative to the
    // current directory ("/srv/old", "old", "e").
    drive_letter_or_host_path,
    // An argument whose second character is a colon names its drive by its
    // first character, as on DOS: one that is no letter names no drive, and
    // neither does an empty argument. Any other is a path of the host. (No
    // Windows name holds a colon, so "1:\X" is no path but a drive that is
    // not there.)
    drive_form_or_host_path,
};

// Which drive roots may be targets: their contents are deleted and the root
// stays.
enum class root_targets {
    // "A:\" and "B:\", also spelled "A:" or "B:": floppies, which are emptied
    // whole. The root of any other drive is refused. A longer spelling of a
    // floppy's root ("A:\.") is taken as written, for a directory: the walk
    // empties the root and then cannot remove it.
    floppies,
    // The same roots, told by what the system says the directory is,
    // however it is spelled: "A:\.", "A:\\", "A:\SUB\.." and "A:.." from
    // A:\SUB are A:'s root too, emptied and kept; "C:\." is C:'s root,
    // refused.
    floppies_by_place,
    // None: every argument names a directory, and one that turns out to be a
    // root, however spelled, is refused.
    none,
};

// Which words of the command line are targets.
enum class targets {
    // The first: further words are ignored, as batch files written for DOS
    // expect.
    first_word,
    // Each operand in turn, as `rm -r a b c` takes them.
    every_word,
};

// What a run does with a tree that holds a directory too deep for the walks
// to enter: one whose search pattern would outgrow the path buffer, or one
// for which find_first gives OUT_OF_REACH.
enum class deep_trees {
    // Counted as far as the walks reach: such a directory counts, what it
    // holds does not, and the deletion stops there.
    counted_as_reached,
    // Refused once the count is done, before the question, with the first
    // such directory named: the figures would not be the tree's, and the
    // deletion could not end.
    refused,
};

// How much of work_path the delete walk clears as it starts each directory.
enum class level_clears {
    // All of it, as DOS's program does: a buffer of 273 bytes.
    whole_buffer,
    // Its text only, left empty: a buffer sized for the longest path of a
    // host (about 99 KB on Windows) would make clearing it the cost of each
    // directory, and nothing reads past a text's terminator.
    text,
};

} // namespace dos

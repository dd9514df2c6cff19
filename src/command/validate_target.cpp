// Validation of the target: its drive, its form, the roots that may not be
// deleted, and the directory it must be before anything is counted.

#include "command.h"
#include "messages.h"
#include "print_formatted.h"
#include "search_path.h"
#include "services.h"

namespace prunall {

// The first character is always taken as a drive letter: a lower-case letter
// counts as its capital, bit 7 is ignored, and anything that is not a letter
// falls outside 1-26.
static int drive_number(char first)
{
    int c = static_cast<unsigned char>(first);
    if (c >= 'a' && c <= 'z')
        c -= 0x20;
    return (c & 0x7F) - 0x40;
}

static bool is_a_or_b(char first)
{
    return first == 'a' || first == 'A' || first == 'b' || first == 'B';
}

// Where the host's paths are taken too, an argument that names no drive is
// a host path, on the current drive. A drive is named by a letter and a
// colon, or where the host's names hold no colon by any character and a
// colon, and by an empty argument (each of these two naming none).
static bool is_host_path(const char* argument)
{
    switch (dos::ARGUMENT_FORMS) {
    case dos::argument_forms::drive_letter:
        return false;
    case dos::argument_forms::drive_form_or_host_path:
        return argument[0] != 0 && argument[1] != ':';
    case dos::argument_forms::drive_letter_or_host_path:
        break;
    }
    char c = static_cast<char>(argument[0] | 0x20);
    return !(c >= 'a' && c <= 'z' && argument[1] == ':');
}

int switch_drive(const char* argument, int drive)
{
    dos::select_drive(drive);
    if (dos::get_current_drive() == drive)
        return 1;
    print_formatted(message_table[DRIVE_UNREADABLE], argument[0]);
    return 0;
}

// Puts the starting drive back after a refusal; a failure to do so adds its
// own message but the answer stays no.
static int refuse(const char* argument, int start_drive, row message)
{
    if (message == DRIVE_UNREADABLE)
        print_formatted(message_table[message], argument[0]);
    else
        print_formatted(message_table[message], argument);
    switch_drive(argument, start_drive);
    return 0;
}

// Whether the argument, now the target drive's current directory, is a
// drive's root however it was spelled ("C:\.", "C:\\", "C:\TEMP\..", "."
// in C:\), and whose: *drive gets the first character of where it led.
enum class root_test { root, not_root, unreadable };
static root_test test_for_root(char* drive)
{
    char here[dos::SEARCH_PATH_SIZE];
    if (dos::get_current_directory(here, sizeof here) != 0)
        return root_test::unreadable;
    *drive = here[0];
    return text_length(here) == DRIVE_ROOT_LENGTH ? root_test::root : root_test::not_root;
}

// Whether a three-character argument is tried as a directory: where roots
// are told by place, "A:." and "A:x" name A:'s current directory and a
// directory in it, which may be the root or not; elsewhere such a form
// would become a pattern for names (A:x*.*), no tree, and is refused.
static bool is_drive_relative(const char* argument, unsigned length)
{
    return length == ROOT_LENGTH && !is_separator(argument[ROOT_LENGTH - 1]);
}

// The argument, a separator and the wildcard, with the terminator.
static bool pattern_fits(unsigned length)
{
    return length + 1 + (sizeof WILDCARD - 1) < dos::SEARCH_PATH_SIZE;
}

int validate_target(const char* argument)
{
    unsigned length = text_length(argument);
    bool host_path = is_host_path(argument);
    int target_drive = drive_number(argument[0]);
    int start_drive = dos::get_current_drive();
    if (host_path)
        target_drive = start_drive;

    if (!switch_drive(argument, target_drive))
        return 0;
    // An argument no longer than a root ("A:\") names no directory below
    // the root. Where roots may be targets, such a short form is judged by
    // its length alone: "A:" and "B:\" are floppies to empty, while "C:",
    // "D:\" and even "C:x" are refused as another drive's root ("A:x" is
    // refused, or tried below where roots are told by place). Elsewhere a
    // short argument is a directory like any other, and the change into it
    // below tells whether it is a root; so is a host path ("t", "ab") where
    // both forms are taken.
    if (ROOTS_ARE_TARGETS && !host_path && length <= ROOT_LENGTH && argument[1] == ':'
        && !is_a_or_b(argument[0]))
        return refuse(argument, start_drive, ONLY_A_OR_B);
    if (!host_path && argument[1] != ':')
        return refuse(argument, start_drive, NOT_A_DIRECTORY);
    bool drive_relative = ROOTS_ARE_TARGETS && !host_path && is_drive_relative(argument, length);
    if (drive_relative && !ROOTS_BY_PLACE)
        return refuse(argument, start_drive, NOT_A_DIRECTORY);
    if (!pattern_fits(length))
        return refuse(argument, start_drive, NOT_A_DIRECTORY);

    // Without the drive's current directory the test change below could not
    // be undone, so it is not made.
    if (dos::get_current_directory(work_path, dos::SEARCH_PATH_SIZE) != 0)
        return refuse(argument, start_drive, DRIVE_UNREADABLE);

    // A longer argument, a host path, and where no root may be a target
    // every argument, is tried as a directory; a host path that turns out to
    // be a root is refused as any other root but a floppy's, named with its
    // drive or, where roots are told by place, spelled any way.
    if (!ROOTS_ARE_TARGETS || host_path || length > ROOT_LENGTH || drive_relative) {
        if (dos::change_directory(argument) != 0) {
            dos::change_directory(work_path);
            return refuse(argument, start_drive, NOT_A_DIRECTORY);
        }
        bool floppy = ROOTS_ARE_TARGETS && !host_path && is_a_or_b(argument[0]);
        char drive = 0;
        root_test root = floppy && !ROOTS_BY_PLACE ? root_test::not_root : test_for_root(&drive);
        // Told by place, a floppy's root is that floppy however it was
        // spelled: "." in A:\, "\" on A:, "\\?\A:\".
        if (ROOTS_BY_PLACE && root == root_test::root && is_a_or_b(drive))
            floppy = true;
        // A drive whose current directory cannot be put back, or read where
        // the test change led, is not one to delete from: the target would
        // stay its drive's current directory.
        if (dos::change_directory(work_path) != 0 || root == root_test::unreadable)
            return refuse(argument, start_drive, DRIVE_UNREADABLE);
        if (root == root_test::root && !floppy)
            return refuse(argument, start_drive, ONLY_A_OR_B);
        if (root == root_test::root)
            take_target_as_root();
    }
    return switch_drive(argument, start_drive);
}

} // namespace prunall

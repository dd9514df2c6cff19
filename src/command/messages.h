// Every message the program prints: one row of one table, used as the format
// of one print_formatted call.
#pragma once

namespace prunall {

inline constexpr unsigned MESSAGE_ROWS = 27;

extern const char* const message_table[MESSAGE_ROWS];

inline constexpr char VERSION[] = "2.0";

// Row numbers, by what the row says.
enum row : unsigned {
    BANNER = 0,
    NOTICE = 1,
    // Rows 2 to 8: the rest of the help screen, from the usage line on.
    HELP_LAST = 8,
    SCANNING = 9,
    DONE = 10,
    NOTHING_FOUND = 11,
    STATISTICS = 12,
    CONFIRM = 13,
    DELETING = 14,
    ABORTED = 15,
    DIRECTORY_NOT_DELETED = 16,
    NOT_COMPLETE = 17,
    SUCCESSFUL = 18,
    DRIVE_UNREADABLE = 19,
    ONLY_A_OR_B = 20,
    NOT_A_DIRECTORY = 21,
    READ_ONLY_FILE = 22,
    CONFIRM_READ_ONLY = 23,
    ATTRIBUTES_NOT_CHANGED = 24,
    FILE_NOT_DELETED = 25,
    CREDIT = 26,
};

// The banner, rows NOTICE to HELP_LAST and the credit.
void show_help();

} // namespace prunall

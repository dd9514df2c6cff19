// Every message the program prints: one row of one table, used as the format
// of one print_formatted call.
#pragma once

namespace prunall {

inline constexpr unsigned MESSAGE_ROWS = 27;
inline constexpr unsigned MESSAGE_SLOT = 80;

extern const char message_table[MESSAGE_ROWS][MESSAGE_SLOT];

inline constexpr char VERSION[] = "2.0";

// Row numbers, by what the row says.
enum row : unsigned {
    BANNER = 0,
    NOTICE = 1,
    USAGE = 2,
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

void show_help();

} // namespace prunall

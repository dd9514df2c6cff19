// A simulated DOS machine for the tests: drives that exist or not, trees of
// entries with any attribute byte and any listing order, current drive and
// directories, scripted keys and standard input, captured output, and any
// service call made to fail.
//
// The machine is set up in plain DOS terms ("A:\SUB\FILE.TXT") and the whole
// program is run on it with run(). Names are matched without regard to case,
// as DOS does; the tests write them in capitals.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// The services that the machine counts and can make fail: the one list from
// which their enum, their count and their names are made.
#define SIM_SERVICES(X)                                                                                      \
    X(find_first)                                                                                            \
    X(find_next)                                                                                             \
    X(get_file_attributes)                                                                                   \
    X(set_file_attributes)                                                                                   \
    X(delete_file)                                                                                           \
    X(remove_directory)                                                                                      \
    X(change_directory)                                                                                      \
    X(get_current_directory)                                                                                 \
    X(get_current_drive)                                                                                     \
    X(select_drive)                                                                                          \
    X(read_key)                                                                                              \
    X(put_console_char)                                                                                      \
    X(read_stdin_char)                                                                                       \
    X(write_stdout_char)                                                                                     \
    X(begin_walk)                                                                                            \
    X(begin_key_question)                                                                                    \
    X(begin_line_question)                                                                                   \
    X(beyond_reach)                                                                                          \
    X(begin_target)

#define SIM_SERVICE_ENUMERATOR(name) name,
enum class service { SIM_SERVICES(SIM_SERVICE_ENUMERATOR) };
#undef SIM_SERVICE_ENUMERATOR

#define SIM_SERVICE_NAME(name) #name,
inline constexpr const char* SERVICE_NAMES[] = { SIM_SERVICES(SIM_SERVICE_NAME) };
#undef SIM_SERVICE_NAME

inline constexpr int SERVICE_COUNT = static_cast<int>(sizeof SERVICE_NAMES / sizeof SERVICE_NAMES[0]);
const char* service_name(service which);

// What a failing call does:
//  find_first, find_next, get/set_file_attributes, delete_file,
//  remove_directory, change_directory, get_current_directory: give `error`
//  (a DOS code, never 0) and change nothing;
//  get_current_drive: reports drive 0, which names no drive;
//  select_drive: changes nothing;
//  read_key, read_stdin_char: report the end of input;
//  put_console_char, write_stdout_char: the character is lost;
//  begin_walk, begin_key_question, begin_line_question, beyond_reach, begin_target: nothing, as
//  when they succeed (they are announcements: recorded, and no service answers differently for them).
inline constexpr int DRIVE_NOT_READY = 0x15;

struct node {
    std::string name;
    uint8_t attribute = 0;
    uint32_t size = 0;
    bool present = true; // deleted entries keep their slot, as on DOS
    node* parent = nullptr;
    std::vector<std::unique_ptr<node>> children; // in listing order

    bool is_directory() const { return (attribute & 0x10) != 0; }
};

struct drive {
    char letter;
    std::unique_ptr<node> root;
    node* current;
};

class machine {
public:
    machine();

    // Set-up. Paths are absolute with their drive ("A:\SUB\FILE.TXT"); the
    // parent directory must exist. Entries are listed in the order of adding.
    void add_drive(char letter);
    void add_directory(const std::string& path, uint8_t attribute = 0x10);
    void add_file(const std::string& path, uint32_t size = 0, uint8_t attribute = 0x20);
    void set_current_drive(char letter);
    void set_current_directory(const std::string& path); // "C:\TEMP"

    // Scripted input: keys for read_key, bytes for read_stdin_char. Each ends
    // where its text ends.
    std::vector<int> keys;
    std::string standard_input;
    // Standard input is a device rather than a file: its bytes come as they
    // are typed, Enter as CR LF on the PC console and as CR alone on a serial
    // line (CTTY AUX). A read after the last byte waits for a key that never
    // comes: the run is stopped as hung.
    bool input_is_device = false;

    // The nth call (counting from 1) of a service fails.
    void fail(service which, unsigned nth, int error = DRIVE_NOT_READY);
    // Every call of a service fails from the nth on, as on a disk that has
    // gone for good.
    void fail_from(service which, unsigned nth, int error = DRIVE_NOT_READY);

    // A run that makes more calls than this is stopped as hung.
    unsigned long call_limit = 2000000;

    // Inspection.
    bool has_drive(char letter) const;
    bool exists(const std::string& path) const;
    int attribute(const std::string& path) const; // -1 when absent
    char current_drive() const;
    std::string current_directory(char letter) const; // "C:\TEMP"
    // The directory that path names as the system reads it now ("C:TEMP"
    // relative to C:'s current directory, "." and ".." taken), as
    // "C:\WORK\TEMP"; "" when it names none. Makes no service call.
    std::string directory_named(const std::string& path) const;
    // Every present entry of a drive, depth first in listing order, a line
    // each: "A:\SUB\" and its attribute for a directory, "A:\SUB\F.TXT",
    // attribute and size for a file. Hidden entries included.
    std::string tree(char letter) const;
    std::string trees() const; // every drive, in letter order

    // What the last run did.
    std::string transcript;
    // Its announcements (begin_target, begin_walk, begin_key_question,
    // begin_line_question, beyond_reach), in order: which ("target
    // C:\TEMP", "scan", "deletion", "key question", "line question",
    // "beyond reach in the deletion: C:\DEEP\X"), how much of the
    // transcript was written before it, and how many searches had been
    // started.
    struct announcement {
        std::string what;
        size_t transcript_length;
        unsigned searches_before;
    };
    std::vector<announcement> announcements;
    int exit_status = -1;
    bool hung = false;
    unsigned calls(service which) const { return call_counts[static_cast<int>(which)]; }
    unsigned long total_calls = 0;

    // Used by the services.
    drive* find_drive(char letter);
    const drive* find_drive(char letter) const;
    bool call(service which); // counts the call; false if it is to fail
    int failure_error(service which) const;
    int current = 0; // index into drives
    std::vector<drive> drives;
    unsigned call_counts[SERVICE_COUNT] = {};
    unsigned fail_at[SERVICE_COUNT] = {};
    bool fail_on[SERVICE_COUNT] = {}; // and every call after fail_at
    int fail_error[SERVICE_COUNT] = {};
    size_t next_key = 0;
    size_t next_input = 0;
    bool line_feed_to_drop = false; // a device's line ended at its CR

private:
    node* lookup(const std::string& path) const;
};

// Runs the whole program, from the argument vector (the program's name is
// added in front) to its exit status, on the machine.
void run(machine& m, const std::vector<std::string>& arguments);

} // namespace sim

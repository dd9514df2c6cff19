// One generated run of the whole program: the machine it starts on, its
// command line, what the user types, and at most one failing service call.
//
// The same case comes from two sources: the seeded generator of the property
// tests builds it directly, and the fuzzer decodes it from raw bytes (the byte
// format is described in run_case.cpp). encode() gives the bytes back, so the
// seed corpus is written from generated cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos_names.h"
#include "machine.h"

namespace prop {

// The drives a case may have, by bit of the drive mask: A: and B: (whose roots
// may be emptied), C: to F: (whose roots are refused), Q: and Z: (far up).
inline constexpr char DRIVE_LETTERS[] = "ABCDEFQZ";
inline constexpr int DRIVE_SLOTS = 8;

// Every name is built from these, as DOS keeps it: upper case, 8.3. The
// generator draws from the first few only, so that names collide.
inline constexpr char NAME_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123~_";
inline constexpr unsigned NAME_ALPHABET_SIZE = sizeof NAME_ALPHABET - 1;
inline constexpr unsigned MAX_BASE = 8;
inline constexpr unsigned MAX_EXTENSION = 3;

inline constexpr unsigned MAX_ENTRIES = 400;
inline constexpr unsigned MAX_ARGUMENT = 130;
inline constexpr unsigned MAX_STANDARD_INPUT = 2048;

// Codes a failing call reports. The codes that mean "no such entry" (02h, 03h,
// 12h) are left out: they are what a working search of an empty directory
// gives, so a search "failing" with them would be a disk that lies, and no
// program could tell it from a real empty listing.
inline constexpr int FAULT_ERRORS[] = { 0x15, 0x05, 0x1F, 0x01, 0x0F, 0x1E };
inline constexpr int FAULT_ERROR_COUNT = 6;

struct entry {
    int parent; // an earlier directory entry, or -1 - slot for the root of that drive
    std::string name;
    uint8_t attribute;
    uint32_t size; // 0 for directories
};

bool is_directory_attribute(uint8_t attribute);
// "." or "..": only a drive root holds such entries of its own (as DOSBox
// lists a host folder), and they can be no one's parent or current directory.
using dos_names::is_dot_name;

// The argument is written as tokens, so that the fuzzer can name the tree's
// directories without guessing their names.
enum class token_kind : uint8_t {
    raw, // the byte `operand`
    drive, // a drive letter: 'A' + operand % 26, lower case with `flag`
    colon,
    separator, // '\', or '/' with `flag`
    dot,
    dot_dot,
    name, // the name of directory `operand` (lower case with `flag`)
    path, // the full path of directory `operand`, "C:\A\B" (lower case with `flag`)
};
inline constexpr int TOKEN_KINDS = 8;

struct token {
    token_kind kind;
    bool flag = false;
    uint16_t operand = 0;
    bool operator==(const token&) const = default;
};
token make_token(token_kind kind, bool flag = false, unsigned operand = 0);
// The bytes of text as raw tokens, at most MAX_ARGUMENT of them.
std::vector<token> raw_tokens(const std::string& text);

struct fault_spec {
    bool active = false;
    sim::service which = sim::service::find_first;
    unsigned nth = 1;
    int error = 0x15;
    bool operator==(const fault_spec&) const = default;
};

struct run_case {
    unsigned drive_mask = 0; // bit i: drive DRIVE_LETTERS[i]
    int current_drive = 0; // a slot whose bit is set
    std::vector<entry> entries; // in listing order within each directory
    // Per slot: the directory entry that is the drive's current directory, or
    // -1 for its root.
    int current_directory[DRIVE_SLOTS] = { -1, -1, -1, -1, -1, -1, -1, -1 };
    int words = 1; // 0: no argument (help); 1: the argument; 2: and one more word
    std::vector<token> argument;
    std::vector<int> keys; // 0-255
    std::string standard_input;
    fault_spec fault;

    bool operator==(const run_case& other) const;
};

bool has_drive(const run_case& c, int slot);
// Directories the argument's tokens refer to: the roots of the drives present
// (in slot order), then the directory entries in order, "." and ".." left out. Each value is -1 - slot
// for a root, else an entry index.
std::vector<int> directory_list(const run_case& c);
// "C:\" for a root, "C:\A\B" for an entry.
std::string directory_path(const run_case& c, int directory);
std::string entry_path(const run_case& c, int index);
int drive_slot_of(const run_case& c, int directory);
// The argument's text as the program receives it (cut to MAX_ARGUMENT).
std::string argument_text(const run_case& c);

run_case decode(const uint8_t* data, size_t size);
std::vector<uint8_t> encode(const run_case& c);

// The case for a person: drives, tree, argument, input, fault.
std::string describe(const run_case& c);
// Bytes as C string literal text: printable ASCII as is, the rest \xHH.
std::string quoted(const std::string& bytes);

// Sets a fresh machine up as the case says.
void build(const run_case& c, sim::machine& m);
std::vector<std::string> words_of(const run_case& c);

} // namespace prop

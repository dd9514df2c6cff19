// The DOS services: the only way the command flow and the tree walks reach
// disks, drives and the console.
//
// Every build links exactly one implementation: src/platform/dos (INT 21h),
// src/platform/linux (the host file system and terminal),
// src/platform/windows (Win32 and NT calls) or the simulated machine of the
// tests. What differs between them -- buffer capacities, the
// width of the counts, the type of the byte total, the find record -- comes
// from that implementation's own platform_types.h, found on the include path.
#pragma once

#include <stdint.h>

namespace dos {

// The core's two walks of a run: the scan that counts, and the deletion.
enum class walk : uint8_t { scan, deletion };

} // namespace dos

// After the names above, which a platform_types.h may use.
#include "platform_types.h"

namespace dos {

// platform_types.h provides, in namespace dos:
//   SEARCH_PATH_SIZE, WORK_PATH_SIZE   capacities of the two path buffers,
//                                      terminating zero included
//   count_t                            file and directory counts
//   byte_total_t                       the byte total (printed by %.0f)
//   find_record                        one search's state and its current
//                                      entry: attribute, size, name
//   NAME_SIZE                          capacity of find_record::name
//   SEPARATOR_CHARACTER                what the core puts between the
//                                      names of the paths it builds
//   ARGUMENT_FORMS, ROOT_TARGETS,      the platform's choices among those of
//   TARGETS, DEEP_TREES                platform_choices.h
//   STATUS_DELETED, STATUS_NOT_DELETED the exit statuses of a run that leaves
//                                      no tree (or found nothing to delete)
//                                      and of every other run

// Attribute bits.
constexpr unsigned READ_ONLY = 0x01;
constexpr unsigned HIDDEN = 0x02;
constexpr unsigned SYSTEM = 0x04;
constexpr unsigned VOLUME_LABEL = 0x08;
constexpr unsigned DIRECTORY = 0x10;
constexpr unsigned ARCHIVE = 0x20;

// Every service that can fail gives 0, or the DOS error code of its failure.
// The callers tell these apart:
constexpr int FILE_NOT_FOUND = 0x02;
constexpr int PATH_NOT_FOUND = 0x03;
constexpr int NO_MORE_FILES = 0x12;
// and take these, which the platforms give too, for failures like any other:
constexpr int ACCESS_DENIED = 0x05;
constexpr int INVALID_DRIVE = 0x0F;
constexpr int CURRENT_DIRECTORY = 0x10; // a current directory is not removed
constexpr int GENERAL_FAILURE = 0x1F;
constexpr int BUFFER_TOO_SMALL = 0x7A; // the caller's buffer cannot hold the answer
// and this one, from find_first, for a directory deeper than the platform's
// own listings go (their levels, or the longest path the host takes): the
// walks cannot enter it, as one whose pattern would not fit the path buffer.
// (Windows calls the code ERROR_FILENAME_EXCED_RANGE.)
constexpr int OUT_OF_REACH = 0xCE;

// What read_key and read_stdin_char give at the end of input.
constexpr int END_OF_INPUT = -1;

// 4Eh: starts a search for pattern; 0 with the first entry in record, else a
// DOS error code. Each search owns its record; searches nest freely.
int find_first(const char* pattern, unsigned attributes, find_record* record);
// 4Fh: the next entry of the record's search; 0, else a DOS error code
// (NO_MORE_FILES at the end).
int find_next(find_record* record);

// 4300h: 0 and the attribute word, else a DOS error code.
int get_file_attributes(const char* path, unsigned* attributes);
// 4301h: 0 or a DOS error code.
int set_file_attributes(const char* path, unsigned attributes);

// 41h, 3Ah, 3Bh: 0, else a DOS error code.
int delete_file(const char* path);
int remove_directory(const char* path);
int change_directory(const char* path);

// 47h for the current drive: 0 with "X:\" and the path in buffer, else a DOS
// error code (BUFFER_TOO_SMALL when they do not fit with their terminator
// into size bytes) and buffer unchanged.
int get_current_directory(char* buffer, unsigned size);

// 19h and 0Eh; drives count from 1 (A:). A drive that does not exist changes
// nothing: callers check with get_current_drive.
int get_current_drive();
void select_drive(int drive);

// 08h: one key without echo, 0-255 (an extended key comes as 0, then its
// scan code), or END_OF_INPUT.
int read_key();
// 06h: one character straight to the console.
void put_console_char(char c);

// Standard input through its buffer: the next character, a CR before an LF
// dropped, or END_OF_INPUT. From a device a CR ends the line at once, given
// as "\n" (a serial console sends nothing after it), and an LF right after
// it is dropped by the next read.
int read_stdin_char();
// Standard output; "\n" goes out as the platform's line end.
void write_stdout_char(char c);

// Standard output: the text of one %s argument of print_formatted, a name
// from the disk or the command line. Written as write_stdout_char writes
// each of its characters, except that a platform may show control
// characters in a visible form where they would act on a terminal.
void write_stdout_text(const char* text);

// Marks the end of one message written by write_stdout_char and
// write_stdout_text: on a device everything written so far is visible on
// return; a file may stay buffered.
void end_of_message();

// 4Ch: writes what is pending and ends the process with status's low 8 bits.
[[noreturn]] void terminate(int status);

// What the core announces as a run goes on, so that a platform can make
// ready for it. DOS has nothing to do for any of them, and a platform without
// anything to do defines them as inline no-ops in its platform_types.h. What
// the services then give the core is what they would give without them: on
// Linux, where begin_walk hands the walk to threads, those give the same
// entries in the same order as the sequential walk.
//
// A target's run begins: its validation comes next. (The Linux program,
// which takes several, starts each afresh.)
void begin_target(const char* argument);
// A walk begins: scan_tree and delete_tree announce themselves at the
// target, before their first search. (The Linux program hands each to its
// threads.)
void begin_walk(walk which);
// The question that read_key answers is about to be written. (The Linux
// program puts its terminal in key mode now, so that a key typed as soon as
// the question shows is neither echoed nor thrown away.)
void begin_key_question();
// The question that read_stdin_char answers is about to be written, with
// the line before it that names the file. (The Linux program drops what was
// typed at its terminal before now: keys typed ahead, such as the "es" of a
// "yes" typed at the key question, are not the answer to this one.)
void begin_line_question();
// A walk cannot enter the directory at path: it is too deep (its pattern
// would outgrow the path buffer, or find_first gave OUT_OF_REACH). The
// deletion tells it as it stops there, before its row 16; the scan, once
// the count is done, of the first such directory, where the run ends there
// (DEEP_TREES). A platform with a channel for reasons says why.
void beyond_reach(walk which, const char* path);

} // namespace dos

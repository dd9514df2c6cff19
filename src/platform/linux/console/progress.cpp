// The live line of a long walk, on a terminal only: after "Scanning..." the
// files, subdirectories and bytes found so far; during the deletion the
// share of the counted files that is gone. It appears once a walk has run
// for half a second, changes at most four times a second, and is taken off
// the screen before anything else is written there, so that the screen ends
// with the transcript alone. Redirected output never gets it.
//
// The counts are the platform's own, of what its listings gave during the
// scan; the deletion counts the files it removed. The clock is read at every
// directory a walk opens and every 128 entries, which costs nothing next to
// the system calls that give them.
//
// Once the deletion has kept its pace for long enough to be sure of it (two
// seconds, and a hundredth of the files), the line also says how long the
// rest takes at that pace: "48% deleted (96756 of 200000 files), about 3 s
// left". The pace is that since the first file went after the deletion's
// clock last started, which the wait at a question does not count in.
//
// Each drawing rewrites the whole line from its start, the transcript's
// part before the progress included, and so does the erasure: a key that
// the terminal echoes meanwhile (a ^C, a ^Z, keys typed ahead) leaves
// nothing behind. Ctrl-C erases the line before the program ends, Ctrl-Z
// before it stops; on `fg` the line is drawn again where the shell left the
// cursor. Two columns stay free at the end of the line, so that the echo of
// a control key does not wrap it.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include "console_signals.h"
#include "feedback.h"

namespace dos::feedback {

unsigned column;

namespace {

constexpr int64_t FIRST_DELAY = 500'000'000; // nanoseconds
constexpr int64_t INTERVAL = 250'000'000;
constexpr unsigned ENTRIES_PER_LOOK = 128;
// Less room than this on the line and the progress is not shown.
constexpr unsigned NARROWEST = 12;
// The columns kept free for the terminal's echo of a control key (^C).
constexpr unsigned ECHO_ROOM = 2;
// The most of the line's start that is kept to be written again; after a
// longer start the progress is not shown.
constexpr unsigned LINE_KEPT = 160;
constexpr unsigned TEXT_SIZE = 128;
// The deletion's pace is told as time left after this long.
constexpr int64_t SURE_AFTER = 2'000'000'000; // nanoseconds
constexpr int64_t SECOND = 1'000'000'000;

enum class stage { scan, deletion };
stage now = stage::scan;

uint64_t files;
uint64_t directories;
double bytes;
uint64_t counted_files;
uint64_t deleted_files;

int enabled = -1;
int64_t walk_start; // 0: the walk's clock has not started
// The first look at which files had gone since the walk's clock started,
// and how many had gone then; 0 before.
int64_t pace_start;
uint64_t deleted_at_pace_start;
int64_t last_look; // the time the clock was read last
int64_t next_draw;
unsigned entries_since_look;

// The terminal's current line up to the progress, as standard output put it
// there (column says how much of it there is).
char line_start[LINE_KEPT];

// Whether the line is on the screen, what drew it and what takes it off
// again, ready for a signal handler; and whether a stop took it off.
volatile sig_atomic_t shown;
char drawing[1 + LINE_KEPT + TEXT_SIZE + 3];
volatile sig_atomic_t drawing_length;
char erasure[1 + LINE_KEPT + 3];
volatile sig_atomic_t erasure_length;
volatile sig_atomic_t hidden_by_stop;

bool is_enabled()
{
    if (enabled < 0)
        enabled = output_is_terminal() ? 1 : 0;
    return enabled == 1;
}

int64_t monotonic_now()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

unsigned terminal_width()
{
    winsize size {};
    if (ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// Bytes as a size that fits the line: 512 B, 3.4 KiB, 12.0 GiB.
void format_size(char* out, unsigned size, double value)
{
    static const char* const UNITS[] = { "B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB" };
    unsigned unit = 0;
    while (value >= 1024 && unit + 1 < sizeof UNITS / sizeof UNITS[0]) {
        value /= 1024;
        ++unit;
    }
    if (unit == 0)
        snprintf(out, size, "%.0f %s", value, UNITS[unit]);
    else
        snprintf(out, size, "%.1f %s", value, UNITS[unit]);
}

// ", about 3 s left": the files not yet gone at the pace of those gone
// since the deletion's clock started, once that pace is sure enough.
void add_time_left(char* text, unsigned size, uint64_t gone)
{
    int64_t elapsed = last_look - pace_start;
    uint64_t done = gone > deleted_at_pace_start ? gone - deleted_at_pace_start : 0;
    if (pace_start == 0 || elapsed < SURE_AFTER || done == 0 || gone * 100 < counted_files
        || gone >= counted_files)
        return;
    double seconds = static_cast<double>(elapsed) / SECOND * static_cast<double>(counted_files - gone)
        / static_cast<double>(done);
    auto whole = static_cast<unsigned long long>(seconds + 0.5);
    if (whole < 1)
        whole = 1;
    if (whole < 100)
        snprintf(text, size, ", about %llu s left", whole);
    else if (whole < 100 * 60)
        snprintf(text, size, ", about %llu min left", (whole + 30) / 60);
    else
        snprintf(text, size, ", about %llu h left", (whole + 1800) / 3600);
}

void compose(char* text, unsigned size)
{
    if (now == stage::scan) {
        char total[32];
        format_size(total, sizeof total, bytes);
        snprintf(text, size, " %llu files, %llu subdirs, %s so far", static_cast<unsigned long long>(files),
            static_cast<unsigned long long>(directories), total);
        return;
    }
    uint64_t gone = deleted_files < counted_files ? deleted_files : counted_files;
    unsigned percent = counted_files == 0 ? 100 : static_cast<unsigned>(gone * 100 / counted_files);
    int used = snprintf(text, size, "%u%% deleted (%llu of %llu files)", percent,
        static_cast<unsigned long long>(gone), static_cast<unsigned long long>(counted_files));
    if (used > 0 && static_cast<unsigned>(used) < size)
        add_time_left(text + used, size - static_cast<unsigned>(used), gone);
}

// From the start of the line: the transcript's part again, then text, then
// a clear to the end of the line.
unsigned compose_line(char* out, const char* text, unsigned length)
{
    unsigned used = 0;
    out[used++] = '\r';
    for (unsigned i = 0; i < column; ++i)
        out[used++] = line_start[i];
    for (unsigned i = 0; i < length; ++i)
        out[used++] = text[i];
    out[used++] = '\033';
    out[used++] = '[';
    out[used++] = 'K';
    return used;
}

void draw()
{
    flush_console();
    char text[TEXT_SIZE];
    compose(text, sizeof text);
    unsigned width = terminal_width();
    unsigned taken = column + ECHO_ROOM + 1;
    unsigned room = column <= LINE_KEPT && width > taken ? width - taken : 0;
    unsigned length = 0;
    while (text[length] != 0)
        ++length;
    if (length > room)
        length = room;
    if (length < NARROWEST) {
        // No room: what was shown goes.
        erase();
        return;
    }
    char out[sizeof drawing];
    unsigned used = compose_line(out, text, length);
    // A handler may come at any point from here on. While the line is
    // shown, nothing has been written since it was drawn: the erasure it
    // reads stays what it was.
    if (shown == 0)
        erasure_length = static_cast<sig_atomic_t>(compose_line(erasure, text, 0));
    console::signal_fence();
    shown = 1;
    console::signal_fence();
    write_out(1, out, used);
    // What a stop draws again: nothing while it changes.
    drawing_length = 0;
    console::signal_fence();
    for (unsigned i = 0; i < used; ++i)
        drawing[i] = out[i];
    console::signal_fence();
    drawing_length = static_cast<sig_atomic_t>(used);
}

void tick(bool look)
{
    if (!is_enabled())
        return;
    if (!look && ++entries_since_look < ENTRIES_PER_LOOK && walk_start != 0)
        return;
    entries_since_look = 0;
    int64_t time = monotonic_now();
    last_look = time;
    if (walk_start == 0) {
        walk_start = time;
        pace_start = 0;
        deleted_at_pace_start = deleted_files;
        next_draw = time + FIRST_DELAY;
        return;
    }
    if (pace_start == 0 && now == stage::deletion && deleted_files > deleted_at_pace_start) {
        pace_start = time;
        deleted_at_pace_start = deleted_files;
    }
    if (time < next_draw)
        return;
    next_draw = time + INTERVAL;
    draw();
}

} // namespace

void listed(bool directory, uint64_t size)
{
    if (now == stage::scan) {
        if (directory) {
            ++directories;
        } else {
            ++files;
            bytes += static_cast<double>(size);
        }
    }
    tick(false);
}

void opened()
{
    tick(true);
}

void file_deleted()
{
    ++deleted_files;
    tick(false);
}

void files_deleted(uint64_t count)
{
    deleted_files += count;
    tick(true);
}

bool scanning()
{
    return now == stage::scan;
}

void answer_awaited()
{
    erase();
    if (now == stage::scan) {
        now = stage::deletion;
        counted_files = files;
    }
    // The time spent waiting is no walk's: after an answer, the line waits
    // for another half second of work.
    walk_start = 0;
}

uint64_t counted_files_now()
{
    return files;
}

uint64_t counted_directories_now()
{
    return directories;
}

void restart()
{
    erase();
    now = stage::scan;
    files = 0;
    directories = 0;
    bytes = 0;
    counted_files = 0;
    deleted_files = 0;
    walk_start = 0;
    entries_since_look = 0;
}

void erase()
{
    if (shown == 0)
        return;
    write_out(1, erasure, static_cast<unsigned>(erasure_length));
    shown = 0;
}

void erase_from_handler()
{
    if (shown == 0)
        return;
    shown = 0;
    (void)!write(1, erasure, static_cast<size_t>(erasure_length));
}

void hide_for_stop()
{
    hidden_by_stop = shown;
    erase_from_handler();
}

void show_after_stop()
{
    if (hidden_by_stop == 0)
        return;
    hidden_by_stop = 0;
    // Continued in the background (`bg`), the program leaves the shell's
    // line alone; its next drawing comes in its time.
    if (tcgetpgrp(1) != getpgrp())
        return;
    (void)!write(1, drawing, static_cast<size_t>(drawing_length));
    shown = 1;
}

void draw_line_again()
{
    if (!is_enabled() || column == 0 || column > LINE_KEPT)
        return;
    write_out(1, line_start, column);
}

void shown_on_line(char c)
{
    if (c == '\n') {
        column = 0;
        return;
    }
    if (column < LINE_KEPT)
        line_start[column] = c;
    ++column;
}

} // namespace dos::feedback

// The program's texts as the tests expect them, each written out once, here,
// and apart from the program's own table (src/command/messages.cpp): a message
// changed there must be changed here too, on purpose. Every test of a
// transcript, on the simulated machine, of the Linux program and of the
// property checker, builds it from these.
//
// A builder gives its text as the DOS program writes it: "\n" for each line
// end (which the DOS program's text mode turns into CR LF) and the echo of the
// confirmation as the capital letter, CR and LF put straight to the console.
// on_linux() and on_terminal() adapt a text to the Linux program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

namespace expected {

// ---------------------------------------------------------------------------
// One builder for each row of message_table, named as src/command/messages.h
// names the row.

// BANNER and NOTICE: the first lines of every run.
inline std::string banner()
{
    return "\nPrunall.exe, Version: 2.0 \n"
           "\tCopyright (C) 2026 the prunall developers. Free software, no warranty.\n\n";
}

// The whole help screen: BANNER, NOTICE, USAGE to HELP_LAST, CREDIT.
inline std::string help_screen()
{
    return banner()
        + "prunall <Directory>\n"
          "\tThis program will delete ALL \n"
          "\tdirectories and files in the given directories.\n"
          "\tYou will be given a few statistics about the files and the\n"
          "\tsubdirectories before they are deleted. At this time\n"
          "\tyou are given the chance to stop the process.\n"
          "\tNo wild cards are allowed in the directory name.\n\n"
          "\tDeveloped by: the prunall project; report bugs on its issue tracker.\n";
}

inline std::string scanning()
{
    return "Scanning...";
}
inline std::string done()
{
    return "Done\n";
}
inline std::string nothing_found()
{
    return "Done.\n\nNo Files or Directories Found. Program aborted.\n";
}

// STATISTICS with its three numbers as text. With conversions in place of
// the numbers it is the row's sscanf format: see read_statistics().
inline std::string statistics_text(
    const std::string& files, const std::string& dirs, const std::string& bytes)
{
    return "You would delete " + files + " file(s) and " + dirs + " subdir(s) (" + bytes + " bytes).\n";
}
inline std::string statistics(unsigned files, unsigned dirs, const std::string& bytes)
{
    return statistics_text(std::to_string(files), std::to_string(dirs), bytes);
}
inline std::string statistics(unsigned files, unsigned dirs, uint64_t bytes)
{
    return statistics(files, dirs, std::to_string(bytes));
}

inline std::string confirm()
{
    return "Are you sure you want to do this? (Y/N) : ";
}
inline std::string deleting(const std::string& dir)
{
    return "Deleting files and subdirectories in \"" + dir + "\".\n";
}
inline std::string aborted(const std::string& dir)
{
    return "Delete of \"" + dir + "\" aborted.\n";
}
inline std::string directory_not_deleted(const std::string& path)
{
    return "Error deleting \"" + path + "\" directory.\n";
}
inline std::string not_complete(const std::string& argument)
{
    return "Delete of \"" + argument + "\" NOT completely successful.\n";
}
inline std::string successful(const std::string& dir)
{
    return "Delete of \"" + dir + "\" successful.\n";
}
inline std::string drive_unreadable(char first)
{
    return std::string("Error Reading Drive \"") + first + ":\\\".\n";
}
inline std::string only_a_or_b()
{
    return "Can ONLY use Prunall.exe to delete entire \"A:\\\" or \"B:\\\" disk.\n";
}
inline std::string not_a_directory(const std::string& argument)
{
    return "\"" + argument + "\" is Not a valid directory.\n";
}
inline std::string read_only_file(const std::string& path)
{
    return "The file \"" + path + "\" is marked as READ ONLY.\n";
}
inline std::string confirm_read_only()
{
    return "Are you sure you wish to delete this file? (Y/N) : ";
}
inline std::string attributes_not_changed()
{
    return "Error changing attributes on file.\n";
}
inline std::string file_not_deleted(const std::string& path)
{
    return "Error deleting \"" + path + "\".\n";
}

// ---------------------------------------------------------------------------
// The rows as a run puts them together.

// The answer to CONFIRM, echoed as its capital letter with CR and LF.
inline std::string echo(char answer)
{
    return std::string(1, answer) + "\r\n";
}

// "Scanning...", the totals and the question.
inline std::string scanned(unsigned files, unsigned dirs, const std::string& bytes)
{
    return scanning() + done() + statistics(files, dirs, bytes) + confirm();
}
inline std::string scanned(unsigned files, unsigned dirs, uint64_t bytes)
{
    return scanned(files, dirs, std::to_string(bytes));
}

// A scan that found nothing to delete: SCANNING continued by NOTHING_FOUND.
inline std::string scanned_nothing()
{
    return scanning() + nothing_found();
}

// A target whose own listing could not be read, with nothing counted: the
// line of SCANNING ends and the refusal follows (NOT_A_DIRECTORY, or
// DRIVE_UNREADABLE for a drive root).
inline std::string unreadable(const std::string& refusal)
{
    return scanning() + "\n" + refusal;
}

// The echo of the answer and the row that follows it.
inline std::string answered_yes(const std::string& dir)
{
    return echo('Y') + deleting(dir);
}
inline std::string answered_no(const std::string& dir)
{
    return echo('N') + aborted(dir);
}
// A yes, and the walk that follows met nothing to ask about or to fail on.
inline std::string deleted(const std::string& dir)
{
    return answered_yes(dir) + successful(dir);
}

// The question before a read-only file, with the line break after the
// answer, which is read and not echoed.
inline std::string read_only(const std::string& path)
{
    return read_only_file(path) + confirm_read_only() + "\n";
}

// ---------------------------------------------------------------------------
// Adapters.

// The lines that the DOS program ends with a space, which the Linux program
// ends without it, as the lines of a Unix tool end.
inline const char* const LINES_ENDING_IN_A_SPACE[] = {
    "\nPrunall.exe, Version: 2.0 \n",
    "\tThis program will delete ALL \n",
};

// The Linux program writes its lines with "\n" alone, the echo included, and
// without a space at the end.
inline std::string on_linux(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    for (std::string line : LINES_ENDING_IN_A_SPACE) {
        std::string trimmed = line.substr(0, line.size() - 2) + "\n";
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + trimmed.size()))
            out.replace(at, line.size(), trimmed);
    }
    return out;
}

// What a terminal shows of text written by the Linux program: its lines end
// in "\n" alone, which the terminal shows as CR LF.
inline std::string on_terminal(const std::string& text)
{
    std::string shown;
    for (char c : on_linux(text)) {
        if (c == '\n')
            shown += '\r';
        shown += c;
    }
    return shown;
}

// ---------------------------------------------------------------------------
// Reading texts back, for the checks that look at a transcript's shape rather
// than at its exact text.

// A row with one argument, as its text before and after the argument.
struct row_shape {
    std::string head;
    std::string tail;

    // Whether line (a whole line, "\n" included) is this row, for some
    // argument.
    bool matches(const std::string& line) const
    {
        return line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0
            && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    }
};

// The shape of a builder of one argument (a text, or one character).
template <typename Builder> row_shape shape_of(Builder row)
{
    const char marker = '\x01';
    std::string text;
    if constexpr (std::is_invocable_v<Builder, char>)
        text = row(marker);
    else
        text = row(std::string(1, marker));
    size_t at = text.find(marker);
    return { text.substr(0, at), text.substr(at + 1) };
}

// The lines of text, each with its "\n" (the last one may lack it).
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

// How many lines of text are the row, for any argument.
inline unsigned count_rows(const std::string& text, const row_shape& row)
{
    unsigned count = 0;
    for (const std::string& line : lines_of(text))
        count += row.matches(line) ? 1 : 0;
    return count;
}

struct totals {
    unsigned files = 0;
    unsigned dirs = 0;
    unsigned long long bytes = 0;
};

// The numbers of the first STATISTICS row in text; false when it has none.
inline bool read_statistics(const std::string& text, totals* numbers)
{
    const std::string format = statistics_text("%u", "%u", "%llu");
    size_t at = text.find(format.substr(0, format.find('%')));
    if (at == std::string::npos)
        return false;
    return std::sscanf(text.c_str() + at, format.c_str(), &numbers->files, &numbers->dirs, &numbers->bytes)
        == 3;
}

} // namespace expected

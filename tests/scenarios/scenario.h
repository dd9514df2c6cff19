// What the scenario tests share: the program's texts spelled out on their own
// (so that any change to a message shows as a difference), and views of a
// simulated machine that a run must leave as it was.
#pragma once

#include <string>
#include <vector>

#include "machine.h"

namespace scenario {

inline const std::string BANNER
    = "\nPrunall.exe, Version: 2.0 \n"
      "\tCopyright (C) 2026 the prunall developers. Free software, no warranty.\n\n";

inline const std::string HELP_SCREEN = BANNER
    + "prunall <Directory>\n"
      "\tThis program will delete ALL \n"
      "\tdirectories and files in the given directories.\n"
      "\tYou will be given a few statistics about the files and the\n"
      "\tsubdirectories before they are deleted. At this time\n"
      "\tyou are given the chance to stop the process.\n"
      "\tNo wild cards are allowed in the directory name.\n\n"
      "\tDeveloped by: the prunall project; report bugs on its issue tracker.\n";

inline const std::string NOTHING_FOUND
    = "Scanning...Done.\n\nNo Files or Directories Found. Program aborted.\n";

// A target whose own listing could not be read, with nothing counted: the
// line of "Scanning..." ends and the refusal follows (row 21, or row 19 for a
// drive root).
inline std::string unreadable(const std::string& refusal)
{
    return "Scanning...\n" + refusal;
}

// "Scanning...", the totals and the question.
inline std::string scanned(unsigned files, unsigned dirs, const std::string& bytes)
{
    return "Scanning...Done\nYou would delete " + std::to_string(files) + " file(s) and "
        + std::to_string(dirs) + " subdir(s) (" + bytes
        + " bytes).\nAre you sure you want to do this? (Y/N) : ";
}

// The echo of the answer and what follows it.
inline std::string answered_yes(const std::string& dir)
{
    return "Y\r\nDeleting files and subdirectories in \"" + dir + "\".\n";
}
inline std::string answered_no(const std::string& dir)
{
    return "N\r\nDelete of \"" + dir + "\" aborted.\n";
}

// The question before a read-only file, with the line break after the answer.
inline std::string read_only(const std::string& path)
{
    return "The file \"" + path
        + "\" is marked as READ ONLY.\nAre you sure you wish to delete this file? (Y/N) : \n";
}

inline std::string directory_error(const std::string& path)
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
inline std::string drive_error(char first)
{
    return std::string("Error Reading Drive \"") + first + ":\\\".\n";
}
inline const std::string ONLY_A_OR_B
    = "Can ONLY use Prunall.exe to delete entire \"A:\\\" or \"B:\\\" disk.\n";
inline std::string not_a_directory(const std::string& argument)
{
    return "\"" + argument + "\" is Not a valid directory.\n";
}
inline const std::string ATTRIBUTES_ERROR = "Error changing attributes on file.\n";
inline std::string file_error(const std::string& path)
{
    return "Error deleting \"" + path + "\".\n";
}

// The current drive and every drive's current directory: "A: | A:\ C:\WORK".
std::string places(const sim::machine& m);

// machine::trees() without the lines of the entries whose paths begin with
// prefix ("C:\TEMP\" drops C:\TEMP itself and all below it; "A:\" a whole
// drive's contents).
std::string trees_outside(const sim::machine& m, const std::string& prefix);

// A machine with drives A:, C: and D:, each empty at its root, C: current.
sim::machine drives_acd();

// Adds directories from parent down, one per name; gives the deepest path.
std::string add_chain(sim::machine& m, std::string parent, const std::vector<std::string>& names);

// Names for add_chain whose chain, below a directory path of base_length
// characters, ends in a directory whose search pattern ("...\*.*") has exactly
// pattern_length characters. Names have at most 12 characters, as on DOS.
std::vector<std::string> chain_names(size_t base_length, size_t pattern_length);

} // namespace scenario

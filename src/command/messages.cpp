// The texts of every message, one row each, and the help screen.

#include "messages.h"
#include "print_formatted.h"

namespace prunall {

// Row k is the text of row number k in messages.h.
const char* const message_table[MESSAGE_ROWS] = {
    "\nPrunall.exe, Version: %s \n",
    "\tCopyright (C) 2026 the prunall developers. Free software, no warranty.\n\n",
    "prunall <Directory>\n",
    "\tThis program will delete ALL \n",
    "\tdirectories and files in the given directories.\n",
    "\tYou will be given a few statistics about the files and the\n",
    "\tsubdirectories before they are deleted. At this time\n",
    "\tyou are given the chance to stop the process.\n",
    "\tNo wild cards are allowed in the directory name.\n\n",
    "Scanning...",
    "Done\n",
    "Done.\n\nNo Files or Directories Found. Program aborted.\n",
    "You would delete %u file(s) and %u subdir(s) (%.0f bytes).\n",
    "Are you sure you want to do this? (Y/N) : ",
    "Deleting files and subdirectories in \"%s\".\n",
    "Delete of \"%s\" aborted.\n",
    "Error deleting \"%s\" directory.\n",
    "Delete of \"%s\" NOT completely successful.\n",
    "Delete of \"%s\" successful.\n",
    "Error Reading Drive \"%c:\\\".\n",
    "Can ONLY use Prunall.exe to delete entire \"A:\\\" or \"B:\\\" disk.\n",
    "\"%s\" is Not a valid directory.\n",
    "The file \"%s\" is marked as READ ONLY.\n",
    "Are you sure you wish to delete this file? (Y/N) : ",
    "Error changing attributes on file.\n",
    "Error deleting \"%s\".\n",
    "\tDeveloped by: the prunall project; report bugs on its issue tracker.\n",
};

// Returns normally and leaves the exit to its caller: main calls it when no argument was given and
// then terminates with STATUS_NOT_DELETED.
void show_help()
{
    // The banner's %s takes VERSION, so this call needs the argument; the line reads "Prunall.exe,
    // Version: 2.0".
    print_formatted(message_table[BANNER], VERSION);
    // Both ends are included, rows 1 to 8. Each row is itself the format and gets no arguments, so
    // a %s or %u added to one would read an argument that was never passed. A help line inserted
    // here must move HELP_LAST and every later row number with it.
    for (unsigned row = NOTICE; row <= HELP_LAST; ++row)
        print_formatted(message_table[row]);
    // Row 26 lies outside the loop's range, so it needs its own call; row 8's double newline
    // leaves a blank line above it.
    print_formatted(message_table[CREDIT]);
}

} // namespace prunall

"""The program's texts as the DOSBox scenarios expect them.

Each text is written out once, here, and apart from the program's own table
(src/command/messages.cpp): a message changed there must be changed here too,
on purpose. The builders mirror tests/common/expected.h, whose names follow
the rows of src/command/messages.h.

In these transcripts "\\n" stands for the CR LF that the program writes, the
echo of the confirmation included.
"""

# ---- one builder for each row of message_table ----------------------------


def banner():
    """BANNER and NOTICE: the first lines of every run."""
    return "\nPrunall.exe, Version: 2.0 \n\tCopyright (C) 2026 the prunall developers. Free software, no warranty.\n\n"


def help_screen():
    """BANNER, NOTICE, USAGE to HELP_LAST, CREDIT."""
    return (
        banner()
        + "prunall <Directory>\n"
        + "\tThis program will delete ALL \n"
        + "\tdirectories and files in the given directories.\n"
        + "\tYou will be given a few statistics about the files and the\n"
        + "\tsubdirectories before they are deleted. At this time\n"
        + "\tyou are given the chance to stop the process.\n"
        + "\tNo wild cards are allowed in the directory name.\n\n"
        + "\tDeveloped by: the prunall project; report bugs on its issue tracker.\n"
    )


def scanning():
    return "Scanning..."


def done():
    return "Done\n"


def nothing_found():
    return "Done.\n\nNo Files or Directories Found. Program aborted.\n"


def statistics(files, directories, size):
    return f"You would delete {files} file(s) and {directories} subdir(s) ({size} bytes).\n"


def confirm():
    return "Are you sure you want to do this? (Y/N) : "


def deleting(directory):
    return f'Deleting files and subdirectories in "{directory}".\n'


def aborted(directory):
    return f'Delete of "{directory}" aborted.\n'


def directory_not_deleted(path):
    return f'Error deleting "{path}" directory.\n'


def not_complete(argument):
    return f'Delete of "{argument}" NOT completely successful.\n'


def successful(directory):
    return f'Delete of "{directory}" successful.\n'


def drive_unreadable(character):
    return f'Error Reading Drive "{character}:\\".\n'


def only_a_or_b():
    return 'Can ONLY use Prunall.exe to delete entire "A:\\" or "B:\\" disk.\n'


def not_a_directory(argument):
    return f'"{argument}" is Not a valid directory.\n'


def read_only_file(path):
    return f'The file "{path}" is marked as READ ONLY.\n'


def confirm_read_only():
    return "Are you sure you wish to delete this file? (Y/N) : "


def attributes_not_changed():
    return "Error changing attributes on file.\n"


def file_not_deleted(path):
    return f'Error deleting "{path}".\n'


# ---- what the DOS program's start-up says ---------------------------------


def needs_a_386():
    """On a machine that cannot run the program."""
    return "PRUNALL needs a 386, DOS 2.0 or later and 20 KB of free memory.\n"


# ---- the rows as a run puts them together ---------------------------------


def echo(answer):
    """The answer to CONFIRM, echoed as its capital letter and a line end."""
    return answer + "\n"


def scanned(files, directories, size):
    """SCANNING, the totals and the question."""
    return scanning() + done() + statistics(files, directories, size) + confirm()


def scanned_nothing():
    """A scan that found nothing to delete."""
    return scanning() + nothing_found()


def answered_yes(directory):
    return echo("Y") + deleting(directory)


def answered_no(directory):
    return echo("N") + aborted(directory)


def deleted(directory):
    """A yes, and a walk that met nothing to ask about or to fail on."""
    return answered_yes(directory) + successful(directory)


def read_only(path):
    """The question before a read-only file. The answer is read, not echoed
    (it comes from a file); the program ends the line itself."""
    return read_only_file(path) + confirm_read_only() + "\n"

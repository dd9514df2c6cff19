// The host program's entry: the options and the operands of a GNU tool, then
// the DOS program with the operands as its arguments.
//
// Options are taken wherever they stand, as getopt_long takes them, up to a
// "--". --help and --version end the run; -I (--interactive=once) only
// changes what the deletion asks and -v (--verbose) what it tells, so a tree
// is only ever touched when the whole command line holds nothing but
// operands and these options. A lone "-"
// is an operand. DOS ignores the words after the first, but a Unix user who
// types `prunall a b` expects both to go, as with `rm -r a b`: each operand
// is a target of its own, one after another (platform_types.h).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command.h"
#include "drive_form.h"
#include "feedback.h"
#include "messages.h"
#include "print_formatted.h"
#include "read_only_files.h"
#include "services.h"
#include "usage_error.h"

namespace {

using dos::host::USAGE_ERROR;
using dos::host::USAGE_HINT;

constexpr char PROGRAM[] = "prunall";

// A standard descriptor that the caller left closed is opened on /dev/null,
// so that no directory the walks open takes its number and a key read or a
// message reaches it. Where even that fails, the run ends before anything is
// looked at, as one that deleted nothing.
void fill_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            _exit(dos::STATUS_NOT_DELETED);
}

// The command line, for the hint after a complaint.
int word_count;
char** words;

// A word that looks like an option but names a directory here, which the
// user may have meant: the first such word, or nullptr.
const char* dashed_directory()
{
    for (int i = 1; i < word_count; ++i) {
        const char* word = words[i];
        struct stat st;
        if (word[0] == '-' && word[1] != '\0' && lstat(word, &st) == 0 && S_ISDIR(st.st_mode))
            return word;
    }
    return nullptr;
}

// One line of complaint on standard error, "prunall: " and its pieces; then,
// when a word of the command line that looks like an option names a
// directory here, how to name it instead, as GNU rm says it; and the hint,
// all in one write. A usage error ends the run before anything is looked at.
class complaint {
public:
    complaint& operator<<(const char* text)
    {
        line_.text(text);
        return *this;
    }
    complaint& name(const char* name)
    {
        line_.name(name);
        return *this;
    }
    [[noreturn]] void end()
    {
        if (const char* directory = dashed_directory()) {
            line_.text("\nTry 'prunall ./").word(directory).text("' to remove the directory ");
            line_.name(directory).text(".");
        }
        line_.text("\n").text(USAGE_HINT).send();
        dos::terminate(USAGE_ERROR);
    }

private:
    dos::feedback::report_line line_;
};

// The help of a GNU tool for those who ask for it; the DOS program's screen
// stays for a command line without a directory, which DOS users know. It is
// the format of one message: it holds no "%".
constexpr char HELP[] = "Usage: prunall [OPTION]... DIRECTORY...\n"
                        "Delete each DIRECTORY and everything below it, one after another, after\n"
                        "counting its files, subdirectories and bytes and asking for a single-key\n"
                        "yes (y or Y). Each read-only file is deleted only after a question of its\n"
                        "own, unless -I.\n"
                        "\n"
                        "  -I                      the same as --interactive=once\n"
                        "      --interactive[=WHEN]  WHEN is once: the question about the whole tree\n"
                        "                          alone, and read-only files deleted without one of\n"
                        "                          their own; or always (the default, also without\n"
                        "                          =WHEN): a question before each read-only file\n"
                        "  -v, --verbose           tell each file and directory as it is removed, on\n"
                        "                          standard output in the order of the deletion: a\n"
                        "                          directory after all it held, DIRECTORY last\n"
                        "  -h, --help              display this help and exit\n"
                        "      --version           output version information and exit\n"
                        "      --                  end the options: every word after it is an operand\n"
                        "\n"
                        "DIRECTORY is a host path (/srv/old, ./old, old) or a path on drive C:, whose\n"
                        "root is / (C:\\srv\\old, C:/srv/old, C:old); the root, the working directory\n"
                        "and every directory that holds it are refused.\n"
                        "\n"
                        "Exit status:\n"
                        "  0  every tree was deleted completely, or the help or the version was shown\n"
                        "  1  a directory was refused, an answer was no, or a deletion stopped before\n"
                        "     it was complete\n"
                        "  2  the command line cannot be run: no DIRECTORY, an unknown option or\n"
                        "     WHEN, or a drive form (C:x) that is also an entry here; nothing was done\n"
                        "  130  Ctrl-C ended the run (129 SIGHUP, 143 SIGTERM, as the shell reports\n"
                        "     a signal); during a deletion, standard error says how much of it went\n"
                        "\n"
                        "Environment:\n"
                        "  PRUNALL_THREADS=N  count and delete with N threads instead of one for each\n"
                        "                     CPU that prunall may run on (a testing aid)\n"
                        "\n"
                        "Full documentation: man prunall (the manual page prunall.1, in share/man/man1\n"
                        "below the install prefix: /usr from the Debian package, /usr/local from\n"
                        "cmake --install).\n";

[[noreturn]] void show_help()
{
    prunall::print_formatted(HELP);
    dos::terminate(0);
}

[[noreturn]] void show_version()
{
    prunall::print_formatted("%s %s\n", PROGRAM, prunall::VERSION);
    prunall::print_formatted("Copyright (C) 2026 the prunall developers.\n"
                             "License: Expat (MIT). This is free software: you are free to change and\n"
                             "redistribute it. There is NO WARRANTY, to the extent permitted by law.\n");
    dos::terminate(0);
}

// --interactive=WHEN: always (as without it), or once, the question about
// the whole tree alone. Without "=WHEN" it is always, as for GNU rm.
void choose_questions(const char* value)
{
    using dos::host::read_only_questions;
    if (value == nullptr || strcmp(value, "always") == 0) {
        dos::host::set_read_only_questions(read_only_questions::each);
        return;
    }
    if (strcmp(value, "once") == 0) {
        dos::host::set_read_only_questions(read_only_questions::none);
        return;
    }
    complaint line;
    line << "invalid argument ";
    line.name(value) << " for '--interactive'\nValid arguments are:\n  - 'always'\n  - 'once'";
    line.end();
}

// Whether an option takes "=value".
enum class takes : uint8_t { no_value, optional_value };

struct long_option {
    const char* name;
    takes value;
    // Given the value, or nullptr without one.
    void (*run)(const char* value);
};

constexpr long_option LONG_OPTIONS[] = {
    { "help", takes::no_value, [](const char*) { show_help(); } },
    { "interactive", takes::optional_value, choose_questions },
    { "verbose", takes::no_value,
        [](const char*) { dos::feedback::set_removals(dos::feedback::removals::told); } },
    { "version", takes::no_value, [](const char*) { show_version(); } },
};

// "--name" or "--name=value": the option named in full, or else the only one
// whose name begins with what was typed.
void run_long_option(const char* word)
{
    const char* typed = word + 2;
    unsigned length = 0;
    while (typed[length] != '\0' && typed[length] != '=')
        ++length;
    const long_option* found = nullptr;
    unsigned candidates = 0;
    for (const long_option& option : LONG_OPTIONS) {
        if (strncmp(option.name, typed, length) != 0)
            continue;
        found = &option;
        if (option.name[length] == '\0') {
            candidates = 1;
            break;
        }
        ++candidates;
    }
    if (candidates == 0)
        (complaint() << "unrecognized option '" << word << "'").end();
    if (candidates > 1) {
        complaint line;
        line << "option '" << word << "' is ambiguous; possibilities:";
        for (const long_option& option : LONG_OPTIONS)
            if (strncmp(option.name, typed, length) == 0)
                line << " '--" << option.name << "'";
        line.end();
    }
    bool has_value = typed[length] == '=';
    if (has_value && found->value == takes::no_value)
        (complaint() << "option '--" << found->name << "' doesn't allow an argument").end();
    found->run(has_value ? typed + length + 1 : nullptr);
}

// A cluster of letters, each an option in turn: "-h" shows the help, "-I"
// asks once, "-v" tells each removal; any other letter is not an option.
void run_short_options(const char* word)
{
    for (const char* letter = word + 1; *letter != '\0'; ++letter) {
        if (*letter == 'h')
            show_help();
        if (*letter == 'I') {
            dos::host::set_read_only_questions(dos::host::read_only_questions::none);
            continue;
        }
        if (*letter == 'v') {
            dos::feedback::set_removals(dos::feedback::removals::told);
            continue;
        }
        const char one[] = { *letter, '\0' };
        (complaint() << "invalid option -- '" << one << "'").end();
    }
}

// Whether a word is an operand: anything after "--", and any word that does
// not begin with "-" but "-" itself.
bool is_operand(const char* word, bool options_ended)
{
    return options_ended || word[0] != '-' || word[1] == '\0';
}

// The operands moved to the front of argv, after the program's name, and a
// null pointer after them: how many there are.
int gather_operands(int argc, char** argv)
{
    int count = 0;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        if (is_operand(argv[i], options_ended))
            argv[1 + count++] = argv[i];
        else if (strcmp(argv[i], "--") == 0)
            options_ended = true;
    }
    argv[1 + count] = nullptr;
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    fill_standard_descriptors();
    word_count = argc;
    words = argv;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (is_operand(word, options_ended))
            continue;
        if (strcmp(word, "--") == 0)
            options_ended = true;
        else if (word[1] == '-')
            run_long_option(word);
        else
            run_short_options(word);
    }
    // Without a target the command line cannot be run: the help screen says
    // how it goes, and the status is that of any other usage error.
    int operands = argc > 0 ? gather_operands(argc, argv) : 0;
    if (operands == 0) {
        prunall::show_help();
        dos::terminate(USAGE_ERROR);
    }
    // Every operand is looked at before anything is done to any: an
    // ambiguous one is a usage error. One too long for the core's search
    // path is refused in its turn.
    for (int i = 1; i <= operands; ++i)
        if (strlen(argv[i]) + sizeof "/*.*" <= dos::SEARCH_PATH_SIZE)
            dos::host::refuse_ambiguous_drive_form(argv[i]);
    prunall::main(operands + 1, argv);
}

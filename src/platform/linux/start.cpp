// The host program's entry: the options and the operand of a GNU tool, then
// the DOS program with the operand as its argument.
//
// Options are taken wherever they stand, as getopt_long takes them, up to a
// "--". --help and --version end the run; -I (--interactive=once) only
// changes what the deletion asks, so a tree is only ever touched when the
// whole command line holds nothing but operands and that option. A lone "-"
// is an operand. There must be exactly one: DOS ignores further words, but a
// Unix user who types `prunall a b` expects both to go, as with `rm -r a b`,
// and must not be told that the run succeeded when b is still there.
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
constexpr char HELP[] = "Usage: prunall [OPTION]... DIRECTORY\n"
                        "Delete DIRECTORY and everything below it, after counting its files,\n"
                        "subdirectories and bytes and asking for a single-key yes (y or Y).\n"
                        "Each read-only file is deleted only after a question of its own, unless -I.\n"
                        "\n"
                        "  -I                      the same as --interactive=once\n"
                        "      --interactive[=WHEN]  WHEN is once: the question about the whole tree\n"
                        "                          alone, and read-only files deleted without one of\n"
                        "                          their own; or always (the default, also without\n"
                        "                          =WHEN): a question before each read-only file\n"
                        "  -h, --help              display this help and exit\n"
                        "      --version           output version information and exit\n"
                        "      --                  end the options: every word after it is the operand\n"
                        "\n"
                        "DIRECTORY is a host path (/srv/old, ./old, old) or a path on drive C:, whose\n"
                        "root is / (C:\\srv\\old, C:/srv/old, C:old); the root, the working directory\n"
                        "and every directory that holds it are refused.\n"
                        "\n"
                        "Exit status:\n"
                        "  0  the tree was deleted completely, or the help or the version was shown\n"
                        "  1  the directory was refused, the answer was no, or the deletion stopped\n"
                        "     before it was complete\n"
                        "  2  the command line cannot be run: no DIRECTORY, an unknown option or\n"
                        "     WHEN, a second operand, or a drive form (C:x) that is also an entry here\n"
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
// asks once; any other letter is not an option.
void run_short_options(const char* word)
{
    for (const char* letter = word + 1; *letter != '\0'; ++letter) {
        if (*letter == 'h')
            show_help();
        if (*letter == 'I') {
            dos::host::set_read_only_questions(dos::host::read_only_questions::none);
            continue;
        }
        const char one[] = { *letter, '\0' };
        (complaint() << "invalid option -- '" << one << "'").end();
    }
}

// "extra operand 'b'": the first word after the operand, quoted as the
// reasons quote a name.
[[noreturn]] void refuse_extra_operand(const char* word)
{
    dos::feedback::report_line().text("extra operand ").name(word).text("\n").text(USAGE_HINT).send();
    dos::terminate(USAGE_ERROR);
}

} // namespace

int main(int argc, char** argv)
{
    fill_standard_descriptors();
    word_count = argc;
    words = argv;
    char* operand = nullptr;
    char* extra = nullptr;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (options_ended || word[0] != '-' || word[1] == '\0') {
            if (operand == nullptr)
                operand = word;
            else if (extra == nullptr)
                extra = word;
        } else if (strcmp(word, "--") == 0) {
            options_ended = true;
        } else if (word[1] == '-') {
            run_long_option(word);
        } else {
            run_short_options(word);
        }
    }
    // Options first: `prunall a b --help` shows the help.
    if (extra != nullptr)
        refuse_extra_operand(extra);
    // Without a target the command line cannot be run: the help screen says
    // how it goes, and the status is that of any other usage error.
    if (operand == nullptr) {
        prunall::show_help();
        dos::terminate(USAGE_ERROR);
    }
    // An argument whose search pattern would not fit the core's buffer is
    // refused there before the host is asked anything, whichever way it is
    // read; no look-up of the host would take it either, and this is the
    // host's reason.
    if (strlen(operand) + sizeof "/*.*" > dos::SEARCH_PATH_SIZE)
        dos::feedback::report_error("cannot access", operand, ENAMETOOLONG);
    else
        dos::host::refuse_ambiguous_drive_form(operand);
    char* arguments[] = { argc > 0 ? argv[0] : nullptr, operand, nullptr };
    prunall::main(2, arguments);
}

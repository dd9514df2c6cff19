// The host program's entry: the options and the operand of a GNU tool, then
// the DOS program with the operand as its argument.
//
// Options are taken wherever they stand, as getopt_long takes them, up to a
// "--"; every one of them ends the run, so a tree is only ever touched when
// the whole command line holds nothing but operands. A lone "-" is an
// operand. There must be exactly one: DOS ignores further words, but a Unix
// user who types `prunall a b` expects both to go, as with `rm -r a b`, and
// must not be told that the run succeeded when b is still there.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "command.h"
#include "drive_form.h"
#include "feedback.h"
#include "messages.h"
#include "print_formatted.h"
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

// One line of complaint on standard error, "prunall: " and its pieces, then
// the hint, all in one write; a usage error ends the run before anything is
// looked at.
class complaint {
public:
    complaint& operator<<(const char* text) { return add(text, strlen(text)); }
    complaint& add(const char* text, unsigned length)
    {
        if (count_ < MAX_PIECES - HINT_PIECES)
            put(text, length);
        return *this;
    }
    [[noreturn]] void end()
    {
        put("\n", 1);
        put(USAGE_HINT, sizeof USAGE_HINT - 1);
        put("\n", 1);
        while (writev(2, pieces_, count_) < 0 && errno == EINTR) { }
        dos::terminate(USAGE_ERROR);
    }

private:
    void put(const char* text, unsigned length)
    {
        pieces_[count_].iov_base = const_cast<char*>(text);
        pieces_[count_].iov_len = length;
        ++count_;
    }

    static constexpr int MAX_PIECES = 16;
    // The line end, the hint and its line end, for which there is always room.
    static constexpr int HINT_PIECES = 3;
    iovec pieces_[MAX_PIECES]
        = { { const_cast<char*>(PROGRAM), sizeof PROGRAM - 1 }, { const_cast<char*>(": "), 2 } };
    int count_ = 2;
};

// The help of a GNU tool for those who ask for it; the DOS program's screen
// stays for a command line without a directory, which DOS users know. It is
// the format of one message: it holds no "%".
constexpr char HELP[] = "Usage: prunall [OPTION]... DIRECTORY\n"
                        "Delete DIRECTORY and everything below it, after counting its files,\n"
                        "subdirectories and bytes and asking for a single-key yes (y or Y).\n"
                        "Each read-only file is deleted only after a question of its own.\n"
                        "\n"
                        "  -h, --help     display this help and exit\n"
                        "      --version  output version information and exit\n"
                        "      --         end the options: every word after it is the operand\n"
                        "\n"
                        "DIRECTORY is a host path (/srv/old, ./old, old) or a path on drive C:, whose\n"
                        "root is / (C:\\srv\\old, C:/srv/old, C:old); the root, the working directory\n"
                        "and every directory that holds it are refused.\n"
                        "\n"
                        "Exit status:\n"
                        "  0  the tree was deleted completely, or the help or the version was shown\n"
                        "  1  the directory was refused, the answer was no, or the deletion stopped\n"
                        "     before it was complete\n"
                        "  2  the command line cannot be run: no DIRECTORY, an unknown option, a\n"
                        "     second operand, or a drive form (C:x) that is also an entry here\n"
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

struct long_option {
    const char* name;
    void (*run)();
};

constexpr long_option LONG_OPTIONS[] = {
    { "help", show_help },
    { "version", show_version },
};

// "--name" or "--name=value": the option named in full, or else the only one
// whose name begins with what was typed. Neither takes a value.
[[noreturn]] void run_long_option(const char* word)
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
    if (typed[length] == '=')
        (complaint() << "option '--" << found->name << "' doesn't allow an argument").end();
    found->run();
    dos::terminate(0);
}

// "-h", or a cluster of letters, of which the first decides: "-h" needs no
// more, any other letter is not an option.
[[noreturn]] void run_short_options(const char* word)
{
    if (word[1] == 'h')
        show_help();
    complaint line;
    line << "invalid option -- '";
    line.add(word + 1, 1) << "'";
    line.end();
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

// The host program's entry: the options of a GNU tool, then the DOS program
// with the first operand as its argument.
//
// Options are taken wherever they stand, as getopt_long takes them, up to a
// "--"; every one of them ends the run, so a tree is only ever touched when
// the whole command line holds nothing but operands. A lone "-" is an
// operand. Only the first operand is handed on; the others are ignored, as
// further words are on DOS.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "command.h"
#include "feedback.h"
#include "messages.h"
#include "print_formatted.h"
#include "services.h"

namespace {

constexpr char PROGRAM[] = "prunall";

// The status of a command line that cannot be run, as GNU tools give it.
constexpr int USAGE_ERROR = 2;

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
        if (count_ < MAX_PIECES - 1) {
            pieces_[count_].iov_base = const_cast<char*>(text);
            pieces_[count_].iov_len = length;
            ++count_;
        }
        return *this;
    }
    [[noreturn]] void end()
    {
        constexpr char HINT[] = "\nTry 'prunall --help' for more information.\n";
        pieces_[count_].iov_base = const_cast<char*>(HINT);
        pieces_[count_].iov_len = sizeof HINT - 1;
        ++count_;
        while (writev(2, pieces_, count_) < 0 && errno == EINTR) { }
        dos::terminate(USAGE_ERROR);
    }

private:
    static constexpr int MAX_PIECES = 16;
    iovec pieces_[MAX_PIECES]
        = { { const_cast<char*>(PROGRAM), sizeof PROGRAM - 1 }, { const_cast<char*>(": "), 2 } };
    int count_ = 2;
};

[[noreturn]] void show_help()
{
    prunall::show_help();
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

} // namespace

int main(int argc, char** argv)
{
    fill_standard_descriptors();
    char* operand = nullptr;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        char* word = argv[i];
        if (options_ended || word[0] != '-' || word[1] == '\0') {
            if (operand == nullptr)
                operand = word;
        } else if (strcmp(word, "--") == 0) {
            options_ended = true;
        } else if (word[1] == '-') {
            run_long_option(word);
        } else {
            run_short_options(word);
        }
    }
    // Without a target the command line cannot be run: the help screen says
    // how it goes, and the status is that of any other usage error.
    if (operand == nullptr) {
        prunall::show_help();
        dos::terminate(USAGE_ERROR);
    }
    // An argument whose search pattern would not fit the core's buffer is
    // refused there before the host is asked anything; no look-up of the
    // host would take it either, and this is the host's reason.
    if (strlen(operand) + sizeof "/*.*" > dos::SEARCH_PATH_SIZE)
        dos::feedback::report_error("cannot access", operand, ENAMETOOLONG);
    char* arguments[] = { argc > 0 ? argv[0] : nullptr, operand, nullptr };
    prunall::main(2, arguments);
}

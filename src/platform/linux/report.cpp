// The host's reasons for failures, one line each on standard error in the
// form of the GNU tools, so that a user sees why a file stayed and a script
// can log it; standard output keeps the transcript of the DOS program.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "feedback.h"
#include "host_text.h"

namespace dos::feedback {

void write_out(int fd, const char* text, unsigned length)
{
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<unsigned>(n);
    }
}

namespace {

// The line as it is built; a line longer than the buffer goes out in pieces,
// which only a path of tens of thousands of characters makes.
char line[16 * 1024];
unsigned line_length;

void flush_line()
{
    write_out(2, line, line_length);
    line_length = 0;
}

void put(char c)
{
    if (line_length == sizeof line)
        flush_line();
    line[line_length++] = c;
}

void put_char(char c)
{
    put(c);
}

void put(const char* text)
{
    while (*text != 0)
        put(*text++);
}

bool is_control(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

// Characters that mean something to a shell between double quotes.
bool is_special_in_double_quotes(char c)
{
    return c == '"' || c == '$' || c == '`' || c == '\\' || c == '!';
}

// Where a quoted name goes, character by character.
using sink = void (*)(char);

void put_text(sink out, const char* text)
{
    while (*text != 0)
        out(*text++);
}

// A control character as the shell's $'...' spells it.
void put_control(sink out, unsigned char c)
{
    char escape[host_text::ESCAPE_SIZE];
    unsigned length = host_text::escape_control(c, escape);
    out('$');
    out('\'');
    for (unsigned i = 0; i < length; ++i)
        out(escape[i]);
    out('\'');
}

// A name between single quotes, as the GNU tools quote one in a message:
// 'old build'. A name with a single quote and nothing else that a shell
// would read between double quotes goes between those ("it's"); otherwise
// each single quote is spelled '\'' and each control character $'\n', so
// that the text, pasted into a shell, names the same file.
void put_quoted(sink out, const char* name)
{
    bool control = false;
    bool single_quote = false;
    bool special = false;
    for (const char* p = name; *p != 0; ++p) {
        control = control || is_control(static_cast<unsigned char>(*p));
        single_quote = single_quote || *p == '\'';
        special = special || is_special_in_double_quotes(*p);
    }
    if (single_quote && !control && !special) {
        out('"');
        put_text(out, name);
        out('"');
        return;
    }
    bool open = false;
    if (*name == 0)
        put_text(out, "''");
    for (const char* p = name; *p != 0; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\'' || is_control(c)) {
            if (open)
                out('\'');
            open = false;
            if (c == '\'')
                put_text(out, "\\'");
            else
                put_control(out, c);
            continue;
        }
        if (!open)
            out('\'');
        open = true;
        out(*p);
    }
    if (open)
        out('\'');
}

// Characters that a shell takes as they are, anywhere in a word.
bool is_plain_in_a_word(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '+'
        || c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '@' || c == '_';
}

// Whether standard output and standard error are the same terminal, where a
// line of the transcript that is still open must be ended first.
bool shares_the_terminal()
{
    static int shared = -1;
    if (shared < 0) {
        struct stat out;
        struct stat err;
        shared = output_is_terminal() && isatty(2) && fstat(1, &out) == 0 && fstat(2, &err) == 0
                && out.st_rdev == err.st_rdev
            ? 1
            : 0;
    }
    return shared == 1;
}

} // namespace

void quote_name(void (*out)(char), const char* name)
{
    put_quoted(out, name);
}

// errno stays as it was, so that a caller may still pass it on.
report_line::report_line()
{
    int saved = errno;
    erase();
    flush_console();
    line_length = 0;
    if (column > 0 && shares_the_terminal()) {
        put('\n');
        column = 0;
    }
    put("prunall: ");
    errno = saved;
}

report_line& report_line::text(const char* text)
{
    put(text);
    return *this;
}

report_line& report_line::name(const char* name)
{
    put_quoted(put_char, name);
    return *this;
}

report_line& report_line::word(const char* name)
{
    bool plain = *name != 0;
    for (const char* p = name; *p != 0; ++p)
        plain = plain && is_plain_in_a_word(*p);
    if (plain)
        put(name);
    else
        put_quoted(put_char, name);
    return *this;
}

report_line& report_line::number(uint64_t value)
{
    char digits[host_text::DECIMAL_SIZE];
    unsigned count = host_text::decimal(value, digits);
    for (unsigned i = 0; i < count; ++i)
        put(digits[i]);
    return *this;
}

report_line& report_line::error(int error)
{
    put(strerror(error));
    return *this;
}

void report_line::send()
{
    int saved = errno;
    put('\n');
    flush_line();
    errno = saved;
}

void report_error(const char* what, const char* path, int error)
{
    report_line().text(what).text(" ").name(path).text(": ").error(error).send();
}

void report(const char* what, const char* path, const char* reason)
{
    report_line().text(what).text(" ").name(path).text(": ").text(reason).send();
}

} // namespace dos::feedback

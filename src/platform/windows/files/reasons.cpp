// The reasons on standard error, and the DOS codes the core is given.
#include "reasons.h"

#include "calls.h"
#include "host_text.h"
#include "opening.h"
#include "reasons_held.h"
#include "services.h"
#include "text.h"

namespace dos::windows {

namespace {

// One line as it is built; a path of tens of thousands of characters is cut.
char line[4 * 1024 + SEARCH_PATH_SIZE / 8];
// Bytes of line in use. report starts it again at zero, so one line is built at a time and a
// second must not begin before the first is sent.
unsigned line_length;

// While the count runs, its lines wait here whole; lines beyond its room
// are written as they come, those held first.
char held[64 * 1024];
unsigned held_length;
bool holding;

// Takes a whole line, so a flush falls between lines and does not split one.
void send(const char* text, unsigned length)
{
    if (!holding) {
        win->report(text, length);
        return;
    }
    // With 65,000 bytes held, a line of 600 would pass 65,536, so the held text goes out first.
    // tell_held_reasons ends the holding as well, hence holding is set again for the lines that
    // follow.
    if (held_length + length > sizeof held)
        tell_held_reasons(), holding = true;
    // A text longer than the whole buffer has met the condition above too, so the buffer is
    // already empty here and writing directly keeps the order.
    if (length > sizeof held) {
        win->report(text, length);
        return;
    }
    for (unsigned i = 0; i < length; ++i)
        held[held_length + i] = text[i];
    held_length += length;
}

void put(char c)
{
    // Stops with at least three bytes free: report appends the line end without a check of its
    // own. Characters beyond that are dropped, not refused.
    if (line_length + 3 < sizeof line)
        line[line_length++] = c;
}

void put(const char* text)
{
    while (*text != 0)
        put(*text++);
}

// A name's control characters are shown escaped, so that no name can move
// the cursor or rewrite the screen.
void put_name(const char* text, unsigned length)
{
    for (unsigned i = 0; i < length; ++i) {
        // Where char is signed, the bytes of a UTF-8 sequence would be negative and pass for
        // control characters; unsigned, they are 0x80 or more and go out unchanged.
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F) {
            put(static_cast<char>(c));
            continue;
        }
        char escape[host_text::ESCAPE_SIZE];
        unsigned escaped = host_text::escape_control(c, escape);
        for (unsigned j = 0; j < escaped; ++j)
            put(escape[j]);
    }
}

// Null means that the code is none of the platform's own, and put_reason then asks Windows for its
// text.
const char* own_reason(uint32_t error)
{
    switch (error) {
    case LINK_FOLLOWED:
        return win->under_wine
            ? "it leads through a symbolic link, which Wine follows where Windows would not, "
              "so it is left as it is, and what the link points to is untouched"
            : "it leads elsewhere than its own name, through a link, which is never followed";
    case REPLACED_BY_LINK:
        return "it has been replaced by a link, which is never followed";
    case STILL_THERE:
        return "it is still there after its deletion (delete pending): another program holds it open";
    case IS_A_LINK:
        return "it is a link, which is never followed";
    case IS_A_DIRECTORY:
        return "it is a directory";
    case TOO_LONG:
        return "the path is too long";
    case HOLDS_UNLISTED:
        return "the directory is not empty: it holds an entry that Wine does not list, such as a symbolic "
               "link that "
               "points nowhere, which stays";
    // The drive reasons finish a "note on" line from tell_if_no_floppy; the walk is not stopped by
    // them.
    case DRIVE_FIXED_DISK:
        return "it is no removable disk but a fixed one, or a folder made a drive by subst";
    case DRIVE_NETWORK:
        return "it is no removable disk but a network drive";
    case DRIVE_CD:
        return "it is no removable disk but a CD or DVD drive";
    case DRIVE_RAM_DISK:
        return "it is no removable disk but a RAM disk";
    case SERVER_MAY_FOLLOW_LINKS:
        return "it is on a network or user-mode file system, whose server may follow a link there as if it "
               "were a folder, which no check here can see";
    case DISK_CHANGED:
        return "the disk in the drive is not the one that was counted";
    case BEYOND_WINE:
        return "under Wine it lies too deep: Wine's Unix paths end at 4,096 bytes, and the Unix path of "
               "what it holds could pass them";
    case SHARES_ITS_STEM:
        return "under Wine its name ends in dots or blanks, and another name beside it that differs from it "
               "only there is the same file, which Wine gives the same path: which of the two is a link to "
               "the other cannot be told, so it is left as it is";
    case ONE_DOT_FROM_ANOTHER:
        return "under Wine, a folder beside it whose name differs from its own by one dot at its end (in "
               "any letters) gives what the two hold the same paths, so a link from one into the other could "
               "not be told: it "
               "is never entered, and is left as it is";
    case IS_MOUNT_POINT:
        return "it is a Unix mount point, or a folder that one shows elsewhere (a bind mount), which is "
               "never entered: it is left as it is";
    case IS_WORKING_DIRECTORY:
        return "it is the working directory";
    case HOLDS_WORKING_DIRECTORY:
        return "it holds the working directory";
    default:
        return nullptr;
    }
}

void put_reason(uint32_t error)
{
    if (const char* own = own_reason(error)) {
        put(own);
        return;
    }
    static char16_t text[1024];
    unsigned units = win->error_text(error, text, sizeof text / sizeof text[0]);
    // Windows ends its texts with a full stop and a line end.
    while (units > 0 && (text[units - 1] == u'\r' || text[units - 1] == u'\n' || text[units - 1] == u' '))
        --units;
    // Comes after the line end is trimmed, since the full stop stands before it: "Access is
    // denied.\r\n" becomes "Access is denied", like the platform's own reasons, which have no
    // stop.
    if (units > 0 && text[units - 1] == u'.')
        --units;
    // A UTF-16 unit takes at most three bytes in UTF-8 (a surrogate pair takes four for two
    // units), so 1,024 units fit, with one byte over.
    static char utf8[3 * 1024 + 1];
    unsigned bytes = 0;
    to_utf8(text, units, utf8, sizeof utf8, &bytes);
    // Without a usable text the number itself is shown, as in "error 1234", so the line still
    // gives a reason.
    if (bytes == 0) {
        put("error ");
        char digits[host_text::DECIMAL_SIZE];
        unsigned count = host_text::decimal(error, digits);
        for (unsigned i = 0; i < count; ++i)
            put(digits[i]);
        return;
    }
    // Goes through put_name so that a line break inside the system's text is escaped and the
    // reason stays on one line.
    put_name(utf8, bytes);
}

} // namespace

void report(const char* what, const char* path, unsigned length, uint32_t error)
{
    line_length = 0;
    put("prunall: ");
    put(what);
    put(" '");
    put_name(path, length);
    put("': ");
    put_reason(error);
    // Written past put, into the room it keeps free, so that a line cut short still ends properly.
    line[line_length++] = '\r';
    line[line_length++] = '\n';
    send(line, line_length);
}

void hold_reasons()
{
    holding = true;
}

// Ends the holding even when nothing was held. begin_walk calls it as the deletion starts, so the
// count's lines come before the deletion's.
void tell_held_reasons()
{
    holding = false;
    if (held_length > 0)
        win->report(held, held_length);
    held_length = 0;
}

void report(const char* what, const char* path, uint32_t error)
{
    report(what, path, length_of(path), error);
}

// For failures: an error of 0 would come out as ACCESS_DENIED, as the platform's own reasons do.
int dos_error(uint32_t error)
{
    switch (error) {
    case WIN32_FILE_NOT_FOUND:
    case WIN32_PATH_NOT_FOUND:
    case WIN32_ACCESS_DENIED:
    case WIN32_INVALID_DRIVE:
    case WIN32_NO_MORE_FILES:
        return static_cast<int>(error);
    case WIN32_INVALID_NAME:
    case WIN32_DIRECTORY:
        return PATH_NOT_FOUND;
    default:
        return ACCESS_DENIED;
    }
}

} // namespace dos::windows

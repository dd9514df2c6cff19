// Arguments that two readings take to different places. On DOS "C:c" can
// only be the folder c on drive C:, here the working directory's c; but on
// Linux "C:c" is also an ordinary name, and a user who has a folder of that
// name may well mean it. Deleting the other one would be the worst mistake
// the program could make, so the argument is refused before anything is
// counted, and the complaint gives a spelling for each reading. Only an
// argument whose first name is no entry of the working directory is taken
// in its drive form. The first name is enough to tell: "C:c/sub" leads
// through the entry C:c as a host path, whether or not C:c/sub exists.
#include "drive_form.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "feedback.h"
#include "host_paths.h"
#include "services.h"
#include "usage_error.h"

namespace dos::host {

namespace {

// The argument's first name, up to the first "/", as a host path takes it.
char first_name[NAME_SIZE];

// Whether the working directory may hold an entry called first_name: only a
// look-up that finds nothing, or a name longer than any, says it does not.
// An entry that is a link counts as itself, wherever it points.
bool may_be_an_entry_here(const char* operand)
{
    unsigned length = 0;
    while (operand[length] != 0 && operand[length] != '/')
        ++length;
    if (length >= sizeof first_name)
        return false;
    memcpy(first_name, operand, length);
    first_name[length] = 0;
    struct stat st;
    return lstat(first_name, &st) == 0 || (errno != ENOENT && errno != ENAMETOOLONG);
}

// The argument as a host path that no drive can take: "./C:c".
const char* spelled_as_a_host_path(const char* operand)
{
    static char text[SEARCH_PATH_SIZE + 2] = "./";
    memcpy(text + 2, operand, strlen(operand) + 1);
    return text;
}

// The path from the root that drive C: makes of the argument: C:\x\y is
// /x/y, C:c the working directory's c. nullptr when the working directory
// has no path.
const char* spelled_from_the_root(const char* operand)
{
    static char text[PATH_MAX + SEARCH_PATH_SIZE];
    const char* rest = operand + 2;
    unsigned used = 0;
    if (!is_separator(operand, rest[0])) {
        if (getcwd(text, PATH_MAX) == nullptr || text[0] != '/')
            return nullptr;
        used = static_cast<unsigned>(strlen(text));
    }
    const char* host = host_text(rest, static_cast<unsigned>(strlen(rest)), true);
    if (host == nullptr)
        return nullptr;
    if (used > 0 && strcmp(host, ".") == 0)
        return text;
    if (used > 0 && text[used - 1] != '/')
        text[used++] = '/';
    memcpy(text + used, host, strlen(host) + 1);
    return text;
}

// "ambiguous argument 'C:c': it may name a path through the entry 'C:c' of
// the working directory, or '/w/c' on drive C:".
void tell_the_readings(const char* operand, int drive, const char* absolute)
{
    feedback::report_line line;
    line.text("ambiguous argument ")
        .name(operand)
        .text(": it may name a path through the entry ")
        .name(first_name)
        .text(" of the working directory, or ");
    if (drive != DRIVE_C) {
        char letter[] = { static_cast<char>('A' + drive - 1), 0 };
        line.text("one on drive ").text(letter).text(":, which does not exist here");
    } else if (absolute == nullptr) {
        line.text("a path on drive C:");
    } else {
        line.name(absolute).text(" on drive C:");
    }
    line.send();
}

// "write './C:c' for the first, or '/w/c' for the second", and the hint.
void tell_the_spellings(const char* operand, int drive, const char* absolute)
{
    feedback::report_line line;
    line.text("write ").name(spelled_as_a_host_path(operand)).text(" for the first");
    if (drive == DRIVE_C && absolute == nullptr)
        line.text(", or the path from the root for the second");
    else if (drive == DRIVE_C)
        line.text(", or ").name(absolute).text(" for the second");
    line.text("\n").text(USAGE_HINT).send();
}

} // namespace

void refuse_ambiguous_drive_form(const char* operand)
{
    int drive = drive_of(operand);
    if (drive == 0 || !may_be_an_entry_here(operand))
        return;
    const char* absolute = drive == DRIVE_C ? spelled_from_the_root(operand) : nullptr;
    tell_the_readings(operand, drive, absolute);
    tell_the_spellings(operand, drive, absolute);
    terminate(USAGE_ERROR);
}

} // namespace dos::host

/*
 * Plays a DOS machine in memory for the tests: each drive is a tree of nodes, and the functions in
 * namespace dos that the program calls work on the machine held in active. sim::run resets the
 * counters and the program's static data, sets active and enters the program, which comes back by
 * returning or by a jump to run_end. Counted services first ask machine::call whether this call is
 * to fail; those that take a path then resolve it with parse and walk. Deleting only marks a node
 * as not present, so node pointers and search positions held elsewhere stay good.
 */
#include "machine.h"

#include <csetjmp>
#include <cstdarg>
#include <cstring>
#include <stdexcept>

#include "command.h"
#include "dos_names.h"
#include "search_path.h"
#include "services.h"
#include "walk.h"

namespace sim {

namespace {

// Set only while run is executing. The services use it without a null check, so they may be called
// only from inside a run.
machine* active = nullptr;
// Set by setjmp in run; terminate, the call limit and exhausted device input jump here, so it is
// good only while run is on the stack.
std::jmp_buf run_end;

using dos_names::is_separator;
using dos_names::same_name;
using dos_names::upper;

// Skips removed nodes, so a deleted name counts as absent although its node is still in the list.
// Of two present entries with the same name, the one added first is found.
node* child_named(const node* dir, const std::string& name)
{
    for (auto& child : dir->children)
        if (child->present && same_name(child->name, name))
            return child.get();
    return nullptr;
}

// A path taken apart the way DOS does: its drive, the directory it starts
// from, its components. "." and ".." are resolved while walking. A doubled
// separator counts as one ("C:\\" is the root, "C:\TEMP\\*.*" lists C:\TEMP),
// as DOSBox takes it.
struct parsed {
    // Stays nullptr when the path begins with the letter of a drive the machine lacks.
    drive* where = nullptr;
    // The root if a separator follows the drive part, otherwise that drive's current directory:
    // "C:\X" starts at the root, "C:X" where C: stands.
    node* start = nullptr;
    std::vector<std::string> components;
    bool trailing_separator = false;
    // False only for an unknown drive; whether the components exist is left to walk.
    bool valid = false;
};

// Looks up nothing but the drive. An empty path is valid and has no components, so it resolves to
// the current directory of the current drive; callers that must refuse it check for themselves.
parsed parse(machine& m, const char* path)
{
    parsed p;
    const char* rest = path;
    // The first test keeps an empty path from being read beyond its terminator.
    if (path[0] != 0 && path[1] == ':') {
        p.where = m.find_drive(path[0]);
        rest = path + 2;
    } else {
        p.where = &m.drives[m.current];
    }
    if (p.where == nullptr)
        return p;
    p.start = p.where->current;
    if (is_separator(*rest)) {
        p.start = p.where->root.get();
        ++rest;
    }
    std::string component;
    // The terminator goes through the loop like a separator, so the last component is stored by
    // the same code. In "TEMP\\*.*" the second separator meets an empty component and is passed
    // over, leaving "TEMP" and "*.*".
    for (const char* c = rest;; ++c) {
        if (*c == 0 || is_separator(*c)) {
            if (component.empty()) {
                if (*c == 0) {
                    p.trailing_separator = !p.components.empty() || c != rest;
                    break;
                }
                continue;
            }
            p.components.push_back(component);
            component.clear();
            if (*c == 0)
                break;
        } else {
            component += *c;
        }
    }
    p.valid = true;
    return p;
}

// Walks components [0, count) from the start directory; nullptr when a step
// does not name a directory.
node* walk(const parsed& p, size_t count)
{
    node* dir = p.start;
    for (size_t i = 0; i < count; ++i) {
        const std::string& name = p.components[i];
        if (name == ".")
            continue;
        // A step above the root fails instead of staying there, so "C:\.." names nothing.
        if (name == "..") {
            if (dir->parent == nullptr)
                return nullptr;
            dir = dir->parent;
            continue;
        }
        // Wildcards count only in the last component of a search, which find_first keeps out of
        // the walk.
        if (name.find_first_of("*?") != std::string::npos)
            return nullptr;
        node* next = child_named(dir, name);
        if (next == nullptr || !next->is_directory())
            return nullptr;
        dir = next;
    }
    return dir;
}

// The entry a path names, directories included; nullptr when absent. *error
// tells a missing directory on the way (03h) from a missing last name (02h).
node* entry_at(machine& m, const char* path, int* error)
{
    parsed p = parse(m, path);
    *error = dos::PATH_NOT_FOUND;
    if (!p.valid)
        return nullptr;
    if (p.components.empty())
        return p.trailing_separator ? p.start : nullptr;
    // Walks all but the last component. For "C:\TEMP\F" a missing TEMP ends here with 03h; a
    // missing F is found out below and gives 02h.
    node* dir = walk(p, p.components.size() - 1);
    if (dir == nullptr)
        return nullptr;
    const std::string& last = p.components.back();
    // The two dot names are not stored as children, so the walk has to resolve them. The error is
    // still 03h at this point.
    if (last == "." || last == "..") {
        node* target = walk(p, p.components.size());
        return target;
    }
    *error = dos::FILE_NOT_FOUND;
    node* entry = child_named(dir, last);
    // "C:\TEMP\F\" must name a directory; if F is a file, the result is nullptr with 02h.
    if (entry != nullptr && p.trailing_separator && !entry->is_directory())
        return nullptr;
    return entry;
}

// The directory a path names, for chdir and rmdir: a trailing separator is
// allowed ("A:\SUB\"; rmdir refuses it on its own), a root is "A:\".
node* directory_at(machine& m, const char* path)
{
    parsed p = parse(m, path);
    return p.valid ? walk(p, p.components.size()) : nullptr;
}

// A hidden, system or label entry is listed only if the search asks for every one of these bits it
// has: HIDDEN with SYSTEM stays out of a search for HIDDEN alone. Read-only and archive bits never
// keep an entry out.
bool listed(uint8_t attribute, unsigned search)
{
    unsigned hidden = attribute & (dos::HIDDEN | dos::SYSTEM | dos::VOLUME_LABEL) & ~search;
    if (hidden != 0)
        return false;
    if ((attribute & dos::DIRECTORY) != 0 && (search & dos::DIRECTORY) == 0)
        return false;
    return true;
}

// The name field is zeroed first and at most its size less one is copied, so a long name is cut
// and still terminated.
void fill(dos::find_record* record, const std::string& name, uint8_t attribute, uint32_t size)
{
    record->attribute = attribute;
    record->size = size;
    std::memset(record->name, 0, sizeof record->name);
    std::strncpy(record->name, name.c_str(), sizeof record->name - 1);
}

// Fills the record with the entry at or after its position; 12h at the end.
int next_entry(dos::find_record* record)
{
    // nullptr marks a search that ended or never began, so further calls keep answering 12h.
    const node* dir = static_cast<const node*>(record->directory);
    if (dir == nullptr)
        return dos::NO_MORE_FILES;
    // Below the root, positions 0 and 1 are "." and "..", and position 2 is child 0; in a root,
    // position 0 is already child 0.
    unsigned dots = dir->parent != nullptr ? 2 : 0;
    while (true) {
        // Advances past skipped entries too. As removed nodes keep their place in the list,
        // deleting the entry just found does not make the search miss the next one.
        unsigned position = record->position++;
        if (position < dots) {
            fill(record, position == 0 ? "." : "..", dos::DIRECTORY, 0);
            return 0;
        }
        size_t index = position - dots;
        if (index >= dir->children.size()) {
            record->directory = nullptr;
            return dos::NO_MORE_FILES;
        }
        const node* entry = dir->children[index].get();
        if (entry->present && listed(entry->attribute, record->search_attributes)) {
            fill(record, entry->name, entry->attribute, entry->size);
            return 0;
        }
    }
}

// Checks every drive, not just the current one, because remove_directory must refuse a directory
// in which any drive stands.
bool is_current_directory(const machine& m, const node* dir)
{
    for (auto& d : m.drives)
        if (d.current == dir)
            return true;
    return false;
}

// Recurses up to the root and appends the names on the way back, in the spelling they were stored
// with.
std::string path_of(const drive& d, const node* n)
{
    if (n->parent == nullptr)
        return dos_names::root_path(d.letter);
    return dos_names::child_path(path_of(d, n->parent), n->name);
}

// One line per present entry, each directory followed by its contents, in the order of adding. A
// 3-byte file F with attribute 20h in C:\TEMP gives "C:\TEMP\F 20 3". The directory itself gets no
// line, so an empty drive yields an empty text.
void dump(const node* dir, const std::string& prefix, std::string& out)
{
    char line[64];
    for (auto& child : dir->children) {
        if (!child->present)
            continue;
        std::string path = prefix + child->name;
        if (child->is_directory()) {
            std::snprintf(line, sizeof line, " %02X\n", child->attribute);
            out += path + "\\" + line;
            dump(child.get(), path + "\\", out);
        } else {
            std::snprintf(line, sizeof line, " %02X %u\n", child->attribute, child->size);
            out += path + line;
        }
    }
}

} // namespace

// The table is indexed by the enumerator's value, so its order must match that of service.
const char* service_name(service which)
{
    return SERVICE_NAMES[static_cast<int>(which)];
}

machine::machine() = default;

void machine::add_drive(char letter)
{
    drive d { upper(letter), std::make_unique<node>(), nullptr };
    d.root->attribute = dos::DIRECTORY;
    // Points at the node, not at the drive, so it survives the move into the vector and any later
    // growth of it.
    d.current = d.root.get();
    drives.push_back(std::move(d));
}

// The pointer leads into the drives vector, so adding another drive can invalidate it.
drive* machine::find_drive(char letter)
{
    for (auto& d : drives)
        if (d.letter == upper(letter))
            return &d;
    return nullptr;
}

const drive* machine::find_drive(char letter) const
{
    return const_cast<machine*>(this)->find_drive(letter);
}

bool machine::has_drive(char letter) const
{
    return find_drive(letter) != nullptr;
}

node* machine::lookup(const std::string& path) const
{
    int error;
    return entry_at(*const_cast<machine*>(this), path.c_str(), &error);
}

// The parent must already exist, so trees are built from the top down; a bad path or missing
// parent throws. An existing entry with the same name is not looked for.
static void add_entry(machine& m, const std::string& path, uint8_t attribute, uint32_t size)
{
    size_t cut = path.find_last_of('\\');
    if (cut == std::string::npos || cut < 2)
        throw std::invalid_argument("not an absolute path: " + path);
    // For "C:\TEMP\F" the cut is 7 and the parent "C:\TEMP". For "C:\F" it is 2, and three
    // characters are kept to give "C:\"; "C:" alone would mean the current directory.
    std::string parent_path = path.substr(0, cut == 2 ? 3 : cut);
    node* parent = directory_at(m, parent_path.c_str());
    if (parent == nullptr)
        throw std::invalid_argument("no parent directory for " + path);
    auto entry = std::make_unique<node>();
    entry->name = path.substr(cut + 1);
    entry->attribute = attribute;
    entry->size = size;
    entry->parent = parent;
    parent->children.push_back(std::move(entry));
}

void machine::add_directory(const std::string& path, uint8_t attribute)
{
    add_entry(*this, path, attribute, 0);
}

void machine::add_file(const std::string& path, uint32_t size, uint8_t attribute)
{
    add_entry(*this, path, attribute, size);
}

// A letter without a drive leaves the current drive as it was.
void machine::set_current_drive(char letter)
{
    for (size_t i = 0; i < drives.size(); ++i)
        if (drives[i].letter == upper(letter))
            current = static_cast<int>(i);
}

// Moves only the named drive's directory; the current drive stays. The path must begin with its
// drive letter, since the first character is taken as one.
void machine::set_current_directory(const std::string& path)
{
    drive* d = find_drive(path[0]);
    node* dir = directory_at(*this, path.c_str());
    if (d == nullptr || dir == nullptr)
        throw std::invalid_argument("no directory " + path);
    d->current = dir;
}

bool machine::exists(const std::string& path) const
{
    return lookup(path) != nullptr;
}

// Gives -1 for an absent entry, because 0 is a possible attribute.
int machine::attribute(const std::string& path) const
{
    node* n = lookup(path);
    return n == nullptr ? -1 : n->attribute;
}

char machine::current_drive() const
{
    return drives[current].letter;
}

std::string machine::current_directory(char letter) const
{
    const drive* d = find_drive(letter);
    return d == nullptr ? std::string() : path_of(*d, d->current);
}

// Brings a path to its full form: "C:\TEMP\..\TEMP" gives "C:\TEMP", and a relative path starts
// from the current directory. Empty when it names no directory.
std::string machine::directory_named(const std::string& path) const
{
    machine& self = *const_cast<machine*>(this);
    parsed p = parse(self, path.c_str());
    node* dir = p.valid ? walk(p, p.components.size()) : nullptr;
    return dir == nullptr ? std::string() : path_of(*p.where, dir);
}

std::string machine::tree(char letter) const
{
    const drive* d = find_drive(letter);
    std::string out;
    if (d != nullptr)
        dump(d->root.get(), std::string(1, d->letter) + ":\\", out);
    return out;
}

// Goes by letter, not by the order of adding, and heads each drive with its own line, so an empty
// drive still shows.
std::string machine::trees() const
{
    std::string out;
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (has_drive(letter))
            out += std::string(1, letter) + ":\n" + tree(letter);
    return out;
}

// Arranges for one call to fail, counting that service's calls from 1 in each run. A service holds
// one such setting, a new one replaces the old, and run does not clear it; nth 0 switches it off.
void machine::fail(service which, unsigned nth, int error)
{
    // A call that gave 0 would have succeeded, though it changed nothing.
    if (error == 0)
        throw std::invalid_argument("a failing call needs a DOS error code");
    fail_at[static_cast<int>(which)] = nth;
    fail_on[static_cast<int>(which)] = false;
    fail_error[static_cast<int>(which)] = error;
}

// The flag has to be set after fail, which clears it.
void machine::fail_from(service which, unsigned nth, int error)
{
    fail(which, nth, error);
    fail_on[static_cast<int>(which)] = true;
}

// Counts the call and tells whether it may go through. With fail_at 3, fail_on lets calls 1 and 2
// pass and fails the rest; without it only call 3 fails. Failed calls are counted as well.
bool machine::call(service which)
{
    // Going over the limit ends the run from inside the service, so a program stuck in a loop of
    // service calls still returns control to the test.
    if (++total_calls > call_limit) {
        hung = true;
        std::longjmp(run_end, 1);
    }
    int i = static_cast<int>(which);
    unsigned n = ++call_counts[i];
    if (fail_at[i] == 0)
        return true;
    return fail_on[i] ? n < fail_at[i] : n != fail_at[i];
}

int machine::failure_error(service which) const
{
    return fail_error[static_cast<int>(which)];
}

// Drives, keys, input and arranged failures are left alone: the test sets them beforehand, and a
// second run on the same machine finds the tree as the first left it.
void run(machine& m, const std::vector<std::string>& arguments)
{
    m.transcript.clear();
    m.announcements.clear();
    // Remains -1 if the program ends without terminate, whose statuses are 0 to 255.
    m.exit_status = -1;
    m.hung = false;
    m.total_calls = 0;
    m.next_key = 0;
    m.next_input = 0;
    m.line_feed_to_drop = false;
    for (auto& count : m.call_counts)
        count = 0;

    // What loading the program gives: its static data zeroed.
    prunall::file_count = 0;
    prunall::dir_count = 0;
    prunall::byte_total = 0;
    prunall::scan_counted = false;
    prunall::scan_passed_over = false;
    prunall::clear_buffer(prunall::work_path, sizeof prunall::work_path);

    // These strings own the characters argv points to, so the list must not change once the
    // pointers are taken.
    std::vector<std::string> words { "PRUNALL" };
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    // Closes the array as C requires; argc comes from words and does not count it.
    argv.push_back(nullptr);

    active = &m;
    // The first pass gives 0 and enters the program. A jump to run_end arrives here with 1, skips
    // the call and falls through to the clean-up.
    if (setjmp(run_end) == 0)
        prunall::main(static_cast<int>(words.size()), argv.data());
    active = nullptr;
}

} // namespace sim

// The services, on the active machine.
namespace dos {

using sim::active;
using sim::service;

int find_first(const char* pattern, unsigned attributes, find_record* record)
{
    if (!active->call(service::find_first))
        return active->failure_error(service::find_first);
    // Cleared before the path is resolved, so find_next after a search that failed on its path
    // answers 12h. A call made to fail by the test returns earlier and leaves the record
    // untouched.
    record->directory = nullptr;
    record->position = 0;
    record->search_attributes = attributes;
    sim::parsed p = sim::parse(*active, pattern);
    if (!p.valid || p.components.empty())
        return PATH_NOT_FOUND;
    const std::string& name = p.components.back();
    const sim::node* dir = sim::walk(p, p.components.size() - 1);
    if (dir == nullptr)
        return PATH_NOT_FOUND;
    // Only searches for a whole directory are played; any other last component is reported as not
    // found.
    if (name != "*.*" && name != "*")
        return FILE_NOT_FOUND;
    record->directory = dir;
    return sim::next_entry(record);
}

// The whole state of a search is in the caller's record, so searches of several directories can be
// under way at once.
int find_next(find_record* record)
{
    if (!active->call(service::find_next))
        return active->failure_error(service::find_next);
    return sim::next_entry(record);
}

int get_file_attributes(const char* path, unsigned* attributes)
{
    if (!active->call(service::get_file_attributes))
        return active->failure_error(service::get_file_attributes);
    int error;
    sim::node* entry = sim::entry_at(*active, path, &error);
    // A root has no entry of its own to carry attributes. It is reached here only through an
    // empty, "." or ".." path, where the error is 03h.
    if (entry == nullptr || entry->parent == nullptr)
        return error;
    *attributes = entry->attribute;
    return 0;
}

// Passing 0 to a read-only directory clears READ_ONLY but leaves DIRECTORY in place.
int set_file_attributes(const char* path, unsigned attributes)
{
    if (!active->call(service::set_file_attributes))
        return active->failure_error(service::set_file_attributes);
    int error;
    sim::node* entry = sim::entry_at(*active, path, &error);
    if (entry == nullptr || entry->parent == nullptr)
        return error;
    // The directory and volume bits are not the caller's to change.
    entry->attribute = static_cast<uint8_t>((entry->attribute & (DIRECTORY | VOLUME_LABEL))
        | (attributes & (READ_ONLY | HIDDEN | SYSTEM | ARCHIVE)));
    return 0;
}

// A read-only file is refused until set_file_attributes has cleared the bit; hidden and system
// files are deleted as they are.
int delete_file(const char* path)
{
    if (!active->call(service::delete_file))
        return active->failure_error(service::delete_file);
    int error;
    sim::node* entry = sim::entry_at(*active, path, &error);
    if (entry == nullptr)
        return error;
    if (entry->is_directory() || (entry->attribute & (READ_ONLY | VOLUME_LABEL)) != 0)
        return ACCESS_DENIED;
    entry->present = false;
    return 0;
}

int remove_directory(const char* path)
{
    if (!active->call(service::remove_directory))
        return active->failure_error(service::remove_directory);
    // A DOS kernel refuses "B:\T1\" (error 3), though it removes "B:\T1" and
    // "B:\T1\."; DOSBox takes all three.
    size_t length = std::strlen(path);
    if (length > 0 && sim::is_separator(path[length - 1]))
        return PATH_NOT_FOUND;
    sim::node* dir = sim::directory_at(*active, path);
    if (dir == nullptr)
        return PATH_NOT_FOUND;
    // Tested before the other refusals, so a root in which its drive stands gives this error, not
    // ACCESS_DENIED. As a current directory cannot be removed, and its parents are not empty, each
    // drive's current pointer stays on a present node.
    if (sim::is_current_directory(*active, dir))
        return CURRENT_DIRECTORY;
    if (dir->parent == nullptr)
        return ACCESS_DENIED;
    // Removed children are still in the list, so its length would not tell whether the directory
    // is empty.
    for (auto& child : dir->children)
        if (child->present)
            return ACCESS_DENIED;
    dir->present = false;
    return 0;
}

// Moves the directory of the drive the path names without selecting that drive. The empty path is
// refused explicitly, since it would resolve to the current directory.
int change_directory(const char* path)
{
    if (!active->call(service::change_directory))
        return active->failure_error(service::change_directory);
    sim::parsed p = sim::parse(*active, path);
    sim::node* dir = sim::directory_at(*active, path);
    if (dir == nullptr || p.where == nullptr || path[0] == 0)
        return PATH_NOT_FOUND;
    p.where->current = dir;
    return 0;
}

int get_current_directory(char* buffer, unsigned size)
{
    if (!active->call(service::get_current_directory))
        return active->failure_error(service::get_current_directory);
    const sim::drive& d = active->drives[active->current];
    std::string path = sim::path_of(d, d.current);
    // The size includes the terminator: "C:\TEMP" has 7 characters and needs 8. When it is too
    // small the buffer is not touched.
    if (path.size() + 1 > size)
        return BUFFER_TOO_SMALL;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 0;
}

int get_current_drive()
{
    if (!active->call(service::get_current_drive))
        return 0;
    return dos_names::drive_number(active->drives[active->current].letter);
}

// Reports nothing; the caller learns from get_current_drive whether the drive was taken.
void select_drive(int drive)
{
    if (!active->call(service::select_drive))
        return;
    if (drive >= 1 && drive <= 26)
        active->set_current_drive(dos_names::drive_letter(drive));
}

// A failed call and an empty key list look the same to the program, but a failed call uses up no
// key.
int read_key()
{
    if (!active->call(service::read_key) || active->next_key >= active->keys.size())
        return END_OF_INPUT;
    return active->keys[active->next_key++];
}

// A character whose call fails is lost. Console and standard output share one transcript, so their
// order is kept.
void put_console_char(char c)
{
    if (active->call(service::put_console_char))
        active->transcript += c;
}

namespace {

// The next byte a device delivers; none comes after the last.
unsigned char device_byte()
{
    const std::string& input = active->standard_input;
    // A real device would keep the program waiting here, so the run ends marked as hung.
    if (active->next_input >= input.size()) {
        active->hung = true;
        std::longjmp(sim::run_end, 1);
    }
    return static_cast<unsigned char>(input[active->next_input++]);
}

// A device's line ends with its CR at once, since a serial line sends
// nothing after it; the LF that the PC console sends next is dropped.
int read_device_char()
{
    int c = device_byte();
    // Cleared whatever the byte is, so only an LF directly after the CR is dropped. "Y", CR, LF,
    // "N" reads as 'Y', '\n', 'N', and the LF is fetched only by the read that follows the line's
    // end.
    if (active->line_feed_to_drop) {
        active->line_feed_to_drop = false;
        if (c == '\n')
            c = device_byte();
    }
    if (c == 0x1A) {
        --active->next_input; // and stays ended
        return END_OF_INPUT;
    }
    if (c == '\r') {
        active->line_feed_to_drop = true;
        return '\n';
    }
    return c;
}

} // namespace

int read_stdin_char()
{
    if (!active->call(service::read_stdin_char))
        return END_OF_INPUT;
    if (active->input_is_device)
        return read_device_char();
    const std::string& input = active->standard_input;
    size_t& next = active->next_input;
    // The 1Ah is not consumed, so every later read ends here too.
    if (next >= input.size() || input[next] == 0x1A)
        return END_OF_INPUT;
    // CR LF reads as a single '\n'; a CR without LF is passed on unchanged.
    if (input[next] == '\r' && next + 1 < input.size() && input[next + 1] == '\n')
        ++next;
    return static_cast<unsigned char>(input[next++]);
}

void write_stdout_char(char c)
{
    if (active->call(service::write_stdout_char))
        active->transcript += c;
}

// A name is written as any other text: character by character, each a call
// that may be made to fail.
void write_stdout_text(const char* text)
{
    while (*text != 0)
        write_stdout_char(*text++);
}

// Nothing is left to do, as each character reaches the transcript when it is written.
void end_of_message() { }

namespace {

// Notes the transcript length and the number of find_first calls so far, which place the event
// among output and searches. The result of call is ignored, so an arranged failure does not
// suppress the entry.
void announce(service which, const char* what)
{
    active->call(which);
    active->announcements.push_back({ what, active->transcript.size(), active->calls(service::find_first) });
}

} // namespace

void begin_target(const char* argument)
{
    announce(service::begin_target, (std::string("target ") + argument).c_str());
}

void begin_walk(walk which)
{
    announce(service::begin_walk, which == walk::scan ? "scan" : "deletion");
}

void begin_key_question()
{
    announce(service::begin_key_question, "key question");
}

void begin_line_question()
{
    announce(service::begin_line_question, "line question");
}

void beyond_reach(walk which, const char* path)
{
    std::string what
        = std::string("beyond reach in the ") + (which == walk::scan ? "scan: " : "deletion: ") + path;
    announce(service::beyond_reach, what.c_str());
}

// Does not return to the program and is not counted as a call. Only the low byte is kept: 256
// becomes 0 and -1 becomes 255.
void terminate(int status)
{
    active->exit_status = status & 0xFF;
    std::longjmp(sim::run_end, 1);
}

} // namespace dos

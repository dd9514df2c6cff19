// The tests' Windows: the table of calls over a model of drives, handles and
// their sharing and deletion rules, and the console services as text.
#include "fake_windows.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <set>

#include "calls.h"
#include "command.h"
#include "reasons_held.h"
#include "services.h"
#include "text.h"

namespace fake {

using namespace dos::windows;

namespace {

machine* m;
std::jmp_buf run_end;
int exit_status;

constexpr size_t MAX_PATH = 260;

struct handle_state {
    node* n;
    uint32_t access;
    bool dispose = false;
    bool posix = false;
    // Where the listing stands. NTFS gives a folder's entries in the order
    // of its index, by upcased name, "." and ".." first, and goes on after
    // the last name it gave, wherever that name now is: entries deleted
    // meanwhile make it skip nothing, and one added is given when its name
    // comes after that point.
    int dots_given = 0;
    bool named_given = false;
    std::u16string last_given;
    // The path it was opened by through a DFS link, when that is its final
    // path.
    std::u16string shown;
};

// What the running program holds of the system: the handles it has open
// and the memory it took, given back as its process ends.
std::set<handle_state*> open_handles;
std::vector<void*> taken_memory;

// NTFS compares names through the upcase table it keeps on each volume:
// every letter with a simple capital is that capital (ASCII, Latin-1,
// Latin Extended-A, Greek, Cyrillic here, which is all the tests name).
// Written out here, apart from the program's own comparison, so that a test
// of a name in another case says what Windows does, not what the program
// thinks it does.
char16_t fold16(char16_t c)
{
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF)
        return 0x178;
    // Latin Extended-A: capital and small in pairs, the capital even up to
    // U+0137 and from U+014A on, odd in between; U+0131 and U+0138 alone.
    if (c >= 0x100 && c <= 0x17F && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        bool odd_capitals = (c >= 0x139 && c <= 0x148) || c >= 0x179;
        bool small = odd_capitals ? (c % 2 == 0) : (c % 2 == 1);
        return small ? static_cast<char16_t>(c - 1) : c;
    }
    // Greek: the small letters, final sigma among them, and those with
    // tonos.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2)
        return static_cast<char16_t>(c - 0x20);
    if (c == 0x3C2)
        return 0x3A3;
    if (c == 0x3AC)
        return 0x386;
    if (c >= 0x3AD && c <= 0x3AF)
        return static_cast<char16_t>(c - 0x25);
    if (c == 0x3CC)
        return 0x38C;
    if (c == 0x3CD || c == 0x3CE)
        return static_cast<char16_t>(c - 0x3F);
    // Cyrillic.
    if (c >= 0x430 && c <= 0x44F)
        return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<char16_t>(c - 0x50);
    return c;
}

bool same(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold16(a[i]) != fold16(b[i]))
            return false;
    return true;
}

std::vector<std::u16string> split(const std::u16string& path)
{
    std::vector<std::u16string> parts;
    std::u16string part;
    for (char16_t c : path) {
        if (c == u'\\' || c == u'/') {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

node* child(node& dir, const std::u16string& name)
{
    // Wine looks for the Unix name as it is first, then in other letters,
    // reading the whole folder (whatever the caller asked of the letters).
    if (m != nullptr && m->under_wine) {
        for (auto& c : dir.children)
            if (c->name == name)
                return c.get();
        m->names_read_in_other_letters += dir.children.size();
    }
    for (auto& c : dir.children)
        if (same(c->name, name) || (!c->short_name.empty() && same(c->short_name, name)))
            return c.get();
    return nullptr;
}

bool is_directory(const node& n)
{
    return n.type == type::directory;
}

// NTFS's order of names in a folder's index: unit by unit, upcased.
bool collates_before(const std::u16string& a, const std::u16string& b)
{
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (fold16(a[i]) != fold16(b[i]))
            return fold16(a[i]) < fold16(b[i]);
    return a.size() < b.size();
}

// A Wine link leads to its target whatever is asked; nullptr when dangling.
// A Unix link leads to its target; to nothing once the target is removed
// (a removed node has no parent, as no root is a link's target here).
node* followed(node* n)
{
    if (n != nullptr && n->type == type::unix_link)
        return n->target != nullptr && n->target->parent != nullptr ? n->target : nullptr;
    if (n != nullptr && n->type == type::dfs_link)
        return n->target;
    return n;
}

std::u16string path_of(const node& n)
{
    if (n.parent == nullptr)
        return n.name;
    std::u16string parent = path_of(*n.parent);
    return parent + u"\\" + n.name;
}

// Wine gives a handle's name from its Unix path as a Windows path spells
// it: its last name without the dots and blanks at its end, and each name
// above without one dot at its end. Unix "d. ./f " is "d. \f".
std::u16string wine_object_path(const node& n, bool last = true)
{
    if (n.parent == nullptr)
        return n.name;
    std::u16string name = n.name;
    if (!last && !name.empty() && name.back() == u'.')
        name.pop_back();
    while (last && !name.empty() && (name.back() == u'.' || name.back() == u' '))
        name.pop_back();
    return wine_object_path(*n.parent, false) + u"\\" + name;
}

// "\\?\Z:\x" and "Z:\x" give the root "Z:" and the rest; "\\?\UNC\s\h\x"
// and "\\s\h\x" the root "\\s\h".
// A volume's own names: "\\?\Volume{GUID}" and
// "\\?\GLOBALROOT\Device\HarddiskVolumeN", as machine::volume_names maps
// them to its drive. The name alone is the volume device, which only an
// administrator opens; its root directory is the name and a separator.
size_t device_name_units(const std::u16string& path)
{
    for (const std::u16string prefix : { u"\\\\?\\Volume{", u"\\\\?\\GLOBALROOT\\Device\\" }) {
        if (path.size() < prefix.size() || !same(path.substr(0, prefix.size()), prefix))
            continue;
        size_t end = path.find(u'\\', prefix.size());
        return end == std::u16string::npos ? path.size() : end;
    }
    return 0;
}

bool split_root(std::u16string path, std::u16string* root, std::u16string* rest)
{
    if (size_t device = device_name_units(path)) {
        *root = path.substr(0, device);
        *rest = path.substr(device);
        return true;
    }
    if (path.rfind(u"\\\\?\\UNC\\", 0) == 0)
        path = u"\\\\" + path.substr(8);
    else if (path.rfind(u"\\\\?\\", 0) == 0)
        path = path.substr(4);
    if (path.size() >= 2 && path[1] == u':') {
        *root = std::u16string(1, static_cast<char16_t>(fold16(path[0]))) + u":";
        *rest = path.substr(2);
        return true;
    }
    if (path.rfind(u"\\\\", 0) == 0) {
        auto parts = split(path);
        if (parts.size() < 2)
            return false;
        *root = u"\\\\" + parts[0] + u"\\" + parts[1];
        rest->clear();
        for (size_t i = 2; i < parts.size(); ++i)
            *rest += u"\\" + parts[i];
        return true;
    }
    return false;
}

node* root_of(const std::u16string& name)
{
    for (auto& [alias, drive] : m->volume_names)
        if (same(alias, name))
            return root_of(drive);
    for (auto& [key, n] : m->roots)
        if (same(key, name))
            return n.get();
    return nullptr;
}

void settle(node* n);

// Each look for an entry brings a brief holder nearer to letting go; when
// it does, a deletion it kept pending takes place.
void looked_for(node* n)
{
    if (n->holder_lets_go_after < 0 || --n->holder_lets_go_after > 0)
        return;
    n->holder_lets_go_after = -1;
    n->held_without_delete_sharing = false;
    n->held_with_delete_sharing = false;
    settle(n);
}

// The entry of a whole path; every link but the last one followed, the last
// one followed only when it is Wine's.
uint32_t resolve(const std::u16string& path, node** found)
{
    std::u16string root_name, rest;
    if (!split_root(path, &root_name, &rest))
        return WIN32_INVALID_NAME;
    // So is "\\?\A:", a drive without its root's separator.
    bool drive_device = path.size() == 6 && path.rfind(u"\\\\?\\", 0) == 0 && path[5] == u':';
    if (rest.empty() && (device_name_units(path) != 0 || drive_device))
        return WIN32_ACCESS_DENIED;
    node* n = root_of(root_name);
    if (n == nullptr)
        return WIN32_PATH_NOT_FOUND;
    auto parts = split(rest);
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        node* c = child(*n, parts[i]);
        if (c == nullptr)
            return last ? WIN32_FILE_NOT_FOUND : WIN32_PATH_NOT_FOUND;
        if (last)
            looked_for(c);
        if (c->parent == nullptr)
            return WIN32_FILE_NOT_FOUND;
        if (c->delete_pending)
            return WIN32_DELETE_PENDING;
        if (!last
            && (c->type == type::windows_link || c->type == type::unix_link || c->type == type::dfs_link))
            c = c->target;
        else if (last)
            c = followed(c);
        if (c == nullptr)
            return last ? WIN32_FILE_NOT_FOUND : WIN32_PATH_NOT_FOUND;
        if (!last && !is_directory(*c))
            return WIN32_PATH_NOT_FOUND;
        n = c;
    }
    *found = n;
    return 0;
}

uint32_t open_node(node* n, uint32_t access, handle* opened)
{
    if ((access & ACCESS_DELETE) != 0 && n->held_without_delete_sharing)
        return WIN32_SHARING_VIOLATION;
    if (n->delete_pending)
        return WIN32_DELETE_PENDING;
    ++n->handles;
    auto* state = new handle_state { n, access, false, false, 0, false, {}, {} };
    open_handles.insert(state);
    *opened = state;
    return 0;
}

uint32_t attributes_of(const node& n)
{
    switch (n.type) {
    case type::directory:
        return n.attributes | ATTRIBUTE_DIRECTORY | (n.tag != 0 ? ATTRIBUTE_REPARSE_POINT : 0);
    case type::windows_link:
        // Windows keeps a link's own attributes, read-only among them, with
        // the reparse bit; its target's are not looked at.
        return (n.attributes & ~ATTRIBUTE_DIRECTORY) | ATTRIBUTE_REPARSE_POINT
            | (n.target != nullptr && is_directory(*n.target) ? ATTRIBUTE_DIRECTORY : 0);
    case type::unix_link:
        // As Wine lists them: a link to a folder with the reparse bit, a link
        // to a file as the file.
        if (n.target != nullptr && is_directory(*n.target))
            return ATTRIBUTE_DIRECTORY | ATTRIBUTE_REPARSE_POINT;
        return n.target != nullptr ? n.target->attributes : 0x20;
    case type::dfs_link:
        return ATTRIBUTE_DIRECTORY;
    case type::file:
        break;
    }
    return n.attributes | (n.tag != 0 ? ATTRIBUTE_REPARSE_POINT : 0);
}

void remove_node(node* n)
{
    node* parent = n->parent;
    if (parent == nullptr)
        return;
    auto& list = parent->children;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == n) {
            m->gone.push_back(std::move(*it));
            list.erase(it);
            break;
        }
    }
    n->parent = nullptr;
}

// Without POSIX semantics an entry goes when its last handle is closed, and
// another program's handle keeps it delete pending.
void settle(node* n)
{
    if (n->delete_pending && n->handles == 0 && !n->held_with_delete_sharing)
        remove_node(n);
}

// --- The table --------------------------------------------------------------

node* root_node(node* n)
{
    while (n->parent != nullptr)
        n = n->parent;
    return n;
}

// A drive whose disk was pulled fails every call on it with ERROR_NOT_READY;
// when another disk is put in, every handle to the one that was there fails
// with ERROR_FILE_INVALID (the volume was externally altered).
uint32_t volume_failure(node* n)
{
    return root_node(n)->volume_error;
}

uint32_t state_failure(handle h)
{
    return volume_failure(static_cast<handle_state*>(h)->n);
}

uint32_t t_open_path(const char16_t* path, uint32_t access, handle* opened)
{
    node* n = nullptr;
    uint32_t error = resolve(path, &n);
    // Without FILE_FLAG_OPEN_REPARSE_POINT a link at the last name is
    // followed too.
    if (error == 0 && (access & ACCESS_THROUGH_LINKS) != 0 && n->type == type::windows_link) {
        n = n->target;
        if (n == nullptr || n->parent == nullptr)
            return WIN32_FILE_NOT_FOUND;
    }
    access &= ~ACCESS_THROUGH_LINKS;
    if (error == 0)
        error = volume_failure(n);
    if (error != 0)
        return error;
    return open_node(n, access, opened);
}

// Under Wine, the Unix path's bytes of a node: its drive's folder and
// "/name" for each name below it; 0 where the machine has none.
unsigned unix_bytes(const node& n)
{
    if (!m->under_wine || m->unix_root_bytes == 0)
        return 0;
    if (n.parent == nullptr)
        return m->unix_root_bytes;
    return unix_bytes(*n.parent) + 1 + static_cast<unsigned>(u8(n.name).size());
}

constexpr unsigned WINE_LONGEST_UNIX_PATH = 4095;

uint32_t t_open_relative(
    handle directory, const char16_t* name, uint32_t units, uint32_t access, handle* opened)
{
    auto* h = static_cast<handle_state*>(directory);
    if (uint32_t error = state_failure(directory))
        return error;
    if (units == 0) {
        uint32_t error = open_node(h->n, access, opened);
        if (error == 0)
            static_cast<handle_state*>(*opened)->shown = h->shown;
        return error;
    }
    // A link's own handle: NTFS finds nothing below it.
    if (h->n->type == type::windows_link)
        return WIN32_FILE_NOT_FOUND;
    if (!is_directory(*h->n))
        return WIN32_DIRECTORY;
    std::u16string wanted(name, units);
    node* c = child(*h->n, wanted);
    if (c == nullptr)
        return WIN32_FILE_NOT_FOUND;
    looked_for(c);
    if (c->parent == nullptr)
        return WIN32_FILE_NOT_FOUND;
    if (unix_bytes(*c) > WINE_LONGEST_UNIX_PATH)
        return WIN32_PATH_NOT_FOUND;
    if (c->delete_pending)
        return WIN32_DELETE_PENDING;
    node* dfs = c->type == type::dfs_link && m->dfs_keeps_its_name ? c : nullptr;
    c = followed(c);
    if (c == nullptr)
        return WIN32_FILE_NOT_FOUND;
    uint32_t error = open_node(c, access, opened);
    if (error == 0 && dfs != nullptr)
        static_cast<handle_state*>(*opened)->shown = path_of(*dfs);
    return error;
}

void t_close(handle h)
{
    auto* state = static_cast<handle_state*>(h);
    node* n = state->n;
    --n->handles;
    if (state->dispose && n->unlink_fails) {
        state->dispose = false;
        n->delete_pending = false;
    }
    // With POSIX semantics the name goes as the handle that asked for it is
    // closed, whoever else holds the file; without them, as its last
    // handle is.
    if (state->dispose && state->posix && n->parent != nullptr)
        remove_node(n);
    settle(n);
    open_handles.erase(state);
    delete state;
}

void put32(unsigned char* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

void put64(unsigned char* p, uint64_t v)
{
    std::memcpy(p, &v, 8);
}

uint32_t t_read_directory(handle directory, void* buffer, uint32_t size, bool restart, uint32_t* filled)
{
    auto* h = static_cast<handle_state*>(directory);
    if (uint32_t error = state_failure(directory))
        return error;
    if (restart) {
        h->dots_given = 0;
        h->named_given = false;
    }
    node* dir = h->n;
    if (!is_directory(*dir))
        return WIN32_DIRECTORY;
    // What the listing gives: "." and ".." but in a root, and every entry but
    // a dangling Wine link, which Wine does not list.
    struct entry {
        std::u16string name;
        uint32_t attributes;
        uint64_t size;
        uint32_t tag;
        node* n;
    };
    std::vector<entry> entries;
    int dots = dir->parent != nullptr ? 2 : 0;
    if (h->dots_given < 1 && dots >= 1)
        entries.push_back({ u".", ATTRIBUTE_DIRECTORY, 0, 0, nullptr });
    if (h->dots_given < 2 && dots >= 2)
        entries.push_back({ u"..", ATTRIBUTE_DIRECTORY, 0, 0, nullptr });
    std::vector<node*> by_name;
    for (auto& c : dir->children)
        by_name.push_back(c.get());
    std::stable_sort(by_name.begin(), by_name.end(),
        [](const node* a, const node* b) { return collates_before(a->name, b->name); });
    for (node* c : by_name) {
        if (h->named_given && !collates_before(h->last_given, c->name))
            continue;
        if (c->type == type::unix_link && c->target == nullptr)
            continue;
        node* shown = c->type == type::unix_link ? c->target : c;
        uint64_t size = shown->type == type::file ? shown->size : 0;
        entries.push_back({ c->name, attributes_of(*c), size, c->tag, c });
    }
    auto* out = static_cast<unsigned char*>(buffer);
    uint32_t used = 0;
    unsigned char* previous = nullptr;
    std::vector<node*> given;
    size_t next = 0;
    while (next < entries.size()) {
        const entry& e = entries[next];
        uint32_t length = listing_record::NAME + static_cast<uint32_t>(e.name.size() * 2);
        uint32_t aligned = (length + 7) & ~7u;
        if (used + length > size)
            break;
        unsigned char* record = out + used;
        std::memset(record, 0, listing_record::NAME);
        put64(record + listing_record::END_OF_FILE, e.size);
        put32(record + listing_record::ATTRIBUTES, e.attributes);
        put32(record + listing_record::NAME_BYTES, static_cast<uint32_t>(e.name.size() * 2));
        put32(record + listing_record::REPARSE_TAG, e.tag);
        std::memcpy(record + listing_record::NAME, e.name.data(), e.name.size() * 2);
        if (previous != nullptr)
            put32(previous + listing_record::NEXT_OFFSET, static_cast<uint32_t>(record - previous));
        previous = record;
        used += aligned;
        ++next;
        if (e.n != nullptr) {
            given.push_back(e.n);
            h->named_given = true;
            h->last_given = e.name;
        } else {
            ++h->dots_given;
        }
    }
    if (previous == nullptr)
        return next >= entries.size() ? WIN32_NO_MORE_FILES : 234 /* more data */;
    *filled = used;
    for (node* n : given) {
        if (n->after_listed) {
            auto run = std::move(n->after_listed);
            n->after_listed = nullptr;
            run();
        }
    }
    return 0;
}

uint32_t t_attribute_tag(handle h, uint32_t* attributes, uint32_t* tag)
{
    if (uint32_t error = state_failure(h))
        return error;
    node* n = static_cast<handle_state*>(h)->n;
    if (n->attributes_unreadable)
        return WIN32_ACCESS_DENIED;
    *attributes = attributes_of(*n);
    *tag = n->tag;
    return 0;
}

uint32_t t_final_path(handle h, char16_t* buffer, uint32_t capacity, uint32_t* units)
{
    if (uint32_t error = state_failure(h))
        return error;
    node* n = static_cast<handle_state*>(h)->n;
    if (n->final_path_error != 0)
        return n->final_path_error;
    auto* state = static_cast<handle_state*>(h);
    std::u16string path = !state->shown.empty() ? state->shown
        : m->under_wine                         ? wine_object_path(*n)
                                                : path_of(*n);
    if (path.size() == 2 && path[1] == u':')
        path += u"\\";
    path = path.rfind(u"\\\\", 0) == 0 ? u"\\\\?\\UNC\\" + path.substr(2) : u"\\\\?\\" + path;
    if (path.size() + 1 > capacity)
        return WIN32_INSUFFICIENT_BUFFER;
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    *units = static_cast<uint32_t>(path.size());
    return 0;
}

uint32_t t_volume_root(handle h, bool* root)
{
    if (uint32_t error = state_failure(h))
        return error;
    *root = static_cast<handle_state*>(h)->n->parent == nullptr;
    return 0;
}

// Under Wine, the Unix path of the folder behind a drive: unix_root_bytes
// long, "/" and "u"s, ending in its drive's letter.
std::string unix_root_text(const node& root)
{
    std::string text = "/" + std::string(m->unix_root_bytes - 2, 'u');
    return text + static_cast<char>(root.name.empty() ? '?' : root.name[0]);
}

std::string unix_text(const node& n)
{
    if (n.parent == nullptr)
        return unix_root_text(n);
    return unix_text(*n.parent) + "/" + u8(n.name);
}

uint32_t t_unix_path(handle h, char* buffer, uint32_t capacity, uint32_t* bytes)
{
    *bytes = 0;
    node* n = static_cast<handle_state*>(h)->n;
    if (unix_bytes(*n) == 0)
        return 0;
    // A root's, as Wine gives it, ends in "/".
    std::string text = unix_text(*n) + (n->parent == nullptr ? "/" : "");
    if (text.size() < capacity)
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    *bytes = static_cast<uint32_t>(text.size());
    return 0;
}

// A Unix path below a drive's folder: each name exactly as it is, links
// followed, as Wine's Unix form of a path takes it.
node* unix_node(const std::string& path)
{
    if (!m->under_wine || m->unix_root_bytes == 0)
        return nullptr;
    for (auto& [name, root] : m->roots) {
        std::string base = unix_root_text(*root);
        if (path.compare(0, base.size(), base) != 0
            || (path.size() > base.size() && path[base.size()] != '/'))
            continue;
        node* n = root.get();
        for (const std::u16string& part : split(u16(path.substr(base.size())))) {
            if (!is_directory(*n))
                return nullptr;
            node* next = nullptr;
            for (auto& c : n->children)
                if (c->name == part)
                    next = c.get();
            if (next == nullptr)
                return nullptr;
            looked_for(next);
            if (next->parent == nullptr)
                return nullptr;
            if ((n = followed(next)) == nullptr)
                return nullptr;
        }
        return n;
    }
    return nullptr;
}

uint32_t t_read_unix_file(const char* path, char* buffer, uint32_t capacity, uint32_t* bytes)
{
    *bytes = 0;
    if (!m->under_wine)
        return WIN32_NOT_SUPPORTED;
    if (std::string(path) != "/proc/self/mountinfo")
        return WIN32_FILE_NOT_FOUND;
    *bytes = static_cast<uint32_t>(std::min<size_t>(capacity, m->mountinfo.size()));
    std::memcpy(buffer, m->mountinfo.data(), *bytes);
    return 0;
}

uint32_t t_open_unix_path(const char* path, handle* opened)
{
    if (!m->under_wine)
        return WIN32_NOT_SUPPORTED;
    auto found = m->unix_paths.find(path);
    if (found != m->unix_paths.end())
        return open_node(found->second, ACCESS_READ_ATTRIBUTES, opened);
    if (node* n = unix_node(path))
        return n->delete_pending ? WIN32_DELETE_PENDING : open_node(n, ACCESS_READ_ATTRIBUTES, opened);
    return WIN32_PATH_NOT_FOUND;
}

bool t_names_equal(const char16_t* a, const char16_t* b, uint32_t units)
{
    return same(std::u16string(a, units), std::u16string(b, units));
}

uint32_t t_file_index(handle h, uint64_t* index)
{
    if (uint32_t error = state_failure(h))
        return error;
    *index = reinterpret_cast<uintptr_t>(static_cast<handle_state*>(h)->n);
    return 0;
}

// A node is its own file; a root's address serves as its volume's serial.
uint32_t t_identity(handle h, uint32_t* volume, uint64_t* index, uint32_t* names)
{
    if (uint32_t error = state_failure(h))
        return error;
    node* n = static_cast<handle_state*>(h)->n;
    if (n->identity_error != 0)
        return n->identity_error;
    *volume = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(root_node(n)) >> 4);
    *index = reinterpret_cast<uintptr_t>(n);
    *names = 1 + n->other_names;
    return 0;
}

uint32_t t_set_attributes(handle h, uint32_t attributes)
{
    if (uint32_t error = state_failure(h))
        return error;
    auto* state = static_cast<handle_state*>(h);
    if ((state->access & ACCESS_WRITE_ATTRIBUTES) == 0)
        return WIN32_ACCESS_DENIED;
    if ((attributes & (ATTRIBUTE_DIRECTORY | ATTRIBUTE_REPARSE_POINT)) != 0)
        return WIN32_INVALID_PARAMETER;
    state->n->attributes = attributes == ATTRIBUTE_NORMAL ? 0 : attributes;
    return 0;
}

uint32_t disposition(handle h, bool posix, bool ignore_read_only)
{
    if (uint32_t error = state_failure(h))
        return error;
    auto* state = static_cast<handle_state*>(h);
    node* n = state->n;
    if ((state->access & ACCESS_DELETE) == 0)
        return WIN32_ACCESS_DENIED;
    if (n->disposition_error != 0)
        return n->disposition_error;
    // NTFS refuses a read-only folder as it does a read-only file, and a
    // read-only link, whose attributes are its own, as well, unless told to
    // pass the bit over.
    if ((n->attributes & ATTRIBUTE_READONLY) != 0 && !ignore_read_only)
        return WIN32_ACCESS_DENIED;
    // A folder that holds an entry, one delete pending among them, stays.
    if (is_directory(*n) && !n->children.empty())
        return WIN32_DIR_NOT_EMPTY;
    // The disposition marks the file delete pending at once: from here on
    // every open of it fails, and the folder it is in is not empty, until
    // it goes (at its last close without POSIX semantics).
    state->dispose = true;
    state->posix = posix;
    n->delete_pending = true;
    return 0;
}

uint32_t t_dispose(handle h, uint32_t flags)
{
    if (!m->posix_semantics)
        return WIN32_INVALID_PARAMETER;
    if ((flags & DISPOSITION_IGNORE_READONLY) != 0 && !m->ignore_read_only)
        return WIN32_INVALID_PARAMETER;
    return disposition(
        h, (flags & DISPOSITION_POSIX_SEMANTICS) != 0, (flags & DISPOSITION_IGNORE_READONLY) != 0);
}

uint32_t t_dispose_legacy(handle h)
{
    return disposition(h, false, false);
}

uint32_t t_logical_drives()
{
    uint32_t mask = 0;
    for (auto& [name, n] : m->roots)
        if (name.size() == 2 && name[1] == u':')
            mask |= 1u << (fold16(name[0]) - u'A');
    return mask;
}

uint32_t copy_out(const std::u16string& text, char16_t* buffer, uint32_t capacity, uint32_t* units)
{
    if (text.size() + 1 > capacity)
        return WIN32_INSUFFICIENT_BUFFER;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    *units = static_cast<uint32_t>(text.size());
    return 0;
}

uint32_t t_current_directory(char16_t* buffer, uint32_t capacity, uint32_t* units)
{
    return copy_out(m->cwd, buffer, capacity, units);
}

std::u16string normalized(const std::u16string& root, const std::u16string& rest)
{
    std::vector<std::u16string> parts;
    for (auto& p : split(rest)) {
        if (p == u".")
            continue;
        if (p == u"..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(p);
    }
    std::u16string out = root;
    for (auto& p : parts)
        out += u"\\" + p;
    if (parts.empty())
        out += u"\\";
    return out;
}

// GetFullPathNameW's rules: "C:x" from C:'s current directory, "\x" from the
// current drive's root, "x" from the current directory.
std::u16string full(const std::u16string& path)
{
    if (path.rfind(u"\\\\?\\", 0) == 0)
        return path;
    std::u16string root, rest;
    if (path.size() >= 2 && path[1] == u':') {
        char16_t drive = fold16(path[0]);
        std::u16string cwd_root, cwd_rest;
        split_root(m->cwd, &cwd_root, &cwd_rest);
        std::u16string base;
        if (path.size() >= 3 && (path[2] == u'\\' || path[2] == u'/'))
            base = u"";
        else if (cwd_root.size() == 2 && cwd_root[0] == drive)
            base = cwd_rest;
        else if (auto v = m->variables.find(std::u16string { u'=', drive, u':' }); v != m->variables.end())
            split_root(v->second, &cwd_root, &base);
        return normalized(std::u16string { drive, u':' }, base + u"\\" + path.substr(2));
    }
    if (path.rfind(u"\\\\", 0) == 0) {
        split_root(path, &root, &rest);
        return normalized(root, rest);
    }
    split_root(m->cwd, &root, &rest);
    if (!path.empty() && (path[0] == u'\\' || path[0] == u'/'))
        return normalized(root, path);
    return normalized(root, rest + u"\\" + path);
}

uint32_t t_set_current_directory(const char16_t* path)
{
    std::u16string whole = full(path);
    node* n = nullptr;
    uint32_t error = resolve(whole, &n);
    if (error != 0)
        return error == WIN32_FILE_NOT_FOUND ? WIN32_PATH_NOT_FOUND : error;
    if (!is_directory(*n))
        return WIN32_DIRECTORY;
    while (whole.size() > 3 && whole.back() == u'\\')
        whole.pop_back();
    // Windows keeps the current directory with a separator at its end in
    // MAX_PATH units, its terminator included, for a program that has not
    // declared itself aware of long paths: a longer one is refused.
    bool ends_in_separator = whole.back() == u'\\';
    if (whole.size() + (ends_in_separator ? 0 : 1) + 1 > MAX_PATH)
        return WIN32_FILENAME_EXCED_RANGE;
    m->cwd = whole;
    return 0;
}

uint32_t t_get_variable(const char16_t* name, char16_t* buffer, uint32_t capacity, uint32_t* units)
{
    auto v = m->variables.find(name);
    if (v == m->variables.end())
        return 203; // ERROR_ENVVAR_NOT_FOUND
    return copy_out(v->second, buffer, capacity, units);
}

uint32_t t_set_variable(const char16_t* name, const char16_t* value)
{
    if (value == nullptr)
        m->variables.erase(name);
    else
        m->variables[name] = value;
    return 0;
}

uint32_t t_full_path(const char16_t* path, char16_t* buffer, uint32_t capacity, uint32_t* units)
{
    std::u16string typed(path);
    std::u16string whole = full(typed);
    // A separator at the end stays, as Windows keeps it.
    if (!typed.empty() && (typed.back() == u'\\' || typed.back() == u'/') && whole.back() != u'\\')
        whole += u"\\";
    return copy_out(whole, buffer, capacity, units);
}

uint32_t t_error_text(uint32_t error, char16_t* buffer, uint32_t capacity)
{
    std::u16string text;
    switch (error) {
    case WIN32_SHARING_VIOLATION:
        text = u"The process cannot access the file because it is being used by another process.\r\n";
        break;
    case WIN32_ACCESS_DENIED:
        text = u"Access is denied.\r\n";
        break;
    case WIN32_DIR_NOT_EMPTY:
        text = u"The directory is not empty.\r\n";
        break;
    case WIN32_PATH_NOT_FOUND:
        text = u"The system cannot find the path specified.\r\n";
        break;
    default:
        text = u"Windows error " + u16(std::to_string(error)) + u".\r\n";
    }
    uint32_t units = 0;
    copy_out(text, buffer, capacity, &units);
    return units;
}

uint32_t t_volume_facts(handle h, bool* remote, char16_t* file_system, uint32_t capacity)
{
    if (uint32_t error = state_failure(h))
        return error;
    node* root = root_node(static_cast<handle_state*>(h)->n);
    *remote = root->remote;
    return copy_out(root->file_system, file_system, capacity, &capacity);
}

uint32_t t_drive_type(const char16_t* root)
{
    std::u16string name(root);
    while (!name.empty() && name.back() == u'\\')
        name.pop_back();
    node* n = root_of(name);
    return n != nullptr ? n->drive_type : 1 /* DRIVE_NO_ROOT_DIR */;
}

// Kept for the process's life, as the program keeps what it takes.
void* t_allocate(uint32_t bytes)
{
    if (m->allocations_left == 0)
        return nullptr;
    if (m->allocations_left > 0)
        --m->allocations_left;
    m->allocated += bytes;
    void* memory = std::calloc(bytes, 1);
    taken_memory.push_back(memory);
    return memory;
}

void t_pause(uint32_t milliseconds)
{
    ++m->pauses;
    m->paused_ms += milliseconds;
}

void t_report(const char* text, uint32_t length)
{
    m->err.append(text, length);
    m->screen.append(text, length);
}

// A call of the table, counted by its name in the machine as it is made.
template <size_t N> struct call_name {
    char text[N];
    constexpr call_name(const char (&name)[N])
    {
        for (size_t i = 0; i < N; ++i)
            text[i] = name[i];
    }
};

template <call_name Name, auto F> struct counted;

template <call_name Name, typename R, typename... A, R (*F)(A...)> struct counted<Name, F> {
    static R call(A... a)
    {
        ++m->calls[Name.text];
        return F(a...);
    }
};

calls table = {
    counted<"open_path", t_open_path>::call,
    counted<"open_relative", t_open_relative>::call,
    t_close,
    counted<"read_directory", t_read_directory>::call,
    counted<"attribute_tag", t_attribute_tag>::call,
    counted<"final_path", t_final_path>::call,
    counted<"volume_root", t_volume_root>::call,
    counted<"unix_path", t_unix_path>::call,
    t_read_unix_file,
    counted<"open_unix_path", t_open_unix_path>::call,
    t_names_equal,
    counted<"identity", t_identity>::call,
    counted<"file_index", t_file_index>::call,
    t_volume_facts,
    t_drive_type,
    t_allocate,
    t_pause,
    counted<"set_attributes", t_set_attributes>::call,
    counted<"dispose", t_dispose>::call,
    counted<"dispose_legacy", t_dispose_legacy>::call,
    t_logical_drives,
    t_current_directory,
    t_set_current_directory,
    t_get_variable,
    t_set_variable,
    counted<"full_path", t_full_path>::call,
    t_error_text,
    t_report,
    false,
};

std::unique_ptr<node> make(const std::string& name, enum type t, uint32_t attributes, uint64_t size)
{
    auto n = std::make_unique<node>();
    n->name = u16(name);
    n->type = t;
    n->attributes = attributes;
    n->size = size;
    return n;
}

node& add(node& parent, std::unique_ptr<node> n)
{
    n->parent = &parent;
    parent.children.push_back(std::move(n));
    return *parent.children.back();
}

void collect(const node& n, const std::string& prefix, std::vector<std::string>* out)
{
    for (auto& c : n.children) {
        std::string path = prefix.empty() ? u8(c->name) : prefix + "\\" + u8(c->name);
        out->push_back(path);
        if (c->type == type::directory)
            collect(*c, path, out);
    }
}

} // namespace

std::u16string u16(const std::string& utf8)
{
    std::u16string out(utf8.size() + 1, 0);
    unsigned units = 0;
    to_utf16(utf8.data(), static_cast<unsigned>(utf8.size()), out.data(), static_cast<unsigned>(out.size()),
        &units);
    out.resize(units);
    return out;
}

std::string u8(const std::u16string& text)
{
    std::string out(text.size() * 3 + 1, 0);
    unsigned bytes = 0;
    to_utf8(text.data(), static_cast<unsigned>(text.size()), out.data(), static_cast<unsigned>(out.size()),
        &bytes);
    out.resize(bytes);
    return out;
}

node& machine::root(const std::u16string& name)
{
    auto& slot = roots[name];
    if (!slot) {
        slot = std::make_unique<node>();
        slot->name = name;
        slot->type = type::directory;
        slot->attributes = ATTRIBUTE_DIRECTORY;
    }
    return *slot;
}

node& machine::dir(node& parent, const std::string& name, uint32_t attributes)
{
    return add(parent, make(name, type::directory, attributes, 0));
}

node& machine::file(node& parent, const std::string& name, uint64_t size, uint32_t attributes)
{
    return add(parent, make(name, type::file, attributes, size));
}

node& machine::windows_link(node& parent, const std::string& name, node& target, uint32_t tag)
{
    node& n = add(parent, make(name, type::windows_link, ATTRIBUTE_REPARSE_POINT, 0));
    n.target = &target;
    n.tag = tag;
    return n;
}

node& machine::reparse_dir(node& parent, const std::string& name, uint32_t tag)
{
    node& n = dir(parent, name);
    n.tag = tag;
    return n;
}

node& machine::unix_link(node& parent, const std::string& name, node* target)
{
    node& n = add(parent, make(name, type::unix_link, 0x20, 0));
    n.target = target;
    return n;
}

void machine::move_away(node& n)
{
    node& elsewhere = [&]() -> node& {
        node& z = root(u"Z:");
        if (node* e = child(z, u"elsewhere"))
            return *e;
        return dir(z, "elsewhere");
    }();
    auto& list = n.parent->children;
    auto it = std::find_if(list.begin(), list.end(), [&](auto& c) { return c.get() == &n; });
    std::unique_ptr<node> original = std::move(*it);
    list.erase(it);
    original->parent = &elsewhere;
    elsewhere.children.push_back(std::move(original));
}

node& machine::dfs_link(node& parent, const std::string& name, node& share)
{
    node& n = add(parent, make(name, type::dfs_link, 0x10, 0));
    n.target = &share;
    return n;
}

node& machine::swap_for_link(node& n, node& target)
{
    node& parent = *n.parent;
    std::string name = u8(n.name);
    move_away(n);
    node& link = add(parent, make(name, under_wine ? type::unix_link : type::windows_link, 0x20, 0));
    link.target = &target;
    link.tag = under_wine ? 0 : 0xA0000003;
    return link;
}

node& machine::pull_disk(const std::u16string& drive)
{
    node& r = root(drive);
    r.volume_error = WIN32_NOT_READY;
    return r;
}

node& machine::swap_disk(const std::u16string& drive)
{
    auto& slot = roots[drive];
    // Windows fails the handles to a volume whose medium changed; under
    // Wine a drive is a folder, and the handles reach the one renamed away.
    if (!under_wine)
        slot->volume_error = WIN32_FILE_INVALID;
    gone.push_back(std::move(slot));
    roots.erase(drive);
    return root(drive);
}

node* machine::find(const std::string& path)
{
    std::u16string root_name, rest;
    if (!split_root(u16(path), &root_name, &rest))
        return nullptr;
    m = this;
    node* n = root_of(root_name);
    for (auto& part : split(rest)) {
        if (n == nullptr)
            return nullptr;
        n = child(*n, part);
    }
    return n != nullptr && !n->delete_pending ? n : nullptr;
}

std::vector<std::string> machine::tree(const std::string& path)
{
    std::vector<std::string> out;
    if (node* n = find(path))
        collect(*n, "", &out);
    std::sort(out.begin(), out.end());
    return out;
}

// The program's static data, gathered into one range by program_state.ld.
extern "C" unsigned char prunall_program_state_start[];
extern "C" unsigned char prunall_program_state_end[];

namespace {

// That range as loading left it, before the first run changed any of it.
std::vector<unsigned char> program_as_loaded;

// Byte by byte through volatile pointers: the range holds the sanitizers'
// padding between the variables, which a checked copy would refuse.
__attribute__((no_sanitize("address", "thread"))) void copy_state(
    volatile unsigned char* to, const volatile unsigned char* from, size_t bytes)
{
    for (size_t i = 0; i < bytes; ++i)
        to[i] = from[i];
}

// Each run is a new process: the program starts with its static data as
// loading gives it, whatever an earlier run in this test process left
// there (the handle it held, the mount table it read, what it learned of
// another machine).
void load_program()
{
    size_t bytes = static_cast<size_t>(prunall_program_state_end - prunall_program_state_start);
    if (program_as_loaded.empty()) {
        program_as_loaded.resize(bytes);
        copy_state(program_as_loaded.data(), prunall_program_state_start, bytes);
    } else {
        copy_state(prunall_program_state_start, program_as_loaded.data(), bytes);
    }
}

// As its process ends, Windows closes the handles the program left open
// and takes back its memory.
void end_process()
{
    for (handle_state* state : open_handles)
        ++state->n->handles_at_exit;
    while (!open_handles.empty())
        t_close(*open_handles.begin());
    for (void* memory : taken_memory)
        std::free(memory);
    taken_memory.clear();
}

} // namespace

int run(machine& machine, const std::string& argument)
{
    load_program();
    m = &machine;
    table.under_wine = machine.under_wine;
    win = &table;
    static std::string argument_text;
    argument_text = argument;
    static char program[] = "prunall.exe";
    char* argv[] = { program, argument_text.data(), nullptr };
    if (setjmp(run_end) == 0)
        prunall::main(2, argv);
    end_process();
    return exit_status;
}

} // namespace fake

// --- The console ------------------------------------------------------------

namespace dos {

void write_stdout_char(char c)
{
    fake::m->out += c;
    fake::m->screen += c;
}

void write_stdout_text(const char* text)
{
    fake::m->out += text;
    fake::m->screen += text;
}

void end_of_message() { }

void put_console_char(char c)
{
    fake::m->out += c;
    fake::m->screen += c;
}

// The console's questions drop what was typed ahead; the tests' input is a
// pipe's, which keeps it.
void begin_key_question()
{
    windows::tell_held_reasons();
}
void begin_line_question() { }

int read_key()
{
    if (fake::m->at_question) {
        auto run = std::move(fake::m->at_question);
        fake::m->at_question = nullptr;
        run();
    }
    if (fake::m->keys.empty())
        return END_OF_INPUT;
    int key = static_cast<unsigned char>(fake::m->keys.front());
    fake::m->keys.erase(0, 1);
    return key;
}

int read_stdin_char()
{
    for (;;) {
        if (fake::m->input.empty())
            return END_OF_INPUT;
        char c = fake::m->input.front();
        fake::m->input.erase(0, 1);
        if (c == '\r')
            continue;
        return static_cast<unsigned char>(c);
    }
}

void terminate(int status)
{
    windows::tell_held_reasons();
    fake::exit_status = status & 0xFF;
    std::longjmp(fake::run_end, 1);
}

} // namespace dos

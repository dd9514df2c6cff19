#include "checker.h"

#include <cstdio>
#include <map>

#include "messages.h"

namespace prop {

namespace {

// DOS's limits, as the program must respect them: a pattern of at most 259
// characters, a current directory read into 260 bytes.
constexpr size_t SEARCH_PATH_SIZE = 260;
constexpr size_t MAX_PATTERN = SEARCH_PATH_SIZE - 1;

// More service calls than any run of a case needs (each console character is
// a call); a run that goes on beyond this has hung.
constexpr unsigned long CALL_LIMIT = 1000000;

// The program's texts. Rows 1 and 26 are the project's own wording and come
// from its table; every other text is written out here.
const std::string BANNER = std::string("\nPrunall.exe, Version: 2.0 \n") + prunall::message_table[1];
const std::string HELP = BANNER
    + "prunall <Directory>\n"
      "\tThis program will delete ALL \n"
      "\tdirectories and files in the given directories.\n"
      "\tYou will be given a few statistics about the files and the\n"
      "\tsubdirectories before they are deleted. At this time\n"
      "\tyou are given the chance to stop the process.\n"
      "\tNo wild cards are allowed in the directory name.\n\n"
    + prunall::message_table[26];
const std::string SCANNING = "Scanning...";
const std::string NOTHING_FOUND = "Done.\n\nNo Files or Directories Found. Program aborted.\n";
const std::string CONFIRM = "Are you sure you want to do this? (Y/N) : ";
const std::string ONLY_A_OR_B = "Can ONLY use Prunall.exe to delete entire \"A:\\\" or \"B:\\\" disk.\n";

std::string drive_unreadable(char first)
{
    return std::string("Error Reading Drive \"") + first + ":\\\".\n";
}
std::string not_a_directory(const std::string& argument)
{
    return "\"" + argument + "\" is Not a valid directory.\n";
}
std::string statistics(unsigned files, unsigned dirs, uint64_t bytes)
{
    return "Done\nYou would delete " + std::to_string(files) + " file(s) and " + std::to_string(dirs)
        + " subdir(s) (" + std::to_string(bytes) + " bytes).\n";
}
std::string deleting(const std::string& dir)
{
    return "Deleting files and subdirectories in \"" + dir + "\".\n";
}
std::string aborted(const std::string& dir)
{
    return "Delete of \"" + dir + "\" aborted.\n";
}
std::string not_complete(const std::string& argument)
{
    return "Delete of \"" + argument + "\" NOT completely successful.\n";
}
std::string successful(const std::string& dir)
{
    return "Delete of \"" + dir + "\" successful.\n";
}
std::string directory_error(const std::string& path)
{
    return "Error deleting \"" + path + "\" directory.\n";
}
std::string file_error(const std::string& path)
{
    return "Error deleting \"" + path + "\".\n";
}
std::string read_only_question(const std::string& path)
{
    return "The file \"" + path
        + "\" is marked as READ ONLY.\nAre you sure you wish to delete this file? (Y/N) : ";
}
const std::string ATTRIBUTES_NOT_CHANGED = "Error changing attributes on file.\n";

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}

bool same_name(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// The tree as the case sets it up.

struct node {
    int parent = -1; // -1 for a drive root
    int slot = 0;
    std::string name;
    uint8_t attribute = 0x10;
    uint32_t size = 0;
    std::vector<int> children; // listing order
    std::string path; // "C:\" for a root, "C:\A\B"
    bool is_root() const { return parent < 0; }
};

struct model {
    std::vector<node> nodes;
    int root_of[DRIVE_SLOTS] = { -1, -1, -1, -1, -1, -1, -1, -1 };
    int current_directory[DRIVE_SLOTS] = { -1, -1, -1, -1, -1, -1, -1, -1 };
    std::map<std::string, int> by_path;
};

model make_model(const run_case& c)
{
    model m;
    for (int slot = 0; slot < DRIVE_SLOTS; ++slot) {
        if (!has_drive(c, slot))
            continue;
        node root;
        root.slot = slot;
        root.path = std::string(1, DRIVE_LETTERS[slot]) + ":\\";
        m.root_of[slot] = static_cast<int>(m.nodes.size());
        m.nodes.push_back(root);
    }
    std::vector<int> of_entry(c.entries.size());
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const entry& e = c.entries[i];
        node n;
        n.parent = e.parent < 0 ? m.root_of[-1 - e.parent] : of_entry[e.parent];
        const node& parent = m.nodes[n.parent];
        n.slot = parent.slot;
        n.name = e.name;
        n.attribute = e.attribute;
        n.size = e.size;
        n.path = parent.is_root() ? parent.path + e.name : parent.path + "\\" + e.name;
        of_entry[i] = static_cast<int>(m.nodes.size());
        m.nodes[n.parent].children.push_back(of_entry[i]);
        m.by_path[n.path] = of_entry[i];
        m.nodes.push_back(n);
    }
    for (int slot = 0; slot < DRIVE_SLOTS; ++slot)
        if (has_drive(c, slot))
            m.current_directory[slot]
                = c.current_directory[slot] >= 0 ? of_entry[c.current_directory[slot]] : m.root_of[slot];
    return m;
}

int slot_of_letter(const model& m, char letter)
{
    for (int slot = 0; slot < DRIVE_SLOTS; ++slot)
        if (DRIVE_LETTERS[slot] == letter && m.root_of[slot] >= 0)
            return slot;
    return -1;
}

bool within(const model& m, int n, int ancestor)
{
    for (; n >= 0; n = m.nodes[n].parent)
        if (n == ancestor)
            return true;
    return false;
}

// With search attribute 10h DOS lists everything but hidden, system and volume
// entries.
bool listed(uint8_t attribute)
{
    return (attribute & 0x0E) == 0;
}

// ---------------------------------------------------------------------------
// DOS's reading of a path with its drive: a separator after the colon starts
// at the root, otherwise at the drive's current directory; empty components
// (doubled or trailing separators) are skipped; "." stays, ".." goes up and
// fails at the root; every other component must name a subdirectory.

// With `present`, only the entries still there count.
int resolve(const model& m, const std::string& path, const std::vector<bool>* present = nullptr)
{
    if (path.size() < 2 || path[1] != ':')
        return -1;
    int slot = slot_of_letter(m, upper(path[0]));
    if (slot < 0)
        return -1;
    int dir = m.current_directory[slot];
    size_t i = 2;
    if (i < path.size() && is_separator(path[i])) {
        dir = m.root_of[slot];
        ++i;
    }
    while (i < path.size()) {
        size_t end = i;
        while (end < path.size() && !is_separator(path[end]))
            ++end;
        std::string component = path.substr(i, end - i);
        i = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            if (m.nodes[dir].is_root())
                return -1;
            dir = m.nodes[dir].parent;
            continue;
        }
        if (component.find_first_of("*?") != std::string::npos)
            return -1;
        int next = -1;
        for (int child : m.nodes[dir].children)
            if ((present == nullptr || (*present)[child]) && same_name(m.nodes[child].name, component)
                && is_directory_attribute(m.nodes[child].attribute))
                next = child;
        if (next < 0)
            return -1;
        dir = next;
    }
    return dir;
}

// The entry a path names, a file or a directory: its directory as above, then
// its last component among what that directory holds.
int resolve_entry(const model& m, const std::string& path, const std::vector<bool>& present)
{
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos || cut < 2)
        cut = 1;
    std::string last = path.substr(cut + 1);
    if (last.empty() || last == "." || last == "..")
        return -1;
    int dir = resolve(m, path.substr(0, cut + 1), &present);
    if (dir < 0)
        return -1;
    for (int child : m.nodes[dir].children)
        if (present[child] && same_name(m.nodes[child].name, last))
            return child;
    return -1;
}

// ---------------------------------------------------------------------------
// What validation must decide.

enum class verdict { drive_unreadable, only_a_or_b, not_a_directory, accepted };

struct target_info {
    verdict decision = verdict::not_a_directory;
    int target = -1; // the directory named, when accepted
    std::string pattern; // the search pattern the program builds
    std::string directory_form; // what rows 14, 15 and 18 show
    int listed_directory = -1; // what the pattern lists
};

bool is_a_or_b(char c)
{
    return c == 'a' || c == 'A' || c == 'b' || c == 'B';
}

target_info judge_argument(const model& m, const std::string& argument)
{
    target_info t;
    size_t length = argument.size();
    unsigned char first = length > 0 ? static_cast<unsigned char>(argument[0]) : 0;
    int c = first >= 'a' && first <= 'z' ? first - 0x20 : first;
    int drive = (c & 0x7F) - 0x40;
    int slot = drive >= 1 && drive <= 26 ? slot_of_letter(m, static_cast<char>('A' + drive - 1)) : -1;
    char second = length > 1 ? argument[1] : 0;

    if (slot < 0)
        t.decision = verdict::drive_unreadable;
    else if (length < 4 && second == ':' && !is_a_or_b(argument[0]))
        t.decision = verdict::only_a_or_b;
    else if (second != ':' || (length == 3 && !is_separator(argument[2])) || length + 4 > MAX_PATTERN)
        t.decision = verdict::not_a_directory;
    else if (m.nodes[m.current_directory[slot]].path.size() + 1 > SEARCH_PATH_SIZE)
        t.decision = verdict::drive_unreadable; // it could not be put back
    else if (length <= 3) {
        t.decision = verdict::accepted;
        t.target = m.root_of[slot];
    } else {
        t.target = resolve(m, argument);
        if (t.target < 0)
            t.decision = verdict::not_a_directory;
        else if (!is_a_or_b(argument[0]) && m.nodes[t.target].is_root())
            t.decision = verdict::only_a_or_b;
        else if (!is_a_or_b(argument[0]) && m.nodes[t.target].path.size() + 1 > SEARCH_PATH_SIZE)
            t.decision = verdict::drive_unreadable; // its root test cannot be made
        else
            t.decision = verdict::accepted;
    }
    if (t.decision != verdict::accepted)
        t.target = -1;

    t.pattern = argument + (length == 3 ? "*.*" : "\\*.*");
    t.directory_form = t.pattern.substr(0, t.pattern.size() - (t.pattern.size() > 6 ? 4 : 3));
    if (t.decision == verdict::accepted)
        t.listed_directory = resolve(m, t.pattern.substr(0, t.pattern.size() - 3));
    return t;
}

std::string refusal_text(verdict v, const std::string& argument)
{
    switch (v) {
    case verdict::drive_unreadable:
        return drive_unreadable(argument.empty() ? 0 : argument[0]);
    case verdict::only_a_or_b:
        return ONLY_A_OR_B;
    default:
        return not_a_directory(argument);
    }
}

// ---------------------------------------------------------------------------
// The listing of a directory as the walks see it: "." and ".." first except in
// a root, then every listed entry in its place.

constexpr int DOT = -2;
constexpr int DOT_DOT = -3;

std::vector<int> listing(const model& m, int dir)
{
    std::vector<int> items;
    if (!m.nodes[dir].is_root()) {
        items.push_back(DOT);
        items.push_back(DOT_DOT);
    }
    for (int child : m.nodes[dir].children)
        if (listed(m.nodes[child].attribute))
            items.push_back(child);
    return items;
}

enum class kind { subdirectory, file, dot, passed_over };

// Exactly 10h is a subdirectory; the first entry of a listing is a file only
// with one of five exact values, a later one with anything else. A first
// entry passed over stays on the disk: a deletion that leaves it is not
// complete.
kind kind_of(const model& m, int item, bool first)
{
    if (item == DOT || item == DOT_DOT)
        return kind::dot;
    uint8_t a = m.nodes[item].attribute;
    if (a == 0x10)
        return is_dot_name(m.nodes[item].name) ? kind::dot : kind::subdirectory;
    if (!first)
        return kind::file;
    return a == 0x00 || a == 0x01 || a == 0x02 || a == 0x04 || a == 0x20 ? kind::file : kind::passed_over;
}

// The plain count of the tree below the pattern, a failing search included:
// the nth find_first or find_next call of the run is the one that fails, and
// the scan makes the run's first such calls.
struct count {
    const model& m;
    fault_spec fault;
    unsigned first_calls = 0;
    unsigned next_calls = 0;
    uint16_t files = 0;
    uint16_t dirs = 0;
    uint64_t bytes = 0;

    bool call(sim::service which, unsigned& calls)
    {
        ++calls;
        return !(fault.active && fault.which == which && fault.nth == calls);
    }

    // Whether the directory's own listing was read to its end: a failing
    // call leaves it unread (the faults never give the codes of an empty or
    // ended listing).
    bool walk(int dir, size_t pattern_length)
    {
        if (!call(sim::service::find_first, first_calls))
            return false;
        std::vector<int> items = listing(m, dir);
        for (size_t i = 0; i < items.size(); ++i) {
            if (i > 0 && !call(sim::service::find_next, next_calls))
                return false;
            int item = items[i];
            switch (kind_of(m, item, i == 0)) {
            case kind::subdirectory: {
                ++dirs;
                size_t deeper = pattern_length + m.nodes[item].name.size() + 1;
                if (deeper <= MAX_PATTERN)
                    walk(item, deeper);
                break;
            }
            case kind::file:
                ++files;
                bytes += m.nodes[item].size;
                break;
            case kind::dot:
            case kind::passed_over:
                break;
            }
        }
        // An empty listing ends at find_first; any other at one more find_next.
        return items.empty() || call(sim::service::find_next, next_calls);
    }
};

// What the delete walk may touch: the entries it can meet (removed, or for a
// file its attributes cleared), and nothing else.
struct reach {
    const model& m;
    std::vector<bool> removable;
    std::vector<bool> clearable;

    explicit reach(const model& m)
        : m(m)
        , removable(m.nodes.size())
        , clearable(m.nodes.size())
    {
    }

    void walk(int dir, size_t pattern_length)
    {
        std::vector<int> items = listing(m, dir);
        for (size_t i = 0; i < items.size(); ++i) {
            int item = items[i];
            switch (kind_of(m, item, i == 0)) {
            case kind::subdirectory: {
                size_t deeper = pattern_length + m.nodes[item].name.size() + 1;
                if (deeper <= MAX_PATTERN) {
                    removable[item] = true;
                    walk(item, deeper);
                }
                break;
            }
            case kind::file:
                removable[item] = true;
                clearable[item] = true;
                break;
            case kind::dot:
            case kind::passed_over:
                break;
            }
        }
    }
};

// The confirmation: keys until y, Y, n or N; a zero and the key after it are
// dropped together; the end of the keys (or a failing read) is no.
bool confirmed_by_keys(const run_case& c)
{
    unsigned calls = 0;
    size_t next = 0;
    auto read = [&]() -> int {
        ++calls;
        if (c.fault.active && c.fault.which == sim::service::read_key && c.fault.nth == calls)
            return -1;
        return next < c.keys.size() ? c.keys[next++] : -1;
    };
    for (;;) {
        int key = read();
        if (key < 0)
            return false;
        if (key == 0) {
            if (read() < 0)
                return false;
            continue;
        }
        if (key == 'y' || key == 'Y')
            return true;
        if (key == 'n' || key == 'N')
            return false;
    }
}

// The deletion, entry by entry, as it must go: depth first in listing order,
// a subdirectory removed as soon as it is empty, a read-only file only after a
// yes read from standard input, and a stop with its message at the first
// failure. The failing call, if it falls into the deletion, is counted in
// program order like every other.
struct deletion {
    const model& m;
    const run_case& c;
    std::vector<bool> present;
    std::vector<uint8_t> attribute;
    unsigned calls[sim::SERVICE_COUNT] = {};
    size_t next_input = 0;
    std::string output;

    deletion(const model& m, const run_case& c)
        : m(m)
        , c(c)
        , present(m.nodes.size(), true)
        , attribute(m.nodes.size())
    {
        for (size_t i = 0; i < m.nodes.size(); ++i)
            attribute[i] = m.nodes[i].attribute;
    }

    bool call(sim::service which)
    {
        unsigned n = ++calls[static_cast<int>(which)];
        return !(c.fault.active && c.fault.which == which && c.fault.nth == n);
    }

    // Standard input: a CR before an LF is dropped, 1Ah or the end of the
    // bytes is the end of input.
    int read_input()
    {
        if (!call(sim::service::read_stdin_char))
            return -1;
        const std::string& in = c.standard_input;
        if (next_input >= in.size() || in[next_input] == 0x1A)
            return -1;
        if (in[next_input] == '\r' && next_input + 1 < in.size() && in[next_input + 1] == '\n')
            ++next_input;
        return static_cast<unsigned char>(in[next_input++]);
    }

    bool is_current(int n) const
    {
        for (int slot = 0; slot < DRIVE_SLOTS; ++slot)
            if (m.root_of[slot] >= 0 && m.current_directory[slot] == n)
                return true;
        return false;
    }

    bool holds_anything(int n) const
    {
        for (int child : m.nodes[n].children)
            if (present[child])
                return true;
        return false;
    }

    // Every call names its entry by a path, which is looked up anew on the
    // disk as it is now: a path through a directory already removed ("X\..")
    // names nothing any more.
    bool remove(const std::string& path)
    {
        if (!call(sim::service::remove_directory))
            return false;
        // As a DOS kernel: never a path that ends in a separator.
        if (!path.empty() && is_separator(path.back()))
            return false;
        int n = resolve(m, path, &present);
        if (n < 0 || m.nodes[n].is_root() || holds_anything(n) || is_current(n))
            return false;
        present[n] = false;
        return true;
    }

    // The listing goes on from where it stood, over what is still there.
    bool walk(const std::string& pattern)
    {
        if (!call(sim::service::find_first))
            return false;
        int dir = resolve(m, pattern.substr(0, pattern.size() - 3), &present);
        if (dir < 0)
            return true; // a path that names nothing lists nothing
        bool root = m.nodes[dir].is_root();
        size_t dots = root ? 0 : 2;
        const std::vector<int>& children = m.nodes[dir].children;
        size_t position = 0;
        bool first = true;
        bool left = false;
        for (;;) {
            if (!first && !call(sim::service::find_next))
                return false;
            int item = -1;
            if (position < dots) {
                item = position == 0 ? DOT : DOT_DOT;
                ++position;
            } else {
                while (position - dots < children.size()) {
                    int child = children[position - dots];
                    ++position;
                    if (present[child] && listed(attribute[child])) {
                        item = child;
                        break;
                    }
                }
            }
            if (item == -1)
                return !left;
            left = left || kind_of(m, item, first) == kind::passed_over;
            if (!handle(item, first, pattern))
                return false;
            first = false;
        }
    }

    bool handle(int item, bool first, const std::string& pattern)
    {
        std::string parent = pattern.substr(0, pattern.size() - 3);
        switch (kind_of(m, item, first)) {
        case kind::dot:
        case kind::passed_over:
            return true;
        case kind::subdirectory: {
            std::string path = parent + m.nodes[item].name;
            if (path.size() + 4 > MAX_PATTERN) {
                output += directory_error(path.substr(0, MAX_PATTERN));
                return false;
            }
            if (!walk(path + "\\*.*"))
                return false;
            if (!remove(path)) {
                output += directory_error(path);
                return false;
            }
            return true;
        }
        case kind::file:
            break;
        }
        std::string path = parent + m.nodes[item].name;
        int n = resolve_entry(m, path, present);
        // Attributes that cannot be read count as not read-only.
        bool read_only = call(sim::service::get_file_attributes) && n >= 0 && (attribute[n] & 0x01) != 0;
        if (read_only) {
            output += read_only_question(path);
            int answer = read_input();
            read_input();
            output += "\n";
            if (answer != 'y' && answer != 'Y')
                return false;
            n = resolve_entry(m, path, present);
            if (!call(sim::service::set_file_attributes) || n < 0) {
                output += ATTRIBUTES_NOT_CHANGED;
                return false;
            }
            // The directory and volume bits stay whatever is asked.
            attribute[n] &= 0x18;
        }
        n = resolve_entry(m, path, present);
        if (!call(sim::service::delete_file) || n < 0 || (attribute[n] & (0x10 | 0x08 | 0x01)) != 0) {
            output += file_error(path);
            return false;
        }
        present[n] = false;
        return true;
    }
};

// ---------------------------------------------------------------------------
// The machine's state as its public views show it.

struct line {
    int attribute;
    long long size; // -1 for a directory
    bool operator==(const line&) const = default;
};

struct state {
    std::map<std::string, line> entries; // by path, "C:\A\B"
    std::string text;
    char current_drive = 0;
    std::map<char, std::string> current_directories;
};

state snapshot(const run_case& c, const sim::machine& m)
{
    state s;
    s.text = m.trees();
    s.current_drive = m.current_drive();
    for (int slot = 0; slot < DRIVE_SLOTS; ++slot) {
        if (!has_drive(c, slot))
            continue;
        char letter = DRIVE_LETTERS[slot];
        s.current_directories[letter] = m.current_directory(letter);
        std::string dump = m.tree(letter);
        size_t at = 0;
        while (at < dump.size()) {
            size_t end = dump.find('\n', at);
            if (end == std::string::npos)
                end = dump.size();
            std::string text = dump.substr(at, end - at);
            at = end + 1;
            size_t space = text.find(' ');
            std::string path = text.substr(0, space);
            line l { -1, -1 };
            unsigned attribute = 0;
            unsigned long long size = 0;
            if (!path.empty() && path.back() == '\\') {
                path.pop_back();
                if (space != std::string::npos && std::sscanf(text.c_str() + space, " %x", &attribute) == 1)
                    l.attribute = static_cast<int>(attribute);
            } else if (space != std::string::npos
                && std::sscanf(text.c_str() + space, " %x %llu", &attribute, &size) == 2) {
                l.attribute = static_cast<int>(attribute);
                l.size = static_cast<long long>(size);
            }
            s.entries[path] = l;
        }
    }
    return s;
}

line expected_line(const node& n)
{
    return { n.attribute, is_directory_attribute(n.attribute) ? -1 : static_cast<long long>(n.size) };
}

std::string hex(int value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%02Xh", value);
    return text;
}

// ---------------------------------------------------------------------------
// Transcript comparisons. When the failing call is a console write, one
// character of the run's output is missing somewhere: the comparisons then
// also accept the expected text with one character left out.

bool starts_with(const std::string& text, const std::string& expected, bool lossy)
{
    if (text.compare(0, expected.size(), expected) == 0)
        return true;
    if (!lossy || expected.empty() || text.size() + 1 < expected.size())
        return false;
    size_t m = 0;
    while (m < text.size() && text[m] == expected[m])
        ++m;
    return text.compare(m, expected.size() - m - 1, expected, m + 1) == 0;
}

bool ends_with(const std::string& text, const std::string& expected, bool lossy)
{
    if (text.size() >= expected.size()
        && text.compare(text.size() - expected.size(), expected.size(), expected) == 0)
        return true;
    if (!lossy || expected.empty() || text.size() + 1 < expected.size())
        return false;
    std::string t(text.rbegin(), text.rend());
    std::string e(expected.rbegin(), expected.rend());
    return starts_with(t, e, true);
}

bool equals(const std::string& text, const std::string& expected, bool lossy)
{
    if (text == expected)
        return true;
    return lossy && text.size() + 1 == expected.size() && starts_with(text, expected, true);
}

bool is_validation_service(sim::service s)
{
    return s == sim::service::get_current_drive || s == sim::service::select_drive
        || s == sim::service::get_current_directory || s == sim::service::change_directory;
}

ending classify_ending(
    const run_case& c, const sim::machine& m, const std::string& argument, const target_info& t)
{
    const std::string& text = m.transcript;
    if (m.hung)
        return ending::hung;
    if (c.words == 0)
        return ending::help;
    bool lossy = true;
    if (ends_with(text, NOTHING_FOUND, lossy))
        return ending::nothing_found;
    if (text.find(SCANNING + "\n") != std::string::npos)
        return ending::unreadable;
    if (ends_with(text, successful(t.directory_form), lossy))
        return ending::successful;
    if (ends_with(text, not_complete(argument), lossy))
        return ending::incomplete;
    if (ends_with(text, aborted(t.directory_form), lossy))
        return ending::declined;
    if (m.calls(sim::service::find_first) == 0)
        return ending::refused;
    return ending::unknown;
}

class checker {
public:
    checker(const run_case& c, check_result& r)
        : c(c)
        , r(r)
        , m(make_model(c))
    {
    }

    void run()
    {
        sim::machine machine;
        build(c, machine);
        machine.call_limit = CALL_LIMIT;
        before = snapshot(c, machine);
        check_set_up();
        sim::run(machine, words_of(c));
        after = snapshot(c, machine);

        r.transcript = machine.transcript;
        r.exit_status = machine.exit_status;
        r.trees_before = before.text;
        r.trees_after = after.text;
        for (int i = 0; i < sim::SERVICE_COUNT; ++i)
            r.calls[i] = machine.calls(static_cast<sim::service>(i));
        fired = c.fault.active && machine.calls(c.fault.which) >= c.fault.nth;
        r.fault_fired = fired;
        lossy = fired
            && (c.fault.which == sim::service::write_stdout_char
                || c.fault.which == sim::service::put_console_char);
        text = machine.transcript;

        std::string full = argument_text(c);
        argument = full.substr(0, full.find('\0'));
        t = judge_argument(m, argument);
        r.end = classify_ending(c, machine, argument, t);

        if (machine.hung) {
            fail("the run did not end within " + std::to_string(CALL_LIMIT) + " service calls");
            return;
        }
        if (c.words == 0)
            check_help();
        else
            check_run(machine);
    }

private:
    void fail(const std::string& what) { r.violations.push_back(what); }

    void check_set_up()
    {
        bool same = before.entries.size() == m.nodes.size() - count_roots();
        for (const node& n : m.nodes) {
            if (n.is_root())
                continue;
            auto found = before.entries.find(n.path);
            same = same && found != before.entries.end() && found->second == expected_line(n);
        }
        if (!same)
            fail("the machine's tree is not the one the case sets up");
        if (before.current_drive != DRIVE_LETTERS[c.current_drive])
            fail("the machine's current drive is not the one the case sets up");
        for (int slot = 0; slot < DRIVE_SLOTS; ++slot)
            if (has_drive(c, slot)
                && before.current_directories[DRIVE_LETTERS[slot]] != m.nodes[m.current_directory[slot]].path)
                fail(std::string("the current directory of ") + DRIVE_LETTERS[slot]
                    + ": is not the one set up");
    }

    size_t count_roots() const
    {
        size_t roots = 0;
        for (const node& n : m.nodes)
            roots += n.is_root() ? 1 : 0;
        return roots;
    }

    void check_help()
    {
        if (!equals(text, HELP, lossy))
            fail("without an argument the output is not the help screen");
        if (r.exit_status != 0)
            fail("the help screen ends with status " + std::to_string(r.exit_status) + ", not 0");
        check_drives_unchanged(false, false);
        check_nothing_changed("the help screen");
    }

    void check_run(const sim::machine& machine)
    {
        bool accepted = machine.calls(sim::service::find_first) > 0;
        bool validation_fault = fired && is_validation_service(c.fault.which);
        bool confirmed = false;

        if (!accepted) {
            if (t.decision == verdict::accepted && !validation_fault)
                fail("the argument names a directory that may be deleted (" + m.nodes[t.target].path
                    + "), but the program refused it");
            else if (!validation_fault && !equals(text, BANNER + refusal_text(t.decision, argument), lossy))
                fail("the refusal is not the banner followed by "
                    + quoted(refusal_text(t.decision, argument)));
            else if (validation_fault && !refusals_only())
                fail("after a failing drive or directory call the output is not the banner and refusals");
            if (r.exit_status != 0)
                fail("a refusal ends with status " + std::to_string(r.exit_status));
        } else if (t.decision != verdict::accepted) {
            fail("the program went on to scan although the argument must be refused with "
                + quoted(refusal_text(t.decision, argument)));
        } else {
            confirmed = check_scan_and_answer();
        }

        check_status();
        check_drives_unchanged(validation_fault, accepted);
        if (!confirmed) {
            check_nothing_changed("a run that was refused or not confirmed");
            return;
        }
        check_changes();
        if (ends_with(text, successful(t.directory_form), lossy))
            check_gone();
        check_failure_reported();
        check_deletion();
    }

    // The whole run against the deletion as it must go.
    void check_deletion()
    {
        deletion d { m, c };
        d.calls[static_cast<int>(sim::service::find_first)] = scan_first_calls;
        d.calls[static_cast<int>(sim::service::find_next)] = scan_next_calls;
        bool walked = d.walk(t.pattern);
        bool complete = walked;
        if (walked && t.pattern.size() > 6) {
            // Named without the separators the argument may end with; the
            // message shows it with them.
            std::string path = t.pattern.substr(0, t.pattern.size() - 4);
            std::string named = path;
            while (named.size() > 3 && is_separator(named.back()))
                named.pop_back();
            if (!d.remove(named)) {
                d.output += directory_error(path);
                complete = false;
            }
        }
        d.output += complete ? successful(t.directory_form) : not_complete(argument);
        if (!equals(text, expected_start + d.output, lossy))
            fail("the deletion's output is not " + quoted(d.output));
        if (r.exit_status != (complete ? 1 : 0))
            fail("the deletion " + std::string(complete ? "completed" : "stopped")
                + ", yet the exit status is " + std::to_string(r.exit_status));
        for (size_t n = 0; n < m.nodes.size(); ++n) {
            if (m.nodes[n].is_root())
                continue;
            auto now = after.entries.find(m.nodes[n].path);
            bool there = now != after.entries.end();
            if (there != d.present[n])
                fail(m.nodes[n].path + (there ? " must have been deleted" : " must not have been deleted"));
            else if (there && now->second.attribute != d.attribute[n])
                fail(m.nodes[n].path + " has the attribute " + hex(now->second.attribute) + ", not "
                    + hex(d.attribute[n]));
        }
    }

    bool refusals_only() const
    {
        std::string rows[] = { drive_unreadable(argument.empty() ? 0 : argument[0]), ONLY_A_OR_B,
            not_a_directory(argument), "" };
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 4; ++b)
                if (equals(text, BANNER + rows[a] + rows[b], lossy))
                    return true;
        return false;
    }

    // The transcript up to the answer, with the totals of the plain count; gives
    // whether the deletion was confirmed.
    bool check_scan_and_answer()
    {
        count totals { m, c.fault };
        bool read = false; // a pattern that names no directory lists nothing: 03h
        if (t.listed_directory >= 0)
            read = totals.walk(t.listed_directory, t.pattern.size());
        else
            totals.call(sim::service::find_first, totals.first_calls);
        scan_first_calls = totals.first_calls;
        scan_next_calls = totals.next_calls;
        bool root = t.pattern.size() <= 6;
        std::string expected = BANNER + SCANNING;
        // A target whose listing broke off before anything was counted may
        // hold anything: the run says it cannot be read, deletes nothing and
        // ends with status 0, never with "nothing found".
        if (!read && totals.files == 0 && totals.dirs == 0 && totals.bytes == 0) {
            expected += "\n"
                + (root ? drive_unreadable(argument.empty() ? 0 : argument[0]) : not_a_directory(argument));
            if (!equals(text, expected, lossy))
                fail("the target's listing could not be read and nothing was counted, but the output is not "
                    + quoted(expected.substr(BANNER.size())));
            if (r.exit_status != 0)
                fail("a target that could not be read ends with status " + std::to_string(r.exit_status));
            return false;
        }
        if (!root)
            ++totals.dirs; // the target itself, unless it is a drive root
        bool nothing = totals.files == 0 && totals.dirs == 0 && totals.bytes == 0;
        if (nothing) {
            expected += NOTHING_FOUND;
            if (!equals(text, expected, lossy))
                fail("nothing to delete, but the output is not " + quoted(SCANNING + NOTHING_FOUND));
            return false;
        }
        bool yes = confirmed_by_keys(c);
        expected += statistics(totals.files, totals.dirs, totals.bytes) + CONFIRM + (yes ? "Y\r\n" : "N\r\n");
        if (!yes) {
            expected += aborted(t.directory_form);
            if (!equals(text, expected, lossy))
                fail("a declined run does not end right after the answer: expected "
                    + quoted(expected.substr(BANNER.size())));
            return false;
        }
        expected += deleting(t.directory_form);
        expected_start = expected;
        if (!starts_with(text, expected, lossy))
            fail("the output up to the deletion is not " + quoted(expected.substr(BANNER.size())));
        if (!ends_with(text, successful(t.directory_form), lossy)
            && !ends_with(text, not_complete(argument), lossy))
            fail("a confirmed deletion ends neither with " + quoted(successful(t.directory_form))
                + " nor with " + quoted(not_complete(argument)));
        return true;
    }

    void check_status()
    {
        if (r.exit_status != 0 && r.exit_status != 1)
            fail("exit status " + std::to_string(r.exit_status));
        bool ends_found = ends_with(text, NOTHING_FOUND, lossy);
        bool ends_done = ends_with(text, successful(t.directory_form), lossy);
        if (r.exit_status == 1 && !ends_found && !ends_done)
            fail("exit status 1, but the output ends with neither \"No Files or Directories Found\" nor "
                + quoted(successful(t.directory_form)));
        if (r.exit_status == 0 && (ends_found || ends_done))
            fail("exit status 0 after the message of status 1");
    }

    // A drive that cannot be made current again cannot be put back: then the
    // run must have said so. A directory that cannot be changed back to
    // cannot be put back either: then the run must go no further, since a
    // relative argument now names another directory.
    void check_drives_unchanged(bool validation_fault, bool accepted)
    {
        bool reported = text.find(drive_unreadable(argument.empty() ? 0 : argument[0])) != std::string::npos;
        bool drive_excused = validation_fault
            && (c.fault.which == sim::service::select_drive
                || c.fault.which == sim::service::get_current_drive)
            && reported;
        bool directory_excused
            = validation_fault && c.fault.which == sim::service::change_directory && !accepted;
        if (after.current_drive != before.current_drive && !drive_excused)
            fail(std::string("the current drive was ") + before.current_drive + ": and is "
                + after.current_drive + ":"
                + (validation_fault ? " without a message \"Error Reading Drive\"" : ""));
        for (auto& [letter, dir] : before.current_directories)
            if (after.current_directories[letter] != dir && !directory_excused)
                fail("the current directory of " + std::string(1, letter) + ": was " + dir + " and is "
                    + after.current_directories[letter]
                    + (c.fault.which == sim::service::change_directory && validation_fault && accepted
                            ? ", and the run went on"
                            : ""));
    }

    void check_nothing_changed(const std::string& what)
    {
        if (after.text != before.text)
            fail(what + " changed the disks");
    }

    // Every entry outside what the walk can meet is as it was; what it can
    // meet is gone or, for a file, has had its attributes cleared.
    void check_changes()
    {
        reach can { m };
        if (t.pattern.size() > 6)
            can.removable[t.target] = true;
        if (t.listed_directory >= 0)
            can.walk(t.listed_directory, t.pattern.size());
        for (auto& [path, was] : before.entries) {
            auto known = m.by_path.find(path);
            if (known == m.by_path.end())
                continue; // reported by the set-up check
            int n = known->second;
            auto now = after.entries.find(path);
            std::string where = within(m, n, t.target)
                ? " (inside the target, but not met by the walk)"
                : " (outside the target " + m.nodes[t.target].path + ")";
            if (now == after.entries.end()) {
                if (!can.removable[n])
                    fail(path + " was deleted" + where);
                continue;
            }
            if (now->second == was)
                continue;
            line cleared { was.attribute & 0x18, was.size };
            if (!(can.clearable[n] && now->second == cleared))
                fail(path + " changed from attribute " + hex(was.attribute) + " to "
                    + hex(now->second.attribute) + where);
        }
        for (auto& [path, now] : after.entries)
            if (before.entries.count(path) == 0)
                fail(path + " appeared");
    }

    // After the message of success: a directory target is gone; a drive root
    // keeps only what its listing never shows.
    void check_gone()
    {
        const node& target = m.nodes[t.target];
        if (!target.is_root()) {
            if (after.entries.count(target.path) != 0)
                fail("the deletion was reported successful, but " + target.path + " is still there");
            return;
        }
        for (auto& [path, now] : after.entries) {
            auto known = m.by_path.find(path);
            if (known == m.by_path.end())
                continue;
            int top = known->second;
            while (m.nodes[top].parent != t.target && m.nodes[top].parent >= 0)
                top = m.nodes[top].parent;
            if (m.nodes[top].parent != t.target || is_dot_name(m.nodes[top].name))
                continue;
            if (listed(m.nodes[top].attribute))
                fail("the deletion of " + target.path + " was reported successful, but " + path + " is left");
        }
    }

    // A call that fails in the deletion itself always ends the run as not
    // completely successful.
    void check_failure_reported()
    {
        if (!fired)
            return;
        sim::service s = c.fault.which;
        bool in_walk = s == sim::service::delete_file || s == sim::service::remove_directory
            || s == sim::service::set_file_attributes
            || (s == sim::service::find_first && c.fault.nth > scan_first_calls)
            || (s == sim::service::find_next && c.fault.nth > scan_next_calls);
        if (in_walk && r.exit_status != 0)
            fail(std::string("call ") + std::to_string(c.fault.nth) + " of " + sim::service_name(s)
                + " failed during the deletion, yet the run ended with status "
                + std::to_string(r.exit_status));
    }

    const run_case& c;
    check_result& r;
    model m;
    state before;
    state after;
    bool fired = false;
    bool lossy = false;
    std::string text;
    std::string argument;
    target_info t;
    unsigned scan_first_calls = 0;
    unsigned scan_next_calls = 0;
    std::string expected_start;
};

} // namespace

const char* ending_name(ending e)
{
    switch (e) {
    case ending::help:
        return "help screen";
    case ending::refused:
        return "refused";
    case ending::nothing_found:
        return "nothing found";
    case ending::unreadable:
        return "target unreadable";
    case ending::declined:
        return "declined";
    case ending::incomplete:
        return "not completely successful";
    case ending::successful:
        return "successful";
    case ending::hung:
        return "hung";
    default:
        return "unknown";
    }
}

check_result check(const run_case& c)
{
    check_result r;
    checker(c, r).run();
    return r;
}

std::string report(const run_case& c, const check_result& result)
{
    std::string text = "PROPERTY VIOLATED\n";
    for (const std::string& v : result.violations)
        text += "  - " + v + "\n";
    text += "case:\n" + describe(c);
    text += "transcript:\n";
    size_t at = 0;
    while (at < result.transcript.size()) {
        size_t end = result.transcript.find('\n', at);
        end = end == std::string::npos ? result.transcript.size() : end + 1;
        text += "  " + quoted(result.transcript.substr(at, end - at)) + "\n";
        at = end;
    }
    text += "exit status: " + std::to_string(result.exit_status) + "\n";
    text += "disks before:\n" + result.trees_before + "disks after:\n" + result.trees_after;
    return text;
}

} // namespace prop

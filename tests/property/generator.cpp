/*
 * Builds a whole case from one seed: drives first, then the tree, the current directories, the
 * argument, and last the keys and standard input. Each stage reads what earlier ones left in the
 * case, so the order matters: tokens hold positions in the directory list, which must not shift
 * once an argument is spelled. Every choice comes from the one generator passed by reference, so
 * adding, dropping or reordering a draw changes all that follows for a seed. Entries name their
 * parent by index, or by -1 - slot for a root, and are only appended, so a parent stands before
 * its children.
 */
#include "generator.h"

#include <algorithm>

namespace prop {

// The state only moves on by a fixed odd step and the mixing works on a copy, so all 2^64 states
// occur before one repeats and any seed will do, zero included. The unsigned arithmetic wraps by
// design.
uint64_t random::next()
{
    // splitmix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

// A slot also gives the number of its root as a parent, -1 - slot: A: is -1, B: is -2 and C: is
// -3.
constexpr int SLOT_A = 0;
constexpr int SLOT_B = 1;
constexpr int SLOT_C = 2;

// A weight is a share of the table's sum, not a percentage, so a row can be added without
// adjusting the others.
struct weighted {
    unsigned weight;
    uint8_t attribute;
};

// Plain, read-only and archive files and plain directories mostly; the odd
// values that the listing rules treat apart often enough to matter.
constexpr weighted ATTRIBUTES[] = {
    { 28, 0x20 },
    { 10, 0x00 },
    { 10, 0x21 },
    { 8, 0x01 },
    { 26, 0x10 },
    { 2, 0x11 },
    { 2, 0x30 },
    { 1, 0x31 },
    { 2, 0x02 },
    { 1, 0x04 },
    { 1, 0x22 },
    { 2, 0x12 },
    { 1, 0x14 },
    { 1, 0x08 },
    { 1, 0x40 },
    { 1, 0x90 },
};

// Walks the table, taking each weight off the drawn number until it falls inside a row. A draw of
// 40 passes 28 (12 left) and 10 (2 left) and lands in the third row, 0x21.
uint8_t pick_attribute(random& g)
{
    unsigned total = 0;
    for (const weighted& w : ATTRIBUTES)
        total += w.weight;
    unsigned at = g.below(total);
    for (const weighted& w : ATTRIBUTES) {
        if (at < w.weight)
            return w.attribute;
        at -= w.weight;
    }
    // The draw lies below the sum of the weights, so the loop has returned by now; this line only
    // gives the function a value on every path.
    return 0x20;
}

// Draws from the first letters of NAME_ALPHABET only, so alphabet must not exceed its length. The
// smaller it is, the more often names repeat.
std::string letters(random& g, unsigned count, unsigned alphabet)
{
    std::string s;
    for (unsigned i = 0; i < count; ++i)
        s += NAME_ALPHABET[g.below(alphabet)];
    return s;
}

// Short names from two letters collide often, so that an argument's
// components and the tree's names meet; the longest fill the 8.3 form.
std::string pick_name(random& g, bool long_names)
{
    if (long_names || g.chance(8)) {
        // One draw after the other: the order of operands is not fixed.
        std::string name = letters(g, MAX_BASE, 8);
        name += '.';
        return name + letters(g, MAX_EXTENSION, 8);
    }
    // One or two letters out of two make just six possible names, which is what brings about the
    // collisions.
    if (g.chance(70))
        return letters(g, 1 + g.below(2), 2);
    std::string name = letters(g, 1 + g.below(MAX_BASE), 4);
    // Zero means no extension, and then no dot either.
    unsigned extension = g.below(MAX_EXTENSION + 1);
    if (extension > 0) {
        name += '.';
        name += letters(g, extension, 3);
    }
    return name;
}

// Half of the sizes are small; the rest are zero or lie where 32-bit sums overflow or a sign bit
// shows. In the 95 branch the shift leaves 31 bits, so adding 0x80000000 reaches 0xFFFFFFFF at
// most and never wraps.
uint32_t pick_size(random& g)
{
    unsigned r = g.below(100);
    if (r < 20)
        return 0;
    if (r < 70)
        return g.below(5000);
    if (r < 85)
        return static_cast<uint32_t>(g.next());
    if (r < 95)
        return 0x80000000u + static_cast<uint32_t>(g.next() >> 33);
    return 0xFFFFFFFFu;
}

// Names need to be unique only within one parent; the same name under another directory is
// welcome.
bool taken(const run_case& c, int parent, const std::string& name)
{
    for (const entry& e : c.entries)
        if (e.parent == parent && e.name == name)
            return true;
    return false;
}

std::vector<int> present_slots(const run_case& c)
{
    std::vector<int> slots;
    for (int slot = 0; slot < DRIVE_SLOTS; ++slot)
        if (has_drive(c, slot))
            slots.push_back(slot);
    return slots;
}

// Directories as the tokens count them: -1 - slot for a root, else an entry.
std::vector<int> directories_on(const run_case& c, int slot)
{
    // The root comes first, so the list is never empty and callers may index it or take back()
    // unchecked. Entries follow in the order they were added, which makes back() the newest
    // directory.
    std::vector<int> list { -1 - slot };
    for (size_t i = 0; i < c.entries.size(); ++i)
        if (is_directory_attribute(c.entries[i].attribute) && !is_dot_name(c.entries[i].name)
            && drive_slot_of(c, static_cast<int>(i)) == slot)
            list.push_back(static_cast<int>(i));
    return list;
}

// Refuses a duplicate name or a full tree and then leaves the case as it was, without drawing a
// size. After a success the new entry's index is entries.size() - 1, which grow_chain relies on.
bool add_entry(run_case& c, random& g, int parent, uint8_t attribute, const std::string& name)
{
    if (taken(c, parent, name) || c.entries.size() >= MAX_ENTRIES)
        return false;
    entry e { parent, name, attribute, is_directory_attribute(attribute) ? 0 : pick_size(g) };
    c.entries.push_back(e);
    return true;
}

// The first entry of a root is judged by its own rule, and only there does it
// matter: it gets the values that rule tells apart more often.
constexpr uint8_t FIRST_IN_ROOT[] = { 0x21, 0x11, 0x30, 0x31, 0x40, 0x01, 0x00, 0x10, 0x20, 0x02 };

bool is_empty(const run_case& c, int directory)
{
    for (const entry& e : c.entries)
        if (e.parent == directory)
            return false;
    return true;
}

// The count is an upper limit: an entry that finds no free name is dropped.
void grow_tree(run_case& c, random& g, unsigned count)
{
    std::vector<int> slots = present_slots(c);
    for (unsigned i = 0; i < count; ++i) {
        // C: gets half of the entries, A: a quarter, and the last quarter goes to any drive
        // present. A: is taken without a test because generate puts it in every case.
        int slot = g.chance(50) && has_drive(c, SLOT_C) ? SLOT_C
            : g.chance(50)                              ? SLOT_A
                                                        : slots[g.below(static_cast<unsigned>(slots.size()))];
        std::vector<int> dirs = directories_on(c, slot);
        // The newest directory half of the time, so that the tree gets deep.
        int parent = g.chance(50) ? dirs.back() : dirs[g.below(static_cast<unsigned>(dirs.size()))];
        // The last chance is drawn only for a root that is still empty. A root that already lists
        // "." and ".." is not, so its next entry gets an ordinary attribute.
        uint8_t attribute = parent < 0 && is_empty(c, parent) && g.chance(50)
            ? FIRST_IN_ROOT[g.below(sizeof FIRST_IN_ROOT)]
            : pick_attribute(g);
        // Only the name is drawn again; the parent and the attribute stay.
        for (int attempt = 0; attempt < 3; ++attempt)
            if (add_entry(c, g, parent, attribute, pick_name(g, false)))
                break;
    }
}

// A name of exactly this length (1-12), in 8.3 form.
std::string name_of_length(random& g, unsigned length)
{
    return dos_names::name_of_length(length, [&g] { return NAME_ALPHABET[g.below(8)]; });
}

// A chain of directories with the longest names, deeper than a 260-byte
// pattern reaches, with files along it. Its deeper levels also hold
// subdirectories with names of every length, each with a file in it, so that
// for any argument some pattern ends right at the limit and some just past it.
void grow_chain(run_case& c, random& g, int slot)
{
    int parent = -1 - slot;
    // From 17 to 24 levels. Below the first, each adds 13 characters, a 12-character name and its
    // separator, so 24 levels make a path of at least 3 + 1 + 23 * 13 = 303.
    unsigned depth = 17 + g.below(8);
    for (unsigned level = 0; level < depth; ++level) {
        if (g.chance(40)) {
            uint8_t attribute = g.chance(20) ? 0x21 : 0x20;
            add_entry(c, g, parent, attribute, pick_name(g, false));
        }
        if (level >= 14) {
            // Steps of one to three skip some lengths on one level, for example 2, 5, 6, 9, 11;
            // other levels fill the gaps.
            for (unsigned length = 1 + g.below(3); length <= 12; length += 1 + g.below(3)) {
                if (add_entry(c, g, parent, 0x10, name_of_length(g, length))) {
                    int side = static_cast<int>(c.entries.size() - 1);
                    add_entry(c, g, side, 0x20, pick_name(g, false));
                }
            }
        }
        // A name already used by a file or side directory here, or a full tree, ends the chain
        // early, without the last file.
        if (!add_entry(c, g, parent, 0x10, pick_name(g, level > 0)))
            return;
        // Must follow the successful add directly, as the index is that of the last entry.
        parent = static_cast<int>(c.entries.size() - 1);
    }
    add_entry(c, g, parent, 0x20, pick_name(g, true));
}

// Turns an entry index or root number into the operand that name and path tokens carry. A
// directory missing from the list also gives 0, so pass only listed ones.
unsigned position_of(const run_case& c, int directory)
{
    std::vector<int> list = directory_list(c);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == directory)
            return static_cast<unsigned>(i);
    return 0;
}

// The path from just below the root down to the directory, without the root itself: entry 5 inside
// entry 2 inside C: gives { 2, 5 }, and any root gives an empty chain.
std::vector<int> chain_to(const run_case& c, int directory)
{
    std::vector<int> chain;
    for (int d = directory; d >= 0; d = c.entries[d].parent)
        chain.push_back(d);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// Returns -1 if there is no child. This cannot be mistaken for the root of A:, since a child is an
// entry and its index is never negative.
int child_directory(const run_case& c, random& g, int directory)
{
    std::vector<int> children;
    for (size_t i = 0; i < c.entries.size(); ++i)
        if (c.entries[i].parent == directory && is_directory_attribute(c.entries[i].attribute)
            && !is_dot_name(c.entries[i].name))
            children.push_back(static_cast<int>(i));
    return children.empty() ? -1 : children[g.below(static_cast<unsigned>(children.size()))];
}

// Collects the tokens of one argument. The letter case and the use of slashes are drawn once, so
// they hold for the whole spelling. It keeps references to the case and the generator, so both
// must outlive it, and the tree must not change meanwhile.
class speller {
public:
    speller(const run_case& c, random& g)
        : c(c)
        , g(g)
    {
        slash = g.chance(10);
        lower = g.chance(15);
    }

    void drive(int slot)
    {
        tokens.push_back(
            make_token(token_kind::drive, lower, static_cast<unsigned>(DRIVE_LETTERS[slot] - 'A')));
        tokens.push_back(make_token(token_kind::colon));
    }
    void separator()
    {
        // Even in a spelling with slashes each separator is drawn anew, so both kinds get mixed in
        // one path.
        tokens.push_back(make_token(token_kind::separator, slash && g.chance(50)));
        if (g.chance(3))
            tokens.push_back(make_token(token_kind::separator));
    }
    void name(int directory)
    {
        tokens.push_back(make_token(token_kind::name, lower, position_of(c, directory)));
    }

    // Down from a directory through the chain, with now and then a "." or a
    // step into a child and back.
    void down(const std::vector<int>& chain, size_t from, bool leading_separator)
    {
        // Components before from are already covered by what was written earlier. The first one
        // written gets a separator only if the caller says that something stands before it.
        for (size_t i = from; i < chain.size(); ++i) {
            if (i > from || leading_separator)
                separator();
            if (g.chance(5)) {
                tokens.push_back(make_token(token_kind::dot));
                separator();
            }
            name(chain[i]);
            // The detour ends where it began, so the target stays the same: A\B may become
            // A\K\..\B, where K is a child of A.
            int child = g.chance(6) ? child_directory(c, g, chain[i]) : -1;
            if (child >= 0) {
                separator();
                name(child);
                separator();
                tokens.push_back(make_token(token_kind::dot_dot));
            }
        }
    }

    void absolute(int directory)
    {
        drive(drive_slot_of(c, directory));
        std::vector<int> chain = chain_to(c, directory);
        // Added directly and not through separator(), so the one after the colon is never doubled
        // here.
        tokens.push_back(make_token(token_kind::separator, slash));
        down(chain, 0, false);
        if (g.chance(8))
            separator();
    }

    // From the drive's current directory: up to the common ancestor with
    // "..", then down.
    void relative(int directory)
    {
        int slot = drive_slot_of(c, directory);
        drive(slot);
        std::vector<int> target = chain_to(c, directory);
        std::vector<int> here = chain_to(c, c.current_directory[slot]);
        size_t common = 0;
        // With the current directory { 2, 5 } and the target { 2, 7 }, common becomes 1: one ".."
        // leaves entry 5, and down() then names entry 7.
        while (common < target.size() && common < here.size() && target[common] == here[common])
            ++common;
        bool any = false;
        for (size_t up = common; up < here.size(); ++up) {
            if (any)
                separator();
            tokens.push_back(make_token(token_kind::dot_dot));
            any = true;
        }
        // The target is the current directory itself, so neither ".." nor a name would be written;
        // a "." stands for it.
        if (common == target.size() && !any) {
            tokens.push_back(make_token(token_kind::dot));
            any = true;
        }
        // Without a ".." before it the first name must follow the colon directly, as in C:NAME. A
        // separator there would make the path start at the root.
        down(target, common, any);
    }

    void full_path(int directory)
    {
        // A single token stands for the entire path, so only its end can vary.
        tokens.push_back(make_token(token_kind::path, lower, position_of(c, directory)));
        if (g.chance(10))
            separator();
        else if (g.chance(10)) {
            separator();
            tokens.push_back(make_token(token_kind::dot));
        }
    }

    std::vector<token> tokens;

private:
    const run_case& c;
    random& g;
    bool slash;
    bool lower;
};

// Prefers directories with the bare attribute 0x10 and takes others now and then. With both kinds
// of list filled, about 6 in 100 draws give -1, which here means that no entry was chosen, not the
// root of A:.
int pick_target(const run_case& c, random& g)
{
    std::vector<int> plain;
    std::vector<int> any;
    for (size_t i = 0; i < c.entries.size(); ++i) {
        if (!is_directory_attribute(c.entries[i].attribute) || is_dot_name(c.entries[i].name))
            continue;
        any.push_back(static_cast<int>(i));
        if (c.entries[i].attribute == 0x10)
            plain.push_back(static_cast<int>(i));
    }
    if (!plain.empty() && g.chance(80))
        return plain[g.below(static_cast<unsigned>(plain.size()))];
    if (!any.empty() && g.chance(70))
        return any[g.below(static_cast<unsigned>(any.size()))];
    return -1;
}

std::vector<token> root_spelling(const run_case& c, random& g, int slot)
{
    speller s(c, g);
    switch (g.below(6)) {
    case 0:
        s.drive(slot);
        break;
    // Two of the six cases share the plain form, drive and separator, so it comes up twice as
    // often as each other one.
    case 1:
    case 2:
        s.drive(slot);
        s.separator();
        break;
    case 3:
        s.drive(slot);
        s.tokens.push_back(make_token(token_kind::separator, true));
        break;
    case 4:
        s.drive(slot);
        s.separator();
        s.tokens.push_back(make_token(token_kind::dot));
        break;
    // Goes into a child and back up, or, where the root has no child directory, straight up from
    // the root.
    default: {
        s.drive(slot);
        s.separator();
        int child = child_directory(c, g, -1 - slot);
        if (child >= 0) {
            s.name(child);
            s.separator();
        }
        s.tokens.push_back(make_token(token_kind::dot_dot));
        break;
    }
    }
    return s.tokens;
}

// Nothing in the case records that a refusal is expected: only the argument is stored, and a text
// may by chance name something in the tree.
std::vector<token> refusal(const run_case& c, random& g)
{
    static const char* const texts[] = {
        "C:",
        "C:\\",
        "D:\\",
        "c:x",
        "A:x",
        "b:.",
        "Q:\\DATA",
        "foo",
        "\\TEMP",
        "1:\\X",
        "",
        "\xC3:\\A",
        "\xC1:",
        "C:\\.",
        "C:\\\\",
        "C:\\A\\..",
        "C:\\NOSUCH",
        "C:\\*.*",
        "A:\\A?",
        "C:..",
        "Z:",
        "@:\\",
        "C",
        ":",
    };
    // If the tree has no files, this falls through to the fixed texts.
    if (g.chance(25)) {
        // A file where a directory is wanted.
        std::vector<int> files;
        for (size_t i = 0; i < c.entries.size(); ++i)
            if (!is_directory_attribute(c.entries[i].attribute))
                files.push_back(static_cast<int>(i));
        if (!files.empty())
            return raw_tokens(entry_path(c, files[g.below(static_cast<unsigned>(files.size()))]));
    }
    return raw_tokens(texts[g.below(sizeof texts / sizeof texts[0])]);
}

std::vector<token> noise(random& g)
{
    static const char PATH_BYTES[] = "ABCDEFGHabcdefgh:\\/.*? \t\"QZ01";
    std::vector<token> tokens;
    // Counts tokens, not characters; one path token may stand for many. Zero gives an empty
    // argument.
    unsigned length = g.below(MAX_ARGUMENT + 1);
    for (unsigned i = 0; i < length; ++i) {
        if (g.chance(20)) {
            token_kind kind = static_cast<token_kind>(g.below(TOKEN_KINDS));
            // Drawn in a statement of its own, which leaves one draw inside the call below and so
            // a fixed order. Kinds without an operand draw nothing here.
            unsigned operand = kind == token_kind::name || kind == token_kind::path ? g.below(300)
                : kind == token_kind::raw || kind == token_kind::drive              ? g.below(256)
                                                                                    : 0;
            tokens.push_back(make_token(kind, g.chance(30), operand));
        } else if (g.chance(70))
            tokens.push_back(make_token(token_kind::raw, false,
                static_cast<unsigned char>(PATH_BYTES[g.below(sizeof PATH_BYTES - 1)])));
        else
            tokens.push_back(make_token(token_kind::raw, false, g.below(256)));
    }
    return tokens;
}

// The limits add up: 68 in 100 cases press y at once, then come shares of 8, 6, 4, 3, 6 and 2, and
// the last 3 have no key at all.
std::vector<int> pick_keys(random& g)
{
    unsigned r = g.below(100);
    if (r < 68)
        return { 'y' };
    if (r < 76)
        return { 'Y' };
    if (r < 82)
        return { 'x', '\r', ' ', 'y' };
    if (r < 86)
        return { 0, 'Y', 'y' }; // the scan code of Shift+F6 is 59h, a Y
    if (r < 89)
        return { 0, 'Y' };
    if (r < 95)
        return { 'n' };
    if (r < 97)
        return { 'N', 'y' };
    return {};
}

std::string repeat(const std::string& text, unsigned times)
{
    std::string s;
    for (unsigned i = 0; i < times; ++i)
        s += text;
    return s;
}

std::string pick_input(random& g, size_t entries)
{
    // One answer for each entry and four to spare, so that a tree full of questions does not run
    // out of them. The limit is divided by 3 because "y\r\n" takes three bytes.
    unsigned answers = static_cast<unsigned>(std::min<size_t>(entries + 4, MAX_STANDARD_INPUT / 3));
    unsigned r = g.below(100);
    if (r < 62)
        return repeat("y\r\n", answers);
    if (r < 68)
        return repeat("Y\n", answers);
    if (r < 74)
        return repeat("yes\r\n", answers / 2 + 1);
    if (r < 79)
        return "\r\n" + repeat("y\r\n", answers);
    if (r < 84)
        return "n\r\n";
    if (r < 89)
        return "";
    // 1Ah is the DOS end-of-file character, so one more yes stands behind the end of the text.
    if (r < 94)
        return "y\r\ny\r\n\x1Ay\r\n";
    std::string s;
    for (unsigned i = g.below(20); i > 0; --i)
        s += static_cast<char>(g.below(256));
    return s;
}

} // namespace

run_case generate(uint64_t seed, tree_size size)
{
    random g(seed);
    run_case c;
    // A: and C: are in every case; grow_tree, grow_chain and the choice of a target root count on
    // that.
    c.drive_mask = 1u << SLOT_A | 1u << SLOT_C;
    if (g.chance(50))
        c.drive_mask |= 1u << SLOT_B;
    for (int slot = 3; slot < DRIVE_SLOTS; ++slot)
        if (g.chance(15))
            c.drive_mask |= 1u << slot;
    std::vector<int> slots = present_slots(c);
    unsigned r = g.below(100);
    c.current_drive = r < 60 ? SLOT_C : r < 80 ? SLOT_A : slots[g.below(static_cast<unsigned>(slots.size()))];

    // Now and then a root lists "." and ".." first, as DOSBox lists a host
    // folder.
    for (int slot : slots)
        if (g.chance(5)) {
            uint8_t attribute = g.chance(70) ? 0x10 : 0x30;
            // Added before anything else so that they come first in their root. They are never
            // picked as a parent or target, because the directory helpers pass over dot names.
            c.entries.push_back({ -1 - slot, ".", attribute, 0 });
            c.entries.push_back({ -1 - slot, "..", attribute, 0 });
        }

    // A small tree draws below 60 and so gets only the first two shapes, at most 20 additions,
    // which keeps a sweep over its calls short.
    unsigned shape = size == tree_size::small ? g.below(60) : g.below(100);
    if (shape < 8)
        grow_tree(c, g, g.below(4));
    else if (shape < 60)
        grow_tree(c, g, 4 + g.below(17));
    else if (shape < 82)
        grow_tree(c, g, 20 + g.below(61));
    else if (shape < 90)
        grow_tree(c, g, 100 + g.below(251));
    else {
        grow_chain(c, g, g.chance(50) ? SLOT_C : SLOT_A);
        grow_tree(c, g, g.below(20));
    }

    // Has to wait for the finished tree, since any directory in it may become current.
    for (int slot : slots) {
        std::vector<int> dirs = directories_on(c, slot);
        if (g.chance(30))
            c.current_directory[slot] = dirs[g.below(static_cast<unsigned>(dirs.size()))];
        // A current directory at the root is -1 on every drive, while directories_on numbers roots
        // by slot: the -3 of C: becomes -1 here.
        if (c.current_directory[slot] < -1)
            c.current_directory[slot] = -1;
    }

    r = g.below(100);
    c.words = r < 3 ? 0 : r < 6 ? 2 : 1;

    r = g.below(100);
    int target = g.chance(15) ? -1 : pick_target(c, g);
    // Without a target, one case in five fails this test although r is below 75, and then takes
    // the refusal branch.
    if (r < 75 && (target >= 0 || g.chance(80))) {
        if (target < 0) {
            // Mostly A:, then B: if present, because these are the drives whose roots the checker
            // allows to change.
            int slot = g.chance(70) ? SLOT_A : has_drive(c, SLOT_B) ? SLOT_B : SLOT_C;
            c.argument = root_spelling(c, g, slot);
        } else {
            speller s(c, g);
            unsigned how = g.below(100);
            if (how < 45)
                s.absolute(target);
            else if (how < 70)
                s.relative(target);
            else
                s.full_path(target);
            c.argument = s.tokens;
        }
    } else if (r < 90) {
        c.argument = refusal(c, g);
    } else {
        c.argument = noise(g);
    }

    c.keys = pick_keys(g);
    // Comes after the tree is complete, as the number of answers depends on its entries.
    c.standard_input = pick_input(g, c.entries.size());
    return c;
}

// The counts must come from a run of this same case, or the chosen call may never be made.
run_case with_fault(const run_case& c, const check_result& fault_free, uint64_t seed)
{
    // The tests pass the seed that also generated the case; changing it here gives the fault a
    // sequence of its own.
    random g(seed ^ 0xFA017ull);
    std::vector<int> called;
    for (int i = 0; i < sim::SERVICE_COUNT; ++i)
        if (fault_free.calls[i] > 0)
            called.push_back(i);
    run_case faulty = c;
    // With no call to fail, the case goes back unchanged and its fault is not switched on.
    if (called.empty())
        return faulty;
    int which = called[g.below(static_cast<unsigned>(called.size()))];
    faulty.fault.active = true;
    faulty.fault.which = static_cast<sim::service>(which);
    // Calls count from 1, so with 3 calls made this gives 1, 2 or 3, and the run gets as far as
    // the failing one.
    faulty.fault.nth = 1 + g.below(fault_free.calls[which]);
    faulty.fault.error = FAULT_ERRORS[g.below(FAULT_ERROR_COUNT)];
    return faulty;
}

std::vector<uint8_t> random_bytes(uint64_t seed, size_t max_size)
{
    random g(seed);
    // Any length from 0 to max_size, both included; max_size + 1 has to fit an unsigned.
    std::vector<uint8_t> bytes(g.below(static_cast<unsigned>(max_size + 1)));
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(g.below(256));
    return bytes;
}

} // namespace prop

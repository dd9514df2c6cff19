// The byte format of a case, as the fuzzer feeds it. Every byte string decodes
// to some case: a field cut off by the end of the input takes its default, and
// a list stops where the input ends.
//
//   byte 0      drive mask: bit i = drive DRIVE_LETTERS[i] (0 means C: alone)
//   byte 1      current drive: index among the drives present (modulo)
//   byte 2      words on the command line: %8 == 0 none (help), == 1 two, else one
//   byte 3      failing service, modulo SERVICE_BYTE_MODULUS: a value below
//               sim::SERVICE_COUNT is the sim::service of that number, any
//               other means no call fails
//   bytes 4-5   which call of it fails, less one (little endian)
//   byte 6      the DOS error it reports: index into FAULT_ERRORS (modulo)
//   bytes 7-8   number of entries (little endian, at most MAX_ENTRIES), then
//               each entry:
//       parent    which directory holds it, counted back from the directory
//                 added last (0), over all directories so far with the drive
//                 roots first; 255 is followed by two more bytes to add to it
//       attribute any byte; 10h set makes it a directory
//       shape     bits 0-2: base name length less one (1-8), bits 3-4:
//                 extension length (0-3); bit 5 in a drive root: the name is
//                 "." (bit 6 clear) or ".." (bit 6 set), and no letters follow
//       letters   one byte per letter, base then extension:
//                 NAME_ALPHABET[b % NAME_ALPHABET_SIZE]
//       size      files only: a class byte c, then by c & 7: 0 zero; 1 one
//                 byte; 2 two bytes; 3 four bytes (little endian); 4 2^31 plus
//                 one byte; 5 2^32-1 less one byte; 6 c >> 3; 7 2^31-1 plus one
//                 byte
//               An entry whose name its directory already holds is dropped.
//   per drive present, in mask order: its current directory, two bytes
//               (little endian) modulo (1 + the number of directories on it),
//               0 the root, k the k-th directory
//   byte        number of argument tokens, then each: a tag byte (bits 0-2 the
//               token_kind, bit 3 its flag) and its operand: one byte for raw
//               and drive, two (little endian) for name and path, none else;
//               the text is cut to MAX_ARGUMENT bytes
//   byte        number of keys, then one byte per key
//   2 bytes     length of standard input (little endian, at most
//               MAX_STANDARD_INPUT), then the bytes
#include "run_case.h"

#include <cstdio>

namespace prop {

namespace {

// Byte 3 modulo 32: the services, then values that mean no failing call.
constexpr unsigned SERVICE_BYTE_MODULUS = 32;
constexpr unsigned NO_FAULT = SERVICE_BYTE_MODULUS - 1;
static_assert(sim::SERVICE_COUNT <= static_cast<int>(NO_FAULT), "byte 3 leaves no value for no fault");

class reader {
public:
    reader(const uint8_t* data, size_t size)
        : data(data)
        , size(size)
    {
    }
    bool at_end() const { return position >= size; }
    unsigned byte() { return at_end() ? 0 : data[position++]; }
    unsigned word()
    {
        unsigned low = byte();
        return low | byte() << 8;
    }
    uint32_t word32()
    {
        uint32_t low = word();
        return low | static_cast<uint32_t>(word()) << 16;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

class writer {
public:
    void byte(unsigned value) { bytes.push_back(static_cast<uint8_t>(value)); }
    void word(unsigned value)
    {
        byte(value & 0xFF);
        byte(value >> 8);
    }
    void word32(uint32_t value)
    {
        word(value & 0xFFFF);
        word(value >> 16);
    }
    std::vector<uint8_t> bytes;
};

using dos_names::lower;
using dos_names::same_name;

bool name_taken(const run_case& c, int parent, const std::string& name)
{
    for (const entry& e : c.entries)
        if (e.parent == parent && same_name(e.name, name))
            return true;
    return false;
}

int letter_index(char letter)
{
    for (int i = 0; NAME_ALPHABET[i] != 0; ++i)
        if (NAME_ALPHABET[i] == letter)
            return i;
    return 0;
}

constexpr uint32_t TWO_31 = 0x80000000u;

uint32_t decode_size(reader& r)
{
    unsigned c = r.byte();
    switch (c & 7) {
    case 0:
        return 0;
    case 1:
        return r.byte();
    case 2:
        return r.word();
    case 3:
        return r.word32();
    case 4:
        return TWO_31 + r.byte();
    case 5:
        return 0xFFFFFFFFu - r.byte();
    case 6:
        return c >> 3;
    default:
        return TWO_31 - 1 + r.byte();
    }
}

void encode_size(writer& w, uint32_t size)
{
    if (size == 0) {
        w.byte(0);
    } else if (size < 32) {
        w.byte(6 | size << 3);
    } else if (size < 256) {
        w.byte(1);
        w.byte(size);
    } else if (size < 65536) {
        w.byte(2);
        w.word(size);
    } else {
        w.byte(3);
        w.word32(size);
    }
}

std::vector<int> roots(const run_case& c)
{
    std::vector<int> list;
    for (int slot = 0; slot < DRIVE_SLOTS; ++slot)
        if (has_drive(c, slot))
            list.push_back(-1 - slot);
    return list;
}

// The directories of one drive, in entry order.
std::vector<int> directories_on(const run_case& c, int slot)
{
    std::vector<int> list;
    for (size_t i = 0; i < c.entries.size(); ++i)
        if (is_directory_attribute(c.entries[i].attribute) && !is_dot_name(c.entries[i].name)
            && drive_slot_of(c, static_cast<int>(i)) == slot)
            list.push_back(static_cast<int>(i));
    return list;
}

void append_token(std::string& text, const run_case& c, const std::vector<int>& directories, const token& t)
{
    auto cased = [&](std::string s) {
        if (t.flag)
            for (char& ch : s)
                ch = lower(ch);
        return s;
    };
    switch (t.kind) {
    case token_kind::raw:
        text += static_cast<char>(t.operand & 0xFF);
        break;
    case token_kind::drive: {
        char letter = static_cast<char>('A' + (t.operand & 0xFF) % 26);
        text += t.flag ? lower(letter) : letter;
        break;
    }
    case token_kind::colon:
        text += ':';
        break;
    case token_kind::separator:
        text += t.flag ? '/' : '\\';
        break;
    case token_kind::dot:
        text += '.';
        break;
    case token_kind::dot_dot:
        text += "..";
        break;
    case token_kind::name: {
        int directory = directories[t.operand % directories.size()];
        if (directory >= 0)
            text += cased(c.entries[directory].name);
        break;
    }
    case token_kind::path:
        text += cased(directory_path(c, directories[t.operand % directories.size()]));
        break;
    }
}

bool has_operand(token_kind kind)
{
    return kind == token_kind::raw || kind == token_kind::drive;
}

bool has_wide_operand(token_kind kind)
{
    return kind == token_kind::name || kind == token_kind::path;
}

std::string escape_byte(unsigned char b)
{
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", b);
    return text;
}

} // namespace

bool is_directory_attribute(uint8_t attribute)
{
    return (attribute & 0x10) != 0;
}

token make_token(token_kind kind, bool flag, unsigned operand)
{
    token t;
    t.kind = kind;
    t.flag = flag;
    t.operand = static_cast<uint16_t>(operand);
    return t;
}

std::vector<token> raw_tokens(const std::string& text)
{
    std::vector<token> tokens;
    for (size_t i = 0; i < text.size() && tokens.size() < MAX_ARGUMENT; ++i)
        tokens.push_back(make_token(token_kind::raw, false, static_cast<unsigned char>(text[i])));
    return tokens;
}

bool run_case::operator==(const run_case& other) const
{
    if (entries.size() != other.entries.size())
        return false;
    for (size_t i = 0; i < entries.size(); ++i) {
        const entry& a = entries[i];
        const entry& b = other.entries[i];
        if (a.parent != b.parent || a.name != b.name || a.attribute != b.attribute || a.size != b.size)
            return false;
    }
    for (int slot = 0; slot < DRIVE_SLOTS; ++slot)
        if (current_directory[slot] != other.current_directory[slot])
            return false;
    return drive_mask == other.drive_mask && current_drive == other.current_drive && words == other.words
        && argument == other.argument && keys == other.keys && standard_input == other.standard_input
        && fault == other.fault;
}

bool has_drive(const run_case& c, int slot)
{
    return slot >= 0 && slot < DRIVE_SLOTS && (c.drive_mask >> slot & 1) != 0;
}

std::vector<int> directory_list(const run_case& c)
{
    std::vector<int> list = roots(c);
    for (size_t i = 0; i < c.entries.size(); ++i)
        if (is_directory_attribute(c.entries[i].attribute) && !is_dot_name(c.entries[i].name))
            list.push_back(static_cast<int>(i));
    return list;
}

int drive_slot_of(const run_case& c, int directory)
{
    while (directory >= 0)
        directory = c.entries[directory].parent;
    return -1 - directory;
}

std::string entry_path(const run_case& c, int index)
{
    const entry& e = c.entries[index];
    return dos_names::child_path(directory_path(c, e.parent), e.name);
}

std::string directory_path(const run_case& c, int directory)
{
    if (directory < 0)
        return dos_names::root_path(DRIVE_LETTERS[-1 - directory]);
    return entry_path(c, directory);
}

std::string argument_text(const run_case& c)
{
    std::vector<int> directories = directory_list(c);
    std::string text;
    for (const token& t : c.argument) {
        append_token(text, c, directories, t);
        if (text.size() >= MAX_ARGUMENT)
            break;
    }
    if (text.size() > MAX_ARGUMENT)
        text.resize(MAX_ARGUMENT);
    return text;
}

std::vector<std::string> words_of(const run_case& c)
{
    if (c.words == 0)
        return {};
    if (c.words == 1)
        return { argument_text(c) };
    return { argument_text(c), "MORE" };
}

run_case decode(const uint8_t* data, size_t size)
{
    reader r(data, size);
    run_case c;

    c.drive_mask = r.byte();
    if (c.drive_mask == 0)
        c.drive_mask = 1u << 2;
    std::vector<int> present = roots(c);
    c.current_drive = -1 - present[r.byte() % present.size()];

    unsigned words = r.byte() % 8;
    c.words = words == 0 ? 0 : words == 1 ? 2 : 1;

    unsigned which = r.byte() % SERVICE_BYTE_MODULUS;
    unsigned nth = r.word() + 1;
    unsigned error = r.byte() % FAULT_ERROR_COUNT;
    if (which < static_cast<unsigned>(sim::SERVICE_COUNT)) {
        c.fault.active = true;
        c.fault.which = static_cast<sim::service>(which);
        c.fault.nth = nth;
        c.fault.error = FAULT_ERRORS[error];
    }

    unsigned count = r.word();
    if (count > MAX_ENTRIES)
        count = MAX_ENTRIES;
    std::vector<int> directories = present;
    for (unsigned i = 0; i < count && !r.at_end(); ++i) {
        unsigned back = r.byte();
        if (back == 255)
            back += r.word();
        entry e;
        e.parent = directories[directories.size() - 1 - back % directories.size()];
        e.attribute = static_cast<uint8_t>(r.byte());
        unsigned shape = r.byte();
        if ((shape & 0x20) != 0 && e.parent < 0) {
            e.name = (shape & 0x40) != 0 ? ".." : ".";
        } else {
            unsigned base = 1 + (shape & 7);
            unsigned extension = (shape >> 3) & 3;
            for (unsigned k = 0; k < base; ++k)
                e.name += NAME_ALPHABET[r.byte() % NAME_ALPHABET_SIZE];
            if (extension > 0) {
                e.name += '.';
                for (unsigned k = 0; k < extension; ++k)
                    e.name += NAME_ALPHABET[r.byte() % NAME_ALPHABET_SIZE];
            }
        }
        e.size = is_directory_attribute(e.attribute) ? 0 : decode_size(r);
        if (name_taken(c, e.parent, e.name))
            continue;
        c.entries.push_back(e);
        if (is_directory_attribute(e.attribute) && !is_dot_name(e.name))
            directories.push_back(static_cast<int>(c.entries.size() - 1));
    }

    for (int slot = 0; slot < DRIVE_SLOTS; ++slot) {
        if (!has_drive(c, slot))
            continue;
        std::vector<int> on_drive = directories_on(c, slot);
        unsigned pick = r.word() % (1 + on_drive.size());
        c.current_directory[slot] = pick == 0 ? -1 : on_drive[pick - 1];
    }

    unsigned tokens = r.byte();
    for (unsigned i = 0; i < tokens && !r.at_end(); ++i) {
        unsigned tag = r.byte();
        token t;
        t.kind = static_cast<token_kind>(tag & 7);
        t.flag = (tag & 8) != 0;
        if (has_operand(t.kind))
            t.operand = static_cast<uint16_t>(r.byte());
        else if (has_wide_operand(t.kind))
            t.operand = static_cast<uint16_t>(r.word());
        c.argument.push_back(t);
    }

    unsigned keys = r.byte();
    for (unsigned i = 0; i < keys && !r.at_end(); ++i)
        c.keys.push_back(static_cast<int>(r.byte()));

    unsigned input = r.word();
    if (input > MAX_STANDARD_INPUT)
        input = MAX_STANDARD_INPUT;
    for (unsigned i = 0; i < input && !r.at_end(); ++i)
        c.standard_input += static_cast<char>(r.byte());
    return c;
}

std::vector<uint8_t> encode(const run_case& c)
{
    writer w;
    w.byte(c.drive_mask);
    std::vector<int> present = roots(c);
    unsigned current = 0;
    for (size_t i = 0; i < present.size(); ++i)
        if (present[i] == -1 - c.current_drive)
            current = static_cast<unsigned>(i);
    w.byte(current);
    w.byte(c.words == 0 ? 0 : c.words == 2 ? 1 : 2);

    w.byte(c.fault.active ? static_cast<unsigned>(c.fault.which) : NO_FAULT);
    w.word(c.fault.nth - 1);
    unsigned error = 0;
    for (int i = 0; i < FAULT_ERROR_COUNT; ++i)
        if (FAULT_ERRORS[i] == c.fault.error)
            error = static_cast<unsigned>(i);
    w.byte(error);

    w.word(static_cast<unsigned>(c.entries.size()));
    std::vector<int> directories = present;
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const entry& e = c.entries[i];
        unsigned back = 0;
        for (size_t k = 0; k < directories.size(); ++k)
            if (directories[k] == e.parent)
                back = static_cast<unsigned>(directories.size() - 1 - k);
        if (back < 255) {
            w.byte(back);
        } else {
            w.byte(255);
            w.word(back - 255);
        }
        w.byte(e.attribute);
        if (is_dot_name(e.name)) {
            w.byte(e.name == "." ? 0x20 : 0x60);
        } else {
            size_t dot = e.name.find('.');
            std::string base = e.name.substr(0, dot);
            std::string extension = dot == std::string::npos ? "" : e.name.substr(dot + 1);
            w.byte(static_cast<unsigned>((base.size() - 1) | extension.size() << 3));
            for (char letter : base)
                w.byte(letter_index(letter));
            for (char letter : extension)
                w.byte(letter_index(letter));
        }
        if (!is_directory_attribute(e.attribute))
            encode_size(w, e.size);
        if (is_directory_attribute(e.attribute) && !is_dot_name(e.name))
            directories.push_back(static_cast<int>(i));
    }

    for (int slot = 0; slot < DRIVE_SLOTS; ++slot) {
        if (!has_drive(c, slot))
            continue;
        std::vector<int> on_drive = directories_on(c, slot);
        unsigned pick = 0;
        for (size_t k = 0; k < on_drive.size(); ++k)
            if (on_drive[k] == c.current_directory[slot])
                pick = static_cast<unsigned>(k + 1);
        w.word(pick);
    }

    w.byte(static_cast<unsigned>(c.argument.size()));
    for (const token& t : c.argument) {
        w.byte(static_cast<unsigned>(t.kind) | (t.flag ? 8 : 0));
        if (has_operand(t.kind))
            w.byte(t.operand);
        else if (has_wide_operand(t.kind))
            w.word(t.operand);
    }

    w.byte(static_cast<unsigned>(c.keys.size()));
    for (int key : c.keys)
        w.byte(static_cast<unsigned>(key));

    w.word(static_cast<unsigned>(c.standard_input.size()));
    for (char b : c.standard_input)
        w.byte(static_cast<unsigned char>(b));
    return w.bytes;
}

std::string quoted(const std::string& bytes)
{
    std::string text = "\"";
    for (char ch : bytes) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (b == '\\')
            text += "\\\\";
        else if (b == '"')
            text += "\\\"";
        else if (b == '\n')
            text += "\\n";
        else if (b == '\r')
            text += "\\r";
        else if (b == '\t')
            text += "\\t";
        else if (b < 0x20 || b >= 0x7F)
            text += escape_byte(b);
        else
            text += ch;
    }
    return text + "\"";
}

std::string describe(const run_case& c)
{
    std::string text = "drives:";
    for (int slot = 0; slot < DRIVE_SLOTS; ++slot)
        if (has_drive(c, slot))
            text += std::string(" ") + DRIVE_LETTERS[slot] + ":";
    text += std::string(" (current ") + DRIVE_LETTERS[c.current_drive] + ":)\ncurrent directories:";
    for (int slot = 0; slot < DRIVE_SLOTS; ++slot)
        if (has_drive(c, slot)) {
            text += ' ';
            text += directory_path(c, c.current_directory[slot] >= 0 ? c.current_directory[slot] : -1 - slot);
        }
    text += "\ntree (listing order):\n";
    if (c.entries.empty())
        text += "  (empty)\n";
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const entry& e = c.entries[i];
        char line[64];
        if (is_directory_attribute(e.attribute))
            std::snprintf(line, sizeof line, "\\  %02X\n", e.attribute);
        else
            std::snprintf(line, sizeof line, "  %02X  %u\n", e.attribute, e.size);
        text += "  " + entry_path(c, static_cast<int>(i)) + line;
    }
    if (c.words == 0) {
        text += "command line: no argument\n";
    } else {
        text += "argument: " + quoted(argument_text(c));
        if (c.words == 2)
            text += " and a second word";
        text += "\n";
    }
    text += "keys:";
    if (c.keys.empty())
        text += " (none)";
    for (int key : c.keys) {
        if (key > 0x20 && key < 0x7F)
            text += std::string(" '") + static_cast<char>(key) + "'";
        else {
            text += ' ';
            text += escape_byte(static_cast<unsigned char>(key));
        }
    }
    text += "\nstandard input: " + quoted(c.standard_input) + "\nfault: ";
    if (c.fault.active) {
        char line[96];
        std::snprintf(line, sizeof line, "call %u of %s fails (error %02Xh)\n", c.fault.nth,
            sim::service_name(c.fault.which), c.fault.error);
        text += line;
    } else {
        text += "none\n";
    }
    return text;
}

void build(const run_case& c, sim::machine& m)
{
    for (int slot = 0; slot < DRIVE_SLOTS; ++slot)
        if (has_drive(c, slot))
            m.add_drive(DRIVE_LETTERS[slot]);
    for (size_t i = 0; i < c.entries.size(); ++i) {
        const entry& e = c.entries[i];
        std::string path = entry_path(c, static_cast<int>(i));
        if (is_directory_attribute(e.attribute))
            m.add_directory(path, e.attribute);
        else
            m.add_file(path, e.size, e.attribute);
    }
    m.set_current_drive(DRIVE_LETTERS[c.current_drive]);
    for (int slot = 0; slot < DRIVE_SLOTS; ++slot)
        if (has_drive(c, slot) && c.current_directory[slot] >= 0)
            m.set_current_directory(directory_path(c, c.current_directory[slot]));
    m.keys = c.keys;
    m.standard_input = c.standard_input;
    if (c.fault.active)
        m.fail(c.fault.which, c.fault.nth, c.fault.error);
}

} // namespace prop

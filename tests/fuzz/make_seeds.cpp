// Writes the fuzzer's seed corpus into the first folder given: a few cases
// made by hand for the corners of the listing rules, and small generated
// cases, one for each way a run can end, fault-free and with a failing call
// (a run whose lost output character leaves its ending unknown is none).
// Into the second folder, if given, it writes the reproducers made by hand of
// the faults found. Run it after a change of the byte format and commit what
// it writes:
//
//     fuzz_seeds tests/fuzz/corpus tests/fuzz/regressions
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "checker.h"
#include "generator.h"

namespace {

using namespace prop;

constexpr unsigned SLOT_A = 0;
constexpr unsigned SLOT_C = 2;

std::string answers(unsigned count)
{
    std::string s;
    for (unsigned i = 0; i < count; ++i)
        s += "y\r\n";
    return s;
}

// A:\ emptied: a subdirectory first, a large file, a read-only directory that
// stops the walk as a file, and hidden, system and volume entries that stay.
run_case root_of_a()
{
    run_case c;
    c.drive_mask = 1u << SLOT_A | 1u << SLOT_C;
    c.current_drive = SLOT_C;
    int a = -1 - static_cast<int>(SLOT_A);
    c.entries = {
        { a, "SUB", 0x10, 0 },
        { 0, "C", 0x01, 3 },
        { a, "B.TXT", 0x20, 0x80000000u },
        { a, "HIDDEN", 0x02, 5 },
        { a, "SYSTEM.SYS", 0x04, 7 },
        { a, "LABEL", 0x08, 0 },
        { a, "RO", 0x11, 0 },
    };
    c.argument = raw_tokens("A:\\");
    c.keys = { 'y' };
    c.standard_input = answers(4);
    return c;
}

// B:\ whose first entry (21h) the first-entry rule passes over: the rest goes,
// and the run cannot end as complete.
run_case first_entry_passed_over()
{
    run_case c;
    c.drive_mask = 1u << SLOT_A | 1u << 1 | 1u << SLOT_C;
    c.current_drive = SLOT_A;
    int b = -2;
    c.entries = {
        { b, "FIRST.TXT", 0x21, 10 },
        { b, "LATER.TXT", 0x21, 20 },
        { b, "DIR", 0x10, 0 },
        { 2, "F", 0x00, 1 },
    };
    c.argument = raw_tokens("b:");
    c.keys = { 'Y' };
    c.standard_input = answers(2);
    return c;
}

// A root that lists "." and ".." first, as DOSBox lists a host folder: they
// stay, and the rest goes.
run_case root_with_dots()
{
    run_case c;
    c.drive_mask = 1u << SLOT_A | 1u << SLOT_C;
    c.current_drive = SLOT_C;
    int a = -1 - static_cast<int>(SLOT_A);
    c.entries = {
        { a, ".", 0x10, 0 },
        { a, "..", 0x10, 0 },
        { a, "DIR", 0x10, 0 },
        { 2, "F.TXT", 0x20, 7 },
        { a, "G.TXT", 0x21, 9 },
    };
    c.argument = raw_tokens("A:/");
    c.keys = { 'y' };
    c.standard_input = answers(1);
    return c;
}

// Three characters on A: that are not a root: refused, not taken as the
// pattern A:x*.*.
run_case a_colon_x()
{
    run_case c;
    c.drive_mask = 1u << SLOT_A | 1u << SLOT_C;
    c.current_drive = SLOT_C;
    c.entries = { { -1, "X1", 0x20, 1 } };
    c.argument = raw_tokens("A:x");
    c.keys = { 'y' };
    return c;
}

// The attributes of a read-only file cannot be cleared.
run_case attributes_not_changed()
{
    run_case c;
    c.drive_mask = 1u << SLOT_C;
    c.current_drive = SLOT_C;
    int root = -1 - static_cast<int>(SLOT_C);
    c.entries = { { root, "T", 0x10, 0 }, { 0, "R", 0x01, 4 } };
    c.argument = raw_tokens("C:\\T");
    c.keys = { 'y' };
    c.standard_input = answers(1);
    c.fault = { true, sim::service::set_file_attributes, 1, 0x05 };
    return c;
}

// Read-only answers taken from one buffered line, a read-only directory
// treated as a file, and a hidden file that keeps its directory.
run_case read_only_answers()
{
    run_case c;
    c.drive_mask = 1u << SLOT_A | 1u << SLOT_C;
    c.current_drive = SLOT_C;
    int root = -1 - static_cast<int>(SLOT_C);
    c.entries = {
        { root, "TEMP", 0x10, 0 },
        { 0, "A", 0x01, 100 },
        { 0, "B", 0x21, 200 },
        { 0, "SUB", 0x10, 0 },
        { 3, "H", 0x02, 1 },
        { 0, "DIR", 0x11, 0 },
    };
    c.argument = raw_tokens("c:\\temp");
    c.keys = { 'x', 0, 'Y', 'y' };
    c.standard_input = "yes\r\ny\r\n";
    return c;
}

// A chain of directories with the longest names, deeper than a 260-byte
// pattern reaches.
run_case too_deep()
{
    run_case c;
    c.drive_mask = 1u << SLOT_C;
    c.current_drive = SLOT_C;
    int parent = -1 - static_cast<int>(SLOT_C);
    for (int level = 0; level < 22; ++level) {
        c.entries.push_back({ parent, level == 0 ? "TOP" : "ABCDEFGH.ABC", 0x10, 0 });
        parent = static_cast<int>(c.entries.size() - 1);
        c.entries.push_back({ parent, "F", 0x20, 1 });
    }
    c.argument = raw_tokens("C:\\TOP");
    c.keys = { 'Y' };
    return c;
}

// A relative argument with "..", from a current directory two levels down.
run_case relative_up()
{
    run_case c;
    c.drive_mask = 1u << SLOT_A | 1u << SLOT_C | 1u << 3;
    c.current_drive = 3;
    int root = -1 - static_cast<int>(SLOT_C);
    c.entries = {
        { root, "A", 0x10, 0 },
        { 0, "B", 0x10, 0 },
        { 0, "X", 0x10, 0 },
        { 2, "F.TXT", 0x20, 9 },
    };
    c.current_directory[SLOT_C] = 1;
    c.argument = raw_tokens("C:..\\X");
    c.keys = { 'y' };
    return c;
}

// The change back to A:'s current directory after the test change fails.
// Validation must refuse: going on, the relative argument A:.., meant as A:\X,
// would name A:\ itself, and A:\KEEP.TXT would go although it lies outside
// A:\X (the first version of validation did just that).
run_case change_back_fails()
{
    run_case c;
    c.drive_mask = 1u << SLOT_A | 1u << SLOT_C;
    c.current_drive = SLOT_C;
    int a = -1 - static_cast<int>(SLOT_A);
    c.entries = {
        { a, "KEEP.TXT", 0x20, 10 },
        { a, "X", 0x10, 0 },
        { 1, "Y", 0x10, 0 },
        { 2, "F.TXT", 0x20, 5 },
    };
    c.current_directory[SLOT_A] = 2;
    c.argument = raw_tokens("A:..");
    c.keys = { 'y' };
    c.fault = { true, sim::service::change_directory, 2, 0x15 };
    return c;
}

// A root whose only entries the first-entry rule passes over. The scan
// counts nothing, and the run used to end "nothing found" with status 1
// while the file stayed.
run_case only_entries_passed_over()
{
    run_case c;
    c.drive_mask = 1u << SLOT_A | 1u << SLOT_C;
    c.current_drive = SLOT_C;
    int a = -1 - static_cast<int>(SLOT_A);
    c.entries = { { a, "FIRST.TXT", 0x21, 10 }, { a, "HIDDEN", 0x02, 3 } };
    c.argument = raw_tokens("A:\\");
    c.keys = { 'y' };
    return c;
}

void write(const std::filesystem::path& folder, const std::string& name, const run_case& c)
{
    std::vector<uint8_t> bytes = encode(c);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::printf("%-40s %5zu bytes\n", name.c_str(), bytes.size());
}

std::string file_name(const char* prefix, ending e, uint64_t seed)
{
    std::string name = std::string(prefix) + "-" + ending_name(e) + "-" + std::to_string(seed);
    for (char& ch : name)
        if (ch == ' ')
            ch = '-';
    return name;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s CORPUS [REGRESSIONS]\n", argv[0]);
        return 2;
    }
    std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);

    write(folder, "root-of-a", root_of_a());
    write(folder, "first-entry-passed-over", first_entry_passed_over());
    write(folder, "root-with-dots", root_with_dots());
    write(folder, "a-colon-x", a_colon_x());
    write(folder, "attributes-not-changed", attributes_not_changed());
    write(folder, "read-only-answers", read_only_answers());
    write(folder, "too-deep", too_deep());
    write(folder, "relative-up", relative_up());
    run_case help;
    help.drive_mask = 1u << SLOT_C;
    help.current_drive = SLOT_C;
    help.words = 0;
    write(folder, "help", help);

    // Small generated cases that keep every property, one of each ending.
    std::map<ending, int> plain;
    std::map<ending, int> faulty;
    for (uint64_t seed = 1; seed <= 400; ++seed) {
        run_case c = generate(seed, tree_size::small);
        check_result r = check(c);
        if (r.violations.empty() && r.end != ending::unknown && plain[r.end]++ < 1)
            write(folder, file_name("plain", r.end, seed), c);
        run_case f = with_fault(c, r, seed);
        check_result rf = check(f);
        if (rf.violations.empty() && rf.fault_fired && rf.end != ending::unknown && faulty[rf.end]++ < 1)
            write(folder, file_name("fault", rf.end, seed), f);
    }
    if (argc == 3) {
        std::filesystem::path regressions = argv[2];
        std::filesystem::create_directories(regressions);
        write(regressions, "change-back-fails-relative-argument", change_back_fails());
        write(regressions, "root-of-entries-passed-over-is-not-empty", only_entries_passed_over());
    }
    return 0;
}

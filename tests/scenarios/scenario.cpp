/*
 * Builds the machines and path lists that scenarios start from, and renders a machine's state as
 * text, so that a test can compare it before and after a run. Everything goes through the
 * machine's public members.
 */
#include "scenario.h"

#include <sstream>
#include <stdexcept>

#include "dos_names.h"

namespace scenario {

std::string places(const sim::machine& m)
{
    std::string out(1, m.current_drive());
    out += ": |";
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        if (m.has_drive(letter)) {
            out += ' ';
            out += m.current_directory(letter);
        }
    return out;
}

std::string trees_outside(const sim::machine& m, const std::string& prefix)
{
    std::istringstream lines(m.trees());
    std::string out;
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) != 0)
            out += line + "\n";
    return out;
}

sim::machine drives_acd()
{
    sim::machine m;
    m.add_drive('A');
    m.add_drive('C');
    m.add_drive('D');
    m.set_current_drive('C');
    return m;
}

std::string add_chain(sim::machine& m, std::string parent, const std::vector<std::string>& names)
{
    for (const auto& name : names) {
        parent += "\\" + name;
        m.add_directory(parent);
    }
    return parent;
}

// A DOS name of n characters (1 to 12), all of one letter.
static std::string name_of_length(size_t n, char letter)
{
    return dos_names::name_of_length(n, [letter] { return letter; });
}

std::vector<std::string> chain_names(size_t base_length, size_t pattern_length)
{
    // Each level adds its name and one separator: 2 to 13 characters.
    size_t remaining = pattern_length - base_length - 4;
    // The subtraction above may have wrapped for too small a length; the throw comes before the
    // value is used. The 4 is the "\*.*" of the pattern, the 2 the shortest level: a separator and
    // one character.
    if (pattern_length < base_length + 4 + 2)
        throw std::invalid_argument("no chain fits");
    std::vector<std::string> names;
    char letter = 'A';
    while (remaining > 13) {
        // A full level must not leave a single character over, which no level could use: with 14
        // remaining it takes 12 and leaves 2, with 15 it takes 13 and leaves 2.
        size_t take = remaining - 13 >= 2 ? 13 : remaining - 2;
        names.push_back(name_of_length(take - 1, letter));
        letter = letter == 'Z' ? 'A' : static_cast<char>(letter + 1);
        remaining -= take;
    }
    names.push_back(name_of_length(remaining - 1, letter));
    return names;
}

} // namespace scenario

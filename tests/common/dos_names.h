// DOS's names and paths as the tests spell them: drive letters and numbers,
// upper and lower case, separators, the joining of a directory and a name,
// and 8.3 names of a given length. The simulated machine, the property
// checker, its cases and the scenarios all use these, so that they read a
// path the same way.
#pragma once

#include <cstddef>
#include <string>

namespace dos_names {

inline char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}
inline char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

// DOS matches names without regard to case.
inline bool same_name(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

// Both separate components, as DOS takes them.
inline bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// "." and "..": the directory itself and its parent.
inline bool is_dot_name(const std::string& name)
{
    return name == "." || name == "..";
}

// Drives count from 1 (A:).
inline char drive_letter(int number)
{
    return static_cast<char>('A' + number - 1);
}
inline int drive_number(char letter)
{
    return upper(letter) - 'A' + 1;
}

// "C:\", the root of a drive.
inline std::string root_path(char letter)
{
    return std::string(1, letter) + ":\\";
}

// A name in a directory: "C:\" and "A" give "C:\A", "C:\A" and "B" give
// "C:\A\B".
inline std::string child_path(const std::string& directory, const std::string& name)
{
    bool ends_in_separator = !directory.empty() && is_separator(directory.back());
    return directory + (ends_in_separator ? "" : "\\") + name;
}

// How a DOS name of n characters (1 to 12) splits into its 8.3 parts: the
// base alone up to 8, else a base, a dot and an extension of 1 to 3.
struct name_parts {
    size_t base;
    size_t extension; // 0: no dot
};
inline name_parts parts_of_length(size_t n)
{
    if (n <= 8)
        return { n, 0 };
    size_t extension = n == 9 ? 1 : n - 9;
    return { n - 1 - extension, extension };
}

// A name of n characters whose letters come from letter(), one call each,
// base first.
template <typename Letters> std::string name_of_length(size_t n, Letters letter)
{
    name_parts parts = parts_of_length(n);
    std::string name;
    for (size_t i = 0; i < parts.base; ++i)
        name += letter();
    if (parts.extension == 0)
        return name;
    name += '.';
    for (size_t i = 0; i < parts.extension; ++i)
        name += letter();
    return name;
}

} // namespace dos_names

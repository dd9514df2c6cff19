// Runs the fuzzer's property check on every input file of the folders (or
// files) named on the command line: the seed corpus, and the inputs that once
// violated a property, kept in regressions/. Files whose names begin with a
// dot or end in .md are not inputs.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "checker.h"

namespace fs = std::filesystem;

static bool is_input(const fs::path& path)
{
    std::string name = path.filename().string();
    return !name.empty() && name[0] != '.' && path.extension() != ".md";
}

int main(int argc, char** argv)
{
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        fs::path place = argv[i];
        if (fs::is_directory(place)) {
            for (const fs::directory_entry& file : fs::directory_iterator(place))
                if (file.is_regular_file() && is_input(file.path()))
                    inputs.push_back(file.path());
        } else if (fs::is_regular_file(place)) {
            inputs.push_back(place);
        } else {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());

    int violated = 0;
    for (const fs::path& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        prop::run_case c = prop::decode(bytes.data(), bytes.size());
        prop::check_result result = prop::check(c);
        if (result.violations.empty()) {
            std::printf("ok    %s (%s)\n", path.filename().string().c_str(), prop::ending_name(result.end));
            continue;
        }
        ++violated;
        std::printf("FAIL  %s\n%s\n", path.string().c_str(), prop::report(c, result).c_str());
    }
    std::printf("%zu inputs, %d violating a property\n", inputs.size(), violated);
    return violated == 0 ? 0 : 1;
}

// The plain program of a fuzz target in the normal build: replays every file
// of the folders (or files) it is given through the target, in name order,
// so the seed corpus and every saved crash input are checked on each test
// run. A folder that does not exist is skipped (no crash saved yet); running
// no input at all fails, so a lost corpus cannot pass unnoticed.
#include "FuzzSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path given = argv[i];
        std::error_code ec;
        if (fs::is_regular_file(given, ec)) {
            inputs.push_back(given);
            continue;
        }
        if (!fs::is_directory(given, ec)) continue;
        std::vector<fs::path> found;
        for (const auto& item : fs::recursive_directory_iterator(given))
            if (item.is_regular_file() && item.path().filename().string().front() != '.') found.push_back(item.path());
        std::sort(found.begin(), found.end());
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    for (const auto& input : inputs) {
        std::ifstream in(input, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) {
            std::cerr << "cannot read " << input << "\n";
            return 1;
        }
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::cout << "replayed " << inputs.size() << " inputs\n";
    return inputs.empty() ? 1 : 0;
}

#pragma once
// What every fuzz target shares. A target defines LLVMFuzzerTestOneInput and
// checks properties of what the parser made, not only that it survived:
// FUZZ_CHECK stops the process on a broken property, so libFuzzer keeps the
// input as a crash and the corpus replay fails.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

[[noreturn]] void fuzzFailure(const char* file, int line, const char* condition, const std::string& detail);

#define FUZZ_CHECK(condition, detail)                                          \
    do {                                                                       \
        if (!(condition)) fuzzFailure(__FILE__, __LINE__, #condition, detail); \
    } while (false)

inline std::string fuzzText(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A private folder of this process for the target's files (removed at exit);
// the user's folders (HOME, XDG_CONFIG_HOME, XDG_STATE_HOME) lie inside it.
const std::filesystem::path& fuzzScratch();

// True when path, made absolute and normal, lies inside folder (or is it).
bool fuzzIsInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Every regular file and folder below root, relative to it, sorted.
std::string fuzzListing(const std::filesystem::path& root);

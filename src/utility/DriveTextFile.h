#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Reads the small text files that the backup keeps on a drive ("stats.txt",
// "Data.xml") for the statistics readers. What lies on a drive is outside
// input: a file larger than the caller's bound, or one that is not UTF-8, is
// refused like one that cannot be opened.
class DriveTextFile {
public:
    // The file's bytes; nothing when it cannot be read, is larger than
    // maxBytes or is not valid UTF-8, with the reason in *reason.
    static std::optional<std::string> read(const std::filesystem::path& file, std::size_t maxBytes,
                                           std::string* reason = nullptr);

    // Well-formed UTF-8 without NUL characters (no overlong forms, no
    // surrogates, nothing above U+10FFFF). A leading byte-order mark is allowed.
    static bool isValidUtf8(std::string_view text);

    DriveTextFile() = delete;
};

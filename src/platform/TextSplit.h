#pragma once
#include <string>
#include <string_view>
#include <vector>

// The pieces of a text between separators, empty ones included: "a||b"
// gives "a", "", "b" and "" gives one empty piece, as the stored lists
// ("code;id|code;id") are read.
inline std::vector<std::string> splitText(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

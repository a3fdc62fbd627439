/*
 * Splits slash-separated text into plain names, puts such names back together, and does byte-level
 * work on names and other text. A path from a service goes through confinedComponents first; join,
 * absolute and startsWith take the resulting list and clean nothing themselves. No function keeps
 * state between calls.
 */
#include "plugincore/ChannelPaths.h"

#include "platform/TextEncoding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace Kelvoda_Plugin_Core {

std::vector<std::string> ChannelPaths::confinedComponents(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The bound is inclusive, yet the loop ends: the last name sets end to the size and start to
    // size + 1, also for an empty path.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string name(path.substr(start, end - start));
        start = end + 1;
        if (name.empty() || name == ".") continue;
        // Going up is replaced, not resolved: "a/../b" gives a, _, b.
        if (name == "..") {
            parts.emplace_back("_");
            continue;
        }
        // Bytes from 0x80 up pass unchanged, so UTF-8 names stay intact.
        for (char& c : name) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
        }
        parts.push_back(std::move(name));
    }
    return parts;
}

std::string ChannelPaths::join(const std::vector<std::string>& components) {
    std::string out;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i) out += '/';
        out += components[i];
    }
    return out;
}

std::string ChannelPaths::absolute(const std::vector<std::string>& components) { return "/" + join(components); }

// The size test comes first because std::equal reads as many components as the prefix has. Whole
// names are compared, so "ab/c" does not start with "a".
bool ChannelPaths::startsWith(const std::vector<std::string>& components, const std::vector<std::string>& prefix) {
    return components.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), components.begin());
}

std::string ChannelPaths::pathExtension(std::string_view path) {
    const auto slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = last.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return std::string(last.substr(dot + 1));
}

std::string ChannelPaths::deletingPathExtension(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const auto dot = path.rfind('.');
    // The dot is sought in the whole path, so one in a folder name must not count: in "a.b/c" dot
    // is 1 and start is 4, and nothing is cut.
    if (dot == std::string_view::npos || dot <= start) return std::string(path);
    return std::string(path.substr(0, dot));
}

bool ChannelPaths::isValidUtf8(std::string_view text) { return TextEncoding::isValidUtf8(text); }

std::string ChannelPaths::latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            // The top two bits go into the first byte and the low six into the second: 0xE9
            // becomes 0xC3 0xA9. Text that is UTF-8 already would be encoded twice.
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

std::string ChannelPaths::upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool ChannelPaths::containsIgnoringCase(std::string_view text, std::string_view part) {
    if (part.empty()) return true;
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

}  // namespace Kelvoda_Plugin_Core

/*
 * Works on file name extensions and suggests one from a file's leading bytes, falling back on the
 * name for "jpeg". The functions keep no state, and extensionForContent builds on the other
 * helpers.
 */
#include "common/ItemExtensions.h"

#include <cctype>

namespace DeviceFiles {

std::string extensionOf(const std::string& leaf) {
    auto dot = leaf.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return leaf.substr(dot + 1);
}

// "photo.jpeg" with "jpg" gives "photo.jpg"; ".name" counts as having no extension and gives
// ".name.jpg".
std::string withExtension(const std::string& leaf, const std::string& extension) {
    auto dot = leaf.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? leaf : leaf.substr(0, dot);
    return stem + "." + extension;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::optional<std::string> extensionForContent(const std::string& leaf, const IHostService::Buffer& buffer) {
    // The checks below read up to index 4, so shorter content gets no answer.
    if (buffer.size() < 5) return std::nullopt;
    auto is = [&](std::size_t at, char c) {
        return std::toupper(static_cast<unsigned char>(buffer[at])) == static_cast<unsigned char>(c);
    };
    // The letters start at index 1 because a PNG signature has a non-letter byte before them.
    if (is(1, 'P') && is(2, 'N') && is(3, 'G')) return "png";
    if (is(0, 'G') && is(1, 'I') && is(2, 'F')) return "gif";
    if (is(0, 'B') && is(1, 'M')) return "bmp";
    if (equalsIgnoreCase(extensionOf(leaf), "jpeg")) return "jpg";
    // Looks for the JPEG start bytes at offsets 0, 1 and 2.
    for (std::size_t i = 0; i + 2 < 5; ++i)
        if (buffer[i] == 0xFF && buffer[i + 1] == 0xD8 && buffer[i + 2] == 0xFF) return "jpg";
    return std::nullopt;
}

}  // namespace DeviceFiles

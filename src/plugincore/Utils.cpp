/*
 * Cleans and converts text byte by byte, and tells an image's kind from its leading bytes. Both
 * name cleaners replace forbidden characters first and trim afterwards, while the line break
 * functions share one replace-all loop. Nothing here decodes UTF-8: multi-byte characters pass
 * through the name cleaners because their bytes are never among those replaced.
 */
#include "plugincore/Utils.h"

#include <Poco/Exception.h>

namespace Kelvoda_Plugin_Core {

namespace {

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    std::string::size_type position = 0;
    while ((position = text.find(from, position)) != std::string::npos) {
        text.replace(position, from.size(), to);
        // Steps over the inserted text so that it is not searched again. An empty search text
        // would match forever, so from must not be empty.
        position += to.size();
    }
    return text;
}

// Control characters (NUL included) are never kept in a name either: they
// cut a path short or break the listing pages.
std::string replaceCharacters(std::string text, const std::string& characters) {
    for (char& c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20,
        // turning every non-ASCII letter into "_".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || characters.find(c) != std::string::npos) {
            c = '_';
        }
    }
    return text;
}

// "." and ".." as a whole name would point at the folder itself or above it.
std::string withoutDotNames(std::string name) {
    if (name == "." || name == "..") {
        return std::string(name.size(), '_');
    }
    return name;
}

// The characters that may not stand in a file or folder name on any of the
// file systems a drive may carry.
const std::string kUnsafeNameCharacters = "\\/:*?\"<>|#";

}  // namespace

std::string Utils::NormalizeString(std::string text) {
    // The dot check comes last because trimming can uncover such a name: " .. " becomes ".." and
    // then "__".
    return withoutDotNames(trimString(replaceCharacters(std::move(text), kUnsafeNameCharacters)));
}

std::string Utils::NormalizeStringV2(std::string text) {
    return trimString(replaceCharacters(std::move(text), kUnsafeNameCharacters + "."));
}

std::string Utils::trimString(std::string text) {
    const auto last = text.find_last_not_of(' ');
    if (last != std::string::npos) {
        text.erase(last + 1);
    }
    const auto first = text.find_first_not_of(' ');
    if (first != std::string::npos) {
        text.erase(0, first);
    }
    return text;
}

std::string Utils::replaceLineFeed(std::string text) {
    // The pair goes first; otherwise one CR LF would become "~~~~" instead of "~~".
    text = replaceAll(std::move(text), "\r\n", "~~");
    text = replaceAll(std::move(text), "\n", "~~");
    return replaceAll(std::move(text), "\r", "~~");
}

std::string Utils::replaceLineFeedV2(std::string text) { return replaceAll(std::move(text), "\n", "~~"); }

std::string Utils::getImageExtension(const Poco::Buffer<char>& buffer) {
    if (buffer.size() < 5) {
        throw Poco::RangeException("Image buffer holds fewer than five bytes");
    }
    const char* bytes = buffer.begin();
    // Byte 0 is not checked for PNG, whose letters start at the second byte.
    if (bytes[1] == 'P' && bytes[2] == 'N' && bytes[3] == 'G') {
        return "png";
    }
    if (bytes[0] == 'G' && bytes[1] == 'I' && bytes[2] == 'F') {
        return "gif";
    }
    if (bytes[0] == 'B' && bytes[1] == 'M') {
        return "bmp";
    }
    // Whatever matched none of the above is reported as JPEG, without a check of its own.
    return "jpg";
}

std::string Utils::getFileNameWithoutExtension(std::string text) {
    const auto dot = text.rfind('.');
    // The last dot counts wherever it stands: ".profile" gives an empty text, and "a.b/c" gives
    // "a".
    if (dot != std::string::npos) {
        text.erase(dot);
    }
    return text;
}

// Text that is UTF-8 already would be encoded a second time, so only single-byte text belongs
// here.
std::string Utils::getUTF8EncodedString(std::string text) {
    std::string result;
    result.reserve(text.size() * 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            continue;
        }
        if (byte < 0x80) {
            result.push_back(static_cast<char>(byte));
        } else if (byte == 0x80) {
            result.append("\xE2\x82\xAC");
        } else {
            // The top two bits go into the lead byte and the low six into the next: 0xE9 becomes
            // 0xC3 0xA9.
            result.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            result.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return result;
}

}  // namespace Kelvoda_Plugin_Core

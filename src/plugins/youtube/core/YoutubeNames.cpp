/*
 * Builds and takes apart the file names and the list text that carry videos from the core to the
 * facade. The core joins entries with listEntry, and the facade gets them back through splitList,
 * so both must agree on "|" and ";". The functions keep no state.
 */
#include "plugins/youtube/core/YoutubeNames.h"

#include <Poco/String.h>
#include <Poco/TextIterator.h>
#include <Poco/Unicode.h>
#include <Poco/UTF8Encoding.h>

namespace Kelvoda_Plugin_Youtube::YoutubeNames {

std::string withMp4Extension(const std::string& name) {
    const auto dot = name.rfind('.');
    // Only the last extension counts: "a.b" becomes "a.b.mp4", and "clip.Mp4" becomes
    // "clip.Mp4.mp4".
    if (dot != std::string::npos) {
        const std::string extension = name.substr(dot + 1);
        if (extension == "mp4" || extension == "MP4") return name;
    }
    return name + ".mp4";
}

std::string thumbnailName(const std::string& fileName) {
    const auto dot = fileName.rfind('.');
    return (dot == std::string::npos ? fileName : fileName.substr(0, dot)) + ".jpg";
}

std::string listEntry(const std::string& id, const std::string& name) { return id + "|" + name + ".mp4;"; }

// "a|x.mp4;b|y.mp4;" gives (a, x.mp4) and (b, y.mp4). Only the first "|" divides an entry, so a
// name may hold more; without one, the whole entry is the id and the name is empty.
std::vector<std::pair<std::string, std::string>> splitList(const std::string& list) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        if (!entry.empty()) {
            const auto bar = entry.find('|');
            entries.emplace_back(entry.substr(0, bar),
                                 bar == std::string::npos ? std::string() : entry.substr(bar + 1));
        }
        // Without a closing ";" end is the list's size, so this steps past it and ends the loop.
        start = end + 1;
    }
    return entries;
}

std::string blankNonAlphanumerics(const std::string& text) {
    Poco::UTF8Encoding utf8;
    std::string out;
    Poco::TextIterator it(text, utf8);
    const Poco::TextIterator end(text);
    for (; it != end; ++it) {
        const int c = *it;
        unsigned char bytes[8];
        const int n = c >= 0 ? utf8.convert(c, bytes, sizeof bytes) : 0;
        // Letters and digits of any script stay; an invalid byte is no letter.
        if (n > 0 && (Poco::Unicode::isAlpha(c) || Poco::Unicode::isDigit(c)))
            out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
        else
            out += ' ';
    }
    return out;
}

std::string withoutMp4(const std::string& name) {
    // The size check keeps the subtraction from wrapping around on names shorter than four
    // characters.
    if (name.size() >= 4 && Poco::icompare(name.substr(name.size() - 4), ".mp4") == 0)
        return name.substr(0, name.size() - 4);
    return name;
}

}  // namespace Kelvoda_Plugin_Youtube::YoutubeNames

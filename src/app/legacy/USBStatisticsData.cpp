/*
 * Turns the "KEY=value;" text of a statistics file into a map of integers and seven optional
 * totals. getDataFromTextFile loads the file and hands its text to readText, which replaces the
 * results of the previous read. One shared instance holds them, so a caller sees the folder read
 * last.
 */
#include "app/legacy/USBStatisticsData.h"

#include "utility/DriveTextFile.h"

#include <cctype>
#include <climits>
#include <iostream>

USBStatisticsData& USBStatisticsData::sharedInstance() {
    static USBStatisticsData instance;
    return instance;
}

namespace {
// Reads blanks, one sign, then digits, and ignores the rest: " -42 MB" gives -42 and "abc" gives
// 0.
std::int64_t leadingInteger(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Below this bound value * 10 + 9 still fits; past it the loop ends with the digits read
        // so far.
        if (value > (INT64_MAX - 9) / 10) break;  // saturates rather than wraps
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}
}  // namespace

void USBStatisticsData::readText(const std::string& text) {
    m_entries.clear();
    std::string::size_type start = 0;
    for (auto end = text.find(';'); end != std::string::npos; start = end + 1, end = text.find(';', start)) {
        const std::string entry = text.substr(start, end - start);
        const auto equals = entry.find('=');
        if (equals == std::string::npos) continue;
        const auto further = entry.find('=', equals + 1);
        // The value ends at a second "=", so "A=5=6;" stores 5.
        const std::string value =
            entry.substr(equals + 1, further == std::string::npos ? std::string::npos : further - equals - 1);
        m_entries[entry.substr(0, equals)] = leadingInteger(value);
    }
    // A missing key stays an empty optional, which callers can tell from a stored 0.
    auto take = [this](const char* key) -> Value {
        auto found = m_entries.find(key);
        return found == m_entries.end() ? Value() : Value(found->second);
    };
    m_video = take("VIDEOS.SIZE");
    m_images = take("IMAGES.SIZE");
    m_messages = take("MESSAGES.SIZE");
    m_docs = take("DOCS.SIZE");
    m_contacts = take("CONTACTS.SIZE");
    m_posts = take("POSTS.SIZE");
    m_folders = take("FOLDER.SIZE");
}

void USBStatisticsData::getDataFromTextFile(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "stats.txt";
    std::string reason;
    auto text = DriveTextFile::read(file, kMaxBytes, &reason);
    if (!text) {
        std::cerr << "Error reading file at " << file.string() << "\n" << reason << std::endl;
        // Parsing an empty text clears the figures of the folder read before.
        readText(std::string());
        return;
    }
    readText(*text);
}

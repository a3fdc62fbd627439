#pragma once
#include "plugincore/PluginCoreExport.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Kelvoda_Plugin_Core {

// The per-service statistics file "stats.txt" at the top of a service
// folder: one UTF-8 line of "NAME=value;" pairs, the nine SIZE pairs (bytes)
// then the nine COUNT pairs (files). Its name is never encoded and its
// content never encrypted. PluginChannelServer keeps it; the application's
// StatsData reads it.
class KTRV_CORE_API StatsFile {
public:
    static constexpr std::string_view kFileName = "stats.txt";
    static constexpr std::string_view kInitialText =
        "VIDEOS.SIZE=0;IMAGES.SIZE=0;MESSAGES.SIZE=0;DOCS.SIZE=0;CONTACTS.SIZE=0;POSTS.SIZE=0;FOLDER.SIZE=0;"
        "USERSVIDEO.SIZE=0;USERSIMAGE.SIZE=0;VIDEOS.COUNT=0;IMAGES.COUNT=0;MESSAGES.COUNT=0;DOCS.COUNT=0;"
        "CONTACTS.COUNT=0;POSTS.COUNT=0;FOLDER.COUNT=0;USERSVIDEO.COUNT=0;USERSIMAGE.COUNT=0;";
    // A larger file is not a statistics file; the count starts over.
    static constexpr std::size_t kMaxBytes = 1 << 20;

    // "<pluginRoot>/stats.txt".
    static std::string pathIn(const std::string& pluginRoot);
    // The file's text; the initial text when it is missing, not a regular
    // file, too large or not UTF-8.
    static std::string read(const std::string& pluginRoot);
    // Replaces the file with the text (written beside it, then renamed over
    // it). False when it could not be written; the old file then stays.
    static bool write(const std::string& pluginRoot, const std::string& text);
    // Held across a read-modify-write so that concurrent updates of a
    // service folder do not lose each other's counts.
    static std::mutex& updateMutex();

    // The signed decimal integer the text begins with (leading blanks
    // skipped, optional sign, digits up to the first other character; 0
    // without digits; saturates at the 64-bit limits).
    static std::int64_t leadingInteger(std::string_view text);
};

}  // namespace Kelvoda_Plugin_Core

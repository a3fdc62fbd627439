// The channel server's side of "stats.txt": classifying a file and counting
// it in or out.
#include "plugincore/PluginChannelServer.h"

#include "common/KTSecurity.h"
#include "plugincore/ChannelPaths.h"
#include "plugincore/StatsFile.h"

#include <algorithm>
#include <exception>
#include <limits>

#include <sys/stat.h>

namespace Kelvoda_Plugin_Core {

namespace {

const char* const kThumbnailToken = "26721A28-718C-4796-A52E-13C0E252F97C_Thumbnail";
const char* const kResourcesToken = "16DC0EF4-CDCC-4265-A24B-25870C3C5539_Resources";

// The size of the file as stored (encrypted on a protected drive); 0 when
// there is no regular file at the path.
std::int64_t storedSize(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

}  // namespace

void PluginChannelServer::populateFileExtentions() {
    std::vector<std::string> images = {"JPEG", "JPG", "TIF", "TIFF", "BMP", "GIF", "PSD", "PNG", "TGA",
                                       "DNG",  "CRW", "CR2", "RAW",  "RAF", "3FR", "DCR", "KDC", "MRW",
                                       "NEF",  "NRW", "ORF", "RW2",  "PEF", "X3F", "SRF", "SR2"};
    std::vector<std::string> videos = {"3G2",  "3GP", "3GPP", "ASF", "AVI", "DAT", "DIVX", "DV",   "F4V",   "FLV",
                                       "M2TS", "M4V", "MKV",  "MOD", "MOV", "MP4", "MPE",  "MPEG", "MPEG4", "MPG",
                                       "MTS",  "NSV", "OGM",  "OGV", "QT",  "TOD", "TS",   "VOB",  "WMV"};
    std::lock_guard lock(m_mutex);
    m_pImageExtensions = std::move(images);
    m_pVideoExtensions = std::move(videos);
}

std::vector<std::string> PluginChannelServer::imageExtensions() const {
    std::lock_guard lock(m_mutex);
    return m_pImageExtensions;
}

std::vector<std::string> PluginChannelServer::videoExtensions() const {
    std::lock_guard lock(m_mutex);
    return m_pVideoExtensions;
}

std::string PluginChannelServer::getDataType(const std::string& extension, bool isFileRemaned) const {
    std::string ext = extension;
    // A file set aside as "photo.jpg_old" is counted out by its real type.
    if (isFileRemaned && ext.find("_old") != std::string::npos && ext.size() >= 4) ext.resize(ext.size() - 4);
    ext = ChannelPaths::upper(ext);
    const auto images = imageExtensions();
    if (std::find(images.begin(), images.end(), ext) != images.end()) return "IMAGES";
    const auto videos = videoExtensions();
    if (std::find(videos.begin(), videos.end(), ext) != videos.end()) return "VIDEOS";
    if (ext == "VCF") return "CONTACTS";
    if (ext == "EML") return "MESSAGES";
    if (ext == "XML") return "POSTS";
    return "DOCS";
}

std::string PluginChannelServer::updateStatValues(const std::string& text, std::int64_t count,
                                                  const std::string& dataType) const {
    const std::string key = dataType + "=";
    // The pair's name must start a pair, so that one name ending another
    // never matches.
    std::size_t at = std::string::npos;
    for (std::size_t from = 0; (at = text.find(key, from)) != std::string::npos; from = at + 1) {
        if (at == 0 || text[at - 1] == ';') break;
    }
    if (at == std::string::npos) {
        // A pair the file lacks is added with what it would hold.
        std::string out = text;
        if (!out.empty() && out.back() != ';') out += ';';
        return out + key + std::to_string(std::max<std::int64_t>(count, 0)) + ";";
    }
    const std::size_t valueStart = at + key.size();
    std::size_t semicolon = text.find(';', at);
    const bool closed = semicolon != std::string::npos;
    if (!closed) semicolon = text.size();
    const std::int64_t old =
        StatsFile::leadingInteger(std::string_view(text).substr(valueStart, semicolon - valueStart));
    const std::int64_t sum = saturatingAdd(old, count);
    // Counting out more than the pair holds leaves it as it was; a count
    // never goes below zero.
    const std::int64_t value = sum >= 0 ? sum : std::max<std::int64_t>(old, 0);
    std::string out = text;
    out.replace(at, semicolon - at, key + std::to_string(value));
    if (!closed) out += ';';
    return out;
}

void PluginChannelServer::updateStats(const std::string& filePath, bool isFileDeleted) {
    try {
        const std::string root = pluginRoot();
        if (root.empty()) return;
        const std::string type = getDataType(ChannelPaths::pathExtension(filePath), isFileDeleted);

        std::lock_guard lock(StatsFile::updateMutex());
        if (!m_pendingStats) m_pendingStats = StatsFile::read(root);
        std::string text = *m_pendingStats;
        std::int64_t bytes = storedSize(filePath);
        std::int64_t files = 1;
        if (isFileDeleted) {
            bytes = -bytes;
            files = -files;
        }
        text = updateStatValues(text, bytes, type + ".SIZE");
        text = updateStatValues(text, files, type + ".COUNT");
        text = updateStatValues(text, bytes, "FOLDER.SIZE");
        text = updateStatValues(text, files, "FOLDER.COUNT");

        if (type == "VIDEOS" || type == "IMAGES") {
            const std::string thumbnails = culturedValueString(kThumbnailToken);
            const std::string resources = culturedValueString(kResourcesToken);
            const auto& security = KTSecurity::sharedInstance();
            const auto encodedThumbnails = security.pathToBase64String(thumbnails);
            const auto encodedResources = security.pathToBase64String(resources);
            const bool inThumbnails =
                (encodedThumbnails && filePath.find("/" + *encodedThumbnails) != std::string::npos) ||
                ChannelPaths::containsIgnoringCase(filePath, "/" + thumbnails);
            const bool inResources =
                (encodedResources && filePath.find("/" + *encodedResources) != std::string::npos) ||
                ChannelPaths::containsIgnoringCase(filePath, "/" + resources);
            if (!inThumbnails && !inResources) {
                const std::string users = "USERS" + type.substr(0, type.size() - 1);
                text = updateStatValues(text, bytes, users + ".SIZE");
                text = updateStatValues(text, files, users + ".COUNT");
            }
        }
        *m_pendingStats = text;
        m_statsChanged = true;
        if (!m_statsInMemory) {
            StatsFile::write(root, text);
            m_statsChanged = false;
            // The next update reads the file again, as another server may
            // count into it too.
            m_pendingStats.reset();
        }
    } catch (const std::exception&) {
        // The statistics are a summary for the application; a failure to
        // keep them never fails the file operation.
    }
}

void PluginChannelServer::writePendingStats() {
    try {
        std::lock_guard lock(StatsFile::updateMutex());
        if (!m_statsChanged || !m_pendingStats) return;
        const std::string root = pluginRoot();
        // A failed write is tried again at the next rewrite of the catalogue.
        if (!root.empty() && StatsFile::write(root, *m_pendingStats)) m_statsChanged = false;
    } catch (const std::exception&) {
        // As for the updates: the statistics never fail the run.
    }
}

}  // namespace Kelvoda_Plugin_Core

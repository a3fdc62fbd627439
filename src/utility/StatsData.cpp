#include "utility/StatsData.h"

#include "platform/Console.h"
#include "utility/DriveTextFile.h"
#include "utility/NumberText.h"
#include "utility/Utilities.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {
std::mutex g_instanceMutex;
std::shared_ptr<StatsData> g_injected;

class DefaultStatsData : public StatsData {};

// A piece of the file without "=": the whole reading is abandoned.
struct MalformedStatistics {};

// Which of the record's figures a key fills.
enum class Figure { ignored, count, sizeCounted, sizeNotCounted };

void setCount(MediaTypesItems& items, const std::string& key, std::int32_t count) {
    if (key == "IMAGES.COUNT")
        items.setImages(count);
    else if (key == "MESSAGES.COUNT")
        items.setMessages(count);
    else if (key == "DOCS.COUNT")
        items.setDocs(count);
    else if (key == "CONTACTS.COUNT")
        items.setContacts(count);
    else if (key == "POSTS.COUNT")
        items.setPosts(count);
    else if (key == "VIDEOS.COUNT")
        items.setVideos(count);
    else if (key == "USERSIMAGE.COUNT")
        items.setUserImages(count);
    else if (key == "USERSVIDEO.COUNT")
        items.setUserVideos(count);
}

// Sets the size figures of the key; answers whether the value belongs in
// the total (the user images and videos are part of the image and video
// sizes already, and other keys are not kinds of data).
bool setSize(MediaTypesItems& items, const std::string& key, std::string text, double value) {
    if (key == "IMAGES.SIZE") {
        items.setImagesSize(std::move(text));
        items.setImagesSizeValue(value);
    } else if (key == "MESSAGES.SIZE") {
        items.setMessagesSize(std::move(text));
        items.setMessagesSizeValue(value);
    } else if (key == "DOCS.SIZE") {
        items.setDocsSize(std::move(text));
        items.setDocsSizeValue(value);
    } else if (key == "CONTACTS.SIZE") {
        items.setContactsSize(std::move(text));
        items.setContactsSizeValue(value);
    } else if (key == "POSTS.SIZE") {
        items.setPostsSize(std::move(text));
        items.setPostsSizeValue(value);
    } else if (key == "VIDEOS.SIZE") {
        items.setVideosSize(std::move(text));
        items.setVideosSizeValue(value);
    } else if (key == "USERSIMAGE.SIZE") {
        items.setUserImagesSize(std::move(text));
        items.setUserImagesSizeValue(value);
        return false;
    } else if (key == "USERSVIDEO.SIZE") {
        items.setUserVideosSize(std::move(text));
        items.setUserVideosSizeValue(value);
        return false;
    } else {
        return false;
    }
    return true;
}

// Fills the record from the file's text; the total of the counted sizes
// is added to *total.
void readEntries(const std::string& text, MediaTypesItems& items, double& total) {
    // Every piece ends with ";"; what follows the last ";" is not an entry
    // (a text without a final ";" loses its last entry).
    std::size_t start = 0;
    for (std::size_t semi; (semi = text.find(';', start)) != std::string::npos; start = semi + 1) {
        std::string_view piece(text.data() + start, semi - start);
        std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) throw MalformedStatistics{};
        // Key and value exactly as they stand: no trimming, case matters.
        std::string key(piece.substr(0, eq));
        std::string_view rest = piece.substr(eq + 1);
        std::string_view value = rest.substr(0, rest.find('='));
        if (key.find("COUNT") != std::string::npos) {
            setCount(items, key, NumberText::intValue(value));
        } else {
            double bytes = NumberText::doubleValue(value);
            if (setSize(items, key, Utilities::fileSizeInFormattedString(bytes), bytes)) total += bytes;
        }
    }
}
}  // namespace

StatsData& StatsData::sharedStatsData() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_injected) return *g_injected;
    // Never freed: callers on other threads may still hold the reference
    // while the process ends.
    static StatsData* const instance = new DefaultStatsData();
    return *instance;
}

void StatsData::setSharedStatsData(std::shared_ptr<StatsData> instance) {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_injected = std::move(instance);
}

std::optional<MediaTypesItems> StatsData::mediaTypesFiles(const fs::path& serviceFolder, bool /*forExport*/) {
    try {
        MediaTypesItems items;
        double total = 0;
        const fs::path file(serviceFolder.string() + "/stats.txt");
        std::string reason;
        if (auto text = DriveTextFile::read(file, kMaxStatsFileBytes, &reason)) {
            readEntries(*text, items, total);
        } else {
            Console::log("Error reading file at " + file.string() + "\n" + reason);
        }
        items.setTotalMediaSize(Utilities::fileSizeInFormattedString(total));
        items.setTotalMediaSizeValue(total);
        return items;
    } catch (const MalformedStatistics&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

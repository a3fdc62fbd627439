// Service names turned into what the windows show: page kinds, display
// names, icons, the culture and the media listing of a service folder.
#include "appcore/KTUtilities.h"

#include "common/KTLanguage.h"
#include "utility/ExportData.h"
#include "utility/StatsData.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <mutex>

namespace {

// One service as the windows need it; the two name fields are separate things, name being matched
// against the service's folder name and backupNameKey being a key of the language tables.
struct ServiceRow {
    const char* name;
    int pageKind;
    const char* backupNameKey;
    const char* icon;
};

// The array size has to equal the number of rows. A spare slot would be zero-filled, and its null
// name cannot be compared with a std::string in findService.
constexpr std::array<ServiceRow, 7> kServices = {{
    {"Picasa", 5, "PicasaSetting_lblServiceName_Text", "Picasa_Icon_Normal.png"},
    {"Google Docs", 6, "GoogleDocsSettings_lblServiceName_Text", "GoogleDocs_Icon_Normal.png"},
    {"Gmail", 7, "GmailSetting_lblServiceName_Text", "GMAIL_Icon_Normal.png"},
    {"Flickr", 8, "FlickrSetting_lblServiceName_Text", "Flickr_Icon_Normal.png"},
    {"Facebook", 9, "FacebookSetting_lblServiceName_Text", "Facebook_Icon_Normal.png"},
    {"Twitter", 10, "TwitterSetting_lblServiceName_Text", "Twitter_Icon_Normal.png"},
    {"YouTube", 11, "YouTubeSetting_lblServiceName_Text", "YouTube_Icon_Normal.png"},
}};

// The match is exact and case-sensitive, so "gmail" does not find "Gmail". The pointer leads into
// the constant table and stays valid for the whole run; null means an unknown service.
const ServiceRow* findService(const std::string& name) {
    for (const auto& row : kServices)
        if (name == row.name) return &row;
    return nullptr;
}

// A key without a text gives an empty string, so callers can join the pieces without checking.
std::string text(const std::string& key) { return KTLanguage::localizedString(key).value_or(std::string()); }

// "1 photo", "3 photos": the key's "One" form for one when the table has it.
std::string countText(const std::string& key, std::int32_t count) {
    std::string chosen = count == 1 ? text(key + "One") : std::string();
    // Falls back on the plural text when the "One" form is empty or when the lookup handed the key
    // itself back.
    if (chosen.empty() || chosen == key + "One") chosen = text(key);
    const std::size_t at = chosen.find("{0}");
    // Only the first "{0}" is filled in, 3 being its length: "{0} photos" with a count of 3
    // becomes "3 photos".
    if (at != std::string::npos) chosen.replace(at, 3, std::to_string(count));
    return chosen;
}

std::string replaceAll(std::string subject, const std::string& token, const std::string& by) {
    // The search goes on behind the inserted text, so a replacement that contains the token cannot
    // loop forever. The token must not be empty.
    for (std::size_t at = subject.find(token); at != std::string::npos; at = subject.find(token, at + by.size()))
        subject.replace(at, token.size(), by);
    return subject;
}

// Guards g_culture, where an empty string means that the setting has yet to be read.
std::mutex g_cultureMutex;
std::string g_culture;

}  // namespace

int KTUtilities::getServiceTypeFromName(const std::string& serviceName) {
    const ServiceRow* row = findService(serviceName);
    return row ? row->pageKind : -1;
}

std::optional<std::string> KTUtilities::localizedServiceBackupName(const std::string& serviceName) {
    const ServiceRow* row = findService(serviceName);
    if (!row) return std::nullopt;
    // An empty result has two causes: the service is not in the table, or its key has no text.
    return KTLanguage::localizedString(row->backupNameKey);
}

std::string KTUtilities::localizedServiceSettingsName(const std::string& serviceName) {
    // The name is inserted as given, without a look at the table, so a service unknown to it gets
    // a text as well.
    return replaceAll(text("DataViewerPane_linkServiceSettings_Text"), "{0}", serviceName);
}

std::optional<std::string> KTUtilities::getIconForService(const std::string& serviceName) {
    const ServiceRow* row = findService(serviceName);
    if (!row) return std::nullopt;
    return std::string(row->icon);
}

std::string KTUtilities::getApplicationCulture() {
    std::lock_guard lock(g_cultureMutex);
    // The configuration is read once and then answered from memory. A value that is set but empty
    // is not kept, so the next call reads it again.
    if (g_culture.empty()) g_culture = applicationConfigValue("app.culture").value_or("en-US");
    return g_culture;
}

void KTUtilities::resetApplicationCulture() {
    std::lock_guard lock(g_cultureMutex);
    // Emptying the string is enough: the next getApplicationCulture call reads the configuration
    // afresh.
    g_culture.clear();
}

// Builds the whole summary from the statistics of the service's folder on the drive. Missing
// statistics and any exception on the way both end as nullopt, so a caller never sees a
// half-filled summary.
std::optional<MediaSummary> KTUtilities::getMediasForService(const std::string& serviceFolder,
                                                             const std::string& mountPoint, bool isEncrypted,
                                                             const std::optional<std::string>& data) {
    try {
        const std::filesystem::path folder(mountPoint + "/" + Utilities::PRODUCT_FOLDER + "/" + serviceFolder);
        auto stats = StatsData::sharedStatsData().mediaTypesFiles(folder, true);
        if (!stats) return std::nullopt;
        // The pieces show the user's own photos and videos; the total also
        // counts the other images and videos the statistics keep apart.
        struct Kind {
            std::int32_t count;
            const char* key;
            const std::string& size;
        };
        // The order here is the order of the pieces in the shown text.
        const std::array<Kind, 6> kinds = {{
            {stats->messages(), "DataViewerPane_Count_Messages", stats->messagesSize()},
            {stats->docs(), "DataViewerPane_Count_Docs", stats->docsSize()},
            {stats->contacts(), "DataViewerPane_Count_Contacts", stats->contactsSize()},
            {stats->userImages(), "DataViewerPane_Count_Images", stats->userImagesSize()},
            {stats->userVideos(), "DataViewerPane_Count_Videos", stats->userVideosSize()},
            {stats->posts(), "DataViewerPane_Count_Posts", stats->postsSize()},
        }};
        MediaSummary summary;
        // With all six counts at zero the loop below adds nothing, so this text is then the only
        // content.
        if (std::all_of(kinds.begin(), kinds.end(), [](const Kind& kind) { return kind.count == 0; }))
            summary.mediaItems = countText("DataViewerPane_Count_Folder", 0);
        for (const auto& kind : kinds) {
            if (kind.count == 0) continue;
            // Each piece ends with a space that separates it from the next one; the last piece
            // keeps it too.
            summary.mediaItems += countText(kind.key, kind.count) + " (" + kind.size + ") ";
        }
        // Counts come from a file on the drive: summed wide, then held in range.
        long long total = static_cast<long long>(stats->messages()) + stats->docs() + stats->contacts() +
                          stats->images() + stats->videos() + stats->posts();
        // A sum of 3,000,000,000 is shown as 2,147,483,647 instead of wrapping to a negative
        // number.
        summary.totalMediaItems = static_cast<int>(std::clamp<long long>(total, INT_MIN, INT_MAX));
        summary.totalMediaSize = stats->totalMediaSize();
        auto latest = ExportData().getModifiedDateForPath(folder, isEncrypted, data, serviceFolder);
        // Without a known date the field stays empty, and the rest of the summary is still
        // returned.
        summary.updatedDate = latest ? DateFormat::formatDate(*latest, "LLL d, yyyy") : std::string();
        return summary;
    } catch (...) {
        return std::nullopt;
    }
}

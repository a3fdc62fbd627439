/*
 * Maps cultures to language folders and looks up texts in two process-wide tables, one for the
 * application and one for the drive. Each table is just a remembered folder name in a shared
 * State; the texts come from StringsTable at lookup time. Setters resolve a culture to a language
 * name, keep the folder only if it exists, and lookups then go through lookupInFolder. The
 * application table changes only when set or reset, while a device lookup switches its own table
 * to the culture it is given.
 */
#include "common/KTLanguage.h"

#include "platform/AppPaths.h"
#include "platform/StringsTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <system_error>
#include <utility>

namespace {

const char* const kDefaultTable = "Localizable";
const char* const kFallbackLanguage = "English";

// One lock serves both tables: a device lookup never meets a table that is
// being replaced, and the application table may be read from any thread.
struct State {
    std::mutex mutex;
    // No value means the table is not set, and lookups through it then answer nothing, not even
    // the alternative.
    std::optional<std::string> applicationFolder;
    std::optional<std::string> deviceFolder;
    unsigned long deviceChanges = 0;
};

State& state() {
    // Built on first use, which the language makes thread-safe, so lookups also work during the
    // start-up of other static objects.
    static State s;
    return s;
}

// The language folder of that name, when it exists among the resources.
std::optional<std::string> existingFolder(const std::string& languageName) {
    if (StringsTable::hasLanguage(languageName)) return languageName;
    return std::nullopt;
}

std::optional<std::string> lookupInFolder(const std::optional<std::string>& folder, const std::string& key,
                                          const std::optional<std::string>& alter) {
    // An unset folder is tested first, so the fallbacks to alternative and key apply only when a
    // table exists.
    if (!folder) return std::nullopt;
    if (auto text = StringsTable::lookupIn(key, kDefaultTable, *folder)) return text;
    if (alter && !alter->empty()) return alter;
    return key;
}

// The caller must already hold s.mutex; locking here would block on the same mutex. The counter
// also rises when the culture has no folder and the table ends up unset.
void setDeviceLanguageLocked(State& s, const std::optional<std::string>& culture) {
    s.deviceFolder = existingFolder(KTLanguage::languageNameFromCode(culture));
    ++s.deviceChanges;
}

std::string asciiLower(std::string text) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // beyond ASCII can have as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::string KTLanguage::languageNameFromCode(const std::optional<std::string>& culture) {
    static const std::array<std::pair<const char*, const char*>, 7> cultures = {{
        {"en-US", "English"},
        {"fr-FR", "French"},
        {"es-ES", "Spanish"},
        {"ja-JP", "Japanese"},
        {"zh-CHS", "Chinese"},
        {"it-IT", "Italian"},
        {"de-DE", "German"},
    }};
    if (culture) {
        // The whole code must match, including case, so "fr-FR" gives French but "fr" falls
        // through to English.
        for (const auto& [code, name] : cultures)
            if (*culture == code) return name;
    }
    return kFallbackLanguage;
}

void KTLanguage::setApplicationLangauge(const std::optional<std::string>& culture) {
    setLanguage(languageNameFromCode(culture));
}

void KTLanguage::setLanguage(const std::string& languageName) {
    auto folder = existingFolder(languageName);
    // The texts looked up without a culture (size units, error texts) speak
    // the language the user chose here, not the desktop's.
    StringsTable::setPreferredLanguage(folder.value_or(""));
    // The lock is taken only now, so the StringsTable call above runs without it. A missing folder
    // unsets the application table instead of keeping the former one.
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.applicationFolder = std::move(folder);
}

void KTLanguage::setDeviceLanguage(const std::optional<std::string>& culture) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    setDeviceLanguageLocked(s, culture);
}

std::optional<std::string> KTLanguage::localizedString(const std::string& key,
                                                       const std::optional<std::string>& alter) {
    // Only the folder name is copied under the lock; the lookup runs outside it, so a concurrent
    // language change affects the next call and not this one.
    std::optional<std::string> folder;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        folder = s.applicationFolder;
    }
    return lookupInFolder(folder, key, alter);
}

std::optional<std::string> KTLanguage::deviceLocalizedString(const std::string& key,
                                                             const std::optional<std::string>& alter,
                                                             const std::optional<std::string>& culture) {
    const std::string language = languageNameFromCode(culture);
    State& s = state();
    // Held across check, switch and lookup, unlike in localizedString. Otherwise another thread
    // could switch the table to its own culture in between, and the text would come back in the
    // wrong language.
    std::lock_guard<std::mutex> lock(s.mutex);
    // With "French" set and culture "de-DE", the wanted name is "German", so the table is
    // switched; a second "de-DE" call keeps it if that folder exists. An unset table is tried
    // again on each call.
    if (!s.deviceFolder || s.deviceFolder->find(language) == std::string::npos) setDeviceLanguageLocked(s, culture);
    return lookupInFolder(s.deviceFolder, key, alter);
}

std::optional<std::string> KTLanguage::localizedServiceFolderName(const std::string& serviceName,
                                                                  const std::optional<std::string>& culture,
                                                                  bool useAppCulture) {
    static const std::array<std::pair<const char*, const char*>, 7> folderKeys = {{
        {"picasa", "Picasa_FolderName"},
        {"google docs", "GoogleDocs_FolderName"},
        {"gmail", "Gmail_FolderName"},
        {"youtube", "YouTube_FolderName"},
        {"flickr", "Flickr_FolderName"},
        {"twitter", "Twitter_FolderName"},
        {"facebook", "Facebook_FolderName"},
    }};
    // The keys above are in lower case, so "Google Docs" has to be lowered before it can match
    // "google docs".
    const std::string name = asciiLower(serviceName);
    for (const auto& [service, key] : folderKeys) {
        if (name != service) continue;
        // The key itself is the alternative, so a missing text still names a folder.
        return useAppCulture ? localizedString(key, std::string(key))
                             : deviceLocalizedString(key, std::string(key), culture);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> KTLanguage::bundleForLocalization(const std::optional<std::string>& culture) {
    if (!culture) return AppPaths::resourcesDir();
    // The part before the dash names the folder: "en-US" gives "en" and "en.lproj". Without a
    // dash, find returns npos and substr keeps the whole code. These folders go by language code,
    // not by the names from languageNameFromCode.
    const std::string code = culture->substr(0, culture->find('-'));
    if (!StringsTable::hasLanguage(code)) return std::nullopt;
    return AppPaths::resourcesDir() / (code + ".lproj");
}

std::optional<std::string> KTLanguage::applicationLanguageFolder() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.applicationFolder;
}

std::optional<std::string> KTLanguage::deviceLanguageFolder() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.deviceFolder;
}

unsigned long KTLanguage::deviceTableChanges() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.deviceChanges;
}

void KTLanguage::reset() {
    // Cleared before the lock is taken, as in setLanguage, so StringsTable is not called while
    // this mutex is held.
    StringsTable::setPreferredLanguage("");
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.applicationFolder.reset();
    s.deviceFolder.reset();
    s.deviceChanges = 0;
}

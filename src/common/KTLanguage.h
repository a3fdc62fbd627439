#pragma once
#include <filesystem>
#include <optional>
#include <string>

// Where the application and its libraries look up texts shown to the user or
// written onto a drive. Two process-wide tables: the application table (the
// culture the user chose) and the device table (the culture of the drive
// asked for last). A table is the "Localizable" strings table of the language
// folder Resources/<language name>.lproj (English.lproj for "en-US").
//
// Lookups answer nothing while the table is not set (no culture applied, or
// its folder is missing); a key without a text answers the alternative when
// one is given and not empty, otherwise the key itself.
class KTLanguage {
public:
    // Makes the language folder of the culture the application table.
    static void setApplicationLangauge(const std::optional<std::string>& culture);
    // Makes the language folder of that name the application table, and the
    // strings tables' preferred language (the desktop's when it is missing).
    static void setLanguage(const std::string& languageName);
    // Makes the language folder of the culture the device table.
    static void setDeviceLanguage(const std::optional<std::string>& culture);

    // The application table's text for the key.
    static std::optional<std::string> localizedString(const std::string& key,
                                                      const std::optional<std::string>& alter = std::nullopt);
    // The text for the key in the table of the given culture (switching the
    // device table when it holds another language).
    static std::optional<std::string> deviceLocalizedString(const std::string& key,
                                                            const std::optional<std::string>& alter,
                                                            const std::optional<std::string>& culture);

    // "en-US" -> "English", "fr-FR" -> "French", ... any other culture -> "English".
    static std::string languageNameFromCode(const std::optional<std::string>& culture);

    // The localised name of the service's folder on a drive: looked up in the
    // application table when useAppCulture is true, otherwise in the table of
    // the culture. Nothing for a service that has no folder key.
    static std::optional<std::string> localizedServiceFolderName(const std::string& serviceName,
                                                                 const std::optional<std::string>& culture,
                                                                 bool useAppCulture);

    // Resources/<language code>.lproj for the culture ("en.lproj" for
    // "en-US"); nothing when that folder does not exist; the resources
    // folder itself when no culture is given.
    static std::optional<std::filesystem::path> bundleForLocalization(const std::optional<std::string>& culture);

    // The language folder names ("English") of the two tables, when set.
    static std::optional<std::string> applicationLanguageFolder();
    static std::optional<std::string> deviceLanguageFolder();
    // How often the device table has been replaced (it is replaced only when
    // another culture is asked for).
    static unsigned long deviceTableChanges();
    // Forgets both tables and the preferred language (tests).
    static void reset();
};

#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The application's per-language strings tables: text files in the ".strings"
// format ("key" = "value";) at Resources/<language>.lproj/<table>.strings.
// Each table is read once per language and kept; lookups are thread-safe.
//
// A language is the name of its folder without ".lproj" ("English", "fr").
// The preferred language is chosen from the environment (LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG) among the folders that exist, English as the fallback.
class StringsTable {
public:
    // The text of the key in the preferred language; nothing when the table
    // or the key is missing.
    static std::optional<std::string> lookup(const std::string& key, const std::string& table = "Localizable");
    // The text of the key in the table of the given language folder.
    static std::optional<std::string> lookupIn(const std::string& key, const std::string& table,
                                               const std::string& language);
    // The text of the key in the preferred language, or the key itself.
    static std::string localizedString(const std::string& key, const std::string& table = "Localizable");

    // The language folder (name without ".lproj") used by lookup(); chosen
    // once from the environment unless set.
    static std::string preferredLanguage();
    // Overrides the environment's choice; an empty text returns to it.
    static void setPreferredLanguage(const std::string& language);
    // The names of the language folders among the resources, sorted.
    static std::vector<std::string> availableLanguages();

    // Whether Resources/<language>.lproj exists.
    static bool hasLanguage(const std::string& language);
    // The whole table of a language folder (empty when the file is missing
    // or cannot be parsed), read once and kept.
    static std::map<std::string, std::string> table(const std::string& table, const std::string& language);

    // Parses the text of a ".strings" file; nothing when it is malformed.
    // A UTF-8 byte-order mark is skipped; a later key replaces an earlier one.
    static std::optional<std::map<std::string, std::string>> parse(const std::string& text,
                                                                   std::string* error = nullptr);
    // Reads and parses a file; nothing when it cannot be read or parsed.
    static std::optional<std::map<std::string, std::string>> parseFile(const std::filesystem::path& file,
                                                                       std::string* error = nullptr);

    // Forgets the kept tables and the chosen language (tests that replace
    // the resources folder, or the environment, call it).
    static void clearCache();
};

#pragma once
#include <functional>
#include <string>

// Texts the launch shows before any language has been chosen, so they are
// picked by the user's desktop language rather than by the application's
// strings tables.
class KTLaunchTexts {
public:
    // Reads an environment variable; nothing (nullptr) when unset.
    using EnvironmentReader = std::function<const char*(const char*)>;

    // The alert text of a launch that cannot write one of the user's folders,
    // naming that folder, for a first preferred language such as "es",
    // "zh-Hans" or "en-GB". The first rule that matches wins: exactly "es",
    // "fr", "it" or "de"; anything containing "zh"; exactly "ja"; otherwise
    // English.
    static std::string getUnwritableFolderMessage(const std::string& firstPreferredLanguage, const std::string& folder);
    // The same for the user's first preferred language; logs "Languages : <language>".
    static std::string getUnwritableFolderMessage(const std::string& folder);

    // The user's first preferred language: the first entry of the first
    // non-empty one of LANGUAGE (a colon-separated list), LC_ALL, LC_MESSAGES
    // and LANG, cut to its language part ("fr_CA.UTF-8" -> "fr",
    // "zh-Hant" -> "zh"). Empty when none is set.
    static std::string firstPreferredLanguage(const EnvironmentReader& environment);
    static std::string firstPreferredLanguage();
};

// The alert of a launch that cannot write the user's folders names the
// folder in the desktop's first preferred language, read from the locale
// environment.
#include "app/KTLaunchTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Checks the text of the launch alert and the choice of its language first apart, then together.
// The text tests pass a language and a folder straight to the message call. The language test
// passes a reader backed by a map, so it leaves the process environment alone. The last test calls
// the overload that takes just the folder, which reads the real locale variables, and so it saves
// and restores them around its checks.
const std::string kFolder = "/home/ann/.config/Stratoharbor";

// A word each language's text has, and what none of the others has.
const std::string kEnglish = "cannot write to the folder " + kFolder + ".";
const std::string kSpanish = "no puede escribir en la carpeta " + kFolder + ".";
const std::string kFrench = "ne peut pas écrire dans le dossier " + kFolder + ".";
const std::string kItalian = "non può scrivere nella cartella " + kFolder + ".";
const std::string kGerman = "kann nicht in den Ordner " + kFolder + " schreiben.";
const std::string kChinese = "无法写入文件夹 " + kFolder + "。";
const std::string kJapanese = "はフォルダ " + kFolder + " に書き込めません。";

TEST(KTLaunchTextsTest, UnwritableFolderMessageByFirstPreferredLanguage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"es", kSpanish},
        {"fr", kFrench},
        {"it", kItalian},
        {"de", kGerman},
        {"ja", kJapanese},
        {"zh", kChinese},
        {"zh-Hant", kChinese},
        {"zh-Hans", kChinese},
        {"en-GB", kEnglish},
        {"en", kEnglish},
        {"", kEnglish},
        {"pt", kEnglish},
        // Only the bare language matches the exact rules; Chinese matches anywhere.
        {"es-ES", kEnglish},
        {"DE", kEnglish},
        {"x-zh", kChinese},
    };
    // The fragments hold the folder together with the words around it, so a hit shows both the
    // language and that the folder landed in its place. The rest of the sentence may change
    // without touching the table.
    for (const auto& [language, expected] : cases) {
        std::string message = KTLaunchTexts::getUnwritableFolderMessage(language, kFolder);
        EXPECT_NE(message.find(expected), std::string::npos) << "'" << language << "': " << message;
        EXPECT_EQ(message.find("{0}"), std::string::npos);
    }
}

TEST(KTLaunchTextsTest, TheFolderIsPutInAsItIs) {
    // A folder name that looks like the placeholder stays as it is.
    std::string folder = "/tmp/{0}/Stratoharbor";
    // If the text were searched again after the folder went in, the folder's own "{0}" would be
    // replaced too. Comparing the whole message shows that one replacement was made and no more.
    std::string message = KTLaunchTexts::getUnwritableFolderMessage("en", folder);
    EXPECT_EQ(message,
              "Strato Harbor™ cannot write to the folder /tmp/{0}/Stratoharbor. Make sure that it exists and that "
              "you may write to it, then start Strato Harbor™ again.");
}

TEST(KTLaunchTextsTest, FirstPreferredLanguageFromTheLocaleEnvironment) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::string language;
    };
    // LANGUAGE wins over LANG, an empty LANGUAGE falls through to LC_ALL, and LC_ALL and
    // LC_MESSAGES each win over LANG. The value is cut at the first separator: "zh_TW:zh_CN" gives
    // "zh" and "de.UTF-8" gives "de".
    const std::vector<Case> cases = {
        {{{"LANGUAGE", "fr:en"}, {"LANG", "de_DE.UTF-8"}}, "fr"},
        {{{"LANGUAGE", "zh_TW:zh_CN"}}, "zh"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "it_IT.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "it"},
        {{{"LC_MESSAGES", "ja_JP.eucJP"}, {"LANG", "en_US.UTF-8"}}, "ja"},
        {{{"LANG", "es_ES.UTF-8@euro"}}, "es"},
        {{{"LANG", "zh-Hant"}}, "zh"},
        {{{"LANG", "en-GB"}}, "en"},
        {{{"LANG", "de.UTF-8"}}, "de"},
        {{{"LANG", "C"}}, "C"},
        // An empty first entry of LANGUAGE does not count.
        {{{"LANGUAGE", ":fr"}, {"LANG", "it_IT"}}, "it"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // Answers as getenv does: null for a name that is not set, an empty string for one set to
        // nothing. The pointer belongs to the string in the table, so it stays valid after the
        // return.
        auto reader = [&c](const char* name) -> const char* {
            auto found = c.env.find(name);
            return found == c.env.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(KTLaunchTexts::firstPreferredLanguage(reader), c.language) << ::testing::PrintToString(c.env);
    }
}

TEST(KTLaunchTextsTest, MessageForTheEnvironmentOfTheProcess) {
    struct Saved {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    // The four variables are cleared so that the machine's own locale cannot win over the values
    // set below. Each value is copied first, because changing the environment can invalidate the
    // pointer from getenv, and the optional keeps unset apart from empty.
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        unsetenv(name);
    }
    setenv("LANG", "zh_CN.UTF-8", 1);
    EXPECT_NE(KTLaunchTexts::getUnwritableFolderMessage(kFolder).find(kChinese), std::string::npos);
    // LANG still asks for Chinese here, so an English text shows that LC_ALL wins and that the
    // second call reads the environment again.
    setenv("LC_ALL", "en_GB.UTF-8", 1);
    EXPECT_NE(KTLaunchTexts::getUnwritableFolderMessage(kFolder).find(kEnglish), std::string::npos);
    for (const auto& s : saved) {
        if (s.value)
            setenv(s.name.c_str(), s.value->c_str(), 1);
        else
            unsetenv(s.name.c_str());
    }
}

}  // namespace

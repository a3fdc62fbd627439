// The "drag the application into place" hint follows the desktop's first
// preferred language, read from the locale environment.
#include "KTLaunchTexts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kEnglish = "Drag Strato Harbor™ icon to Applications folder";
const std::string kSpanish = "Arrastre el icono Strato Harbor™ a la carpeta Aplicaciones";
const std::string kFrench = "Faites glisser l'icône Strato Harbor™ vers le dossier  Applications";
const std::string kItalian = "Trascinare l'icona Strato Harbor™ nella cartella Applicazioni";
const std::string kGerman = "Ziehen Sie das Strato Harbor™ Symbol zum Programm Ordner";
const std::string kChinese = "拖动Strato Harbor™图标到应用文件夹";
const std::string kJapanese = "Strato Harbor™アイコンをアプリケーション\u3000フォルダまでドラッグする";

TEST(KTLaunchTextsTest, DragMessageByFirstPreferredLanguage) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"es", kSpanish},    {"fr", kFrench},        {"it", kItalian},      {"de", kGerman},
        {"ja", kJapanese},   {"zh", kChinese},       {"zh-Hant", kChinese}, {"zh-Hans", kChinese},
        {"en-GB", kEnglish}, {"en", kEnglish},       {"", kEnglish},        {"pt", kEnglish},
        // Only the bare language matches the exact rules; Chinese matches anywhere.
        {"es-ES", kEnglish}, {"DE", kEnglish},       {"x-zh", kChinese},
    };
    for (const auto& [language, expected] : cases)
        EXPECT_EQ(KTLaunchTexts::getDragApplicationMessage(language), expected) << "'" << language << "'";
}

TEST(KTLaunchTextsTest, FrenchTextKeepsTwoSpacesAndJapaneseAnIdeographicSpace) {
    EXPECT_NE(KTLaunchTexts::getDragApplicationMessage("fr").find("dossier  Applications"), std::string::npos);
    EXPECT_NE(KTLaunchTexts::getDragApplicationMessage("ja").find("\u3000フォルダ"), std::string::npos);
}

TEST(KTLaunchTextsTest, FirstPreferredLanguageFromTheLocaleEnvironment) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::string language;
    };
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
        auto reader = [&c](const char* name) -> const char* {
            auto found = c.env.find(name);
            return found == c.env.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(KTLaunchTexts::firstPreferredLanguage(reader), c.language)
            << ::testing::PrintToString(c.env);
    }
}

TEST(KTLaunchTextsTest, MessageForTheEnvironmentOfTheProcess) {
    struct Saved {
        std::string name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        saved.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        unsetenv(name);
    }
    setenv("LANG", "zh_CN.UTF-8", 1);
    EXPECT_EQ(KTLaunchTexts::getDragApplicationMessage(), kChinese);
    setenv("LC_ALL", "en_GB.UTF-8", 1);
    EXPECT_EQ(KTLaunchTexts::getDragApplicationMessage(), kEnglish);
    for (const auto& s : saved) {
        if (s.value)
            setenv(s.name.c_str(), s.value->c_str(), 1);
        else
            unsetenv(s.name.c_str());
    }
}

}  // namespace

#include "KTLaunchTexts.h"

#include "Console.h"

#include <array>
#include <cstdlib>

std::string KTLaunchTexts::getDragApplicationMessage(const std::string& language) {
    if (language == "es") return "Arrastre el icono Strato Harbor™ a la carpeta Aplicaciones";
    // Two spaces before "Applications", as the French text has always had.
    if (language == "fr") return "Faites glisser l'icône Strato Harbor™ vers le dossier  Applications";
    if (language == "it") return "Trascinare l'icona Strato Harbor™ nella cartella Applicazioni";
    if (language == "de") return "Ziehen Sie das Strato Harbor™ Symbol zum Programm Ordner";
    if (language.find("zh") != std::string::npos) return "拖动Strato Harbor™图标到应用文件夹";
    // An ideographic space before "フォルダ".
    if (language == "ja") return "Strato Harbor™アイコンをアプリケーション　フォルダまでドラッグする";
    return "Drag Strato Harbor™ icon to Applications folder";
}

std::string KTLaunchTexts::getDragApplicationMessage() {
    std::string language = firstPreferredLanguage();
    Console::log("Languages : " + language);
    return getDragApplicationMessage(language);
}

std::string KTLaunchTexts::firstPreferredLanguage(const EnvironmentReader& environment) {
    static const std::array<const char*, 4> variables = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : variables) {
        const char* value = environment ? environment(name) : nullptr;
        if (!value || !*value) continue;
        std::string entry(value);
        entry = entry.substr(0, entry.find(':'));
        if (entry.empty()) continue;
        // Language part only: region, script, encoding and modifier go.
        return entry.substr(0, entry.find_first_of("_-.@"));
    }
    return {};
}

std::string KTLaunchTexts::firstPreferredLanguage() {
    return firstPreferredLanguage([](const char* name) -> const char* { return std::getenv(name); });
}

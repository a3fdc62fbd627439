/*
 * Builds the alert shown when a folder cannot be written. The one-argument
 * getUnwritableFolderMessage takes a language from firstPreferredLanguage, logs it and passes it
 * to the two-argument form, which picks a pattern and puts the folder in. The environment is read
 * through a callable, so the same lookup runs over std::getenv or over a reader the caller
 * supplies.
 */
#include "app/KTLaunchTexts.h"

#include "platform/Console.h"

#include <array>
#include <cstdlib>

std::string KTLaunchTexts::getUnwritableFolderMessage(const std::string& language, const std::string& folder) {
    std::string pattern;
    if (language == "es")
        pattern =
            "Strato Harbor™ no puede escribir en la carpeta {0}. Compruebe que existe y que tiene permiso de "
            "escritura, y vuelva a iniciar Strato Harbor™.";
    else if (language == "fr")
        pattern =
            "Strato Harbor™ ne peut pas écrire dans le dossier {0}. Vérifiez qu'il existe et que vous pouvez y "
            "écrire, puis relancez Strato Harbor™.";
    else if (language == "it")
        pattern =
            "Strato Harbor™ non può scrivere nella cartella {0}. Verificare che esista e di avere il permesso di "
            "scrittura, quindi riavviare Strato Harbor™.";
    else if (language == "de")
        pattern =
            "Strato Harbor™ kann nicht in den Ordner {0} schreiben. Prüfen Sie, ob er existiert und Sie darin "
            "schreiben dürfen, und starten Sie Strato Harbor™ erneut.";
    else if (language.find("zh") != std::string::npos)
        pattern = "Strato Harbor™ 无法写入文件夹 {0}。请确认该文件夹存在且您有写入权限，然后重新启动 Strato Harbor™。";
    else if (language == "ja")
        pattern =
            "Strato Harbor™ はフォルダ {0} に書き込めません。フォルダが存在し、書き込み権限があることを確認してから、"
            "Strato Harbor™ を再起動してください。";
    else
        pattern =
            "Strato Harbor™ cannot write to the folder {0}. Make sure that it exists and that you may write to "
            "it, then start Strato Harbor™ again.";
    // The folder is put in once, whatever it contains.
    const auto at = pattern.find("{0}");
    // Each pattern above holds {0}, so at is a real position and 3 is the length of the mark. A
    // pattern without it would give npos, and at + 3 would wrap round to 2.
    return pattern.substr(0, at) + folder + pattern.substr(at + 3);
}

std::string KTLaunchTexts::getUnwritableFolderMessage(const std::string& folder) {
    std::string language = firstPreferredLanguage();
    Console::log("Languages : " + language);
    return getUnwritableFolderMessage(language, folder);
}

std::string KTLaunchTexts::firstPreferredLanguage(const EnvironmentReader& environment) {
    static const std::array<const char*, 4> variables = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* name : variables) {
        const char* value = environment ? environment(name) : nullptr;
        if (!value || !*value) continue;
        std::string entry(value);
        // With no colon, find gives npos and the whole value stays. "fr_CA:en" becomes "fr_CA"
        // here and "fr" below.
        entry = entry.substr(0, entry.find(':'));
        // A value such as ":en" has an empty first entry; the next variable is tried then, not the
        // second entry.
        if (entry.empty()) continue;
        // Language part only: region, script, encoding and modifier go.
        return entry.substr(0, entry.find_first_of("_-.@"));
    }
    // An empty language matches no rule of the message, so the text is English.
    return {};
}

std::string KTLaunchTexts::firstPreferredLanguage() {
    return firstPreferredLanguage([](const char* name) -> const char* { return std::getenv(name); });
}

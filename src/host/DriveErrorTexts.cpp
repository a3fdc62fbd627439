/*
 * Turns the recorded backup errors of a drive into the text shown to the user. listText splits the
 * list into entries and asks codeText for each code's text, which looks it up in the language
 * tables and lets fillVariables put in the service or volume name. The functions keep no state;
 * the service names come from a callback given by the caller.
 */
#include "host/DriveErrorTexts.h"

#include "common/KTLanguage.h"
#include "platform/TextSplit.h"

#include <algorithm>
#include <vector>

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty search text is found at every position, so the loop would not end.
    if (from.empty()) return;
    std::string::size_type pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Goes on behind the inserted text, so a replacement that contains the searched text is
        // not replaced again.
        pos += to.size();
    }
}

// Accepts one leading sign followed by digits: "501" and "-5" pass, while "", "-" and "25x" do
// not.
bool readsAsNumber(const std::string& text) {
    if (text.empty()) return false;
    std::size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// The volume name that stands for a drive in messages: the last component
// of its mount point.
std::string volumeName(const std::optional<std::string>& mountPoint) {
    // "/Volumes/Backup/" loses its trailing slash and gives "Backup". The root "/" keeps its only
    // slash and gives an empty name.
    if (!mountPoint) return {};
    std::string path = *mountPoint;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> DriveErrorTexts::listText(const std::optional<std::string>& errorList,
                                                     const ServiceNameOf& serviceNameOf,
                                                     const std::optional<std::string>& mountPoint) {
    std::vector<std::string> texts;
    if (errorList && !errorList->empty()) {
        for (const auto& entry : splitText(*errorList, '|')) {
            auto parts = splitText(entry, ';');
            if (parts.size() < 2) {
                // A sentence stored by an earlier version is shown as it is.
                texts.push_back(entry);
                continue;
            }
            // For the entry "501;abc" the code is "501" and the callback is asked for the name of
            // "abc". A code without a text adds nothing to the list.
            auto text = codeText(parts[0], serviceNameOf(parts[1]), mountPoint);
            if (!text.empty()) texts.push_back(text);
        }
    }
    std::string joined;
    std::vector<std::string> unique;
    for (const auto& text : texts) {
        // Compares the finished texts, not the codes, so two different entries that read the same
        // appear once, at the place of the first.
        if (std::find(unique.begin(), unique.end(), text) != unique.end()) continue;
        // The whole joined text: the last character is part of the message,
        // not a separator.
        if (!unique.empty()) joined += " ,";
        joined += text;
        unique.push_back(text);
    }
    if (unique.empty()) return std::nullopt;
    return joined;
}

std::string DriveErrorTexts::codeText(const std::string& code, const std::optional<std::string>& serviceName,
                                      const std::optional<std::string>& mountPoint) {
    // Numbers and these three named codes are stored in the tables under "Error_" plus the code,
    // as in "Error_501". Other codes are looked up under their own name.
    const bool byNumber = readsAsNumber(code) || code == "25x" || code == "FAT16" || code == "AppAlreadyRunning";
    const std::string key = byNumber ? "Error_" + code : code;
    auto text = KTLanguage::localizedString(key).value_or(key);
    auto result = fillVariables(text, serviceName, mountPoint);
    // A missing table entry leaves the key itself as the text. "Error_501" is then recognised by
    // its prefix and becomes empty, while an unprefixed code without an entry is returned as it
    // stands.
    if (result.rfind("Error_", 0) == 0) return {};
    return result;
}

std::string DriveErrorTexts::fillVariables(const std::optional<std::string>& text,
                                           const std::optional<std::string>& serviceName,
                                           const std::optional<std::string>& mountPoint) {
    std::string result = text.value_or(std::string());
    const bool has0 = result.find("{0}") != std::string::npos;
    const bool has1 = result.find("{1}") != std::string::npos;
    // Both placeholders together mark a text about the drive: for the mount point
    // "/Volumes/Backup", "{0}{1}" becomes "Backup". With "{0}" alone the service name is put in,
    // and a text with "{1}" alone is left unchanged.
    if (has0 && has1) {
        replaceAll(result, "{0}", volumeName(mountPoint));
        replaceAll(result, "{1}", "");
        replaceAll(result, "/Volumes/", "");
    } else if (has0) {
        replaceAll(result, "{0}", serviceName.value_or(std::string()));
    }
    return result;
}

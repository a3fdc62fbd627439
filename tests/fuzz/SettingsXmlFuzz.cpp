// Settings XML (drives, the application's configuration): XMLParser reads it,
// and an update it reports as done reads back as written, while a refused
// update leaves the file as it was.
#include "FuzzSupport.h"

#include "hostcommon/XMLParser.h"

#include <fstream>
#include <iterator>

namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What a reader sees of a setting: a list's first value, a scalar's text.
std::optional<std::string> readBack(const XMLParser::ConfigSettings& settings, const std::string& key) {
    auto it = settings.find(key);
    if (it == settings.end()) return std::nullopt;
    if (it->second.type() == "list")
        return it->second.values().empty() ? std::nullopt : std::optional<std::string>(it->second.values().front());
    return it->second.value().value_or(std::string());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string xml = fuzzText(data, size);
    XMLParser parser;
    const auto settings = parser.parse(xml);

    // Update the first setting read (or a fixed name) in a plain file.
    const std::string key = settings.empty() ? std::string("a") : settings.begin()->first;
    const std::string value = "fuzz value <&> \xC3\xA9";
    const auto file = fuzzScratch() / "Device_config.xml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << xml;
    }
    const bool updated = parser.updateSettingsFile(file, key, value, false, std::nullopt);
    const std::string after = readAll(file);
    if (!updated) {
        FUZZ_CHECK(after == xml, "a refused update changed the file");
        return 0;
    }
    const auto reread = parser.parse(after);
    if (settings.count(key)) {
        FUZZ_CHECK(readBack(reread, key) == value, "key " + key + " does not read back after the update:\n" + after);
        // Nothing else that was read changes.
        for (const auto& [name, setting] : settings) {
            if (name == key) continue;
            auto it = reread.find(name);
            FUZZ_CHECK(
                it != reread.end() && it->second.value() == setting.value() && it->second.values() == setting.values(),
                "setting " + name + " changed by the update of " + key + ":\n" + after);
        }
    }
    return 0;
}

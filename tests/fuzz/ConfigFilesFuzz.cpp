// The files that describe plug-ins and the channel: a bundle's Info.xml, a
// plug-in's configuration file and the channel settings. A bundle whose
// Info.xml says anything loads no module from outside it (here: none at
// all, since the bundle holds none); a configuration file is refused with
// the configuration error or reads the same after being written out again.
//
// Input: the text of all three files.
#include "FuzzSupport.h"

#include "host/PluginRepository.h"
#include "platform/AppPaths.h"
#include "plugincore/ChannelSettings.h"
#include "plugincore/KTRVException.h"
#include "plugincore/PluginConfigReader.h"

#include <link.h>

#include <fstream>
#include <map>
#include <set>

namespace fs = std::filesystem;
using Kelvoda_Plugin_Core::ChannelSettings;
using Kelvoda_Plugin_Core::PluginConfigReader;

namespace {

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// The shared objects the process has loaded, by path.
std::set<std::string> loadedObjects() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name ? info->dlpi_name : "");
            return 0;
        },
        &names);
    return names;
}

// A declared encoding such as UTF-7 makes the C library load its converter
// from the system's gconv folder: that is no module of a bundle.
bool isCharsetConverter(const std::string& path) { return path.find("/gconv/") != std::string::npos; }

// XML text for a value; nothing when XML cannot carry it.
std::optional<std::string> escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return std::nullopt;
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += "&#9;";
                break;
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += static_cast<char>(c);
                break;
        }
    }
    return out;
}

void checkPluginConfig(const fs::path& file) {
    std::map<std::string, std::string> values;
    try {
        PluginConfigReader reader;
        reader.initialize(file.string());
        values = reader.values();
    } catch (const Kelvoda_Plugin_Core::CSConfigException& e) {
        FUZZ_CHECK(e.code() == 407, "a configuration file refused with code " + std::to_string(e.code()));
        return;
    }
    std::string written = "<?xml version=\"1.0\" encoding=\"utf-8\"?><configuration><appSettings>";
    for (const auto& [key, value] : values) {
        auto k = escaped(key);
        auto v = escaped(value);
        if (!k || !v) return;
        written += "<setting name=\"" + *k + "\"><value>" + *v + "</value></setting>";
    }
    written += "</appSettings></configuration>";
    const fs::path again = file.parent_path() / "again.xml";
    writeFile(again, written);
    PluginConfigReader reader;
    try {
        reader.initialize(again.string());
    } catch (const Kelvoda_Plugin_Core::CSConfigException& e) {
        FUZZ_CHECK(false, "configuration written out again is refused (" + e.message() + "):\n" + written);
    }
    FUZZ_CHECK(reader.values() == values, "configuration written out again reads differently:\n" + written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzText(data, size);
    const fs::path root = fuzzScratch() / "config";

    // Info.xml of a bundle that holds no module.
    const fs::path bundle = root / "PlugIns" / "Fuzz.bundle";
    writeFile(bundle / "Info.xml", text);
    const auto before = loadedObjects();
    {
        PluginRepository repository;
        repository.setPlugInsFolder(bundle.parent_path());
        repository.loadPlugins(nullptr);
        FUZZ_CHECK(repository.getPluginNames().empty(), "a bundle without a module gave a plug-in");
    }
    for (const auto& name : loadedObjects())
        FUZZ_CHECK(before.count(name) || isCharsetConverter(name), "Info.xml made the process load " + name);

    // A plug-in's configuration file.
    const fs::path config = root / "Fuzz_plugin_config.xml";
    writeFile(config, text);
    checkPluginConfig(config);

    // The channel settings resource, in an application folder of its own.
    const fs::path app = root / "app";
    writeFile(app / "Resources" / "KTH" / "ChannelSettings.xml", text);
    const fs::path saved = AppPaths::applicationDir();
    AppPaths::setApplicationDir(app);
    (void)ChannelSettings::resourceValue(ChannelSettings::kNetworkCheckURLKey);
    AppPaths::setApplicationDir(saved);
    return 0;
}

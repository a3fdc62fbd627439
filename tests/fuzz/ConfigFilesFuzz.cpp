// The files that describe plug-ins and the channel: a bundle's Info.xml, a
// plug-in's configuration file and the channel settings. A bundle whose
// Info.xml says anything loads no module from outside it (here: none at
// all, since the bundle holds none); a configuration file is refused with
// the configuration error or reads the same after being written out again.
//
// Input: the text of all three files.
#include "FuzzSupport.h"

#include "AppPaths.h"
#include "ChannelSettings.h"
#include "KTRVException.h"
#include "PluginConfigReader.h"
#include "PluginRepository.h"

#include <link.h>

#include <fstream>
#include <map>

namespace fs = std::filesystem;
using Kelvoda_Plugin_Core::ChannelSettings;
using Kelvoda_Plugin_Core::PluginConfigReader;

namespace {

void writeFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

int loadedObjects() {
    int count = 0;
    dl_iterate_phdr([](dl_phdr_info*, std::size_t, void* data) { return ++*static_cast<int*>(data), 0; }, &count);
    return count;
}

// XML text for a value; nothing when XML cannot carry it.
std::optional<std::string> escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return std::nullopt;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += static_cast<char>(c); break;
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
    const int before = loadedObjects();
    {
        PluginRepository repository;
        repository.setPlugInsFolder(bundle.parent_path());
        repository.loadPlugins(nullptr);
        FUZZ_CHECK(repository.getPluginNames().empty(), "a bundle without a module gave a plug-in");
    }
    FUZZ_CHECK(loadedObjects() == before, "Info.xml made the process load a module:\n" + text);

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

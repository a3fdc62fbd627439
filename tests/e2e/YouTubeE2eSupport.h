#pragma once
// What the YouTube end-to-end tests add to E2eSupport.h: the bundle's
// configuration pointed at the stand-in, the services file, and what a drive
// holds of the service.
#include "E2eSupport.h"
#include "NetworkCheckPage.h"
#include "YouTubeStandIn.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <map>
#include <memory>

namespace e2e {

// youtubeOutcome picks the service's item database by finding this id in the file name.
inline const char* const kYouTubeServiceId = "9F63CA5D-6563-4729-A2E2-11CAE52CA9EB";

inline YouTubeStandIn::Options youtubeAccount(int videos) {
    YouTubeStandIn::Options o;
    o.videos = videos;
    // With six videos this makes two feed pages, of four and two; the test of the cut listing
    // counts on that split.
    o.pageSize = 4;
    o.untidy = true;
    return o;
}

inline fs::path youtubeConfig(const AppCopy& app) {
    return app.path() / "PlugIns/YouTube.bundle/Youtube_plugin_config.xml";
}

inline void pointYouTubeAt(const AppCopy& app, const YouTubeStandIn& standIn) {
    const fs::path config = youtubeConfig(app);
    setPluginSetting(config, "plugin.autheticationUrl", standIn.signInUrl());
    setPluginSetting(config, "plugin.dataUrl", standIn.feedUrl());
    setPluginSetting(config, "plugin.webSignInOrigin", standIn.accountOrigin());
    setPluginSetting(config, "plugin.siteHostOrigin", standIn.siteOrigin());
    setPluginSetting(config, "plugin.siteDomainOrigin", standIn.siteOrigin());
    setPluginSetting(config, "plugin.caFile", standIn.caFile().string());
    setPluginSetting(config, "plugin.limitWaitSeconds", "1");
    setPluginSetting(config, "plugin.retryAttempts", "2");
}

inline void writeYouTubeServices(const fs::path& file, const YouTubeStandIn& standIn,
                                 const std::string& devicePassword = {}) {
    // Fields are split by tabs and records by line ends. The "protected" line is written only for
    // a non-empty password, and ahead of the service line.
    std::string text = "# one YouTube account\n";
    if (!devicePassword.empty()) text += "protected\t" + devicePassword + "\n";
    text += "service\tYouTube\t" + standIn.options().account + "\t" + standIn.options().password + "\n";
    writeAll(file, text);
}

// The service folder's files by name with their bytes (Data.xml as its entry
// ids, without stats.txt and index.htm) and the rows of its item database.
inline std::map<std::string, std::string> youtubeOutcome(const fs::path& drive) {
    std::map<std::string, std::string> out;
    const fs::path folder = drive / "Stratoharbor" / "YouTube";
    for (const auto& f : filesBelow(folder)) {
        const std::string name = fs::relative(f, folder).string();
        if (name == "Data.xml") {
            const std::string data = readAll(f);
            // The marker is 11 characters long, so at + 11 is where the id starts and the next
            // quote ends it. Each hit appends a "+", so an id listed twice gives "++" and no
            // longer equals a map that has it once.
            for (std::size_t at = data.find("<entry id=\""); at != std::string::npos;
                 at = data.find("<entry id=\"", at + 1))
                out["entry " + data.substr(at + 11, data.find('"', at + 11) - at - 11)] += "+";
        } else if (name != "stats.txt" && name != "index.htm") {
            out[name] = readAll(f);
        }
    }
    // Poco needs the connector registered before a session can be opened by the name "SQLite".
    Poco::Data::SQLite::Connector::registerConnector();
    for (const auto& f : filesBelow(drive / "Stratoharbor/Settings")) {
        if (f.extension() != ".db" || f.filename().string().find(kYouTubeServiceId) == std::string::npos) continue;
        Poco::Data::Session session("SQLite", f.string());
        std::vector<std::string> ids, names, derived, types;
        session << "SELECT ItemID, ItemName, DerivedItemName, ItemType FROM backupmetadata",
            Poco::Data::Keywords::into(ids), Poco::Data::Keywords::into(names), Poco::Data::Keywords::into(derived),
            Poco::Data::Keywords::into(types), Poco::Data::Keywords::now;
        // Rows sharing an ItemID are appended to one value, so a duplicate row shows up as a
        // second "name|derived|type;" instead of vanishing in the map.
        for (std::size_t i = 0; i < ids.size(); ++i)
            out["row " + ids[i]] += names[i] + "|" + derived[i] + "|" + types[i] + ";";
    }
    return out;
}

}  // namespace e2e

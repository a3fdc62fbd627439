#pragma once

#include <memory>
#include <string>

class KTServiceSettings;

namespace Kelvoda_Plugin_Core {

// What a core's backup is given: made by the facade's run
// (PluginFacade::runBackup) and handed on as it is to the core's backup entry
// and from there to CoreBackupRun and the service's steps.
struct CoreRun {
    std::shared_ptr<KTServiceSettings> service;
    std::string metadataPath;  // the item database's, as beginBackup gave it
    std::string token;         // from the sign-in, or the grant's access token
    std::string from;          // month/day/year
    std::string root;          // the service folder on the drive
    std::string cek;
    std::string mount;
    std::string culture;
    bool locked = false;    // the drive is read-only
    std::string dataTypes;  // the selected data types, each followed by ";"
    // The rest of an OAuth grant (empty for a password sign-in).
    std::string tokenSecret;
    std::string verifier;
    std::string consumerKey;
    std::string consumerSecret;
    std::string apiKey;
    std::string apiSecret;
};

}  // namespace Kelvoda_Plugin_Core

#pragma once
// What the Flickr end-to-end tests add to E2eSupport.h: the Flickr bundle's
// configuration pointed at the stand-in (its API credentials enciphered as
// the plug-in reads them) and a services file whose Flickr account carries
// its token.
#include "E2eSupport.h"
#include "FlickrStandIn.h"

#include "common/KTSecurity.h"
#include "platform/Crypto.h"

namespace e2e {

inline fs::path flickrConfig(const AppCopy& app) {
    return app.path() / "PlugIns/Flickr.bundle/Flickr_plugin_config.xml";
}

inline bool hasFlickr(const AppCopy& app) {
    return fs::exists(flickrConfig(app)) && fs::exists(app.path() / "PlugIns/Flickr.bundle/libFlickr.so");
}

inline std::string encipheredFlickrValue(const std::string& plain) {
    auto cipher = KTSecurity::sharedInstance().encryptedDataV2(Crypto::toBytes(plain), std::nullopt,
                                                               "2d93c0f6-7a48-4e61-b8c2-5f0a9e3d6b17", 256, 2);
    return Crypto::base64Encode(*cipher);
}

inline void pointFlickrAt(const AppCopy& app, const FlickrStandIn& standIn, int retryAttempts = 3) {
    setPluginSetting(flickrConfig(app), "plugin.dataUrl", standIn.dataUrl());
    setPluginSetting(flickrConfig(app), "plugin.caFile", standIn.caFile().string());
    setPluginSetting(flickrConfig(app), "plugin.retryAttempts", std::to_string(retryAttempts));
    setPluginSetting(flickrConfig(app), "plugin.apiKey", encipheredFlickrValue(standIn.options().apiKey));
    setPluginSetting(flickrConfig(app), "plugin.apiSecret", encipheredFlickrValue(standIn.options().apiSecret));
}

// Runs the e2e program over the drive with one Flickr account.
inline RunResult runFlickrBackup(const AppCopy& app, const fs::path& drive, const FlickrStandIn& standIn,
                                 const std::string& devicePassword = {}, const fs::path& workDir = {}) {
    const fs::path work = workDir.empty() ? drive.parent_path() : workDir;
    const fs::path services = work / "services.txt";
    std::string text = "# one Flickr account, signed in\n";
    if (!devicePassword.empty()) text += "protected\t" + devicePassword + "\n";
    text += "service\tFlickr\tstand.in.user\t" + standIn.options().token + "\tOAuth\n";
    writeAll(services, text);
    const fs::path out = work / "e2e-output.txt";
    RunResult result;
    result.exitCode = runProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()}, out);
    result.output = readAll(out);
    return result;
}

}  // namespace e2e

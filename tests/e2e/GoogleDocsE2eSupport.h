#pragma once
// What the Google Docs end-to-end tests share: the copied application folder
// pointed at the Google Docs stand-in, the services file for one Google Docs
// account, and where the documents land.
#include "E2eSupport.h"
#include "GoogleDocsStandIn.h"

#include <string>

namespace e2e {

inline fs::path googleDocsConfig(const AppCopy& app) {
    return app.path() / "PlugIns/GDoc.bundle/Gdocs_plugin_config.xml";
}

inline bool hasGoogleDocs(const AppCopy& app) {
    return fs::exists(googleDocsConfig(app)) && fs::exists(app.path() / "PlugIns/GDoc.bundle/libGDoc.so");
}

// Points the Google Docs plug-in at the stand-in (a CA path of the copy's own:
// connections keep one TLS context per CA file path).
inline void pointGoogleDocsAt(const AppCopy& app, const GoogleDocsStandIn& standIn, int retryAttempts = 2) {
    const fs::path config = googleDocsConfig(app);
    const fs::path ca = app.path() / "gdocs-stand-in-ca.pem";
    fs::copy_file(standIn.caFile(), ca, fs::copy_options::overwrite_existing);
    setPluginSetting(config, "plugin.autheticationUrl", standIn.authUrl());
    setPluginSetting(config, "plugin.clientLoginUrl", standIn.clientLoginUrl());
    setPluginSetting(config, "plugin.dataUrl", standIn.dataUrl());
    setPluginSetting(config, "plugin.labelDataUrl", standIn.labelDataUrl());
    setPluginSetting(config, "plugin.contentServerUrl", standIn.contentOrigin());
    setPluginSetting(config, "plugin.caFile", ca.string());
    setPluginSetting(config, "plugin.retryAttempts", std::to_string(retryAttempts));
}

// Runs the e2e program over the drive with one Google Docs service.
inline RunResult runGoogleDocsBackup(const AppCopy& app, const fs::path& drive, const std::string& account,
                                     const std::string& password, const std::string& devicePassword,
                                     const fs::path& work) {
    const fs::path services = work / "services.txt";
    std::string text = "# one Google Docs account\n";
    if (!devicePassword.empty()) text += "protected\t" + devicePassword + "\n";
    text += "service\tGoogle Docs\t" + account + "\t" + password + "\n";
    writeAll(services, text);
    const fs::path out = work / "e2e-output.txt";
    RunResult result;
    result.exitCode = runProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()}, out);
    result.output = readAll(out);
    return result;
}

}  // namespace e2e

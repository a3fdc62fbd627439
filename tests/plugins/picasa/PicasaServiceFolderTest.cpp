// A Picasa run whose service folder on the drive cannot be made: the shared
// signed-in run of the plug-in core reports it instead of finishing a run
// that had nothing to do as a success.
#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "common/Settings.h"
#include "MountedFolder.h"
#include "PicasaStandIn.h"
#include "platform/AppPaths.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "plugins/picasa/facade/PicasaPlugin.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using Kelvoda_Plugin_Picasa::PicasaPlugin;

// Keeps each finish as a (status, detail) pair, so the test can compare the whole history at once
// and a second or missing finish shows up too.
struct Finishes : BackupEventDelegate {
    std::vector<std::pair<int, std::string>> seen;
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override {
        seen.emplace_back(args->backupStatus(), args->detail());
    }
};

// Values go into the XML unescaped, so a value holding & or < would break the configuration.
std::string setting(const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>\n";
}

TEST(PicasaServiceFolder, AServiceFolderThatCannotBeMadeEndsTheRunWith500) {
    ScopedNetworkProbe networkUp([] { return true; });
    // The usage parameters and the plug-in channel are process-wide, so what an earlier test left
    // is dropped before this run builds its own.
    Kelvoda_Plugin_Core::HostServiceUsageParams::release();
    _releasePluginChannel();
    TempDir dir;
    // An account with nothing to back up.
    PicasaStandIn::Options account;
    // With no albums there is no photo whose transfer could fail, which leaves the blocked folder
    // as the error to report.
    account.albums = 0;
    PicasaStandIn standIn(account);
    standIn.start();
    // A CA path of this test's own: the plug-in keeps one context per path.
    const auto caFile = dir / "picasa-folder-ca.pem";
    std::filesystem::copy_file(standIn.caFile(), caFile);
    writeTextFile(
        dir / "Picasa_plugin_config.xml",
        "<configuration>\n" + setting("plugin.serviceName", "Picasa") +
            setting("plugin.serviceId", "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35") +
            setting("plugin.pluginVersion", "1.0") + setting("plugin.targetAppVersion", "1.0") +
            setting("plugin.supportedDataTypes", "Photos;") + setting("plugin.autheticationMechanism", "ClientLogin") +
            setting("plugin.CEK", "CEK-1") + setting("plugin.legend", "Picasa Web Albums") +
            setting("plugin.autheticationUrl", standIn.authUrl()) + setting("plugin.dataUrl", standIn.dataUrl()) +
            setting("plugin.caFile", caFile.string()) + setting("plugin.retryAttempts", "1") + "</configuration>\n");
    ScopedConfigurationFolder<PicasaPlugin> configuration(dir.path().string());
    // A core left by an earlier test holds that test's configuration.
    PicasaPlugin().authenticate(nullptr);

    const auto mount = dir / "drive";
    MountedFolder mounted(mount);
    // Relative to the mount point: the copy below prefixes the mount, while beginBackup gets this
    // string as it is.
    const std::string database = "Stratoharbor/Settings/Picasa_BackupMetaData.db";
    // The parent of the service folder is made here, so a missing parent cannot be what stops the
    // run.
    std::filesystem::create_directories(mount / "Stratoharbor/Settings");
    std::filesystem::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", mount / database);
    auto drive = std::make_shared<KTDeviceSettings>();
    drive->setMountPoint(mount.string());
    drive->setMode(true);
    drive->setCulture(std::string("en-US"));
    // The blocking file must carry the very name the run will use, so it is looked up with the
    // drive's own culture; "Picasa" is used when no localized name comes back.
    const std::string folderName =
        KTLanguage::localizedServiceFolderName("Picasa", drive->culture(), false).value_or("Picasa");
    // A directory cannot be created where a regular file of that name exists. The temporary stream
    // closes at the end of this statement, so the file is complete before the run starts.
    std::ofstream(mount / "Stratoharbor" / folderName) << "a file where the service folder belongs";

    auto service = std::make_shared<KTServiceSettings>();
    service->setServiceName(std::string("Picasa"));
    service->setAuthID(account.accountId);
    service->setAuthPassword(account.password);
    auto app = std::make_shared<Settings>();
    app->settings()["backup.politeness"] = std::string("false");

    PicasaPlugin plugin;
    Finishes events;
    plugin.setBackupEventDelegate(&events);
    plugin.beginBackup(database, app, service, drive, "akek");
    // Comparing whole vectors demands exactly one finish, with status 2 and detail "500"; an empty
    // list, a success or an extra event all fail.
    EXPECT_EQ(events.seen, (std::vector<std::pair<int, std::string>>{{2, "500"}}));
    // The same settings object was handed to the run, so the failure must also be recorded on it.
    EXPECT_EQ(service->backupStatus(), 2);

    _releasePluginChannel();
}

}  // namespace

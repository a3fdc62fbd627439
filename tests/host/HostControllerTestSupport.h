/*
 * Gives each test a new host controller whose surroundings are replaced through scoped seams.
 * SetUp puts the seams in place before it resets the shared controller, and TearDown drops the
 * shared objects before it takes most of the seams away again. A test calls listen once and then
 * plug for each drive, after which listed finds the drive by its folder. The reading helpers go to
 * the files on the drive, so they show what was stored and not what the host holds in memory.
 */
#pragma once
// The host controller's test rig: a main loop whose clock the test moves by
// hand, temp folders as drives behind a fake disk source, the real drive
// manager and drive files, and in-process plug-ins that answer the identity
// and key questions.
#include "common/BackupError.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "device/DeviceDetectionSettings.h"
#include "device/DeviceManager.h"
#include "DeviceSeams.h"
#include "FakeDiskWatcher.h"
#include "host/BackupEngine.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "host/PluginRepository.h"
#include "hostcommon/XMLParser.h"
#include "HostSeams.h"
#include "ManualMainThread.h"
#include "platform/AlertPresenter.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/VolumeSpace.h"
#include "PlatformSeams.h"
#include "plugincore/IPlugin.h"
#include "RecordingAlerts.h"
#include "TempDir.h"
#include "utility/KTNotificationController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace hosttest {

using namespace std::chrono_literals;

// Used both for the vendor id override and for the disks that plug attaches. The two must agree
// for a plugged disk to count as a maker drive.
inline constexpr std::int32_t kMakerVendor = 0x1f3a;

// A plug-in as far as the host asks it: identity and keys.
class IdentityPlugin : public IPlugin {
public:
    IdentityPlugin(std::string id, std::string name, std::string pkek, std::string salt)
        : m_id(std::move(id)), m_name(std::move(name)), m_pkek(std::move(pkek)), m_salt(std::move(salt)) {}
    std::string getId() override { return m_id; }
    std::string getName() override { return m_name; }
    std::string getPKEK() override { return m_pkek; }
    // Service files are read back with this value in serviceOnDrive, so it must not change during
    // a test.
    std::string getPKEKSaltValue() override { return m_salt; }

private:
    std::string m_id, m_name, m_pkek, m_salt;
};

// Keeps the host's callbacks in the order they arrive, so a test can check both their number and
// their values.
class RecordingHostDelegate : public HostControllerDelegate {
public:
    void host(HostController* host, bool due) override {
        // Compared during the callback, because the shared instance can be another one after a
        // restart.
        EXPECT_EQ(host, HostController::sharedInstance());
        triggers.push_back(due);
    }
    void hostDidLoadDevices(HostController*, const DeviceList& devices) override { loads.push_back(devices); }
    std::vector<bool> triggers;
    std::vector<DeviceList> loads;
};

// One recorded notification. The object is a bare pointer that keeps nothing alive, so compare it
// but do not follow it.
struct Posted {
    std::string name;
    const void* object;
    NotificationInfo info;
};

class HostControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before all else and taken away last, since the shared objects use the main
        // thread for as long as they live.
        main = std::make_shared<ManualMainThread>();
        m_mainThreadSeam.emplace(main);
        fake = std::make_shared<FakeDiskWatcher>();
        m_diskWatcherFactorySeam.emplace(FakeDiskWatcher::factoryFor(fake));
        m_usbVendorIdOverrideSeam.emplace(kMakerVendor);
        // Any existing folder reports the same fixed sizes, whatever the real disk holds. A path
        // that is not a directory has no volume, as with a drive that is gone.
        m_volumeSpaceQuerySeam.emplace([](const std::filesystem::path& p) -> std::optional<VolumeInfo> {
            if (!std::filesystem::is_directory(p)) return std::nullopt;
            return VolumeInfo{8000000000ULL, 6500000000ULL};
        });
        alerts = std::make_shared<RecordingAlerts>();
        m_alertPresenterSeam.emplace(alerts);
        m_consoleSinkSeam.emplace([this](const std::string& line) {
            // Console lines can come from other threads than the test's, hence the lock here and
            // in consoleHas.
            std::lock_guard<std::mutex> lock(consoleMutex);
            console.push_back(line);
        });
        // The tests compare whole English sentences, so the language must not depend on the
        // machine.
        m_applicationLanguageSeam.emplace(std::string("en-US"));

        auto repository = std::make_shared<PluginRepository>();
        // Points to an empty folder, so that the in-process plug-ins set below are the only ones
        // the host can find.
        repository->setPlugInsFolder(emptyPlugIns.path());
        PluginRepository::PluginMap plugins;
        for (const auto& p : std::vector<std::shared_ptr<IdentityPlugin>>{
                 std::make_shared<IdentityPlugin>("picasa", "Picasa", "pkek-picasa",
                                                  "0b6f3c2e-7d1a-4c59-9e84-2f5a6b7c8d90"),
                 std::make_shared<IdentityPlugin>("flickr", "Flickr", "pkek-flickr",
                                                  "5a1e9d7c-3b2f-4e68-8c01-9d2e3f4a5b6c"),
                 std::make_shared<IdentityPlugin>("gmail", "Gmail", "pkek-gmail",
                                                  "c4d8e2f6-1a3b-4c5d-8e9f-0a1b2c3d4e5f")})
            plugins[p->getId()] = std::make_shared<PluginDecorator>(p, false);
        repository->setPlugins(plugins);
        m_pluginRepositorySeam.emplace(repository);

        // Drops a controller left from before, so that the next host() call works with the seams
        // just installed.
        HostController::resetSharedInstance();
        // Only these three names are recorded, so postedNamed finds nothing for any other. All are
        // registered under the fixture's address, which lets one removeObserver call in TearDown
        // drop them together.
        for (const auto* name : {"DEVICE_ADDED", "DEVICE_REMOVED", "USB_MOUNT_POINT_CHANGED"})
            KTNotificationController::registerObserver(
                this,
                [this](const KTNotification& n) {
                    posted.push_back({n.name(), n.object(), n.info()});
                },
                name);
    }

    // The observer goes first because its callback writes into this fixture. The shared objects
    // follow while the seams still stand, as the controller finishes its queued writes when it is
    // reset.
    void TearDown() override {
        KTNotificationController::removeObserver(this);
        HostController::resetSharedInstance();
        DeviceManager::resetSharedManager();
        BackupEngine::resetSharedBackupEngine();
        m_pluginRepositorySeam.reset();
        m_diskWatcherFactorySeam.reset();
        m_usbVendorIdOverrideSeam.reset();
        m_volumeSpaceQuerySeam.reset();
        m_alertPresenterSeam.reset();
        m_consoleSinkSeam.reset();
        KTLanguage::reset();
        // Has to be read before the main thread is given up; the test fails if the counter has
        // moved from zero.
        EXPECT_EQ(main->offMainWaits.load(), 0);
        m_mainThreadSeam.reset();
    }

    // Asks for the instance on each call. A pointer kept by a test would be invalid after
    // restart().
    static HostController* host() { return HostController::sharedInstance(); }

    // The host answers the drive manager and the manager listens (the steps
    // of start-up after the engine).
    void listen() {
        // The delegate is set before the drives are loaded, so that the host hears of those
        // already attached. Draining then runs what this queued for the main thread.
        DeviceManager::sharedManager()->setDelegate(host());
        DeviceManager::sharedManager()->loadDevices(nullptr);
        main->drain();
    }

    // Plugs a maker drive whose volume is the folder in and waits (on the
    // hand-moved clock) until it has been checked and reported.
    void plug(const std::string& bsdName, const std::filesystem::path& folder) {
        fake->attach(FakeDiskWatcher::usbDisk(bsdName, kMakerVendor, folder.string(), "MAKER"));
        // Ten seconds on the test's own clock, which pass without real waiting.
        main->advance(10000ms);
    }

    // A restart of the application: a new host controller and drive manager
    // that find the drives still attached.
    void restart() {
        // The writes are finished first, so that the new host reads complete files. The fake disk
        // source is not replaced, which is why the drives are still there, but drive objects
        // fetched before now belong to the old host.
        host()->waitForStatusWrites();
        HostController::resetSharedInstance();
        DeviceManager::resetSharedManager();
        // Notifications seen from here on belong to the new host.
        posted.clear();
        listen();
        main->advance(10000ms);
    }

    std::shared_ptr<KTDeviceSettings> listed(const std::filesystem::path& folder) {
        // Compares the mount point as plain text with the folder's path and gives null if no
        // listed drive has it.
        for (const auto& d : host()->devices())
            if (d->mountPoint() == folder.string()) return d;
        return nullptr;
    }

    // A service's settings object as the settings pages make it.
    static std::shared_ptr<KTServiceSettings> service(const std::string& id, const std::string& name,
                                                      std::int32_t status) {
        auto s = std::make_shared<KTServiceSettings>();
        s->setServiceID(id);
        s->setServiceName(name);
        s->setEnabled(true);
        s->setBackupStatus(status);
        return s;
    }

    // The settings of the drive's Device_config.xml, as stored.
    static XMLParser::ConfigSettings deviceConfig(const std::filesystem::path& folder) {
        auto text = readTextFile(folder / "Stratoharbor" / "Settings" / "Device_config.xml");
        // Without text there is nothing to parse; the empty map makes each key look absent.
        if (text.empty()) return {};
        return XMLParser().parse(text);
    }
    static std::optional<std::string> deviceKey(const std::filesystem::path& folder, const std::string& key) {
        auto settings = deviceConfig(folder);
        auto found = settings.find(key);
        // Absent and empty are kept apart: nullopt means the key is not in the file, an empty
        // string that it is there without a value, as the error list is after a successful run.
        if (found == settings.end()) return std::nullopt;
        return found->second.value().value_or(std::string());
    }

    // A service's settings read back from the drive with its plug-in's salt.
    static std::shared_ptr<KTServiceSettings> serviceOnDrive(const std::filesystem::path& folder,
                                                             const std::string& id) {
        std::shared_ptr<IPlugin> plugin;
        // Without the plug-in there is no salt to read the file with, so the result is null.
        // Callers must check for this before they use it.
        if (!PluginRepository::sharedInstance()->getPlugin(plugin, id)) return nullptr;
        return DeviceManager::sharedManager()->getServiceSettings(id, folder.string(), plugin->getPKEKSaltValue(),
                                                                  std::nullopt);
    }

    // The two parts appear in the drive's list joined by a semicolon: error("501", "picasa") is
    // stored as "501;picasa".
    static std::shared_ptr<BackupError> error(const std::string& code, const std::string& serviceId) {
        auto e = std::make_shared<BackupError>();
        e->setErrorCode(code);
        e->setService(serviceId);
        return e;
    }

    // Changes one key of the application configuration.
    static void setAppConfig(const std::string& key, const std::string& value) {
        ConfigurationManager manager;
        // The whole configuration is read, changed in one place and written back, so the other
        // keys keep their values. A key that is not there yet is added, and the value is stored
        // with the type "string".
        auto settings = manager.getApplicationConfiguration();
        ASSERT_TRUE(settings);
        settings->settings()[key] = ConfigSetting("string", value);
        manager.setApplicationConfiguration(*settings);
    }

    // Returns copies in the order of posting, so they stay valid when restart() clears the record.
    std::vector<Posted> postedNamed(const std::string& name) const {
        std::vector<Posted> out;
        for (const auto& p : posted)
            if (p.name == name) out.push_back(p);
        return out;
    }
    bool consoleHas(const std::string& line) {
        std::lock_guard<std::mutex> lock(consoleMutex);
        // Matches a whole line, not a part of one.
        return std::find(console.begin(), console.end(), line) != console.end();
    }

    // These objects are declared before the seams. Members are destroyed in reverse order, so any
    // seam still set goes away first.
    std::shared_ptr<ManualMainThread> main;
    std::shared_ptr<FakeDiskWatcher> fake;
    std::shared_ptr<RecordingAlerts> alerts;
    TempDir emptyPlugIns;
    std::vector<Posted> posted;
    std::mutex consoleMutex;
    std::vector<std::string> console;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedAlertPresenter> m_alertPresenterSeam;
    // Optional, because the seams are installed in SetUp rather than when the fixture is built,
    // and TearDown must be able to end them in a chosen order.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedDiskWatcherFactory> m_diskWatcherFactorySeam;
    std::optional<ScopedMainThread> m_mainThreadSeam;
    std::optional<ScopedPluginRepository> m_pluginRepositorySeam;
    std::optional<ScopedUsbVendorIdOverride> m_usbVendorIdOverrideSeam;
    std::optional<ScopedVolumeSpaceQuery> m_volumeSpaceQuerySeam;
};

}  // namespace hosttest

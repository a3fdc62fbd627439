#pragma once
// The host controller's test rig: a main loop whose clock the test moves by
// hand, temp folders as drives behind a fake disk source, the real drive
// manager and drive files, and in-process plug-ins that answer the identity
// and key questions.
#include "AlertPresenter.h"
#include "BackupEngine.h"
#include "BackupError.h"
#include "ConfigurationManager.h"
#include "Console.h"
#include "DeviceDetectionSettings.h"
#include "DeviceManager.h"
#include "FakeDiskWatcher.h"
#include "HostController.h"
#include "IPlugin.h"
#include "KTDeviceSettings.h"
#include "KTLanguage.h"
#include "KTNotificationController.h"
#include "KTServiceSettings.h"
#include "MainThread.h"
#include "PluginRepository.h"
#include "TempDir.h"
#include "VolumeSpace.h"
#include "XMLParser.h"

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

inline constexpr std::int32_t kMakerVendor = 0x1f3a;

// A main loop with a clock of its own: posted work runs when the test drains
// it, timers fire when the test moves the clock past them.
class ManualMainThread : public MainThread {
public:
    bool isMainThread() const override { return std::this_thread::get_id() == m_owner; }
    void post(Task task) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    void postAndWait(Task task) override {
        // Work that must run on the main loop while it is not running would
        // deadlock the test: count it, so that the test can tell.
        if (!isMainThread()) ++offMainWaits;
        task();
    }
    TimerId startTimer(std::chrono::milliseconds interval, bool repeats, Task task) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        TimerId id = m_next++;
        m_timers[id] = Timer{m_now + interval, interval, repeats, std::move(task)};
        return id;
    }
    void cancelTimer(TimerId id) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timers.erase(id);
    }
    void runFor(std::chrono::milliseconds duration) override { advance(duration); }

    void drain() {
        for (;;) {
            Task t;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_tasks.empty()) return;
                t = std::move(m_tasks.front());
                m_tasks.pop_front();
            }
            t();
        }
    }
    void advance(std::chrono::milliseconds by) {
        drain();
        auto target = m_now + by;
        for (;;) {
            Task t;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                auto next = m_timers.end();
                for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
                    if (it->second.due <= target && (next == m_timers.end() || it->second.due < next->second.due))
                        next = it;
                if (next == m_timers.end()) break;
                m_now = next->second.due;
                t = next->second.task;
                if (next->second.repeats)
                    next->second.due = m_now + next->second.interval;
                else
                    m_timers.erase(next);
            }
            t();
            drain();
        }
        m_now = target;
    }
    std::size_t pendingTimers() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timers.size();
    }
    // The interval of the only armed timer.
    std::optional<std::chrono::milliseconds> onlyTimerDueIn() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_timers.size() != 1) return std::nullopt;
        return m_timers.begin()->second.due - m_now;
    }

    std::atomic<int> offMainWaits{0};

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::chrono::milliseconds interval;
        bool repeats;
        Task task;
    };
    mutable std::mutex m_mutex;
    std::thread::id m_owner = std::this_thread::get_id();
    std::deque<Task> m_tasks;
    std::map<TimerId, Timer> m_timers;
    TimerId m_next = 1;
    std::chrono::milliseconds m_now{0};
};

// A plug-in as far as the host asks it: identity and keys.
class IdentityPlugin : public IPlugin {
public:
    IdentityPlugin(std::string id, std::string name, std::string pkek, std::string salt)
        : m_id(std::move(id)), m_name(std::move(name)), m_pkek(std::move(pkek)), m_salt(std::move(salt)) {}
    std::string getId() override { return m_id; }
    std::string getName() override { return m_name; }
    std::string getPKEK() override { return m_pkek; }
    std::string getPKEKSaltValue() override { return m_salt; }

private:
    std::string m_id, m_name, m_pkek, m_salt;
};

class RecordingAlerts : public AlertPresenter {
public:
    int runModal(const AlertRequest& request) override {
        std::lock_guard<std::mutex> lock(mutex);
        shown.push_back(request);
        return 0;
    }
    std::mutex mutex;
    std::vector<AlertRequest> shown;
};

class RecordingHostDelegate : public HostControllerDelegate {
public:
    void host(HostController* host, bool due) override {
        EXPECT_EQ(host, HostController::sharedInstance());
        triggers.push_back(due);
    }
    void hostDidLoadDevices(HostController*, const DeviceList& devices) override { loads.push_back(devices); }
    std::vector<bool> triggers;
    std::vector<DeviceList> loads;
};

struct Posted {
    std::string name;
    const void* object;
    NotificationInfo info;
};

class HostControllerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        main = std::make_shared<ManualMainThread>();
        MainThread::install(main);
        fake = std::make_shared<FakeDiskWatcher>();
        DiskWatcher::setFactory(FakeDiskWatcher::factoryFor(fake));
        DeviceDetectionSettings::setUsbVendorIdOverride(kMakerVendor);
        VolumeSpace::setQuery([](const std::filesystem::path& p) -> std::optional<VolumeInfo> {
            if (!std::filesystem::is_directory(p)) return std::nullopt;
            return VolumeInfo{8000000000ULL, 6500000000ULL};
        });
        alerts = std::make_shared<RecordingAlerts>();
        AlertPresenter::install(alerts);
        Console::setSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(consoleMutex);
            console.push_back(line);
        });
        KTLanguage::setApplicationLangauge(std::string("en-US"));

        auto repository = std::make_shared<PluginRepository>();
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
        PluginRepository::setSharedInstance(repository);

        HostController::resetSharedInstance();
        for (const auto* name : {"DEVICE_ADDED", "DEVICE_REMOVED", "USB_MOUNT_POINT_CHANGED"})
            KTNotificationController::registerObserver(
                this,
                [this](const KTNotification& n) { posted.push_back({n.name(), n.object(), n.info()}); }, name);
    }

    void TearDown() override {
        KTNotificationController::removeObserver(this);
        HostController::resetSharedInstance();
        DeviceManager::resetSharedManager();
        BackupEngine::resetSharedBackupEngine();
        PluginRepository::setSharedInstance(nullptr);
        DiskWatcher::setFactory({});
        DeviceDetectionSettings::setUsbVendorIdOverride(std::nullopt);
        VolumeSpace::setQuery({});
        AlertPresenter::install(nullptr);
        Console::setSink({});
        KTLanguage::reset();
        EXPECT_EQ(main->offMainWaits.load(), 0);
        MainThread::install(std::make_shared<PlainMainThread>());
    }

    static HostController* host() { return HostController::sharedInstance(); }

    // The host answers the drive manager and the manager listens (the steps
    // of start-up after the engine).
    void listen() {
        DeviceManager::sharedManager()->setDelegate(host());
        DeviceManager::sharedManager()->loadDevices(nullptr);
        main->drain();
    }

    // Plugs a maker drive whose volume is the folder in and waits (on the
    // hand-moved clock) until it has been checked and reported.
    void plug(const std::string& bsdName, const std::filesystem::path& folder) {
        fake->attach(FakeDiskWatcher::usbDisk(bsdName, kMakerVendor, folder.string(), "MAKER"));
        main->advance(10000ms);
    }

    // A restart of the application: a new host controller and drive manager
    // that find the drives still attached.
    void restart() {
        host()->waitForStatusWrites();
        HostController::resetSharedInstance();
        DeviceManager::resetSharedManager();
        posted.clear();
        listen();
        main->advance(10000ms);
    }

    std::shared_ptr<KTDeviceSettings> listed(const std::filesystem::path& folder) {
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
        if (text.empty()) return {};
        return XMLParser().parse(text);
    }
    static std::optional<std::string> deviceKey(const std::filesystem::path& folder, const std::string& key) {
        auto settings = deviceConfig(folder);
        auto found = settings.find(key);
        if (found == settings.end()) return std::nullopt;
        return found->second.value().value_or(std::string());
    }

    // A service's settings read back from the drive with its plug-in's salt.
    static std::shared_ptr<KTServiceSettings> serviceOnDrive(const std::filesystem::path& folder,
                                                             const std::string& id) {
        std::shared_ptr<IPlugin> plugin;
        if (!PluginRepository::sharedInstance()->getPlugin(plugin, id)) return nullptr;
        return DeviceManager::sharedManager()->getServiceSettings(id, folder.string(), plugin->getPKEKSaltValue(),
                                                                  std::nullopt);
    }

    static std::shared_ptr<BackupError> error(const std::string& code, const std::string& serviceId) {
        auto e = std::make_shared<BackupError>();
        e->setErrorCode(code);
        e->setService(serviceId);
        return e;
    }

    // Changes one key of the application configuration.
    static void setAppConfig(const std::string& key, const std::string& value) {
        ConfigurationManager manager;
        auto settings = manager.getApplicationConfiguration();
        ASSERT_TRUE(settings);
        settings->settings()[key] = ConfigSetting("string", value);
        manager.setApplicationConfiguration(*settings);
    }

    std::vector<Posted> postedNamed(const std::string& name) const {
        std::vector<Posted> out;
        for (const auto& p : posted)
            if (p.name == name) out.push_back(p);
        return out;
    }
    bool consoleHas(const std::string& line) {
        std::lock_guard<std::mutex> lock(consoleMutex);
        return std::find(console.begin(), console.end(), line) != console.end();
    }

    std::shared_ptr<ManualMainThread> main;
    std::shared_ptr<FakeDiskWatcher> fake;
    std::shared_ptr<RecordingAlerts> alerts;
    TempDir emptyPlugIns;
    std::vector<Posted> posted;
    std::mutex consoleMutex;
    std::vector<std::string> console;
};

}  // namespace hosttest

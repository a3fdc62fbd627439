#pragma once
// Shared pieces of the backup engine and backup request tests: a recording
// engine delegate, a scripted in-process plug-in, temp-folder drives and a
// stand-in for the device-password prompt.
#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "host/BackupEngine.h"
#include "host/BackupRequest.h"
#include "host/HostController.h"
#include "host/PluginDecorator.h"
#include "host/PluginRepository.h"
#include "HostSeams.h"
#include "MountedFolder.h"
#include "platform/MainThread.h"
#include "plugincore/IPlugin.h"
#include "TempDir.h"
#include "utility/KTNotificationController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

inline PlainMainThread& mainLoop() {
    auto* loop = dynamic_cast<PlainMainThread*>(&MainThread::instance());
    if (!loop) throw std::logic_error("tests run on the plain main loop");
    return *loop;
}

// How long a test watches for something that must not happen on another
// thread, where no event tells when it would have.
constexpr std::chrono::milliseconds kWatchBound{100};

// Polls, without running the main loop, until what would show the thing
// happening holds or the bound passes; answers whether it held.
inline bool showsWithin(const std::function<bool()>& shows, std::chrono::milliseconds bound = kWatchBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!shows() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return shows();
}

// One event as the engine's delegate received it.
struct EngineEvent {
    std::string kind;  // "start", "complete", "update", "waiting", "awake", "rejected", "pluginError"
    NotificationInfo info;
    std::shared_ptr<BackupEventArgs> event;
    std::shared_ptr<KTDeviceSettings> device;
    bool onMainThread = false;
    std::size_t queueCountThen = 0;
};

class RecordingEngineDelegate : public BackupEngineDelegate {
public:
    std::function<void(const NotificationInfo&)> onStart;

    void didBackupStart(const NotificationInfo& info) override {
        if (onStart) onStart(info);
        record({"start", info, nullptr, nullptr});
    }
    void didBackupComplete(const std::shared_ptr<BackupEventArgs>& event) override {
        record({"complete", {}, event, nullptr});
    }
    void didGetPluginError(const std::shared_ptr<ExceptionEventArgs>&) override {
        record({"pluginError", {}, nullptr, nullptr});
    }
    void didBackupUpdate(const NotificationInfo& info) override { record({"update", info, nullptr, nullptr}); }
    void didBackupStartWaitingWithInfo(const NotificationInfo& info) override {
        record({"waiting", info, nullptr, nullptr});
    }
    void didBackupAwakeFromWaitingWithInfo(const NotificationInfo& info) override {
        record({"awake", info, nullptr, nullptr});
    }
    void didBackFinishRejectingAuthenticationForDevice(const std::shared_ptr<KTDeviceSettings>& device) override {
        record({"rejected", {}, nullptr, device});
    }

    std::vector<EngineEvent> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<EngineEvent> eventsOf(const std::string& kind) const {
        std::vector<EngineEvent> out;
        for (auto& e : events())
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    std::size_t countOf(const std::string& kind) const { return eventsOf(kind).size(); }
    // "start:<service id>" / "complete:<service id>" in arrival order.
    std::vector<std::string> trail() const {
        std::vector<std::string> out;
        for (auto& e : events()) {
            std::shared_ptr<KTServiceSettings> service;
            if (e.kind == "start") service = e.info.value("SERVICE").object<KTServiceSettings>();
            if (e.kind == "complete" && e.event) service = e.event->serviceSettings();
            if (service) out.push_back(e.kind + ":" + service->serviceID().value_or("?"));
        }
        return out;
    }

private:
    void record(EngineEvent e) {
        e.onMainThread = MainThread::instance().isMainThread();
        e.queueCountThen = BackupEngine::sharedBackupEngine()->getBackupQueueStatus();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    mutable std::mutex m_mutex;
    std::vector<EngineEvent> m_events;
};

// A gate a plug-in's backup can be held at until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

// What one beginBackup call was given.
struct PluginCall {
    std::string metadataFilePath;
    std::shared_ptr<Settings> appSettings;
    std::shared_ptr<KTServiceSettings> service;
    std::shared_ptr<KTDeviceSettings> device;
    std::string akek;
    std::optional<std::string> authIdSeen;
    std::thread::id thread;
};

// How many plug-in backups run at this moment, across all scripted plug-ins.
inline std::atomic<int>& activeBackups() {
    static std::atomic<int> n{0};
    return n;
}
inline std::atomic<int>& mostActiveBackups() {
    static std::atomic<int> n{0};
    return n;
}

// An in-process plug-in whose backup does what the test scripts.
class ScriptedPlugin : public IPlugin {
public:
    explicit ScriptedPlugin(std::string id) : m_id(std::move(id)) {}

    // Script.
    bool holdAfterStart = false;    // wait at the gate before finishing
    bool finishBeforeHold = false;  // report the finish, then wait at the gate
    int progressReports = 0;        // reports sent from the backup thread
    std::chrono::milliseconds progressInterval{5};
    bool pauseAndResume = false;  // send the waiting and awake events
    bool throwInBackup = false;
    bool skipFinish = false;  // return without reporting the finish
    int finishStatus = 1;

    Gate gate;
    std::atomic<bool> entered{false};

    std::string getId() override { return m_id; }
    std::string getName() override { return m_id; }
    void setBackupEventDelegate(BackupEventDelegate* d) override { m_delegate = d; }

    void beginBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> appSettings,
                     std::shared_ptr<KTServiceSettings> service, std::shared_ptr<KTDeviceSettings> device,
                     const std::string& akek) override {
        int now = ++activeBackups();
        int seen = mostActiveBackups().load();
        while (now > seen && !mostActiveBackups().compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back({metadataFilePath, appSettings, service, device, akek,
                               service ? service->authID() : std::nullopt, std::this_thread::get_id()});
        }
        entered = true;
        struct Leave {
            ~Leave() { --activeBackups(); }
        } leave;
        if (throwInBackup) throw std::runtime_error("scripted plug-in failure");
        for (int i = 1; i <= progressReports; ++i) {
            if (m_delegate) m_delegate->didBackupStateUpdate(i, 1000.0 * i, device);
            std::this_thread::sleep_for(progressInterval);
        }
        if (pauseAndResume && m_delegate) {
            m_delegate->didBackupStartWaitingOnDevice(device, service);
            m_delegate->didBackupAwakeFromWaitingOnDevice(device, service);
        }
        if (holdAfterStart && !finishBeforeHold) gate.wait();
        auto event = std::make_shared<BackupEventArgs>(finishStatus, service);
        event->setServiceName(service && service->serviceName() ? *service->serviceName() : "");
        event->setDeviceSettings(device);
        if (m_delegate && !skipFinish) m_delegate->didBackupFinish(event);
        if (holdAfterStart && finishBeforeHold) gate.wait();
    }

    std::vector<PluginCall> calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

private:
    std::string m_id;
    BackupEventDelegate* m_delegate = nullptr;
    mutable std::mutex m_mutex;
    std::vector<PluginCall> m_calls;
};

// A drive: a temp folder carrying the product folder.
struct TestDrive {
    TempDir dir;
    MountedFolder mounted{dir.path()};
    std::shared_ptr<KTDeviceSettings> settings = std::make_shared<KTDeviceSettings>();

    explicit TestDrive(bool protectedByPassword = false) {
        std::filesystem::create_directories(dir / "Stratoharbor");
        settings->setMountPoint(dir.path().string());
        settings->setMode(!protectedByPassword);  // false: protected by a device password
    }
    std::string path() const { return dir.path().string(); }
    void remove() { std::filesystem::remove_all(dir / "Stratoharbor"); }
    // The volume goes; its mount folder stays with what it held.
    void unmount() { MountTable::withdrawMounted(dir.path()); }
};

inline std::shared_ptr<KTServiceSettings> makeService(const std::string& id) {
    auto service = std::make_shared<KTServiceSettings>();
    service->setServiceID(id);
    service->setServiceName(id + " name");
    service->setEnabled(true);
    return service;
}

inline std::shared_ptr<BackupRequest> makeRequest(const std::shared_ptr<KTServiceSettings>& service,
                                                  const std::shared_ptr<KTDeviceSettings>& device) {
    auto request = std::make_shared<BackupRequest>();
    request->setServiceSettings(service);
    request->setDeviceSettings(device);
    return request;
}

// Stands in for the device-password prompt: shown from the observer of
// "ASK_USER_PERMIT_TO_BACKUP" on the backup worker, answered later on the
// main thread, posting "USER_GRANTED_PERMI_TO_BACKUP" however it ends.
class FakePasswordPrompt {
public:
    enum class Answer { RightPassword, UserDeclines, Silence };

    FakePasswordPrompt(Answer answer, std::string typed) : m_answer(answer), m_typed(std::move(typed)) {
        KTNotificationController::registerObserver(
            this, [this](const KTNotification& n) { show(n); }, kAskUserPermissionToBackupLockedDevice);
    }
    ~FakePasswordPrompt() { KTNotificationController::removeObserver(this); }

    // Until released, the prompt stays open without answering.
    void holdAnswer() { m_held = true; }
    void answerNow() {
        m_held = false;
        MainThread::instance().post([this] { answer(); });
    }

    int asks() const { return m_asks.load(); }
    bool askedOnWorker() const { return m_askedOnWorker.load(); }
    const void* lastAskObject() const { return m_lastObject.load(); }
    std::shared_ptr<KTDeviceSettings> lastAskDevice() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_device;
    }
    bool engineWasWaitingWhenAnswered() const { return m_waitingWhenAnswered.load(); }

private:
    void show(const KTNotification& n) {
        ++m_asks;
        m_askedOnWorker = !MainThread::instance().isMainThread();
        m_lastObject = n.object();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_device = n.info().object<KTDeviceSettings>();
        }
        if (m_held) return;
        if (m_answer == Answer::Silence) {
            // The prompt's own idle timer (30 s in the application).
            MainThread::instance().startTimer(40ms, false, [this] { answer(); });
        } else {
            MainThread::instance().post([this] { answer(); });
        }
    }

    // Runs on the main thread, as the prompt does.
    void answer() {
        m_waitingWhenAnswered = BackupEngine::sharedBackupEngine()->isBackupWaitingForUserAuthentication();
        std::shared_ptr<KTDeviceSettings> device = lastAskDevice();
        if (m_answer == Answer::RightPassword && device) {
            device->setAKEK(KTSecurity::sharedInstance().generateKey(m_typed, 256, 0));
            device->setPassword(m_typed);
            device->setAuthenticated(true);
        }
        KTNotificationController::postServiceNotification(kUserGrantedPermissionToBackupLockedDevice, this,
                                                          NotificationInfo(device));
    }

    Answer m_answer;
    std::string m_typed;
    std::atomic<bool> m_held{false};
    std::atomic<int> m_asks{0};
    std::atomic<bool> m_askedOnWorker{false};
    std::atomic<const void*> m_lastObject{nullptr};
    std::atomic<bool> m_waitingWhenAnswered{false};
    mutable std::mutex m_mutex;
    std::shared_ptr<KTDeviceSettings> m_device;
};

// Every engine test starts with a fresh engine, an empty plug-in registry and
// no drives at the host controller, and ends with the queue drained.
class BackupEngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        BackupEngine::resetSharedBackupEngine();
        engine = BackupEngine::sharedBackupEngine();
        engine->setDelegate(&recorder);
        repository = std::make_shared<PluginRepository>();
        m_pluginRepositorySeam.emplace(repository);
        HostController::sharedInstance()->setDevices({});
        activeBackups() = 0;
        mostActiveBackups() = 0;
    }

    void TearDown() override {
        engine->stopBackup();
        for (auto& plugin : plugins) plugin->gate.open();
        const bool idle = mainLoop().runUntil([&] { return engine->getBackupQueueStatus() == 0; }, 5s);
        engine->setDelegate(nullptr);
        if (idle) {
            // The engine's worker ends with the engine, so whatever it still
            // had to send is on the main loop, and reaches no one there.
            BackupEngine::resetSharedBackupEngine();
            engine = nullptr;
            mainLoop().runReady();
        }
        m_pluginRepositorySeam.reset();
        HostController::sharedInstance()->setDevices({});
    }

    std::shared_ptr<ScriptedPlugin> addPlugin(const std::string& id) {
        auto plugin = std::make_shared<ScriptedPlugin>(id);
        plugin->setBackupEventDelegate(engine);
        plugins.push_back(plugin);
        auto map = repository->plugins();
        map[id] = std::make_shared<PluginDecorator>(plugin, false);
        repository->setPlugins(map);
        return plugin;
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 3s) {
        return mainLoop().runUntil(done, timeout);
    }
    // Runs the main loop until what would show the thing happening holds or
    // the bound passes; answers whether it held.
    bool showsOnTheLoopWithin(const std::function<bool()>& shows, std::chrono::milliseconds bound = kWatchBound) {
        return mainLoop().runUntil(shows, bound);
    }
    bool drained() {
        return runUntil([&] { return engine->getBackupQueueStatus() == 0; });
    }

    BackupEngine* engine = nullptr;
    RecordingEngineDelegate recorder;
    std::shared_ptr<PluginRepository> repository;
    std::vector<std::shared_ptr<ScriptedPlugin>> plugins;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedPluginRepository> m_pluginRepositorySeam;
};

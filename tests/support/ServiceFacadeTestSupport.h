#pragma once
// Shared fixtures of the service facade, configuration, service list and
// key store tests: a live application configuration in the private user
// folder, real test plug-in modules loaded from copied bundles, a recording
// alert presenter, drives in temp folders and the error log.
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "device/DeviceManager.h"
#include "exception/KTRVLogger.h"
#include "host/ConfigurationManager.h"
#include "host/PluginRepository.h"
#include "HostSeams.h"
#include "MountedFolder.h"
#include "platform/AlertPresenter.h"
#include "platform/AppPaths.h"
#include "platform/MainThread.h"
#include "PlatformSeams.h"
#include "RecordingAlerts.h"
#include "TempDir.h"
#include "TestPluginControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sfsupport {

// The salt every copied test bundle answers with getPKEKSaltValue.
inline const std::string kTestSalt = "0f3c6a52-9b1e-4d7a-8c25-6e41b9d0a7f3";

// Writes a live ApplicationConfig.xml with the given service order and
// culture; removes the live copy again when it goes away, so every test
// starts from the seeding state.
class LiveConfig {
public:
    LiveConfig() { remove(); }
    LiveConfig(const std::vector<std::string>& serviceList, const std::string& culture = "en-US") {
        remove();
        std::string list;
        for (const auto& id : serviceList) list += "<value>" + id + "</value>";
        write(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>"
            "<setting name=\"METADATAFILEPATH\" type=\"string\"><value>Stratoharbor/Settings/</value></setting>"
            "<setting name=\"ServiceList\" type=\"list\">" +
            list +
            "</setting>"
            "<setting name=\"app.culture\" type=\"string\"><value>" +
            culture +
            "</value></setting>"
            "<setting name=\"app.launchAtStartup\" type=\"string\"><value>true</value></setting>"
            "</appSettings></Configuration></KtrvSettings>");
    }
    ~LiveConfig() { remove(); }
    LiveConfig(const LiveConfig&) = delete;
    LiveConfig& operator=(const LiveConfig&) = delete;

    static std::filesystem::path path() { return ConfigurationManager::applicationConfigurationPath(); }
    static void write(const std::string& text) { writeTextFile(path(), text); }
    static void remove() {
        std::error_code ec;
        std::filesystem::remove(path(), ec);
    }
};

// Points the application folder somewhere else for a while (for resource
// files a test needs to control) and back again.
using ApplicationDirOverride = ScopedApplicationDir;

// Real test plug-in modules: one copied bundle per (id, name), loaded by a
// fresh repository that becomes the process-wide one until this goes away.
// The name selects the settings template ("Picasa", "Flickr", ...).
class TestPlugins {
public:
    explicit TestPlugins(std::initializer_list<std::pair<std::string, std::string>> plugins)
        : m_repository(loaded(m_dir, plugins)), m_pluginRepositorySeam(m_repository) {}
    TestPlugins(const TestPlugins&) = delete;
    TestPlugins& operator=(const TestPlugins&) = delete;

    std::shared_ptr<IPlugin> plugin(const std::string& id) {
        std::shared_ptr<IPlugin> found;
        m_repository->getPlugin(found, id);
        return found;
    }

private:
    static std::shared_ptr<PluginRepository> loaded(
        const TempDir& dir, std::initializer_list<std::pair<std::string, std::string>> plugins) {
        for (const auto& [id, name] : plugins) testplugin::copyTestBundle(dir / (id + ".bundle"), id, name);
        auto repository = std::make_shared<PluginRepository>();
        repository->setPlugInsFolder(dir.path());
        repository->loadPlugins(nullptr);
        return repository;
    }

    TempDir m_dir;
    std::shared_ptr<PluginRepository> m_repository;
    // The shared repository until the plug-ins end.
    ScopedPluginRepository m_pluginRepositorySeam;
};

// The error log's text now; tests compare what was appended.
inline std::string errorLog() { return readTextFile(KTRVLogger::errorLogPath()); }
// What the error log gained since `before`.
inline std::string errorLogSince(const std::string& before) {
    std::string now = errorLog();
    return now.size() >= before.size() ? now.substr(before.size()) : now;
}

// A drive: a temp folder with its KTDeviceSettings (unlocked, configured).
struct Drive {
    TempDir dir;
    MountedFolder mounted{dir.path()};
    std::shared_ptr<KTDeviceSettings> device = std::make_shared<KTDeviceSettings>();
    explicit Drive(std::optional<std::string> password = std::nullopt) {
        device->setMountPoint(dir.path().string());
        device->setMode(true);
        device->setConfigured(true);
        device->setPassword(std::move(password));
    }
    std::string mountPoint() const { return dir.path().string(); }
    std::filesystem::path serviceFile(const std::string& id) const {
        return dir / ("Stratoharbor/Settings/" + id + "_service_config.xml");
    }
};

// A service record as the application would save it.
inline std::shared_ptr<KTServiceSettings> serviceRecord(const std::string& id, const std::string& name, int status = 4,
                                                        bool enabled = true) {
    auto service = std::make_shared<KTServiceSettings>();
    service->setServiceID(id);
    service->setServiceName(name);
    service->setEnabled(enabled);
    service->setBackupStatus(status);
    service->setDataTypes(std::vector<std::string>{"Photos"});
    service->setAuthID(std::string("user-of-") + id);
    service->setAuthPassword(std::string("secret-of-") + id);
    return service;
}

// Writes the service's settings file on the drive through the drive
// manager, the way the application sets a service up (preparing the drive
// first when it is new).
inline void setUpService(const Drive& drive, const std::shared_ptr<KTServiceSettings>& service) {
    if (!std::filesystem::exists(drive.dir / "Stratoharbor/Settings/Device_config.xml")) {
        ASSERT_TRUE(DeviceManager::sharedManager()->setDeviceSettings(drive.device, std::nullopt));
    }
    ASSERT_TRUE(DeviceManager::sharedManager()->setServiceSettings(service, drive.mountPoint(), kTestSalt,
                                                                   drive.device->password()));
}

// Runs the test's main loop until the predicate holds (or a generous
// safety limit passes; the result says which).
inline bool runMainLoopUntil(const std::function<bool()>& done) {
    auto* loop = dynamic_cast<PlainMainThread*>(&MainThread::instance());
    if (loop) return loop->runUntil(done, std::chrono::seconds(30));
    // Another backend (the GUI tests' Qt loop): run it in short slices.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        MainThread::instance().runFor(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace sfsupport

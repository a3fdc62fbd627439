#pragma once
// Shared by the settings pages' tests: a plain-HTTP internet probe on
// 127.0.0.1, a recorder of the pages' notifications and delegate calls, and
// a drive in a temp folder that the host controller works on.
#include "ConfigurationManager.h"
#include "HostController.h"
#include "KTDeviceSettings.h"
#include "KTNotificationController.h"
#include "KTSecurity.h"
#include "KTServiceSettings.h"
#include "LoopbackTls.h"
#include "MainWindowPages.h"
#include "MountedFolder.h"
#include "NotificationNames.h"
#include "TempDir.h"
#include "UtilitySettings.h"

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace settingstest {

// Answers every GET with 200; the sign-in test asks it whether there is a
// connection. Installed as the probe address for its lifetime. Its threads
// are its own: a plug-in waits for Poco's default pool to be idle at the
// end of a backup, which a server living there would never let happen.
class InternetProbe {
public:
    InternetProbe() {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        m_port = socket.address().port();
        m_server = std::make_unique<Poco::Net::HTTPServer>(
            new CallbackRequestHandlerFactory([this](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& r) {
                ++m_requests;
                r.setContentLength(2);
                r.send() << "ok";
            }),
            m_pool, socket, new Poco::Net::HTTPServerParams);
        m_server->start();
        UtilitySettings::setInternetProbeURLOverride(url());
    }
    ~InternetProbe() {
        UtilitySettings::setInternetProbeURLOverride(std::nullopt);
        m_server->stopAll(true);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    int requests() const { return m_requests; }
    // A closed port: no connection.
    static void cutOff() { UtilitySettings::setInternetProbeURLOverride(std::string("http://127.0.0.1:9/")); }

private:
    Poco::UInt16 m_port = 0;
    std::atomic<int> m_requests{0};
    Poco::ThreadPool m_pool{1, 4};
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
};

// What the pages told the main window and the notification centre.
class PageEvents : public KTServiceConfigurationProtocol {
public:
    PageEvents() {
        for (const std::string* name : {&kServiceConfiguredNotification, &kServiceCanceledConfiguringNotification,
                                        &kServiceBackupTerminateNotification})
            KTNotificationController::registerObserver(
                this,
                [this](const KTNotification& note) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_notes.push_back(note.name());
                },
                *name);
    }
    ~PageEvents() override { KTNotificationController::removeObserver(this); }
    void serviceController(KTMainWindowPage*, const std::shared_ptr<KTServiceSettings>& finished) override {
        ++finishedCalls;
        lastFinished = finished;
    }
    void didCancelServiceController(KTMainWindowPage*) override { ++cancelCalls; }
    std::vector<std::string> notes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notes;
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& note : notes()) n += note == name;
        return n;
    }
    int finishedCalls = 0;
    int cancelCalls = 0;
    std::shared_ptr<KTServiceSettings> lastFinished;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_notes;
};

// A prepared drive the host controller works on; protected by a device
// password when one is given.
class HostDrive {
public:
    explicit HostDrive(std::optional<std::string> devicePassword = std::nullopt) {
        device->setMountPoint(dir.path().string());
        device->setBSDName("sdy");
        device->setConfigured(true);
        device->setCulture(std::string("en-US"));
        device->setMode(!devicePassword.has_value());
        if (devicePassword) {
            device->setPassword(*devicePassword);
            device->setAKEK(KTSecurity::sharedInstance().generateKey(*devicePassword, AES_CBC_256, 0));
            device->setAuthenticated(true);
        }
        auto* host = HostController::sharedInstance();
        host->setUserPassword(devicePassword);
        host->setDevices({device});
        host->setCurrentDevice(device);
        ConfigurationManager().setDeviceConfiguration(device);
    }
    ~HostDrive() {
        auto* host = HostController::sharedInstance();
        host->waitForStatusWrites();
        host->setDevices({});
        host->setCurrentDevice(nullptr);
        host->setUserPassword(std::nullopt);
    }
    HostDrive(const HostDrive&) = delete;
    HostDrive& operator=(const HostDrive&) = delete;

    std::filesystem::path settingsFile(const std::string& serviceId) const {
        return dir.path() / ("Stratoharbor/Settings/" + serviceId + "_service_config.xml");
    }
    std::string mountPoint() const { return dir.path().string(); }

    TempDir dir;
    MountedFolder mounted{dir.path()};
    std::shared_ptr<KTDeviceSettings> device = std::make_shared<KTDeviceSettings>();
};

}  // namespace settingstest

#pragma once
// Shared by the settings pages' tests: a plain-HTTP internet probe on
// 127.0.0.1, a recorder of the pages' notifications and delegate calls, a
// drive in a temp folder that the host controller works on, an application
// folder's plug-ins loaded, a page opened as the main window opens it, the
// grant stand-ins' addresses installed, and the Facebook approval pressed.
#include "app/KTOAuthSettings.h"
#include "app/MainWindowPages.h"
#include "AppSeams.h"
#include "AppTestSupport.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "FlickrGrantStandIn.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "host/KTServiceSettingController.h"
#include "host/PluginRepository.h"
#include "HostSeams.h"
#include "LoopbackTls.h"
#include "MountedFolder.h"
#include "ServiceFacadeTestSupport.h"
#include "TempDir.h"
#include "TwitterGrantStandIn.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"
#include "utility/UtilitySettings.h"
#include "UtilitySeams.h"

#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>

#include <QVariant>
#include <QWebEnginePage>
#include <QWidget>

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
        m_probeURL.emplace(url());
    }
    ~InternetProbe() {
        m_probeURL.reset();
        m_server->stopAll(true);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    int requests() const { return m_requests; }
    // A closed port: no connection; reconnect() answers again.
    void cutOff() { m_probeURL.emplace(std::string("http://127.0.0.1:9/")); }
    void reconnect() { m_probeURL.emplace(url()); }

private:
    Poco::UInt16 m_port = 0;
    std::atomic<int> m_requests{0};
    Poco::ThreadPool m_pool{1, 4};
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
    std::optional<ScopedInternetProbeURL> m_probeURL;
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

// An application folder taken as the application's own, with English texts
// and its plug-ins loaded into the shared repository, until destroyed.
class AppPlugins {
public:
    explicit AppPlugins(const std::filesystem::path& appFolder) : m_appDir(appFolder) {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        auto repository = std::make_shared<PluginRepository>();
        repository->setPlugInsFolder(appFolder / "PlugIns");
        repository->loadPlugins(nullptr);
        m_pluginRepositorySeam.emplace(repository);
    }
    ~AppPlugins() {
        m_pluginRepositorySeam.reset();
        KTLanguage::reset();
    }
    AppPlugins(const AppPlugins&) = delete;
    AppPlugins& operator=(const AppPlugins&) = delete;

private:
    sfsupport::ApplicationDirOverride m_appDir;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedPluginRepository> m_pluginRepositorySeam;
};

// A service's settings page as the main window makes it, shown at x in the
// window, which takes the main window's size.
template <class Page>
std::unique_ptr<Page> openServicePage(QWidget& window, const std::string& serviceId, PageEvents& events, int x = 0) {
    auto page = std::make_unique<Page>();
    page->setServiceSettings(KTServiceSettingController::sharedController()->settingsForService(serviceId));
    page->setDelegate(&events);
    page->view()->setParent(&window);
    window.resize(993, 707);
    page->view()->move(x, 0);
    page->view()->show();
    window.show();
    return page;
}

// The Flickr grant stand-in for the plug-in record's key and secret.
inline FlickrGrantStandIn::Options flickrGrantOptions(const KTServiceSettings& record) {
    FlickrGrantStandIn::Options options;
    options.apiKey = record.serviceAPIKey().value_or("");
    options.sharedSecret = record.serviceAPISecret().value_or("");
    return options;
}

// Points the Flickr grant at the stand-in while the answer is kept.
[[nodiscard]] inline ScopedOAuthOverrides useFlickrGrant(const FlickrGrantStandIn& standIn) {
    return ScopedOAuthOverrides{{KTOAuthSettings::kFlickrRestURL, standIn.restUrl()},
                                {KTOAuthSettings::kFlickrAuthURL, standIn.authUrl()},
                                {KTOAuthSettings::kCaFile, standIn.caFile().string()}};
}

// The Twitter grant stand-in for the plug-in record's consumer key and secret.
inline TwitterGrantStandIn::Options twitterGrantOptions(const KTServiceSettings& record) {
    TwitterGrantStandIn::Options options;
    options.consumerKey = record.serviceConsumerKey().value_or("");
    options.consumerSecret = record.serviceConsumerSecret().value_or("");
    return options;
}

// Points the Twitter grant at the stand-in while the answer is kept.
[[nodiscard]] inline ScopedOAuthOverrides useTwitterGrant(const TwitterGrantStandIn& standIn) {
    return ScopedOAuthOverrides{{KTOAuthSettings::kTwitterURL, standIn.origin()},
                                {KTOAuthSettings::kCaFile, standIn.caFile().string()}};
}

// The PIN the stand-in shows for the request token in an address the grant
// opened in the browser; empty when the address carries none.
inline std::string pinForOpenedAddress(const TwitterGrantStandIn& standIn, const std::string& address) {
    const std::string marker = "oauth_token=";
    const auto at = address.find(marker);
    return at == std::string::npos ? std::string() : standIn.pinFor(address.substr(at + marker.size()));
}

// Waits for the Facebook grant stand-in's approval page in the page, then
// presses its button by script; false when the page never showed it.
inline bool approveFacebookGrant(QWebEnginePage* page) {
    using namespace std::chrono_literals;
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
        bool answered = false;
        page->runJavaScript("document.getElementById('allow') !== null", [&](const QVariant& v) {
            ready = v.toBool();
            answered = true;
        });
        apptest::waitUntil([&] { return answered; }, 2000ms);
        if (!ready) apptest::pumpFor(50ms);
    }
    if (ready) page->runJavaScript("document.getElementById('allow').click()");
    return ready;
}

}  // namespace settingstest

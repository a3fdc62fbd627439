// The first-generation main window with the real engine, the test plug-in
// modules, temp folders as drives and a loopback probe page.
#include "AppTestSupport.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/AppText.h"
#include "app/KTDataHeader.h"
#include "app/KTPicasaSettingsViewController.h"
#include "app/legacy/ExportScreen.h"
#include "app/legacy/KTHMainWindowController.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacyAppPages.h"
#include "app/legacy/LegacyPages.h"
#include "app/legacy/LegacySupport.h"
#include "app/legacy/MainContentView.h"
#include "app/legacy/StartBackupController.h"
#include "app/legacy/USBView.h"
#include "app/StatusItem.h"
#include "AppSeams.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "host/BackupEngine.h"
#include "host/HostController.h"
#include "host/ServiceFacade.h"
#include "platform/DateFormat.h"
#include "utility/UtilitySettings.h"
#include "UtilitySeams.h"

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>

#include <QAction>
#include <QDirIterator>
#include <QFile>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>

using namespace sfsupport;
using namespace std::chrono_literals;

namespace {

HostController* host() { return HostController::sharedInstance(); }
// Looked up on each call and not kept in a variable: the landing test resets the shared window
// twice, and a kept pointer would then refer to the window that is gone.
KTHMainWindowController* legacy() { return KTHMainWindowController::sharedInstance(); }

// A probe page on 127.0.0.1 that counts its requests.
class ProbePage {
public:
    // The counter is made before the server, because the factory and every handler it creates take
    // a share of it.
    ProbePage() : m_hits(std::make_shared<std::atomic<int>>(0)) {
        // Port 0 lets the system pick a free port, so test runs side by side do not collide. The
        // real number can be read back only once the socket is bound.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        m_port = socket.address().port();
        // The server takes ownership of the factory and of the parameters, so neither is deleted
        // here.
        m_server =
            std::make_unique<Poco::Net::HTTPServer>(new Factory(m_hits), socket, new Poco::Net::HTTPServerParams);
        m_server->start();
    }
    // Passing true also aborts connections still being served, so the fixture does not wait for a
    // client that keeps its connection open.
    ~ProbePage() { m_server->stopAll(true); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/probe.html"; }
    int hits() const { return m_hits->load(); }

private:
    struct Handler : Poco::Net::HTTPRequestHandler {
        explicit Handler(std::shared_ptr<std::atomic<int>> hits) : hits(std::move(hits)) {}
        void handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) override {
            // Counted before the answer is sent. Whoever has received the page therefore finds its
            // hit already counted, but a raised count does not yet mean that the window has acted
            // on the answer; tests pump events after waiting for a hit.
            ++*hits;
            response.setContentType("text/html");
            response.send() << "<html><body>up</body></html>";
        }
        // Requests are handled on the server's own threads while the test reads the count on the
        // main thread, hence the atomic. The shared pointer keeps it alive for as long as a
        // handler holds it.
        std::shared_ptr<std::atomic<int>> hits;
    };
    struct Factory : Poco::Net::HTTPRequestHandlerFactory {
        explicit Factory(std::shared_ptr<std::atomic<int>> hits) : hits(std::move(hits)) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
            // Poco deletes the handler once the request is done, so each request gets a new one.
            return new Handler(hits);
        }
        std::shared_ptr<std::atomic<int>> hits;
    };
    std::shared_ptr<std::atomic<int>> m_hits;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
    Poco::UInt16 m_port = 0;
};

// A port nothing listens on: bound, then closed again.
std::string closedPortUrl() {
    Poco::UInt16 port;
    {
        // The inner block closes the socket before the address is returned. The port number is
        // then known, but a connection to it is refused.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = socket.address().port();
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/probe.html";
}

// Records what the window asks of its data page, on a real widget.
struct RecordingDataViewer : LegacyDataViewerPage {
    // The widget belongs to its Qt parent, and this struct keeps a bare pointer to it. The pointer
    // is usable only while the parent lives.
    explicit RecordingDataViewer(QWidget* parent) : widget(new QWidget(parent)) { widget->setObjectName("dataViewer"); }
    QWidget* view() override { return widget; }
    void loadDataViewerWithServiceName(const std::string& name) override { serviceNames.push_back(name); }
    void loadDataViewerWithPath(const std::string& page) override { paths.push_back(page); }
    void enableSetupServiceButton() override { setupButton = true; }
    void disableSetupServiceButton() override { setupButton = false; }
    void clearBottomBar() override { ++clears; }
    QWidget* widget;
    std::vector<std::string> serviceNames, paths;
    // Three states: empty means that neither switch was ever called, which the protected-drive
    // test relies on; true and false tell which of the two was called last.
    std::optional<bool> setupButton;
    int clears = 0;
};
// Set by the fixture's factory when the window asks for its data page, and not owning: the window
// holds the page. It stays null in a test that installs another factory before loading the window.
RecordingDataViewer* g_viewer = nullptr;

// Each test starts with one drive that holds a Picasa record of status 4, plug-ins "a" (Picasa)
// and "b" (Flickr), and a probe page that answers. The host, the engine and the window are shared
// instances, so the destructor has to bring them back to an idle state for the next test.
class LegacyMainWindowTest : public ::testing::Test {
protected:
    // The ids in the configuration and in the plug-in list must match. The service records and the
    // script lines refer to the plug-ins by the same ids.
    LegacyMainWindowTest() : m_config({"a", "b"}), m_plugins({{"a", "Picasa"}, {"b", "Flickr"}}) {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        // The variable holds the path of the script, not its content. A test can therefore change
        // what the plug-in does by rewriting the file before it starts a backup.
        setenv(testplugin::kScriptEnv, (m_files / "script.txt").c_str(), 1);
        writeTextFile(m_files / "script.txt", "a progress 3\n");
        m_internetProbeURLSeam.emplace(m_probe.url());
        m_legacyProbeSeam.reset();
        m_hostStarterSeam.emplace(nullptr);
        m_dataViewerFactorySeam.emplace([](QWidget* parent) {
            auto viewer = std::make_unique<RecordingDataViewer>(parent);
            // The address is noted before ownership passes to the window with the return value.
            g_viewer = viewer.get();
            return viewer;
        });
        m_drive.device->setBSDName("sdb");
        // This status 4 is the starting value that later checks compare with: a test that expects
        // no change looks for 4 again.
        setUpService(m_drive, serviceRecord("a", "Picasa", 4));
        host()->setDevices({m_drive.device});
    }
    ~LegacyMainWindowTest() override {
        // The engine outlives the test. A backup still running has to end first, since the window,
        // the drive's folder and the script it works with are taken away afterwards.
        BackupEngine::sharedBackupEngine()->stopBackup();
        apptest::waitUntil([] { return BackupEngine::sharedBackupEngine()->getBackupQueueStatus() == 0; });
        // The window goes before the factories are put back and before the recording page's
        // pointer is cleared, so it is torn down under the same seams it ran with.
        KTHMainWindowController::resetSharedInstance();
        m_dataViewerFactorySeam.reset();
        m_hostStarterSeam.reset();
        g_viewer = nullptr;
        // Lets events that are still queued run while the probe address still points at the local
        // page. Only after that is the address put back.
        apptest::pumpFor(50ms);
        m_internetProbeURLSeam.reset();
        // Takes the test's drive out of the shared host, because its temp folder is removed with
        // the fixture's members.
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        unsetenv(testplugin::kScriptEnv);
        KTLanguage::reset();
    }

    // The window with the host's drives landed, the Picasa row selected.
    void landAndSelectPicasa() {
        // The order matters: the window must be loaded before the drives are handed to it, and the
        // service list exists only after they have landed.
        legacy()->loadWindow();
        legacy()->window()->show();
        legacy()->hostDidLoadDevices(host(), host()->devices());
        auto* list = legacy()->serviceContentViewController();
        // The ASSERT macros need a function that returns void, and a failure here ends this
        // helper, not the test that called it.
        ASSERT_NE(list, nullptr);
        // Both plug-ins are listed although the drive has a record for Picasa only, and Picasa
        // comes first. The tests count on that when they use row 0.
        ASSERT_EQ(list->listItems().size(), 2u);
        ASSERT_EQ(list->listItems()[0]->serviceName(), std::optional<std::string>("Picasa"));
        list->clickRow(0);
        legacy()->loadUI(list->listItems()[0], true);
    }
    std::shared_ptr<KTServiceSettings> storedPicasa() {
        // Asks the facade anew on every call, so a test sees the status as it stands after the
        // last action. The result is null when the drive has no Picasa record.
        for (const auto& s : ServiceFacade::sharedServiceFacade()->getConfiguredServices(m_drive.device))
            if (s->serviceName() == std::optional<std::string>("Picasa")) return s;
        return nullptr;
    }

    TempDir m_files;
    LiveConfig m_config;
    TestPlugins m_plugins;
    RecordingAlerts::Scope m_alerts;
    // Declared ahead of the seams and so destroyed after them: the probe address is put back
    // before the server that answers it stops.
    ProbePage m_probe;
    Drive m_drive;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedDataViewerFactory> m_dataViewerFactorySeam;
    std::optional<ScopedHostStarter> m_hostStarterSeam;
    std::optional<ScopedInternetProbeURL> m_internetProbeURLSeam;
    // The destructor does not reset this one by name. It is put back with the members, which is
    // after the window has gone.
    std::optional<ScopedSettingsPageFactory> m_settingsPageFactorySeam;
    std::optional<ScopedLegacyProbe> m_legacyProbeSeam;
};

}  // namespace

// Follows one backup from start to finish: the click probes the network, the answer starts the
// engine, and the button's action turns to StopBackup and back to RoundBtnPressed. Those two
// changes mark the phases, so the running state is checked between them and the final state after
// the second.
TEST_F(LegacyMainWindowTest, BackupFromTheTopBarRunsThroughTheEngineAndEveryViewFollows) {
    // Long enough that the running state is seen on a loaded machine.
    writeTextFile(m_files / "script.txt", "a slow 3 400\n");
    landAndSelectPicasa();
    TopBarView* bar = legacy()->topBarViewController();
    ASSERT_TRUE(bar->roundBtn()->isEnabled());
    EXPECT_EQ(legacy()->statusItem()->imageName(), "clock.png");
    ASSERT_EQ(g_viewer, legacy()->dataViewerController());
    apptest::saveScreenshot(legacy()->window(), "legacy_main_window_get_started");

    // The click only begins the probe. The backup starts once the answer has come back, which is
    // why the next step waits for the button to change.
    QTest::mouseClick(bar->roundBtn(), Qt::LeftButton);
    // The probe page answered; the engine started the backup.
    ASSERT_TRUE(apptest::waitUntil([&] { return bar->buttonAction() == TopBarView::ButtonAction::StopBackup; }));
    // A lower bound, because progress reports during the backup send probes of their own and their
    // number depends on timing.
    EXPECT_GE(m_probe.hits(), 1);
    EXPECT_EQ(Legacy::imageName(bar->topImages()), "1133-TopDownload-animation.gif");
    EXPECT_TRUE(legacy()->animating());
    EXPECT_EQ(legacy()->backupMenuItem()->text().toStdString(),
              *KTLanguage::localizedString("TopPane_BackupNowButton_StopBackup_Text"));

    // The finish reaches everything; a probe answer that comes after it
    // leaves the emptied second line alone.
    ASSERT_TRUE(apptest::waitUntil([&] { return bar->buttonAction() == TopBarView::ButtonAction::RoundBtnPressed; }));
    // Gives a probe answer still on its way the time to arrive. Without this pause the check of
    // the empty line could pass before the late answer had a chance to fill it.
    apptest::pumpFor(300ms);
    EXPECT_EQ(bar->lowerLineLabel()->text(), QString());
    EXPECT_EQ(Legacy::imageName(bar->topImages()), "I-TopCheckmark");
    EXPECT_EQ(legacy()->statusItem()->imageName(), "checkmark.png");
    EXPECT_FALSE(legacy()->animating());
    EXPECT_EQ(legacy()->unsuccessfulArgValue(), "");
    auto stored = storedPicasa();
    ASSERT_TRUE(stored);
    // The record started with status 4, so 1 shows that the finished backup was stored on the
    // drive and not merely shown in the window.
    EXPECT_EQ(stored->backupStatus(), 1);
    // The drive's file carries today's date in the stored form, read back by the host.
    const std::string today = DateFormat::formatDate(DateFormat::now(), "MM/dd/yyyy");
    EXPECT_NE(readTextFile(m_drive.dir / "Stratoharbor/Settings/Device_config.xml").find(today), std::string::npos);
    // A successful service is listed first and the data page loads its index page.
    EXPECT_EQ(legacy()->serviceContentViewController()->listItems()[0]->backupStatus(), 1);
    ASSERT_FALSE(g_viewer->paths.empty());
    // The service's folder carries the drive culture's localised name.
    const auto folder = KTLanguage::localizedServiceFolderName("Picasa", std::string("en-US"), false);
    ASSERT_TRUE(folder);
    // The expected path is built from its parts: mount point, "/Stratoharbor/", the localised
    // folder name, then "/index.htm". The last entry is compared because the page may have been
    // loaded more than once.
    EXPECT_EQ(g_viewer->paths.back(), m_drive.mountPoint() + "/Stratoharbor/" + *folder + "/index.htm");
    EXPECT_EQ(g_viewer->setupButton, std::optional<bool>(true));
    apptest::saveScreenshot(legacy()->window(), "legacy_main_window_backed_up");
    apptest::saveScreenshot(bar, "legacy_top_bar");
}

TEST_F(LegacyMainWindowTest, UnreachableProbeShowsTheAlertAndStartsNothing) {
    landAndSelectPicasa();
    // The address is swapped after landing and before the click, so only the click meets the dead
    // port. Calling emplace on a filled optional first destroys the old seam and then makes the
    // new one, so the two never overlap.
    m_internetProbeURLSeam.emplace(closedPortUrl());
    TopBarView* bar = legacy()->topBarViewController();
    QTest::mouseClick(bar->roundBtn(), Qt::LeftButton);
    ASSERT_TRUE(apptest::waitUntil([&] { return !m_alerts.recorder->alerts().empty(); }));
    const auto alert = m_alerts.recorder->alerts().front();
    EXPECT_EQ(alert.messageText, *KTLanguage::localizedString("UnableToReachService"));
    // The alert alone does not prove that no backup follows it. The pause gives one time to start
    // before the button, the queue and the stored status are checked.
    apptest::pumpFor(100ms);
    EXPECT_EQ(bar->buttonAction(), TopBarView::ButtonAction::RoundBtnPressed);
    EXPECT_EQ(BackupEngine::sharedBackupEngine()->getBackupQueueStatus(), 0);
    EXPECT_EQ(storedPicasa()->backupStatus(), 4);
}

// Progress reports are fed to the window directly, without a backup. The first report that finds
// the probe page unreachable gives an alert, later ones stay silent, and an answer from the page
// sets the count back to 0 so that the next outage alerts again: one alert after three reports,
// two after the second outage.
TEST_F(LegacyMainWindowTest, OfflineProgressAlertsOnceUntilTheProbePageAnswersAgain) {
    landAndSelectPicasa();
    auto alerts = [&] { return m_alerts.recorder->alerts().size(); };
    auto progressAndSettle = [&] {
        // The hit count is taken before the report, so that only an answer caused by this report
        // can end the wait.
        const int before = m_probe.hits();
        legacy()->facadeTotalItemSize(2, 2048, m_drive.device);
        // The probe answers on the main thread; wait until it was acted on.
        apptest::waitUntil([&] { return m_probe.hits() > before || legacy()->unreachableAlerts() > 0; }, 6000ms);
        // With the port closed no hit ever arrives. From the second report on, the alert count is
        // already above zero and the wait above ends at once, so this pause is what gives the new
        // probe its time.
        apptest::pumpFor(50ms);
    };
    m_internetProbeURLSeam.emplace(closedPortUrl());
    progressAndSettle();
    ASSERT_TRUE(apptest::waitUntil([&] { return alerts() == 1; }));
    progressAndSettle();
    progressAndSettle();
    EXPECT_EQ(alerts(), 1u);
    // The second line carries the same message as the alert, so the outage stays visible although
    // the repeated alerts are held back.
    EXPECT_EQ(legacy()->topBarViewController()->lowerLineLabel()->text(),
              QString::fromStdString(*KTLanguage::localizedString("UnableToReachService")));

    m_internetProbeURLSeam.emplace(m_probe.url());
    legacy()->facadeTotalItemSize(2, 2048, m_drive.device);
    // Waits for the counter and not for a hit, because the return to 0 is what allows the next
    // alert. Changing the address again earlier could leave the counter above zero.
    ASSERT_TRUE(apptest::waitUntil([&] { return legacy()->unreachableAlerts() == 0; }));
    EXPECT_TRUE(apptest::waitUntil(
        [&] { return legacy()->topBarViewController()->lowerLineLabel()->text().contains("in 2 files backed up"); }));
    // Two reports in a row: whichever probe answers last, the line shows the latest counts.
    const int hitsBefore = m_probe.hits();
    legacy()->facadeTotalItemSize(4, 4000, m_drive.device);
    // 5001 bytes read as "5.0", which shows that a kilobyte counts 1000 bytes here; with 1024 it
    // would be 4.9. The report before it would read "4.0" and 4 files, so a line filled from the
    // wrong report is noticed.
    legacy()->facadeTotalItemSize(5, 5001, m_drive.device);
    ASSERT_TRUE(apptest::waitUntil([&] { return m_probe.hits() >= hitsBefore + 2; }));
    apptest::pumpFor(100ms);
    EXPECT_EQ(legacy()->topBarViewController()->lowerLineLabel()->text().toStdString(),
              "5.0 " + *KTLanguage::localizedString("KB_TEXT") + " in 5 files backed up");

    m_internetProbeURLSeam.emplace(closedPortUrl());
    legacy()->facadeTotalItemSize(3, 4096, m_drive.device);
    EXPECT_TRUE(apptest::waitUntil([&] { return alerts() == 2; }));
}

// Walks through the landing rules by number and state of the drives. The window remembers the
// drives it was given, so it is reset between the groups; otherwise a drive from an earlier group
// would count in the next one.
TEST_F(LegacyMainWindowTest, LandingChoosesServiceListPromptOrDeviceList) {
    legacy()->loadWindow();
    // One configured, unprotected drive: its services.
    legacy()->loadLandingPage({m_drive.device});
    ASSERT_NE(legacy()->serviceContentViewController(), nullptr);
    EXPECT_EQ(host()->currentDevice(), m_drive.device);
    // A second landing never adds a drive the window already knows.
    legacy()->loadLandingPage({m_drive.device});
    EXPECT_EQ(legacy()->devices().size(), 1u);

    // A second drive: only the first of the host's list is added, and the device list shows.
    Drive second;
    Drive third;
    legacy()->loadLandingPage({second.device, third.device});
    // The drive from the first landing and "second" make 2; "third" is left out although it was
    // handed over in the same call.
    EXPECT_EQ(legacy()->devices().size(), 2u);
    ASSERT_NE(legacy()->deviceListViewController(), nullptr);
    // The window is loaded but not shown in this test, so isVisible would be false for everything
    // in it. isVisibleTo asks whether the page would show if the window did.
    EXPECT_TRUE(legacy()->deviceListViewController()->isVisibleTo(legacy()->window()));
    apptest::saveScreenshot(legacy()->window(), "legacy_device_list");
    KTHMainWindowController::resetSharedInstance();

    // One drive that is not configured: the device list, not the services.
    Drive fresh;
    fresh.device->setConfigured(false);
    legacy()->loadWindow();
    legacy()->loadLandingPage({fresh.device});
    EXPECT_EQ(legacy()->serviceContentViewController(), nullptr);
    ASSERT_NE(legacy()->deviceListViewController(), nullptr);
    KTHMainWindowController::resetSharedInstance();

    // One protected drive: the password prompt; a wrong password gives the alert.
    Drive locked(std::string("pw"));
    // Mode false is what makes a drive protected for the window. The password given to the drive
    // is not typed anywhere in this test.
    locked.device->setMode(false);
    legacy()->loadWindow();
    legacy()->loadLandingPage({locked.device});
    ASSERT_NE(legacy()->passwordPrompt(), nullptr);
    EXPECT_EQ(legacy()->serviceContentViewController(), nullptr);
    // The second argument is the outcome of the password check. False gives the alert, and true,
    // further down, goes on to the service list, so both outcomes are tested without filling in
    // the prompt.
    legacy()->controller(legacy()->passwordPrompt(), false);
    ASSERT_EQ(m_alerts.recorder->alerts().size(), 1u);
    EXPECT_EQ(m_alerts.recorder->alerts()[0].messageText, "Please enter the correct password.");
    legacy()->controller(legacy()->passwordPrompt(), true);
    EXPECT_NE(legacy()->serviceContentViewController(), nullptr);
}

// Asks for the list directly, without loading a window, and compares the plug-in names with the
// two stored statuses.
TEST_F(LegacyMainWindowTest, ListOrderFromTheDrivesStoredStatuses) {
    struct Case {
        int picasa, flickr;
        std::vector<std::string> expected;
    };
    // With equal statuses of 1 Flickr comes first; with 2 and 1 the service with status 1 leads.
    // With 3 and 4 the order is Picasa, Flickr. A service with status 5 or 6 is left out, so 5 and
    // 2 leave Flickr alone and 6 and 6 give an empty list.
    const Case cases[] = {{1, 1, {"Flickr", "Picasa"}},
                          {2, 1, {"Flickr", "Picasa"}},
                          {3, 4, {"Picasa", "Flickr"}},
                          {5, 2, {"Flickr"}},
                          {6, 6, {}}};
    for (const auto& c : cases) {
        // Both records are written in every round, so no case depends on the statuses left by the
        // one before.
        setUpService(m_drive, serviceRecord("a", "Picasa", c.picasa));
        setUpService(m_drive, serviceRecord("b", "Flickr", c.flickr));
        std::vector<std::string> names;
        for (const auto& plugin : legacy()->listServicesForDevice(m_drive.device)) names.push_back(plugin->getName());
        EXPECT_EQ(names, c.expected) << c.picasa << "/" << c.flickr;
    }
}

TEST_F(LegacyMainWindowTest, FinishedBackupsAreRecordedOnTheDrive) {
    legacy()->loadWindow();
    legacy()->loadLandingPage({m_drive.device});
    const auto before = m_drive.device->lastSuccessfullBackupDate();
    // Status 2 is a failure: the error code is stored with a semicolon after it, "501" becoming
    // "501;", and the date of the last successful backup must not move.
    legacy()->udpateDeviceXML(m_drive.device, 2, "501");
    EXPECT_EQ(m_drive.device->lastSuccessfullBackupDate(), before);
    EXPECT_EQ(m_drive.device->lastBackupError(), std::optional<std::string>("501;"));
    EXPECT_NE(readTextFile(m_drive.dir / "Stratoharbor/Settings/Device_config.xml").find("501;"), std::string::npos);
    legacy()->udpateDeviceXML(m_drive.device, 1, "");
    EXPECT_TRUE(m_drive.device->lastSuccessfullBackupDate().has_value());
    // Success leaves an empty string, not an empty optional, so the earlier "501;" is overwritten
    // and not merely ignored.
    EXPECT_EQ(m_drive.device->lastBackupError(), std::optional<std::string>(""));
}

TEST_F(LegacyMainWindowTest, QuittingDuringABackupStoresItAsFailed) {
    landAndSelectPicasa();
    // Nothing running: nothing stored.
    legacy()->serviceContentViewController()->setCurrentServiceName("Picasa");
    // The stored status is 4, not that of a running backup, so quitting must leave the record
    // alone.
    EXPECT_TRUE(legacy()->applicationWillTerminate());
    EXPECT_EQ(storedPicasa()->backupStatus(), 4);
    // Status 3 is the record of a backup in progress. No engine run is needed: the stored value
    // alone makes quitting turn it into 2, the failed state.
    setUpService(m_drive, serviceRecord("a", "Picasa", 3));
    EXPECT_TRUE(legacy()->applicationWillTerminate());
    EXPECT_EQ(storedPicasa()->backupStatus(), 2);
}

TEST_F(LegacyMainWindowTest, DriveRemovalRevertsOnlyForTheShownVolume) {
    landAndSelectPicasa();
    legacy()->hostDidRemovedDeviceNamed("another-volume");
    EXPECT_FALSE(legacy()->windowClosed());
    EXPECT_NE(legacy()->serviceContentViewController(), nullptr);
    // The window compares volume names, so the last part of the mount folder's path is passed, not
    // the whole path.
    legacy()->hostDidRemovedDeviceNamed(m_drive.dir.path().filename().string());
    EXPECT_TRUE(legacy()->windowClosed());
    EXPECT_FALSE(legacy()->window()->isVisible());
}

TEST_F(LegacyMainWindowTest, StatusMenuHasItsFourEntriesAndTheAnimationCycles) {
    legacy()->loadWindow();
    QMenu* menu = legacy()->menu();
    ASSERT_NE(menu, nullptr);
    const auto actions = menu->actions();
    // Four entries and two separators make six. This has to be an ASSERT, since the checks below
    // index up to 5.
    ASSERT_EQ(actions.size(), 6);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_TRUE(actions[4]->isSeparator());
    EXPECT_EQ(actions[0], legacy()->menuItem());
    EXPECT_EQ(actions[2], legacy()->backupMenuItem());
    EXPECT_EQ(actions[3], legacy()->setupDeviceMenuItem());
    EXPECT_EQ(actions[5], legacy()->helpSupportItem());
    // Each call moves on by one picture. The first call shows picture 1, and the fifth is back at
    // picture 1 after picture 4.
    const char* frames[] = {"download-animation-1.png", "download-animation-2.png", "download-animation-3.png",
                            "download-animation-4.png", "download-animation-1.png"};
    for (const char* frame : frames) {
        legacy()->changeDisplayedImage();
        EXPECT_EQ(legacy()->statusItem()->imageName(), frame);
    }
}

// No start-up or navigation path reaches the first-generation window: only
// its own folder names it.
TEST(LegacyWindowReachTest, NothingOutsideItsFolderOpensTheLegacyWindow) {
    QDirIterator it(QString(SH_SOURCE_DIR) + "/src", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    int checked = 0;
    while (it.hasNext()) {
        const QString file = it.next();
        // The window's own folder is the one place allowed to name it, so its files are skipped
        // and not counted.
        if (file.contains("/src/app/legacy/")) continue;
        QFile source(file);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
        const QByteArray text = source.readAll();
        EXPECT_FALSE(text.contains("KTHMainWindowController")) << file.toStdString();
        // A plain text search that also covers comments and include lines. Any path through the
        // folder, such as "app/legacy/LegacyPages.h", fails the test, whichever class it brings
        // in.
        EXPECT_FALSE(text.contains("legacy/")) << file.toStdString();
        ++checked;
    }
    // With a wrong source path the loop would not run and nothing would fail. The lower bound
    // makes sure that a real tree was searched.
    EXPECT_GT(checked, 100);
}

TEST_F(LegacyMainWindowTest, GetStartedOpensTheSetupFormAndASavedServiceComesBackToTheWindow) {
    landAndSelectPicasa();
    GetStarted* page = legacy()->getStarted();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisibleTo(legacy()->window()));
    EXPECT_EQ(page->serviceName(), "Picasa");
    EXPECT_EQ(page->myLabel()->text().toStdString(), *KTLanguage::localizedString("PicasaSetting_lblServiceName_Text"));
    EXPECT_EQ(page->serviceString()->text().toStdString(),
              *KTLanguage::localizedString("DataViewerPane_linkServiceSettingsPicasa_Text"));
    apptest::saveScreenshot(page, "legacy_get_started_page");
    QTest::mouseClick(page->setupBtn(), Qt::LeftButton);
    KTRVSetupFormUI* form = legacy()->settingPage();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->serviceName(), "Picasa");
    ASSERT_NE(legacy()->settingsPage(), nullptr);
    // The form sits in a settings page of the window, and it is that container whose place is
    // checked, not the form itself.
    EXPECT_EQ(Legacy::frameOf(legacy()->settingsPage()), QRect(300, 5, 655, 500));
    EXPECT_EQ(KTRVSetupFormUI::returnSetupFormView(), form);

    // A saved service: the form goes, the top bar shows the service and the list refreshes.
    auto saved = serviceRecord("a", "Picasa", 4);
    // Calls the window's callback in place of the form's Done button, so nothing has to be filled
    // in.
    legacy()->setupFormConfigureIService(form, saved);
    EXPECT_FALSE(form->isVisible());
    // Compares shared pointers, so the top bar must hold this very record and not an equal copy.
    EXPECT_EQ(legacy()->topBarViewController()->serviceSetting(), saved);
    EXPECT_EQ(Legacy::imageName(legacy()->topBarViewController()->topImages()), "I-TopClock");
    EXPECT_TRUE(legacy()->getStarted()->isVisibleTo(legacy()->window()));
}

TEST_F(LegacyMainWindowTest, NoServicePageAfterTheLastBackupIsDeleted) {
    landAndSelectPicasa();
    // The delete callback receives only a flag and no service, so the top bar is given the Picasa
    // record first.
    legacy()->topBarViewController()->setServiceSetting(legacy()->serviceContentViewController()->listItems()[0]);
    legacy()->setupFormDeleteBackup(true);
    EXPECT_TRUE(ServiceFacade::sharedServiceFacade()->getConfiguredServices(m_drive.device).empty());
    ServiceSchedule* page = legacy()->serviceSchedule();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isVisibleTo(legacy()->window()));
    EXPECT_EQ(page->toGetStartedTEXT()->text().toStdString(),
              *KTLanguage::localizedString("AppMessage_NoData_ToGetStartedMsg"));
    EXPECT_TRUE(legacy()->serviceContentViewController()->notifyingOnConfig());
    EXPECT_EQ(g_viewer->clears, 1);
    apptest::saveScreenshot(legacy()->window(), "legacy_no_service_page");
}

TEST_F(LegacyMainWindowTest, AProtectedDriveShowsTheExportPageNeverTheDataViewer) {
    legacy()->loadWindow();
    legacy()->window()->show();
    // Set before the services are loaded, so that the window treats the drive as protected from
    // the start.
    m_drive.device->setMode(false);
    legacy()->loadServices(m_drive.device);
    struct Case {
        int status;
        bool exportPage;
    };
    // Status 4 comes last on purpose: by then the export page exists from the earlier cases, and
    // it must be hidden again, not merely never created.
    const Case cases[] = {{2, true}, {1, true}, {3, true}, {4, false}};
    for (const auto& c : cases) {
        legacy()->loadServiceData(serviceRecord("a", "Picasa", c.status));
        ExportScreen* page = legacy()->exportDataScreen();
        EXPECT_EQ(page != nullptr && page->isVisibleTo(legacy()->window()), c.exportPage) << c.status;
        if (page) {
            EXPECT_FALSE(page->exportButton()->isEnabled()) << "no export walk is wired here";
        }
        EXPECT_TRUE(g_viewer->paths.empty()) << c.status;
        EXPECT_FALSE(g_viewer->widget->isVisibleTo(legacy()->window())) << c.status;
        // The data viewer's set-up link is never touched for a protected drive.
        EXPECT_FALSE(g_viewer->setupButton.has_value()) << c.status;
    }
}

TEST_F(LegacyMainWindowTest, NewDriveEntryShowsTheDeviceListAndOpenBringsTheServicesBack) {
    landAndSelectPicasa();
    auto* list = legacy()->serviceContentViewController();
    ASSERT_TRUE(list->isVisibleTo(legacy()->window()));
    legacy()->setupDeviceMenuItem()->trigger();
    // The entry is disabled while the device list shows and comes back with the service views, so
    // it cannot be chosen twice in a row.
    EXPECT_FALSE(legacy()->setupDeviceMenuItem()->isEnabled());
    EXPECT_FALSE(list->isVisibleTo(legacy()->window()));
    EXPECT_TRUE(legacy()->topBarViewController()->isVisibleTo(legacy()->window()));
    ASSERT_NE(legacy()->deviceListViewController(), nullptr);
    EXPECT_TRUE(legacy()->deviceListViewController()->isVisibleTo(legacy()->window()));
    EXPECT_FALSE(legacy()->windowClosed());

    // Open: the drive has a configured service, so the hidden views come back.
    legacy()->menuItem()->trigger();
    // The service views are hidden and shown again, not rebuilt: the list checked below is the
    // same object that was fetched before the switch.
    EXPECT_TRUE(legacy()->setupDeviceMenuItem()->isEnabled());
    EXPECT_TRUE(list->isVisibleTo(legacy()->window()));
    EXPECT_FALSE(legacy()->deviceListViewController()->isVisibleTo(legacy()->window()));
}

TEST_F(LegacyMainWindowTest, AnOAuthFormsGrantIsSavedWithoutTouchingTheCredentials) {
    legacy()->loadWindow();
    legacy()->loadLandingPage({m_drive.device});
    // Flickr has no record on the drive yet, so null is passed for its settings and the form
    // starts a new set-up.
    legacy()->loadIServiceSetupForm("Flickr", nullptr);
    KTRVSetupFormUI* form = legacy()->settingPage();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->doneTag(), 2226);
    // The grant an OAuth flow obtained, on the plug-in's defaults.
    auto grant = m_plugins.plugin("b")->getPluginSettingsV2();
    ASSERT_TRUE(grant);
    grant->setServiceOAuthToken(std::string("granted-token"));
    grant->setServiceTokenSecret(std::string("granted-secret"));
    form->setServiceSettings(grant);
    // Typed to show that the field is ignored for this kind of service: the stored account must
    // not become "typed-user", while the token and secret of the grant are kept.
    form->userNameField()->setText("typed-user");
    // Month, day and year without leading zeros. Once saved, the date formats as "03/15/2011",
    // which shows that 3 was taken as the month.
    form->setTextForCalenderField("3/15/2011");
    form->doneButtonClicked();

    std::shared_ptr<KTServiceSettings> stored;
    for (const auto& s : ServiceFacade::sharedServiceFacade()->getConfiguredServices(m_drive.device))
        if (s->serviceName() == std::optional<std::string>("Flickr")) stored = s;
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->serviceOAuthToken(), std::optional<std::string>("granted-token"));
    EXPECT_EQ(stored->serviceTokenSecret(), std::optional<std::string>("granted-secret"));
    EXPECT_NE(stored->authID(), std::optional<std::string>("typed-user"));
    ASSERT_TRUE(stored->backupFrom());
    EXPECT_EQ(DateFormat::formatDate(*stored->backupFrom(), "MM/dd/yyyy"), "03/15/2011");
    // The window took the configured service.
    EXPECT_FALSE(form->isVisible());
    // The same grant object goes from the form through the save into the top bar, so pointers can
    // be compared.
    EXPECT_EQ(legacy()->topBarViewController()->serviceSetting(), grant);
}

// Without a page set by anyone the window shows the application's data
// viewer: it sits in the window's content, loads the service's index page
// from the drive, and its set-up link opens the window's setup form.
TEST_F(LegacyMainWindowTest, ApplicationDataViewerIsTheDataPage) {
    // Replaces the fixture's recording factory before the window is loaded, because the window
    // creates its data page through whichever factory is set then. The recording page's pointer
    // stays null here.
    m_dataViewerFactorySeam.emplace(KTHMainWindowController::applicationDataViewerFactory());
    landAndSelectPicasa();
    auto* page = dynamic_cast<LegacyAppDataViewer*>(legacy()->dataViewerController());
    ASSERT_NE(page, nullptr);
    KTDataViewerController* viewer = page->controller();
    EXPECT_EQ(viewer->view()->parentWidget(), legacy()->contentView());

    const auto folder = KTLanguage::localizedServiceFolderName("Picasa", std::string("en-US"), false);
    ASSERT_TRUE(folder);
    const std::string index = m_drive.mountPoint() + "/Stratoharbor/" + *folder + "/index.htm";
    // The page must exist on the drive before the viewer is told to load it.
    writeTextFile(index, "<html><body><p>Albums</p></body></html>");
    auto service = storedPicasa();
    ASSERT_TRUE(service);
    // The status is changed on the object in hand, with no backup run and no call that stores it,
    // because the window gets this object directly.
    service->setBackupStatus(1);
    legacy()->loadDataViewerWithService(service);
    EXPECT_EQ(viewer->loadedPath().toStdString(), index);
    EXPECT_TRUE(viewer->view()->isVisible());
    EXPECT_TRUE(viewer->webView()->widget()->isVisible());

    // The window's switches reach the application page's header and bottom bar.
    legacy()->loadUI(service, true);
    page->disableSetupServiceButton();
    EXPECT_FALSE(viewer->dataHeader()->setupServiceBtn()->isEnabled());
    page->enableSetupServiceButton();
    ASSERT_TRUE(viewer->dataHeader()->setupServiceBtn()->isEnabled());
    // Both labels are filled by hand first, since clearing labels that are already empty would
    // prove nothing.
    viewer->folderCountLbl()->setText("12 Items");
    viewer->datedLbl()->setText("Mar 5, 2011");
    page->clearBottomBar();
    EXPECT_TRUE(viewer->folderCountLbl()->text().isEmpty());
    EXPECT_TRUE(viewer->datedLbl()->text().isEmpty());
    apptest::saveScreenshot(legacy()->window(), "legacy_main_window_application_data_viewer");

    // Makes sure that no form is open yet, so the one found after the click was opened by the
    // set-up link.
    ASSERT_EQ(legacy()->settingPage(), nullptr);
    QTest::mouseClick(viewer->dataHeader()->setupServiceBtn(), Qt::LeftButton);
    ASSERT_NE(legacy()->settingPage(), nullptr);
    EXPECT_TRUE(legacy()->settingPage()->isVisible());
}

// The settings page kind shows the application's credential page for the
// service; Cancel takes the window back to the page it came from.
TEST_F(LegacyMainWindowTest, ApplicationSettingsPageIsTheSettingsPageKind) {
    m_settingsPageFactorySeam.emplace(KTHMainWindowController::applicationSettingsPageFactory());
    landAndSelectPicasa();
    // Page kind 1 is shown first so that Cancel has a page to return to; the test ends by waiting
    // for kind 1 again.
    legacy()->presentViewController(1);
    legacy()->presentViewController(5, storedPicasa());
    QWidget* shown = legacy()->currentViewController();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->objectName(), "PicasaSettingsPage");
    EXPECT_EQ(shown->parentWidget(), legacy()->contentView());
    EXPECT_TRUE(shown->isVisible());
    apptest::saveScreenshot(legacy()->window(), "legacy_main_window_settings_page");
    auto* cancel = shown->findChild<QPushButton*>("cancel");
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(apptest::waitUntil([] { return legacy()->currentControllerType() == 1; }));
}

// The adapter hands Done's saved record and Cancel to the window's callbacks,
// for each credential service the page kind serves.
TEST_F(LegacyMainWindowTest, ApplicationSettingsPageReportsDoneAndCancel) {
    legacy()->loadWindow();
    host()->setCurrentDevice(m_drive.device);
    struct Case {
        const char* service;
        const char* pageName;
    };
    const Case cases[] = {{"Picasa", "PicasaSettingsPage"},
                          {"Google Docs", "Google DocsSettingsPage"},
                          {"Gmail", "GmailSettingsPage"},
                          {"YouTube", "YouTubeSettingsPage"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        // The drive holds a record under this id, so the page takes it as configured.
        auto record = serviceRecord("a", c.service, 4);
        std::shared_ptr<KTServiceSettings> finished;
        // The result variables are declared before the page because its callbacks hold references
        // to them, and the page is destroyed first at the end of each round.
        int cancelled = 0;
        LegacyAppSettingsPage page(
            legacy()->contentView(), record, [&](const std::shared_ptr<KTServiceSettings>& s) { finished = s; },
            [&] { ++cancelled; });
        EXPECT_EQ(page.view()->objectName().toStdString(), c.pageName);
        EXPECT_EQ(page.view()->parentWidget(), legacy()->contentView());
        // Cancel is pressed first, to show that it reports no record. The page object stays usable
        // afterwards, so the same page can then be tested with Done.
        QTest::mouseClick(page.controller()->outlet_cancelButton(), Qt::LeftButton);
        EXPECT_EQ(cancelled, 1);
        EXPECT_EQ(finished, nullptr);
        // The record is configured and its credentials unchanged: Done saves at once.
        ASSERT_TRUE(page.controller()->outlet_doneButton()->isEnabled());
        QTest::mouseClick(page.controller()->outlet_doneButton(), Qt::LeftButton);
        // Done hands back the record the page was opened with, the same object, and the cancel
        // count staying at 1 shows that the two callbacks are not mixed up.
        EXPECT_EQ(finished, record);
        EXPECT_EQ(cancelled, 1);
    }
}

TEST_F(LegacyMainWindowTest, ContentIsWhiteWithRoundedCornersAndHoldsTheStoragePanel) {
    legacy()->loadWindow();
    QMainWindow* window = legacy()->window();
    QPalette dark = window->palette();
    // The window gets a dark colour so that it can be told from the white content. With a light
    // palette the corner pixel could look the same with or without rounding.
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    window->setPalette(dark);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_NE(qobject_cast<MainContentView*>(window->centralWidget()), nullptr);
    EXPECT_EQ(window->centralWidget()->size(), window->size());
    const QImage image = window->grab().toImage();
    const int w = image.width(), h = image.height();
    // Inside: white; the very corner lies outside the rounding and shows the window.
    EXPECT_EQ(image.pixelColor(w - 10, h - 10), QColor(Qt::white));
    EXPECT_EQ(image.pixelColor(w - 1, h - 1), QColor(40, 40, 40));
    window->resize(1100, 760);
    // The content has no fixed size: it must follow the window without a further call.
    EXPECT_EQ(window->centralWidget()->size(), QSize(1100, 760));
    // The storage panel sits where its zoom pop-up points.
    ASSERT_NE(legacy()->usbView(), nullptr);
    // Back to the size for which the panel's frame is given; after the resize above the panel may
    // lie elsewhere.
    window->resize(993, 685);
    EXPECT_EQ(Legacy::frameOf(legacy()->usbView()), QRect(10, 400, 280, 100));
    apptest::saveScreenshot(window, "legacy_main_content_view");
}

TEST(LegacyMessagePagesTest, ScheduleMessageFollowsTheServiceWord) {
    ScopedApplicationLanguage english(std::string("en-US"));
    // A made-up measurement takes the place of the installed fonts, so the positions derived from
    // the text width are the same on every machine.
    ScopedTextMeasurer measurer([](const QString& text, const QFont& font) {
        return QSizeF(text.size() * font.pointSizeF() * 0.6, 16);  // "Service" in 13 points: 54.6
    });
    {
        StartBackupController page(QRect(0, 0, 655, 470));
        page.show();
        EXPECT_EQ(page.service(), "Service");
        EXPECT_EQ(page.serviceName()->text(), "Service");
        EXPECT_EQ(page.breadCrumString()->text(), "Service");
        EXPECT_EQ(page.startBackupView()->geometry(), page.rect());
        // The place for the message is worked out from the width of the service word, and the same
        // 71 must come back as the left edge of the message's frame below.
        EXPECT_EQ(page.stringXValue(), 71);
        ASSERT_NE(page.scheduleText(), nullptr);
        EXPECT_EQ(Legacy::frameOf(page.scheduleText()), QRect(71, 328, 248, 18));
        EXPECT_EQ(page.scheduleText()->text().toStdString(), LegacyRules::localized("AccordingToYourPreferred"));
        EXPECT_EQ(page.scheduleText()->palette().color(QPalette::WindowText), QColor(Qt::black));
        EXPECT_EQ(page.serviceName()->palette().color(QPalette::WindowText), QColor(Qt::red));
        apptest::saveScreenshot(&page, "legacy_start_backup_message");
    }
}

TEST(LegacyMessagePagesTest, SetupPictureFollowsThePointerOverTheSetupButtonOnly) {
    ScopedApplicationLanguage english(std::string("en-US"));
    {
        GetStarted page;
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        page.loadServiceName("Picasa");
        const QPoint onButton = page.setupBtn()->geometry().center();
        const QPoint onPicture = page.setupImage()->geometry().center();
        const QPoint elsewhere(40, 40);
        ASSERT_EQ(Legacy::frameOf(page.setupBtn()), QRect(456, 384, 179, 23));
        // The pointer starts away from the button, enters it, moves on to the picture, leaves, and
        // enters again straight over the picture. The active picture must hold across the step
        // from button to picture and go back to the normal one on leaving.
        const std::pair<QPoint, const char*> moves[] = {{elsewhere, "B-Setup-N.png"},
                                                        {onButton, "B-Setup-M.png"},
                                                        {onPicture, "B-Setup-M.png"},
                                                        {elsewhere, "B-Setup-N.png"},
                                                        {onPicture, "B-Setup-M.png"}};
        for (const auto& [point, picture] : moves) {
            QTest::mouseMove(&page, point);
            // The simulated move may leave events in the queue. They are handled here, before the
            // picture is read.
            QCoreApplication::processEvents();
            EXPECT_EQ(Legacy::imageName(page.setupImage()), picture) << point.x() << "," << point.y();
        }
        // The pointing hand only over the set-up button.
        EXPECT_EQ(page.childAt(onPicture), page.setupBtn());
        EXPECT_EQ(page.setupBtn()->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_EQ(page.cursor().shape(), Qt::ArrowCursor);
    }
}

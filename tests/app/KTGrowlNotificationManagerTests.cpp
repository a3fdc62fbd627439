// Desktop notifications over a private session bus: the fixture starts its
// own dbus-daemon, a recording org.freedesktop.Notifications service runs on
// it inside the test, and the manager is pointed at that bus. Clicks are the
// service's ActionInvoked signal.
#include "app/KTGrowlNotificationManager.h"

#include "AppTestSupport.h"
#include "NotificationServiceTestSupport.h"
#include "ServiceFacadeTestSupport.h"

#include "app/KTGrowlNotifierDelegate.h"
#include "appcore/KTBackupManager.h"
#include "AppSeams.h"
#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "host/ServiceFacade.h"
#include "platform/UserDefaults.h"
#include "PlatformSeams.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace sfsupport;
using namespace notifytest;
using namespace std::chrono_literals;

namespace {

// Tests post notices through the shared manager and check both ends: what the recording service
// received, and what a click does to this delegate, the user defaults and the count of pending
// click contexts. The fixture swaps in the language, the defaults file and the bus address before
// a test first asks for the manager, and drops the manager again before those go. Replies and
// signals come in through the event loop, so tests wait or pump before they check them. The
// delegate keeps navigation requests in call order, so that number, order and argument can be
// compared.
class RecordingNotifierDelegate : public KTGrowlNotifierDelegate {
public:
    void navigateApplicationToDevice(const std::shared_ptr<KTDeviceSettings>& device) override {
        devices.push_back(device);
    }
    void navigateApplicationWithLandingPagesWithBackup(bool backup) override { landings.push_back(backup); }
    std::vector<std::shared_ptr<KTDeviceSettings>> devices;
    std::vector<bool> landings;
};

// The last part of the mount point is the name a notice shows: "/media/user/MyDrive" appears as
// "MyDrive". The BSD name is the same for every drive made here, so only the mount point tells
// them apart.
std::shared_ptr<KTDeviceSettings> driveAt(const std::string& mountPoint) {
    auto device = std::make_shared<KTDeviceSettings>();
    device->setMountPoint(mountPoint);
    device->setBSDName(std::string("sdq1"));
    return device;
}

class KTGrowlNotificationManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, where
        // resetting the still empty optionals does nothing.
        ASSERT_FALSE(m_bus.address().isEmpty()) << "the private dbus-daemon did not start";
        KTLanguage::reset();
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_defaults = std::make_shared<UserDefaults>(m_files / "UserDefaults.xml");
        m_standardUserDefaultsSeam.emplace(m_defaults);
        // Drops a manager left by an earlier test. Nothing asks for a new one until the test body
        // calls manager(), and by then the private bus address below is in place.
        KTGrowlNotificationManager::resetSharedManager();
        m_growlBusAddressSeam.emplace(m_bus.address());
    }
    // The manager goes first, while its bus address and defaults are still the test's. It was also
    // given the plain address of m_delegate, a fixture member, so it must be gone before the
    // fixture's members are destroyed.
    void TearDown() override {
        KTGrowlNotificationManager::resetSharedManager();
        m_growlBusAddressSeam.reset();
        m_standardUserDefaultsSeam.reset();
        KTLanguage::reset();
    }

    // Sets the delegate on each call, so a test can reset the shared manager and go on with the
    // next manager() without wiring it again.
    KTGrowlNotificationManager* manager() {
        auto* m = KTGrowlNotificationManager::sharedManager();
        m->setDelegate(&m_delegate);
        return m;
    }
    // Waits until the service has n calls and the manager has heard the
    // answers (a short pump lets the replies come back).
    bool waitForCalls(RecordingService& service, std::size_t n) {
        // n is the total since the service started, not the number of new calls, so a second post
        // waits for 2. More than n also passes; tests that need an exact number check the size
        // themselves. After 5 seconds without enough calls the result is false.
        bool ok = apptest::waitUntil([&] { return service.server.calls.size() >= n; }, 5000ms);
        apptest::pumpFor(50ms);
        return ok;
    }

    // Declared first and so destroyed last, after the defaults object whose file lies in this
    // folder.
    TempDir m_files;
    PrivateSessionBus m_bus;
    std::shared_ptr<UserDefaults> m_defaults;
    RecordingNotifierDelegate m_delegate;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedGrowlBusAddress> m_growlBusAddressSeam;
    std::optional<ScopedStandardUserDefaults> m_standardUserDefaultsSeam;
};

TEST_F(KTGrowlNotificationManagerTest, AFailedBackupNamesTheDriveAndItsClickShowsTheDrive) {
    RecordingService service(m_bus.address());
    ASSERT_TRUE(service.registered);
    auto drive = driveAt("/media/user/MyDrive");
    // Called only to attach the delegate: the post below goes through backupResultNotifier(),
    // which would otherwise leave the click with nobody to tell.
    manager();
    // The second argument is the failure flag: true posts the failure notice, false the success
    // one.
    KTGrowlNotificationManager::backupResultNotifier()->postBackupFinishedOnDevice(drive, true);
    ASSERT_TRUE(waitForCalls(service, 1));

    const NotifyCall& call = service.server.calls[0];
    EXPECT_EQ(call.appName.toStdString(), "Strato Harbor\u2122");
    // Zero asks the service for a new notification instead of replacing one on screen.
    EXPECT_EQ(call.replacesId, 0u);
    EXPECT_EQ(call.icon, "");
    EXPECT_EQ(call.summary, "");
    EXPECT_EQ(call.body.toStdString(), "The backup on MyDrive did not complete. Click here to see what went wrong.");
    // Actions travel as pairs of id and label, so one action takes two entries. "default" is the
    // id sent for a click on the notification itself.
    ASSERT_GE(call.actions.size(), 2);
    EXPECT_EQ(call.actions[0], "default");
    EXPECT_EQ(call.hints.value("x-stratoharbor-notification").toString(), "GROWL_BACKUP_FAILED");
    EXPECT_EQ(call.hints.value("urgency").toInt(), 1);
    EXPECT_EQ(call.timeout, -1);
    // The context waits under the notification's id from the post until the click, which uses it
    // up: 1 here, 0 after the click below.
    EXPECT_EQ(manager()->pendingClickContexts(), 1u);

    service.click(call.id);
    ASSERT_TRUE(apptest::waitUntil([&] { return !m_delegate.devices.empty(); }, 5000ms));
    ASSERT_EQ(m_delegate.devices.size(), 1u);
    EXPECT_EQ(m_delegate.devices[0], drive);
    // Only the click on a success notice sets this flag; a failure must leave it alone.
    EXPECT_FALSE(m_defaults->boolForKey("BACKUP_SUCCESS_ONCE"));
    EXPECT_EQ(manager()->pendingClickContexts(), 0u);

    // A second click on the same notification finds nothing to do.
    service.click(call.id);
    // There is no event to wait for when nothing should happen, so the loop runs for a fixed time
    // to give a wrong reaction the chance to show.
    apptest::pumpFor(100ms);
    EXPECT_EQ(m_delegate.devices.size(), 1u);
}

TEST_F(KTGrowlNotificationManagerTest, ClickingASuccessRemembersItAndShowsTheDrive) {
    RecordingService service(m_bus.address());
    auto drive = driveAt("/media/user/Other");
    manager()->postGrowlNotificationForBackupFinishedOnDevice(drive, false);
    ASSERT_TRUE(waitForCalls(service, 1));
    // Unlike the failure text, this one does not name the drive, so the click's argument is what
    // shows that the right drive was kept.
    EXPECT_EQ(service.server.calls[0].body.toStdString(), "Your online data has been backed up.");
    EXPECT_EQ(service.server.calls[0].hints.value("x-stratoharbor-notification").toString(), "GROWL_BACKUP_SUCCEEDED");

    service.click(service.server.calls[0].id);
    ASSERT_TRUE(apptest::waitUntil([&] { return !m_delegate.devices.empty(); }, 5000ms));
    EXPECT_EQ(m_delegate.devices[0], drive);
    EXPECT_TRUE(m_defaults->boolForKey("BACKUP_SUCCESS_ONCE"));
    // Written to the file, not only kept in memory.
    EXPECT_TRUE(UserDefaults(m_files / "UserDefaults.xml").boolForKey("BACKUP_SUCCESS_ONCE"));
}

TEST_F(KTGrowlNotificationManagerTest, EachNoticeHasItsTextsAndItsClickItsNavigation) {
    RecordingService service(m_bus.address());
    int installs = 0;
    manager()->setUpdateInstaller([&installs] { ++installs; });

    manager()->postGrowlNotificationSuitableDeviceInserted();
    // Checked before any pumping: the flag is set within the post itself and depends neither on
    // the service's answer nor on a click.
    EXPECT_TRUE(m_defaults->boolForKey("FIRST_DEVICE_DETECTED"));
    ASSERT_TRUE(waitForCalls(service, 1));
    manager()->postGrowlNotificationForBackupInactivityPeriod();
    ASSERT_TRUE(waitForCalls(service, 2));
    // The general form takes the click context as a dictionary. The IDENTIFIER entry is what leads
    // this notice's click to the update installer.
    manager()->postGrowlNotification(
        kNotifierAppUpdateAvailableNotification, std::string(), "A new version of Strato Harbor\u2122 is available.",
        kNotifierAppUpdateAvailableNotification, NotificationInfo::Dictionary{{"IDENTIFIER", "KTH_UPDATE_AVAILABLE"}});
    ASSERT_TRUE(waitForCalls(service, 3));
    manager()->postGrowlNotification(kNotifierAppUpdateFailedNotification, std::string(), "Update failed.",
                                     kNotifierAppUpdateFailedNotification, NotificationInfo());
    ASSERT_TRUE(waitForCalls(service, 4));

    // Waiting after each post above keeps the order fixed, so calls[0] to calls[3] match the four
    // posts one by one.
    const auto& calls = service.server.calls;
    EXPECT_EQ(calls[0].summary.toStdString(), "Strato Harbor\u2122 drive found");
    EXPECT_EQ(calls[0].body.toStdString(), "Click here to set up your first backup.");
    EXPECT_EQ(calls[1].summary.toStdString(), "Time for a backup");
    EXPECT_EQ(calls[1].hints.value("x-stratoharbor-notification").toString(), "GRWOL_BACKUP_INACTIVITY");
    EXPECT_EQ(calls[2].summary, "");
    // Without a click context nothing is offered to click.
    EXPECT_TRUE(calls[3].actions.isEmpty());
    // Four notices but three contexts, because the last was posted with an empty NotificationInfo.
    EXPECT_EQ(manager()->pendingClickContexts(), 3u);

    service.click(calls[0].id);
    service.click(calls[1].id);
    service.click(calls[2].id);
    service.click(calls[3].id);
    // Waits for the wanted effects only: two landing pages and one install. The pump after it
    // leaves time for a surplus one, such as from the click on the fourth notice.
    ASSERT_TRUE(apptest::waitUntil([&] { return m_delegate.landings.size() >= 2 && installs >= 1; }, 5000ms));
    apptest::pumpFor(100ms);
    // false comes from the found drive and true from the inactivity notice, in click order. The
    // update click adds no landing page.
    EXPECT_EQ(m_delegate.landings, (std::vector<bool>{false, true}));
    EXPECT_EQ(installs, 1);
    EXPECT_TRUE(m_delegate.devices.empty());
    EXPECT_FALSE(m_defaults->boolForKey("BACKUP_SUCCESS_ONCE"));
}

TEST_F(KTGrowlNotificationManagerTest, ALaterNoticeWithTheSameIdentifierReplacesTheOneOnScreen) {
    RecordingService service(m_bus.address());
    manager()->postGrowlNotificationForBackupInactivityPeriod();
    ASSERT_TRUE(waitForCalls(service, 1));
    manager()->postGrowlNotificationForBackupInactivityPeriod();
    ASSERT_TRUE(waitForCalls(service, 2));
    // The second post passes the first one's id as the one to replace, and its context takes the
    // place of the old one, so the count stays at 1.
    EXPECT_EQ(service.server.calls[1].replacesId, service.server.calls[0].id);
    EXPECT_EQ(manager()->pendingClickContexts(), 1u);

    // Once it has expired, the next one is new; the expiry itself does nothing.
    service.expire(service.server.calls[1].id);
    // The expiry reaches the manager as a signal and removes the context without navigating.
    ASSERT_TRUE(apptest::waitUntil([&] { return manager()->pendingClickContexts() == 0; }, 5000ms));
    EXPECT_TRUE(m_delegate.landings.empty());
    manager()->postGrowlNotificationForBackupInactivityPeriod();
    ASSERT_TRUE(waitForCalls(service, 3));
    EXPECT_EQ(service.server.calls[2].replacesId, 0u);

    // A click on the expired notification is no longer acted on.
    service.click(service.server.calls[1].id);
    // The third notice still has its context at this point, so a click must be matched by its id
    // and not by any context being there.
    apptest::pumpFor(100ms);
    EXPECT_TRUE(m_delegate.landings.empty());
}

TEST_F(KTGrowlNotificationManagerTest, AClickSignalFromAnotherProgramIsIgnored) {
    RecordingService service(m_bus.address());
    manager()->postGrowlNotificationSuitableDeviceInserted();
    ASSERT_TRUE(waitForCalls(service, 1));
    uint id = service.server.calls[0].id;

    QDBusConnection intruder = QDBusConnection::connectToBus(m_bus.address(), "test-intruder");
    ASSERT_TRUE(intruder.isConnected());
    // Path, interface, signal name and arguments are those of a real click, and the id is one the
    // manager waits for. Only the sending connection differs, so the manager has to tell them
    // apart by the sender.
    QDBusMessage fake = QDBusMessage::createSignal(kObjectPath, kServiceName, "ActionInvoked");
    fake << id << QString("default");
    EXPECT_TRUE(intruder.send(fake));
    apptest::pumpFor(200ms);
    EXPECT_TRUE(m_delegate.landings.empty());
    // Qt keeps a named connection until it is disconnected by name.
    QDBusConnection::disconnectFromBus("test-intruder");

    // The real click still works, so the fake one did not use up the context, and the silence
    // above did not come from a manager that hears no signals.
    service.click(id);
    EXPECT_TRUE(apptest::waitUntil([&] { return m_delegate.landings.size() == 1; }, 5000ms));
}

TEST_F(KTGrowlNotificationManagerTest, TheBodyIsEscapedOnlyForAServiceThatReadsMarkup) {
    RecordingService service(m_bus.address());
    struct Case {
        QStringList capabilities;
        std::string body;
    };
    const std::vector<Case> cases = {
        {{"actions", "body"}, "The backup on A<&>B did not complete. Click here to see what went wrong."},
        {{"actions", "body", "body-markup"},
         "The backup on A&lt;&amp;&gt;B did not complete. Click here to see what went wrong."},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        // Changed between posts while the same manager lives on, so the second case passes only if
        // the manager does not hold on to the first capabilities.
        service.server.capabilities = c.capabilities;
        manager()->postGrowlNotificationForBackupFinishedOnDevice(driveAt("/media/user/A<&>B"), true);
        ASSERT_TRUE(waitForCalls(service, ++n));
        EXPECT_EQ(service.server.calls.back().body.toStdString(), c.body);
    }
}

TEST_F(KTGrowlNotificationManagerTest, WithoutTheServiceNothingIsShownButTheFirstDriveIsRemembered) {
    manager()->postGrowlNotificationForBackupFinishedOnDevice(driveAt("/media/user/MyDrive"), false);
    manager()->postGrowlNotificationSuitableDeviceInserted();
    EXPECT_TRUE(m_defaults->boolForKey("FIRST_DEVICE_DETECTED"));
    apptest::pumpFor(300ms);
    // The posts found nobody to take them, so no context may stay behind waiting for a click that
    // cannot come.
    EXPECT_EQ(manager()->pendingClickContexts(), 0u);
    // This speaks of the bus connection, not of the notification service, which does not run yet.
    EXPECT_TRUE(manager()->isConnected());

    // The service is looked for at each post: once it is there, notices appear.
    RecordingService service(m_bus.address());
    ASSERT_TRUE(service.registered);
    manager()->postGrowlNotificationForBackupInactivityPeriod();
    ASSERT_TRUE(waitForCalls(service, 1));
    // Exactly one: the two notices posted before the service came up are not kept and sent later.
    EXPECT_EQ(service.server.calls.size(), 1u);
    EXPECT_EQ(service.server.calls[0].summary.toStdString(), "Time for a backup");
}

TEST_F(KTGrowlNotificationManagerTest, WithoutABusNothingIsShownButTheFirstDriveIsRemembered) {
    KTGrowlNotificationManager::resetSharedManager();
    // No socket exists at this path in the temp folder, so connecting fails. emplace() first
    // undoes the address set in SetUp, then applies this one; the manager is created only
    // afterwards, by the next line.
    m_growlBusAddressSeam.emplace(QString::fromStdString("unix:path=" + (m_files / "nobus").string()));
    EXPECT_FALSE(manager()->isConnected());
    manager()->postGrowlNotificationForBackupFinishedOnDevice(driveAt("/media/user/MyDrive"), true);
    manager()->postGrowlNotificationSuitableDeviceInserted();
    apptest::pumpFor(100ms);
    EXPECT_TRUE(m_defaults->boolForKey("FIRST_DEVICE_DETECTED"));
    EXPECT_EQ(manager()->pendingClickContexts(), 0u);
}

// The backup manager hands finished drives to the notifier: after a success
// notice was clicked, later successes post none, failures still do. The
// engine's end of a service is handed to the backup manager as the facade
// does, so the run's outcome is exactly the one given.
TEST_F(KTGrowlNotificationManagerTest, TheBackupManagerPostsThroughTheManager) {
    RecordingService service(m_bus.address());
    // Undone however the test ends: the backup manager must not keep the
    // notifier that TearDown drops.
    struct Cleanup {
        // A local object's destructor runs when the body is left, also by a failed ASSERT, and so
        // before TearDown.
        ~Cleanup() {
            KTBackupManager::resetSharedManager();
            HostController::sharedInstance()->setDevices({});
            HostController::sharedInstance()->setCurrentDevice(nullptr);
        }
    } cleanup;
    Drive drive;
    HostController::sharedInstance()->setDevices({drive.device});
    HostController::sharedInstance()->setCurrentDevice(drive.device);
    KTBackupManager::sharedManager()->setNotifier(KTGrowlNotificationManager::backupResultNotifier());
    manager();

    // Status 1 ends in a success notice and status 2 in a failure notice. The errors are cleared
    // afterwards so that one run's result does not colour the next, and the pump gives a post time
    // to arrive, which the check for no new notice relies on.
    auto serviceEnds = [&](int status, const std::string& detail) {
        auto event = std::make_shared<BackupEventArgs>(status, std::string("Picasa"));
        event->setDetail(detail);
        event->setDeviceSettings(drive.device);
        KTBackupManager::sharedManager()->facadeDidBackFinish(ServiceFacade::sharedServiceFacade(), event);
        KTBackupManager::sharedManager()->setBackupErrors(nullptr);
        apptest::pumpFor(200ms);
    };

    serviceEnds(1, "");
    ASSERT_TRUE(waitForCalls(service, 1));
    EXPECT_EQ(service.server.calls[0].hints.value("x-stratoharbor-notification").toString(), "GROWL_BACKUP_SUCCEEDED");
    service.click(service.server.calls[0].id);
    // Waits for the flag rather than for the delegate, because the flag is what the next run's
    // silence depends on.
    ASSERT_TRUE(apptest::waitUntil([&] { return m_defaults->boolForKey("BACKUP_SUCCESS_ONCE"); }, 5000ms));
    ASSERT_EQ(m_delegate.devices.size(), 1u);
    EXPECT_EQ(m_delegate.devices[0], drive.device);

    serviceEnds(1, "");
    EXPECT_EQ(service.server.calls.size(), 1u);

    serviceEnds(2, "512");
    // Two in all: the first success and this failure. The success between them added none.
    ASSERT_TRUE(waitForCalls(service, 2));
    EXPECT_EQ(service.server.calls[1].hints.value("x-stratoharbor-notification").toString(), "GROWL_BACKUP_FAILED");
    // The temp folder's name differs from run to run, so the expected text is built from it.
    EXPECT_EQ(service.server.calls[1].body.toStdString(), "The backup on " + drive.dir.path().filename().string() +
                                                              " did not complete. Click here to see what went wrong.");
}

}  // namespace

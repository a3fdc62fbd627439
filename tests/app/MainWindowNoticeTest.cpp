// Clicks on desktop notices lead the main window: a recording notification
// service on a private session bus sends the clicks as the desktop would.
#include "AppTestSupport.h"
#include "FakeDeviceViews.h"
#include "NotificationServiceTestSupport.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/KTGrowlNotificationManager.h"
#include "app/KTRootWindowController.h"
#include "appcore/KTBackupManager.h"
#include "AppSeams.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "platform/UserDefaults.h"
#include "PlatformSeams.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <QMainWindow>

#include <gtest/gtest.h>
#include <optional>

using namespace sfsupport;
using namespace notifytest;
using namespace std::chrono_literals;

namespace {

HostController* host() { return HostController::sharedInstance(); }
KTRootWindowController* root() { return KTRootWindowController::sharedWindowController(); }

// The shared objects this fixture touches outlive a single test, so whatever the constructor sets
// on them the destructor takes back. The seams are declared last and so are destroyed first, while
// the private bus and the temporary folder they refer to still exist.
class MainWindowNoticeTest : public ::testing::Test {
protected:
    MainWindowNoticeTest() : m_config({"a"}), m_plugins({{"a", "Picasa"}}) {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_defaults = std::make_shared<UserDefaults>(m_files / "UserDefaults.xml");
        m_standardUserDefaultsSeam.emplace(m_defaults);
        // A notification manager left from an earlier test is dropped before the private bus
        // address is set, so none that was made for another address stays in use.
        KTGrowlNotificationManager::resetSharedManager();
        m_growlBusAddressSeam.emplace(m_bus.address());
        m_first.device->setBSDName("sdb");
        m_second.device->setBSDName("sdc");
        setUpService(m_first, serviceRecord("a", "Picasa", 1));
        setUpService(m_second, serviceRecord("a", "Picasa", 1));
    }
    // The window goes first, and the event loop then runs briefly so that work it queued is done
    // while the managers and settings it used still stand. The host is a shared instance, so its
    // drives are cleared by hand or the next test would begin with them.
    ~MainWindowNoticeTest() override {
        KTRootWindowController::resetSharedWindowController();
        apptest::pumpFor(30ms);
        KTGrowlNotificationManager::resetSharedManager();
        m_growlBusAddressSeam.reset();
        KTBackupManager::resetSharedManager();
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        m_standardUserDefaultsSeam.reset();
        KTLanguage::reset();
    }
    // Passes when at least n calls have come within five seconds, so a test that needs an exact
    // number has to check it separately. The extra 50 ms run in either case and let events that
    // follow the last call be handled before a click is sent.
    bool waitForCalls(RecordingService& service, std::size_t n) {
        bool ok = apptest::waitUntil([&] { return service.server.calls.size() >= n; }, 5000ms);
        apptest::pumpFor(50ms);
        return ok;
    }

    TempDir m_files;
    PrivateSessionBus m_bus;
    LiveConfig m_config;
    TestPlugins m_plugins;
    RecordingAlerts::Scope m_alerts;
    mwtest::FakeDeviceViewsScope m_views;
    std::shared_ptr<UserDefaults> m_defaults;
    Drive m_first;
    Drive m_second;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedGrowlBusAddress> m_growlBusAddressSeam;
    std::optional<ScopedStandardUserDefaults> m_standardUserDefaultsSeam;
};

}  // namespace

TEST_F(MainWindowNoticeTest, AFailedBackupsNoticeShowsItsDrive) {
    ASSERT_FALSE(m_bus.address().isEmpty());
    RecordingService service(m_bus.address());
    ASSERT_TRUE(service.registered);
    host()->setDevices({m_first.device, m_second.device});
    root()->window()->show();
    ASSERT_NE(root()->deviceList(), nullptr);  // two configured drives: choose one

    // The notice is for the second drive, and no drive has been chosen in the list, so ending up
    // on the second one shows that the click carried its drive along.
    KTGrowlNotificationManager::backupResultNotifier()->postBackupFinishedOnDevice(m_second.device, true);
    ASSERT_TRUE(waitForCalls(service, 1));
    service.click(service.server.calls[0].id);
    ASSERT_TRUE(apptest::waitUntil([] { return root()->showingBackupWindow(); }, 5000ms));
    EXPECT_EQ(host()->currentDevice(), m_second.device);
    EXPECT_EQ(root()->deviceList(), nullptr);
}

TEST_F(MainWindowNoticeTest, TheFirstDriveIsAnnouncedOnceAndItsNoticeLeadsToTheDecidedPage) {
    ASSERT_FALSE(m_bus.address().isEmpty());
    RecordingService service(m_bus.address());
    ASSERT_TRUE(service.registered);
    root()->window()->show();
    EXPECT_FALSE(root()->showingBackupWindow());

    // The host's list is set before the notification is posted, so observers that look there
    // already find the new drive.
    host()->setDevices({m_first.device});
    KTNotificationController::postServiceNotification(kDeviceAddedNotification, host(), m_first.device);
    ASSERT_TRUE(waitForCalls(service, 1));
    EXPECT_TRUE(root()->showingBackupWindow());
    host()->setDevices({m_first.device, m_second.device});
    KTNotificationController::postServiceNotification(kDeviceAddedNotification, host(), m_second.device);
    // A notice that must not come cannot be waited for, so the loop runs for a fixed time and the
    // count must still be one.
    apptest::pumpFor(200ms);
    EXPECT_EQ(service.server.calls.size(), 1u);

    // The window went to the drive list meanwhile; the click decides again.
    root()->addDeviceListController(true);
    // With both drives listed the choice would be open, as in the test above. Back to one drive,
    // the click has a single page to lead to.
    host()->setDevices({m_first.device});
    service.click(service.server.calls[0].id);
    ASSERT_TRUE(apptest::waitUntil([] { return root()->showingBackupWindow(); }, 5000ms));
    EXPECT_EQ(host()->currentDevice(), m_first.device);
}

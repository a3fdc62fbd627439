// The status item in a real system tray (XEMBED, on a virtual X display):
// hiding the application and unmounting the shown drive hide the windows,
// never the item, which is still there when the window comes back.
#include "AppTestSupport.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"
#include "tray/TrayEnvironment.h"
#include "tray/XembedTrayHost.h"

#include "app/Kelvoda_Tidestorage_UIAppDelegate.h"
#include "app/KTRootWindowController.h"
#include "app/KTStatusbarManager.h"
#include "app/StatusItem.h"
#include "appcore/KTBackupManager.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "device/DeviceDetectionSettings.h"
#include "device/DeviceManager.h"
#include "DeviceSeams.h"
#include "FakeDiskWatcher.h"
#include "host/HostController.h"
#include "PlatformSeams.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

using namespace std::chrono_literals;
using namespace sfsupport;

namespace {

HostController* host() { return HostController::sharedInstance(); }
KTRootWindowController* root() { return KTRootWindowController::sharedWindowController(); }

// Falls back to the key itself when the table has no text for it, so a missing translation
// compares as the key instead of dereferencing an empty optional.
std::string localized(const std::string& key) { return KTLanguage::localizedString(key).value_or(key); }

// The culture is spliced into the XML unescaped, so it must hold no markup characters. The single
// service id "a" has to match both the plugin in m_plugins and the record the test hands to
// setUpService.
void writeLaunchConfig(const std::string& culture) {
    LiveConfig::write(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>"
        "<setting name=\"METADATAFILEPATH\" type=\"string\"><value>Stratoharbor/Settings/</value></setting>"
        "<setting name=\"ServiceList\" type=\"list\"><value>a</value></setting>"
        "<setting name=\"app.Version\" type=\"string\"><value>1.0</value></setting>"
        "<setting name=\"app.launchAtStartup\" type=\"string\"><value>true</value></setting>"
        "<setting name=\"app.culture\" type=\"string\"><value>" +
        culture + "</value></setting></appSettings></Configuration></KtrvSettings>");
}

// The window Qt docked for the item: the one icon the tray was asked for.
std::optional<unsigned> dockedIcon() {
    const auto requests = trayenv::tray()->dockRequests();
    if (requests.empty()) return std::nullopt;
    // The latest request counts. Were the item docked again under a new window, this would return
    // the new id, which is what lets the test tell a replaced icon from the first one.
    return requests.back();
}

// Joins two sources: the id comes from the requests the tray thread recorded, the list of visible
// windows from the X server. An icon that is docked but unmapped therefore gives false, as does a
// tray that was asked for nothing.
bool iconShown() {
    const auto icon = dockedIcon();
    if (!icon) return false;
    const auto shown = trayenv::tray()->shownIcons();
    return std::find(shown.begin(), shown.end(), *icon) != shown.end();
}

// The picture of the tray as the display shows it, with the item's menu
// open above it.
void saveTrayPicture(QMenu* menu, const std::string& name) {
    // Null when the display is unavailable; the test has skipped before it gets here.
    XembedTrayHost* tray = trayenv::tray();
    tray->raise();
    const QSize menuSize = menu->sizeHint();
    // The menu's bottom edge meets the tray's top edge. On the 1024x768 display the tray sits at
    // (784, 742), so a menu 100 pixels high opens at (786, 642).
    menu->popup(QPoint(tray->x() + 2, tray->y() - menuSize.height()));
    apptest::waitUntil([menu] { return menu->isVisible(); }, 2000ms);
    // Visible means only that Qt has shown the widget. The extra pumping gives the painting time
    // to reach the server before the grab.
    apptest::pumpFor(150ms);
    // Uses the menu's real geometry after the popup, since Qt may move a popup to keep it on the
    // screen.
    const QRect shown = menu->geometry().united(QRect(tray->x(), tray->y(), tray->width(), tray->height()));
    // The margin of 8 pixels is added on the left and above alone, because the tray already
    // touches the right and bottom edges of the screen.
    const QRect area = shown.adjusted(-8, -8, 0, 0);
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    QDir().mkpath(SH_SCREENSHOT_DIR);
    shot.save(QString::fromStdString(std::string(SH_SCREENSHOT_DIR) + "/" + name + ".png"));
    menu->hide();
}

// Launches the application against a fake disk watcher. The seams are installed in the
// constructor, so they are in place before the test body makes a device manager or a delegate.
class StatusItemTrayTest : public ::testing::Test {
protected:
    StatusItemTrayTest() {
        m_disks = std::make_shared<FakeDiskWatcher>();
        m_diskWatcherFactorySeam.emplace(FakeDiskWatcher::factoryFor(m_disks));
        m_vendorSeam.emplace(DeviceDetectionSettings::VendorChoice{});
    }
    // The real drive detection behind the disk watcher, with short waits; a
    // fresh manager for each launch, as one that listened once would not
    // listen again.
    static void freshDriveDetection() {
        DeviceManager::resetSharedManager();
        DeviceManagerTimings quick;
        quick.listenRun = 0ms;
        quick.appearDelay = 10ms;
        quick.checkWait = 10ms;
        quick.mountWait = 10ms;
        // The new manager gets its short timings before the delegate is created, so the launch
        // already runs with them.
        DeviceManager::sharedManager()->setTimings(quick);
    }
    // Repeats the cleanup at the end of the test's loop, because a failed ASSERT leaves the body
    // in the middle of a culture. Events are pumped while the seams still stand, as members are
    // destroyed after this body.
    ~StatusItemTrayTest() override {
        m_delegate.reset();
        KTRootWindowController::resetSharedWindowController();
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
        apptest::pumpFor(50ms);
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        KTBackupManager::resetSharedManager();
        DeviceManager::resetSharedManager();
        KTLanguage::reset();
    }

    LiveConfig m_config;
    TestPlugins m_plugins{{"a", "Picasa"}};
    RecordingAlerts::Scope m_alerts;
    // Declared before the seams, so it is destroyed after them.
    std::shared_ptr<FakeDiskWatcher> m_disks;
    std::unique_ptr<Kelvoda_Tidestorage_UIAppDelegate> m_delegate;
    std::optional<ScopedDiskWatcherFactory> m_diskWatcherFactorySeam;
    std::optional<ScopedUsbVendorChoiceOverride> m_vendorSeam;
};

}  // namespace

TEST_F(StatusItemTrayTest, HideAndAnUnmountedDriveLeaveTheStatusItemInTheTray) {
    if (!trayenv::unavailable().empty()) GTEST_SKIP() << trayenv::unavailable();
    ASSERT_TRUE(StatusItem::systemTrayAvailable());
    for (const std::string culture : {"en-US", "fr-FR", "ja-JP"}) {
        SCOPED_TRACE(culture);
        writeLaunchConfig(culture);
        // Lives for one culture. The host's device list and current device are cleared before it
        // goes out of scope.
        Drive drive;
        // The same name ties the device to the disk attached below and to the later unmount and
        // detach; all of them must agree.
        drive.device->setBSDName(std::string("sdb1"));
        drive.device->setVersion(std::string("1.0"));
        drive.device->setCulture(culture);
        drive.device->setBackupStatus(1);
        setUpService(drive, serviceRecord("a", "Picasa", 1));
        m_disks->attach(FakeDiskWatcher::usbDisk("sdb1", 0x0781, drive.mountPoint(), "HARBOUR"));
        freshDriveDetection();

        m_delegate = std::make_unique<Kelvoda_Tidestorage_UIAppDelegate>(false);
        m_delegate->setSplashDuration(50ms);
        m_delegate->setUpdateChecksEnabled(false);
        // Replaces the terminator with one that does nothing, so a quit request cannot end the
        // test process.
        m_delegate->setTerminator([](int) {});
        m_delegate->applicationWillFinishLaunching();
        m_delegate->applicationDidFinishLaunching();
        // Asks whether a controller exists before root() is used, so the polling does not reach
        // for the shared controller ahead of the launch.
        ASSERT_TRUE(apptest::waitUntil(
            [] { return KTRootWindowController::hasSharedWindowController() && root()->window()->isVisible(); }, 10s));
        ASSERT_TRUE(apptest::waitUntil([] { return root()->showingBackupWindow(); }, 10s));
        KTStatusbarManager* status = root()->statusbarManager();
        ASSERT_NE(status, nullptr);
        ASSERT_TRUE(apptest::waitUntil(iconShown, 10s)) << "the status item was never docked";
        // Remembers the window id now; the last check compares against it after hiding and
        // unmounting.
        const auto icon = dockedIcon();
        saveTrayPicture(status->menu(), "status_item_" + culture);

        // Hide, from the application's menu.
        QAction* hide = nullptr;
        // The action is found by its text in the current culture, so the lookup depends on the
        // language the launch configuration set.
        for (QAction* item : m_delegate->applicationMenu()->actions())
            if (item->text().toStdString() == localized("AppMenu_Hide_Text")) hide = item;
        ASSERT_NE(hide, nullptr);
        hide->trigger();
        // Nothing is expected to happen to the icon, so there is no condition to wait for; a fixed
        // pause gives a wrong unmap time to show.
        apptest::pumpFor(200ms);
        EXPECT_FALSE(root()->window()->isVisible());
        EXPECT_TRUE(iconShown()) << "Hide took the status item away";

        // Back through the status item.
        status->stratoharborMenu()->trigger();
        ASSERT_TRUE(apptest::waitUntil([] { return root()->window()->isVisible(); }, 5s));
        apptest::pumpFor(100ms);
        EXPECT_TRUE(iconShown());

        // The shown drive is unmounted: the window goes, the item stays.
        m_disks->setVolumePath("sdb1", std::nullopt);
        // Waits first for the host to drop the drive and then for the window to go, so a timeout
        // tells which of the two steps did not happen.
        ASSERT_TRUE(apptest::waitUntil([] { return host()->devices().empty(); }, 10s));
        ASSERT_TRUE(apptest::waitUntil([] { return !root()->window()->isVisible(); }, 5s));
        apptest::pumpFor(200ms);
        EXPECT_TRUE(iconShown()) << "unmounting the shown drive took the status item away";

        // And back again: the same item, still in the tray.
        status->stratoharborMenu()->trigger();
        ASSERT_TRUE(apptest::waitUntil([] { return root()->window()->isVisible(); }, 5s));
        apptest::pumpFor(200ms);
        EXPECT_TRUE(iconShown());
        // A visible icon alone would not prove that the item survived: one removed and docked
        // again would be visible too, but under another window id.
        EXPECT_EQ(dockedIcon(), icon);
        saveTrayPicture(status->menu(), "status_item_after_hide_and_unmount_" + culture);

        // Takes everything of this culture down so that the next one is a full launch with a new
        // delegate, window controller and backup manager.
        m_disks->detach("sdb1");
        m_delegate.reset();
        KTRootWindowController::resetSharedWindowController();
        apptest::pumpFor(100ms);
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        KTBackupManager::resetSharedManager();
    }
}

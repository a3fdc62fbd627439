// The main window's side of the shell's small windows: the newer-version
// drive window, the password prompt opened by a waiting backup, the help
// link and where desktop notices lead.
#include "AppTestSupport.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/KTRootWindowController.h"
#include "app/KTStatusbarManager.h"
#include "app/PasswordScreenController.h"
#include "app/UnSupportedDeviceController.h"
#include "appcore/KTAutoUpdater.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "host/KTKeyStoreManager.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace std::chrono_literals;
using sfsupport::LiveConfig;

namespace {

// Opens the main window's small windows through notifications or direct calls, presses their
// buttons by calling the handlers, and reads the outcome from the controller and the host. A drive
// travels as the payload of a notification, shows up in the window opened for it, and ends up
// dropped from the host's list or made current. The controller, the host and the language are
// shared by the process, so the fixture resets them after each test. The default mount point does
// not exist; tests that need a key store pass a real folder instead.
std::shared_ptr<KTDeviceSettings> drive(const std::string& bsd, const std::string& version,
                                        const std::string& mountPoint = "/nonexistent") {
    auto device = std::make_shared<KTDeviceSettings>();
    device->setBSDName(bsd);
    device->setVersion(version);
    device->setMountPoint(mountPoint);
    return device;
}

}  // namespace

class KTRootWindowControllerTest : public ::testing::Test {
protected:
    KTRootWindowControllerTest() {
        // The application version 1.0 is what drives are measured against: 2.0 and 3.1 count as
        // newer, 1.0 does not.
        LiveConfig::write(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>"
            "<setting name=\"app.Version\" type=\"string\"><value>1.0</value></setting>"
            "<setting name=\"app.culture\" type=\"string\"><value>en-US</value></setting>"
            "</appSettings></Configuration></KtrvSettings>");
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        // The configuration and the language are set before this first use of the controller in a
        // test, so that it starts with them.
        root()->window()->show();
    }
    ~KTRootWindowControllerTest() override {
        // The controller goes first, so that emptying the host's list and current drive no longer
        // concerns its window. The short pump lets work still queued run while the configuration
        // and the alert recorder exist, since members are destroyed only after this body.
        KTRootWindowController::resetSharedWindowController();
        HostController::sharedInstance()->setDevices({});
        HostController::sharedInstance()->setCurrentDevice(nullptr);
        apptest::pumpFor(30ms);
        KTLanguage::reset();
    }
    static KTRootWindowController* root() { return KTRootWindowController::sharedWindowController(); }

    LiveConfig m_config;
    RecordingAlerts::Scope m_alerts;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

TEST_F(KTRootWindowControllerTest, NewerDriveWindowOpensAndIgnoringItMovesToTheNextNewerDrive) {
    auto older = drive("disk2", "1.0");
    auto newer = drive("disk3", "2.0");
    auto newest = drive("disk4", "3.1");
    // The window comes up for the first drive of the list.
    HostController::sharedInstance()->setDevices({newer, older, newest});

    // The window is checked right after the post, without running the event loop, so a post from
    // this thread has to be handled before it returns.
    KTNotificationController::postServiceNotification(kHigherVersionDeviceInserted, nullptr, newer);
    ASSERT_NE(root()->unsupportedDeviceController(), nullptr);
    EXPECT_EQ(root()->unsupportedDeviceController()->deviceSettings(), newer);
    EXPECT_TRUE(root()->coverShown());
    apptest::saveScreenshot(root()->window(), "root_window_newer_drive");

    // Ignore: the drive leaves the host's list and the next newer one is announced.
    root()->unsupportedDeviceController()->ignorePressed();
    auto left = HostController::sharedInstance()->devices();
    EXPECT_EQ(left.size(), 2u);
    // BSD names are compared, not pointers, so a second record of the same disk would be noticed
    // as well.
    for (const auto& d : left) EXPECT_NE(d->bSDName(), newer->bSDName());
    ASSERT_NE(root()->unsupportedDeviceController(), nullptr);
    // The search passes over disk2, whose version 1.0 is not newer than the application, and stops
    // at disk4 with 3.1.
    EXPECT_EQ(root()->unsupportedDeviceController()->deviceSettings(), newest);

    // Upgrade without an update: the error line says so; the window stays.
    root()->unsupportedDeviceController()->okBtnPressed();
    ASSERT_NE(root()->unsupportedDeviceController(), nullptr);
    // isVisibleTo asks whether the label would show together with its window, so the answer does
    // not depend on the window being on screen.
    EXPECT_TRUE(root()->unsupportedDeviceController()->outlet_errorMsg()->isVisibleTo(
        root()->unsupportedDeviceController()->window()));
    EXPECT_EQ(root()->unsupportedDeviceController()->outlet_errorMsg()->text().toStdString(),
              KTLanguage::localizedString("Error_600").value_or(""));

    // Ignoring the last newer drive announces nothing more.
    root()->unsupportedDeviceController()->ignorePressed();
    EXPECT_EQ(root()->unsupportedDeviceController(), nullptr);
    EXPECT_FALSE(root()->coverShown());
    // The drive left is disk2. It was never offered for upgrade, so ignoring the others does not
    // remove it.
    EXPECT_EQ(HostController::sharedInstance()->devices().size(), 1u);
}

TEST_F(KTRootWindowControllerTest, BackUpNowStaysOffWhileTheNewerDriveWindowIsOpen) {
    auto newer = drive("disk3", "2.0");
    HostController::sharedInstance()->setDevices({newer});
    QAction* backUpNow = root()->statusbarManager()->backupNowMenu();
    // The export notification serves as the refresh that decides the menu item anew. The item must
    // be enabled at this point, or the later checks for disabled would prove nothing about the
    // open window.
    KTNotificationController::postServiceNotification(KExportFinishedNotification, nullptr);
    ASSERT_TRUE(backUpNow->isEnabled());

    KTNotificationController::postServiceNotification(kHigherVersionDeviceInserted, nullptr, newer);
    ASSERT_NE(root()->unsupportedDeviceController(), nullptr);
    EXPECT_FALSE(backUpNow->isEnabled());
    // A refresh while the window is open does not give the item back.
    KTNotificationController::postServiceNotification(KExportFinishedNotification, nullptr);
    EXPECT_FALSE(backUpNow->isEnabled());

    // Closing changes nothing at once; the next refresh decides again.
    root()->unsupportedDeviceController()->ignorePressed();
    EXPECT_EQ(root()->unsupportedDeviceController(), nullptr);
    // The item is still off because closing the window does not trigger a refresh. Code that
    // closes it cannot count on the item coming back before the next notification.
    EXPECT_FALSE(backUpNow->isEnabled());
    KTNotificationController::postServiceNotification(KExportFinishedNotification, nullptr);
    EXPECT_TRUE(backUpNow->isEnabled());
}

TEST_F(KTRootWindowControllerTest, AWaitingBackupOpensThePromptAndCancellingItDropsTheDrive) {
    TempDir mount;
    auto locked = drive("disk5", "1.0", mount.path().string());
    // The key store is made for the mount point with a password, which is why this drive needs a
    // real temporary folder. The folder must last as long as the drive is in use.
    KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(mount.path().string(), std::string("right-one"));
    HostController::sharedInstance()->setDevices({locked});

    // The engine asks from its worker thread.
    std::thread worker([&] {
        KTNotificationController::postServiceNotification(kAskUserPermissionToBackupLockedDevice, nullptr, locked);
    });
    // The worker is joined before this thread waits for the prompt, so the post must not block
    // until this thread has handled it; that would be a deadlock. The prompt may therefore come up
    // later, hence the wait of up to 10 seconds.
    worker.join();
    ASSERT_TRUE(apptest::waitUntil([] { return root()->passwordScreen() != nullptr; }, 10s));
    auto* prompt = root()->passwordScreen();
    EXPECT_EQ(prompt->deviceSettings(), locked);
    EXPECT_TRUE(prompt->window()->isVisible());
    EXPECT_TRUE(root()->coverShown());
    apptest::saveScreenshot(root()->window(), "root_window_password_prompt");

    // A second request for the same drive does not stack another prompt.
    KTNotificationController::postServiceNotification(kAskUserPermissionToBackupLockedDevice, nullptr, locked);
    // Gives a queued second opening the time to happen. Without it the comparison below could pass
    // merely because it came too early.
    apptest::pumpFor(50ms);
    EXPECT_EQ(root()->passwordScreen(), prompt);

    // Declining closes the prompt and also takes the drive off the host's list, while the drive
    // itself stays unauthenticated.
    prompt->dontBackupLblPressed();
    EXPECT_EQ(root()->passwordScreen(), nullptr);
    EXPECT_FALSE(root()->coverShown());
    EXPECT_TRUE(HostController::sharedInstance()->devices().empty());
    EXPECT_FALSE(locked->authenticated());
}

TEST_F(KTRootWindowControllerTest, TheRightPasswordWithoutAWaitingBackupMakesTheDriveCurrent) {
    TempDir mount;
    auto locked = drive("disk6", "1.0", mount.path().string());
    KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(mount.path().string(), std::string("right-one"));
    HostController::sharedInstance()->setDevices({locked});
    // The prompt is opened directly and not by a backup request, so no backup is waiting. Success
    // then has to lead to the drive becoming current and the backup window showing.
    root()->showPasswordScreen(locked);
    auto* prompt = root()->passwordScreen();
    ASSERT_NE(prompt, nullptr);

    prompt->passwordField()->setText("wrong-one");
    prompt->okBtnPressed();
    EXPECT_EQ(root()->passwordScreen(), prompt) << "a wrong password keeps the prompt";
    EXPECT_FALSE(locked->authenticated());

    prompt->passwordField()->setText("right-one");
    // This closes the prompt, so the local pointer must not be used after this call.
    prompt->okBtnPressed();
    EXPECT_EQ(root()->passwordScreen(), nullptr);
    EXPECT_TRUE(locked->authenticated());
    EXPECT_EQ(HostController::sharedInstance()->currentDevice(), locked);
    EXPECT_TRUE(root()->showingBackupWindow());
}

TEST_F(KTRootWindowControllerTest, HelpOpensTheKnowledgeBasePageOfTheConfiguredServer) {
    std::vector<QString> opened;
    // The opener refers to the local vector, while the controller lives until the fixture's
    // destructor. Help must not be opened again after the test body.
    root()->setUrlOpener([&](const QString& address) {
        opened.push_back(address);
        return true;
    });
    root()->didOpenHelp(root()->statusbarManager());
    ASSERT_EQ(opened.size(), 1u);
    // Only the scheme and the end of the path are fixed; the server between them is left open.
    EXPECT_TRUE(opened[0].startsWith("https://"));
    EXPECT_TRUE(opened[0].endsWith("/app/answers/detail/a_id/1120/"));
}

TEST_F(KTRootWindowControllerTest, ANoticeClickShowsItsDriveWhenTheHostKnowsIt) {
    auto known = drive("disk7", "1.0");
    HostController::sharedInstance()->setDevices({known});
    // A notice brings its own record of the drive. The records differ only in their BSD name, so
    // that name decides: disk9 is not in the host's list and changes nothing, while disk7 is
    // found.
    root()->navigateApplicationToDevice(drive("disk9", "1.0"));
    EXPECT_EQ(HostController::sharedInstance()->currentDevice(), nullptr);
    root()->navigateApplicationToDevice(drive("disk7", "1.0"));
    // The current drive is the host's own object and not the equal record passed in, so state kept
    // on the host's object is not split between two copies.
    EXPECT_EQ(HostController::sharedInstance()->currentDevice(), known);
    EXPECT_TRUE(root()->showingBackupWindow());
}

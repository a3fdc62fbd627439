// One whole run through the main window: a temp drive set up through the
// drive list with a device password; the e2e program configures Picasa on
// it against the loopback stand-in and backs it up; a fresh start of the
// window asks for the password, and a backup from the header bar fetches no
// photo again and ends in success.
#include "AppTestSupport.h"
#include "E2eSupport.h"
#include "FakeDeviceViews.h"
#include "MountedFolder.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/KTDeviceListViewController.h"
#include "app/KTHeaderBarViewController.h"
#include "app/KTRootWindowController.h"
#include "app/PasswordScreenController.h"
#include "appcore/KTBackupManager.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/BackupEngine.h"
#include "host/HostController.h"
#include "host/PluginRepository.h"
#include "HostSeams.h"
#include "platform/AppPaths.h"
#include "platform/MountTable.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace std::chrono_literals;

namespace {

HostController* host() { return HostController::sharedInstance(); }
KTRootWindowController* root() { return KTRootWindowController::sharedWindowController(); }

}  // namespace

TEST(IntegrationMainWindowPicasaRun, SetUpBackUpAndBackUpAgainFromTheHeaderBar) {
    e2e::AppCopy app;
    ASSERT_TRUE(app.hasPicasa()) << "the Picasa bundle is not in the built application folder";
    PicasaStandIn::Options account;
    account.albums = 2;
    account.photosPerAlbum = 2;
    PicasaStandIn standIn(account);
    standIn.start();
    app.pointAt(standIn);
    setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);

    sfsupport::ApplicationDirOverride appDir(app.path());
    sfsupport::LiveConfig config;
    ScopedApplicationLanguage english(std::string("en-US"));
    // The engine reads its item-database prefix and loads the copy's plug-ins.
    ScopedPluginRepository fresh(nullptr);
    BackupEngine::sharedBackupEngine()->initialize();
    RecordingAlerts::Scope alerts;
    mwtest::FakeDeviceViewsScope views;
    TempDir work;
    TempDir driveDir;
    MountedFolder mounted(driveDir.path());

    auto drive = std::make_shared<KTDeviceSettings>();
    drive->setMountPoint(driveDir.path().string());
    drive->setBSDName("sdz");
    drive->setTotalSpace(std::int64_t(32) << 30);
    // As the host reads a drive without settings.
    drive->setCulture(std::string("en-US"));
    drive->setMode(true);
    drive->setBackupStatus(4);
    host()->setDevices({drive});

    // Set up through the drive list, protected by a device password.
    root()->window()->show();
    auto* list = root()->deviceList();
    ASSERT_NE(list, nullptr);
    list->onAdvance();
    ASSERT_NE(views.lastForm, nullptr);
    views.lastForm->type("harbour-pw", "harbour-pw", true);
    apptest::saveScreenshot(root()->window(), "whole_run_1_drive_list");
    list->onNext();
    ASSERT_TRUE(root()->showingBackupWindow());
    ASSERT_FALSE(drive->mode());
    apptest::saveScreenshot(root()->window(), "whole_run_2_drive_page_no_service");
    KTRootWindowController::resetSharedWindowController();
    apptest::pumpFor(30ms);

    // The e2e program configures Picasa on it and backs it up.
    auto first = e2e::runBackup(app, driveDir.path(), account, "harbour-pw", work.path());
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_FALSE(standIn.requestsUnder(PicasaStandIn::kMediaPrefix).empty());
    standIn.clearRequests();

    // A fresh start asks for the password.
    drive->setAuthenticated(false);
    host()->setUserPassword(std::nullopt);
    root()->window()->show();
    ASSERT_NE(root()->passwordScreen(), nullptr);
    apptest::saveScreenshot(root()->window(), "whole_run_3_password");
    root()->passwordScreen()->passwordField()->setText("harbour-pw");
    root()->passwordScreen()->okBtnPressed();
    ASSERT_TRUE(drive->authenticated());
    ASSERT_TRUE(root()->showingBackupWindow());
    apptest::saveScreenshot(root()->window(), "whole_run_4_drive_page");

    // A backup from the header bar.
    std::atomic<bool> finished{false};
    KTNotificationController::registerObserver(
        &finished, [&finished](const KTNotification&) { finished = true; },
        kDeviceStoppedBackingupAllServicesNotification);
    QPushButton* button = root()->headerBar()->outlet_backupAlternateButton();
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    const bool ended = apptest::waitUntil([&] { return finished.load(); }, 120000ms);
    KTNotificationController::removeObserver(&finished);
    ASSERT_TRUE(ended);
    apptest::waitUntil([] { return !KTBackupManager::sharedManager()->backInPrgress(); }, 10000ms);
    apptest::pumpFor(100ms);
    apptest::saveScreenshot(root()->window(), "whole_run_5_after_backup");
    EXPECT_EQ(drive->backupStatus(), 1) << drive->lastBackupError().value_or("") << "\n" << sfsupport::errorLog();
    EXPECT_TRUE(standIn.requestsUnder(PicasaStandIn::kMediaPrefix).empty());
    EXPECT_TRUE(standIn.requestsUnder(PicasaStandIn::kThumbPrefix).empty());
    EXPECT_TRUE(alerts.recorder->alerts().empty());

    KTRootWindowController::resetSharedWindowController();
    BackupEngine::sharedBackupEngine()->stopBackup();
    apptest::waitUntil([] { return BackupEngine::sharedBackupEngine()->getBackupQueueStatus() == 0; });
    KTBackupManager::resetSharedManager();
    host()->setDevices({});
    host()->setCurrentDevice(nullptr);
    host()->setUserPassword(std::nullopt);
}

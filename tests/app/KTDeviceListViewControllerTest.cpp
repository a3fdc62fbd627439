// The drive list: the rows, both modes, and setting a drive up with or
// without a device password (new drives and drives holding a backup), on
// temp folders declared mounted, with the real key store and settings files.
#include "AppTestSupport.h"
#include "FakeDeviceViews.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/ImageNames.h"
#include "app/KTDeviceListViewController.h"
#include "app/KTTransparentContainer.h"
#include "appcore/KTBackupManager.h"
#include "AppSeams.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "device/DeviceManager.h"
#include "host/HostController.h"
#include "platform/MainThread.h"
#include "platform/VolumeSpace.h"
#include "PlatformSeams.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <optional>

using namespace sfsupport;
using namespace std::chrono_literals;

namespace {

// The host controller is one shared object that outlives a test, so whatever a test puts in it has
// to be cleared again by the fixture's destructor.
HostController* host() { return HostController::sharedInstance(); }
// A key without a text gives an empty string here, not a failure.
std::string text(const std::string& key) { return KTLanguage::localizedString(key).value_or(""); }

// One drive made from a temp folder. The folder is declared before the mount declaration because
// the mount reads its path, and members are destroyed in reverse, so the folder stops counting as
// mounted before it goes. A configured drive starts with status 1, saved settings and an old
// photo; a new one starts with status 4 and nothing on disk.
struct TestDrive {
    TempDir dir;
    MountedFolder mounted{dir.path()};
    std::shared_ptr<KTDeviceSettings> device = std::make_shared<KTDeviceSettings>();
    TestDrive(const std::string& bsd, bool configured) {
        device->setMountPoint(dir.path().string());
        device->setBSDName(bsd);
        // The cast comes before the shift: 64 << 30 is 68,719,476,736, which does not fit in a
        // 32-bit int.
        device->setTotalSpace(std::int64_t(64) << 30);
        device->setMode(true);
        device->setBackupStatus(configured ? 1 : 4);
        device->setConfigured(false);
        if (configured) {
            // A drive with an earlier backup on it.
            device->setConfigured(true);
            // EXPECT, not ASSERT: a fatal assertion returns from its function and cannot be used
            // in a constructor. A failed save is reported and the drive is built regardless.
            EXPECT_TRUE(DeviceManager::sharedManager()->setDeviceSettings(device, std::nullopt));
            writeTextFile(dir / "Stratoharbor/Picasa/photo.jpg", "old backup");
        }
    }
    // Tests tell a password-protected drive from an open one by whether this file exists.
    std::filesystem::path keyStore() const { return dir / "Stratoharbor/Settings/KeyStore.xml"; }
    std::filesystem::path settingsFile() const { return dir / "Stratoharbor/Settings/Device_config.xml"; }
};

// Keeps the drives handed over by the two callbacks, in order: selected is filled by the choose
// button of the selection mode, configured by a set-up that went through. Holding shared pointers
// lets a test compare the very object it passed in.
struct RecordingListDelegate : KTDeviceListViewDelegate {
    std::vector<std::shared_ptr<KTDeviceSettings>> selected, configured;
    void controller(KTDeviceListViewController*, const std::shared_ptr<KTDeviceSettings>& d) override {
        selected.push_back(d);
    }
    void controllerDidConfigureDevice(KTDeviceListViewController*,
                                      const std::shared_ptr<KTDeviceSettings>& d) override {
        configured.push_back(d);
    }
};

class KTDeviceListViewControllerTest : public ::testing::Test {
protected:
    // The language is fixed before a page is built, so labels and the saved culture don't depend
    // on the machine. The window is shown because Qt reports a child as visible only while its
    // ancestors are visible too.
    KTDeviceListViewControllerTest() {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_window.resize(993, 707);
        m_window.show();
        m_deviceListStopWaitSeam.emplace(50ms, 5000ms);
    }
    // The page goes first, since it was given pointers to the delegate and the window, and the
    // short pump lets its pending deletions run while the seams are still in place. Clearing the
    // shared host comes last, so the next test starts without drives, current drive or password.
    ~KTDeviceListViewControllerTest() override {
        m_list.reset();
        apptest::pumpFor(20ms);
        m_volumeSpaceQuerySeam.reset();
        m_deviceListStopWaitSeam.reset();
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        host()->setUserPassword(std::nullopt);
        KTLanguage::reset();
    }
    // The drives reach the page through the host, so they are set before the page is built. The
    // old page is released explicitly first; assigning straight from make_unique would build the
    // new page while the old one still lived. The returned reference holds until the next call.
    KTDeviceListViewController& makeList(bool selection, std::vector<std::shared_ptr<KTDeviceSettings>> drives) {
        host()->setDevices(drives);
        m_list.reset();
        m_list = std::make_unique<KTDeviceListViewController>(selection, &m_delegate, &m_window, &m_window);
        m_list->show();
        return *m_list;
    }
    // Returns the shown texts, not the string keys. The recorder collects over the whole test, so
    // tests that loop over cases compare against a count taken beforehand.
    std::vector<std::string> alertKeys() const {
        std::vector<std::string> keys;
        for (const auto& alert : m_alerts.recorder->alerts()) keys.push_back(alert.informativeText);
        return keys;
    }

    LiveConfig m_config;
    RecordingAlerts::Scope m_alerts;
    mwtest::FakeDeviceViewsScope m_views;
    RecordingListDelegate m_delegate;
    QWidget m_window;
    // Declared after the delegate and the window it points to, so it is destroyed before them.
    std::unique_ptr<KTDeviceListViewController> m_list;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedDeviceListStopWait> m_deviceListStopWaitSeam;
    std::optional<ScopedVolumeSpaceQuery> m_volumeSpaceQuerySeam;
};

}  // namespace

// In set-up mode new and used drives are listed alike; a used one differs by its status text. The
// recorded cells show what each row was told to display.
TEST_F(KTDeviceListViewControllerTest, SetUpModeListsEveryDriveWithItsRowAndTheFirstChosen) {
    TestDrive fresh("sdb", false), used("sdc", true);
    auto& list = makeList(false, {fresh.device, used.device});
    EXPECT_EQ(list.devices().size(), 2u);
    EXPECT_EQ(list.selectedIndex(), 0);
    EXPECT_EQ(list.outlet_deviceListLabel()->text().toStdString(),
              text("DeviceViewerPane_lblSelectDeviceMessage_UnConfigured_Single"));
    EXPECT_TRUE(list.outlet_nextButton()->isVisible());
    EXPECT_TRUE(list.outlet_advanceButton()->isVisible());
    EXPECT_EQ(list.chooseButton(), nullptr);
    ASSERT_EQ(list.outlet_listView()->numberOfRows(), 2);
    ASSERT_EQ(m_views.cells.size(), 2u);
    // The title is the last part of the mount path, here the temp folder's name.
    EXPECT_EQ(m_views.cells[0]->title, fresh.dir.path().filename().string());
    EXPECT_EQ(m_views.cells[0]->status, "");
    EXPECT_EQ(m_views.cells[1]->status, text("DeviceControl_lblDeviceBackup_Text"));
    EXPECT_TRUE(m_views.cells[0]->selected);
    EXPECT_FALSE(m_views.cells[1]->selected);
    EXPECT_EQ(list.outlet_listView()->height(), 2 * KTDeviceListViewController::kRowHeight);
    EXPECT_FALSE(list.outlet_listView()->hasVerticalScroller());

    // Choosing the second row marks it; the cells are reused, not made again.
    QTest::mouseClick(list.outlet_listView()->cellForRow(1), Qt::LeftButton);
    EXPECT_EQ(list.selectedIndex(), 1);
    // Still two recorded cells: a further one would mean that the selection change had built a row
    // again.
    EXPECT_EQ(m_views.cells.size(), 2u);
    EXPECT_FALSE(m_views.cells[0]->selected);
    EXPECT_TRUE(m_views.cells[1]->selected);
    apptest::saveScreenshot(&m_window, "drive_list_setup");
}

// Three drives go in and two come out, because the unconfigured one is filtered away. Row indexes
// therefore count the filtered list: row 1 is the third drive given.
TEST_F(KTDeviceListViewControllerTest, SelectionModeListsConfiguredDrivesAndReportsTheChosenOne) {
    TestDrive fresh("sdb", false), used("sdc", true), other("sdd", true);
    auto& list = makeList(true, {fresh.device, used.device, other.device});
    ASSERT_EQ(list.devices().size(), 2u);
    EXPECT_EQ(list.devices()[0], used.device);
    EXPECT_FALSE(list.outlet_nextButton()->isVisible());
    EXPECT_FALSE(list.outlet_advanceButton()->isVisible());
    EXPECT_FALSE(list.outlet_horizonatalLine()->isVisible());
    EXPECT_FALSE(list.outlet_insertDeviceLabel()->isVisible());
    QPushButton* choose = list.chooseButton();
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->size(), QSize(96, 32));
    const QRect rows = list.outlet_listView()->geometry();
    // The button is centred under the rows. For example, rows at x 198 and 597 wide would put it
    // at 198 + 501 / 2 = 448 in whole pixels.
    EXPECT_EQ(choose->x(), rows.x() + (rows.width() - 96) / 2);
    // Both sides use QRect::bottom(), so its off-by-one cancels out. With a height of 32, a bottom
    // 47 lower leaves 15 free pixels between the rows and the button.
    EXPECT_EQ(choose->geometry().bottom(), rows.bottom() + 47);
    EXPECT_EQ(ImageNames::imageName(choose), "RoundButton.png");
    // Laid out again: still one choose button.
    list.manageUICustomControls();
    // Counted by tag over the whole widget tree, so a second button left by the repeated layout
    // would be found wherever it was attached.
    int chooseButtons = 0;
    for (QPushButton* button : list.findChildren<QPushButton*>())
        if (button->property("tag").toInt() == KTDeviceListViewController::kChooseButtonTag) ++chooseButtons;
    EXPECT_EQ(chooseButtons, 1);

    QTest::mouseClick(list.outlet_listView()->cellForRow(1), Qt::LeftButton);
    QTest::mouseClick(list.chooseButton(), Qt::LeftButton);
    ASSERT_EQ(m_delegate.selected.size(), 1u);
    EXPECT_EQ(m_delegate.selected[0], other.device);
    apptest::saveScreenshot(&m_window, "drive_list_selection");
}

// Up to three rows the list grows with its content; the fourth drive turns the scroller on and
// fixes the frame at a height of 110. The fourth arrives through deviceAdded, so the switch has to
// happen on a page already shown.
TEST_F(KTDeviceListViewControllerTest, FourDrivesScrollInAFixedFrame) {
    TestDrive a("sda", false), b("sdb", false), c("sdc", false), d("sdd", false);
    auto& list = makeList(false, {a.device, b.device, c.device});
    EXPECT_FALSE(list.outlet_listView()->hasVerticalScroller());
    EXPECT_EQ(list.outlet_listView()->height(), 3 * KTDeviceListViewController::kRowHeight);
    list.deviceAdded(d.device);
    EXPECT_TRUE(list.outlet_listView()->hasVerticalScroller());
    // The y value converts an origin measured from the bottom edge: page height minus 330 minus
    // the frame's own height of 110.
    EXPECT_EQ(list.outlet_listBackground()->geometry(),
              QRect(198, KTDeviceListViewController::kHeight - 330 - 110, 597, 110));
    EXPECT_EQ(list.outlet_listView()->numberOfRows(), 4);
}

// Each case types a pair of passwords and presses Next. Equal passwords protect the drive whatever
// the lock box says, and different ones are refused. With one field empty the lock box decides: on
// is refused, off sets the drive up without a password.
TEST_F(KTDeviceListViewControllerTest, NextSetsUpANewDriveByTheSubForm) {
    struct Case {
        const char* label;
        bool open;
        std::string password, rePassword;
        bool lock;
        bool configured;  // expected
        bool protectedDrive;
        std::string alert;
    };
    const Case cases[] = {
        {"sub-form never opened", false, "", "", false, true, false, ""},
        {"equal passwords", true, "s3cret", "s3cret", true, true, true, ""},
        {"equal passwords, lock box off", true, "s3cret", "s3cret", false, true, true, ""},
        {"different passwords", true, "s3cret", "other", true, false, false, "BackupSettings_Invalid_Password"},
        {"one empty, lock on", true, "s3cret", "", true, false, false, "BackupSettings_Invalid_Password"},
        {"one empty, lock off", true, "s3cret", "", false, true, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestDrive drive("sdb", false);
        // The delegate and the alert recorder live for the whole test, so each case checks growth
        // and not totals.
        const std::size_t before = m_delegate.configured.size();
        const std::size_t alertsBefore = alertKeys().size();
        auto& list = makeList(false, {drive.device});
        if (c.open) {
            list.onAdvance();
            ASSERT_NE(m_views.lastForm, nullptr);
            EXPECT_EQ(ImageNames::imageName(list.outlet_advanceButton()), "I-CloseAdvanced.png");
            m_views.lastForm->type(c.password, c.rePassword, c.lock);
        }
        list.onNext();
        EXPECT_EQ(drive.device->configured(), c.configured);
        EXPECT_EQ(m_delegate.configured.size(), before + (c.configured ? 1 : 0));
        EXPECT_EQ(std::filesystem::exists(drive.settingsFile()), c.configured);
        // The key store is written just for protected drives, while the settings file above
        // appears for both kinds.
        EXPECT_EQ(std::filesystem::exists(drive.keyStore()), c.protectedDrive);
        auto keys = alertKeys();
        if (c.alert.empty()) {
            EXPECT_EQ(keys.size(), alertsBefore);
        } else {
            ASSERT_EQ(keys.size(), alertsBefore + 1);
            EXPECT_EQ(keys.back(), text(c.alert));
        }
        if (c.configured) {
            // mode() is the opposite of protected: it starts as true in TestDrive and has to turn
            // false once a password is set.
            EXPECT_EQ(drive.device->mode(), !c.protectedDrive);
            EXPECT_EQ(drive.device->authenticated(), c.protectedDrive);
            EXPECT_EQ(drive.device->backupStatus(), 4);
            // The key is present on drives without a password as well, so its presence does not
            // tell the two kinds apart.
            EXPECT_TRUE(drive.device->aKEK().has_value());
            EXPECT_TRUE(drive.device->lastStatusUpdatedTime().has_value());
            // The password stays on the record in memory; the check below makes sure that it was
            // not written out with the settings.
            EXPECT_EQ(drive.device->password(),
                      c.protectedDrive ? std::optional<std::string>(c.password) : std::nullopt);
            // The settings file never holds the device password.
            if (c.protectedDrive) {
                EXPECT_EQ(readTextFile(drive.settingsFile()).find(c.password), std::string::npos);
            }
        }
    }
}

// What the page remembers and what Next uses are two things. Closing the form keeps the typed
// values for reopening, but a closed form counts as no password, so the drive ends up open and
// without a key store.
TEST_F(KTDeviceListViewControllerTest, PasswordsTypedThenTheSubFormClosedReadAsNone) {
    TestDrive drive("sdb", false);
    auto& list = makeList(false, {drive.device});
    list.onAdvance();
    m_views.lastForm->type("s3cret", "s3cret", true);
    list.onAdvance();  // closed: the page keeps what was typed
    EXPECT_EQ(list.devicePassword(), std::string("s3cret"));
    list.onAdvance();  // opened again with the kept values
    // given holds the values the page passed to the reopened form, which shows they came from the
    // page and not from the old form.
    EXPECT_EQ(m_views.lastForm->given.first, std::string("s3cret"));
    EXPECT_TRUE(m_views.lastForm->lockMode());
    list.onAdvance();
    list.onNext();
    EXPECT_TRUE(drive.device->configured());
    EXPECT_TRUE(drive.device->mode());
    EXPECT_FALSE(std::filesystem::exists(drive.keyStore()));
}

TEST_F(KTDeviceListViewControllerTest, AFullNewDriveIsRefusedBeforeThePasswordsAreRead) {
    TestDrive drive("sdb", false);
    // The query reports 1000 as the second figure against 1 << 30 as the first, which makes the
    // drive count as full.
    m_volumeSpaceQuerySeam.emplace([](const std::filesystem::path&) { return VolumeInfo{1 << 30, 1000}; });
    auto& list = makeList(false, {drive.device});
    list.onAdvance();
    m_views.lastForm->type("one", "two", true);
    list.onNext();
    // The two passwords differ and would raise their own alert. Comparing the whole list shows
    // that the space check came first and ended the attempt.
    EXPECT_EQ(alertKeys(), std::vector<std::string>{text("DEVICE_WRITE_ERROR")});
    EXPECT_FALSE(drive.device->configured());
    EXPECT_FALSE(std::filesystem::exists(drive.settingsFile()));
}

// The password rules match those for a new drive, but the refusal text is Error_312 and a valid
// entry leads to a question instead of a set-up.
TEST_F(KTDeviceListViewControllerTest, NextOnAConfiguredDriveAsksBeforeErasing) {
    struct Case {
        const char* label;
        bool open;
        std::string password, rePassword;
        bool lock;
        bool prompt;
    };
    const Case cases[] = {
        {"sub-form closed", false, "", "", false, true},      {"equal", true, "pw", "pw", true, true},
        {"different", true, "pw", "px", false, false},        {"one empty, lock on", true, "pw", "", true, false},
        {"one empty, lock off", true, "", "pw", false, true},
    };
    // A full drive is not asked about space when it holds a backup.
    m_volumeSpaceQuerySeam.emplace([](const std::filesystem::path&) { return VolumeInfo{1 << 30, 1000}; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestDrive drive("sdc", true);
        const std::size_t alertsBefore = alertKeys().size();
        auto& list = makeList(false, {drive.device});
        if (c.open) {
            list.onAdvance();
            m_views.lastForm->type(c.password, c.rePassword, c.lock);
        }
        list.onNext();
        EXPECT_EQ(list.overwritePrompt() != nullptr, c.prompt);
        // Each case ends in exactly one of two ways: the prompt, or one more alert.
        EXPECT_EQ(alertKeys().size(), alertsBefore + (c.prompt ? 0 : 1));
        if (!c.prompt) {
            EXPECT_EQ(alertKeys().back(), text("Error_312"));
        }
        if (c.prompt) {
            KTTransparentContainer* container = list.transparentContainer();
            ASSERT_NE(container, nullptr);
            // The container belongs to the window, not to the page, and covers it completely while
            // the question is open.
            EXPECT_EQ(container->parentWidget(), &m_window);
            EXPECT_EQ(container->geometry(), m_window.rect());
            apptest::saveScreenshot(&m_window, "drive_list_overwrite_prompt");
            // No: nothing is erased and the typed passwords stay.
            m_views.lastPrompt->answer(false);
            // Both the prompt and its container must be gone after the answer, or the window would
            // stay covered.
            EXPECT_EQ(list.overwritePrompt(), nullptr);
            EXPECT_EQ(list.transparentContainer(), nullptr);
        }
        EXPECT_TRUE(std::filesystem::exists(drive.dir / "Stratoharbor/Picasa/photo.jpg"));
        EXPECT_TRUE(m_delegate.configured.empty());
    }
    apptest::pumpFor(20ms);
    // The counter covers the prompts of the whole loop. The pump before it gives deferred
    // deletions their turn.
    EXPECT_EQ(mwtest::FakeOverwritePrompt::alive, 0);
}

// A yes runs the erase and the set-up before answer() returns, so the results can be checked
// directly after it.
TEST_F(KTDeviceListViewControllerTest, YesErasesTheOldBackupAndSetsTheDriveUpAnew) {
    TestDrive drive("sdc", true);
    auto& list = makeList(false, {drive.device});
    list.onAdvance();
    m_views.lastForm->type("n3w", "n3w", true);
    list.onNext();
    ASSERT_NE(m_views.lastPrompt, nullptr);
    m_views.lastPrompt->answer(true);
    EXPECT_FALSE(std::filesystem::exists(drive.dir / "Stratoharbor/Picasa"));
    ASSERT_EQ(m_delegate.configured.size(), 1u);
    EXPECT_EQ(m_delegate.configured[0], drive.device);
    EXPECT_TRUE(drive.device->configured());
    EXPECT_TRUE(drive.device->authenticated());
    EXPECT_FALSE(drive.device->mode());
    EXPECT_EQ(drive.device->backupStatus(), 4);
    // The culture comes from the application language that the fixture fixed, not from the
    // settings that were erased.
    EXPECT_EQ(drive.device->culture(), std::string("en-US"));
    EXPECT_TRUE(std::filesystem::exists(drive.keyStore()));
    const std::string settings = readTextFile(drive.settingsFile());
    EXPECT_NE(settings.find("device.lastSuccessfulBackupDate"), std::string::npos);
    apptest::pumpFor(20ms);
    EXPECT_EQ(mwtest::FakeOverwritePrompt::alive, 0);
}

// The passwords are checked twice: at Next, and again when the prompt is answered. The first check
// reports Error_312, the second the invalid password text, so the last alert shows which one
// refused.
TEST_F(KTDeviceListViewControllerTest, YesWithBadPasswordsErasesNothing) {
    TestDrive drive("sdc", true);
    auto& list = makeList(false, {drive.device});
    list.onAdvance();
    m_views.lastForm->type("", "", true);  // lock on, fields empty: Next asks Error_312
    list.onNext();
    ASSERT_EQ(list.overwritePrompt(), nullptr);
    m_views.lastForm->type("a", "", false);  // lock off: Next asks before erasing
    list.onNext();
    ASSERT_NE(m_views.lastPrompt, nullptr);
    // The fields change under the open prompt: the erase is refused up front.
    m_views.lastForm->type("a", "", true);
    // At this point one field is empty and the lock is on. The check has to run before the erase,
    // otherwise the photo would already be gone when the refusal came.
    m_views.lastPrompt->answer(true);
    EXPECT_EQ(alertKeys().back(), text("BackupSettings_Invalid_Password"));
    EXPECT_TRUE(std::filesystem::exists(drive.dir / "Stratoharbor/Picasa/photo.jpg"));
    EXPECT_TRUE(m_delegate.configured.empty());
}

// Status 3 counts as a running backup. The page has to wait for it to change before it deletes
// files the backup may still be using.
TEST_F(KTDeviceListViewControllerTest, YesOnADriveBeingBackedUpErasesOnlyAfterTheBackupEnded) {
    TestDrive drive("sdc", true);
    drive.device->setBackupStatus(3);
    auto& list = makeList(false, {drive.device});
    list.onNext();
    ASSERT_NE(m_views.lastPrompt, nullptr);
    bool presentWhenEnded = false;
    // Started before the answer, because answer() returns only after the wait. The timer can fire
    // during that wait only if the page keeps the main loop running. The callback notes whether
    // the photo still exists at the moment the status drops to 1.
    MainThread::instance().startTimer(150ms, false, [&] {
        presentWhenEnded = std::filesystem::exists(drive.dir / "Stratoharbor/Picasa/photo.jpg");
        drive.device->setBackupStatus(1);
    });
    m_views.lastPrompt->answer(true);
    EXPECT_TRUE(presentWhenEnded);
    EXPECT_FALSE(std::filesystem::exists(drive.dir / "Stratoharbor/Picasa"));
    EXPECT_EQ(m_delegate.configured.size(), 1u);
}

TEST_F(KTDeviceListViewControllerTest, ABackupThatNeverEndsKeepsTheDriveAsItIs) {
    // Replaces the fixture's longer times, so the wait gives up quickly. emplace destroys the
    // earlier seam before it sets the new one.
    m_deviceListStopWaitSeam.emplace(20ms, 200ms);
    TestDrive drive("sdc", true);
    // Status 5 makes the page wait just as 3 does. Nothing changes it here, so the yes ends
    // without erasing or reporting a set-up.
    drive.device->setBackupStatus(5);
    auto& list = makeList(false, {drive.device});
    list.onNext();
    m_views.lastPrompt->answer(true);
    EXPECT_TRUE(std::filesystem::exists(drive.dir / "Stratoharbor/Picasa/photo.jpg"));
    EXPECT_TRUE(m_delegate.configured.empty());
}

// Exercises the selection at the edges: the chosen drive is the last row when it is removed, then
// an unknown name is given, then the list runs empty.
TEST_F(KTDeviceListViewControllerTest, DrivesComingAndGoingCloseTheSubFormAndNeverAddressPastTheEnd) {
    TestDrive a("sda", false), b("sdb", false);
    auto& list = makeList(false, {a.device, b.device});
    QTest::mouseClick(list.outlet_listView()->cellForRow(1), Qt::LeftButton);
    list.onAdvance();
    m_views.lastForm->type("x", "x", true);
    // Another row: the fields are cleared.
    QTest::mouseClick(list.outlet_listView()->cellForRow(0), Qt::LeftButton);
    EXPECT_EQ(m_views.lastForm->password(), "");
    EXPECT_FALSE(m_views.lastForm->lockMode());
    QTest::mouseClick(list.outlet_listView()->cellForRow(1), Qt::LeftButton);

    list.deviceRemoved("sdb");
    EXPECT_EQ(list.advanceOptions(), nullptr);
    EXPECT_EQ(list.devices().size(), 1u);
    // devices() is up to date at once, but the rows may follow later through the event loop, hence
    // the wait.
    EXPECT_TRUE(apptest::waitUntil([&] { return list.outlet_listView()->numberOfRows() == 1; }, 10s));
    // A name that matches no drive is ignored; the drive still listed is removed by the next call.
    list.deviceRemoved("unknown");
    list.deviceRemoved("sda");
    EXPECT_TRUE(list.devices().empty());
    // No drive left: Next does nothing.
    list.onNext();
    EXPECT_TRUE(m_delegate.configured.empty());
    EXPECT_TRUE(alertKeys().empty());
}

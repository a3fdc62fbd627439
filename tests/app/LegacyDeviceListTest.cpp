// The first-generation drive page configuring temp-folder drives through the
// real host controller and drive layer; the key store it writes is the one
// the host opens with the typed password.
#include "AppTestSupport.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/legacy/DeviceListViewController.h"
#include "app/legacy/KTHMainWindowController.h"
#include "app/StatusItem.h"
#include "AppSeams.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "host/KTKeyStoreManager.h"

#include <QTest>

#include <gtest/gtest.h>
#include <optional>

using namespace sfsupport;
namespace fs = std::filesystem;

namespace {

// The host is shared by all tests in the process, so whatever a test sets on it lasts until the
// fixture puts it back.
HostController* host() { return HostController::sharedInstance(); }
KTHMainWindowController* legacy() { return KTHMainWindowController::sharedInstance(); }

// Starts each test on the drive page with one unconfigured temp-folder drive, known to both the
// host and the window. Tests type passwords, press Next, and then check the device's state, the
// host's password and the files on the drive. The destructor clears the shared controllers so the
// next test begins the same way.
class LegacyDeviceListTest : public ::testing::Test {
protected:
    LegacyDeviceListTest() : m_config({"a"}), m_plugins({{"a", "Picasa"}}) {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_hostStarterSeam.emplace(nullptr);
        m_drive.device->setConfigured(false);
        // 16 shifted by 30 is 17179869184 bytes, shown as 16.00 GB. The LL matters: the value does
        // not fit a 32-bit int.
        m_drive.device->setTotalSpace(16LL << 30);
        host()->setDevices({m_drive.device});
        host()->setUserPassword(std::nullopt);
        legacy()->loadWindow();
        legacy()->window()->show();
        // Comes last, after the host has the device and the window is loaded. From here on page()
        // exists and the drive is the host's current device.
        legacy()->loadLandingPage({m_drive.device});
    }
    // The window goes first, while the host still has its device; then the host lets go of the
    // drive and the password. All of this runs before m_drive itself is destroyed.
    ~LegacyDeviceListTest() override {
        KTHMainWindowController::resetSharedInstance();
        m_hostStarterSeam.reset();
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        host()->setUserPassword(std::nullopt);
        KTLanguage::reset();
    }
    DeviceListViewController* page() { return legacy()->deviceListViewController(); }
    // Protection is switched on first because switching it off clears and disables both fields.
    // Nothing is submitted until the test calls next().
    void typePasswords(const QString& first, const QString& second) {
        page()->protectDataSetting(true);
        page()->enterPassword()->setText(first);
        page()->reEnterPassword()->setText(second);
    }
    std::string mountPoint() const { return m_drive.mountPoint(); }

    LiveConfig m_config;
    TestPlugins m_plugins;
    // Alerts are collected here, and the list grows through a test, so the checks count 1 and then
    // 2.
    RecordingAlerts::Scope m_alerts;
    Drive m_drive;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedHostStarter> m_hostStarterSeam;
};

}  // namespace

TEST_F(LegacyDeviceListTest, ConfiguresAProtectedDriveWhoseKeyStoreTheHostOpens) {
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(host()->currentDevice(), m_drive.device);
    apptest::saveScreenshot(legacy()->window(), "legacy_device_list_page");

    // One field empty, then two different passwords: alerts, nothing configured.
    typePasswords("s3cret", "");
    // An empty second field gives the "do not match" alert, while two filled but different fields
    // give the other text. The wording is compared letter by letter.
    page()->next();
    ASSERT_EQ(m_alerts.recorder->alerts().size(), 1u);
    EXPECT_EQ(m_alerts.recorder->alerts()[0].messageText, "Password do not match, please re-enter them");
    typePasswords("s3cret", "other");
    page()->next();
    ASSERT_EQ(m_alerts.recorder->alerts().size(), 2u);
    EXPECT_EQ(m_alerts.recorder->alerts()[1].messageText, "Both the password should be correct.");
    EXPECT_FALSE(m_drive.device->configured());
    // A second Next on the same drive asks for the passwords again, not for an overwrite.
    page()->next();
    EXPECT_EQ(page()->validatationWindow(), nullptr);

    typePasswords("s3cret", "s3cret");
    // A real click, unlike the direct next() calls above, so the button's connection is tested as
    // well.
    QTest::mouseClick(page()->nextBtn(), Qt::LeftButton);
    EXPECT_TRUE(m_drive.device->configured());
    // mode() is false for a protected drive and true for an unprotected one, as the test with lock
    // mode off shows.
    EXPECT_FALSE(m_drive.device->mode());
    EXPECT_EQ(host()->userPassword(), std::optional<std::string>("s3cret"));
    EXPECT_TRUE(fs::exists(m_drive.dir / "Stratoharbor/Settings/Device_config.xml"));
    EXPECT_TRUE(KTKeyStoreManager::sharedInstance()->isUserAuthenticatedDevice(mountPoint(), std::string("s3cret")));
    // The wrong password must fail too; a check that accepted everything would pass the line
    // above.
    EXPECT_FALSE(KTKeyStoreManager::sharedInstance()->isUserAuthenticatedDevice(mountPoint(), std::string("wrong")));
    // The window goes on to the drive's services.
    EXPECT_NE(legacy()->serviceContentViewController(), nullptr);
}

TEST_F(LegacyDeviceListTest, OverwriteConfirmationNoKeepsYesReconfiguresWithTheNewPassword) {
    typePasswords("first", "first");
    page()->next();
    ASSERT_TRUE(m_drive.device->configured());
    // Kept to compare after No: identical content shows that the drive was not keyed again.
    const std::string keyStore = readTextFile(KTKeyStoreManager::keyStorePath(mountPoint()));
    writeTextFile(m_drive.dir / "Stratoharbor/Picasa/old.jpg", "old photo");

    // An already configured drive: the confirmation; No changes nothing.
    legacy()->listDevices({m_drive.device});
    typePasswords("second", "second");
    page()->next();
    ASSERT_NE(page()->validatationWindow(), nullptr);
    apptest::saveScreenshot(legacy()->window(), "legacy_overwrite_confirmation");
    page()->resumeDevice();
    // Lets pending events run before the confirmation is expected to be gone.
    apptest::pumpFor(std::chrono::milliseconds(20));
    EXPECT_EQ(page()->validatationWindow(), nullptr);
    EXPECT_TRUE(fs::exists(m_drive.dir / "Stratoharbor/Picasa/old.jpg"));
    EXPECT_EQ(readTextFile(KTKeyStoreManager::keyStorePath(mountPoint())), keyStore);

    // Yes: the backed-up data goes and the drive is keyed with the password typed now.
    page()->next();
    // Nothing was typed since No, so the fields must still hold "second" for the password checks
    // below to pass.
    ASSERT_NE(page()->validatationWindow(), nullptr);
    // The button is found by its object name; if that changes, findChild returns null and the
    // click has no target.
    QTest::mouseClick(page()->validatationWindow()->findChild<QPushButton*>("yes"), Qt::LeftButton);
    EXPECT_FALSE(fs::exists(m_drive.dir / "Stratoharbor/Picasa/old.jpg"));
    EXPECT_TRUE(m_drive.device->configured());
    EXPECT_EQ(host()->userPassword(), std::optional<std::string>("second"));
    EXPECT_TRUE(KTKeyStoreManager::sharedInstance()->isUserAuthenticatedDevice(mountPoint(), std::string("second")));
    // The old password must stop working, which shows that the key store was replaced and not just
    // added to.
    EXPECT_FALSE(KTKeyStoreManager::sharedInstance()->isUserAuthenticatedDevice(mountPoint(), std::string("first")));
    EXPECT_EQ(legacy()->statusItem()->imageName(), "clock.png");
    EXPECT_FALSE(legacy()->backupMenuItem()->property("hasAction").toBool());
}

TEST_F(LegacyDeviceListTest, LockModeOffConfiguresUnprotectedWithoutAKeyStore) {
    page()->protectDataSetting(true);
    page()->enterPassword()->setText("typed");
    // Switching protection off drops the password already typed, so the drive is configured
    // without a key store and without an alert about the empty fields.
    page()->protectDataSetting(false);
    EXPECT_TRUE(page()->enterPassword()->text().isEmpty());
    EXPECT_FALSE(page()->enterPassword()->isEnabled());
    page()->next();
    EXPECT_TRUE(m_drive.device->configured());
    EXPECT_TRUE(m_drive.device->mode());
    EXPECT_FALSE(fs::exists(KTKeyStoreManager::keyStorePath(mountPoint())));
    EXPECT_TRUE(m_alerts.recorder->alerts().empty());
}

// Runs without the fixture, so it sets the language itself; the unit names are looked up in it.
TEST(LegacyDeviceListSizes, RowSizeTexts) {
    ScopedApplicationLanguage english(std::string("en-US"));
    auto unit = [](const char* key) { return " " + *KTLanguage::localizedString(key); };
    // Units are steps of 1024: 1 shifted by 29 is 536870912 bytes, exactly 512 MB. GB and MB show
    // two decimals, KB none: 536871 / 1024 is 524.29 and gives "524". Anything below one KB, such
    // as 1000, reads "0 B", the same as zero.
    const std::pair<std::int64_t, std::string> cases[] = {{16LL << 30, "16.00" + unit("GB_TEXT")},
                                                          {1LL << 29, "512.00" + unit("MB_TEXT")},
                                                          {536871, "524" + unit("KB_TEXT")},
                                                          {1000, "0 B"},
                                                          {0, "0 B"}};
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(DeviceListViewController::sizeText(bytes), expected) << bytes;
}

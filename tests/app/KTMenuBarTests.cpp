// The application menu's handler: the windows behind Preferences and About
// come from openers the application installs, so the tests install
// recording ones; the help link goes to a recording URL opener.
#include "app/KTMenuBar.h"

#include "ServiceFacadeTestSupport.h"

#include "common/KTDeviceSettings.h"
#include "host/HostController.h"
#include "platform/PlatformException.h"
#include "utility/KTNotificationController.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace sfsupport;

namespace {

// Calls the commands of the application menu's handler and checks what reaches the openers it was
// given. For Preferences, the schedule comes from the configuration written here and the lock flag
// from the host's current drive; both arrive in the settings passed to the opener. Help leads from
// the configured culture to an address, and a saved schedule leaves the handler again as a
// notification. The configuration has to be written before the command that reads it. Values go
// into the XML unescaped, so they must not contain markup characters.
void writeConfig(const std::string& frequency, const std::string& day, const std::string& dayTime) {
    auto setting = [](const std::string& name, const std::string& value) {
        return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>";
    };
    LiveConfig::write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>" +
                      setting("app.culture", "en-US") + setting("backup.backupFrequency", frequency) +
                      setting("backup.weeklyBackupDay", day) + setting("backup.dayTime", dayTime) +
                      "</appSettings></Configuration></KtrvSettings>");
}

class KTMenuBarTest : public ::testing::Test {
protected:
    // The host is shared by the whole process, so a drive left current here would show up in later
    // tests. This body runs before the members are destroyed, so the handler still exists when the
    // drive is cleared.
    ~KTMenuBarTest() override { HostController::sharedInstance()->setCurrentDevice(nullptr); }

    LiveConfig m_config;
    KTMenuBar m_menuBar;
};

TEST_F(KTMenuBarTest, PreferencesOpenWithTheStoredScheduleAndTheCurrentDrivesProtection) {
    writeConfig("Week", "Friday", "3:00 PM");
    std::vector<KTPreferenceWindowSettings> opened;
    std::vector<KTMenuBar*> delegates;
    // The opener keeps references to the two local vectors, while the handler is a fixture member
    // and outlives them. Nothing may open Preferences after the test body has ended.
    m_menuBar.setPreferenceWindowOpener([&](KTMenuBar* delegate, const KTPreferenceWindowSettings& settings) {
        delegates.push_back(delegate);
        opened.push_back(settings);
    });

    auto unprotected = std::make_shared<KTDeviceSettings>();
    // The drive's mode and the window's lock flag run opposite ways: mode true is expected as
    // deviceLockMode false, and mode false as true. Having no current drive counts as locked.
    unprotected->setMode(true);
    auto locked = std::make_shared<KTDeviceSettings>();
    locked->setMode(false);
    struct Case {
        const char* what;
        std::shared_ptr<KTDeviceSettings> current;
        bool lockMode;
    };
    const std::vector<Case> cases = {
        {"no current drive", nullptr, true}, {"unprotected", unprotected, false}, {"protected", locked, true}};
    for (const auto& c : cases) {
        HostController::sharedInstance()->setCurrentDevice(c.current);
        m_menuBar.showPreferenceWindow();
        // Calling back() on an empty vector is undefined, so the test stops here if the first
        // opening never came.
        ASSERT_FALSE(opened.empty()) << c.what;
        const auto& settings = opened.back();
        EXPECT_EQ(settings.deviceLockMode, c.lockMode) << c.what;
        EXPECT_FALSE(settings.numberOfUpdates) << c.what;
        EXPECT_EQ(settings.backupFrequencyChosen, "Week") << c.what;
        EXPECT_EQ(settings.backupDayChosen, "Friday") << c.what;
        EXPECT_EQ(settings.backupDayTimeChosen, "3:00 PM") << c.what;
        EXPECT_EQ(delegates.back(), &m_menuBar) << c.what;
    }
    // The recordings are not cleared between rounds, so the check inside the loop covers only the
    // first one. The total shows that each of the three cases opened the window once.
    EXPECT_EQ(opened.size(), cases.size());

    // Scheduling off: the values come empty.
    writeConfig("", "", "");
    // The same handler now passes the new values, so the schedule is not kept from an earlier
    // opening.
    m_menuBar.showPreferenceWindow();
    EXPECT_EQ(opened.back().backupFrequencyChosen, "");
    EXPECT_EQ(opened.back().backupDayTimeChosen, "");
}

TEST_F(KTMenuBarTest, APlatformFailureWhileOpeningPreferencesIsDropped) {
    int calls = 0;
    m_menuBar.setPreferenceWindowOpener([&](KTMenuBar*, const KTPreferenceWindowSettings&) {
        // Counted before the throw, so a count of 1 shows that the opener was reached and that its
        // exception was dropped on the way out.
        ++calls;
        throw PlatformException(std::string("NSInternalInconsistencyException"), std::string("nib not loaded"));
    });
    EXPECT_NO_THROW(m_menuBar.showPreferenceWindow());
    EXPECT_EQ(calls, 1);

    // Without openers the commands do nothing.
    KTMenuBar bare;
    EXPECT_NO_THROW(bare.showPreferenceWindow());
    EXPECT_NO_THROW(bare.showAbout());
}

TEST_F(KTMenuBarTest, AboutGoesToItsOpenerEachTime) {
    int calls = 0;
    m_menuBar.setAboutWindowOpener([&] { ++calls; });
    m_menuBar.showAbout();
    m_menuBar.showAbout();
    EXPECT_EQ(calls, 2);
}

TEST_F(KTMenuBarTest, HelpOpensTheMakersPageOfTheCulturesLinks) {
    writeConfig("", "", "");
    std::vector<std::string> opened;
    m_menuBar.setUrlOpener([&](const QUrl& url) {
        opened.push_back(url.toString().toStdString());
        return true;
    });
    m_menuBar.onHelp();
    ASSERT_EQ(opened.size(), 1u);
    // The culture is en-US whatever schedule is passed to writeConfig, so the empty schedule has
    // no part in this address.
    EXPECT_EQ(opened[0], "https://www.stratoharbor.example/en/kelvoda/");
}

TEST_F(KTMenuBarTest, ASavedScheduleIsPostedOnWithTheMenuHandlerAsObject) {
    std::vector<std::pair<const void*, std::optional<bool>>> posted;
    // Only the address of this variable matters: it is the key under which the callback is
    // registered and later removed.
    int observer = 0;
    KTNotificationController::registerObserver(
        &observer, [&](const KTNotification& n) { posted.emplace_back(n.object(), n.info().flag()); },
        kPreferenceScheduledNotification);
    m_menuBar.preference(nullptr, NotificationInfo(true));
    m_menuBar.preference(nullptr, NotificationInfo(false));
    // The callback refers to the local vector, so it has to go before the vector does. It is
    // removed ahead of the ASSERT below, which would leave the test early on a failure.
    KTNotificationController::removeObserver(&observer);

    ASSERT_EQ(posted.size(), 2u);
    // The handler names itself as the object, although it was called with a null first argument.
    EXPECT_EQ(posted[0].first, &m_menuBar);
    EXPECT_EQ(posted[0].second, std::optional<bool>(true));
    EXPECT_EQ(posted[1].second, std::optional<bool>(false));
}

}  // namespace

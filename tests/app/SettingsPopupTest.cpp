// The Preferences window offscreen: its opening from stored values, the
// schedule lists, the values OK writes into the live application
// configuration, the politeness notice, the login item, the update section,
// the drive events and the password area with the device password change.
#include "app/SettingsPopup.h"

#include "app/PreferenceDelegate.h"

#include "AppTestSupport.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/KTRootWindowController.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "common/ApplicationSettings.h"
#include "common/ConfigSetting.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "host/KTKeyStoreManager.h"
#include "platform/LoginItems.h"
#include "platform/MainThread.h"
#include "utility/KTNotificationController.h"
#include "utility/Utilities.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace sfsupport;

namespace {

// Keeps each delegate call as a pair of the calling window and the schedule flag it carried. The
// fixture holds one such delegate for a whole test, so calls from several windows opened in turn
// add up until the test ends.
struct RecordingDelegate : PreferenceDelegate {
    void preference(SettingsPopup* controller, const NotificationInfo& didChangeSchedule) override {
        calls.push_back({controller, didChangeSchedule.flag()});
    }
    std::vector<std::pair<SettingsPopup*, std::optional<bool>>> calls;
};

// Builds the smallest configuration the tests need. Values go into the XML as they are, without
// escaping, so a caller must not pass text with markup characters such as & or <. app.Version is
// there to prove that OK leaves foreign settings alone, and checkUpdate is fixed to "true".
std::string configText(const std::string& frequency, const std::string& day, const std::string& time,
                       const std::string& politeness = "false") {
    auto setting = [](const std::string& name, const std::string& value) {
        return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>" +
           setting("app.culture", "en-US") + setting("app.Version", "2.0") + setting("appUpdate.checkUpdate", "true") +
           setting("backup.politeness", politeness) + setting("backup.backupFrequency", frequency) +
           setting("backup.weeklyBackupDay", day) + setting("backup.dayTime", time) +
           "</appSettings></Configuration></KtrvSettings>";
}

std::optional<std::string> stored(const std::string& key) { return KTUtilities::applicationConfigValue(key); }

// The setting as the configuration file holds it (empty values included).
std::optional<ConfigSetting> rawSetting(const std::string& key) {
    auto configuration = ConfigurationManager().getApplicationConfiguration();
    if (!configuration) return std::nullopt;
    auto found = configuration->settings().find(key);
    if (found == configuration->settings().end()) return std::nullopt;
    // A settings entry is a variant; one that holds something other than a plain ConfigSetting
    // counts as not found here.
    if (const auto* setting = std::get_if<ConfigSetting>(&found->second)) return *setting;
    return std::nullopt;
}

QStringList items(const QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) out << list->itemText(i);
    return out;
}

// A user's pick in a pop-up list.
void pick(QComboBox* list, const QString& text) {
    // findText() gives -1 for a text that is not in the list. The ASSERT then leaves only this
    // helper, not the calling test, which goes on with the old selection and a failure already
    // recorded.
    int index = list->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    list->setCurrentIndex(index);
    // setCurrentIndex() alone does not emit activated(), since Qt reserves that signal for a
    // user's choice. It is emitted by hand so that slots connected to it run, even when the picked
    // entry was already current.
    emit list->activated(index);
}

// Base fixture: it gives each test a live configuration, a recording delegate and a listener for
// politeness notices, and open() builds the window under test. The host, backup and main window
// controllers are process-wide singletons, so whatever a test sets on them has to be undone in the
// destructor.
class SettingsPopupTest : public ::testing::Test {
protected:
    SettingsPopupTest() {
        // Fixes the language before a window exists, because the tests compare literal English
        // texts such as "Week" and "Preferences".
        m_applicationLanguageSeam.emplace("en-US");
        KTNotificationController::registerObserver(
            this, [this](const KTNotification& n) { m_politeness.push_back(n.info()); },
            kPolitenessSettingsUpdateNotification);
    }
    // The window goes first, while the delegate and the shared controllers are still as the test
    // left them; only then is the shared state reset. Without these resets a current drive, a
    // running backup or a login item would leak into the next test of the same process.
    ~SettingsPopupTest() override {
        KTNotificationController::removeObserver(this);
        m_popup.reset();
        HostController::sharedInstance()->setCurrentDevice(nullptr);
        HostController::sharedInstance()->setDevices({});
        HostController::sharedInstance()->setUserPassword(std::nullopt);
        KTRootWindowController::sharedWindowController()->setShowingBackupWindow(false);
        KTBackupManager::sharedManager()->setBackInPrgress(false);
        Utilities::addApplicationToLoginItems(false);
    }

    // What the application menu does: a new window with the stored values.
    SettingsPopup* open(const std::string& frequency, const std::string& day, const std::string& time,
                        bool lockMode = false, int updates = 0) {
        // The new window is constructed before the assignment destroys the previous one. A pointer
        // from an earlier open() dangles from here on, so tests must take the returned pointer
        // again.
        m_popup = std::make_unique<SettingsPopup>();
        m_popup->setDelegate(&m_delegate);
        m_popup->setNumberOfUpdates(updates);
        m_popup->setDeviceLockMode(lockMode);
        // The schedule is handed over twice: as the chosen values, which picks in the lists
        // change, and as the last schedule, which stays as the stored one. That is why going from
        // Day back to Week can bring back a stored Tuesday after an unsaved pick of Wednesday.
        m_popup->setBackupFrequencyChosen(frequency);
        m_popup->setBackupDayChosen(day);
        m_popup->setBackupDayTimeChosen(time);
        m_popup->setLastSchedule(frequency, day, time);
        m_popup->scheduleBackupViewWithFrequency(frequency);
        // Counts the requests to install instead of starting an update.
        m_popup->setInstallUpdateAction([this] { ++m_installs; });
        m_popup->showWindow();
        return m_popup.get();
    }
    // A drive that the main window shows, protected by the password when one is given.
    std::shared_ptr<KTDeviceSettings> currentDrive(const Drive& drive, bool isProtected) {
        // The device's mode is the inverse of protection: true stands for an unprotected drive.
        drive.device->setMode(!isProtected);
        // The fixed name lets a test report the removal of exactly this drive. A second drive in
        // the same test needs a name of its own.
        drive.device->setBSDName(std::string("sdz1"));
        // Replaces the whole device list, so a test with two drives has to set the list again
        // afterwards.
        HostController::sharedInstance()->setDevices({drive.device});
        HostController::sharedInstance()->setCurrentDevice(drive.device);
        // The password area depends on the backup page being shown; a test of the opposite has to
        // switch this off after calling currentDrive().
        KTRootWindowController::sharedWindowController()->setShowingBackupWindow(true);
        return drive.device;
    }
    // A missing view fails the test instead of ending the test program.
    static bool visible(QWidget* w) {
        EXPECT_NE(w, nullptr);
        // isVisibleTo() with the parent asks whether the widget itself is hidden, regardless of
        // whether the window is really on a screen.
        return w && w->isVisibleTo(w->parentWidget());
    }

    // Declaration order matters, as members are destroyed in reverse: the window goes before the
    // delegate it points to, and the configuration outlives both.
    LiveConfig m_liveConfig;
    RecordingDelegate m_delegate;
    std::unique_ptr<SettingsPopup> m_popup;
    // The infos of the politeness notices heard since the test began or since it last cleared the
    // list.
    std::vector<NotificationInfo> m_politeness;
    int m_installs = 0;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

TEST_F(SettingsPopupTest, NothingStoredOpensWithScheduleOffAndOkWritesItEmpty) {
    // The file holds an older schedule that the opener did not hand in: OK
    // must replace it by empty values.
    LiveConfig::write(configText("Week", "Monday", "1:00 AM"));
    auto* popup = open("", "", "");

    EXPECT_EQ(popup->window()->windowTitle(), "Preferences");
    EXPECT_FALSE(popup->scheduleBackup()->isChecked());
    // The scheduling state is static, shared by all windows, so it has to follow the checkbox of
    // the window opened last.
    EXPECT_FALSE(SettingsPopup::isScheduling());
    for (QComboBox* list : {popup->backupFrequency(), popup->backupWeeklyDay(), popup->backupDayTime()})
        EXPECT_FALSE(list->isEnabled());
    EXPECT_EQ(items(popup->backupFrequency()), QStringList({"Day", "Week", "Month"}));
    // Defaults of the disabled lists. They differ from the Monday, 1:00 AM in the file, which
    // shows that the schedule comes from the opener and not from the configuration.
    EXPECT_EQ(popup->backupFrequency()->currentText(), "Week");
    EXPECT_EQ(popup->backupWeeklyDay()->currentText(), "Sunday");
    EXPECT_EQ(popup->backupDayTime()->currentText(), "2:00 AM");
    // One entry per hour, with the index equal to the hour: index 0 is "0:00 AM" and index 12 is
    // "12:00 PM".
    EXPECT_EQ(popup->backupDayTime()->count(), 24);
    EXPECT_EQ(popup->backupDayTime()->itemText(0), "0:00 AM");
    EXPECT_EQ(popup->backupDayTime()->itemText(12), "12:00 PM");
    EXPECT_TRUE(popup->installSoftwareUpdateTEXT()->isChecked());
    EXPECT_FALSE(popup->bandwidthButton()->isChecked());
    EXPECT_EQ(popup->window()->height(), SettingsPopup::kUnprotectedHeight);
    apptest::saveScreenshot(popup->window(), "SettingsPopup_unprotected");

    popup->okButton()->click();

    // The entries must still exist with an empty value. ASSERT_TRUE tells an emptied setting from
    // a removed one, and value_or accepts both an empty and an absent value as empty.
    for (const char* key : {"backup.backupFrequency", "backup.weeklyBackupDay", "backup.dayTime"}) {
        auto setting = rawSetting(key);
        ASSERT_TRUE(setting) << key;
        EXPECT_EQ(setting->type(), "string") << key;
        EXPECT_EQ(setting->value().value_or(""), "") << key;
    }
    EXPECT_EQ(stored("appUpdate.checkUpdate"), "true");
    EXPECT_EQ(stored("backup.politeness"), "false");
    EXPECT_EQ(stored("app.Version"), "2.0");  // other settings kept
    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].first, popup);
    // The flag is an optional, and an unset one is not equal to false. This therefore also proves
    // that OK did send an answer.
    EXPECT_EQ(m_delegate.calls[0].second, false);
    EXPECT_TRUE(m_politeness.empty());
    EXPECT_FALSE(popup->isWindowVisible());
}

TEST_F(SettingsPopupTest, StoredMonthlyScheduleIsShownAndWrittenBackUnchanged) {
    LiveConfig::write(configText("Month", "1st", "2:00 AM"));
    auto* popup = open("Month", "1st", "2:00 AM");

    EXPECT_TRUE(popup->scheduleBackup()->isChecked());
    EXPECT_TRUE(SettingsPopup::isScheduling());
    EXPECT_TRUE(popup->backupWeeklyDay()->isEnabled());
    EXPECT_EQ(popup->backupFrequency()->currentText(), "Month");
    // The monthly list ends at the 28th, a day that every month has.
    EXPECT_EQ(popup->backupWeeklyDay()->count(), 28);
    EXPECT_EQ(popup->backupWeeklyDay()->itemText(27), "28th");
    EXPECT_EQ(popup->backupWeeklyDay()->currentText(), "1st");
    EXPECT_EQ(popup->backupDayTime()->currentText(), "2:00 AM");
    EXPECT_EQ(popup->backupFrequencyChosen(), "Month");  // replaced by its display text

    // Picks must update the chosen values at once, because these are what the test expects OK to
    // write.
    pick(popup->backupWeeklyDay(), "21st");
    EXPECT_EQ(popup->backupDayChosen(), "21st");
    pick(popup->backupDayTime(), "11:00 PM");
    EXPECT_EQ(popup->backupDayTimeChosen(), "11:00 PM");
    popup->okButton()->click();

    EXPECT_EQ(stored("backup.backupFrequency"), "Month");
    EXPECT_EQ(stored("backup.weeklyBackupDay"), "21st");
    // Written in the form of the list entry. The hour read back from it is 11 + 12 = 23.
    EXPECT_EQ(stored("backup.dayTime"), "11:00 PM");
    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].second, true);
    // The stored forms are those the scheduler reads.
    EXPECT_EQ(KTUtilities::scheduledHour(*stored("backup.dayTime")), 23);
}

TEST_F(SettingsPopupTest, DayHidesTheDayListAndWeekBringsBackTheStoredWeekday) {
    LiveConfig::write(configText("Week", "Tuesday", "9:00 PM"));
    auto* popup = open("Week", "Tuesday", "9:00 PM");
    QLabel* dayLabel = popup->theTEXT();
    QLabel* timeLabel = popup->atTEXT();
    // Comparing whole lists also proves that the tag belongs to this one label and to no other
    // view.
    EXPECT_EQ(popup->viewsWithTag(SettingsPopup::kTagDayLabel), QList<QWidget*>({dayLabel}));
    EXPECT_EQ(popup->viewsWithTag(SettingsPopup::kTagTimeLabel), QList<QWidget*>({timeLabel}));
    EXPECT_EQ(popup->backupWeeklyDay()->currentText(), "Tuesday");
    EXPECT_EQ(popup->backupDayTime()->currentText(), "9:00 PM");

    // An unsaved pick, made so that the later return to Week can show which day comes back: the
    // stored Tuesday, not this Wednesday.
    pick(popup->backupWeeklyDay(), "Wednesday");
    pick(popup->backupFrequency(), "Day");
    EXPECT_FALSE(visible(popup->backupWeeklyDay()));
    EXPECT_FALSE(visible(dayLabel));
    // Without a day list the time moves into its place: the label to x 438, where the day label
    // stands otherwise, and the list to x 472, where the day list stands.
    EXPECT_EQ(timeLabel->geometry(), QRect(438, timeLabel->y(), 30, 17));
    EXPECT_EQ(popup->backupDayTime()->x(), 472);

    pick(popup->backupFrequency(), "Week");
    EXPECT_TRUE(visible(popup->backupWeeklyDay()));
    EXPECT_TRUE(visible(dayLabel));
    EXPECT_EQ(items(popup->backupWeeklyDay()).size(), 7);
    // Rebuilding the list for Week selects the day from the last stored schedule and drops the
    // pick of Wednesday.
    EXPECT_EQ(popup->backupWeeklyDay()->currentText(), "Tuesday");
    // The full row again: day label and list at 438 and 472, time label and list at 577 and 612.
    EXPECT_EQ(dayLabel->x(), 438);
    EXPECT_EQ(timeLabel->x(), 577);
    EXPECT_EQ(popup->backupWeeklyDay()->x(), 472);
    EXPECT_EQ(popup->backupDayTime()->x(), 612);
    // The labels sit on the row of the lists.
    EXPECT_EQ(dayLabel->y(), timeLabel->y());
    EXPECT_NEAR(dayLabel->geometry().center().y(), popup->backupDayTime()->geometry().center().y(), 3);

    pick(popup->backupFrequency(), "Month");
    EXPECT_EQ(popup->backupWeeklyDay()->count(), 28);

    pick(popup->backupFrequency(), "Day");
    popup->okButton()->click();
    EXPECT_EQ(stored("backup.backupFrequency"), "Day");
    // Four changes of the frequency have rebuilt and moved the lists, yet the stored time is still
    // selected and written.
    EXPECT_EQ(stored("backup.dayTime"), "9:00 PM");
}

TEST_F(SettingsPopupTest, UntickingTheScheduleResetsAndDisablesTheListsTickingKeepsTheReset) {
    LiveConfig::write(configText("Month", "5th", "7:00 PM"));
    auto* popup = open("Month", "5th", "7:00 PM");
    // Starting from the Day layout makes the untick do more work: it has to show the hidden day
    // list again and move the time controls back to the right.
    pick(popup->backupFrequency(), "Day");

    popup->scheduleBackup()->click();  // off
    EXPECT_FALSE(SettingsPopup::isScheduling());
    EXPECT_EQ(items(popup->backupFrequency()), QStringList({"Day", "Week", "Month"}));
    EXPECT_EQ(items(popup->backupWeeklyDay()).size(), 7);
    EXPECT_EQ(popup->backupDayTime()->count(), 24);
    // Unticking falls back to the defaults, not to the stored Month, 5th, 7:00 PM.
    EXPECT_EQ(popup->backupFrequency()->currentText(), "Week");
    EXPECT_EQ(popup->backupWeeklyDay()->currentText(), "Sunday");
    EXPECT_EQ(popup->backupDayTime()->currentText(), "2:00 AM");
    EXPECT_TRUE(visible(popup->backupWeeklyDay()));
    EXPECT_TRUE(visible(popup->theTEXT()));
    EXPECT_EQ(popup->atTEXT()->x(), 577);
    EXPECT_EQ(popup->backupWeeklyDay()->x(), 472);
    EXPECT_EQ(popup->backupDayTime()->x(), 612);
    for (QComboBox* list : {popup->backupFrequency(), popup->backupWeeklyDay(), popup->backupDayTime()})
        EXPECT_FALSE(list->isEnabled());

    popup->scheduleBackup()->click();  // on again
    EXPECT_TRUE(SettingsPopup::isScheduling());
    for (QComboBox* list : {popup->backupFrequency(), popup->backupWeeklyDay(), popup->backupDayTime()})
        EXPECT_TRUE(list->isEnabled());
    // Ticking only enables the lists. The stored schedule does not come back, so the OK below
    // writes Week, Sunday, 2:00 AM over it.
    EXPECT_EQ(popup->backupWeeklyDay()->currentText(), "Sunday");

    popup->okButton()->click();
    EXPECT_EQ(stored("backup.backupFrequency"), "Week");
    EXPECT_EQ(stored("backup.weeklyBackupDay"), "Sunday");
    EXPECT_EQ(stored("backup.dayTime"), "2:00 AM");
    ASSERT_EQ(m_delegate.calls.size(), 1u);
    EXPECT_EQ(m_delegate.calls[0].second, true);
}

// Re-posts the answer as "PREFERENCE_SCHEDULED", as the application menu does.
struct MenuLikeDelegate : PreferenceDelegate {
    void preference(SettingsPopup*, const NotificationInfo& didChangeSchedule) override {
        KTNotificationController::postServiceNotification(kPreferenceScheduledNotification, this, didChangeSchedule);
    }
};

TEST_F(SettingsPopupTest, OkLeadsToPreferenceScheduledOnceTheScheduleIsWritten) {
    struct Case {
        const char* name;
        std::string frequency, day, time;
        // tickSchedule is a click, which toggles: it turns an empty schedule on and a stored one
        // off. scheduled is the state expected after OK.
        bool tickSchedule;
        bool scheduled;
    };
    const Case cases[] = {
        {"schedule stays off", "", "", "", false, false},
        {"schedule turned on", "", "", "", true, true},
        {"schedule kept", "Week", "Monday", "1:00 AM", false, true},
        {"schedule turned off", "Week", "Monday", "1:00 AM", true, false},
    };
    MenuLikeDelegate menu;
    for (const auto& c : cases) {
        std::vector<std::pair<std::optional<bool>, bool>> heard;  // the info, scheduling on in the file
        // The observer refers to this round's list by reference, so it has to be removed before
        // the round ends. The delegate's address serves as the key for that.
        KTNotificationController::registerObserver(
            &menu,
            [&](const KTNotification& n) {
                // Reads the file while the notice is being delivered. If the notice came before
                // the write, the second value would still show the old schedule.
                heard.push_back({n.info().flag(), KTUtilities::isSchedulingEnabled()});
            },
            kPreferenceScheduledNotification);
        LiveConfig::write(configText(c.frequency, c.day, c.time));
        auto* popup = open(c.frequency, c.day, c.time);
        // Replaces the fixture's recording delegate, so that OK ends in a posted notification.
        popup->setDelegate(&menu);
        if (c.tickSchedule) popup->scheduleBackup()->click();

        popup->okButton()->click();
        KTNotificationController::removeObserver(&menu);

        ASSERT_EQ(heard.size(), 1u) << c.name;
        EXPECT_EQ(heard[0].first, c.scheduled) << c.name;
        EXPECT_EQ(heard[0].second, c.scheduled) << c.name;
    }
}

TEST_F(SettingsPopupTest, OnlyAChangedPolitenessIsAnnouncedAfterTheLoopRan) {
    struct Case {
        const char* name;
        std::string storedPoliteness;
        bool toggle;
        // The value the notice must carry, or nullopt when no notice may be sent.
        std::optional<bool> announced;
    };
    const Case cases[] = {
        {"turned on", "false", true, true},
        {"turned off", "true", true, false},
        {"left on", "true", false, std::nullopt},
        {"left off", "false", false, std::nullopt},
    };
    for (const auto& c : cases) {
        m_politeness.clear();
        LiveConfig::write(configText("", "", "", c.storedPoliteness));
        auto* popup = open("", "", "");
        // Right after opening, isPolitenessChanged() equals the stored politeness: true for a
        // stored "true", although nothing has been toggled yet.
        EXPECT_EQ(popup->isPolitenessChanged(), c.storedPoliteness == "true") << c.name;
        if (c.toggle) popup->bandwidthButton()->click();
        // Work queued on the main loop before OK runs before the notice.
        // Shared: when OK runs no loop, the queued work runs after this case.
        auto ranBefore = std::make_shared<bool>(false);
        MainThread::instance().post([ranBefore] { *ranBefore = true; });
        // A second observer under its own key, separate from the fixture's. It checks at the
        // moment of delivery that the queued work has already run. It refers to the current case,
        // so it is removed right after OK.
        KTNotificationController::registerObserver(
            ranBefore.get(), [&, ranBefore](const KTNotification&) { EXPECT_TRUE(*ranBefore) << c.name; },
            kPolitenessSettingsUpdateNotification);

        popup->okButton()->click();
        KTNotificationController::removeObserver(ranBefore.get());

        // The comparison works as an exclusive or: stored "true" and toggled gives true != true,
        // thus "false"; stored "false" and toggled gives false != true, thus "true". Without a
        // toggle the stored value stays.
        EXPECT_EQ(stored("backup.politeness"), (c.storedPoliteness == "true") != c.toggle ? "true" : "false") << c.name;
        // Cases without a notice end here. The delegate is not cleared between cases, so its call
        // count, checked further down, runs on with the index of the case.
        if (!c.announced) {
            EXPECT_TRUE(m_politeness.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(m_politeness.size(), 1u) << c.name;
        EXPECT_EQ(m_politeness[0].value("POLITENESS").flag(), c.announced) << c.name;
        // The notice also carries the application settings, and these must already hold the new
        // politeness, so that a listener need not read the file again.
        auto settings = m_politeness[0].value("APP_SETTINGS").object<ApplicationSettings>();
        ASSERT_TRUE(settings) << c.name;
        auto entry = settings->settings().find("backup.politeness");
        ASSERT_NE(entry, settings->settings().end());
        EXPECT_EQ(std::get<ConfigSetting>(entry->second).value(), *c.announced ? "true" : "false") << c.name;
        // One delegate call per OK.
        EXPECT_EQ(m_delegate.calls.size(), static_cast<std::size_t>(&c - cases + 1)) << c.name;
    }
}

TEST_F(SettingsPopupTest, ASecondOkDuringThePauseIsIgnored) {
    LiveConfig::write(configText("", "", "", "false"));
    auto* popup = open("", "", "");
    // Makes the pause long enough for the queued second click to run inside the first one. The
    // toggle below is needed too, since an unchanged politeness leads to no notice.
    popup->setPolitenessDelay(std::chrono::milliseconds(200));
    popup->bandwidthButton()->click();
    // The user presses OK again while the first one pauses.
    MainThread::instance().post([popup] { popup->okButton()->click(); });
    // Returns only when the pause is over. By then the nested click has come and gone, and a
    // single notice and a single delegate call show that it had no effect.
    popup->okButton()->click();
    // The mark that blocks a second OK has to be cleared at the end, or the button would stay
    // dead.
    EXPECT_FALSE(popup->isOkRunning());
    EXPECT_EQ(m_politeness.size(), 1u);
    EXPECT_EQ(m_delegate.calls.size(), 1u);
}

TEST_F(SettingsPopupTest, LoginItemActsAtOnceAndCancelDoesNotUndoIt) {
    LiveConfig::write(configText("", "", ""));
    // The test needs a start without a login item; otherwise the first click would remove the item
    // instead of adding it. The fixture's destructor restores this state.
    ASSERT_FALSE(Utilities::isAppSetToRunAtLogon());
    auto* popup = open("", "", "");
    EXPECT_FALSE(popup->loginItemButton()->isChecked());

    popup->loginItemButton()->click();
    EXPECT_TRUE(Utilities::isAppSetToRunAtLogon());
    auto entry = LoginItems::itemFile(LoginItems::applicationExecutable());
    ASSERT_TRUE(entry);
    // The entry has to pass --hidden to the application it starts.
    EXPECT_NE(readTextFile(*entry).find("--hidden"), std::string::npos);
    // Taken after the login item was set, so the comparison below covers Cancel alone.
    const std::string configBefore = readTextFile(LiveConfig::path());
    popup->cancelButton()->click();
    EXPECT_FALSE(popup->isWindowVisible());
    EXPECT_TRUE(Utilities::isAppSetToRunAtLogon());
    EXPECT_EQ(readTextFile(LiveConfig::path()), configBefore);  // Cancel writes nothing
    EXPECT_TRUE(m_delegate.calls.empty());

    // A new window shows the login item as the system has it, even though the window that set it
    // was cancelled.
    popup = open("", "", "");
    EXPECT_TRUE(popup->loginItemButton()->isChecked());
    popup->loginItemButton()->click();
    EXPECT_FALSE(Utilities::isAppSetToRunAtLogon());
}

TEST_F(SettingsPopupTest, UpdateFoundWhileOpenRevealsUpdateNow) {
    LiveConfig::write(configText("", "", ""));
    auto* popup = open("", "", "");
    QLabel* noUpdates = popup->noSoftwareUpdatetext();
    EXPECT_TRUE(visible(noUpdates));
    EXPECT_EQ(noUpdates->text().toStdString(), KTLanguage::localizedString("AboutForm_lblNoUpdates_Text"));
    for (int tag : {SettingsPopup::kTagUpdateIcon, SettingsPopup::kTagUpdateNow}) {
        // Exactly one view per tag; this also makes the [0] here and in the later loop valid.
        ASSERT_EQ(popup->viewsWithTag(tag).size(), 1);
        EXPECT_FALSE(visible(popup->viewsWithTag(tag)[0])) << tag;
    }

    // The window was opened with 0 updates and is still open, so it has to raise its count to 1
    // and swap the views by itself.
    KTNotificationController::postServiceNotification(kApplicationUpdateFound, nullptr);
    EXPECT_EQ(popup->numberOfUpdates(), 1);
    EXPECT_FALSE(visible(noUpdates));
    for (int tag : {SettingsPopup::kTagUpdateIcon, SettingsPopup::kTagUpdateNow})
        EXPECT_TRUE(visible(popup->viewsWithTag(tag)[0])) << tag;
    EXPECT_EQ(popup->updateNowTEXT()->text().toStdString(),
              KTLanguage::localizedString("BackupSettings_lblUpdateUpdateNow_Text"));

    popup->updateNowTEXT()->click();
    EXPECT_EQ(popup->updateNowTEXT()->text().toStdString(),
              KTLanguage::localizedString("BackupSettings_StartUpdateShortly_Text"));
    // The click hands the installation to the action set in open(), once, and the window only
    // changes the button's text.
    EXPECT_EQ(m_installs, 1);
}

TEST_F(SettingsPopupTest, RemovingTheCurrentDriveClosesTheWindowWithoutWriting) {
    Drive current, other;
    // currentDrive() lists this drive alone, so both are listed again once the second one has its
    // own name.
    currentDrive(current, false);
    other.device->setBSDName(std::string("sdy1"));
    HostController::sharedInstance()->setDevices({current.device, other.device});
    LiveConfig::write(configText("", "", ""));
    auto* popup = open("", "", "");
    // Leaves an unsaved change in the window. Closing on removal must drop it, which the unchanged
    // file below proves.
    popup->scheduleBackup()->click();
    const std::string configBefore = readTextFile(LiveConfig::path());

    // The removal of a drive that is not the current one must leave the window open.
    HostController::sharedInstance()->deviceManagerDidRemoveDevice(nullptr, "sdy1");
    EXPECT_TRUE(popup->isWindowVisible());
    HostController::sharedInstance()->deviceManagerDidRemoveDevice(nullptr, "sdz1");
    EXPECT_FALSE(popup->isWindowVisible());
    EXPECT_EQ(readTextFile(LiveConfig::path()), configBefore);
    // Closing this way is not an OK, so the delegate hears nothing.
    EXPECT_TRUE(m_delegate.calls.empty());
}

TEST_F(SettingsPopupTest, PasswordAreaOnlyForAProtectedDriveShownIdle) {
    struct Case {
        const char* name;
        bool showingBackup;
        bool backupRunning;
        bool isProtected;
        // The expected window height. The test also derives from it whether the password area
        // should be visible.
        int height;
    };
    const Case cases[] = {
        {"protected drive shown idle", true, false, true, SettingsPopup::kProtectedHeight},
        {"unprotected drive", true, false, false, SettingsPopup::kUnprotectedHeight},
        {"backup running", true, true, true, SettingsPopup::kUnprotectedHeight},
        {"backup page not shown", false, false, true, SettingsPopup::kUnprotectedHeight},
    };
    LiveConfig::write(configText("", "", ""));
    for (const auto& c : cases) {
        Drive drive;
        currentDrive(drive, c.isProtected);
        // Has to follow currentDrive(), which always sets the backup page as shown.
        KTRootWindowController::sharedWindowController()->setShowingBackupWindow(c.showingBackup);
        KTBackupManager::sharedManager()->setBackInPrgress(c.backupRunning);
        // The lock mode follows the drive alone. In the last two cases it is on, and the area must
        // stay hidden all the same because of the backup or the page.
        auto* popup = open("", "", "", c.isProtected);

        EXPECT_EQ(popup->window()->height(), c.height) << c.name;
        EXPECT_EQ(popup->windowSize(), "Large") << c.name;
        const bool shown = c.height == SettingsPopup::kProtectedHeight;
        // Walks the tags as a range and so relies on their constants being consecutive. value(0)
        // gives null for a tag without a view, and visible() turns that into a failure.
        for (int tag = SettingsPopup::kTagPasswordNoteBox; tag <= SettingsPopup::kTagDriveIcon; ++tag)
            EXPECT_EQ(visible(popup->viewsWithTag(tag).value(0)), shown) << c.name << " " << tag;
        // The three entry fields stay hidden even for the protected drive, until the change
        // password box is ticked.
        for (int tag = SettingsPopup::kTagOldPassword; tag <= SettingsPopup::kTagReEnterPassword; ++tag)
            EXPECT_FALSE(visible(popup->viewsWithTag(tag).value(0))) << c.name << " " << tag;
        // Both buttons keep their x and hang 54 above the lower edge, so they move down with a
        // taller window.
        EXPECT_EQ(popup->cancelButton()->geometry(), QRect(494, c.height - 54, 96, 32)) << c.name;
        EXPECT_EQ(popup->okButton()->geometry(), QRect(594, c.height - 54, 96, 32)) << c.name;
        // The text names the drive by the last part of its mount path. It is set even when the
        // area is hidden.
        const std::string volume = drive.dir.path().filename().string();
        EXPECT_EQ(popup->lockModeIsEnabledTEXT()->text().toStdString(),
                  "Data protection is enabled for the drive " + volume +
                      ". Its backups can only be opened with the device password.")
            << c.name;
    }
}

TEST_F(SettingsPopupTest, ChangePasswordSectionOpensClosesAndFollowsTheSelectedDrive) {
    LiveConfig::write(configText("", "", ""));
    Drive drive;
    currentDrive(drive, true);
    auto* popup = open("", "", "", true);
    QWidget* check = popup->viewsWithTag(SettingsPopup::kTagChangePasswordCheck).value(0);
    QWidget* box = popup->viewsWithTag(SettingsPopup::kTagPasswordNoteBox).value(0);
    ASSERT_TRUE(check && box);
    // The y is counted from the lower edge: 475 - 85 - 80 = 310, a box 80 high that ends 85 above
    // the bottom.
    EXPECT_EQ(box->geometry(), QRect(22, 475 - 85 - 80, 662, 80));
    EXPECT_EQ(popup->passwordRelatedTEXT()->text(),
              "Note: \nIf you forget the device password, the data on this drive cannot be recovered. Keep the "
              "password in a safe place.");
    EXPECT_EQ(popup->oldPassword()->placeholderText(), "Current password");
    EXPECT_EQ(popup->oldPassword()->echoMode(), QLineEdit::Password);

    static_cast<QCheckBox*>(check)->click();
    EXPECT_EQ(popup->window()->height(), SettingsPopup::kSectionOpenHeight);
    EXPECT_EQ(popup->windowSize(), "Larger");
    // The section adds 100 to the height, so the box moves from y 310 to 575 - 85 - 80 = 410 and
    // keeps its distance from the bottom.
    EXPECT_EQ(box->geometry(), QRect(22, 575 - 85 - 80, 662, 80));
    EXPECT_EQ(popup->okButton()->geometry(), QRect(594, 575 - 54, 96, 32));
    for (QLineEdit* field : {popup->oldPassword(), popup->newPassword(), popup->reEnterPassword()})
        EXPECT_TRUE(visible(field));
    popup->oldPassword()->setText("typed");
    // The row labels of a schedule layout stay on the lists' row in the larger window.
    pick(popup->backupFrequency(), "Month");
    EXPECT_NEAR(popup->atTEXT()->geometry().center().y(), popup->backupDayTime()->geometry().center().y(), 3);
    apptest::saveScreenshot(popup->window(), "SettingsPopup_changePassword");

    static_cast<QCheckBox*>(check)->click();
    EXPECT_EQ(popup->window()->height(), SettingsPopup::kProtectedHeight);
    EXPECT_EQ(popup->windowSize(), "Large");
    EXPECT_FALSE(static_cast<QCheckBox*>(check)->isChecked());
    EXPECT_FALSE(visible(popup->oldPassword()));
    // Closing the section only hides the fields; what was typed stays in them.
    EXPECT_EQ(popup->oldPassword()->text(), "typed");

    // Open again, then the main window selects an unprotected drive.
    static_cast<QCheckBox*>(check)->click();
    // This drive is never made the current device in the HostController. The window has to follow
    // the drive carried by the notification.
    Drive unprotected;
    unprotected.device->setMode(true);
    KTNotificationController::postServiceNotification(kDeviceChangeNotification, nullptr,
                                                      NotificationInfo(unprotected.device));
    EXPECT_EQ(popup->window()->height(), SettingsPopup::kUnprotectedHeight);
    // The range runs on to the old password field, because the section was open when the drive
    // changed and has to disappear together with the area.
    for (int tag = SettingsPopup::kTagPasswordNoteBox; tag <= SettingsPopup::kTagOldPassword; ++tag)
        EXPECT_FALSE(visible(popup->viewsWithTag(tag).value(0))) << tag;
    EXPECT_FALSE(visible(popup->passwordRelatedTEXT()));

    // And back to a protected one: the area again, the section closed.
    KTNotificationController::postServiceNotification(kDeviceChangeNotification, nullptr,
                                                      NotificationInfo(drive.device));
    EXPECT_EQ(popup->window()->height(), SettingsPopup::kProtectedHeight);
    EXPECT_TRUE(visible(check));
    EXPECT_FALSE(static_cast<QCheckBox*>(check)->isChecked());
}

// The device password change through OK, on a protected drive with its key store.
class SettingsPopupPasswordTest : public SettingsPopupTest {
protected:
    // The device and the key store on its mount point get the same password, so the tests start
    // from a consistent protected drive.
    void SetUp() override {
        LiveConfig::write(configText("", "", ""));
        currentDrive(m_drive, true);
        m_drive.device->setPassword(std::string("old pass"));
        KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(m_drive.mountPoint(), std::string("old pass"));
    }
    // Asks the key store on the drive, not the password held in memory, and so shows what a change
    // really wrote.
    bool opens(const std::string& password) {
        return KTKeyStoreManager::sharedInstance()->isUserAuthenticatedDevice(m_drive.mountPoint(), password);
    }
    Drive m_drive;
    RecordingAlerts::Scope m_alerts;
};

TEST_F(SettingsPopupPasswordTest, RefusedChangesKeepTheWindowOpenAfterTheSettingsWereWritten) {
    struct Case {
        const char* name;
        std::string current, next, again;
        std::string message;
    };
    const Case cases[] = {
        {"wrong current password", "wrong", "new pass", "new pass",
         "The current password is incorrect. Please try again."},
        {"a backup started meanwhile", "old pass", "new pass", "new pass",
         "The device password cannot be changed while a backup is running. Please try again when the backup has "
         "finished."},
        {"new entries differ", "old pass", "new pass", "new pas",
         "The passwords do not match. Please type the same password in both fields."},
        {"empty new password", "old pass", "", "", "Please enter a new password. The device password cannot be empty."},
    };
    for (const auto& c : cases) {
        auto* popup = open("", "", "", true);
        // Gives OK a setting to write: an empty schedule that is ticked becomes the default Week,
        // which is looked for after the refusal.
        popup->scheduleBackup()->click();
        popup->oldPassword()->setText(QString::fromStdString(c.current));
        popup->newPassword()->setText(QString::fromStdString(c.next));
        popup->reEnterPassword()->setText(QString::fromStdString(c.again));
        // The recorder collects alerts over all cases, so each case checks for exactly one more
        // than before.
        const auto alertsBefore = m_alerts.recorder->alerts().size();
        // The backup starts only after the window was opened, when the password area is already in
        // use. The case is recognised by its name, so the text here and in the table must stay the
        // same.
        KTBackupManager::sharedManager()->setBackInPrgress(std::string(c.name) == "a backup started meanwhile");

        popup->okButton()->click();
        KTBackupManager::sharedManager()->setBackInPrgress(false);

        auto alerts = m_alerts.recorder->alerts();
        ASSERT_EQ(alerts.size(), alertsBefore + 1) << c.name;
        const AlertRequest& alert = alerts.back();
        EXPECT_EQ(alert.messageText, "Strato Harbor\u2122 Software") << c.name;
        EXPECT_EQ(alert.informativeText, c.message) << c.name;
        EXPECT_EQ(alert.iconName, "MAC_60-WITH-SHADE-1.png") << c.name;
        EXPECT_EQ(alert.buttons, (std::vector<std::string>{"OK", "Cancel"})) << c.name;
        EXPECT_TRUE(popup->isWindowVisible()) << c.name;
        EXPECT_EQ(popup->newPassword()->text().toStdString(), c.next) << c.name;
        EXPECT_EQ(stored("backup.backupFrequency"), "Week") << c.name;  // already written
        // A refused password stops OK after the settings are written but before the delegate is
        // told and the window closes.
        EXPECT_TRUE(m_delegate.calls.empty()) << c.name;
        EXPECT_TRUE(opens("old pass")) << c.name;
        // Removes the schedule this case has written, so the next one starts from an empty
        // configuration again.
        LiveConfig::write(configText("", "", ""));
    }
}

TEST_F(SettingsPopupPasswordTest, MatchingEntriesReplaceTheKeyStoreAndClose) {
    auto* popup = open("", "", "", true);
    popup->oldPassword()->setText("old pass");
    popup->newPassword()->setText("new pass");
    popup->reEnterPassword()->setText("new pass");

    popup->okButton()->click();

    EXPECT_TRUE(m_alerts.recorder->alerts().empty());
    EXPECT_FALSE(popup->isWindowVisible());
    EXPECT_TRUE(opens("new pass"));
    // The old password has to stop working: the key store is replaced, not given a second
    // password.
    EXPECT_FALSE(opens("old pass"));
    // Besides the key store on the drive, the password is held in memory by the host controller
    // and by the device. All three have to agree after the change.
    EXPECT_EQ(HostController::sharedInstance()->userPassword(), "new pass");
    EXPECT_EQ(m_drive.device->password(), "new pass");
    ASSERT_EQ(m_delegate.calls.size(), 1u);
}

TEST_F(SettingsPopupPasswordTest, AProtectedDriveSelectedAfterOpeningGetsTheChange) {
    Drive unprotected;
    // Takes the place of the protected drive that SetUp() made current, so the window opens
    // without a password area and with the lock mode off.
    currentDrive(unprotected, false);
    auto* popup = open("", "", "", false);
    EXPECT_EQ(popup->window()->height(), SettingsPopup::kUnprotectedHeight);

    // The current device is changed before the notice goes out, so whoever handles the notice
    // already finds the new drive as the current one.
    HostController::sharedInstance()->setCurrentDevice(m_drive.device);
    KTNotificationController::postServiceNotification(kDeviceChangeNotification, nullptr,
                                                      NotificationInfo(m_drive.device));
    EXPECT_EQ(popup->window()->height(), SettingsPopup::kProtectedHeight);
    static_cast<QCheckBox*>(popup->viewsWithTag(SettingsPopup::kTagChangePasswordCheck).value(0))->click();
    popup->oldPassword()->setText("old pass");
    popup->newPassword()->setText("new pass");
    popup->reEnterPassword()->setText("new pass");
    popup->okButton()->click();

    EXPECT_TRUE(m_alerts.recorder->alerts().empty());
    EXPECT_FALSE(popup->isWindowVisible());
    EXPECT_TRUE(opens("new pass"));
}

// With all three fields empty, OK does not touch the password and closes as usual. A typed current
// password with empty new entries is a different case and is refused with an alert.
TEST_F(SettingsPopupPasswordTest, EmptyFieldsMeanNoChange) {
    auto* popup = open("", "", "", true);
    popup->okButton()->click();
    EXPECT_TRUE(m_alerts.recorder->alerts().empty());
    EXPECT_FALSE(popup->isWindowVisible());
    EXPECT_TRUE(opens("old pass"));
    EXPECT_EQ(m_drive.device->password(), "old pass");
}

}  // namespace

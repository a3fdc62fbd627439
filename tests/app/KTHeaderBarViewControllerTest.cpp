// The header bar over the shown drive: which panel it shows, the state of
// each backup status, the run's progress totals, hover and the logo link.
// Drives are temp folders with services of the real test plug-ins.
#include "AppTestSupport.h"
#include "MainWindowTestSupport.h"
#include "ServiceFacadeTestSupport.h"

#include "app/ImageNames.h"
#include "app/KTHeaderBarViewController.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "AppSeams.h"
#include "common/KTApplicationLinksSettings.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/BackupEngine.h"
#include "host/HostController.h"
#include "PlatformSeams.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"
#include "utility/Utilities.h"
#include "ZoneGuard.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace sfsupport;
using namespace std::chrono_literals;

namespace {

// The tests put a header bar over two temp drives known to the shared HostController, change a
// drive's status, services or dates, and read the result back through outlets, view tags and image
// names. The bar takes up a change either when it is built, so many cases make a fresh one, or
// when a notification is posted through KTNotificationController. Host, backup manager and
// language are shared by the whole process, so the fixture sets them up in its constructor and
// undoes them in its destructor. Most expected texts are looked up in the language table instead
// of being written out.
HostController* host() { return HostController::sharedInstance(); }
// A missing key gives an empty string. Where a placeholder is then searched in it, find() returns
// npos and replace() throws, so the test fails instead of comparing two empty texts.
std::string text(const std::string& key) { return KTLanguage::localizedString(key).value_or(""); }

class KTHeaderBarViewControllerTest : public ::testing::Test {
protected:
    // Both drives are made known but only m_drive is current, so it is the shown drive and m_other
    // stands for a backup going on elsewhere. The test plug-ins find their script through the
    // environment variable; here the script is empty.
    KTHeaderBarViewControllerTest() : m_config({"a", "b"}), m_plugins({{"a", "Picasa"}, {"b", "Flickr"}}) {
        KTLanguage::reset();
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        setenv(testplugin::kScriptEnv, (m_files / "script.txt").c_str(), 1);
        writeTextFile(m_files / "script.txt", "");
        host()->setDevices({m_drive.device, m_other.device});
        host()->setCurrentDevice(m_drive.device);
        // Registered under this, the same key the destructor uses to remove it.
        KTNotificationController::registerObserver(
            this, [this](const KTNotification&) { ++m_tooltipUpdates; }, kTooltipUpdateNotification);
    }
    // The order matters. The observer goes first because its lambda writes to this object, then
    // the bar, while the manager and the host's drives it shows still exist. Left to member
    // destruction, the bar would go only after the seams, which are declared later and so
    // destroyed earlier.
    ~KTHeaderBarViewControllerTest() override {
        KTNotificationController::removeObserver(this);
        m_bar.reset();
        m_headerBarUrlOpenerSeam.reset();
        KTBackupManager::resetSharedManager();
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        unsetenv(testplugin::kScriptEnv);
        KTLanguage::reset();
    }

    // The new bar is built before the old one is deleted by the assignment, so for a moment two
    // exist. References from an earlier call are dead afterwards; tests that call this again must
    // use the new one or m_bar.
    KTHeaderBarViewController& makeBar() {
        m_bar = std::make_unique<KTHeaderBarViewController>();
        // Qt reports a child as visible only when its window is shown, so without this every
        // isVisible() check would read false.
        m_bar->show();
        return *m_bar;
    }
    // Only writes the record of service "a" to the drive; no notification goes out. A bar that
    // already exists has to be told by the test, while one made afterwards finds the service by
    // itself.
    void configure(const Drive& drive, bool enabled = true) {
        setUpService(drive, serviceRecord("a", "Picasa", 1, enabled));
    }
    std::string labelText(int tag) const {
        QLabel* label = m_bar->viewWithTag(tag);
        return label ? label->text().toStdString() : std::string("<none>");
    }
    // Items and bytes are the running figures of the service at work, not steps: a report of 4
    // followed by one of 6 moves the run's total by 2.
    static void progress(double items, double bytes, const std::shared_ptr<KTDeviceSettings>& drive) {
        KTNotificationController::postServiceNotification(
            kBackupFileSizeUpdateNotification, nullptr,
            NotificationInfo::Dictionary{
                {"TOTAL_BACKUP_ITEM", items}, {"TOTAL_BACKUP_SIZE", bytes}, {"DEVICE_SETTINGS", drive}});
    }
    static std::string progressText(double items, double bytes) {
        std::string details = text("TopPane_StatusInfo_OnGoing_Details_Changed");
        // 3 is the length of "{0}". The size goes in first and the count is searched for
        // afterwards, so the shifted positions do no harm.
        details.replace(details.find("{0}"), 3, Utilities::fileSizeInFormattedString(bytes));
        char count[32];
        // The count is a double; this format prints it without decimals, so 14.0 becomes "14".
        std::snprintf(count, sizeof count, "%0.0f", items);
        details.replace(details.find("{1}"), 3, count);
        return details;
    }

    TempDir m_files;
    LiveConfig m_config;
    TestPlugins m_plugins;
    Drive m_drive;
    Drive m_other;
    // Counts the tooltip update notifications posted while the fixture lives.
    int m_tooltipUpdates = 0;
    std::unique_ptr<KTHeaderBarViewController> m_bar;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    // The desktop's locale, apart from the application's language above; the date tests vary the
    // two independently.
    std::optional<ScopedDefaultLocale> m_defaultLocaleSeam;
    std::optional<ScopedHeaderBarUrlOpener> m_headerBarUrlOpenerSeam;
};

}  // namespace

TEST_F(KTHeaderBarViewControllerTest, StartUpPanelUntilAServiceIsConfiguredAndAfterTheLastGoes) {
    auto& bar = makeBar();
    EXPECT_TRUE(bar.outlet_startupView()->isVisible());
    EXPECT_FALSE(bar.outlet_backupView()->isVisible());
    EXPECT_EQ(bar.outlet_topbarTitle()->text().toStdString(), text("TopPane_NoDeviceConnectedMsg"));
    EXPECT_EQ(bar.outlet_KelvodaLogoButton()->toolTip().toStdString(), text("TopPane_Logo_Tooltip"));
    apptest::saveScreenshot(&bar, "header_bar_startup");

    configure(m_drive);
    // The service file is written first, so that the bar finds a configured service when this
    // makes it look again.
    KTNotificationController::postServiceNotification(kServiceConfiguredNotification, nullptr);
    EXPECT_FALSE(bar.outlet_startupView()->isVisible());
    EXPECT_TRUE(bar.outlet_backupView()->isVisible());
    EXPECT_EQ(bar.outlet_backupView()->size(), bar.size());

    // The same order for the way back: with the file gone, the end of a backup finds no configured
    // service and the start-up panel returns.
    std::filesystem::remove(m_drive.serviceFile("a"));
    KTNotificationController::postServiceNotification(kServiceBackupTerminateNotification, nullptr);
    EXPECT_TRUE(bar.outlet_startupView()->isVisible());
    EXPECT_FALSE(bar.outlet_backupView()->isVisible());
}

TEST_F(KTHeaderBarViewControllerTest, EachStatusShowsItsIconsTitlesAndLines) {
    struct Case {
        int status;
        const char* icon;
        const char* buttonImage;  // nullptr: left as it was
        std::string title;
        bool backupImageShown;
        // Stands for the volume name and the drive icon together; both are checked against it
        // below.
        bool driveName;
        bool lastSuccess;
        bool animates;
    };
    const std::string backup = text("TopPane_BackupNowButton_BackupNow_Text");
    // Statuses 1 to 3, for success, failure and a running backup, show the drive's name and last
    // success. Status 4, not yet backed up, and 5, waiting, show neither. Only the running one
    // animates its icon and hides the round picture.
    const Case cases[] = {
        {1, "I-TopCheckmark", "B-backupNowGreen-N.png", text("TopPane_StatusInfo_Success_Text"), true, true, true,
         false},
        {2, "I-TopExlamation", "B-backupNowRed-N.png", text("TopPane_StatusInfo_Failure_Text"), true, true, true,
         false},
        {3, "1133-TopDownload-animation.gif", "B-StopBackupGreen-N.png", text("TopPane_StatusInfo_Ongoing_Text"), false,
         true, true, true},
        {4, "I-TopClock", "B-backupNowGreen-N.png", text("TopPane_NotYetBackedUpStateText"), true, false, false, false},
        {5, "I-TopHourGlass", "B-backupNowGreen-N.png", text("TopPane_StatusInfo_Waiting_ServiceLimitations_Text"),
         true, false, false, false},
    };
    configure(m_drive);
    // Date and error are set for all the cases, so where a line is missing the status is the
    // reason, not missing data.
    m_drive.device->setLastSuccessfullBackupDate(DateFormat::parseDate("2026-03-14", "yyyy-MM-dd"));
    m_drive.device->setLastBackupError(std::string("The drive was full"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        m_drive.device->setBackupStatus(c.status);
        // A fresh bar for each status, so nothing drawn for the one before can satisfy a check.
        auto& bar = makeBar();
        EXPECT_EQ(ImageNames::imageName(bar.outlet_backupStatusIndicator()), c.icon);
        if (c.buttonImage) {
            EXPECT_EQ(ImageNames::imageName(bar.outlet_backupAlternateImage()), c.buttonImage);
        }
        EXPECT_EQ(labelText(KTHeaderBarViewController::kStatusTitleTag), c.title);
        EXPECT_EQ(bar.outlet_backupImage()->isVisible(), c.backupImageShown);
        // What shows has a face: the round picture and the titled button's image.
        if (c.backupImageShown) {
            EXPECT_FALSE(ImageNames::imageName(bar.outlet_backupImage()).empty());
        }
        EXPECT_FALSE(ImageNames::imageName(bar.outlet_backupAlternateImage()).empty());
        // Looks for the view itself: a line that does not apply must be absent, not just empty.
        EXPECT_EQ(bar.viewWithTag(KTHeaderBarViewController::kVolumeNameTag) != nullptr, c.driveName);
        EXPECT_EQ(bar.viewWithTag(KTHeaderBarViewController::kDriveIconTag) != nullptr, c.driveName);
        EXPECT_EQ(bar.viewWithTag(KTHeaderBarViewController::kLastSuccessTag) != nullptr, c.lastSuccess);
        EXPECT_EQ(bar.statusIconAnimates(), c.animates);
        EXPECT_EQ(bar.outlet_backupAlternateButton()->text().toStdString(),
                  c.status == 3 ? text("TopPane_BackupNowButton_StopBackup_Text") : backup);
        if (c.driveName) {
            EXPECT_EQ(labelText(KTHeaderBarViewController::kVolumeNameTag), m_drive.dir.path().filename().string());
        }
        // Only a failure carries the drive's error under its title.
        EXPECT_EQ(labelText(KTHeaderBarViewController::kSubStatusTag), c.status == 2 ? "The drive was full" : "<none>");
        if (c.lastSuccess) {
            // The month comes from the language table and the rest is fixed, so {0} becomes the
            // text of Mar_Text followed by " 14, 2026".
            std::string line = text("TopPane_LastSuccessfulBackupDate");
            line.replace(line.find("{0}"), 3, text("Mar_Text") + " 14, 2026");
            EXPECT_EQ(labelText(KTHeaderBarViewController::kLastSuccessTag), line);
        }
        apptest::saveScreenshot(&bar, "header_bar_status_" + std::to_string(c.status));
    }
    // Disabled: only the status icon changes.
    m_drive.device->setBackupStatus(6);
    // No new bar here: the notification goes to the one made for status 5, whose title must still
    // stand afterwards.
    KTNotificationController::postServiceNotification(kPreferenceScheduledNotification, nullptr);
    EXPECT_EQ(ImageNames::imageName(m_bar->outlet_backupStatusIndicator()), "I-TopHourGlass");
    EXPECT_EQ(labelText(KTHeaderBarViewController::kStatusTitleTag),
              text("TopPane_StatusInfo_Waiting_ServiceLimitations_Text"));
}

TEST_F(KTHeaderBarViewControllerTest, ANeverBackedUpDriveHasNoLastSuccessLineInEveryCultureAndZone) {
    struct Culture {
        const char* culture;  // the application's
        const char* locale;   // the desktop's, which the date is written in
    };
    const Culture cultures[] = {{"en-US", "en_US"}, {"fr-FR", "fr_FR"}, {"es-ES", "es_ES"}, {"de-DE", "de_DE"},
                                {"it-IT", "it_IT"}, {"ja-JP", "ja_JP"}, {"zh-CHS", "zh_CN"}};
    configure(m_drive);
    m_drive.device->setBackupStatus(1);
    // Kiritimati and Pago Pago lie near the two ends of the time zones, 14 hours ahead of and 11
    // behind UTC, so a date that slips by a day in either direction comes to light.
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago", "Europe/Paris", "Asia/Tokyo"}) {
        for (const auto& c : cultures) {
            SCOPED_TRACE(std::string(c.culture) + " " + zone);
            // In force before the default date is made and before the bar reads it, so both work
            // in the same zone. It ends with this pass of the loop.
            ZoneGuard guard(zone);
            m_defaultLocaleSeam.emplace(c.locale);
            m_applicationLanguageSeam.emplace(std::string(c.culture));
            // As a new drive gets it, in the zone of the day.
            for (auto never : {Utilities::getDeviceDefaultBackupDate(), std::optional<SHDate>()}) {
                m_drive.device->setLastSuccessfullBackupDate(never);
                makeBar();
                // Both ways of saying "never" must give no line: the default date of a new drive
                // and no date at all.
                EXPECT_EQ(labelText(KTHeaderBarViewController::kLastSuccessTag), "<none>");
                // The volume name is there, so the panel for status 1 was really built and only
                // the date line was left out.
                EXPECT_NE(m_bar->viewWithTag(KTHeaderBarViewController::kVolumeNameTag), nullptr);
            }
            // A real date still shows, in the culture's words.
            m_drive.device->setLastSuccessfullBackupDate(DateFormat::parseDate("2026-03-14", "yyyy-MM-dd"));
            makeBar();
            const std::string line = labelText(KTHeaderBarViewController::kLastSuccessTag);
            // Only the year is looked for, as the wording differs between cultures; the exact line
            // is the next test's matter.
            EXPECT_NE(line.find("2026"), std::string::npos) << line;
            EXPECT_EQ(line.find("0001"), std::string::npos) << line;
        }
    }
}

// The month of the last success line is the table's, once: a desktop that
// writes "Jan." or "Juni" itself must not get the table's text inside its own.
TEST_F(KTHeaderBarViewControllerTest, TheLastSuccessLineNamesItsMonthOnceInEveryCultureAndDesktop) {
    // In calendar order and read with month - 1, so month 3 gives "Mar_Text".
    const char* const keys[] = {"Jan_Text", "Feb_Text", "Mar_Text", "Apr_Text", "May_Text", "Jun_Text",
                                "Jul_Text", "Aug_Text", "Sep_Text", "Oct_Text", "Nov_Text", "Dec_Text"};
    struct Culture {
        const char* culture;  // the application's
        const char* locale;   // its users' desktop
    };
    const Culture cultures[] = {{"en-US", "en_US"}, {"fr-FR", "fr_FR"}, {"es-ES", "es_ES"}, {"de-DE", "de_DE"},
                                {"it-IT", "it_IT"}, {"ja-JP", "ja_JP"}, {"zh-CHS", "zh_CN"}};
    // One fixed zone, and noon as the time of day in the dates below, keep the day at the 14th,
    // away from midnight.
    ZoneGuard guard("Europe/Berlin");
    configure(m_drive);
    m_drive.device->setBackupStatus(1);
    for (const auto& c : cultures) {
        m_applicationLanguageSeam.emplace(std::string(c.culture));
        // Each language runs on its own desktop and on an English and a German one, so the
        // application's language and the desktop's also disagree.
        for (const char* desktop : {c.locale, "en_US", "de_DE"}) {
            m_defaultLocaleSeam.emplace(desktop);
            for (int month = 1; month <= 12; ++month) {
                SCOPED_TRACE(std::string(c.culture) + " on " + desktop + ", month " + std::to_string(month));
                // The month is written without a leading zero, as in "2026-3-14 12:00", which is
                // why the pattern has a single M; it also takes 10 to 12.
                m_drive.device->setLastSuccessfullBackupDate(
                    DateFormat::parseDate("2026-" + std::to_string(month) + "-14 12:00", "yyyy-M-dd HH:mm"));
                makeBar();
                std::string line = text("TopPane_LastSuccessfulBackupDate");
                // The day and year keep the form " 14, 2026" in every language; only the sentence
                // and the month's name change.
                line.replace(line.find("{0}"), 3, text(keys[month - 1]) + " 14, 2026");
                EXPECT_EQ(labelText(KTHeaderBarViewController::kLastSuccessTag), line);
            }
        }
    }
}

TEST_F(KTHeaderBarViewControllerTest, ProgressKeepsTheRunsTotalsAndShowsThemForTheShownDrive) {
    mwtest::PinnedMeasurer measurer;
    configure(m_drive);
    m_drive.device->setBackupStatus(3);
    // Both drives are running, so the later difference between their reports comes from which
    // drive is shown and not from their status.
    m_other.device->setBackupStatus(3);
    auto& bar = makeBar();
    auto* manager = KTBackupManager::sharedManager();

    progress(10, 1000, m_drive.device);
    // The first report counts in full, as the totals start from nothing: 10 files and 1000 bytes.
    EXPECT_EQ(manager->totalFileCount(), 10);
    EXPECT_EQ(manager->totalFileSize(), 1000);
    EXPECT_EQ(labelText(KTHeaderBarViewController::kSubStatusTag), progressText(10, 1000));
    EXPECT_EQ(m_tooltipUpdates, 1);
    // The "so far" line stands below the status title, not over it.
    ASSERT_NE(bar.viewWithTag(KTHeaderBarViewController::kStatusTitleTag), nullptr);
    // bottom() is the last row inside the title, so the line must begin at a greater y to stay
    // clear of it.
    EXPECT_GT(bar.viewWithTag(KTHeaderBarViewController::kSubStatusTag)->y(),
              bar.viewWithTag(KTHeaderBarViewController::kStatusTitleTag)->geometry().bottom());

    // The first service finished: the manager zeroes its figures.
    manager->setLocalFileCount(0);
    manager->setLocalFileSize(0);
    progress(0, 0, m_drive.device);
    progress(4, 200, m_drive.device);
    // 10 from the first service and 4 from the second; in bytes, 1000 and 200.
    EXPECT_EQ(manager->totalFileCount(), 14);
    EXPECT_EQ(manager->totalFileSize(), 1200);
    EXPECT_EQ(labelText(KTHeaderBarViewController::kSubStatusTag), progressText(14, 1200));

    // Another drive's report adds to the totals; the shown drive's line goes
    // as its status wants (no failure: none).
    progress(6, 300, m_other.device);
    // The drive's second report is measured against the last figures whichever drive sent them: 14
    // + (6 - 4) = 16 files and 1200 + (300 - 200) = 1300 bytes.
    EXPECT_EQ(manager->totalFileCount(), 16);
    EXPECT_EQ(manager->totalFileSize(), 1300);
    EXPECT_EQ(bar.viewWithTag(KTHeaderBarViewController::kSubStatusTag), nullptr);
    m_drive.device->setBackupStatus(2);
    m_drive.device->setLastBackupError(std::string("Service refused"));
    // The report is about m_other, but it makes the bar redraw the shown drive's line, which now
    // has a failure to tell.
    progress(7, 400, m_other.device);
    EXPECT_EQ(labelText(KTHeaderBarViewController::kSubStatusTag), "Service refused");
    // One for each of the five reports above, the one with zeros and the two for the other drive
    // included.
    EXPECT_EQ(m_tooltipUpdates, 5);
}

// The line under the title has the panel's width right of the title, up to
// 20 short of its edge; only a longer text is cut, with the whole as tooltip.
TEST_F(KTHeaderBarViewControllerTest, ALongSubStatusUsesThePanelsWidthAndIsCutOnlyBeyondIt) {
    // Gives texts a width chosen by the test, so the limits below do not depend on the fonts
    // installed.
    mwtest::PinnedMeasurer measurer;
    configure(m_drive);
    m_drive.device->setBackupStatus(3);
    auto& bar = makeBar();
    QLabel* title = bar.viewWithTag(KTHeaderBarViewController::kStatusTitleTag);
    ASSERT_NE(title, nullptr);
    const int room = bar.outlet_backupView()->width() - title->x() - 20;
    // Keeps the first two cases, 100 and 300 wide, well within the room.
    ASSERT_GT(room, 600);
    struct Case {
        qreal width;
        int labelWidth;
        bool cut;
    };
    // The label is 5 wider than its text, up to the room there is: 100 gives 105. At room - 5 it
    // just fits; at room - 4.5 it would need half a unit more than the room, so the width stays at
    // the room and the text is cut.
    const Case cases[] = {{100, 105, false},
                          {300, 305, false},
                          {room - 5.0, room, false},
                          {room - 4.5, room, true},
                          {room + 200.0, room, true}};
    // The pinned width belongs to exactly this text, so the report below has to produce the same
    // one.
    const QString details = QString::fromStdString(progressText(3, 30));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        measurer.pin(details, c.width);
        // Starts the totals anew for each case, so the line reads 3 files and 30 bytes again and
        // matches the pinned text.
        KTBackupManager::resetSharedManager();
        progress(3, 30, m_drive.device);
        QLabel* label = bar.viewWithTag(KTHeaderBarViewController::kSubStatusTag);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->width(), c.labelWidth);
        EXPECT_EQ(label->toolTip(), c.cut ? details : QString());
        EXPECT_EQ(label->x(), title->x());
        // bottom() lies inside the title, so + 1 is the first free row; the 2 after it is the gap.
        EXPECT_EQ(label->y(), title->geometry().bottom() + 1 + 2);
    }
}

TEST_F(KTHeaderBarViewControllerTest, BackupsOfOtherDrivesAndDisabledServicesTurnTheButtonsOff) {
    configure(m_drive);
    m_drive.device->setBackupStatus(1);
    auto& bar = makeBar();
    ASSERT_TRUE(bar.outlet_backupAlternateButton()->isEnabled());

    // Another drive's backup starts: off until that drive is done.
    KTNotificationController::postServiceNotification(kDeviceBackupStartNotification, nullptr,
                                                      NotificationInfo::Dictionary{{"DEVICE", m_other.device}});
    // The shown drive's service is still enabled; it is the start of the other drive's backup that
    // turns both buttons off.
    EXPECT_FALSE(bar.outlet_backupAlternateButton()->isEnabled());
    EXPECT_FALSE(bar.outlet_backupActionButton()->isEnabled());
    // The disabled pictures follow the shown drive's own status: the success ones here for status
    // 1, the failure one at the end of this test for status 2.
    EXPECT_EQ(ImageNames::imageName(bar.outlet_backupImage()), "TopPane_Success_backup_disabled.gif");
    EXPECT_EQ(ImageNames::imageName(bar.outlet_backupAlternateImage()), "TopPane_BackupNowDisabled_Success.png");
    KTNotificationController::postServiceNotification(kDeviceStoppedBackingupAllServicesNotification, nullptr,
                                                      NotificationInfo::Dictionary{{"DEVICE", m_other.device}});
    EXPECT_TRUE(bar.outlet_backupAlternateButton()->isEnabled());
    // A run on another drive does not count as started for this bar.
    EXPECT_FALSE(bar.isBackupStarted());

    // The shown drive's own start turns them on and shows the run.
    m_drive.device->setBackupStatus(3);
    KTNotificationController::postServiceNotification(kDeviceBackupStartNotification, nullptr,
                                                      NotificationInfo::Dictionary{{"DEVICE", m_drive.device}});
    EXPECT_TRUE(bar.isBackupStarted());
    EXPECT_TRUE(bar.outlet_backupAlternateButton()->isEnabled());
    EXPECT_EQ(ImageNames::imageName(bar.outlet_backupAlternateImage()), "B-StopBackupGreen-N.png");

    // With every configured service disabled a new header bar is off at once.
    m_drive.device->setBackupStatus(2);
    // Writes service "a" again, now disabled. It is the drive's only service, so none is left that
    // could run.
    configure(m_drive, false);
    // This deletes the bar used so far; from here on only fresh may be used.
    auto& fresh = makeBar();
    EXPECT_FALSE(fresh.outlet_backupAlternateButton()->isEnabled());
    EXPECT_EQ(ImageNames::imageName(fresh.outlet_backupImage()), "TopPane_Failuer_backup_disabled.gif");
}

TEST_F(KTHeaderBarViewControllerTest, WaitingShowsTheLimitOrThePoliteTitle) {
    configure(m_drive);
    m_drive.device->setBackupStatus(3);
    auto& bar = makeBar();
    KTNotificationController::postServiceNotification(kBackupStartWaitingNotification, nullptr,
                                                      NotificationInfo::Dictionary{{"DEVICE", m_drive.device}});
    // The test itself only ever sets status 3. The change to 5, and back to 3 on waking, is
    // written to the drive in answer to the notifications.
    EXPECT_EQ(m_drive.device->backupStatus(), 5);
    EXPECT_EQ(labelText(KTHeaderBarViewController::kStatusTitleTag),
              text("TopPane_StatusInfo_Waiting_ServiceLimitations_Text"));
    KTNotificationController::postServiceNotification(kBackupAwakeFromWaitingNotification, nullptr,
                                                      NotificationInfo::Dictionary{{"DEVICE", m_drive.device}});
    EXPECT_EQ(m_drive.device->backupStatus(), 3);
    EXPECT_EQ(labelText(KTHeaderBarViewController::kStatusTitleTag), text("TopPane_StatusInfo_Ongoing_Text"));
    // The same notification with a BANDWIDTH entry: its presence picks the polite title over the
    // one about service limits.
    KTNotificationController::postServiceNotification(
        kBackupStartWaitingNotification, nullptr,
        NotificationInfo::Dictionary{{"DEVICE", m_drive.device}, {"BANDWIDTH", std::string("64 kbps")}});
    EXPECT_EQ(labelText(KTHeaderBarViewController::kStatusTitleTag), text("TopPane_StatusInfo_Waiting_Polite_Text"));
    // No backup start was posted in this test, and waiting does not stand in for one.
    EXPECT_FALSE(bar.isBackupStarted());
}

TEST_F(KTHeaderBarViewControllerTest, HoverSwapsTheButtonImageAndTheLogoOpensTheHomePage) {
    configure(m_drive);
    m_drive.device->setBackupStatus(1);
    auto& bar = makeBar();
    // Sent straight to the button and handled before sendEvent() returns, so no real pointer or
    // event loop is needed.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QCoreApplication::sendEvent(bar.outlet_backupAlternateButton(), &enter);
    EXPECT_EQ(ImageNames::imageName(bar.outlet_backupAlternateImage()), "B-backupNowGreen-M.png");
    QCoreApplication::sendEvent(bar.outlet_backupAlternateButton(), &leave);
    EXPECT_EQ(ImageNames::imageName(bar.outlet_backupAlternateImage()), "B-backupNowGreen-N.png");
    EXPECT_EQ(bar.outlet_KelvodaLogoButton()->cursor().shape(), Qt::PointingHandCursor);

    std::vector<QUrl> opened;
    // Takes the place of the desktop's opener, so the click starts no browser. It is set after the
    // bar was made, so the bar must look for it at the time of the click.
    m_headerBarUrlOpenerSeam.emplace([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    QTest::mouseClick(bar.outlet_KelvodaLogoButton1(), Qt::LeftButton);
    auto links = KTUtilities::applicationLinks();
    // Checked first, as the address is dereferenced below; a missing one ends the test here.
    ASSERT_TRUE(links && links->homePageURL());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString().toStdString(), *links->homePageURL());
}

// Works on the text alone, with no bar or fixture, so the language is set by a local seam that
// ends with the test.
TEST(KTHeaderBarMonths, FirstEnglishAbbreviationIsLocalised) {
    ScopedApplicationLanguage german(std::string("de-DE"));
    // The abbreviation is found anywhere in the text and replaced by the German table's form,
    // which may be longer or carry a dot: "Mar" becomes "März" and "Dec" becomes "Dez.".
    EXPECT_EQ(KTHeaderBarViewController::getLocalizedMonthName("Last: Mar 14, 2026"), "Last: März 14, 2026");
    EXPECT_EQ(KTHeaderBarViewController::getLocalizedMonthName("Dec 01, 2025"), "Dez. 01, 2025");
    // Without an English month name there is nothing to replace and the text comes back unchanged.
    EXPECT_EQ(KTHeaderBarViewController::getLocalizedMonthName("14.03.2026"), "14.03.2026");
    // The first month found wins; later ones stay English.
    EXPECT_EQ(KTHeaderBarViewController::getLocalizedMonthName("Jan to Feb"), "Jan. to Feb");
}

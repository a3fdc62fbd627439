// End to end: a protected drive whose Picasa service is configured through
// the settings page, with a backup-from date picked in the calendar, is
// backed up by the e2e program without configuring it again. Only albums
// updated after the date arrive, and a second run fetches nothing.
#include "AppTestSupport.h"
#include "E2eSupport.h"
#include "ServiceFacadeTestSupport.h"
#include "SettingsPageTestSupport.h"

#include "app/KTAdvanceOptionsController.h"
#include "app/KTCalendarController.h"
#include "app/KTPicasaSettingsViewController.h"
#include "appcore/KTUtilities.h"
#include "common/KTLanguage.h"
#include "host/KTServiceSettingController.h"
#include "host/PluginRepository.h"
#include "TestClock.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

using namespace std::chrono_literals;
using namespace settingstest;

#ifdef SH_E2E_PROGRAM
TEST(IntegrationSettingsPicasaEndToEnd, APageConfiguredDriveBacksUpOnlyAlbumsAfterTheDateAndThenNothing) {
    constexpr const char* kPicasaId = "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35";
    e2e::AppCopy app;
    ASSERT_TRUE(app.hasPicasa());
    PicasaStandIn::Options account;
    account.albums = 3;  // updated on 1, 2 and 3 June 2019
    account.photosPerAlbum = 2;
    account.withVideo = false;
    PicasaStandIn standIn(account);
    standIn.start();
    app.pointAt(standIn, 1);
    setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
    TempDir work;

    {
        sfsupport::LiveConfig config({kPicasaId});
        AppPlugins plugins(app.path());
        InternetProbe probe;
        RecordingAlerts::Scope alerts;
        // The calendar opens on June 2019.
        std::tm today{};
        today.tm_year = 2019 - 1900;
        today.tm_mon = 5;
        today.tm_mday = 20;
        today.tm_hour = 12;
        today.tm_isdst = -1;
        const SHDate now = std::chrono::time_point_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::from_time_t(std::mktime(&today)));
        std::optional<ScopedClock> pinned;
        pinned.emplace(std::make_shared<PinnedWallClock>(now));

        HostDrive drive(std::string("harbour-pw"));
        PageEvents events;
        QWidget window;
        window.resize(993, 707);
        window.show();
        {
            KTPicasaSettingsViewController page;
            page.setServiceSettings(KTServiceSettingController::sharedController()->settingsForService(kPicasaId));
            page.setDelegate(&events);
            page.view()->setParent(&window);
            page.view()->show();
            page.outlet_userName()->setText(QString::fromStdString(account.accountId));
            page.controlTextDidChange();
            page.outlet_password()->setText(QString::fromStdString(account.password));
            page.controlTextDidChange();
            QTest::mouseClick(page.outlet_advanceButton(), Qt::LeftButton);
            KTAdvanceOptionsController* panel = page.advanceController();
            ASSERT_NE(panel, nullptr);
            QTest::mouseClick(panel->outlet_backupDateButton(), Qt::LeftButton);
            ASSERT_NE(panel->calendar(), nullptr);
            QPushButton* second = nullptr;
            for (int n = 1; n <= 42 && !second; ++n)
                if (panel->calendar()->cell(n)->text() == "2") second = panel->calendar()->cell(n);
            ASSERT_NE(second, nullptr);
            QTest::mouseClick(second, Qt::LeftButton);
            apptest::pumpFor(10ms);
            EXPECT_EQ(panel->outlet_selectedDate()->text().toStdString(), "6/2/2019");
            apptest::saveScreenshot(&window, "settings_picasa_page_with_date");
            QTest::mouseClick(page.outlet_doneButton(), Qt::LeftButton);
            ASSERT_TRUE(apptest::waitUntil(
                [&] { return events.finishedCalls == 1 || !alerts.recorder->alerts().empty(); }, 30000ms));
            ASSERT_EQ(events.finishedCalls, 1);
            ASSERT_TRUE(page.serviceSettings()->backupFrom().has_value());
        }
        pinned.reset();
        ASSERT_TRUE(std::filesystem::exists(drive.settingsFile(kPicasaId)));
        standIn.clearRequests();

        // The program backs the drive up as it stands.
        auto first = e2e::runBackup(app, drive.dir.path(), account, "harbour-pw", work.path());
        ASSERT_EQ(first.exitCode, 0) << first.output;
        const auto albums = standIn.albums();
        ASSERT_EQ(albums.size(), 3u);
        EXPECT_TRUE(standIn.requestsUnder(std::string(PicasaStandIn::kMediaPrefix) + albums[0].id + "/").empty());
        EXPECT_FALSE(standIn.requestsUnder(std::string(PicasaStandIn::kMediaPrefix) + albums[1].id + "/").empty());
        EXPECT_FALSE(standIn.requestsUnder(std::string(PicasaStandIn::kMediaPrefix) + albums[2].id + "/").empty());
        EXPECT_TRUE(standIn.requestsUnder(PicasaStandIn::kSignInPath).size() >= 1u);
        standIn.clearRequests();

        auto second = e2e::runBackup(app, drive.dir.path(), account, "harbour-pw", work.path());
        ASSERT_EQ(second.exitCode, 0) << second.output;
        EXPECT_TRUE(standIn.requestsUnder(PicasaStandIn::kMediaPrefix).empty());
        EXPECT_TRUE(standIn.requestsUnder(PicasaStandIn::kThumbPrefix).empty());
        EXPECT_TRUE(alerts.recorder->alerts().empty());
    }
}
#endif

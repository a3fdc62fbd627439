// The Facebook page's advanced options and its termination, with the real
// Facebook plug-in's settings on a temp drive: the panel folds out under the
// signed-in group and moves Done and Cancel down; Done stores what it shows,
// Cancel stores nothing; termination No leaves the service alone and Yes
// removes it, also when its items are already gone.
#include "AppTestSupport.h"
#include "E2eSupport.h"
#include "ServiceFacadeTestSupport.h"
#include "SettingsPageTestSupport.h"

#include "app/KTAdvanceOptionsController.h"
#include "app/KTBackupTerminationController.h"
#include "app/KTOAuthSettingsViewController.h"
#include "app/KTTypeListController.h"
#include "appcore/KTUtilities.h"
#include "common/KTLanguage.h"
#include "device/DeviceStorage.h"
#include "host/KTServiceSettingController.h"
#include "host/PluginRepository.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <fstream>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace settingstest;

namespace {

constexpr const char* kFacebookId = "65EC33E2-40FF-4E28-9785-FD578B62AE89";
// Done and Cancel move down by this much while the panel is open.
constexpr int kShift = 150;

// The application folder's plug-ins loaded, a drive, and a Facebook service
// saved on it with the token a grant leaves.
class FacebookPageRig {
public:
    FacebookPageRig() : config({kFacebookId}), plugins(app.path()) {}

    // The page's view sits in the rig's window and the page reports to the given events, so the
    // returned page must be gone before either of them.
    std::unique_ptr<KTFacebookSettingsViewController> openPage(PageEvents& events) {
        return openServicePage<KTFacebookSettingsViewController>(window, kFacebookId, events);
    }

    // Saves the service as a granted page does.
    void configure(PageEvents& events) {
        // The page is local and closes on return, so a later openPage starts from the saved
        // settings. Saving also counts as one finished call in the events, which the tests have to
        // include in their totals.
        auto page = openPage(events);
        ASSERT_TRUE(page->serviceSettings());
        page->serviceSettings()->setServiceOAuthToken(std::string("GrantedToken0123"));
        page->onDone();
        ASSERT_TRUE(std::filesystem::exists(drive.settingsFile(kFacebookId)));
    }

    // The service as the drive now holds it.
    std::shared_ptr<KTServiceSettings> stored() {
        return KTServiceSettingController::sharedController()->settingsForService(kFacebookId);
    }

    // Members are built in this order and destroyed in reverse. The application copy has to come
    // before the plug-ins, which the constructor loads from its path, and the window comes last so
    // that it goes first.
    sfsupport::LiveConfig config;
    e2e::AppCopy app;
    AppPlugins plugins;
    InternetProbe probe;
    RecordingAlerts::Scope alerts;
    HostDrive drive;
    QWidget window;
};

}  // namespace

TEST(IntegrationSettingsFacebookPanel, TerminationNoLeavesTheServiceYesRemovesIt) {
    // The second pass deletes the items before confirming, so the termination has to succeed with
    // the folder and the database already missing.
    for (bool removeFirst : {false, true}) {
        SCOPED_TRACE(removeFirst ? "items already missing" : "all items present");
        FacebookPageRig rig;
        PageEvents events;
        rig.configure(events);
        // A failed assertion inside configure returns only from configure. Without this check the
        // test would go on with a service that was never saved.
        ASSERT_FALSE(HasFatalFailure());
        const auto serviceFolder = rig.drive.dir.path() / "Stratoharbor/Facebook";
        const auto database = DeviceStorage::itemDatabasePath(rig.drive.mountPoint(), kFacebookId);
        // Plants one backed-up post and a database to be removed. Each stream has its own braces,
        // so the file is written out and closed before the termination looks at it.
        std::filesystem::create_directories(serviceFolder / "Wall Posts");
        { std::ofstream(serviceFolder / "Wall Posts/1000_2001.xml") << "<post/>"; }
        { std::ofstream(database) << "items"; }

        auto page = rig.openPage(events);
        ASSERT_FALSE(page->showingSignIn());
        page->onAdvance();
        // The pointer is borrowed from the page. After the confirmed deletion the page has no
        // panel any more, so it must not be used past that click.
        KTAdvanceOptionsController* panel = page->advanceController();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(panel->outlet_terminateButton()->isVisible());
        QTest::mouseClick(panel->outlet_terminateButton(), Qt::LeftButton);
        ASSERT_NE(panel->confirmation(), nullptr);
        apptest::saveScreenshot(&rig.window, "settings_facebook_termination_confirmation");
        // Back is the No answer. It closes only the confirmation: the same panel object stays
        // open, the files stay, and neither a notification nor a cancel call goes out.
        QTest::mouseClick(panel->confirmation()->outlet_backButton(), Qt::LeftButton);
        EXPECT_EQ(panel->confirmation(), nullptr);
        EXPECT_EQ(page->advanceController(), panel);
        EXPECT_TRUE(std::filesystem::exists(rig.drive.settingsFile(kFacebookId)));
        EXPECT_TRUE(std::filesystem::exists(serviceFolder / "Wall Posts/1000_2001.xml"));
        EXPECT_EQ(events.count(kServiceBackupTerminateNotification), 0);
        EXPECT_EQ(events.cancelCalls, 0);

        if (removeFirst) {
            std::filesystem::remove_all(serviceFolder);
            std::filesystem::remove(database);
        }
        // Taken while the panel is open, so this is the lowered position. After the termination
        // folds the panel away, Done must be 150 higher: a y of 600 would become 450.
        const QPoint doneBefore = page->outlet_doneButton()->pos();
        QTest::mouseClick(panel->outlet_terminateButton(), Qt::LeftButton);
        ASSERT_NE(panel->confirmation(), nullptr);
        QTest::mouseClick(panel->confirmation()->outlet_deleteButton(), Qt::LeftButton);
        // Lets the event loop run briefly, so that work put off by the click is done before the
        // results are read.
        apptest::pumpFor(20ms);
        EXPECT_EQ(page->advanceController(), nullptr);
        EXPECT_EQ(page->outlet_doneButton()->pos(), doneBefore - QPoint(0, kShift));
        EXPECT_FALSE(std::filesystem::exists(rig.drive.settingsFile(kFacebookId)));
        EXPECT_FALSE(std::filesystem::exists(database));
        EXPECT_FALSE(std::filesystem::exists(serviceFolder / "Wall Posts/1000_2001.xml"));
        EXPECT_EQ(events.count(kServiceBackupTerminateNotification), 1);
        // A termination reaches the page's delegate as a cancel, not as a finish, besides its own
        // notification.
        EXPECT_EQ(events.cancelCalls, 1);
        EXPECT_FALSE(KTServiceSettingController::sharedController()->isServiceConfigured(kFacebookId));
        // Holds in both passes: items that were already missing are no reason for an alert.
        EXPECT_TRUE(rig.alerts.recorder->alerts().empty());
    }
}

TEST(IntegrationSettingsFacebookPanel, DoneStoresWhatThePanelShowsAndCancelStoresNothing) {
    for (bool done : {true, false}) {
        SCOPED_TRACE(done ? "done" : "cancel");
        FacebookPageRig rig;
        PageEvents events;
        rig.configure(events);
        ASSERT_FALSE(HasFatalFailure());
        // The starting state is asserted so that each later change can be seen: enabled goes off,
        // a missing date gets a value, and several types shrink to one. With a single type,
        // picking the first would change nothing.
        const auto before = rig.stored();
        ASSERT_TRUE(before);
        ASSERT_TRUE(before->enabled());
        ASSERT_FALSE(before->backupFrom().has_value());
        const auto allTypes = before->dataTypes().value_or(std::vector<std::string>{});
        ASSERT_GT(allTypes.size(), 1u);

        auto page = rig.openPage(events);
        // Both positions are taken with the panel closed. They serve twice: shifted by 150 while
        // it is open, and unchanged once it is folded away.
        const QPoint doneAt = page->outlet_doneButton()->pos();
        const QPoint cancelAt = page->outlet_cancelButton()->pos();
        QTest::mouseClick(page->outlet_advanceButton(), Qt::LeftButton);
        KTAdvanceOptionsController* panel = page->advanceController();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->view()->parentWidget(), page->view());
        EXPECT_TRUE(panel->view()->isVisible());
        EXPECT_EQ(page->outlet_doneButton()->pos(), doneAt + QPoint(0, kShift));
        EXPECT_EQ(page->outlet_cancelButton()->pos(), cancelAt + QPoint(0, kShift));
        EXPECT_EQ(panel->mediaTypes().value_or(std::vector<std::string>{}), allTypes);

        // Off, newer than a day, and only the first type.
        QTest::mouseClick(panel->outlet_enableServiceButton(), Qt::LeftButton);
        // The switch acts on the page's settings object at once, before Done. The cancel pass
        // therefore has to show that the change does not reach the stored service.
        EXPECT_FALSE(page->serviceSettings()->enabled());
        panel->outlet_backupDateButton()->click();
        ASSERT_NE(panel->calendar(), nullptr);
        // The choice is handed to the panel as the calendar would report it, so the test does not
        // depend on which month the calendar shows.
        panel->calendarDidSelectDate(panel->calendar(), "03/10/2012");
        EXPECT_EQ(panel->outlet_selectedDate()->text().toStdString(), "03/10/2012");
        panel->outlet_limitFileTypesButton()->click();
        ASSERT_NE(panel->checklist(), nullptr);
        panel->typeListControllerSelectedMediaType(panel->checklist(), {allTypes.front()});
        EXPECT_FALSE(panel->outlet_selectedTypes()->text().isEmpty());
        apptest::saveScreenshot(&rig.window, std::string("settings_facebook_advanced_") + (done ? "done" : "cancel"));

        if (done) {
            QTest::mouseClick(page->outlet_doneButton(), Qt::LeftButton);
            const auto after = rig.stored();
            ASSERT_TRUE(after);
            EXPECT_FALSE(after->enabled());
            // The stored date is not the text shown in the panel but its converted form, so the
            // expected value goes through the same conversion.
            EXPECT_EQ(after->backupFrom(), KTUtilities::convertToDateString("03/10/2012"));
            EXPECT_EQ(after->dataTypes(), std::optional<std::vector<std::string>>({allTypes.front()}));
            // Storing the options must not lose the token, or the user would have to sign in
            // again.
            EXPECT_EQ(after->serviceOAuthToken(), std::optional<std::string>("GrantedToken0123"));
            // One finished call comes from configure and one from this Done. In the cancel pass
            // only the first remains.
            EXPECT_EQ(events.finishedCalls, 2);
        } else {
            QTest::mouseClick(page->outlet_cancelButton(), Qt::LeftButton);
            const auto after = rig.stored();
            ASSERT_TRUE(after);
            EXPECT_TRUE(after->enabled());
            EXPECT_FALSE(after->backupFrom().has_value());
            EXPECT_EQ(after->dataTypes().value_or(std::vector<std::string>{}), allTypes);
            EXPECT_EQ(events.count(kServiceCanceledConfiguringNotification), 1);
            EXPECT_EQ(events.finishedCalls, 1);
        }
        // Folding the panel away puts Done and Cancel back.
        QTest::mouseClick(page->outlet_advanceButton(), Qt::LeftButton);
        // The same button opens and closes the panel. The page object is still alive after Done or
        // Cancel, as those only notify its delegate here.
        EXPECT_EQ(page->advanceController(), nullptr);
        EXPECT_EQ(page->outlet_doneButton()->pos(), doneAt);
        EXPECT_EQ(page->outlet_cancelButton()->pos(), cancelAt);
        EXPECT_TRUE(rig.alerts.recorder->alerts().empty());
    }
}

// The Picasa settings page with the real engine on temp drives and the real
// Picasa plug-in against its loopback stand-in: what each sign-in outcome
// leaves in the alert, the record, the drive, the notifications and the
// main window's calls; content keys; a full drive; a write that fails; and
// terminating the service.
#include "AppTestSupport.h"
#include "E2eSupport.h"
#include "ServiceFacadeTestSupport.h"
#include "SettingsPageTestSupport.h"

#include "app/KTAdvanceOptionsController.h"
#include "app/KTBackupTerminationController.h"
#include "app/KTPicasaSettingsViewController.h"
#include "app/KTTransparentContainer.h"
#include "common/KTLanguage.h"
#include "host/KTServiceSettingController.h"
#include "host/PluginRepository.h"
#include "platform/VolumeSpace.h"
#include "PlatformSeams.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace std::chrono_literals;
using namespace settingstest;

namespace {

// The drive files the settings and the item database under this id, the latter as the id plus
// ".db", so the tests also use it to find both on disk.
constexpr const char* kPicasaId = "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35";

// Falls back to the key when the language has no such string, so a missing text shows up in a
// failed comparison under its key's name.
std::string text(const std::string& key) { return KTLanguage::localizedString(key).value_or(key); }
// Fills in the service name at every "{0}". The search restarts from the front after each
// replacement and still ends, because "Picasa" contains no "{0}" itself.
std::string noConnectionText() {
    std::string t = text("Error_304");
    for (auto at = t.find("{0}"); at != std::string::npos; at = t.find("{0}")) t.replace(at, 3, "Picasa");
    return t;
}

// The application folder with Picasa pointed at a running stand-in, its
// plug-ins loaded, a probe that says the internet is there, and alerts
// recorded.
class PicasaRig {
public:
    PicasaRig() : config({kPicasaId}) {
        standIn.start();
        app.pointAt(standIn, 1);
        plugins = std::make_unique<AppPlugins>(app.path());
    }

    // A page on the service as the main window makes it, in a window of the
    // main window's size.
    std::unique_ptr<KTPicasaSettingsViewController> openPage(PageEvents& events) {
        return openServicePage<KTPicasaSettingsViewController>(window, kPicasaId, events, 300);
    }

    static void type(KTPicasaSettingsViewController& page, const std::string& user, const std::string& password) {
        // As the fields report an edit: the page hears each field's change.
        page.outlet_userName()->setText(QString::fromStdString(user));
        // Reported before the password is set, so the page goes through the state of a new user
        // name beside the old password, as it would with a person typing.
        page.controlTextDidChange();
        page.outlet_password()->setText(QString::fromStdString(password));
        page.controlTextDidChange();
    }

    // Done, then the verdict: the test's pop-up is gone again.
    bool doneAndWait(KTPicasaSettingsViewController& page) {
        // Counted before the click, so an alert raised during the click itself is not missed, and
        // alerts from earlier steps do not end the wait.
        const auto alertsBefore = alerts.recorder->alerts().size();
        QTest::mouseClick(page.outlet_doneButton(), Qt::LeftButton);
        // Either sign ends the wait: the pop-up is gone, or one more alert than before was
        // recorded. A page that opens no pop-up at all satisfies the first at once. False means
        // that neither came within 30 seconds; true does not tell success from failure, so callers
        // check the outcome themselves.
        return apptest::waitUntil(
            [&] { return !page.connectionPopup() || alerts.recorder->alerts().size() > alertsBefore; }, 30000ms);
    }

    // A running total for the life of the rig, since nothing here clears the recorded requests:
    // two sign-ins on one rig give 2.
    std::size_t signInRequests() const { return standIn.requestsUnder(PicasaStandIn::kSignInPath).size(); }

    sfsupport::LiveConfig config;
    PicasaStandIn standIn;
    e2e::AppCopy app;
    std::unique_ptr<AppPlugins> plugins;
    InternetProbe probe;
    RecordingAlerts::Scope alerts;
    QWidget window;
};

}  // namespace

// Each case gets its own rig, drive and event record, so the counts below start from zero and no
// outcome leaks into the next one.
TEST(IntegrationSettingsCredentialPage, EachSignInOutcomeLeavesAlertRecordDriveAndCallsAsItShould) {
    struct Case {
        const char* name;
        // Run after the page is open and before anything is typed, so the page itself comes up
        // under normal conditions and only the sign-in meets the trouble.
        std::function<void(PicasaRig&)> arrange;
        bool rightPassword;
        std::string alertKey;  // empty: none
        bool configured;
        // False only for a refusal: the service has then judged the credentials. When it could not
        // be reached nothing is known against them, so the record keeps them.
        bool keepsTypedCredentials;
        bool askedService;
    };
    const Case cases[] = {
        {"accepted", [](PicasaRig&) {}, true, "", true, true, true},
        {"refused", [](PicasaRig& r) { r.standIn.setRejectSignIn(true); }, false, "GmailSetting_lblInvalidUserPassword",
         false, false, true},
        {"service stopped", [](PicasaRig& r) { r.standIn.stop(); }, true, "Error_304", false, true, false},
        {"untrusted certificate", [](PicasaRig& r) { r.standIn.setWrongCertificate(true); }, true, "Error_304", false,
         true, false},
        {"no internet", [](PicasaRig& r) { r.probe.cutOff(); }, true, "Error_304", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PicasaRig rig;
        HostDrive drive;
        PageEvents events;
        auto page = rig.openPage(events);
        EXPECT_FALSE(page->outlet_doneButton()->isEnabled());
        c.arrange(rig);
        // The right password holds &, =, + and %, which have a meaning of their own in
        // form-encoded data, so it arrives whole only if it is escaped. The refused case types
        // "wrong", which is looked for in the field afterwards.
        const std::string password = c.rightPassword ? "p&ss=w+rd%1" : "wrong";
        PicasaRig::type(*page, "stand.in.user@example.com", password);
        ASSERT_TRUE(page->outlet_doneButton()->isEnabled());
        ASSERT_TRUE(rig.doneAndWait(*page));
        if (std::string(c.name) == "accepted") apptest::saveScreenshot(&rig.window, "settings_picasa_page_saved");

        const auto alerts = rig.alerts.recorder->alerts();
        if (c.alertKey.empty()) {
            // The streamed front() is evaluated only when the check fails, and then the list has
            // at least one entry.
            EXPECT_TRUE(alerts.empty()) << alerts.front().informativeText;
        } else {
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].informativeText, c.alertKey == "Error_304" ? noConnectionText() : text(c.alertKey));
            EXPECT_EQ(alerts[0].messageText, text("Stratoharbor™Software"));
        }
        auto service = page->serviceSettings();
        // One expectation covers the record's flag, the settings file on the drive, the
        // notification and the delegate call: they must all happen together or not at all.
        EXPECT_EQ(service->configured(), c.configured);
        EXPECT_EQ(std::filesystem::exists(drive.settingsFile(kPicasaId)), c.configured);
        EXPECT_EQ(events.count(kServiceConfiguredNotification), c.configured ? 1 : 0);
        EXPECT_EQ(events.finishedCalls, c.configured ? 1 : 0);
        if (c.configured) {
            EXPECT_EQ(events.lastFinished, service);
        }
        if (c.keepsTypedCredentials) {
            EXPECT_EQ(service->authID(), std::optional<std::string>("stand.in.user@example.com"));
        } else {
            EXPECT_FALSE(service->authID().has_value());
            EXPECT_FALSE(service->authPassword().has_value());
            // The fields keep what was typed.
            EXPECT_EQ(page->outlet_password()->text().toStdString(), "wrong");
        }
        EXPECT_EQ(rig.signInRequests() > 0, c.askedService);
    }
}

TEST(IntegrationSettingsCredentialPage, TheConnectionPopupCoversTheWindowWhileTheTestRuns) {
    PicasaRig rig;
    HostDrive drive;
    PageEvents events;
    auto page = rig.openPage(events);
    std::atomic<bool> release{false};
    // Holds each request until release is set, which keeps the sign-in test running while the
    // window is examined. The hold ends after 500 rounds of 10 ms, about 5 seconds, even if
    // release is never set. The flag is atomic so that a hook on another thread sees the change.
    rig.standIn.setRequestHook([&release](const PicasaStandIn::Request&) {
        for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(10ms);
    });
    PicasaRig::type(*page, "stand.in.user@example.com", "p&ss=w+rd%1");
    QTest::mouseClick(page->outlet_doneButton(), Qt::LeftButton);
    // No events are pumped between the click and this check, so the pop-up and its container must
    // be created within the click itself.
    ASSERT_NE(page->connectionPopup(), nullptr);
    ASSERT_NE(page->transparentContainer(), nullptr);
    EXPECT_EQ(page->transparentContainer()->geometry(), rig.window.rect());
    apptest::pumpFor(50ms);
    apptest::saveScreenshot(&rig.window, "settings_picasa_connection_popup");
    release = true;
    // Waits for the delegate call and not for the pop-up, so the two checks after it show that the
    // pop-up and the container are already gone once the page reports that it has finished.
    ASSERT_TRUE(apptest::waitUntil([&] { return events.finishedCalls == 1; }, 30000ms));
    EXPECT_EQ(page->connectionPopup(), nullptr);
    EXPECT_EQ(page->transparentContainer(), nullptr);
}

TEST(IntegrationSettingsCredentialPage, ContentKeyIsMadeOnceAndOnlyOnAProtectedDrive) {
    for (bool isProtected : {true, false}) {
        SCOPED_TRACE(isProtected ? "protected" : "unprotected");
        PicasaRig rig;
        HostDrive drive(isProtected ? std::optional<std::string>("drive-pw") : std::nullopt);
        PageEvents events;
        auto page = rig.openPage(events);
        // Cleared first, so a key found after the sign-in can only have been made by it.
        page->serviceSettings()->setCEK(std::nullopt);
        PicasaRig::type(*page, "stand.in.user@example.com", "p&ss=w+rd%1");
        ASSERT_TRUE(rig.doneAndWait(*page));
        ASSERT_EQ(events.finishedCalls, 1);
        const auto key = page->serviceSettings()->cEK();
        if (!isProtected) {
            // No key and an empty key both count as none.
            EXPECT_FALSE(key.has_value() && !key->empty());
            continue;
        }
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->size(), 36u);
        // Signing in again (retyped credentials run the test again) keeps the key.
        PicasaRig::type(*page, "stand.in.user@example.com", "p&ss=w+rd%1");
        // The same text typed again still counts as a change: what matters is the edit, not a
        // comparison of values. This makes the second Done run a real sign-in, hence the two
        // requests expected below.
        ASSERT_TRUE(page->isCredentialsChanged());
        ASSERT_TRUE(rig.doneAndWait(*page));
        // An alert would explain a missing second finish, so its text is reported as a failure
        // before the counts are checked.
        for (const auto& alert : rig.alerts.recorder->alerts()) ADD_FAILURE() << alert.informativeText;
        EXPECT_EQ(events.finishedCalls, 2);
        EXPECT_EQ(page->serviceSettings()->cEK(), key);
        EXPECT_EQ(rig.signInRequests(), 2u);
    }
}

TEST(IntegrationSettingsCredentialPage, AFullDriveRefusesANewServiceButSavesAConfiguredOne) {
    PicasaRig rig;
    HostDrive drive;
    PageEvents events;
    auto page = rig.openPage(events);
    // Gives the same answer for every path: 32ull << 30 is 34,359,738,368, against a mere 1000.
    const auto fullDrive = [](const std::filesystem::path&) {
        return std::optional<VolumeInfo>(VolumeInfo{32ull << 30, 1000});
    };
    {
        // The pretended full drive lasts only to the end of this block. The typed credentials stay
        // in the page, so the next Done succeeds without typing them again.
        ScopedVolumeSpaceQuery full(fullDrive);
        PicasaRig::type(*page, "stand.in.user@example.com", "p&ss=w+rd%1");
        // Called directly and checked without waiting, because the refusal comes before any
        // sign-in is started.
        page->onDone();
        ASSERT_EQ(rig.alerts.recorder->alerts().size(), 1u);
        EXPECT_EQ(rig.alerts.recorder->alerts()[0].informativeText, text("Error_513"));
        EXPECT_EQ(page->connectionPopup(), nullptr);
        EXPECT_EQ(rig.signInRequests(), 0u);
        EXPECT_FALSE(std::filesystem::exists(drive.settingsFile(kPicasaId)));
    }

    // Configured while there was room; then the drive fills up.
    ASSERT_TRUE(rig.doneAndWait(*page));
    ASSERT_EQ(events.finishedCalls, 1);
    ScopedVolumeSpaceQuery full(fullDrive);
    auto reopened = rig.openPage(events);
    ASSERT_TRUE(reopened->serviceSettings()->configured());
    reopened->onDone();  // unchanged: saved at once, without a test
    // Two finishes but one sign-in: the first save ran the test, the reopened page saved without
    // it. The single alert is still the one from the refusal above.
    EXPECT_EQ(events.finishedCalls, 2);
    EXPECT_EQ(events.count(kServiceConfiguredNotification), 2);
    EXPECT_EQ(rig.signInRequests(), 1u);
    EXPECT_EQ(rig.alerts.recorder->alerts().size(), 1u);
}

TEST(IntegrationSettingsCredentialPage, AFailedWriteIsReportedAndNotPostedAsConfigured) {
    // Both ways to a save are tried: straight from Done with unchanged credentials, and after a
    // sign-in that succeeds.
    for (bool retype : {false, true}) {
        SCOPED_TRACE(retype ? "after a sign-in test" : "configured and unchanged");
        PicasaRig rig;
        HostDrive drive;
        PageEvents events;
        // Keeps the configured record alive after the first page is gone, so the second page can
        // be given the very same one.
        std::shared_ptr<KTServiceSettings> saved;
        {
            auto first = rig.openPage(events);
            PicasaRig::type(*first, "stand.in.user@example.com", "p&ss=w+rd%1");
            ASSERT_TRUE(rig.doneAndWait(*first));
            ASSERT_EQ(events.finishedCalls, 1);
            saved = first->serviceSettings();
        }
        // The settings file can no longer be replaced.
        std::filesystem::remove(drive.settingsFile(kPicasaId));
        // A directory with something in it now stands at the file's path. A file can neither be
        // opened for writing there nor renamed over it, and unlike a permission change this also
        // holds for a privileged user.
        std::filesystem::create_directories(drive.settingsFile(kPicasaId) / "in-the-way");
        // Built by hand around the saved record, since the drive no longer has a settings file to
        // read it from.
        auto page = std::make_unique<KTPicasaSettingsViewController>();
        page->setServiceSettings(saved);
        page->setDelegate(&events);
        page->view()->setParent(&rig.window);
        page->view()->show();
        ASSERT_TRUE(page->serviceSettings()->configured());
        if (retype) {
            PicasaRig::type(*page, "stand.in.user@example.com", "p&ss=w+rd%1");
            ASSERT_TRUE(rig.doneAndWait(*page));
        } else {
            page->onDone();
        }
        const auto alerts = rig.alerts.recorder->alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].informativeText, text("Error_513"));
        // Still the one finish and the one notification from the first page: the failed save adds
        // neither, the record stays configured and the page stays open.
        EXPECT_EQ(events.finishedCalls, 1);
        EXPECT_EQ(events.count(kServiceConfiguredNotification), 1);
        EXPECT_TRUE(page->serviceSettings()->configured());
        EXPECT_TRUE(page->view()->isVisible());
    }
}

TEST(IntegrationSettingsCredentialPage, CancelRestoresTheCredentialsAndPostsOnlyTheCancel) {
    PicasaRig rig;
    HostDrive drive;
    PageEvents events;
    {
        auto first = rig.openPage(events);
        PicasaRig::type(*first, "stand.in.user@example.com", "p&ss=w+rd%1");
        ASSERT_TRUE(rig.doneAndWait(*first));
    }
    auto page = rig.openPage(events);
    auto service = page->serviceSettings();
    // Cancel goes back to these previous values, so they are set to the saved credentials before
    // anything else is typed.
    service->setPreviousAuthID(service->authID());
    service->setPreviousPassword(service->authPassword());
    PicasaRig::type(*page, "someone.else@example.com", "other");
    // Moves the typed text from the fields into the record. Without this the record would still
    // hold the old credentials, and the checks after Cancel would pass with nothing restored.
    page->populateServiceSettings();
    EXPECT_EQ(service->authID(), std::optional<std::string>("someone.else@example.com"));
    QTest::mouseClick(page->outlet_cancelButton(), Qt::LeftButton);
    EXPECT_EQ(service->authID(), std::optional<std::string>("stand.in.user@example.com"));
    EXPECT_EQ(service->authPassword(), std::optional<std::string>("p&ss=w+rd%1"));
    EXPECT_EQ(events.count(kServiceCanceledConfiguringNotification), 1);
    // The one finish belongs to the first page's save. Cancel is announced by its notification
    // alone; the delegate's cancel call is not made, unlike after a termination.
    EXPECT_EQ(events.finishedCalls, 1);
    EXPECT_EQ(events.cancelCalls, 0);
}

TEST(IntegrationSettingsCredentialPage, TerminationYesRemovesTheServiceNoLeavesItAlone) {
    for (bool removeFirst : {false, true}) {
        SCOPED_TRACE(removeFirst ? "items already missing" : "all items present");
        PicasaRig rig;
        HostDrive drive;
        PageEvents events;
        {
            auto first = rig.openPage(events);
            PicasaRig::type(*first, "stand.in.user@example.com", "p&ss=w+rd%1");
            ASSERT_TRUE(rig.doneAndWait(*first));
        }
        auto page = rig.openPage(events);
        page->onAdvance();
        KTAdvanceOptionsController* panel = page->advanceController();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(panel->outlet_terminateButton()->isVisible());
        QTest::mouseClick(panel->outlet_terminateButton(), Qt::LeftButton);
        ASSERT_NE(panel->confirmation(), nullptr);
        apptest::saveScreenshot(&rig.window, "settings_termination_confirmation");
        // Going back closes only the confirmation: the same options panel stays open, the settings
        // file is still there and nothing is posted.
        QTest::mouseClick(panel->confirmation()->outlet_backButton(), Qt::LeftButton);
        EXPECT_EQ(panel->confirmation(), nullptr);
        EXPECT_EQ(page->advanceController(), panel);
        EXPECT_TRUE(std::filesystem::exists(drive.settingsFile(kPicasaId)));
        EXPECT_EQ(events.count(kServiceBackupTerminateNotification), 0);

        // In the second round the database and the settings file are already gone when Delete is
        // pressed, and termination must still end the same way, without stopping at a missing
        // item.
        if (removeFirst)
            std::filesystem::remove_all(drive.dir.path() / "Stratoharbor/Settings" / (std::string(kPicasaId) + ".db"));
        if (removeFirst) std::filesystem::remove(drive.settingsFile(kPicasaId));
        QTest::mouseClick(panel->outlet_terminateButton(), Qt::LeftButton);
        ASSERT_NE(panel->confirmation(), nullptr);
        QTest::mouseClick(panel->confirmation()->outlet_deleteButton(), Qt::LeftButton);
        apptest::pumpFor(20ms);
        // The page has let go of its options controller by now, so panel must not be used from
        // here on.
        EXPECT_EQ(page->advanceController(), nullptr);
        EXPECT_FALSE(std::filesystem::exists(drive.settingsFile(kPicasaId)));
        EXPECT_FALSE(
            std::filesystem::exists(drive.dir.path() / "Stratoharbor/Settings" / (std::string(kPicasaId) + ".db")));
        EXPECT_EQ(events.count(kServiceBackupTerminateNotification), 1);
        // Termination leaves the page through the delegate's cancel call, and the notification is
        // posted once, for Delete and not for the earlier Back.
        EXPECT_EQ(events.cancelCalls, 1);
        EXPECT_FALSE(KTServiceSettingController::sharedController()->isServiceConfigured(kPicasaId));
    }
}

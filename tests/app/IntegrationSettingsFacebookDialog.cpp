// The Facebook authorisation dialog in the real web engine against its
// loopback stand-in: the approval by script, the redirect caught and never
// loaded, one report, refusal, mixed case, no redirect and a foreign
// authority; then the Facebook page storing and saving the granted token.
#include "AppSeams.h"
#include "AppTestSupport.h"
#include "CommonSeams.h"
#include "E2eSupport.h"
#include "FacebookGrantStandIn.h"
#include "ServiceFacadeTestSupport.h"
#include "SettingsPageTestSupport.h"

#include "app/KTFacebookOAuthWindow.h"
#include "app/KTOAuthSettings.h"
#include "app/KTOAuthSettingsViewController.h"
#include "app/WebEngineSupport.h"
#include "common/KTLanguage.h"
#include "host/KTServiceSettingController.h"
#include "host/PluginRepository.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace settingstest;

namespace {

// The page test uses this one id to load the configuration, to look up the service and to find its
// saved settings file, so the three have to agree.
constexpr const char* kFacebookId = "65EC33E2-40FF-4E28-9785-FD578B62AE89";

// Keeps reports in a list instead of only the last one, so that a second report for the same
// sign-in shows up as a size of 2. A result without a value is still a report: that is how a
// refusal arrives.
struct DialogRecorder : KTFBOAuthDelegate {
    void fbOAuthManagerDidAuthenticateWith(KTFacebookOAuthWindow*, const KTOAuthResult& result) override {
        results.push_back(result);
    }
    void windowShouldClose(KTFacebookOAuthWindow*) override { ++closes; }
    std::vector<KTOAuthResult> results;
    int closes = 0;
};

struct Overrides {
    explicit Overrides(const FacebookGrantStandIn& standIn)
        : grant{{KTOAuthSettings::kFacebookURL, standIn.origin()},
                {KTOAuthSettings::kCaFile, standIn.caFile().string()}} {}
    ScopedOAuthOverrides grant;
};

}  // namespace

TEST(IntegrationFacebookOAuthWindow, TheRedirectGivesOneReportAndIsNeverLoaded) {
    using Switch = FacebookGrantStandIn::Switch;
    // Reporting and having a token are separate expectations. A refusal is reported without a
    // value (true, false), while a page that never redirects leaves the delegate uncalled (false,
    // false).
    struct Case {
        const char* name;
        Switch what;
        bool reports;
        bool token;
    } cases[] = {
        {"granted", Switch::None, true, true},
        {"refused", Switch::Refuse, true, false},
        {"mixed-case redirect", Switch::MixedCaseRedirect, true, true},
        {"no redirect", Switch::NoRedirect, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FacebookGrantStandIn standIn;
        Overrides overrides(standIn);
        standIn.setApplicationId("1234567890");
        standIn.setSwitch(c.what);
        DialogRecorder recorder;
        KTFacebookOAuthWindow dialog("1234567890");
        dialog.setOAuthdelegate(&recorder);
        dialog.show();
        ASSERT_TRUE(approveFacebookGrant(dialog.page()));
        EXPECT_TRUE(standIn.dialogQueryValid());
        if (std::string(c.name) == "granted") apptest::saveScreenshot(&dialog, "settings_facebook_dialog");
        if (c.reports) {
            ASSERT_TRUE(apptest::waitUntil([&] { return !recorder.results.empty(); }, 20000ms));
        } else {
            // Where no report is expected there is no event to wait for, so the event loop simply
            // runs for a while and the count is taken afterwards.
            apptest::pumpFor(1500ms);
        }
        // The wait above ends at the first report. This extra time lets a repeated one arrive,
        // which would make the count 2 and fail the check below.
        apptest::pumpFor(300ms);
        // This has to be an assertion that stops the test, because the lines below index the first
        // result.
        ASSERT_EQ(recorder.results.size(), c.reports ? 1u : 0u);
        if (c.reports) {
            EXPECT_EQ(recorder.results[0].has_value(), c.token);
            if (c.token) {
                EXPECT_EQ(recorder.results[0]->at("service.authToken"), standIn.token());
            }
        }
        for (const auto& path : standIn.requests())
            EXPECT_EQ(KTFacebookOAuthWindow::isRedirect("http://127.0.0.1" + path), false) << path;
        // The page's own address is checked too: the token is taken from the redirect before the
        // page moves there, so the page must still stand on some other address.
        EXPECT_FALSE(KTFacebookOAuthWindow::isRedirect(dialog.page()->url().toEncoded().toStdString()));
    }
}

// As root the application shows only its own pages: the dialog, which is
// Facebook's page, is not loaded; it says that signing in cannot be done so
// and how to start the application as the user, and nothing reaches the
// service.
TEST(IntegrationFacebookOAuthWindow, AsRootTheDialogSaysHowToSignInAndAsksTheServiceNothing) {
    FacebookGrantStandIn standIn;
    Overrides overrides(standIn);
    standIn.setApplicationId("1234567890");
    // Set before the first dialog is built and kept until the test ends, so the dialogs of all
    // three languages are made under it.
    apptest::ScopedLocalPagesOnly localPagesOnly(true);
    for (const char* culture : {"en-US", "fr-FR", "ja-JP"}) {
        SCOPED_TRACE(culture);
        ScopedApplicationLanguage language{std::string(culture)};
        DialogRecorder recorder;
        KTFacebookOAuthWindow dialog("1234567890");
        dialog.setOAuthdelegate(&recorder);
        dialog.show();
        apptest::pumpFor(500ms);
        EXPECT_EQ(dialog.webView(), nullptr);
        EXPECT_EQ(dialog.page(), nullptr);
        ASSERT_NE(dialog.notice(), nullptr);
        EXPECT_TRUE(dialog.notice()->isVisible());
        // The expected text is built from the same localised string as the notice, with the
        // service name put over the three characters of {0}.
        std::string said = KTLanguage::localizedString("Error_WebSignInAsRoot").value_or("?");
        said.replace(said.find("{0}"), 3, "Facebook");
        EXPECT_EQ(dialog.notice()->text().toStdString(), said);
        // Comparing with the localised string alone would also pass if a translation left out the
        // command, so the word itself is looked for in each language.
        EXPECT_NE(said.find("sudo"), std::string::npos);
        // The whole notice shows.
        EXPECT_LE(dialog.notice()->heightForWidth(dialog.notice()->width()), dialog.notice()->height());
        EXPECT_TRUE(standIn.requests().empty());
        EXPECT_TRUE(recorder.results.empty());
        apptest::saveScreenshot(&dialog, std::string("settings_facebook_dialog_as_root_") + culture);
        QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
        // The recorder is new for each language, so the count is 1 and not a running total.
        EXPECT_EQ(recorder.closes, 1);
    }
}

TEST(IntegrationFacebookOAuthWindow, AForeignAuthorityIsRefusedAndTheParameterRulesHold) {
    FacebookGrantStandIn standIn(true);
    Overrides overrides(standIn);
    DialogRecorder recorder;
    bool finished = false;
    // Starts as true so that only a loadFinished signal carrying false can satisfy the check
    // below; an untouched value would fail it.
    bool ok = true;
    {
        // The inner block destroys the dialog while the recorder and the two flags still exist,
        // since the delegate pointer and the lambda refer to them.
        KTFacebookOAuthWindow dialog("1234567890");
        QObject::connect(dialog.page(), &QWebEnginePage::loadFinished, [&](bool result) {
            finished = true;
            ok = result;
        });
        dialog.setOAuthdelegate(&recorder);
        ASSERT_TRUE(apptest::waitUntil([&] { return finished; }, 20000ms));
        EXPECT_FALSE(ok);
        EXPECT_TRUE(standIn.requests().empty());
        EXPECT_TRUE(recorder.results.empty());
        QTest::mouseClick(dialog.closeButton(), Qt::LeftButton);
        EXPECT_EQ(recorder.closes, 1);
    }
    // The value runs from the name to the next & or to the end, after # as well as after ?, and
    // the name matches in either case. A later = belongs to the value, so a=b stays whole, and
    // t%2B is returned without decoding. A missing name gives no value, not an empty one.
    struct P {
        std::string address;
        std::optional<std::string> value;
    } params[] = {
        {"http://h/x#access_token=abc", "abc"},
        {"http://h/x?ACCESS_TOKEN=a=b&expires_in=1", "a=b"},
        {"http://h/x#expires_in=1&access_token=t%2B&x", "t%2B"},
        {"http://h/x?error=access_denied", std::nullopt},
    };
    for (const auto& p : params)
        EXPECT_EQ(KTFacebookOAuthWindow::extractParameter("access_token=", p.address), p.value) << p.address;
}

TEST(IntegrationSettingsFacebookPage, AGrantIsStoredAndSavedAndARefusalLeavesTheServiceUnconfigured) {
    sfsupport::LiveConfig config({kFacebookId});
    e2e::AppCopy app;
    AppPlugins plugins(app.path());
    InternetProbe probe;
    RecordingAlerts::Scope alerts;
    HostDrive drive;
    PageEvents events;
    FacebookGrantStandIn standIn;
    Overrides overrides(standIn);
    // Declared outside the loop so that the view of each page has a parent that outlives the page.
    QWidget window;
    window.resize(993, 707);
    window.show();

    // The refusal goes first, while the service is still unconfigured; after a saved grant its
    // check for that would say nothing. The alerts and the page events are shared by both passes,
    // so their counts run on.
    for (bool refuse : {true, false}) {
        SCOPED_TRACE(refuse ? "refused" : "granted");
        KTFacebookSettingsViewController page;
        page.setServiceSettings(KTServiceSettingController::sharedController()->settingsForService(kFacebookId));
        ASSERT_TRUE(page.serviceSettings());
        page.setDelegate(&events);
        page.view()->setParent(&window);
        page.view()->show();
        standIn.setApplicationId(page.serviceSettings()->serviceAppID().value_or(""));
        standIn.setSwitch(refuse ? FacebookGrantStandIn::Switch::Refuse : FacebookGrantStandIn::Switch::None);
        QTest::mouseClick(page.accessButton(), Qt::LeftButton);
        ASSERT_NE(page.oAuthWindow(), nullptr);
        ASSERT_TRUE(approveFacebookGrant(page.oAuthWindow()->page()));
        // The page drops its window once it has dealt with the report, so the alerts and the
        // settings are read only after that.
        ASSERT_TRUE(apptest::waitUntil([&] { return page.oAuthWindow() == nullptr; }, 20000ms));
        if (refuse) {
            ASSERT_EQ(alerts.recorder->alerts().size(), 1u);
            EXPECT_EQ(alerts.recorder->alerts()[0].informativeText,
                      KTLanguage::localizedString("GmailSetting_lblInvalidUserPassword").value_or(""));
            EXPECT_TRUE(page.showingSignIn());
            EXPECT_FALSE(page.outlet_doneButton()->isEnabled());
            EXPECT_FALSE(page.serviceSettings()->configured());
            continue;
        }
        // Still the one alert of the refused pass: the grant has added none.
        EXPECT_EQ(alerts.recorder->alerts().size(), 1u);
        EXPECT_FALSE(page.showingSignIn());
        EXPECT_EQ(page.serviceSettings()->serviceOAuthToken(), std::optional<std::string>(standIn.token()));
        apptest::saveScreenshot(&window, "settings_facebook_page_granted");
        QTest::mouseClick(page.outlet_doneButton(), Qt::LeftButton);
        EXPECT_TRUE(std::filesystem::exists(drive.settingsFile(kFacebookId)));
        // Done is clicked only in the granted pass, so one finished call covers both passes.
        EXPECT_EQ(events.finishedCalls, 1);
    }
}

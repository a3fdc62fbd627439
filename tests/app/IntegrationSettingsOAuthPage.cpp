// The Twitter and Flickr settings pages with the real engine on a temp
// drive, the real plug-ins for their default settings, and the grants
// against their loopback stand-ins: the PIN window, the completion panel,
// what a grant or a failure leaves on the page, and saving.
#include "AppTestSupport.h"
#include "E2eSupport.h"
#include "FlickrGrantStandIn.h"
#include "ServiceFacadeTestSupport.h"
#include "SettingsPageTestSupport.h"
#include "TwitterGrantStandIn.h"

#include "app/KTOAuthSettings.h"
#include "app/KTOAuthSettingsViewController.h"
#include "app/KTSettingsPageSupport.h"
#include "app/KTTransparentContainer.h"
#include "common/KTLanguage.h"
#include "host/KTServiceSettingController.h"
#include "host/PluginRepository.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace settingstest;

namespace {

constexpr const char* kTwitterId = "19DDD688-4255-4218-946A-DF2C5B253133";
constexpr const char* kFlickrId = "3FE69A98-1196-42ED-90B1-078D5C6F9F0B";

// Falls back to the key itself, so a missing text shows up by its name in a failed comparison.
std::string text(const std::string& key) { return KTLanguage::localizedString(key).value_or(key); }

// Holds what the Twitter and Flickr tests share. The drive is left out, because one test needs it
// made with a password argument and the others do not.
class OAuthRig {
public:
    // The opener keeps addresses in the rig instead of starting a browser. Its lambda holds this,
    // so the rig must stay where it was built, and the list is declared before the opener so that
    // it exists for as long as the opener does.
    OAuthRig()
        : config({kTwitterId, kFlickrId}), plugins(app.path()), browser([this](const std::string& address) {
              opened.push_back(address);
              return true;
          }) {
        window.resize(993, 707);
        window.show();
    }
    template <class Page>
    std::unique_ptr<Page> openPage(const std::string& id, PageEvents& events) {
        return openServicePage<Page>(window, id, events, 300);
    }

    sfsupport::LiveConfig config;
    e2e::AppCopy app;
    AppPlugins plugins;
    InternetProbe probe;
    RecordingAlerts::Scope alerts;
    std::vector<std::string> opened;
    ScopedBrowserOpener browser;
    QWidget window;
};

// The options are derived from the page's own settings record, so the page has to be open and have
// its settings before this is called.
std::unique_ptr<TwitterGrantStandIn> twitterFor(const KTServiceSettings& record) {
    auto standIn = std::make_unique<TwitterGrantStandIn>(twitterGrantOptions(record));
    return standIn;
}

// Takes the latest address, because each successful start of a sign-in opens another one and the
// PIN belongs to that attempt. Gives an empty PIN when nothing was opened.
std::string pinFrom(const TwitterGrantStandIn& standIn, const std::vector<std::string>& opened) {
    return opened.empty() ? std::string() : pinForOpenedAddress(standIn, opened.back());
}

// The text has to go in first: Done is disabled while the field is empty and would ignore the
// click. The click also ends the window, so callers must ask the page for its PIN window again
// instead of keeping the pointer.
void typePin(KTTwitterPinWindow* window, const std::string& pin) {
    window->pinTextField()->setText(QString::fromStdString(pin));
    QTest::mouseClick(window->doneButton(), Qt::LeftButton);
}

}  // namespace

TEST(IntegrationSettingsOAuthPage, TwitterPinGrantFailsOnAWrongPinThenSavesTheGrantedToken) {
    OAuthRig rig;
    HostDrive drive(std::string("drive-pw"));
    PageEvents events;
    auto page = rig.openPage<KTTwitterSettingsViewController>(kTwitterId, events);
    ASSERT_TRUE(page->serviceSettings());
    // Clears the key first, so that the 36 characters found after the grant can only have been set
    // since.
    page->serviceSettings()->setCEK(std::nullopt);
    EXPECT_TRUE(page->showingSignIn());
    EXPECT_FALSE(page->outlet_doneButton()->isEnabled());
    auto standIn = twitterFor(*page->serviceSettings());
    auto grant = useTwitterGrant(*standIn);

    QTest::mouseClick(page->accessButton(), Qt::LeftButton);
    // There is no wait here: the request token must have been fetched and the address opened by
    // the time the click returns.
    ASSERT_NE(page->pinWindow(), nullptr);
    ASSERT_NE(page->transparentContainer(), nullptr);
    ASSERT_EQ(rig.opened.size(), 1u);
    apptest::saveScreenshot(&rig.window, "settings_twitter_pin_window");
    EXPECT_FALSE(page->pinWindow()->doneButton()->isEnabled());
    typePin(page->pinWindow(), "000000");
    EXPECT_EQ(page->pinWindow(), nullptr);
    // Stops the test on a wrong count, since the next line reads the first alert.
    ASSERT_EQ(rig.alerts.recorder->alerts().size(), 1u);
    EXPECT_EQ(rig.alerts.recorder->alerts()[0].informativeText, text("TwitterSetting_lblInvalidUserPassword__Text"));
    // The rejected PIN must not stay behind in the settings, where a later save would store it.
    EXPECT_FALSE(page->serviceSettings()->serviceTokenVerifier().has_value());
    EXPECT_TRUE(page->showingSignIn());
    EXPECT_FALSE(page->outlet_doneButton()->isEnabled());

    // The failed attempt leaves the page ready for another. This click starts a whole new sign-in
    // and opens a second address, and the right PIN is read from that one.
    QTest::mouseClick(page->accessButton(), Qt::LeftButton);
    ASSERT_NE(page->pinWindow(), nullptr);
    typePin(page->pinWindow(), pinFrom(*standIn, rig.opened));
    EXPECT_EQ(page->pinWindow(), nullptr);
    // The count is still the one alert from the wrong PIN; the grant that worked adds none.
    EXPECT_EQ(rig.alerts.recorder->alerts().size(), 1u);
    EXPECT_FALSE(page->showingSignIn());
    EXPECT_TRUE(page->outlet_doneButton()->isEnabled());
    auto service = page->serviceSettings();
    EXPECT_EQ(service->serviceOAuthToken(), std::optional<std::string>(standIn->options().accessToken));
    EXPECT_EQ(service->serviceTokenSecret(), std::optional<std::string>(standIn->options().accessSecret));
    ASSERT_TRUE(service->cEK().has_value());
    EXPECT_EQ(service->cEK()->size(), 36u);
    apptest::saveScreenshot(&rig.window, "settings_twitter_page_granted");

    QTest::mouseClick(page->outlet_doneButton(), Qt::LeftButton);
    EXPECT_TRUE(std::filesystem::exists(drive.settingsFile(kTwitterId)));
    EXPECT_EQ(events.count(kServiceConfiguredNotification), 1);
    EXPECT_EQ(events.finishedCalls, 1);
    // Covers both attempts: the one with the wrong PIN also has to be signed correctly, so it
    // failed because of the PIN and not the signature.
    for (const auto& r : standIn->requests()) EXPECT_TRUE(r.signatureValid) << r.path;
}

TEST(IntegrationSettingsOAuthPage, ARefusedRequestTokenClosesThePinWindowWithTheFailureAlert) {
    OAuthRig rig;
    HostDrive drive;
    PageEvents events;
    auto page = rig.openPage<KTTwitterSettingsViewController>(kTwitterId, events);
    auto standIn = twitterFor(*page->serviceSettings());
    auto grant = useTwitterGrant(*standIn);
    // Set before the click, because the request token is the first thing a sign-in asks for.
    standIn->setSwitch(TwitterGrantStandIn::Switch::RefuseRequestToken);
    QTest::mouseClick(page->accessButton(), Qt::LeftButton);
    // The window and its container are already gone when the click returns, so a refusal needs no
    // further action from the user.
    EXPECT_EQ(page->pinWindow(), nullptr);
    EXPECT_EQ(page->transparentContainer(), nullptr);
    ASSERT_EQ(rig.alerts.recorder->alerts().size(), 1u);
    EXPECT_EQ(rig.alerts.recorder->alerts()[0].informativeText, text("TwitterSetting_lblInvalidUserPassword__Text"));
    // The address can only be made with a request token, so a refusal at this step means that the
    // browser is never asked.
    EXPECT_TRUE(rig.opened.empty());
    EXPECT_TRUE(page->showingSignIn());

    // Without internet: the alert names the service and no window opens.
    rig.probe.cutOff();
    QTest::mouseClick(page->accessButton(), Qt::LeftButton);
    EXPECT_EQ(page->pinWindow(), nullptr);
    ASSERT_EQ(rig.alerts.recorder->alerts().size(), 2u);
    EXPECT_NE(rig.alerts.recorder->alerts()[1].informativeText.find("Twitter"), std::string::npos);
    // The one request is the refused one from before. Without internet the page gives its alert
    // before it asks the service for anything.
    EXPECT_EQ(standIn->requests().size(), 1u);
}

TEST(IntegrationSettingsOAuthPage, FlickrGrantCompletesThroughThePanelAndCancelKeepsPolling) {
    OAuthRig rig;
    HostDrive drive;
    PageEvents events;
    auto page = rig.openPage<KTFlickrSettingsViewController>(kFlickrId, events);
    // This is the page's own settings object, so what the grant writes can be read here later
    // without asking the page again.
    auto record = page->serviceSettings();
    FlickrGrantStandIn standIn(flickrGrantOptions(*record));
    auto grant = useFlickrGrant(standIn);

    QTest::mouseClick(page->accessButton(), Qt::LeftButton);
    ASSERT_NE(page->flickrPanel(), nullptr);
    EXPECT_FALSE(page->flickrPanel()->outlet_completeOathButton()->isEnabled());
    // Unlike the Twitter page, this one opens the address some time after the click, so the test
    // has to wait for it.
    ASSERT_TRUE(apptest::waitUntil([&] { return !rig.opened.empty(); }));
    apptest::saveScreenshot(&rig.window, "settings_flickr_completion_panel");
    // Cancel closes the panel; the grant goes on and its token still counts.
    QTest::mouseClick(page->flickrPanel()->outlet_cancelButton(), Qt::LeftButton);
    EXPECT_EQ(page->flickrPanel(), nullptr);
    // Approved only after the panel has closed, so the token can arrive only through polling that
    // went on without a panel.
    standIn.approve();
    ASSERT_TRUE(apptest::waitUntil([&] { return page->tokenDict().has_value(); }, 15000ms));

    QTest::mouseClick(page->accessButton(), Qt::LeftButton);  // a new grant, a new panel
    ASSERT_NE(page->flickrPanel(), nullptr);
    ASSERT_TRUE(apptest::waitUntil(
        [&] { return page->flickrPanel() && page->flickrPanel()->outlet_completeOathButton()->isEnabled(); }, 15000ms));
    QTest::mouseClick(page->flickrPanel()->outlet_completeOathButton(), Qt::LeftButton);
    EXPECT_FALSE(page->showingSignIn());
    EXPECT_TRUE(page->outlet_doneButton()->isEnabled());
    // The token and the frob are in the settings after Complete, before Done saves them.
    EXPECT_EQ(record->serviceOAuthToken(), std::optional<std::string>(standIn.options().token));
    EXPECT_EQ(record->serviceFrob(), std::optional<std::string>(standIn.options().frob));
    QTest::mouseClick(page->outlet_doneButton(), Qt::LeftButton);
    EXPECT_TRUE(std::filesystem::exists(drive.settingsFile(kFlickrId)));
    EXPECT_EQ(events.finishedCalls, 1);
    for (const auto& call : standIn.calls()) {
        EXPECT_TRUE(call.signatureValid) << call.method;
        // Two grants were started here, the first left running by Cancel. Their calls must still
        // follow one another, never starting before the previous one is answered.
        EXPECT_FALSE(call.overlapped) << call.method;
    }
}

TEST(IntegrationSettingsOAuthPage, FlickrPollingStopsWhenThePageGoesAwayOrCompletesWithoutAToken) {
    OAuthRig rig;
    HostDrive drive;
    PageEvents events;
    auto page = rig.openPage<KTFlickrSettingsViewController>(kFlickrId, events);
    auto record = page->serviceSettings();
    FlickrGrantStandIn standIn(flickrGrantOptions(*record));
    auto grant = useFlickrGrant(standIn);
    // Counts only the polls for the token: the comparison adds 1 for a matching method and 0 for
    // others, such as the call that starts the grant.
    auto tokenCalls = [&standIn] {
        std::size_t n = 0;
        for (const auto& c : standIn.calls()) n += c.method == "flickr.auth.getToken";
        return n;
    };

    // Complete before the token came: Done off, the grant dropped.
    QTest::mouseClick(page->accessButton(), Qt::LeftButton);
    ASSERT_TRUE(apptest::waitUntil([&] { return !rig.opened.empty(); }));
    // Calls the page directly, since the Complete button is disabled until a token has come and a
    // click could not reach this case.
    page->flickrOAuthReceivedToken(page->flickrPanel());
    EXPECT_EQ(page->authManager(), nullptr);
    EXPECT_FALSE(page->outlet_doneButton()->isEnabled());
    // Nothing is expected to happen, so there is no event to wait for. The loop runs on and the
    // count is taken afterwards.
    apptest::pumpFor(3500ms);
    EXPECT_EQ(tokenCalls(), 0u);

    // A page that goes away stops its grant.
    QTest::mouseClick(page->accessButton(), Qt::LeftButton);
    // The list keeps the address of the dropped grant, so the new one is the second entry.
    ASSERT_TRUE(apptest::waitUntil([&] { return rig.opened.size() == 2; }));
    // Waits for the first poll, which shows that the grant really is running when the page is
    // destroyed.
    ASSERT_TRUE(apptest::waitUntil([&] { return tokenCalls() == 1; }, 8000ms));
    // The approval comes after the page is gone. Polling that had survived would ask again and
    // make the count 2, so a count that stays at 1 shows that it ended with the page.
    page.reset();
    standIn.approve();
    apptest::pumpFor(3500ms);
    EXPECT_EQ(tokenCalls(), 1u);
    EXPECT_EQ(events.finishedCalls, 0);
}

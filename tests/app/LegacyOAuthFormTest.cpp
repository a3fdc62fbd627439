// The first-generation Twitter form on the application's Twitter grant,
// against the loopback grant stand-in: the PIN window, the PIN the browser
// page gives, and what the setup form host holds afterwards.
#include "AppTestSupport.h"
#include "E2eSupport.h"
#include "FacebookGrantStandIn.h"
#include "FlickrGrantStandIn.h"
#include "ManualMainThread.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"
#include "SettingsPageTestSupport.h"
#include "TwitterGrantStandIn.h"

#include "app/legacy/FacebookBackupForm.h"
#include "app/legacy/FlickrBackupForm.h"
#include "app/QtMainThread.h"

#include "app/KTOAuthSettings.h"
#include "app/KTSettingsPageSupport.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "app/legacy/TwitterBackupForm.h"
#include "appcore/KTUtilities.h"
#include "AppSeams.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "host/PluginRepository.h"
#include "host/ServiceFacade.h"
#include "platform/DateFormat.h"
#include "PlatformSeams.h"

#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

class LegacyOAuthFormTest : public ::testing::Test {
protected:
    LegacyOAuthFormTest() {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_browserOpenerSeam.emplace([this](const std::string& address) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_opened.push_back(address);
            return true;
        });
        // The plug-in's record as the host would find it: the client identification of the service.
        m_oAuthFormSettingsSourceSeam.emplace([this](const std::string& name) {
            auto s = std::make_shared<KTServiceSettings>();
            s->setServiceName(name);
            s->setAuthMechanism(std::string("OAuth"));
            s->setServiceConsumerKey(m_standIn.options().consumerKey);
            s->setServiceConsumerSecret(m_standIn.options().consumerSecret);
            return s;
        });
        m_window.resize(993, 685);
        m_host = new KTRVSetupFormUI("Twitter", &m_window);
        m_host->setGeometry(300, 0, 655, 500);
        m_form = new TwitterBackupForm(m_host);
        m_window.show();
    }
    ~LegacyOAuthFormTest() override {
        m_oAuthFormSettingsSourceSeam.reset();
        m_browserOpenerSeam.reset();
        KTLanguage::reset();
    }
    // The PIN the authorisation page opened in the browser gives.
    std::string pinFromBrowser() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_opened.empty()) return {};
        const std::string marker = "/oauth/authorize?oauth_token=";
        const auto at = m_opened.back().find(marker);
        if (at == std::string::npos || m_opened.back().rfind(m_standIn.origin(), 0) != 0) return {};
        return m_standIn.pinFor(m_opened.back().substr(at + marker.size()));
    }

    TwitterGrantStandIn m_standIn;
    ScopedOAuthOverrides m_grant{{KTOAuthSettings::kTwitterURL, m_standIn.origin()},
                                 {KTOAuthSettings::kCaFile, m_standIn.caFile().string()}};
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
    QWidget m_window;
    KTRVSetupFormUI* m_host = nullptr;
    TwitterBackupForm* m_form = nullptr;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedBrowserOpener> m_browserOpenerSeam;
    std::optional<ScopedOAuthFormSettingsSource> m_oAuthFormSettingsSourceSeam;
};

}  // namespace

TEST_F(LegacyOAuthFormTest, PinFromTheBrowserGrantsTheTokenTheHostHolds) {
    m_form->setupFormForService(false);
    EXPECT_TRUE(m_form->accessButton()->isVisible());
    EXPECT_FALSE(m_host->doneButton()->isEnabled());
    EXPECT_EQ(m_host->serviceSettings(), nullptr);

    QTest::mouseClick(m_form->accessButton(), Qt::LeftButton);
    ASSERT_NE(m_form->pinWindow(), nullptr);
    EXPECT_TRUE(m_form->pinWindow()->isVisible());
    EXPECT_FALSE(m_form->accessButton()->isEnabled());
    // An empty PIN cannot be confirmed.
    EXPECT_FALSE(m_form->pinDoneButton()->isEnabled());
    const std::string pin = pinFromBrowser();
    ASSERT_FALSE(pin.empty());
    QTest::keyClicks(m_form->pinText(), QString::fromStdString(pin));
    EXPECT_TRUE(m_form->pinDoneButton()->isEnabled());
    apptest::saveScreenshot(&m_window, "legacy_twitter_pin_window");
    QTest::mouseClick(m_form->pinDoneButton(), Qt::LeftButton);

    EXPECT_TRUE(apptest::waitUntil([&] { return m_form->overlay() == nullptr; }));
    EXPECT_FALSE(m_form->accessButton()->isVisible());
    EXPECT_EQ(m_form->twitterText()->text(), "Twitter access PIN is setup");
    ASSERT_NE(m_host->serviceSettings(), nullptr);
    EXPECT_EQ(m_host->serviceSettings()->serviceOAuthToken(), m_standIn.options().accessToken);
    EXPECT_EQ(m_host->serviceSettings()->serviceTokenSecret(), m_standIn.options().accessSecret);
    EXPECT_EQ(m_host->serviceSettings()->serviceTokenVerifier(), pin);
    EXPECT_TRUE(m_host->doneButton()->isEnabled());
    EXPECT_FALSE(m_host->userNameField()->isVisible());
    apptest::saveScreenshot(&m_window, "legacy_twitter_form_configured");
}

// A PIN the service refuses, and the PIN window cancelled: no grant reaches
// the host and its Done stays off; Cancel offers the access button again.
TEST_F(LegacyOAuthFormTest, RefusedPinOrCancelLeavesTheHostWithoutAGrant) {
    struct Case {
        const char* name;
        bool cancel;
        bool accessEnabledAfter;
    };
    const Case cases[] = {{"wrong PIN", false, false}, {"cancelled", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* form = new TwitterBackupForm(m_host);
        form->show();
        form->setupFormForService(false);
        QTest::mouseClick(form->accessButton(), Qt::LeftButton);
        ASSERT_NE(form->pinWindow(), nullptr);
        if (c.cancel) {
            QTest::mouseClick(form->pinCancelButton(), Qt::LeftButton);
        } else {
            QTest::keyClicks(form->pinText(), "000000");
            QTest::mouseClick(form->pinDoneButton(), Qt::LeftButton);
        }
        EXPECT_TRUE(apptest::waitUntil([&] { return form->overlay() == nullptr; }));
        EXPECT_EQ(m_host->serviceSettings(), nullptr);
        EXPECT_FALSE(m_host->doneButton()->isEnabled());
        EXPECT_EQ(form->accessButton()->isEnabled(), c.accessEnabledAfter);
        delete form;
    }
}

// Shown for a configured service the sign-in part goes, the status line
// moves to y 340 at its own x and the host holds the plug-in's record with
// Done on; shown again as not configured the sign-in part comes back. The
// host of an OAuth service never offers a user name and password.
TEST_F(LegacyOAuthFormTest, ConfiguredStateHidesTheSignInPart) {
    auto* untagged = new QLabel("other", m_form);
    untagged->setProperty("tag", 1110);
    untagged->show();
    const QRect status = Legacy::frameOf(m_form->twitterText());
    EXPECT_FALSE(m_host->userNameField()->isVisible());
    m_form->setupFormForService(true);
    EXPECT_FALSE(m_form->accessButton()->isVisible());
    EXPECT_TRUE(untagged->isVisible());
    EXPECT_TRUE(m_host->doneButton()->isEnabled());
    EXPECT_EQ(Legacy::imageName(m_host->doneImageL()), "RoundButton.png");
    ASSERT_NE(m_host->serviceSettings(), nullptr);
    EXPECT_EQ(m_host->serviceSettings()->serviceName(), std::optional<std::string>("Twitter"));
    EXPECT_TRUE(m_form->twitterText()->isVisible());
    EXPECT_EQ(Legacy::frameOf(m_form->twitterText()), QRect(status.x(), 340, status.width(), status.height()));
    m_form->setupFormForService(false);
    EXPECT_TRUE(m_form->accessButton()->isVisible());
    EXPECT_FALSE(m_host->doneButton()->isEnabled());
    EXPECT_EQ(Legacy::imageName(m_host->doneImageL()), "without-done.png");
    EXPECT_FALSE(m_host->userNameField()->isVisible());
}

// Each OAuth form's texts come from its keys in the application's language
// (a key the table lacks shows as itself), and the form lies over its whole host.
TEST(LegacyOAuthFormTexts, EachFormShowsItsTextsOverItsHost) {
    ScopedApplicationLanguage english(std::string("en-US"));
    const auto text = [](const char* key) {
        return QString::fromStdString(KTLanguage::localizedString(key).value_or(""));
    };
    struct Case {
        const char* service;
        std::function<QWidget*(KTRVSetupFormUI*)> make;
        std::vector<std::pair<const char*, const char*>> labels;  // field, key
        const char* accessKey;
    };
    const std::pair<const char*, const char*> common[] = {
        {"myTEXT", "My"}, {"itemsTEXT", "Items"}, {"setupTEXT", "Setup"}};
    const Case cases[] = {
        {"Facebook",
         [](KTRVSetupFormUI* h) { return new FacebookBackupForm(h); },
         {{"setupYourServiceTEXT", "FacebookSetting_lblSetupYrFacebookBackup_Text"},
          {"facebookBackupTEXT", "FacebookBackup"},
          {"whyClickHereTEXT", "FacebookSetting_lblWhyClickHere_Text"}},
         "FacebookSetting_BtnGetFacebookAccess_Text"},
        {"Flickr",
         [](KTRVSetupFormUI* h) { return new FlickrBackupForm(h); },
         {{"setupYourServiceTEXT", "FlickrSetting_lblSetupUrFlickrBackup_Text"},
          {"flickrBackupTEXT", "FlickrBackup"},
          {"whyClickHereTEXT", "FacebookSetting_lblWhyClickHere_Text"}},
         "FlickrSetting_btnGetFlickrAccess_Text"},
        {"Twitter",
         [](KTRVSetupFormUI* h) { return new TwitterBackupForm(h); },
         {{"setupYourServiceTEXT", "TwitterSetting_lblSetupUrTwitterBackup_Text"},
          {"twitterBackupTEXT", "TwitterBackup"}},
         "TwitterSetting_btnGetTwitterAccess__Text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.service);
        QWidget window;
        window.resize(993, 685);
        auto* host = new KTRVSetupFormUI(c.service, &window);
        Legacy::place(host, 300, 5, 655, 500);
        QWidget* form = c.make(host);
        window.show();
        EXPECT_EQ(form->geometry(), host->rect());
        auto labels = c.labels;
        labels.insert(labels.end(), std::begin(common), std::end(common));
        for (const auto& [field, key] : labels) {
            auto* label = form->findChild<QLabel*>(field);
            ASSERT_NE(label, nullptr) << field;
            EXPECT_FALSE(label->text().isEmpty()) << field;
            EXPECT_EQ(label->text(), text(key)) << field;
            EXPECT_TRUE(label->isVisible()) << field;
        }
        auto* access = form->findChild<QPushButton*>(QString("get%1AccessButton").arg(c.service));
        ASSERT_NE(access, nullptr);
        EXPECT_EQ(access->text(), text(c.accessKey));
        EXPECT_EQ(Legacy::frameOf(access), LegacyOAuthForm::kAccessButtonFrame);
        // The why text, where a form has one, is the link to the maker's home page.
        if (auto* why = form->findChild<QLabel*>("whyClickHereTEXT")) {
            std::vector<std::string> opened;
            {
                ScopedBrowserOpener browser([&opened](const std::string& address) {
                    opened.push_back(address);
                    return true;
                });
                QTest::mouseClick(why, Qt::LeftButton);
            }
            const auto links = KTUtilities::applicationLinks();
            ASSERT_TRUE(links && links->homePageURL());
            EXPECT_EQ(opened, std::vector<std::string>{*links->homePageURL()});
        }
        // The host's own texts show above the form.
        EXPECT_EQ(host->doneText()->text(), text("GmailSetting_btnDone_Text"));
        EXPECT_EQ(host->cancelText()->text(), text("GmailSetting_lnkCancel_Text"));
        EXPECT_TRUE(host->doneButton()->isVisible());
        apptest::saveScreenshot(&window, std::string("legacy_") + c.service + "_form");
    }
}

namespace {

// The Flickr form over the Flickr grant stand-in, on a main loop whose clock
// the test moves, so the token polling runs when the test says.
class LegacyFlickrFormTest : public ::testing::Test {
protected:
    LegacyFlickrFormTest() : m_manual(std::make_shared<ManualMainThread>()) {
        m_mainThreadSeam.emplace(m_manual);
        m_browserOpenerSeam.emplace([this](const std::string&) {
            m_browserOpened = true;
            return true;
        });
        m_oAuthFormSettingsSourceSeam.emplace([this](const std::string& name) {
            auto s = std::make_shared<KTServiceSettings>();
            s->setServiceName(name);
            s->setAuthMechanism(std::string("OAuth"));
            s->setServiceAPIKey(m_standIn.options().apiKey);
            s->setServiceAPISecret(m_standIn.options().sharedSecret);
            return s;
        });
        m_window = std::make_unique<QWidget>();
        m_window->resize(993, 685);
        m_host = new KTRVSetupFormUI("Flickr", m_window.get());
        m_host->setGeometry(300, 0, 655, 500);
        m_form = new FlickrBackupForm(m_host);
        m_window->show();
    }
    ~LegacyFlickrFormTest() override {
        m_window.reset();
        // Replies still on their way land on this loop, not the next one.
        std::this_thread::sleep_for(50ms);
        m_manual->drain();
        m_oAuthFormSettingsSourceSeam.reset();
        m_browserOpenerSeam.reset();
        m_mainThreadSeam.reset();
    }
    bool settle(const std::function<bool()>& done) {
        for (int i = 0; i < 1000; ++i) {
            m_manual->drain();
            QCoreApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }

    FlickrGrantStandIn m_standIn;
    ScopedOAuthOverrides m_grant{{KTOAuthSettings::kFlickrRestURL, m_standIn.restUrl()},
                                 {KTOAuthSettings::kFlickrAuthURL, m_standIn.authUrl()},
                                 {KTOAuthSettings::kCaFile, m_standIn.caFile().string()}};
    std::shared_ptr<ManualMainThread> m_manual;
    std::atomic<bool> m_browserOpened{false};
    RecordingAlerts::Scope m_alerts;
    std::unique_ptr<QWidget> m_window;
    KTRVSetupFormUI* m_host = nullptr;
    FlickrBackupForm* m_form = nullptr;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedMainThread> m_mainThreadSeam;
    std::optional<ScopedBrowserOpener> m_browserOpenerSeam;
    std::optional<ScopedOAuthFormSettingsSource> m_oAuthFormSettingsSourceSeam;
};

}  // namespace

TEST_F(LegacyFlickrFormTest, GrantArrivingWhileTheWindowIsOpenConfiguresTheFormOnComplete) {
    m_form->setupFormForService(false);
    QTest::mouseClick(m_form->accessButton(), Qt::LeftButton);
    ASSERT_NE(m_form->flickrWindow(), nullptr);
    EXPECT_FALSE(m_form->accessButton()->isEnabled());
    ASSERT_TRUE(settle([&] { return m_browserOpened.load(); }));
    apptest::saveScreenshot(m_window.get(), "legacy_flickr_completion_window");
    m_standIn.approve();
    m_manual->advance(3000ms);
    ASSERT_TRUE(settle([&] { return !m_form->tokenDict().empty(); }));
    // The grant alone changes nothing the user sees.
    EXPECT_NE(m_form->flickrWindow(), nullptr);
    EXPECT_EQ(m_host->serviceSettings(), nullptr);
    EXPECT_FALSE(m_host->doneButton()->isEnabled());

    QTest::mouseClick(m_form->completeButton(), Qt::LeftButton);
    EXPECT_TRUE(settle([&] { return m_form->overlay() == nullptr; }));
    ASSERT_NE(m_host->serviceSettings(), nullptr);
    EXPECT_EQ(m_host->serviceSettings()->serviceOAuthToken(), m_standIn.options().token);
    EXPECT_EQ(m_host->serviceSettings()->serviceFrob(), m_standIn.options().frob);
    EXPECT_TRUE(m_host->doneButton()->isEnabled());
    EXPECT_FALSE(m_form->accessButton()->isVisible());
    EXPECT_EQ(m_form->flickrText()->text(), "Flickr access is setup");
    EXPECT_TRUE(m_alerts.recorder->alerts().empty());
}

// Complete before any grant says the sign-in failed and offers the access
// button again; a configured form keeps the host's Done on after Cancel.
TEST_F(LegacyFlickrFormTest, CompleteWithoutAGrantAndCancel) {
    struct Case {
        const char* name;
        bool configured;
        bool complete;
        std::size_t alerts;
        bool hostDone;
    };
    const Case cases[] = {{"complete too early", false, true, 1, false},
                          {"cancel", false, false, 0, false},
                          {"cancel when configured", true, false, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = m_alerts.recorder->alerts().size();
        m_form->setupFormForService(c.configured);
        m_host->setServiceSettings(nullptr);
        m_form->authenticate();
        ASSERT_NE(m_form->flickrWindow(), nullptr);
        QTest::mouseClick(c.complete ? m_form->completeButton() : m_form->cancelButton(), Qt::LeftButton);
        EXPECT_TRUE(settle([&] { return m_form->overlay() == nullptr; }));
        EXPECT_EQ(m_alerts.recorder->alerts().size(), before + c.alerts);
        if (c.alerts) {
            EXPECT_EQ(m_alerts.recorder->alerts().back().messageText, "Invalid username and password");
        }
        EXPECT_TRUE(m_form->accessButton()->isEnabled());
        EXPECT_EQ(m_host->serviceSettings(), nullptr);
        EXPECT_EQ(m_host->doneButton()->isEnabled(), c.hostDone);
    }
}

// The Facebook form on the application's sign-in dialog against the grant
// stand-in: a granted token reaches the host with Done on; a refusal leaves
// the host without a grant and Done off.
TEST(IntegrationLegacyFacebookForm, TheDialogsTokenReachesTheHost) {
    struct Case {
        const char* name;
        bool refuse;
    };
    const Case cases[] = {{"granted", false}, {"refused", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FacebookGrantStandIn standIn;
        ScopedOAuthOverrides grant(
            {{KTOAuthSettings::kFacebookURL, standIn.origin()}, {KTOAuthSettings::kCaFile, standIn.caFile().string()}});
        standIn.setApplicationId("1234567890");
        standIn.setSwitch(c.refuse ? FacebookGrantStandIn::Switch::Refuse : FacebookGrantStandIn::Switch::None);
        ScopedOAuthFormSettingsSource records([](const std::string& name) {
            auto s = std::make_shared<KTServiceSettings>();
            s->setServiceName(name);
            s->setAuthMechanism(std::string("OAuth"));
            s->setServiceAppID(std::string("1234567890"));
            return s;
        });
        {
            QWidget window;
            window.resize(993, 685);
            auto* host = new KTRVSetupFormUI("Facebook", &window);
            host->setGeometry(300, 0, 655, 500);
            auto* form = new FacebookBackupForm(host);
            window.show();
            form->setupFormForService(false);
            QTest::mouseClick(form->accessButton(), Qt::LeftButton);
            ASSERT_NE(form->dialog(), nullptr);
            EXPECT_TRUE(host->popupView()->isVisible());
            EXPECT_FALSE(form->accessButton()->isEnabled());
            ASSERT_TRUE(settingstest::approveFacebookGrant(form->dialog()->webView()->page()));
            if (!c.refuse) apptest::saveScreenshot(&window, "legacy_facebook_dialog");
            ASSERT_TRUE(apptest::waitUntil([&] { return form->dialog() == nullptr; }, 20000ms));
            EXPECT_FALSE(host->popupView()->isVisible());
            if (c.refuse) {
                EXPECT_EQ(host->serviceSettings(), nullptr);
                EXPECT_FALSE(host->doneButton()->isEnabled());
                EXPECT_TRUE(form->accessButton()->isVisible());
            } else {
                ASSERT_NE(host->serviceSettings(), nullptr);
                EXPECT_EQ(host->serviceSettings()->serviceOAuthToken(), standIn.token());
                EXPECT_TRUE(host->doneButton()->isEnabled());
                EXPECT_FALSE(form->accessButton()->isVisible());
                EXPECT_EQ(form->facebookText()->text(), "Facebook access is setup");
            }
            apptest::pumpFor(100ms);
        }
    }
}

namespace {

constexpr const char* kTwitterId = "19DDD688-4255-4218-946A-DF2C5B253133";
constexpr const char* kFlickrId = "3FE69A98-1196-42ED-90B1-078D5C6F9F0B";
constexpr const char* kFacebookId = "65EC33E2-40FF-4E28-9785-FD578B62AE89";

// The real Twitter and Flickr plug-in modules of a copy of the built
// application, listed in the application configuration, and a prepared drive
// the host works on: the forms start from the plug-ins' own records.
class LegacyOAuthSaveTest : public ::testing::Test {
protected:
    LegacyOAuthSaveTest() : m_config({kTwitterId, kFlickrId, kFacebookId}), m_plugins(m_app.path()) {
        m_browserOpenerSeam.emplace([this](const std::string& address) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_opened.push_back(address);
            return true;
        });
        m_window.resize(993, 685);
    }
    ~LegacyOAuthSaveTest() override { m_browserOpenerSeam.reset(); }
    KTRVSetupFormUI* newHost(const std::string& service) {
        auto* host = new KTRVSetupFormUI(service, &m_window);
        Legacy::place(host, 300, 5, 655, 500);
        return host;
    }
    std::shared_ptr<KTServiceSettings> stored(const std::string& name) {
        for (const auto& s : ServiceFacade::sharedServiceFacade()->getConfiguredServices(m_drive.device))
            if (s->serviceName() == std::optional<std::string>(name)) return s;
        return nullptr;
    }
    std::string lastOpened() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_opened.empty() ? std::string() : m_opened.back();
    }

    sfsupport::LiveConfig m_config;
    e2e::AppCopy m_app;
    settingstest::AppPlugins m_plugins;
    RecordingAlerts::Scope m_alerts;
    settingstest::HostDrive m_drive;
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
    QWidget m_window;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedBrowserOpener> m_browserOpenerSeam;
};

}  // namespace

// The PIN grant through the application's Twitter flow ends up, after the
// host's Done, in the drive's Twitter settings file that the host reads back.
TEST_F(LegacyOAuthSaveTest, TwitterGrantIsSavedOnTheDriveByDone) {
    const auto record = KTRVSetupFormUI::getPluginWithName("Twitter");
    ASSERT_TRUE(record) << "the Twitter plug-in is not loaded";
    TwitterGrantStandIn standIn(settingstest::twitterGrantOptions(*record));
    auto grant = settingstest::useTwitterGrant(standIn);
    KTRVSetupFormUI* host = newHost("Twitter");
    auto* form = new TwitterBackupForm(host);
    m_window.show();
    form->setupFormForService(false);

    QTest::mouseClick(form->accessButton(), Qt::LeftButton);
    ASSERT_NE(form->pinWindow(), nullptr);
    const std::string pin = settingstest::pinForOpenedAddress(standIn, lastOpened());
    ASSERT_FALSE(pin.empty());
    QTest::keyClicks(form->pinText(), QString::fromStdString(pin));
    QTest::mouseClick(form->pinDoneButton(), Qt::LeftButton);
    ASSERT_TRUE(apptest::waitUntil([&] { return host->doneButton()->isEnabled(); }));
    EXPECT_FALSE(std::filesystem::exists(m_drive.settingsFile(kTwitterId)));
    host->setTextForCalenderField("3/15/2011");
    QTest::mouseClick(host->doneButton(), Qt::LeftButton);

    ASSERT_TRUE(std::filesystem::exists(m_drive.settingsFile(kTwitterId)));
    const auto saved = stored("Twitter");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->serviceOAuthToken(), std::optional<std::string>(standIn.options().accessToken));
    EXPECT_EQ(saved->serviceTokenSecret(), std::optional<std::string>(standIn.options().accessSecret));
    EXPECT_TRUE(saved->enabled());
    ASSERT_TRUE(saved->backupFrom());
    EXPECT_EQ(DateFormat::formatDate(*saved->backupFrom(), "MM/dd/yyyy"), "03/15/2011");
    // The credentials of the OAuth service are not touched.
    EXPECT_FALSE(saved->authPassword().has_value() && !saved->authPassword()->empty());
    EXPECT_TRUE(m_alerts.recorder->alerts().empty());
    for (const auto& r : standIn.requests()) EXPECT_TRUE(r.signatureValid) << r.path;
}

// The Flickr grant, approved before the token is asked for, completes in the
// window and is saved by Done; with no drive the host knows, Done saves nothing.
TEST_F(LegacyOAuthSaveTest, FlickrGrantIsSavedOnTheDriveByDone) {
    const auto record = KTRVSetupFormUI::getPluginWithName("Flickr");
    ASSERT_TRUE(record) << "the Flickr plug-in is not loaded";
    FlickrGrantStandIn standIn(settingstest::flickrGrantOptions(*record));
    auto grant = settingstest::useFlickrGrant(standIn);
    standIn.approve();
    KTRVSetupFormUI* host = newHost("Flickr");
    auto* form = new FlickrBackupForm(host);
    m_window.show();
    form->setupFormForService(false);
    QTest::mouseClick(form->accessButton(), Qt::LeftButton);
    ASSERT_TRUE(apptest::waitUntil([&] { return !form->tokenDict().empty(); }, 15000ms));
    QTest::mouseClick(form->completeButton(), Qt::LeftButton);
    ASSERT_TRUE(host->doneButton()->isEnabled());

    // No drive known at the current mount point: nothing is written, the form stays.
    HostController::sharedInstance()->setDevices({});
    QTest::mouseClick(host->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(std::filesystem::exists(m_drive.settingsFile(kFlickrId)));
    EXPECT_TRUE(host->isVisible());
    EXPECT_TRUE(host->doneButton()->isEnabled());

    HostController::sharedInstance()->setDevices({m_drive.device});
    QTest::mouseClick(host->doneButton(), Qt::LeftButton);
    const auto saved = stored("Flickr");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->serviceOAuthToken(), std::optional<std::string>(standIn.options().token));
    EXPECT_EQ(saved->serviceFrob(), std::optional<std::string>(standIn.options().frob));
    EXPECT_TRUE(m_alerts.recorder->alerts().empty());
}

namespace {
// The Facebook grant runs the application's sign-in dialog in the web engine.
class IntegrationLegacyOAuthSave : public LegacyOAuthSaveTest {};
}  // namespace

TEST_F(IntegrationLegacyOAuthSave, FacebookGrantIsSavedOnTheDriveByDone) {
    const auto record = KTRVSetupFormUI::getPluginWithName("Facebook");
    ASSERT_TRUE(record) << "the Facebook plug-in is not loaded";
    FacebookGrantStandIn standIn;
    standIn.setApplicationId(record->serviceAppID().value_or(""));
    ScopedOAuthOverrides grant{{KTOAuthSettings::kFacebookURL, standIn.origin()},
                               {KTOAuthSettings::kCaFile, standIn.caFile().string()}};
    KTRVSetupFormUI* host = newHost("Facebook");
    auto* form = new FacebookBackupForm(host);
    m_window.show();
    form->setupFormForService(false);
    QTest::mouseClick(form->accessButton(), Qt::LeftButton);
    ASSERT_NE(form->dialog(), nullptr);
    ASSERT_TRUE(settingstest::approveFacebookGrant(form->dialog()->webView()->page()));
    ASSERT_TRUE(apptest::waitUntil([&] { return form->dialog() == nullptr; }, 20000ms));
    ASSERT_TRUE(host->doneButton()->isEnabled());
    QTest::mouseClick(host->doneButton(), Qt::LeftButton);

    ASSERT_TRUE(std::filesystem::exists(m_drive.settingsFile(kFacebookId)));
    const auto saved = stored("Facebook");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->serviceOAuthToken(), std::optional<std::string>(standIn.token()));
    EXPECT_TRUE(saved->enabled());
    EXPECT_TRUE(m_alerts.recorder->alerts().empty());
    apptest::pumpFor(100ms);
}

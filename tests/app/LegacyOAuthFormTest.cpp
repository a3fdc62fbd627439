// The first-generation Twitter form on the application's Twitter grant,
// against the loopback grant stand-in: the PIN window, the PIN the browser
// page gives, and what the setup form host holds afterwards.
#include "AppTestSupport.h"
#include "TwitterGrantStandIn.h"

#include "KTOAuthSettings.h"
#include "KTRVSetupFormUI.h"
#include "KTServiceSettings.h"
#include "KTSettingsPageSupport.h"
#include "TwitterBackupForm.h"

#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

namespace {

class LegacyOAuthFormTest : public ::testing::Test {
protected:
    LegacyOAuthFormTest() {
        KTOAuthSettings::setOverride(KTOAuthSettings::kTwitterURL, m_standIn.origin());
        KTOAuthSettings::setOverride(KTOAuthSettings::kCaFile, m_standIn.caFile().string());
        SettingsPage::setBrowserOpener([this](const std::string& address) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_opened.push_back(address);
            return true;
        });
        // The plug-in's record as the host would find it: the client identification of the service.
        TwitterBackupForm::setSettingsSource([this](const std::string& name) {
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
        TwitterBackupForm::setSettingsSource({});
        SettingsPage::setBrowserOpener({});
        KTOAuthSettings::clearOverrides();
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
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
    QWidget m_window;
    KTRVSetupFormUI* m_host = nullptr;
    TwitterBackupForm* m_form = nullptr;
};

}  // namespace

TEST_F(LegacyOAuthFormTest, PinFromTheBrowserGrantsTheTokenTheHostSaves) {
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

// Shown for a configured service the sign-in part goes and the host holds
// the plug-in's record with Done on; shown again as not configured it comes back.
TEST_F(LegacyOAuthFormTest, ConfiguredStateHidesTheSignInPart) {
    auto* untagged = new QLabel("other", m_form);
    untagged->setProperty("tag", 1110);
    untagged->show();
    m_form->setupFormForService(true);
    EXPECT_FALSE(m_form->accessButton()->isVisible());
    EXPECT_TRUE(untagged->isVisible());
    EXPECT_TRUE(m_host->doneButton()->isEnabled());
    EXPECT_FALSE(m_host->userNameField()->isVisible());
    ASSERT_NE(m_host->serviceSettings(), nullptr);
    EXPECT_EQ(m_host->serviceSettings()->serviceName(), std::optional<std::string>("Twitter"));
    EXPECT_TRUE(m_form->twitterText()->isVisible());
    m_form->setupFormForService(false);
    EXPECT_TRUE(m_form->accessButton()->isVisible());
    EXPECT_FALSE(m_host->doneButton()->isEnabled());
    EXPECT_TRUE(m_host->userNameField()->isVisible());
}

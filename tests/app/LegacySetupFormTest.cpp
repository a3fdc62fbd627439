// The first-generation credentials form signing in through the real Picasa
// plug-in module against the loopback Picasa stand-in, and saving on a temp drive.
#include "AppTestSupport.h"
#include "PicasaStandIn.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "AppSeams.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "host/HostController.h"
#include "host/ServiceFacade.h"
#include "HostSeams.h"
#include "platform/DateFormat.h"
#include "utility/UtilitySettings.h"
#include "UtilitySeams.h"

#include <Poco/Net/ServerSocket.h>

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

using namespace sfsupport;
namespace fs = std::filesystem;

namespace {

// Both the fixture's LiveConfig and the service file looked up on a drive use this one id, so a
// check that no file exists looks for the very file a save would write.
const char* const kPicasaId = "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35";

// Edits the plug-in configuration as plain text, without parsing it. A key already present keeps
// its type and gets a new value; a key not found is added as a string setting before the first
// one, so the file must hold at least one setting. The value goes in unescaped and must not
// contain characters such as & or <.
void replaceSetting(const fs::path& file, const std::string& key, const std::string& value) {
    std::string text = readTextFile(file);
    const auto at = text.find("name=\"" + key + "\"");
    if (at == std::string::npos) {
        // The trailing space in the search text keeps an enclosing <settings> tag from matching,
        // which would put the new setting outside the list.
        text.insert(text.find("<setting "),
                    "<setting name=\"" + key + "\" type=\"string\"><value>" + value + "</value></setting>\n");
    } else {
        // The 7 is the length of "<value>", so v is the first character of the old value. With the
        // tag at 100 and the value "abc", v is 107 and three characters are replaced, leaving both
        // tags in place.
        const auto v = text.find("<value>", at) + 7;
        text.replace(v, text.find("</value>", v) - v, value);
    }
    writeTextFile(file, text);
}

// Gives a loopback address on which nothing listens. Port 0 lets the system pick a free port, and
// the inner scope closes the socket before the URL is returned, so a connection to it is refused.
std::string closedPortUrl() {
    Poco::UInt16 port;
    {
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = socket.address().port();
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// Keeps the service objects the form reports as saved. An empty list is how the tests see that no
// save was reported, and the kept pointers allow an identity check against the form's own
// settings.
struct RecordingDelegate : SetupFormDelegates {
    void setupFormConfigureIService(KTRVSetupFormUI*, const std::shared_ptr<KTServiceSettings>& service) override {
        saved.push_back(service);
    }
    std::vector<std::shared_ptr<KTServiceSettings>> saved;
};

class LegacySetupFormTest : public ::testing::Test {
protected:
    LegacySetupFormTest() : m_config({kPicasaId}) {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_standIn.start();
        // The real Picasa bundle, pointed at the stand-in.
        const fs::path built = fs::path(SH_APP_DIR) / "PlugIns/Picasa.bundle";
        // Without the built library the constructor stops here, leaving the repository empty and
        // no drive registered. Each test of this fixture therefore checks m_available before
        // anything else and skips. The destructor still runs, and resetting an empty seam does
        // nothing.
        m_available = fs::exists(built / "libPicasa.so");
        if (!m_available) return;
        // The tests work on a copy, so the edits below never reach the build output. All of them
        // are made before loadPlugins runs.
        fs::copy(built, m_plugins / "Picasa.bundle", fs::copy_options::recursive);
        const fs::path config = m_plugins / "Picasa.bundle/Picasa_plugin_config.xml";
        // The key must be spelled exactly as the configuration has it: replaceSetting adds an
        // unknown key instead of reporting it, so a misspelling would show only later, in the
        // sign-in.
        replaceSetting(config, "plugin.autheticationUrl", m_standIn.authUrl());
        replaceSetting(config, "plugin.dataUrl", m_standIn.dataUrl());
        fs::copy_file(m_standIn.caFile(), m_plugins / "ca.pem");
        replaceSetting(config, "plugin.caFile", (m_plugins / "ca.pem").string());
        m_repository = std::make_shared<PluginRepository>();
        m_repository->setPlugInsFolder(m_plugins.path());
        m_repository->loadPlugins(nullptr);
        m_pluginRepositorySeam.emplace(m_repository);
        // The network is up (the probe itself is tested with the main window).
        m_legacyProbeSeam.emplace([] { return true; });
        EXPECT_TRUE(DeviceManager::sharedManager()->setDeviceSettings(m_drive.device, std::nullopt));
        // The drive has to be in the host's list as well as current. One test below replaces only
        // the list to separate the two conditions.
        HostController::sharedInstance()->setDevices({m_drive.device});
        HostController::sharedInstance()->setCurrentDevice(m_drive.device);
    }
    // The body runs before any member is destroyed, so the host lets go of the drive and the
    // plug-in repository seam is lifted while the drive and the temp folders still exist.
    ~LegacySetupFormTest() override {
        m_legacyProbeSeam.reset();
        m_internetProbeURLSeam.reset();
        m_pluginRepositorySeam.reset();
        HostController::sharedInstance()->setDevices({});
        HostController::sharedInstance()->setCurrentDevice(nullptr);
        KTLanguage::reset();
    }
    // Asks the host for the drive's services instead of trusting what the form reported, and
    // returns null when none is named Picasa.
    std::shared_ptr<KTServiceSettings> storedPicasa() {
        for (const auto& s : ServiceFacade::sharedServiceFacade()->getConfiguredServices(m_drive.device))
            if (s->serviceName() == std::optional<std::string>("Picasa")) return s;
        return nullptr;
    }
    bool waitForPopupClosed(KTRVSetupFormUI& form) {
        return apptest::waitUntil([&] { return form.doneButton()->isEnabled() && !form.popupView()->isVisible(); },
                                  std::chrono::milliseconds(30000));
    }

    // Declared first and so destroyed last: the members below are torn down while this
    // configuration is still in place.
    LiveConfig m_config;
    PicasaStandIn m_standIn;
    TempDir m_plugins;
    std::shared_ptr<PluginRepository> m_repository;
    RecordingAlerts::Scope m_alerts;
    Drive m_drive;
    bool m_available = false;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    // Stays empty except in the test without a network, which removes the always-true probe first.
    std::optional<ScopedInternetProbeURL> m_internetProbeURLSeam;
    std::optional<ScopedPluginRepository> m_pluginRepositorySeam;
    std::optional<ScopedLegacyProbe> m_legacyProbeSeam;
};

}  // namespace

TEST_F(LegacySetupFormTest, SignsInAgainstTheStandInAndSavesWhatTheHostReadsBack) {
    if (!m_available) GTEST_SKIP() << "the Picasa bundle is not built";
    KTRVSetupFormUI form("Picasa");
    RecordingDelegate delegate;
    form.setDelegate(&delegate);
    EXPECT_EQ(form.doneTag(), 2224);
    EXPECT_EQ(KTRVSetupFormUI::returnSetupFormView(), &form);
    form.show();
    form.userNameField()->setText(QString::fromStdString(PicasaStandIn::Options().accountId));
    form.passwordField()->setText(QString::fromStdString(PicasaStandIn::Options().password));
    form.advanceButton(true);
    form.checkBox1Enabled(true);
    // Typed without a leading zero and later expected as 03/15/2011, which shows that the text was
    // parsed into a date and not stored as typed.
    form.setTextForCalenderField("3/15/2011");
    apptest::saveScreenshot(&form, "legacy_setup_form");
    // The stand-in holds the sign-in until the test has seen the pop-up.
    auto held = std::make_shared<std::atomic<bool>>(false);
    // The flags are atomic because the hook waits while the test thread polls, and shared because
    // the hook's copies must outlive this function if an assertion leaves it early.
    auto release = std::make_shared<std::atomic<bool>>(false);
    m_standIn.setRequestHook([held, release](const PicasaStandIn::Request& request) {
        if (request.path != PicasaStandIn::kSignInPath) return;
        *held = true;
        for (int i = 0; i < 3000 && !*release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    QTest::mouseClick(form.doneButton(), Qt::LeftButton);
    // The click is delivered before mouseClick returns, so this checks that the button is turned
    // off at once, before any reply can arrive.
    EXPECT_FALSE(form.doneButton()->isEnabled());
    ASSERT_TRUE(apptest::waitUntil([&] { return held->load(); }, std::chrono::milliseconds(30000)));
    apptest::pumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(form.popupView()->isVisible());
    EXPECT_EQ(form.popupView()->window(), &form);
    EXPECT_FALSE(form.doneButton()->isEnabled());
    EXPECT_TRUE(form.getStartedPageLoadedOrNot());
    apptest::saveScreenshot(&form, "legacy_setup_form_testing_connection");
    *release = true;
    ASSERT_TRUE(apptest::waitUntil([&] { return !delegate.saved.empty(); }, std::chrono::milliseconds(30000)));
    ASSERT_TRUE(waitForPopupClosed(form));
    m_standIn.setRequestHook({});
    EXPECT_EQ(Legacy::imageName(form.doneImageL()), "RoundButton.png");
    EXPECT_FALSE(m_standIn.requestsUnder(PicasaStandIn::kSignInPath).empty());
    EXPECT_TRUE(m_alerts.recorder->alerts().empty());

    // A service new on the drive, saved from the plug-in's defaults with what was typed.
    auto stored = storedPicasa();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->authID(), PicasaStandIn::Options().accountId);
    EXPECT_TRUE(stored->enabled());
    // Must be an ASSERT, since the next check dereferences the date.
    ASSERT_TRUE(stored->backupFrom());
    EXPECT_EQ(DateFormat::formatDate(*stored->backupFrom(), "MM/dd/yyyy"), "03/15/2011");
    EXPECT_EQ(form.serviceSettings(), delegate.saved.front());
}

TEST_F(LegacySetupFormTest, AWrongPasswordShowsTheInvalidCredentialsAlertAndSavesNothing) {
    if (!m_available) GTEST_SKIP() << "the Picasa bundle is not built";
    KTRVSetupFormUI form("Picasa");
    RecordingDelegate delegate;
    form.setDelegate(&delegate);
    form.userNameField()->setText(QString::fromStdString(PicasaStandIn::Options().accountId));
    form.passwordField()->setText("not-the-password");
    form.doneButtonClicked();
    // Stops the test on a timeout, because the next line reads the first alert.
    ASSERT_TRUE(
        apptest::waitUntil([&] { return !m_alerts.recorder->alerts().empty(); }, std::chrono::milliseconds(30000)));
    EXPECT_EQ(m_alerts.recorder->alerts()[0].messageText,
              *KTLanguage::localizedString("GmailSetting_lblInvalidUserPassword"));
    // This form is never shown, so its pop-up cannot count as visible; the wait really rests on
    // the Done button being enabled again.
    EXPECT_TRUE(waitForPopupClosed(form));
    EXPECT_TRUE(delegate.saved.empty());
    EXPECT_FALSE(storedPicasa());
}

TEST_F(LegacySetupFormTest, DoneSavesNothingWhenTheHostKnowsNoDriveAtTheMountPoint) {
    if (!m_available) GTEST_SKIP() << "the Picasa bundle is not built";
    // The current drive is not among the host's drives.
    Drive other;
    // Only the list changes; the fixture's drive stays current. The checks below look at both
    // drives, so a save that landed on either one would be noticed.
    HostController::sharedInstance()->setDevices({other.device});
    KTRVSetupFormUI form("Picasa");
    RecordingDelegate delegate;
    form.setDelegate(&delegate);
    form.show();
    form.userNameField()->setText(QString::fromStdString(PicasaStandIn::Options().accountId));
    form.passwordField()->setText(QString::fromStdString(PicasaStandIn::Options().password));
    form.doneButtonClicked();
    // The sign-in itself went through; the save did not.
    ASSERT_TRUE(apptest::waitUntil([&] { return !m_standIn.requestsUnder(PicasaStandIn::kSignInPath).empty(); },
                                   std::chrono::milliseconds(30000)));
    ASSERT_TRUE(waitForPopupClosed(form));
    EXPECT_TRUE(delegate.saved.empty());
    EXPECT_FALSE(fs::exists(m_drive.serviceFile(kPicasaId)));
    EXPECT_FALSE(fs::exists(other.serviceFile(kPicasaId)));
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.serviceSettings());
}

TEST_F(LegacySetupFormTest, WithoutANetworkNoSignInStarts) {
    if (!m_available) GTEST_SKIP() << "the Picasa bundle is not built";
    // Lifting the fixture's probe brings the real one back, which the next line points at a port
    // that refuses connections.
    m_legacyProbeSeam.reset();
    m_internetProbeURLSeam.emplace(closedPortUrl());
    KTRVSetupFormUI form("Picasa");
    form.userNameField()->setText("someone");
    form.passwordField()->setText("secret");
    form.doneButtonClicked();
    ASSERT_TRUE(apptest::waitUntil([&] { return !m_alerts.recorder->alerts().empty(); }));
    EXPECT_EQ(m_alerts.recorder->alerts()[0].messageText, *KTLanguage::localizedString("UnableToReachService"));
    EXPECT_TRUE(form.doneButton()->isEnabled());
    EXPECT_TRUE(m_standIn.requestsUnder(PicasaStandIn::kSignInPath).empty());
}

// Needs no fixture or plug-in, as the lookup is static. A name outside the known services gives 0.
TEST(LegacySetupFormTags, DoneTagsByService) {
    const std::pair<const char*, int> cases[] = {{"Gmail", 2221},    {"Google Docs", 2222}, {"YouTube", 2223},
                                                 {"Picasa", 2224},   {"Twitter", 2225},     {"Flickr", 2226},
                                                 {"Facebook", 2227}, {"Other", 0}};
    for (const auto& [name, tag] : cases) EXPECT_EQ(KTRVSetupFormUI::doneTagForService(name), tag) << name;
}

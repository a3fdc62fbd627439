// The sign-in test's verdicts from a scripted plug-in (status, token, the
// mail service's IMAP answer, no connection), the pop-up's text, the page
// base's plug-in queries and its drive-write error, and the Gmail page's
// IMAP alert.
#include "AppTestSupport.h"
#include "RecordingAlerts.h"
#include "SettingsPageTestSupport.h"

#include "app/KTAuthenticationManager.h"
#include "app/KTPicasaSettingsViewController.h"
#include "app/KTServiceSettingsPages.h"
#include "app/KTSettingsPageSupport.h"
#include "appcore/KTUtilities.h"
#include "AppSeams.h"
#include "common/KTLanguage.h"
#include "common/KTResult.h"
#include "common/KTServiceSettings.h"
#include "CommonSeams.h"
#include "exception/KTRVLogger.h"
#include "host/PluginDecorator.h"
#include "host/PluginRepository.h"
#include "HostSeams.h"
#include "PlatformSeams.h"
#include "plugincore/IPlugin.h"

#include <QApplication>
#include <QLabel>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>

using namespace std::chrono_literals;
using namespace settingstest;

namespace {

// A plug-in whose sign-in answers are set by the test; it counts its calls.
class ScriptedSignInPlugin : public IPlugin {
public:
    std::string getId() override { return id; }
    // The media-type query test compares its answer with exactly these two types in this order, so
    // a change here must be made there too.
    std::shared_ptr<KTServiceSettings> getPluginSettingsV2() override {
        auto s = std::make_shared<KTServiceSettings>();
        s->setServiceID(id);
        s->setDataTypes(std::vector<std::string>{"Messages", "Contacts"});
        return s;
    }
    // The settings passed in are ignored; the answer is whatever the test has put in status and
    // token. The counters are atomic because this may run on the manager's worker while the test
    // thread holds the same plug-in.
    KTResult authenticate(std::shared_ptr<KTServiceSettings>) override {
        ++signIns;
        KTResult result;
        result.setStatusCode(status);
        result.setExtra(token);
        return result;
    }
    int checkGmailIMAPStatusFor(const std::string& user, const std::string&) override {
        ++imapChecks;
        lastImapUser = user;
        return imap;
    }
    std::string id = "scripted";
    // Left as they are, these defaults end in a refusal: status 1 counts as a successful sign-in,
    // but the empty token is too short to be accepted.
    int status = 1;
    std::string token;
    int imap = 1;
    std::atomic<int> signIns{0};
    std::atomic<int> imapChecks{0};
    std::string lastImapUser;
};

// Puts a repository holding just this plug-in in place for as long as the scope lives. Code under
// test that looks up a service by id then finds the scripted plug-in or nothing.
struct PluginScope {
    explicit PluginScope(std::shared_ptr<IPlugin> plugin) {
        auto repository = std::make_shared<PluginRepository>();
        // The key is the plug-in's own id, so a record must carry that same id as its service ID
        // to reach it. Here that is "scripted", and "absent" finds nothing.
        repository->setPlugins({{plugin->getId(), std::make_shared<PluginDecorator>(plugin, false)}});
        m_pluginRepositorySeam.emplace(repository);
    }
    ~PluginScope() { m_pluginRepositorySeam.reset(); }

public:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedPluginRepository> m_pluginRepositorySeam;
};

enum class Verdict { None, Accepted, Refused, NoConnection, ImapOff, OAuth };

// Turns each delegate callback into one Verdict and keeps them in order of arrival, so a test can
// check both which answer came and that no second one followed.
struct VerdictRecorder : KTAuthenticationDelegate {
    void managerDidAuthenticate(KTAuthenticationManager*, bool accepted) override {
        record(accepted ? Verdict::Accepted : Verdict::Refused);
    }
    // The flag is dropped on purpose of the mapping: a call to this method counts as NoConnection
    // whichever value it carries.
    void managerHasInternet(KTAuthenticationManager*, bool) override { record(Verdict::NoConnection); }
    void didIMAPDisbaled(KTAuthenticationManager*) override { record(Verdict::ImapOff); }
    void managerDidAuthenticateWith(KTAuthenticationManager*, const KTOAuthResult& result) override {
        // Stored before the verdict is recorded, so whoever sees Verdict::OAuth in the list also
        // finds the result that belongs to it.
        oauthResult = result;
        record(Verdict::OAuth);
    }
    void record(Verdict v) {
        verdicts.push_back(v);
        // Overwritten on every call, so it describes the latest verdict only. That is enough where
        // a test has first checked that exactly one arrived.
        onMainThread = QThread::currentThread() == qApp->thread();
    }
    std::vector<Verdict> verdicts;
    bool onMainThread = false;
    KTOAuthResult oauthResult;
};

// Builds a record with a fixed account and password. The default mechanism leads to the plug-in's
// credential sign-in; passing "OAuth" leads to the flow starter instead.
std::shared_ptr<KTServiceSettings> record(const std::string& id, const std::string& name,
                                          const std::string& mechanism = "ClientLogin") {
    auto s = std::make_shared<KTServiceSettings>();
    s->setServiceID(id);
    s->setServiceName(name);
    s->setAuthMechanism(mechanism);
    s->setAuthID(std::string("someone@example.com"));
    s->setAuthPassword(std::string("pw"));
    return s;
}

}  // namespace

// Each row scripts the plug-in and the connection, then names the one verdict expected. Status 1
// with 11 characters of token is accepted and with 10 refused, which pins the limit. Status 304
// gives NoConnection even with a long token, so the status is judged before the token.
TEST(KTAuthenticationManagerTest, VerdictsFollowStatusTokenLengthAndTheImapCheck) {
    InternetProbe probe;
    // The two call counts show how far a sign-in got. 0 and 0 means it stopped before the plug-in,
    // 1 and 0 that it ended without the IMAP question, 1 and 1 that a Gmail token was good enough
    // to ask it.
    struct Case {
        const char* name;
        std::string serviceName;
        int status;
        std::string token;
        int imap;
        bool internet;
        Verdict verdict;
        int signIns;
        int imapChecks;
    } cases[] = {
        {"token of 11", "Picasa", 1, "12345678901", 1, true, Verdict::Accepted, 1, 0},
        {"token of 10", "Picasa", 1, "1234567890", 1, true, Verdict::Refused, 1, 0},
        {"no token", "Picasa", 1, "", 1, true, Verdict::Refused, 1, 0},
        {"core failure", "Picasa", 304, "12345678901", 1, true, Verdict::NoConnection, 1, 0},
        {"after exception", "Picasa", 0, "", 1, true, Verdict::NoConnection, 1, 0},
        {"no internet", "Picasa", 1, "12345678901", 1, false, Verdict::NoConnection, 0, 0},
        {"gmail imap on", "Gmail", 1, "12345678901", 1, true, Verdict::Accepted, 1, 1},
        {"gmail imap off", "Gmail", 1, "12345678901", 516, true, Verdict::ImapOff, 1, 1},
        {"gmail imap other", "Gmail", 1, "12345678901", 500, true, Verdict::NoConnection, 1, 1},
        {"gmail refused skips imap", "Gmail", 1, "short", 516, true, Verdict::Refused, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plugin = std::make_shared<ScriptedSignInPlugin>();
        plugin->status = c.status;
        plugin->token = c.token;
        plugin->imap = c.imap;
        PluginScope scope(plugin);
        // The probe is shared by all rows, so each row sets it one way or the other. Otherwise the
        // cut made for "no internet" would still hold in the Gmail rows after it.
        if (c.internet)
            probe.reconnect();
        else
            probe.cutOff();
        // The manager gets a plain pointer to this recorder and outlives the reset below on its
        // worker. The recorder therefore has to stay in scope until the verdict has arrived.
        VerdictRecorder recorder;
        auto manager = std::make_shared<KTAuthenticationManager>();
        manager->setDelegate(&recorder);
        manager->authenticateService(record("scripted", c.serviceName));
        manager->cancelAuthentication();  // changes nothing for a credential test
        manager.reset();                  // the worker keeps it until its verdict
        ASSERT_TRUE(apptest::waitUntil([&] { return !recorder.verdicts.empty(); }));
        // Keeps the event loop running a little longer after the first verdict, so that a second
        // one already on its way is delivered and fails the size check.
        apptest::pumpFor(20ms);
        ASSERT_EQ(recorder.verdicts.size(), 1u);
        EXPECT_EQ(recorder.verdicts[0], c.verdict);
        EXPECT_TRUE(recorder.onMainThread);
        EXPECT_EQ(plugin->signIns, c.signIns);
        EXPECT_EQ(plugin->imapChecks, c.imapChecks);
    }
    // No plug-in for the service: no connection.
    probe.reconnect();
    // The connection is back and the repository is empty, so NoConnection can only come from the
    // missing plug-in here, not from the probe.
    ScopedPluginRepository withoutPlugins(std::make_shared<PluginRepository>());
    VerdictRecorder recorder;
    auto manager = std::make_shared<KTAuthenticationManager>();
    manager->setDelegate(&recorder);
    manager->authenticateService(record("absent", "Picasa"));
    ASSERT_TRUE(apptest::waitUntil([&] { return !recorder.verdicts.empty(); }));
    EXPECT_EQ(recorder.verdicts[0], Verdict::NoConnection);
}

// Checks that the mechanism decides the route: the plug-in is installed under the record's id, yet
// the OAuth flow answers in its place.
TEST(KTAuthenticationManagerTest, AnOAuthRecordStartsNoWorkerAndAFlowMayReportAtOnce) {
    auto plugin = std::make_shared<ScriptedSignInPlugin>();
    PluginScope scope(plugin);
    // Answers its delegate from inside authenticateWithOAuth, so the manager receives the result
    // while its own authenticateService call is still on the stack.
    struct InstantFlow : KTOAuthFlowStarter {
        void setDelegate(KTOAuthDelegate* d) override { delegate = d; }
        void authenticateWithOAuth(const std::shared_ptr<KTServiceSettings>&) override {
            if (delegate) delegate->oAuthController(this, std::map<std::string, std::string>{{"oauth_token", "t"}});
        }
        KTOAuthDelegate* delegate = nullptr;
    };
    // The factory hands out a new flow on every call, and the seam keeps it in force until the
    // test ends.
    ScopedOAuthFactory instant([] { return std::make_unique<InstantFlow>(); });
    VerdictRecorder recorder;
    auto manager = std::make_shared<KTAuthenticationManager>();
    manager->setDelegate(&recorder);
    manager->authenticateService(record("scripted", "Twitter", "OAuth"));
    // Reported before the call returned, on this thread.
    ASSERT_EQ(recorder.verdicts.size(), 1u);
    EXPECT_EQ(recorder.verdicts[0], Verdict::OAuth);
    ASSERT_TRUE(recorder.oauthResult.has_value());
    EXPECT_EQ(recorder.oauthResult->at("oauth_token"), "t");
    // Zero means passed over, not missing, because PluginScope has registered this plug-in under
    // the id the record carries.
    EXPECT_EQ(plugin->signIns, 0);
}

TEST(KTAuthConnectionControllerTest, TheLabelNamesTheServiceWhereverTheTextAsks) {
    ScopedApplicationLanguage english(std::string("en-US"));
    KTAuthConnectionController popup("Gmail");
    const std::string shown = popup.testingConnectionText()->text().toStdString();
    const std::string raw = KTLanguage::localizedString("ServiceConnectivityTesting_Label").value_or("");
    // The expected text is built from the language table rather than written out, so rewording the
    // label does not break the test as long as "{0}" still marks the name.
    EXPECT_EQ(shown, SettingsPage::replaceAll(raw, "{0}", "Gmail"));
    // Covers a text with the placeholder twice, which the label itself may not have: both places
    // must be filled, not just the first.
    EXPECT_EQ(SettingsPage::replaceAll("{0} and {0}", "{0}", "Gmail"), "Gmail and Gmail");
    apptest::saveScreenshot(popup.view(), "settings_connection_popup");
}

TEST(KTServiceSettingsControllerTest, PluginQueriesAnswerNothingWithoutAPluginAndTheWriteErrorIsPublished) {
    auto plugin = std::make_shared<ScriptedSignInPlugin>();
    PluginScope scope(plugin);
    EXPECT_EQ(KTServiceSettingsController::getSupportedMediaTypesWithServiceID("scripted"),
              (std::optional<std::vector<std::string>>(std::vector<std::string>{"Messages", "Contacts"})));
    EXPECT_FALSE(KTServiceSettingsController::getSupportedMediaTypesWithServiceID("absent").has_value());
    EXPECT_EQ(KTServiceSettingsController::getOriginalPluginSettings("absent"), nullptr);
    // No plug-in under the fixed id: a fresh page has no record.
    KTPicasaSettingsViewController page;
    EXPECT_EQ(page.serviceSettings(), nullptr);

    ScopedApplicationLanguage english(std::string("en-US"));
    RecordingAlerts::Scope alerts;
    // The log may already hold text from earlier runs, so its content is read before the call and
    // compared with what is there afterwards. A log that does not exist yet reads as empty.
    std::ifstream before(KTRVLogger::errorLogPath());
    std::stringstream was;
    was << before.rdbuf();
    KTServiceSettingsController::displayDeviceWriteErrorMessage(nullptr);
    ASSERT_EQ(alerts.recorder->alerts().size(), 1u);
    EXPECT_EQ(alerts.recorder->alerts()[0].informativeText, KTLanguage::localizedString("Error_513").value_or(""));
    std::ifstream after(KTRVLogger::errorLogPath());
    std::stringstream now;
    now << after.rdbuf();
    // Searches only what was added: with 100 bytes before and 160 after, the last 60. The std::min
    // keeps the offset within the new text, since substr throws when the start lies past the end,
    // as it would if the log had become shorter.
    EXPECT_NE(now.str().substr(std::min(now.str().size(), was.str().size())).find("Device is full"), std::string::npos);
}

TEST(KTGmailSettingsViewControllerTest, ImapOffAlertOffersTheHelpPageAndSavesNothing) {
    ScopedApplicationLanguage english(std::string("en-US"));
    // Keeps each request and answers at once, so no dialog waits for a click during the test.
    struct HelpAlerts : AlertPresenter {
        int runModal(const AlertRequest& request) override {
            shown.push_back(request);
            return 1;  // the help button
        }
        std::vector<AlertRequest> shown;
    };
    auto alerts = std::make_shared<HelpAlerts>();
    ScopedAlertPresenter helpAlerts(alerts);
    std::vector<std::string> opened;
    // Notes the address and reports success, so the page believes a browser was opened while none
    // is started.
    ScopedBrowserOpener browser([&opened](const std::string& address) {
        opened.push_back(address);
        return true;
    });
    PageEvents events;
    KTGmailSettingsViewController page;
    page.setServiceSettings(record("gmail-id", "Gmail"));
    page.setDelegate(&events);
    // Calls the verdict callback directly, without a sign-in before it; the manager argument may
    // be null here.
    page.didIMAPDisbaled(nullptr);
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].informativeText, KTLanguage::localizedString("Error_516").value_or(""));
    ASSERT_EQ(alerts->shown[0].buttons.size(), 2u);
    ASSERT_EQ(opened.size(), 1u);
    // A missing link falls back to "?", which makes the comparison fail instead of letting two
    // empty strings match.
    EXPECT_EQ(opened[0], KTUtilities::applicationLinks()->gmailImageHelpURL().value_or("?"));
    EXPECT_EQ(events.finishedCalls, 0);
    EXPECT_TRUE(events.notes().empty());

    // The why link opens the page's own help address.
    page.whyAmIAskedForAccountDetailsButton();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[1], KTUtilities::applicationLinks()->gmailSetupURL().value_or("?"));
}

TEST(KTServiceSettingsPagesTest, TheMainWindowMakesEachSettingsPageWithItsRecordAndDelegate) {
    MainWindowPageFactories factories;
    KTServiceSettingsPages::registerPages(factories);
    PageEvents events;
    // Page kind against service name. The view's object name is checked as this name plus
    // "SettingsPage", spaces kept, so kind 6 gives "Google DocsSettingsPage".
    const std::map<int, std::string> kinds = {{5, "Picasa"},   {6, "Google Docs"}, {7, "Gmail"},   {8, "Flickr"},
                                              {9, "Facebook"}, {10, "Twitter"},    {11, "YouTube"}};
    for (const auto& [kind, name] : kinds) {
        SCOPED_TRACE(kind);
        // Checked with count first, because operator[] below would insert an empty factory for an
        // unknown kind and calling that would throw.
        ASSERT_TRUE(factories.pages.count(kind));
        KTPageRequest request;
        request.kind = kind;
        request.service = record("id-" + std::to_string(kind), name);
        request.settingsDelegate = &events;
        auto page = factories.pages[kind](request);
        auto* settingsPage = dynamic_cast<KTServiceSettingsController*>(page.get());
        ASSERT_NE(settingsPage, nullptr);
        EXPECT_EQ(settingsPage->serviceSettings(), request.service);
        EXPECT_EQ(settingsPage->delegate(), &events);
        EXPECT_EQ(settingsPage->view()->objectName().toStdString(), name + "SettingsPage");
        // The OAuth pages close their pop-up when a backup starts.
        EXPECT_EQ(page->answersClosePopupForServiceWhenBackupStarts(), kind >= 8 && kind <= 10);
    }
    EXPECT_EQ(factories.pages.count(3), 0u);
}

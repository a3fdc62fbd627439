// The Twitter and Flickr grants against their loopback stand-ins: request
// signing (RFC 5849 known answer, and the stand-in's own recomputation), the
// PIN exchange and each way it can fail, and Flickr's polling on a main loop
// whose clock the test moves.
#include "AppTestSupport.h"
#include "FlickrGrantStandIn.h"
#include "ManualMainThread.h"
#include "TwitterGrantStandIn.h"

#include "app/KTOAuthManager.h"
#include "app/KTOAuthSettings.h"
#include "app/KTSettingsPageSupport.h"
#include "app/QtMainThread.h"
#include "AppSeams.h"
#include "common/KTServiceSettings.h"
#include "platform/FlickrApi.h"
#include "platform/OAuth1.h"
#include "PlatformSeams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct ResultRecorder : KTOAuthDelegate {
    void oAuthController(KTOAuthFlowStarter*, const KTOAuthResult& result) override { results.push_back(result); }
    std::vector<KTOAuthResult> results;
};

// Stands in for the desktop browser: the seam's opener stores the address rather than showing a
// page. The opener captures this object's address, so the recorder has to stay where it was built
// while the seam is set. The mutex covers openers that run on a thread other than the test's.
struct BrowserRecorder {
    BrowserRecorder() {
        m_browserOpenerSeam.emplace([this](const std::string& address) {
            std::lock_guard<std::mutex> lock(mutex);
            opened.push_back(address);
            // Reports success, so the grant carries on as if the page had been shown.
            return true;
        });
    }
    // Takes the opener out before the mutex and the list it uses are destroyed.
    ~BrowserRecorder() { m_browserOpenerSeam.reset(); }
    // Hands back a copy made under the lock, so a test can look through it while further pages are
    // being opened.
    std::vector<std::string> addresses() {
        std::lock_guard<std::mutex> lock(mutex);
        return opened;
    }
    std::mutex mutex;
    std::vector<std::string> opened;

public:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedBrowserOpener> m_browserOpenerSeam;
};

// Settings for a grant that has not begun. The manager matches the service name exactly, which is
// why a test can pass a different one.
std::shared_ptr<KTServiceSettings> twitterRecord(const TwitterGrantStandIn& standIn,
                                                 const std::string& name = "Twitter") {
    auto s = std::make_shared<KTServiceSettings>();
    s->setServiceName(name);
    s->setAuthMechanism(std::string("OAuth"));
    s->setServiceConsumerKey(standIn.options().consumerKey);
    s->setServiceConsumerSecret(standIn.options().consumerSecret);
    // An empty verifier makes the next authenticateWithOAuth call ask for a request token; a
    // filled one makes it the access-token step.
    s->setServiceTokenVerifier(std::string());
    return s;
}

struct TwitterRig {
    TwitterRig() { manager.setDelegate(&recorder); }
    // The PIN the page shown in the browser gives.
    std::string pinFromBrowser() {
        auto addresses = browser.addresses();
        if (addresses.empty()) return {};
        // The latest page counts, since a later request token replaces the earlier one.
        const std::string& address = addresses.back();
        const std::string marker = "/oauth/authorize?oauth_token=";
        auto at = address.find(marker);
        if (at == std::string::npos || address.rfind(standIn.origin(), 0) != 0) return {};
        // Takes the rest of the address as the token, so oauth_token must be the last parameter:
        // an address ending in oauth_token=abc asks for the PIN of "abc".
        return standIn.pinFor(address.substr(at + marker.size()));
    }
    TwitterGrantStandIn standIn;
    ScopedOAuthOverrides grant{{KTOAuthSettings::kTwitterURL, standIn.origin()},
                               {KTOAuthSettings::kCaFile, standIn.caFile().string()}};
    BrowserRecorder browser;
    ResultRecorder recorder;
    KTOAuthManager manager;
};

}  // namespace

TEST(OAuth1Test, SignsTheProtocolExampleAndReadsTokens) {
    // The worked example of the OAuth 1.0 protocol description.
    const OAuth1::Parameters parameters = {
        {"oauth_consumer_key", "dpx95u4j0o4d8s18"}, {"oauth_token", "nnpp935s01sl7vtp"},
        {"oauth_signature_method", "HMAC-SHA1"},    {"oauth_timestamp", "1191242096"},
        {"oauth_nonce", "kllo9940pd9333jh"},        {"oauth_version", "1.0"}};
    // The query's file and size are pulled out of the URL and sorted in with the oauth_
    // parameters, so in the expected string file comes first and size last, while the URL part
    // stops before the question mark.
    const std::string base = OAuth1::signatureBaseString(
        "GET", "http://photos.example.net/photos?file=vacation.jpg&size=original", parameters);
    EXPECT_EQ(base,
              "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3Ddpx95u4j0o4d8s18"
              "%26oauth_nonce%3Dkllo9940pd9333jh%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1191242096"
              "%26oauth_token%3Dnnpp935s01sl7vtp%26oauth_version%3D1.0%26size%3Doriginal");
    // The two secrets are the consumer's and the token's; HMAC-SHA1 is keyed with both joined by
    // an ampersand, and the digest is given in Base64.
    EXPECT_EQ(OAuth1::hmacSha1Signature(base, "kd94hf93k423kf44", "pfsferu6ol9j7j98"), "tR3+Ty81lMeYAr/Fid0kMTYa/WM=");

    struct Reply {
        std::string body;
        bool token;
    } replies[] = {
        {"oauth_token=a%20b&oauth_token_secret=s%2Bt&x=1", true},
        {"oauth_token_secret=s", false},
        {"oauth_token=a", false},
        {"oauth_token=&oauth_token_secret=s", false},
        {"", false},
    };
    // A token needs both its key and its secret, and an empty key counts as missing; unknown
    // fields such as x=1 do no harm.
    for (const auto& r : replies) EXPECT_EQ(OAuth1::tokenFromReply(r.body).has_value(), r.token) << r.body;
    auto token = OAuth1::tokenFromReply(replies[0].body);
    // Values are percent-decoded after the split: a%20b becomes "a b" and s%2Bt becomes "s+t".
    // Signing with the undecoded text would give wrong signatures.
    EXPECT_EQ(token->key, "a b");
    EXPECT_EQ(token->secret, "s+t");
    // Every protocol parameter is in the header, the verifier included, with an empty realm.
    const std::string header = OAuth1::authorizationHeader("POST", "https://h/oauth/access_token", {"ck", "cs"},
                                                           OAuth1::Token{"tk", "ts", "12345"}, "n", "1");
    EXPECT_EQ(header.rfind("OAuth realm=\"\", ", 0), 0u);
    for (const char* name : {"oauth_consumer_key=\"ck\"", "oauth_token=\"tk\"", "oauth_verifier=\"12345\"",
                             "oauth_signature=", "oauth_nonce=\"n\"", "oauth_timestamp=\"1\""})
        EXPECT_NE(header.find(name), std::string::npos) << name;
    // The callback belongs to the request-token step, so a header built with a token and verifier
    // must leave it out.
    EXPECT_EQ(header.find("oauth_callback"), std::string::npos);
}

TEST(FlickrApiTest, SignsAsTheServiceDoesAndReadsOnlySuccessfulReplies) {
    // The order in which the caller lists parameters must not change the signature: both calls
    // sign the same sorted pairs.
    EXPECT_EQ(FlickrApi::apiSig("secret", {{"b", "2"}, {"a", "1"}}),
              FlickrApi::apiSig("secret", {{"a", "1"}, {"b", "2"}}));
    EXPECT_NE(FlickrApi::apiSig("secret", {{"a", "1"}}), FlickrApi::apiSig("other", {{"a", "1"}}));
    // MD5("secreta1") is the digest of the secret and the sorted name-value pairs.
    EXPECT_EQ(FlickrApi::apiSig("secret", {{"a", "1"}}), "8502de6b315955fc83437cbc1e012ba6");
    // Nested elements are flattened to slash-joined paths below the root, so the token inside auth
    // is found as "auth/token".
    auto ok = FlickrApi::parseReply("<rsp stat=\"ok\"><auth><token>t</token><perms>write</perms></auth></rsp>");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->at("auth/token"), "t");
    EXPECT_FALSE(FlickrApi::parseReply("<rsp stat=\"fail\"><err code=\"108\"/></rsp>").has_value());
    EXPECT_FALSE(FlickrApi::parseReply("<html/>").has_value());
    // The root here says stat="ok", so it is the document type declaration with its entity that
    // gets the reply refused.
    EXPECT_FALSE(FlickrApi::parseReply("<!DOCTYPE x [<!ENTITY e \"e\">]><rsp stat=\"ok\"/>").has_value());
}

TEST(KTOAuthManagerTwitterTest, ThePinExchangeGrantsTheAccessTokenWithSignedRequests) {
    TwitterRig rig;
    auto record = twitterRecord(rig.standIn);
    rig.manager.authenticateWithOAuth(record);
    EXPECT_TRUE(rig.recorder.results.empty());  // the request-token step reports nothing
    ASSERT_EQ(rig.browser.addresses().size(), 1u);
    const std::string pin = rig.pinFromBrowser();
    // An empty PIN would turn the next call into another request-token step, and the checks below
    // would then test the wrong thing.
    ASSERT_FALSE(pin.empty());

    // A wrong PIN first: refused, reported as nothing; the same request token
    // then goes again with the right one.
    record->setServiceTokenVerifier(std::string("000000"));
    rig.manager.authenticateWithOAuth(record);
    ASSERT_EQ(rig.recorder.results.size(), 1u);
    EXPECT_FALSE(rig.recorder.results[0].has_value());
    record->setServiceTokenVerifier(pin);
    rig.manager.authenticateWithOAuth(record);
    ASSERT_EQ(rig.recorder.results.size(), 2u);
    ASSERT_TRUE(rig.recorder.results[1].has_value());
    EXPECT_EQ(rig.recorder.results[1]->at("service.authToken"), rig.standIn.options().accessToken);
    EXPECT_EQ(rig.recorder.results[1]->at("service.tokenSecret"), rig.standIn.options().accessSecret);

    const auto requests = rig.standIn.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) EXPECT_TRUE(r.signatureValid) << r.path;
    EXPECT_EQ(requests[0].path, "/oauth/request_token");
    EXPECT_EQ(requests[0].oauth.at("oauth_callback"), "oob");
    // No token exists yet at the first step, so none may be sent.
    EXPECT_EQ(requests[0].oauth.count("oauth_token"), 0u);
    EXPECT_EQ(requests[0].oauth.at("realm"), "");
    EXPECT_EQ(requests[1].refusal, "wrong PIN");
    EXPECT_EQ(requests[2].path, "/oauth/access_token");
    EXPECT_EQ(requests[2].oauth.at("oauth_verifier"), pin);
    // The same request token in both attempts shows that a refused PIN does not discard it, so the
    // user can retype the PIN without opening a new page.
    EXPECT_EQ(requests[2].oauth.at("oauth_token"), requests[1].oauth.at("oauth_token"));
    EXPECT_EQ(requests[2].oauth.count("oauth_callback"), 0u);
}

TEST(KTOAuthManagerTwitterTest, EveryFailureIsReportedAsNothingSoThePinWindowCloses) {
    using Switch = TwitterGrantStandIn::Switch;
    // One failure per row, placed in either the first or the second step. browserOpened tells
    // which: a failed request-token step has no page to show, while a failed access step comes
    // after the page was opened.
    struct Case {
        const char* name;
        Switch onRequest;
        Switch onAccess;
        bool browserOpened;
    } cases[] = {
        {"request token refused", Switch::RefuseRequestToken, Switch::None, false},
        {"request token server error", Switch::ServerError, Switch::None, false},
        {"request reply without a token", Switch::NoTokenInReply, Switch::None, false},
        {"access token server error", Switch::None, Switch::ServerError, true},
        {"access reply without a token", Switch::None, Switch::NoTokenInReply, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per row keeps the request token, the switch and the recorded results of one
        // failure out of the next.
        TwitterRig rig;
        auto record = twitterRecord(rig.standIn);
        rig.standIn.setSwitch(c.onRequest);
        rig.manager.authenticateWithOAuth(record);
        EXPECT_EQ(!rig.browser.addresses().empty(), c.browserOpened);
        // When the first step fails, its single empty result ends the row, as there is no page to
        // take a PIN from.
        if (!c.browserOpened) {
            ASSERT_EQ(rig.recorder.results.size(), 1u);
            EXPECT_FALSE(rig.recorder.results[0].has_value());
            continue;
        }
        EXPECT_TRUE(rig.recorder.results.empty());
        record->setServiceTokenVerifier(rig.pinFromBrowser());
        // Set only after the first step has succeeded, so the failure hits the access-token
        // request alone.
        rig.standIn.setSwitch(c.onAccess);
        rig.manager.authenticateWithOAuth(record);
        ASSERT_EQ(rig.recorder.results.size(), 1u);
        EXPECT_FALSE(rig.recorder.results[0].has_value());
    }
}

TEST(KTOAuthManagerTwitterTest, ASilentServiceEndsAfterTenSecondsWithNothing) {
    TwitterRig rig;
    rig.standIn.setSwitch(TwitterGrantStandIn::Switch::Silent);
    // Real time on a steady clock, which system clock changes don't disturb. The call blocks until
    // it gives up, so the time around it is the timeout itself.
    const auto started = std::chrono::steady_clock::now();
    rig.manager.authenticateWithOAuth(twitterRecord(rig.standIn));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(rig.recorder.results.size(), 1u);
    EXPECT_FALSE(rig.recorder.results[0].has_value());
    // The bounds leave room around ten seconds: half a second below for timer rounding and two
    // above for a slow machine.
    EXPECT_GE(took, 9500ms);
    EXPECT_LT(took, 12000ms);
}

TEST(KTOAuthManagerTwitterTest, OtherNamesDoNothingAndAnAccessStepWithoutRequestTokenIsShapedLikeOne) {
    TwitterRig rig;
    // The name must match exactly: a lower-case first letter or a trailing space means no request
    // and no result, not even an empty one.
    rig.manager.authenticateWithOAuth(twitterRecord(rig.standIn, "twitter"));
    rig.manager.authenticateWithOAuth(twitterRecord(rig.standIn, "Twitter "));
    EXPECT_TRUE(rig.standIn.requests().empty());
    EXPECT_TRUE(rig.recorder.results.empty());

    auto record = twitterRecord(rig.standIn);
    // A PIN on a manager that has never asked for a request token still selects the access-token
    // address.
    record->setServiceTokenVerifier(std::string("123456"));
    rig.manager.authenticateWithOAuth(record);
    const auto requests = rig.standIn.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/oauth/access_token");
    // With no request token held, the request carries the callback and leaves out the verifier,
    // like a first step sent to the other path. It is signed correctly all the same, and its
    // failure is reported once.
    EXPECT_EQ(requests[0].oauth.at("oauth_callback"), "oob");
    EXPECT_EQ(requests[0].oauth.count("oauth_verifier"), 0u);
    EXPECT_TRUE(requests[0].signatureValid);
    ASSERT_EQ(rig.recorder.results.size(), 1u);
    EXPECT_FALSE(rig.recorder.results[0].has_value());
}

// --- Flickr ---------------------------------------------------------------------------------------------

namespace {

class FlickrRig {
public:
    FlickrRig() : manual(std::make_shared<ManualMainThread>()) {
        // The manual loop goes in before the manager is built, so the manager has no chance to
        // take up another loop.
        m_mainThreadSeam.emplace(manual);
        manager = std::make_unique<KTOAuthManager>();
        manager->setDelegate(&recorder);
    }
    ~FlickrRig() {
        // The manager goes first, so replies drained below find it gone and cannot reach the
        // recorder through it. Resetting again is harmless when a test has already destroyed it.
        manager.reset();
        // Replies still on their way land on this loop, not the next one.
        std::this_thread::sleep_for(50ms);
        manual->drain();
        m_mainThreadSeam.reset();
    }
    std::shared_ptr<KTServiceSettings> record() const {
        auto s = std::make_shared<KTServiceSettings>();
        s->setServiceName(std::string("Flickr"));
        s->setAuthMechanism(std::string("OAuth"));
        s->setServiceAPIKey(standIn.options().apiKey);
        s->setServiceAPISecret(standIn.options().sharedSecret);
        return s;
    }
    // Runs the main loop's posted work (the replies) until the predicate holds.
    bool settle(const std::function<bool()>& done) {
        // At most 1000 rounds with 10 ms of real sleep, so about ten seconds before giving up. The
        // manual clock stays still meanwhile: waiting here does not make a poll fall due.
        for (int i = 0; i < 1000; ++i) {
            manual->drain();
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }
    std::size_t calls(const std::string& method) const {
        std::size_t n = 0;
        // The comparison adds 1 for a matching call and 0 for others.
        for (const auto& c : standIn.calls()) n += c.method == method;
        return n;
    }
    // Moves the clock; when a token call is due, waits for its reply.
    void advance(std::chrono::milliseconds by) { manual->advance(by); }

    FlickrGrantStandIn standIn;
    ScopedOAuthOverrides grant{{KTOAuthSettings::kFlickrRestURL, standIn.restUrl()},
                               {KTOAuthSettings::kFlickrAuthURL, standIn.authUrl()},
                               {KTOAuthSettings::kCaFile, standIn.caFile().string()}};
    std::shared_ptr<ManualMainThread> manual;
    BrowserRecorder browser;
    ResultRecorder recorder;
    // Held by pointer so that it can be built after the loop is in place and destroyed in
    // mid-test.
    std::unique_ptr<KTOAuthManager> manager;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedMainThread> m_mainThreadSeam;
};

constexpr const char* kGetToken = "flickr.auth.getToken";

}  // namespace

TEST(KTOAuthManagerFlickrTest, PollsEveryThreeSecondsAfterTheBrowserOpensUntilGranted) {
    FlickrRig rig;
    rig.manager->authenticateWithOAuth(rig.record());
    ASSERT_TRUE(rig.settle([&] { return !rig.browser.addresses().empty(); }));
    const std::string page = rig.browser.addresses()[0];
    EXPECT_EQ(page.rfind(rig.standIn.authUrl() + "?", 0), 0u);
    EXPECT_NE(page.find("perms=write"), std::string::npos);
    EXPECT_NE(page.find("frob=" + rig.standIn.options().frob), std::string::npos);

    // Three refused polls, each checked on both sides of its due time. In round 1, 2999 ms leaves
    // the timer 1 ms short with 0 calls made; one more millisecond brings call 1. The interval
    // starts again once the refusal has been handled.
    for (int round = 1; round <= 3; ++round) {
        rig.advance(2999ms);
        // The call goes out only from the poll timer, which still waits.
        EXPECT_EQ(rig.manual->onlyTimerDueIn(), std::optional<std::chrono::milliseconds>(1ms)) << "round " << round;
        EXPECT_EQ(rig.calls(kGetToken), static_cast<std::size_t>(round - 1)) << "round " << round << " too early";
        rig.advance(1ms);
        ASSERT_TRUE(rig.settle([&] { return rig.calls(kGetToken) == static_cast<std::size_t>(round); }));
        // The failed reply comes back and schedules the next call.
        ASSERT_TRUE(rig.settle([&] { return rig.manager->flickrTokenCallScheduled(); }));
        // "Not approved yet" is no failure: the delegate hears nothing while polling goes on.
        EXPECT_TRUE(rig.recorder.results.empty());
    }
    rig.standIn.approve();
    rig.advance(3000ms);
    ASSERT_TRUE(rig.settle([&] { return !rig.recorder.results.empty(); }));
    ASSERT_TRUE(rig.recorder.results[0].has_value());
    EXPECT_EQ(rig.recorder.results[0]->at("service.frob"), rig.standIn.options().frob);
    EXPECT_EQ(rig.recorder.results[0]->at("service.authToken"), rig.standIn.options().token);
    // No call after the grant (no poll timer is left to start one), none
    // overlapping, all signed.
    EXPECT_FALSE(rig.manager->flickrTokenCallScheduled());
    EXPECT_EQ(rig.manual->pendingTimers(), 0u);
    rig.advance(30000ms);
    // Three refused calls and the granted one; the extra 30 seconds would have had room for ten
    // more.
    EXPECT_EQ(rig.calls(kGetToken), 4u);
    for (const auto& c : rig.standIn.calls()) {
        EXPECT_TRUE(c.signatureValid) << c.method;
        EXPECT_FALSE(c.overlapped) << c.method;
    }
}

// Three ways to end a running poll, each tried after the page has opened and before the first
// token call is due.
TEST(KTOAuthManagerFlickrTest, CancellingANewStartOrTheManagerGoingAwayStopsThePolling) {
    enum class Stop { Cancel, NewStart, Destroyed };
    for (Stop stop : {Stop::Cancel, Stop::NewStart, Stop::Destroyed}) {
        SCOPED_TRACE(static_cast<int>(stop));
        FlickrRig rig;
        rig.manager->authenticateWithOAuth(rig.record());
        ASSERT_TRUE(rig.settle([&] { return !rig.browser.addresses().empty(); }));
        // Approved before the stop, so a poll that survived would be granted and show up as an
        // extra call and result.
        rig.standIn.approve();
        if (stop == Stop::Cancel) rig.manager->cancelAuthentication();
        if (stop == Stop::Destroyed) rig.manager.reset();
        if (stop == Stop::NewStart) {
            rig.manager->authenticateWithOAuth(rig.record());
            // Waits for the second page, which shows that the new start has got as far as the
            // first one had.
            ASSERT_TRUE(rig.settle([&] { return rig.browser.addresses().size() == 2; }));
        }
        // Only the new start's own polling is armed: the stopped one can
        // call no more.
        EXPECT_EQ(rig.manual->pendingTimers(), stop == Stop::NewStart ? 1u : 0u);
        rig.advance(3000ms);
        if (stop == Stop::NewStart) {
            ASSERT_TRUE(rig.settle([&] { return !rig.recorder.results.empty(); }));
        }
        EXPECT_EQ(rig.calls(kGetToken), stop == Stop::NewStart ? 1u : 0u);
        // Granted or stopped, nothing is left to poll.
        EXPECT_EQ(rig.manual->pendingTimers(), 0u);
        // Ten more poll intervals, then a drain, to catch a late timer or reply from the stopped
        // run.
        rig.advance(30000ms);
        rig.manual->drain();
        EXPECT_EQ(rig.calls(kGetToken), stop == Stop::NewStart ? 1u : 0u);
        EXPECT_EQ(rig.recorder.results.size(), stop == Stop::NewStart ? 1u : 0u);
    }
}

// Each block takes a rig of its own, since a switch and the calls logged under it would otherwise
// carry over.
TEST(KTOAuthManagerFlickrTest, SwitchesOfTheServiceGiveTheirResults) {
    using Switch = FlickrGrantStandIn::Switch;
    {
        FlickrRig rig;
        rig.standIn.setSwitch(Switch::FrobFails);
        rig.manager->authenticateWithOAuth(rig.record());
        ASSERT_TRUE(rig.settle([&] { return !rig.recorder.results.empty(); }));
        // A refused frob request ends the grant at once with an empty result, before a page is
        // opened.
        EXPECT_FALSE(rig.recorder.results[0].has_value());
        EXPECT_TRUE(rig.browser.addresses().empty());
    }
    {
        FlickrRig rig;
        rig.standIn.setSwitch(Switch::NoFrob);
        rig.manager->authenticateWithOAuth(rig.record());
        ASSERT_TRUE(rig.settle([&] { return !rig.browser.addresses().empty(); }));
        // A successful reply without a frob is not treated as a failure: the page opens without
        // the parameter, and the poll goes out with an empty frob.
        EXPECT_EQ(rig.browser.addresses()[0].find("frob="), std::string::npos);
        rig.advance(3000ms);
        ASSERT_TRUE(rig.settle([&] { return rig.calls(kGetToken) == 1; }));
        EXPECT_EQ(rig.standIn.calls().back().frob, "");
    }
    {
        FlickrRig rig;
        rig.standIn.setSwitch(Switch::NoToken);
        // Approved from the start, so the first poll already gets a successful reply, one that
        // lacks the token.
        rig.standIn.approve();
        rig.manager->authenticateWithOAuth(rig.record());
        ASSERT_TRUE(rig.settle([&] { return !rig.browser.addresses().empty(); }));
        rig.advance(3000ms);
        ASSERT_TRUE(rig.settle([&] { return !rig.recorder.results.empty(); }));
        // Success without a token still counts as granted: the result holds the frob, leaves the
        // token entry out and ends the polling after one call.
        ASSERT_TRUE(rig.recorder.results[0].has_value());
        EXPECT_EQ(rig.recorder.results[0]->count("service.authToken"), 0u);
        EXPECT_EQ(rig.recorder.results[0]->at("service.frob"), rig.standIn.options().frob);
        EXPECT_EQ(rig.manual->pendingTimers(), 0u);
        rig.advance(10000ms);
        EXPECT_EQ(rig.calls(kGetToken), 1u);
    }
}

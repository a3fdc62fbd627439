/*
 * Runs the Twitter and Flickr grants and reports each outcome to the delegate through report.
 * Twitter takes two calls of authenticateWithOAuth: the first fetches a request token and opens
 * the browser, the second trades that token and the user's PIN for the access token. Flickr takes
 * one call, after which timer and network callbacks drive each other until a token arrives or the
 * grant is cancelled. Its progress lives in a shared FlickrState that the manager owns and the
 * callbacks hold only weakly.
 */
#include "app/KTOAuthManager.h"

#include "app/KTOAuthSettings.h"
#include "app/KTSettingsPageSupport.h"
#include "common/KTServiceSettings.h"
#include "platform/Console.h"

// One Flickr authorisation. Replies come back through a weak link, so a
// manager that went away (or a cancelled authorisation) hears nothing.
struct KTOAuthManager::FlickrState {
    // The address and key data are fixed when the grant starts, so each later call of the same
    // grant uses the same values.
    FlickrApi::Context context;
    std::string frob;
    // Gathers the result across callbacks: the frob is entered first, the token when it is
    // granted, and the whole map is then reported.
    std::map<std::string, std::string> infoDict;
    // Set only while a token call waits for its time. Together with callUnderWay it tells whether
    // the grant is still being polled.
    std::optional<MainThread::TimerId> timer;
    bool callUnderWay = false;
    bool cancelled = false;
};

KTOAuthManager::KTOAuthManager() = default;

// The callbacks capture a raw this but touch it only after locking the state. Giving up the state
// here is what keeps a late reply from reaching a destroyed manager.
KTOAuthManager::~KTOAuthManager() {
    m_pDelegate = nullptr;
    cancelAuthFlickr();
}

void KTOAuthManager::report(const KTOAuthResult& result) {
    if (m_pDelegate) m_pDelegate->oAuthController(this, result);
}

void KTOAuthManager::authenticateWithOAuth(const std::shared_ptr<KTServiceSettings>& service) {
    if (!service) return;
    const std::string name = service->serviceName().value_or("");
    if (name == "Twitter")
        authenticateTwitter(service);
    else if (name == "Flickr")
        authenticateFlickr(service);
}

// --- Twitter ------------------------------------------------------------------------------------------------

void KTOAuthManager::authenticateTwitter(const std::shared_ptr<KTServiceSettings>& service) {
    const OAuth1::Consumer consumer{service->serviceConsumerKey().value_or(""),
                                    service->serviceConsumerSecret().value_or("")};
    const std::string verifier = service->serviceTokenVerifier().value_or("");
    const std::string host = KTOAuthSettings::value(KTOAuthSettings::kTwitterURL);
    const std::string caFile = KTOAuthSettings::value(KTOAuthSettings::kCaFile);

    // An empty verifier marks the first step. It ends with the browser open and no report on
    // success, so the delegate hears of the grant only after a second call that carries the PIN.
    if (verifier.empty()) {
        const auto outcome =
            OAuth1::fetch("POST", host + "/oauth/request_token", consumer, std::nullopt, caFile, kTwitterTimeout);
        std::optional<OAuth1::Token> token;
        if (outcome.finished && outcome.succeeded) token = OAuth1::tokenFromReply(outcome.body);
        if (!token) {
            Console::log("Getting request token failed: " +
                         (outcome.finished ? "HTTP status " + std::to_string(outcome.status) : outcome.error));
            // Reported, so that the PIN window closes with the failure alert.
            report(std::nullopt);
            return;
        }
        // Kept for the second step, which has to present this same request token along with the
        // PIN.
        m_pAccessToken = token;
        SettingsPage::openInBrowser(host + "/oauth/authorize?oauth_token=" + token->key);
        return;
    }

    // Works on a copy, so a failed exchange leaves the stored request token without the verifier
    // and still in place.
    std::optional<OAuth1::Token> token = m_pAccessToken;
    if (token) token->verifier = verifier;
    const auto outcome = OAuth1::fetch("POST", host + "/oauth/access_token", consumer, token, caFile, kTwitterTimeout);
    std::optional<OAuth1::Token> access;
    if (outcome.finished && outcome.succeeded) access = OAuth1::tokenFromReply(outcome.body);
    if (!access) {
        // When the call finished, the status is logged even if the reply was a success from which
        // no token could be read.
        Console::log("Getting access token failed: " +
                     (outcome.finished ? "HTTP status " + std::to_string(outcome.status) : outcome.error));
        report(std::nullopt);
        return;
    }
    m_pAccessToken = access;
    report(std::map<std::string, std::string>{{"service.authToken", access->key},
                                              {"service.tokenSecret", access->secret}});
}

// --- Flickr -------------------------------------------------------------------------------------------------

bool KTOAuthManager::flickrPolling() const {
    // False once a result has been reported, although m_flickr itself stays until the next grant
    // or a cancel.
    return m_flickr && !m_flickr->cancelled && (m_flickr->timer || m_flickr->callUnderWay);
}

bool KTOAuthManager::flickrTokenCallScheduled() const { return m_flickr && m_flickr->timer.has_value(); }

void KTOAuthManager::cancelAuthFlickr() {
    if (!m_flickr) return;
    // Marked before it is released, so code that still holds the state sees that the grant has
    // ended.
    m_flickr->cancelled = true;
    if (m_flickr->timer) MainThread::instance().cancelTimer(*m_flickr->timer);
    m_flickr->timer.reset();
    m_flickr.reset();
}

void KTOAuthManager::authenticateFlickr(const std::shared_ptr<KTServiceSettings>& service) {
    // One authorisation per manager: a new one ends the previous polling.
    cancelAuthFlickr();
    m_flickr = std::make_shared<FlickrState>();
    m_flickr->context = FlickrApi::Context{
        service->serviceAPIKey().value_or(""), service->serviceAPISecret().value_or(""),
        KTOAuthSettings::value(KTOAuthSettings::kFlickrRestURL),
        KTOAuthSettings::value(KTOAuthSettings::kFlickrAuthURL), KTOAuthSettings::value(KTOAuthSettings::kCaFile)};
    std::weak_ptr<FlickrState> weak = m_flickr;
    // Set before the call goes out, so flickrPolling is already true while the frob is on its way.
    m_flickr->callUnderWay = true;
    FlickrApi::call(
        m_flickr->context, "flickr.auth.getFrob", {}, kFlickrTimeout,
        [this, weak](const std::optional<FlickrApi::Reply>& reply, const std::string& error) {
            auto state = weak.lock();
            if (!state || state->cancelled) return;
            state->callUnderWay = false;
            if (!reply) {
                Console::log("Getting the frob failed: " + error);
                report(std::nullopt);
                return;
            }
            auto frob = reply->find("frob");
            state->frob = frob != reply->end() ? frob->second : std::string();
            if (!state->frob.empty()) state->infoDict["service.frob"] = state->frob;
            SettingsPage::openInBrowser(FlickrApi::authorizationAddress(state->context, state->frob, "write"));
            // The first token call is made a full interval after the browser opens, which leaves
            // the user time to grant access.
            scheduleTokenCall();
        });
}

// Starts one wait at a time, and a new one only after a reply has been handled. The interval
// therefore runs from a reply to the next call: if a reply takes 2 s, calls start about 5 s apart.
void KTOAuthManager::scheduleTokenCall() {
    if (!m_flickr || m_flickr->cancelled) return;
    std::weak_ptr<FlickrState> weak = m_flickr;
    m_flickr->timer = MainThread::instance().startTimer(kTryObtainAuthTokenInterval, false, [this, weak] {
        auto state = weak.lock();
        if (!state || state->cancelled) return;
        // The timer has fired, so its id is dropped first; otherwise a cancel would try to stop a
        // finished timer and flickrTokenCallScheduled would stay true.
        state->timer.reset();
        tryObtainAuthToken();
    });
}

void KTOAuthManager::tryObtainAuthToken() {
    if (!m_flickr || m_flickr->cancelled || m_flickr->callUnderWay) return;
    FlickrApi::Arguments arguments;
    if (!m_flickr->frob.empty()) arguments.emplace_back("frob", m_flickr->frob);
    std::weak_ptr<FlickrState> weak = m_flickr;
    m_flickr->callUnderWay = true;
    FlickrApi::call(m_flickr->context, "flickr.auth.getToken", arguments, kFlickrTimeout,
                    [this, weak](const std::optional<FlickrApi::Reply>& reply, const std::string&) {
                        auto state = weak.lock();
                        if (!state || state->cancelled) return;
                        state->callUnderWay = false;
                        // A refusal and a network failure are treated alike and nothing is
                        // reported. There is no limit on the number of tries, so only a reply or
                        // cancelAuthFlickr ends the polling.
                        if (!reply) {
                            // Not granted yet, or the call did not get through: ask again later.
                            scheduleTokenCall();
                            return;
                        }
                        auto token = reply->find("auth/token");
                        if (token != reply->end() && !token->second.empty())
                            state->infoDict["service.authToken"] = token->second;
                        // A copy, so the delegate gets a map that does not depend on the state,
                        // even if it cancels or starts a grant while being told.
                        const auto result = state->infoDict;
                        report(result);
                    });
}

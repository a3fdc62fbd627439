#pragma once
#include "app/KTAuthenticationManager.h"
#include "platform/FlickrApi.h"
#include "platform/MainThread.h"
#include "platform/OAuth1.h"

#include <memory>
#include <optional>
#include <string>

class KTServiceSettings;

// The OAuth grants of Twitter (PIN-based OAuth 1.0a, synchronous on the
// main thread) and Flickr (a frob authorised in the browser, then the token
// polled every 3.0 s off the main thread, one call at a time). Results go to
// the delegate: Twitter {"service.authToken", "service.tokenSecret"},
// Flickr {"service.frob", "service.authToken"}; nothing when the grant
// failed. Main thread only.
class KTOAuthManager : public KTOAuthFlowStarter {
public:
    static constexpr std::chrono::milliseconds kTryObtainAuthTokenInterval{3000};
    static constexpr std::chrono::milliseconds kTwitterTimeout{10000};
    static constexpr std::chrono::milliseconds kFlickrTimeout{60000};

    KTOAuthManager();
    ~KTOAuthManager() override;

    void setDelegate(KTOAuthDelegate* delegate) override { m_pDelegate = delegate; }
    KTOAuthDelegate* delegate() const { return m_pDelegate; }
    // By the record's service name: exactly "Twitter" or "Flickr"; any other
    // name does nothing.
    void authenticateWithOAuth(const std::shared_ptr<KTServiceSettings>& service) override;
    void cancelAuthentication() override { cancelAuthFlickr(); }

    void authenticateTwitter(const std::shared_ptr<KTServiceSettings>& service);
    void authenticateFlickr(const std::shared_ptr<KTServiceSettings>& service);
    // Stops the Flickr polling: no further token call, and a reply still on
    // its way is dropped.
    void cancelAuthFlickr();

    const std::optional<OAuth1::Token>& accessToken() const { return m_pAccessToken; }
    // Polling under way: a token call scheduled or on its way.
    bool flickrPolling() const;
    // A token call waits for its time (the previous reply has been handled).
    bool flickrTokenCallScheduled() const;

private:
    struct FlickrState;
    void report(const KTOAuthResult& result);
    void tryObtainAuthToken();
    void scheduleTokenCall();

    KTOAuthDelegate* m_pDelegate = nullptr;
    std::optional<OAuth1::Token> m_pAccessToken;
    std::shared_ptr<FlickrState> m_flickr;
};

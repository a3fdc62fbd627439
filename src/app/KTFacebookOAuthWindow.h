#pragma once
#include "app/KTAuthenticationManager.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <optional>
#include <string>

class KTFacebookOAuthWindow;
class QLabel;
class QPushButton;
class QWebEngineProfile;
class QWebEngineView;
class ShWebPage;

// Hears the dialog's one result, and the user closing it.
class KTFBOAuthDelegate {
public:
    virtual ~KTFBOAuthDelegate() = default;
    // {"service.authToken": token}, or nothing when access was refused.
    virtual void fbOAuthManagerDidAuthenticateWith(KTFacebookOAuthWindow* dialog, const KTOAuthResult& result) = 0;
    virtual void windowShouldClose(KTFacebookOAuthWindow* dialog) = 0;
};

// The service's OAuth 2.0 authorisation dialog (implicit form) in a web view
// of its own: an off-the-record profile, so it starts without cookies and
// leaves other views' cookies alone; TLS errors are refused unless the chain
// verifies against the configured authority. The redirect to the plain-HTTP
// login-success page is caught as a main-frame navigation and never loaded;
// its address gives the token, and the dialog reports once. With local pages
// only (the application runs as root) no page is loaded: the dialog says why
// and how to start the application as the user.
class KTFacebookOAuthWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 400;
    static constexpr const char* kScope = "email,user_photos,read_mailbox,read_stream,user_videos,offline_access";

    // Builds the dialog and starts loading the authorisation page.
    explicit KTFacebookOAuthWindow(const std::string& applicationId);
    ~KTFacebookOAuthWindow() override;

    KTFBOAuthDelegate* oAuthdelegate() const { return m_pOAuthdelegate; }
    void setOAuthdelegate(KTFBOAuthDelegate* delegate) { m_pOAuthdelegate = delegate; }
    // Null with local pages only (as root): the dialog then shows its notice.
    QWebEngineView* webView() const { return m_pWebView; }
    QLabel* notice() const { return m_notice; }
    ShWebPage* page() const { return m_page; }
    QPushButton* closeButton() const { return m_closeButton; }

    // "http://<web host>/connect/login_success.html".
    static std::string redirectAddress();
    // "https://<web host>/dialog/oauth?client_id=...&redirect_uri=...&scope=...&response_type=token".
    static std::string dialogAddress(const std::string& applicationId);
    // The value after the marker (ignoring case) up to the next "&"; nothing
    // without the marker.
    static std::optional<std::string> extractParameter(const std::string& marker, const std::string& address);
    // Whether the address is the redirect page (its start, ignoring case).
    static bool isRedirect(const std::string& address);

private:
    bool onNavigation(const QUrl& url, bool isMainFrame);

    QWebEngineProfile* m_profile = nullptr;
    ShWebPage* m_page = nullptr;
    QWebEngineView* m_pWebView = nullptr;
    QPushButton* m_closeButton = nullptr;
    QLabel* m_notice = nullptr;
    KTFBOAuthDelegate* m_pOAuthdelegate = nullptr;
    bool m_reported = false;
};

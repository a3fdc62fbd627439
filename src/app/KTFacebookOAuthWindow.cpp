/*
 * Shows a sign-in page in a web view and turns the address it finally redirects to into one result
 * for the delegate. The constructor builds the window and loads the dialog address, unless local
 * pages only are allowed, when a notice takes the view's place. From then on onNavigation sees the
 * page's navigations, lets ordinary ones pass and stops at the redirect address, from which it
 * takes the token. The dialog address and the redirect test both use redirectAddress(), so what is
 * asked for and what is recognised stay the same.
 */
#include "app/KTFacebookOAuthWindow.h"

#include "app/AppText.h"
#include "app/KTOAuthSettings.h"
#include "app/KTSettingsPageSupport.h"
#include "app/WebEngineSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <cctype>

namespace {
// Works byte by byte and keeps the length, so an offset found in the lowered copy also fits the
// original text; extractParameter relies on this.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// "host[:port]" of the configured web address.
std::string webHost() {
    const QUrl base(QString::fromStdString(KTOAuthSettings::value(KTOAuthSettings::kFacebookURL)));
    std::string host = base.host().toStdString();
    // QUrl::port() is -1 when the address names no port, and the host then stands alone; with port
    // 8443 the result ends in ":8443".
    if (base.port() > 0) host += ":" + std::to_string(base.port());
    return host;
}
}  // namespace

KTFacebookOAuthWindow::KTFacebookOAuthWindow(const std::string& applicationId) {
    setObjectName("KTFacebookOAuthWindow");
    setFixedSize(kWidth, kHeight + 28);
    setWindowTitle(SettingsPage::text("FacebookSetting_FormHeader_Text"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto* title = new QLabel(SettingsPage::text("FacebookSetting_FormHeader_Text"), this);
    title->setGeometry(8, 4, kWidth - 48, 20);
    m_closeButton = new QPushButton("x", this);
    m_closeButton->setGeometry(kWidth - 30, 2, 26, 24);
    connect(m_closeButton, &QPushButton::clicked, this, [this] {
        // The button only tells the delegate; without one, a click does nothing.
        if (m_pOAuthdelegate) m_pOAuthdelegate->windowShouldClose(this);
    });

    // The dialog is the service's own page: with only the application's
    // pages shown (as root) it says so instead, and how to sign in.
    if (WebEngineSupport::localPagesOnly()) {
        m_notice = new QLabel(WebEngineSupport::signInNeedsUserText("Facebook"), this);
        m_notice->setWordWrap(true);
        m_notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_notice->setFont(AppText::tahoma(13));
        m_notice->setGeometry(24, 52, kWidth - 48, kHeight - 80);
        return;
    }
    // A profile of its own: no cookies at the start, none shared.
    m_profile = WebEngineSupport::makePrivateProfile(this);
    m_page = new ShWebPage(m_profile, this, KTOAuthSettings::value(KTOAuthSettings::kCaFile));
    m_page->navigationFilter = [this](const QUrl& url, QWebEnginePage::NavigationType, bool isMainFrame) {
        return onNavigation(url, isMainFrame);
    };
    m_page->newWindowHandler = [](const QUrl&) {};
    m_pWebView = new QWebEngineView(this);
    m_pWebView->setPage(m_page);
    m_pWebView->setGeometry(0, 28, kWidth, kHeight);
    // Loading comes last, so the filter is already in place for the first navigation.
    m_page->load(QUrl(QString::fromStdString(dialogAddress(applicationId))));
}

KTFacebookOAuthWindow::~KTFacebookOAuthWindow() {
    // Cleared first, so that nothing set off by the deletions below reaches the receiver.
    m_pOAuthdelegate = nullptr;
    // The view and page go before their profile.
    delete m_pWebView;
    m_pWebView = nullptr;
    delete m_page;
    m_page = nullptr;
}

std::string KTFacebookOAuthWindow::redirectAddress() { return "http://" + webHost() + "/connect/login_success.html"; }

std::string KTFacebookOAuthWindow::dialogAddress(const std::string& applicationId) {
    return "https://" + webHost() + "/dialog/oauth?client_id=" + applicationId + "&redirect_uri=" + redirectAddress() +
           "&scope=" + kScope + "&response_type=token";
}

std::optional<std::string> KTFacebookOAuthWindow::extractParameter(const std::string& marker,
                                                                   const std::string& address) {
    // With marker "access_token=" and an address ending in "#access_token=abc&expires_in=0", the
    // value starts 13 characters after the match and stops before "&", giving "abc"; without a
    // later "&" it runs to the end.
    const std::size_t at = lowerCase(address).find(lowerCase(marker));
    if (at == std::string::npos) return std::nullopt;
    const std::size_t start = at + marker.size();
    const std::size_t end = address.find('&', start);
    return address.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool KTFacebookOAuthWindow::isRedirect(const std::string& address) {
    const std::string redirect = redirectAddress();
    // Only the start is compared, because the answer follows the redirect address as a query or
    // fragment.
    return address.size() >= redirect.size() && lowerCase(address.substr(0, redirect.size())) == lowerCase(redirect);
}

bool KTFacebookOAuthWindow::onNavigation(const QUrl& url, bool isMainFrame) {
    const std::string address = url.toEncoded().toStdString();
    if (!isMainFrame || !isRedirect(address)) return true;
    // The redirect page is plain HTTP: it is read, never loaded.
    if (m_reported) return false;
    // Set before the report is queued, so a repeated redirect is still blocked but not reported
    // again.
    m_reported = true;
    KTOAuthResult result;
    auto token = extractParameter("access_token=", address);
    // A missing or empty token leaves the result empty, which the delegate takes as refused
    // access.
    if (token && !token->empty()) result = std::map<std::string, std::string>{{"service.authToken", *token}};
    // Reported after the engine's call has returned: the receiver may close the dialog.
    QPointer<KTFacebookOAuthWindow> self(this);
    // The delegate is looked up when the timer fires, so one cleared in the meantime is not
    // called.
    QTimer::singleShot(0, this, [self, result] {
        if (self && self->m_pOAuthdelegate) self->m_pOAuthdelegate->fbOAuthManagerDidAuthenticateWith(self, result);
    });
    return false;
}

/*
 * Wraps a WebEngine page and its private profile as a web view without a window. The engine's
 * signals feed a shared State: cookie signals keep a plain cookie list current, and load signals
 * call the finished or failed handler. The cookie and load callbacks hold State weakly, so they do
 * nothing once the view is gone. cookies() answers from that list at once, without asking the
 * engine. install() makes this class the product of the WebView factory.
 */
#include "app/QtWebView.h"

#include "app/WebEngineSupport.h"
#include "appcore/KTBackupManager.h"
#include "platform/Console.h"

#include <QNetworkCookie>
#include <QVariant>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>

#include <algorithm>

struct QtWebView::State {
    std::function<void()> finished;
    std::function<void(int, const std::string&)> failed;
    std::vector<WebView::Cookie> cookies;
};

namespace {

// The engine's error for a missing connection (net::ERR_INTERNET_DISCONNECTED).
constexpr int kInternetDisconnected = -106;

// An empty path becomes "/", so a cookie without a path and one for the root compare as the same
// in sameCookie.
WebView::Cookie toCookie(const QNetworkCookie& cookie) {
    WebView::Cookie out;
    out.name = cookie.name().toStdString();
    out.value = cookie.value().toStdString();
    out.domain = cookie.domain().toStdString();
    out.path = cookie.path().isEmpty() ? "/" : cookie.path().toStdString();
    out.secure = cookie.isSecure();
    return out;
}

// Name, domain and path identify a cookie. The value is left out on purpose of the comparison: a
// cookie set again with a new value must replace the old entry.
bool sameCookie(const WebView::Cookie& a, const WebView::Cookie& b) {
    return a.name == b.name && a.domain == b.domain && a.path == b.path;
}

}  // namespace

QtWebView::QtWebView(const std::string& caFile) : m_state(std::make_shared<State>()) {
    m_profile = WebEngineSupport::makePrivateProfile(nullptr);
    m_page = new ShWebPage(m_profile, nullptr, caFile);
    std::weak_ptr<State> state = m_state;
    QWebEngineCookieStore* store = m_profile->cookieStore();
    QObject::connect(store, &QWebEngineCookieStore::cookieAdded, m_page, [state](const QNetworkCookie& cookie) {
        if (auto s = state.lock()) {
            const WebView::Cookie added = toCookie(cookie);
            auto& list = s->cookies;
            // The old entry goes first, which keeps one entry per cookie and moves an updated one
            // to the end of the list.
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const WebView::Cookie& c) { return sameCookie(c, added); }),
                       list.end());
            list.push_back(added);
        }
    });
    QObject::connect(store, &QWebEngineCookieStore::cookieRemoved, m_page, [state](const QNetworkCookie& cookie) {
        if (auto s = state.lock()) {
            const WebView::Cookie removed = toCookie(cookie);
            auto& list = s->cookies;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const WebView::Cookie& c) { return sameCookie(c, removed); }),
                       list.end());
        }
    });
    QObject::connect(m_page, &QWebEnginePage::loadingChanged, m_page, [state](const QWebEngineLoadingInfo& info) {
        // The locked pointer keeps State, and with it the handler being called, in existence until
        // this callback returns.
        auto s = state.lock();
        if (!s) return;
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus) {
            if (s->finished) s->finished();
        } else if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
            // A page the server answered with an error status still loaded.
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
                if (s->finished) s->finished();
                return;
            }
            // Only the missing-connection code is translated to the WebView constant; other engine
            // codes reach the handler unchanged.
            int code = info.errorCode();
            if (code == kInternetDisconnected) code = WebView::kNotConnectedToInternet;
            if (s->failed) s->failed(code, info.errorString().toStdString());
        }
    });
}

QtWebView::~QtWebView() {
    // Released before the page and the profile, so signals sent while these are torn down find an
    // expired pointer and call no handler.
    m_state.reset();
    // A page must go before its profile.
    delete m_page;
    delete m_profile;
}

void QtWebView::setUserAgent(const std::string& userAgent) {
    m_profile->setHttpUserAgent(QString::fromStdString(userAgent));
}

void QtWebView::load(const std::string& url) { m_page->load(QUrl(QString::fromStdString(url))); }

void QtWebView::runScript(const std::string& script, std::function<void(const std::string&)> result) {
    // A script that yields no value is reported as an empty string, the same as one that returns
    // an empty string. The answer comes later through the callback, not before runScript returns.
    m_page->runJavaScript(QString::fromStdString(script), [result](const QVariant& value) {
        if (result) result(value.isValid() ? value.toString().toStdString() : std::string());
    });
}

std::string QtWebView::mainFrameUrl() const { return m_page->url().toString().toStdString(); }

std::string QtWebView::mainFrameDomain() const { return m_page->url().host().toStdString(); }

void QtWebView::stop() { m_page->triggerAction(QWebEnginePage::Stop); }

void QtWebView::setLoadFinished(std::function<void()> handler) { m_state->finished = std::move(handler); }

void QtWebView::setLoadFailed(std::function<void(int, const std::string&)> handler) {
    m_state->failed = std::move(handler);
}

std::vector<WebView::Cookie> QtWebView::cookies() const { return m_state->cookies; }

void QtWebView::clear() {
    // The profile keeps no HTTP cache; asking the engine to clear one would
    // swallow the next load.
    m_profile->cookieStore()->deleteAllCookies();
    // Emptied here as well, so cookies() is empty right after clear() instead of waiting for the
    // engine's removal signals.
    m_state->cookies.clear();
}

void QtWebView::install() {
    // The factory answers null in the refused case, after noting the refusal with the backup
    // manager.
    WebView::installFactory([](const std::string& caFile) -> std::unique_ptr<WebView> {
        // Every page of such a view is the service's site: none is shown
        // when only the application's own pages are (as root). The service's
        // run then fails, and says why.
        if (WebEngineSupport::localPagesOnly()) {
            Console::log(
                "A service asked for a web view of its site: refused, only this application's pages are "
                "shown as root.");
            KTBackupManager::sharedManager()->noteWebSignInRefused();
            return nullptr;
        }
        return std::make_unique<QtWebView>(caFile);
    });
}

#include "app/WebEngineSupport.h"

#include "app/AppText.h"
#include "platform/CertificateChain.h"
#include "platform/Console.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>

#include <unistd.h>

#include <atomic>
#include <vector>

namespace {

std::atomic<bool> g_localPagesOnly{false};

// Refuses every request that is not for one of the application's own pages.
class LocalPagesOnly : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (!WebEngineSupport::isLocalPage(info.requestUrl())) info.block(true);
    }
};

}  // namespace

void WebEngineSupport::prepareApplication() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The engine's sandbox refuses to run for root and takes the whole
    // application down with it. As root the views run without it (the log
    // says so), and the application shows only its own pages in them.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        Console::log("Running as root: the web views run without the web engine's sandbox.");
    }
}

void WebEngineSupport::setLocalPagesOnly(bool only) {
    if (only && !g_localPagesOnly)
        Console::log(
            "Running as root: the web views show only the pages this application generated; a sign-in "
            "through a service's web page needs the application started as the user.");
    g_localPagesOnly = only;
}

bool WebEngineSupport::localPagesOnly() { return g_localPagesOnly; }

bool WebEngineSupport::isLocalPage(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == "file" || scheme == "data" || scheme == "blob" || scheme == "qrc") return true;
    // "about:blank" and its like hold nothing from anywhere.
    return scheme == "about" && url.path() == "blank";
}

QString WebEngineSupport::signInNeedsUserText(const QString& serviceName) {
    return AppText::text("Error_WebSignInAsRoot").replace("{0}", serviceName);
}

QWebEngineProfile* WebEngineSupport::makePrivateProfile(QObject* parent) {
    // A profile without a storage name is off the record.
    auto* profile = new QWebEngineProfile(parent);
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // Owned by the profile, so it lives as long as the profile asks it.
    if (localPagesOnly()) profile->setUrlRequestInterceptor(new LocalPagesOnly(profile));
    return profile;
}

ShWebPage::ShWebPage(QWebEngineProfile* profile, QObject* parent, std::string caFile)
    : QWebEnginePage(profile, parent), m_caFile(std::move(caFile)) {
    connect(this, &QWebEnginePage::certificateError, this, [this](QWebEngineCertificateError error) {
        // The engine trusts only the system's authorities; a chain that our own
        // rule accepts (configured authorities and host name) is let through,
        // everything else stays refused.
        std::vector<std::string> chain;
        for (const QSslCertificate& cert : error.certificateChain()) {
            QByteArray der = cert.toDer();
            chain.emplace_back(der.constData(), static_cast<size_t>(der.size()));
        }
        if (!m_caFile.empty() && CertificateChain::verifies(chain, error.url().host().toStdString(), m_caFile))
            error.acceptCertificate();
        else
            error.rejectCertificate();
    });
    connect(this, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { onNewWindow(request); });
}

bool ShWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
    // The owner sees every navigation first (the data viewer hands web
    // links to the desktop's browser); what it lets through must be local
    // when only local pages are shown.
    const bool allowed = navigationFilter ? navigationFilter(url, type, isMainFrame) : true;
    if (allowed && WebEngineSupport::localPagesOnly() && !WebEngineSupport::isLocalPage(url)) {
        Console::log("A page from the network was refused: only this application's pages are shown as root.");
        return false;
    }
    return allowed;
}

void ShWebPage::onNewWindow(QWebEngineNewWindowRequest& request) {
    // Not calling openIn leaves the request unanswered: no window appears.
    if (newWindowHandler) newWindowHandler(request.requestedUrl());
}

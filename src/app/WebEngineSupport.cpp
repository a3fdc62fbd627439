#include "app/WebEngineSupport.h"

#include "platform/CertificateChain.h"
#include "platform/Console.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QWebEngineCertificateError>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>

#include <unistd.h>

#include <vector>

void WebEngineSupport::prepareApplication() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // The engine's sandbox refuses to run for root and takes the whole
    // application down with it. The views show only pages this application
    // wrote onto the drive (and the services' sign-in pages), so as root they
    // run without it, and the log says so.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        Console::log("Running as root: the web views run without the web engine's sandbox.");
    }
}

QWebEngineProfile* WebEngineSupport::makePrivateProfile(QObject* parent) {
    // A profile without a storage name is off the record.
    auto* profile = new QWebEngineProfile(parent);
    profile->setHttpCacheType(QWebEngineProfile::NoCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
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
    if (navigationFilter) return navigationFilter(url, type, isMainFrame);
    return true;
}

void ShWebPage::onNewWindow(QWebEngineNewWindowRequest& request) {
    // Not calling openIn leaves the request unanswered: no window appears.
    if (newWindowHandler) newWindowHandler(request.requestedUrl());
}

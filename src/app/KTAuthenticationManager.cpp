/*
 * Runs a sign-in test and turns its outcome into one of the delegate's calls. A record marked
 * "OAuth" goes to a flow object that reports back through oAuthController; other records go to a
 * detached thread, which asks the plug-in and posts the outcome to the main thread. The flow
 * factory is shared by all managers and guarded by a mutex, while the flow made from it belongs to
 * one manager and is reused. The second class builds the pop-up with the service's name and the
 * testing text.
 */
#include "app/KTAuthenticationManager.h"

#include "app/AppText.h"
#include "app/KTOAuthManager.h"
#include "app/KTSettingsPageSupport.h"
#include "common/KTResult.h"
#include "common/KTServiceSettings.h"
#include "host/PluginRepository.h"
#include "platform/MainThread.h"
#include "plugincore/IPlugin.h"
#include "utility/Utilities.h"

#include <QLabel>
#include <QWidget>

#include <any>
#include <mutex>
#include <thread>

namespace {
std::mutex g_factoryMutex;
KTAuthenticationManager::OAuthFactory g_oAuthFactory;

// The pointer form of any_cast gives null instead of throwing when the extra is empty or holds
// another type, so such a result counts as having an empty token.
std::string tokenOf(const KTResult& result) {
    if (const auto* text = std::any_cast<std::string>(&result.extra())) return *text;
    return {};
}
}  // namespace

KTAuthenticationManager::~KTAuthenticationManager() {
    m_pDelegate = nullptr;
    // The flow is still alive here, as members are destroyed after this body, so it is detached
    // first and cannot call back into a manager that is going away.
    if (m_pKTOAuthManager) m_pKTOAuthManager->setDelegate(nullptr);
}

bool KTAuthenticationManager::isAccepted(const KTResult& result) {
    // A token of exactly 10 characters is refused, one of 11 is accepted.
    return result.statusCode() == 1 && tokenOf(result).size() > 10;
}

void KTAuthenticationManager::setOAuthFactory(OAuthFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_oAuthFactory = std::move(factory);
}

// A null record is dropped without any verdict. A record with no mechanism set takes the plug-in
// path. That path needs the manager to be owned by a shared_ptr, because shared_from_this throws
// otherwise.
void KTAuthenticationManager::authenticateService(const std::shared_ptr<KTServiceSettings>& service) {
    if (!service) return;
    if (service->authMechanism().value_or("") == "OAuth") {
        oAuthenticate(service);
        return;
    }
    // The worker holds the manager and the record until its verdict is delivered.
    std::thread([self = shared_from_this(), service] { self->authenticate(service); }).detach();
}

void KTAuthenticationManager::oAuthenticate(const std::shared_ptr<KTServiceSettings>& service) {
    if (!m_pKTOAuthManager) {
        OAuthFactory factory;
        {
            // Only the copy is made under the lock. The factory runs after it is released, so a
            // factory that itself calls setOAuthFactory does not deadlock.
            std::lock_guard<std::mutex> lock(g_factoryMutex);
            factory = g_oAuthFactory;
        }
        // The flow is kept for later tests, so a factory set afterwards does not affect a manager
        // that already has one.
        m_pKTOAuthManager = factory ? factory() : std::make_unique<KTOAuthManager>();
    }
    if (!m_pKTOAuthManager) {
        // No flow to run: the test ends without a grant.
        oAuthController(nullptr, std::nullopt);
        return;
    }
    // Attached before starting: a flow may report before it returns.
    m_pKTOAuthManager->setDelegate(this);
    m_pKTOAuthManager->authenticateWithOAuth(service);
}

void KTAuthenticationManager::oAuthController(KTOAuthFlowStarter* /*oAuthManager*/, const KTOAuthResult& result) {
    if (m_pDelegate) m_pDelegate->managerDidAuthenticateWith(this, result);
}

void KTAuthenticationManager::cancelAuthentication() {
    if (m_pKTOAuthManager) m_pKTOAuthManager->cancelAuthentication();
}

void KTAuthenticationManager::authenticate(std::shared_ptr<KTServiceSettings> service) {
    auto& mainThread = MainThread::instance();
    try {
        std::shared_ptr<IPlugin> plugin;
        // An empty plugin pointer is not an error here: result then stays empty and ends as "no
        // connection" in authenticationDoneWithResult.
        PluginRepository::sharedInstance()->getPlugin(plugin, service->serviceID().value_or(""));
        if (!Utilities::hasInternet()) {
            // Capturing the bare this is enough, since the thread holds a shared_ptr to the
            // manager and waits for the call to finish.
            mainThread.postAndWait([this] { noInternetConnection(); });
            return;
        }
        std::optional<KTResult> result;
        if (plugin) result = plugin->authenticate(service);
        // Gmail needs a second check, made only once the sign-in itself would be accepted. With
        // status 1 and a 5-character token it is skipped, and the result is reported as refused
        // below.
        if (result && result->statusCode() == 1 && service->serviceName().value_or("") == "Gmail" &&
            tokenOf(*result).size() > 10) {
            const int imap =
                plugin->checkGmailIMAPStatusFor(service->authID().value_or(""), service->authPassword().value_or(""));
            if (imap == 516) {
                mainThread.postAndWait([this] { IMAPDisableMessage(); });
                return;
            }
            // 1 lets the sign-in verdict through and 516 was handled above; any other value is
            // reported as no connection.
            if (imap != 1) {
                mainThread.postAndWait([this] { noInternetConnection(); });
                return;
            }
        }
        mainThread.postAndWait([this, result] { authenticationDoneWithResult(result); });
    } catch (...) {
        // A plug-in that throws gives no verdict of its own: no connection.
        mainThread.postAndWait([this] { noInternetConnection(); });
    }
}

void KTAuthenticationManager::authenticationDoneWithResult(const std::optional<KTResult>& result) {
    // Status 1 leads to accepted or refused, depending on the token; another status, or no result,
    // is reported as a missing connection and not as a refusal.
    if (result && result->statusCode() == 1) {
        if (m_pDelegate) m_pDelegate->managerDidAuthenticate(this, isAccepted(*result));
        return;
    }
    noInternetConnection();
}

void KTAuthenticationManager::noInternetConnection() {
    if (m_pDelegate) m_pDelegate->managerHasInternet(this, false);
}

void KTAuthenticationManager::IMAPDisableMessage() {
    if (m_pDelegate) m_pDelegate->didIMAPDisbaled(this);
}

// --- The pop-up ---------------------------------------------------------------------------------

KTAuthConnectionController::KTAuthConnectionController(const std::string& serviceName)
    : m_view(new QWidget), m_pServiceName(serviceName) {
    m_view->setObjectName("KTAuthConnectionController");
    m_view->setFixedSize(kWidth, kHeight);
    // Without this a child widget does not paint its palette's window colour, and the parent would
    // show through.
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_view->setPalette(palette);

    m_pServicenameText = new QLabel(m_view);
    m_pServicenameText->setFont(AppText::tahoma(16));
    m_pServicenameText->setGeometry(20, 16, kWidth - 40, 26);
    AppText::setPlainText(m_pServicenameText, QString::fromStdString(serviceName));

    m_pTestingConnectionText = new QLabel(m_view);
    m_pTestingConnectionText->setFont(AppText::tahoma(13));
    m_pTestingConnectionText->setWordWrap(true);
    m_pTestingConnectionText->setGeometry(20, 50, kWidth - 40, 44);
    // Must come after the label is created, because it writes into it.
    initializeAllStaticStrings();
}

// The QPointer is null if a parent widget has already destroyed the view, which makes this delete
// harmless; the labels go with the view as its children.
KTAuthConnectionController::~KTAuthConnectionController() { delete m_view.data(); }

void KTAuthConnectionController::initializeAllStaticStrings() {
    AppText::setPlainText(m_pTestingConnectionText,
                          QString::fromStdString(SettingsPage::replaceAll(
                              SettingsPage::textStd("ServiceConnectivityTesting_Label"), "{0}", m_pServiceName)));
}

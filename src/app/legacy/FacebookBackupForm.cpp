#include "FacebookBackupForm.h"

#include "KTRVSetupFormUI.h"
#include "KTServiceSettings.h"
#include "LegacySupport.h"

namespace {

FacebookBackupForm::SettingsSource g_source;

const char* const kServiceName = "Facebook";

std::shared_ptr<KTServiceSettings> pluginSettings() {
    return g_source ? g_source(kServiceName) : KTRVSetupFormUI::getPluginWithName(kServiceName);
}

}  // namespace

void FacebookBackupForm::setSettingsSource(SettingsSource source) { g_source = std::move(source); }

FacebookBackupForm::FacebookBackupForm(KTRVSetupFormUI* host, QWidget* parent)
    : QWidget(parent ? parent : host), m_host(host) {
    setObjectName("FacebookBackupForm");
    KTRVSetupFormUI::fitFormIntoHost(this, host);
    LegacyOAuthForm::addTexts(this, "FacebookSetting_lblSetupYrFacebookBackup_Text", "facebookBackupTEXT",
                              "FacebookBackup");
    m_pGetFacebookAccessButton = new QPushButton(Legacy::text("FacebookSetting_BtnGetFacebookAccess_Text"), this);
    m_pGetFacebookAccessButton->setObjectName("getFacebookAccessButton");
    Legacy::place(m_pGetFacebookAccessButton, LegacyOAuthForm::kAccessButtonFrame);
    m_pGetFacebookAccessButton->setProperty("tag", kFirstSignInTag);
    connect(m_pGetFacebookAccessButton, &QPushButton::clicked, this, [this] { authenticate(); });
    QLabel* why = KTRVSetupFormUI::addFormText(this, "whyClickHereTEXT", "FacebookSetting_lblWhyClickHere_Text",
                                               LegacyOAuthForm::kWhyClickHereFrame);
    why->setProperty("tag", kFirstSignInTag + 1);
    if (m_host) m_host->makeWhyLink(why);
    m_pFacebookText = new QLabel(this);
    m_pFacebookText->setObjectName("facebookText");
    Legacy::place(m_pFacebookText, LegacyOAuthForm::kStatusFrame);
    m_pFacebookText->hide();
}

FacebookBackupForm::~FacebookBackupForm() {
    if (m_pDialog) m_pDialog->setOAuthdelegate(nullptr);
    delete m_pOverlay.data();
}

void FacebookBackupForm::setSignInHidden(bool hidden) {
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget) continue;
        const int value = widget->property("tag").toInt();
        if (value >= kFirstSignInTag && value <= kLastSignInTag) widget->setHidden(hidden);
    }
}

void FacebookBackupForm::setupFormForService(bool configured) {
    m_bIsServiceConfgured = configured;
    setSignInHidden(configured);
    if (m_host) m_host->setDoneAvailable(configured);
    if (!configured) return;
    m_pFacebookText->setText("Facebook access is setup");
    LegacyOAuthForm::showAtStatusLine(m_pFacebookText);
    m_pServiceSettings = pluginSettings();
    if (m_host) m_host->setServiceSettings(m_pServiceSettings);
}

void FacebookBackupForm::authenticate() {
    m_pGetFacebookAccessButton->setEnabled(false);
    if (m_host) m_host->createPopupViewWithText(kServiceName);
    m_pServiceSettings = pluginSettings();
    if (!m_pServiceSettings) return;
    closeDialog();
    // The dialog sits on a translucent overlay over the whole main window.
    QWidget* mainWindow = window();
    m_pOverlay = new QWidget(mainWindow);
    m_pOverlay->setObjectName("facebookOverlay");
    m_pOverlay->setAttribute(Qt::WA_StyledBackground);
    m_pOverlay->setStyleSheet("#facebookOverlay { background-color: rgba(0, 0, 0, 96); }");
    m_pOverlay->setGeometry(mainWindow->rect());
    m_pDialog = new KTFacebookOAuthWindow(m_pServiceSettings->serviceAppID().value_or(""));
    m_pDialog->setParent(m_pOverlay);
    m_pDialog->setGeometry((mainWindow->width() - KTFacebookOAuthWindow::kWidth) / 2,
                           (mainWindow->height() - KTFacebookOAuthWindow::kHeight) / 2, KTFacebookOAuthWindow::kWidth,
                           KTFacebookOAuthWindow::kHeight);
    m_pDialog->setOAuthdelegate(this);
    m_pOverlay->show();
    m_pOverlay->raise();
    m_pDialog->show();
}

void FacebookBackupForm::closeDialog() {
    if (m_pDialog) m_pDialog->setOAuthdelegate(nullptr);
    // The dialog may be reporting from inside its own handler: it goes later.
    if (m_pOverlay) {
        m_pOverlay->hide();
        m_pOverlay->deleteLater();
    }
    m_pOverlay = nullptr;
    m_pDialog = nullptr;
}

void FacebookBackupForm::fbOAuthManagerDidAuthenticateWith(KTFacebookOAuthWindow*, const KTOAuthResult& result) {
    closeDialog();
    if (m_host) m_host->closePopup();
    if (!result || !m_pServiceSettings) {
        if (m_host) m_host->setDoneAvailable(false);
        return;
    }
    setSignInHidden(true);
    m_pFacebookText->setText("Facebook access is setup");
    LegacyOAuthForm::showAtStatusLine(m_pFacebookText);
    auto token = result->find("service.authToken");
    m_pServiceSettings->setServiceOAuthToken(token == result->end() ? std::string() : token->second);
    if (m_host) {
        m_host->setServiceSettings(m_pServiceSettings);
        m_host->setDoneAvailable(true);
    }
}

void FacebookBackupForm::windowShouldClose(KTFacebookOAuthWindow*) {
    // Closed without an answer: no grant, and the access button offered again.
    closeDialog();
    if (m_host) {
        m_host->closePopup();
        m_host->setDoneAvailable(m_bIsServiceConfgured);
    }
    m_pGetFacebookAccessButton->setEnabled(true);
}

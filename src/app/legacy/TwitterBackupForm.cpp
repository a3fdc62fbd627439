#include "TwitterBackupForm.h"

#include "Console.h"
#include "KTOAuthManager.h"
#include "KTRVSetupFormUI.h"
#include "KTServiceSettings.h"
#include "LegacySupport.h"

#include <QVBoxLayout>

namespace {

TwitterBackupForm::SettingsSource g_source;

const char* const kServiceName = "Twitter";

void tag(QWidget* widget, int value) { widget->setProperty("tag", value); }

}  // namespace

void TwitterBackupForm::setSettingsSource(SettingsSource source) { g_source = std::move(source); }

TwitterBackupForm::TwitterBackupForm(KTRVSetupFormUI* host, QWidget* parent)
    : QWidget(parent ? parent : host), m_host(host), m_pOAuthController(std::make_unique<KTOAuthManager>()) {
    setObjectName("TwitterBackupForm");
    KTRVSetupFormUI::fitFormIntoHost(this, host);
    m_pOAuthController->setDelegate(this);
    LegacyOAuthForm::addTexts(this, "TwitterSetting_lblSetupUrTwitterBackup_Text", "twitterBackupTEXT",
                              "TwitterBackup");
    m_pGetTwitterAccessButton = new QPushButton(Legacy::text("TwitterSetting_btnGetTwitterAccess__Text"), this);
    m_pGetTwitterAccessButton->setObjectName("getTwitterAccessButton");
    Legacy::place(m_pGetTwitterAccessButton, LegacyOAuthForm::kAccessButtonFrame);
    tag(m_pGetTwitterAccessButton, kFirstSignInTag);
    connect(m_pGetTwitterAccessButton, &QPushButton::clicked, this, [this] { getPinPopupView(); });
    m_pTwitterText = new QLabel(this);
    m_pTwitterText->setObjectName("twitterText");
    Legacy::place(m_pTwitterText, LegacyOAuthForm::kStatusFrame);
    m_pTwitterText->hide();
}

TwitterBackupForm::~TwitterBackupForm() {
    m_pOAuthController->setDelegate(nullptr);
    delete m_pOverlay.data();
}

void TwitterBackupForm::setTaggedHidden(int first, int last, bool hidden) {
    // Only the form's own views count, not their children.
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget) continue;
        const int value = widget->property("tag").toInt();
        if (value >= first && value <= last) widget->setHidden(hidden);
    }
}

void TwitterBackupForm::setHostDoneEnabled(bool enabled) {
    if (m_host) m_host->setDoneAvailable(enabled);
}

void TwitterBackupForm::showStatus() {
    m_pTwitterText->setText("Twitter access PIN is setup");
    LegacyOAuthForm::showAtStatusLine(m_pTwitterText);
}

void TwitterBackupForm::setupFormForService(bool configured) {
    setTaggedHidden(kFirstSignInTag, kLastSignInTag, configured);
    setHostDoneEnabled(configured);
    if (!configured) return;
    showStatus();
    m_pServiceSettings = g_source ? g_source(kServiceName) : KTRVSetupFormUI::getPluginWithName(kServiceName);
    if (m_host) m_host->setServiceSettings(m_pServiceSettings);
}

void TwitterBackupForm::getPinPopupView() {
    QWidget* mainWindow = window();
    delete m_pOverlay.data();
    // The translucent overlay over the whole main window, the grey PIN window on it.
    m_pOverlay = new QWidget(mainWindow);
    m_pOverlay->setObjectName("pinOverlay");
    m_pOverlay->setAttribute(Qt::WA_StyledBackground);
    m_pOverlay->setStyleSheet("#pinOverlay { background-color: rgba(0, 0, 0, 96); }");
    m_pOverlay->setGeometry(mainWindow->rect());
    m_pPinWindow = new QWidget(m_pOverlay);
    m_pPinWindow->setObjectName("pinWindow");
    m_pPinWindow->setAttribute(Qt::WA_StyledBackground);
    m_pPinWindow->setStyleSheet("#pinWindow { background-color: rgb(129, 129, 129); }");
    m_pPinWindow->setGeometry(mainWindow->width() / 2 - 170, mainWindow->height() / 2 - 70, 340, 140);
    auto* layout = new QVBoxLayout(m_pPinWindow);
    layout->addWidget(new QLabel(Legacy::text("TwitterSetting_lblEnterPinReceivedFrom_Text"), m_pPinWindow));
    m_pPinText = new QLineEdit(m_pPinWindow);
    m_pPinText->setObjectName("pinText");
    layout->addWidget(m_pPinText);
    m_pDoneButton = new QPushButton(Legacy::text("GmailSetting_btnDone_Text"), m_pPinWindow);
    m_pDoneButton->setObjectName("pinDone");
    m_pDoneButton->setEnabled(false);
    layout->addWidget(m_pDoneButton);
    m_pCancelButton = new QPushButton(Legacy::text("GmailSetting_lnkCancel_Text"), m_pPinWindow);
    m_pCancelButton->setObjectName("pinCancel");
    layout->addWidget(m_pCancelButton);
    connect(m_pPinText, &QLineEdit::textChanged, this, [this] { pinTextChanged(); });
    connect(m_pDoneButton, &QPushButton::clicked, this, [this] { clickDoneButtonOnEnteringPin(); });
    connect(m_pCancelButton, &QPushButton::clicked, this, [this] { cancelPinPopupView(); });
    m_pOverlay->show();
    m_pOverlay->raise();
    m_pPinText->setFocus();

    m_pGetTwitterAccessButton->setEnabled(false);
    m_pServiceSettings = g_source ? g_source(kServiceName) : KTRVSetupFormUI::getPluginWithName(kServiceName);
    if (!m_pServiceSettings) return;
    // The first request: no verifier yet, so the grant opens the browser and waits for the PIN.
    m_pServiceSettings->setServiceTokenVerifier(std::string());
    m_pOAuthController->authenticateTwitter(m_pServiceSettings);
}

void TwitterBackupForm::pinTextChanged() {
    if (m_pDoneButton && m_pPinText) m_pDoneButton->setEnabled(!m_pPinText->text().isEmpty());
}

void TwitterBackupForm::closePinWindow() {
    if (m_pOverlay) {
        m_pOverlay->hide();
        m_pOverlay->deleteLater();
    }
    m_pOverlay = nullptr;
    m_pPinWindow = nullptr;
    m_pPinText = nullptr;
    m_pDoneButton = nullptr;
    m_pCancelButton = nullptr;
}

void TwitterBackupForm::clickDoneButtonOnEnteringPin() {
    Console::log("pin recieved from Twitter is enetered");
    const std::string pin = m_pPinText ? m_pPinText->text().toStdString() : std::string();
    closePinWindow();
    setTaggedHidden(kFirstSignInTag, kPinStepTag, true);
    showStatus();
    if (!m_pServiceSettings) return;
    if (!pin.empty()) m_pServiceSettings->setServiceTokenVerifier(pin);
    m_pOAuthController->authenticateTwitter(m_pServiceSettings);
}

void TwitterBackupForm::cancelPinPopupView() {
    closePinWindow();
    setHostDoneEnabled(false);
    m_pGetTwitterAccessButton->setEnabled(true);
}

void TwitterBackupForm::oAuthController(KTOAuthFlowStarter*, const KTOAuthResult& result) {
    if (!result || !m_pServiceSettings) {
        setHostDoneEnabled(false);
        return;
    }
    const auto value = [&](const char* key) {
        auto found = result->find(key);
        return found == result->end() ? std::string() : found->second;
    };
    m_pServiceSettings->setServiceOAuthToken(value("service.authToken"));
    m_pServiceSettings->setServiceTokenSecret(value("service.tokenSecret"));
    if (m_host) m_host->setServiceSettings(m_pServiceSettings);
    setHostDoneEnabled(true);
}

/*
 * Runs an OAuth grant in two passes from a small PIN window. Opening the window clears the
 * verifier in the service settings and calls authenticateTwitter; Done stores the typed PIN as the
 * verifier and calls it again with the same settings object. Results arrive in oAuthController,
 * which copies the token and secret into those settings and passes them to the host.
 * m_pServiceSettings ties the steps together, so a pass is only started when it is set.
 */
#include "app/legacy/TwitterBackupForm.h"

#include "app/KTOAuthManager.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "common/KTServiceSettings.h"
#include "platform/Console.h"

#include <QVBoxLayout>

namespace {

const char* const kSetupText = "Twitter access PIN is setup";

}  // namespace

TwitterBackupForm::TwitterBackupForm(KTRVSetupFormUI* host, QWidget* parent)
    : OAuthServiceForm(host, parent, "Twitter", "TwitterSetting_lblSetupUrTwitterBackup_Text",
                       "TwitterSetting_btnGetTwitterAccess__Text", "getTwitterAccessButton", "twitterText", false,
                       [this] { getPinPopupView(); }),
      m_pOAuthController(std::make_unique<KTOAuthManager>()) {
    m_pOAuthController->setDelegate(this);
}

// The controller holds this form as its delegate, so the link is cut before the member itself is
// destroyed.
TwitterBackupForm::~TwitterBackupForm() { m_pOAuthController->setDelegate(nullptr); }

// With configured false only the two toggles change; the status line and m_pServiceSettings keep
// what they had.
void TwitterBackupForm::setupFormForService(bool configured) {
    setSignInHidden(configured);
    setHostDoneEnabled(configured);
    if (!configured) return;
    showStatus(kSetupText);
    m_pServiceSettings = pluginSettings();
    if (m_host) m_host->setServiceSettings(m_pServiceSettings);
}

void TwitterBackupForm::getPinPopupView() {
    openOverlay("pinOverlay");
    m_pPinWindow = addGreyWindow("pinWindow", 140);
    auto* layout = new QVBoxLayout(m_pPinWindow);
    layout->addWidget(new QLabel(Legacy::text("TwitterSetting_lblEnterPinReceivedFrom_Text"), m_pPinWindow));
    m_pPinText = new QLineEdit(m_pPinWindow);
    m_pPinText->setObjectName("pinText");
    layout->addWidget(m_pPinText);
    m_pDoneButton = new QPushButton(Legacy::text("GmailSetting_btnDone_Text"), m_pPinWindow);
    m_pDoneButton->setObjectName("pinDone");
    // The field starts empty, so Done waits for pinTextChanged to see the first character.
    m_pDoneButton->setEnabled(false);
    layout->addWidget(m_pDoneButton);
    m_pCancelButton = new QPushButton(Legacy::text("GmailSetting_lnkCancel_Text"), m_pPinWindow);
    m_pCancelButton->setObjectName("pinCancel");
    layout->addWidget(m_pCancelButton);
    connect(m_pPinText, &QLineEdit::textChanged, this, [this] { pinTextChanged(); });
    connect(m_pDoneButton, &QPushButton::clicked, this, [this] { clickDoneButtonOnEnteringPin(); });
    connect(m_pCancelButton, &QPushButton::clicked, this, [this] { cancelPinPopupView(); });
    presentOverlay();
    m_pPinText->setFocus();

    // Off while the PIN is asked for; cancelPinPopupView turns it on again.
    accessButton()->setEnabled(false);
    m_pServiceSettings = pluginSettings();
    if (!m_pServiceSettings) return;
    // The first request: no verifier yet, so the grant opens the browser and waits for the PIN.
    m_pServiceSettings->setServiceTokenVerifier(std::string());
    m_pOAuthController->authenticateTwitter(m_pServiceSettings);
}

void TwitterBackupForm::pinTextChanged() {
    if (m_pDoneButton && m_pPinText) m_pDoneButton->setEnabled(!m_pPinText->text().isEmpty());
}

// Nulling the pointers makes the accessors report no window and lets the null checks in the
// handlers work.
void TwitterBackupForm::closePinWindow() {
    closeOverlay();
    m_pPinWindow = nullptr;
    m_pPinText = nullptr;
    m_pDoneButton = nullptr;
    m_pCancelButton = nullptr;
}

void TwitterBackupForm::clickDoneButtonOnEnteringPin() {
    Console::log("pin recieved from Twitter is enetered");
    // Copied before closePinWindow, which nulls m_pPinText; read afterwards, the PIN would be
    // lost.
    const std::string pin = m_pPinText ? m_pPinText->text().toStdString() : std::string();
    closePinWindow();
    LegacyOAuthForm::setTaggedHidden(this, kFirstSignInTag, kPinStepTag, true);
    showStatus(kSetupText);
    if (!m_pServiceSettings) return;
    if (!pin.empty()) m_pServiceSettings->setServiceTokenVerifier(pin);
    m_pOAuthController->authenticateTwitter(m_pServiceSettings);
}

void TwitterBackupForm::cancelPinPopupView() {
    closePinWindow();
    setHostDoneEnabled(false);
    accessButton()->setEnabled(true);
}

// A failed result, or one that arrives without settings, only turns the host's Done off and leaves
// the stored token alone.
void TwitterBackupForm::oAuthController(KTOAuthFlowStarter*, const KTOAuthResult& result) {
    if (!result || !m_pServiceSettings) {
        setHostDoneEnabled(false);
        return;
    }
    // A key absent from the result gives an empty string, so the end iterator is never
    // dereferenced.
    const auto value = [&](const char* key) {
        auto found = result->find(key);
        return found == result->end() ? std::string() : found->second;
    };
    m_pServiceSettings->setServiceOAuthToken(value("service.authToken"));
    m_pServiceSettings->setServiceTokenSecret(value("service.tokenSecret"));
    if (m_host) m_host->setServiceSettings(m_pServiceSettings);
    setHostDoneEnabled(true);
}

/*
 * Obtains a Facebook token through a dialog in an overlay and puts it into the service settings
 * handed to the host. Opening the dialog makes this form its delegate, and the attempt ends in one
 * of two callbacks: an answer or a closed window. Both take down the dialog and the host's pop-up
 * before they set the form's buttons.
 */
#include "app/legacy/FacebookBackupForm.h"

#include "app/legacy/KTRVSetupFormUI.h"
#include "common/KTServiceSettings.h"

namespace {

const char* const kSetupText = "Facebook access is setup";

}  // namespace

FacebookBackupForm::FacebookBackupForm(KTRVSetupFormUI* host, QWidget* parent)
    : OAuthServiceForm(host, parent, "Facebook", "FacebookSetting_lblSetupYrFacebookBackup_Text",
                       "FacebookSetting_BtnGetFacebookAccess_Text", "getFacebookAccessButton", "facebookText", true,
                       [this] { authenticate(); }) {}

FacebookBackupForm::~FacebookBackupForm() {
    // The dialog is parented to the overlay rather than to this form, so it could outlive the form
    // and call a destroyed delegate.
    if (m_pDialog) m_pDialog->setOAuthdelegate(nullptr);
}

void FacebookBackupForm::setupFormForService(bool configured) {
    m_bIsServiceConfgured = configured;
    setSignInHidden(configured);
    setHostDoneEnabled(configured);
    // An unconfigured service stops here: settings are fetched and given to the host only once
    // access exists.
    if (!configured) return;
    showStatus(kSetupText);
    m_pServiceSettings = pluginSettings();
    if (m_host) m_host->setServiceSettings(m_pServiceSettings);
}

void FacebookBackupForm::authenticate() {
    accessButton()->setEnabled(false);
    if (m_host) m_host->createPopupViewWithText(m_serviceName);
    m_pServiceSettings = pluginSettings();
    if (!m_pServiceSettings) return;
    closeDialog();
    QWidget* mainWindow = window();
    m_pDialog = new KTFacebookOAuthWindow(m_pServiceSettings->serviceAppID().value_or(""));
    // Parent first: the geometry below is relative to the overlay, and setParent hides the widget,
    // which is why show is called at the end.
    m_pDialog->setParent(openOverlay("facebookOverlay"));
    m_pDialog->setGeometry((mainWindow->width() - KTFacebookOAuthWindow::kWidth) / 2,
                           (mainWindow->height() - KTFacebookOAuthWindow::kHeight) / 2, KTFacebookOAuthWindow::kWidth,
                           KTFacebookOAuthWindow::kHeight);
    m_pDialog->setOAuthdelegate(this);
    presentOverlay();
    m_pDialog->show();
}

void FacebookBackupForm::closeDialog() {
    // Detached before the overlay closes, so that taking the dialog down cannot come back as a
    // windowShouldClose call.
    if (m_pDialog) m_pDialog->setOAuthdelegate(nullptr);
    closeOverlay();
    m_pDialog = nullptr;
}

void FacebookBackupForm::fbOAuthManagerDidAuthenticateWith(KTFacebookOAuthWindow*, const KTOAuthResult& result) {
    closeDialog();
    if (m_host) m_host->closePopup();
    if (!result || !m_pServiceSettings) {
        setHostDoneEnabled(false);
        return;
    }
    setSignInHidden(true);
    showStatus(kSetupText);
    auto token = result->find("service.authToken");
    m_pServiceSettings->setServiceOAuthToken(token == result->end() ? std::string() : token->second);
    if (m_host) m_host->setServiceSettings(m_pServiceSettings);
    setHostDoneEnabled(true);
}

void FacebookBackupForm::windowShouldClose(KTFacebookOAuthWindow*) {
    // Closed without an answer: no grant, and the access button offered again.
    closeDialog();
    if (m_host) m_host->closePopup();
    // Done returns to the state setupFormForService set: a service configured earlier keeps it
    // enabled, a new one does not.
    setHostDoneEnabled(m_bIsServiceConfgured);
    accessButton()->setEnabled(true);
}

/*
 * Runs a Flickr grant beside a small window with Complete and Cancel buttons. The grant's result
 * may arrive at any time and is only kept in the token map; nothing reaches the settings or the
 * host until the user presses Complete. That step reads the map, so an empty map there means no
 * usable grant has come.
 */
#include "app/legacy/FlickrBackupForm.h"

#include "app/KTOAuthManager.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacySupport.h"
#include "common/KTServiceSettings.h"
#include "platform/AlertPresenter.h"

#include <QVBoxLayout>

namespace {

const char* const kSetupText = "Flickr access is setup";

}  // namespace

FlickrBackupForm::FlickrBackupForm(KTRVSetupFormUI* host, QWidget* parent)
    : OAuthServiceForm(host, parent, "Flickr", "FlickrSetting_lblSetupUrFlickrBackup_Text",
                       "FlickrSetting_btnGetFlickrAccess_Text", "getFlickrAccessButton", "flickrText", true,
                       [this] { authenticate(); }),
      m_pOAuthController(std::make_unique<KTOAuthManager>()) {
    m_pOAuthController->setDelegate(this);
}

FlickrBackupForm::~FlickrBackupForm() {
    // The delegate is removed first, so cancelling the grant cannot report into a form that is
    // being destroyed.
    m_pOAuthController->setDelegate(nullptr);
    m_pOAuthController->cancelAuthFlickr();
}

void FlickrBackupForm::setupFormForService(bool configured) {
    m_bIsServiceConfgured = configured;
    setSignInHidden(configured);
    setHostDoneEnabled(configured);
    if (!configured) return;
    showStatus(kSetupText);
    m_pServiceSettings = pluginSettings();
    if (m_host) m_host->setServiceSettings(m_pServiceSettings);
}

void FlickrBackupForm::authenticate() {
    accessButton()->setEnabled(false);
    openOverlay("flickrOverlay");
    // This window and its two buttons are kept as plain pointers, so closeWindows has to reset
    // them when the overlay goes.
    m_pFlickrWindow = addGreyWindow("flickrWindow", 120);
    auto* layout = new QVBoxLayout(m_pFlickrWindow);
    layout->addWidget(new QLabel(Legacy::text("FlickrSetting_btnGetFlickrAccess_Text"), m_pFlickrWindow));
    m_pCompleteButton = new QPushButton(Legacy::text("GmailSetting_btnDone_Text"), m_pFlickrWindow);
    m_pCompleteButton->setObjectName("complete");
    layout->addWidget(m_pCompleteButton);
    m_pCancelButton = new QPushButton(Legacy::text("GmailSetting_lnkCancel_Text"), m_pFlickrWindow);
    m_pCancelButton->setObjectName("cancel");
    layout->addWidget(m_pCancelButton);
    connect(m_pCompleteButton, &QPushButton::clicked, this, [this] { completeAuthorization(); });
    connect(m_pCancelButton, &QPushButton::clicked, this, [this] { cancelAuthorization(); });
    // The window is up before the grant starts, so Complete and Cancel are already there when a
    // result arrives.
    presentOverlay();

    m_pServiceSettings = pluginSettings();
    if (m_pServiceSettings) m_pOAuthController->authenticateFlickr(m_pServiceSettings);
}

// A missing result is stored as an empty map, which completeAuthorization takes as failure. A
// later result replaces an earlier one whole.
void FlickrBackupForm::oAuthController(KTOAuthFlowStarter*, const KTOAuthResult& result) {
    m_tokenDict = result ? *result : std::map<std::string, std::string>();
}

void FlickrBackupForm::closeWindows() {
    closeOverlay();
    m_pFlickrWindow = nullptr;
    m_pCompleteButton = nullptr;
    m_pCancelButton = nullptr;
}

// Serves the Cancel button and is also the first step of Complete. Done falls back to the state
// given to setupFormForService.
void FlickrBackupForm::cancelAuthorization() {
    accessButton()->setEnabled(true);
    closeWindows();
    setHostDoneEnabled(m_bIsServiceConfgured);
}

void FlickrBackupForm::completeAuthorization() {
    // Closes the window and offers the access button again before the outcome is known, so a
    // failed attempt can be retried after the alert. On success the lines below override this: for
    // a new service Done goes off here and on again at the end.
    cancelAuthorization();
    if (m_tokenDict.empty() || !m_pServiceSettings) {
        AlertRequest alert;
        alert.messageText = "Invalid username and password";
        alert.buttons = {"OK"};
        AlertPresenter::instance().runModal(alert);
        return;
    }
    // The grant is complete: no further token calls.
    m_pOAuthController->cancelAuthFlickr();
    setSignInHidden(true);
    showStatus(kSetupText);
    m_pServiceSettings->setServiceOAuthToken(m_tokenDict["service.authToken"]);
    // Indexing a map adds an empty entry for a missing key, so a result without a frob stores an
    // empty string.
    m_pServiceSettings->setServiceFrob(m_tokenDict["service.frob"]);
    if (m_host) m_host->setServiceSettings(m_pServiceSettings);
    setHostDoneEnabled(true);
}

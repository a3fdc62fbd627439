#include "FlickrBackupForm.h"

#include "AlertPresenter.h"
#include "KTOAuthManager.h"
#include "KTRVSetupFormUI.h"
#include "KTServiceSettings.h"
#include "LegacySupport.h"

#include <QVBoxLayout>

namespace {

FlickrBackupForm::SettingsSource g_source;

const char* const kServiceName = "Flickr";

std::shared_ptr<KTServiceSettings> pluginSettings() {
    return g_source ? g_source(kServiceName) : KTRVSetupFormUI::getPluginWithName(kServiceName);
}

}  // namespace

void FlickrBackupForm::setSettingsSource(SettingsSource source) { g_source = std::move(source); }

FlickrBackupForm::FlickrBackupForm(KTRVSetupFormUI* host, QWidget* parent)
    : QWidget(parent ? parent : host), m_host(host), m_pOAuthController(std::make_unique<KTOAuthManager>()) {
    setObjectName("FlickrBackupForm");
    KTRVSetupFormUI::fitFormIntoHost(this, host);
    m_pOAuthController->setDelegate(this);
    LegacyOAuthForm::addTexts(this, "FlickrSetting_lblSetupUrFlickrBackup_Text", "flickrBackupTEXT", "FlickrBackup");
    m_pGetTwitterAccessButton = new QPushButton(Legacy::text("FlickrSetting_btnGetFlickrAccess_Text"), this);
    m_pGetTwitterAccessButton->setObjectName("getFlickrAccessButton");
    Legacy::place(m_pGetTwitterAccessButton, LegacyOAuthForm::kAccessButtonFrame);
    m_pGetTwitterAccessButton->setProperty("tag", kFirstSignInTag);
    connect(m_pGetTwitterAccessButton, &QPushButton::clicked, this, [this] { authenticate(); });
    QLabel* why = KTRVSetupFormUI::addFormText(this, "whyClickHereTEXT", "FacebookSetting_lblWhyClickHere_Text",
                                               LegacyOAuthForm::kWhyClickHereFrame);
    why->setProperty("tag", kFirstSignInTag + 1);
    if (m_host) m_host->makeWhyLink(why);
    m_pFlickrText = new QLabel(this);
    m_pFlickrText->setObjectName("flickrText");
    Legacy::place(m_pFlickrText, LegacyOAuthForm::kStatusFrame);
    m_pFlickrText->hide();
}

FlickrBackupForm::~FlickrBackupForm() {
    m_pOAuthController->setDelegate(nullptr);
    m_pOAuthController->cancelAuthFlickr();
    delete m_pOverlay.data();
}

void FlickrBackupForm::setSignInHidden(bool hidden) {
    for (QObject* child : children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (!widget) continue;
        const int value = widget->property("tag").toInt();
        if (value >= kFirstSignInTag && value <= kLastSignInTag) widget->setHidden(hidden);
    }
}

void FlickrBackupForm::setHostDoneEnabled(bool enabled) {
    if (m_host) m_host->setDoneAvailable(enabled);
}

void FlickrBackupForm::setupFormForService(bool configured) {
    m_bIsServiceConfgured = configured;
    setSignInHidden(configured);
    setHostDoneEnabled(configured);
    if (!configured) return;
    m_pFlickrText->setText("Flickr access is setup");
    LegacyOAuthForm::showAtStatusLine(m_pFlickrText);
    m_pServiceSettings = pluginSettings();
    if (m_host) m_host->setServiceSettings(m_pServiceSettings);
}

void FlickrBackupForm::authenticate() {
    m_pGetTwitterAccessButton->setEnabled(false);
    QWidget* mainWindow = window();
    delete m_pOverlay.data();
    m_pOverlay = new QWidget(mainWindow);
    m_pOverlay->setObjectName("flickrOverlay");
    m_pOverlay->setAttribute(Qt::WA_StyledBackground);
    m_pOverlay->setStyleSheet("#flickrOverlay { background-color: rgba(0, 0, 0, 96); }");
    m_pOverlay->setGeometry(mainWindow->rect());
    m_pFlickrWindow = new QWidget(m_pOverlay);
    m_pFlickrWindow->setObjectName("flickrWindow");
    m_pFlickrWindow->setAttribute(Qt::WA_StyledBackground);
    m_pFlickrWindow->setStyleSheet("#flickrWindow { background-color: rgb(129, 129, 129); }");
    m_pFlickrWindow->setGeometry(mainWindow->width() / 2 - 170, mainWindow->height() / 2 - 60, 340, 120);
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
    m_pOverlay->show();
    m_pOverlay->raise();

    m_pServiceSettings = pluginSettings();
    if (m_pServiceSettings) m_pOAuthController->authenticateFlickr(m_pServiceSettings);
}

void FlickrBackupForm::oAuthController(KTOAuthFlowStarter*, const KTOAuthResult& result) {
    m_tokenDict = result ? *result : std::map<std::string, std::string>();
}

void FlickrBackupForm::closeWindows() {
    if (m_pOverlay) {
        m_pOverlay->hide();
        m_pOverlay->deleteLater();
    }
    m_pOverlay = nullptr;
    m_pFlickrWindow = nullptr;
    m_pCompleteButton = nullptr;
    m_pCancelButton = nullptr;
}

void FlickrBackupForm::cancelAuthorization() {
    m_pGetTwitterAccessButton->setEnabled(true);
    closeWindows();
    setHostDoneEnabled(false);
    if (m_bIsServiceConfgured) setHostDoneEnabled(true);
}

void FlickrBackupForm::completeAuthorization() {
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
    m_pFlickrText->setText("Flickr access is setup");
    LegacyOAuthForm::showAtStatusLine(m_pFlickrText);
    m_pServiceSettings->setServiceOAuthToken(m_tokenDict["service.authToken"]);
    m_pServiceSettings->setServiceFrob(m_tokenDict["service.frob"]);
    if (m_host) m_host->setServiceSettings(m_pServiceSettings);
    setHostDoneEnabled(true);
}

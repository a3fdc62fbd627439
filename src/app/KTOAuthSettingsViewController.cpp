/*
 * Drives the settings pages of the three services from sign-in to stored settings. The base class
 * builds the page, switches it between a sign-in and a granted view, and stores the service on
 * Done. Each derived class supplies the popup and takes the grant's answer. An access or renew
 * click opens the popup and then calls startSignIn; the answer comes back to a delegate method,
 * which calls grantArrived and fills in the token. Nothing is stored until onDone runs
 * configureService.
 */
#include "app/KTOAuthSettingsViewController.h"

#include "app/AppText.h"
#include "app/ImageNames.h"
#include "app/KTSettingsPageSupport.h"
#include "app/KTTransparentContainer.h"
#include "appcore/KTUtilities.h"
#include "common/KTApplicationLinksSettings.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "host/HostController.h"
#include "host/KTServiceSettingController.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"
#include "utility/Utilities.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVariant>

#include <algorithm>

namespace {
using SettingsPage::setFrame;
QString qs(const std::string& text) { return QString::fromStdString(text); }
constexpr int kActionY = 160;

// The tag is a dynamic property that showOAuthView reads back to decide which view a widget
// belongs to.
void tag(QWidget* widget, int value) { widget->setProperty("tag", value); }
}  // namespace

KTOAuthSettingsViewController::KTOAuthSettingsViewController(std::string serviceName, std::string whyLinkKey)
    : m_serviceName(std::move(serviceName)), m_whyLinkKey(std::move(whyLinkKey)) {
    build();
}

// The delegate is cleared before the cancel, so nothing the manager still does can call into a
// page being destroyed. The popups are already gone by now, as each derived destructor takes down
// its own.
KTOAuthSettingsViewController::~KTOAuthSettingsViewController() {
    if (m_pAuthManager) {
        m_pAuthManager->setDelegate(nullptr);
        // A page that goes away ends a grant still waiting (Flickr's polling).
        m_pAuthManager->cancelAuthentication();
    }
    m_pAuthManager.reset();
    m_advancePanel.reset();
    delete m_pTransparentContainer;
    m_pTransparentContainer = nullptr;
}

void KTOAuthSettingsViewController::build() {
    QWidget* page = pageView();
    page->setObjectName(qs(m_serviceName + "SettingsPage"));
    page->resize(kPageWidth, kPageHeight);
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::white);
    page->setPalette(palette);

    auto* title = new QLabel(page);
    title->setFont(AppText::tahoma(18));
    setFrame(title, QRect(20, 420, 600, 30));
    AppText::setPlainText(title, qs(KTUtilities::localizedServiceSettingsName(m_serviceName)));

    m_accessButton = new QPushButton(page);
    tag(m_accessButton, kAccessTag);
    m_accessButton->setText(SettingsPage::text(m_serviceName == "Twitter" ? "TwitterSetting_btnGetTwitterAccess__Text"
                                               : m_serviceName == "Flickr"
                                                   ? "FlickrSetting_btnGetFlickrAccess_Text"
                                                   : "FacebookSetting_btnGetFacebookAccess_Text"));
    ImageNames::setImage(m_accessButton, "RoundButtonBig");
    setFrame(m_accessButton, QRect(17, 350, 240, 38));
    m_whyLink = new QPushButton(page);
    tag(m_whyLink, kWhyTag);
    m_whyLink->setFlat(true);
    m_whyLink->setCursor(Qt::PointingHandCursor);
    m_whyLink->setStyleSheet(
        "QPushButton { color: rgb(205, 28, 33); border: none; background: transparent;"
        " text-align: left; }");
    m_whyLink->setText(SettingsPage::text("TwitterSetting_lblWhyClickHere_Text"));
    setFrame(m_whyLink, QRect(17, 300, 300, 22));

    m_grantedText = new QLabel(page);
    tag(m_grantedText, kGrantedTag);
    m_grantedText->setFont(AppText::tahoma(13));
    AppText::setPlainText(m_grantedText, SettingsPage::text("TwitterSetting_lblTwitterAccessPin_Text"));
    // The width is measured from the text because the renew link is placed after it. Text 200 wide
    // gives 205 here, and renewX becomes 17 + 205 + 25 = 247.
    const int grantedWidth = m_grantedText->fontMetrics().horizontalAdvance(m_grantedText->text()) + 5;
    setFrame(m_grantedText, QRect(17, 360, grantedWidth, 24));
    // The renew text stands beside the granted line as a link; the renew
    // control lies over it without a title of its own, so the words show once.
    m_freshHint = new QLabel(page);
    tag(m_freshHint, kFreshGrantHiddenTag);
    m_freshHint->setFont(AppText::tahoma(13));
    QPalette red = m_freshHint->palette();
    red.setColor(QPalette::WindowText, SettingsPage::linkRed());
    m_freshHint->setPalette(red);
    AppText::setPlainText(m_freshHint, SettingsPage::text("TwitterSetting_lblRenew_Text"));
    const int renewX = 17 + grantedWidth + 25;
    const int renewWidth = m_freshHint->fontMetrics().horizontalAdvance(m_freshHint->text()) + 5;
    setFrame(m_freshHint, QRect(renewX, 360, renewWidth, 24));
    m_renewButton = new QPushButton(page);
    tag(m_renewButton, kRenewTag);
    m_renewButton->setFlat(true);
    m_renewButton->setCursor(Qt::PointingHandCursor);
    m_renewButton->setStyleSheet("QPushButton { border: none; background: transparent; }");
    m_renewButton->setToolTip(m_freshHint->text());
    // Starts 5 to the left of the hint and is 5 wider, so both end at the same right edge and the
    // whole text can be clicked. With renewX 247 the button starts at 242.
    setFrame(m_renewButton, QRect(renewX - 5, 360, renewWidth + 5, 24));

    m_advanceButton = new QPushButton(page);
    m_advanceButton->setFlat(true);
    m_advanceButton->setText(SettingsPage::text("GoogleDocsSettings_lblAdvanced_Text"));
    ImageNames::setImage(m_advanceButton, "I-OpenAdvanced.png");
    setFrame(m_advanceButton, QRect(17, 268, 240, 26));
    m_cancelButton = new QPushButton(SettingsPage::text("TwitterSetting_lnkCancel__Text"), page);
    setFrame(m_cancelButton, QRect(395, kActionY, 85, 28));
    m_doneButton = new QPushButton(SettingsPage::text("TwitterSetting_btnDone__Text"), page);
    setFrame(m_doneButton, QRect(485, kActionY, 95, 28));

    // Both buttons share one handler; the tag passed along tells it whether to use the present
    // settings or fresh ones.
    connect(m_accessButton, &QPushButton::clicked, this, [this] { onGetOAuthToken(kAccessTag); });
    connect(m_renewButton, &QPushButton::clicked, this, [this] { onGetOAuthToken(kRenewTag); });
    connect(m_whyLink, &QPushButton::clicked, this, [this] { onWhy(); });
    connect(m_doneButton, &QPushButton::clicked, this, [this] { onDone(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { onCancel(); });
    connect(m_advanceButton, &QPushButton::clicked, this, [this] { onAdvance(); });
    m_advancePanel = std::make_unique<SettingsAdvancePanel>(this, this, m_advanceButton,
                                                            std::vector<QPushButton*>{m_doneButton, m_cancelButton});
}

void KTOAuthSettingsViewController::setServiceSettings(std::shared_ptr<KTServiceSettings> settings) {
    KTServiceSettingsController::setServiceSettings(std::move(settings));
    auto service = serviceSettings();
    if (!service) return;
    // The configured flag is taken anew from the controller, because organizeUIElements chooses
    // the view and the state of Done from it.
    service->setConfigured(
        KTServiceSettingController::sharedController()->isServiceConfigured(service->serviceID().value_or("")));
    organizeUIElements();
}

void KTOAuthSettingsViewController::setDoneEnabled(bool enabled) {
    m_doneButton->setEnabled(enabled);
    ImageNames::setImage(m_doneButton, enabled ? "RoundButton.png" : "without-done.png");
}

// A configured service opens on the granted view with Done enabled; one that is not, or a page
// without settings, opens on the sign-in view with Done disabled.
void KTOAuthSettingsViewController::organizeUIElements() {
    const bool configured = serviceSettings() && serviceSettings()->configured();
    setDoneEnabled(configured);
    ButtonTextColor::setTextColor(m_advanceButton, SettingsPage::linkRed());
    ButtonTextColor::setTextColor(m_cancelButton, SettingsPage::linkRed());
    showOAuthView(!configured);
}

// Shows one group of the page's direct children and hides the other: tags 1 to 10 are the sign-in
// view, 12 to 14 the granted view. A child without a tag reads as 0, so it matches neither range
// and keeps its visibility, as the title and the Done and Cancel buttons do.
void KTOAuthSettingsViewController::showOAuthView(bool signIn) {
    for (QWidget* child : pageView()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const int t = child->property("tag").toInt();
        if (t >= 1 && t <= 10) child->setVisible(signIn);
        if (t >= 12 && t <= 14) child->setVisible(!signIn);
    }
}

// isHidden reflects what showOAuthView set on the button itself. isVisible would also be false
// whenever the page is not on screen.
bool KTOAuthSettingsViewController::showingSignIn() const { return !m_accessButton->isHidden(); }

// Common end of a successful grant: readies the service and the page, while the caller fills in
// the tokens. It needs service settings to be set and stores nothing by itself.
void KTOAuthSettingsViewController::grantArrived() {
    auto service = serviceSettings();
    auto drive = HostController::sharedInstance()->currentDevice();
    // A value is generated only when a drive is present, its mode() is false and the service has
    // none yet. An existing value is kept, so renewing a grant does not replace it.
    if (drive && !drive->mode() && service->cEK().value_or("").empty())
        service->setCEK(KTSecurity::sharedInstance().generateUserDataSaltValue());
    showOAuthView(false);
    // Must come after showOAuthView, which sets the visibility of tagged children and could show
    // the hint again.
    for (QWidget* child : pageView()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (child->property("tag").toInt() == kFreshGrantHiddenTag) child->hide();
    setDoneEnabled(true);
}

// Starts a first grant or a renewal, depending on the tag. Without settings it does nothing, and
// without a connection it shows an alert before any popup opens.
void KTOAuthSettingsViewController::onGetOAuthToken(int senderTag) {
    auto service = serviceSettings();
    if (!service) return;
    if (!Utilities::hasInternet()) {
        SettingsPage::showAlert(
            SettingsPage::replaceAll(SettingsPage::textStd("Error_304"), "{0}", service->serviceName().value_or("")));
        return;
    }
    // Opened before the sign-in starts because the answer may close it; the other way round, an
    // answer that came at once would leave a popup standing.
    showConnectionTestingPopup(true);
    std::shared_ptr<KTServiceSettings> settings = service;
    if (senderTag == kRenewTag) {
        // A fresh start: the plug-in's own settings, without an old verifier.
        if (auto fresh = getOriginalPluginSettings(service->serviceID().value_or(""))) settings = fresh;
    }
    startSignIn(settings);
}

void KTOAuthSettingsViewController::startSignIn(const std::shared_ptr<KTServiceSettings>& settings) {
    // The manager is made once and kept, so Twitter's PIN step goes through the same object that
    // began the grant. The delegate is set each time.
    if (!m_pAuthManager) m_pAuthManager = std::make_shared<KTAuthenticationManager>();
    m_pAuthManager->setDelegate(this);
    m_pAuthManager->authenticateService(settings);
}

void KTOAuthSettingsViewController::onDone() {
    auto service = serviceSettings();
    if (!service) return;
    auto drive = HostController::sharedInstance()->currentDevice();
    // A full drive stops only a service that is not configured yet. A configured one goes on, and
    // updateSettings decides whether its changes can be stored.
    if (Utilities::isDeviceFull(drive ? drive->mountPoint().value_or("") : std::string()) && !service->configured()) {
        displayDeviceWriteErrorMessage(nullptr);
        return;
    }
    // The panel's changes are saved before configureService stores the service and announces it.
    m_advancePanel->saveChanges();
    configureService();
}

// Stores the service and tells others only if that worked. It does not test for missing settings;
// onDone does so before calling it.
bool KTOAuthSettingsViewController::configureService() {
    auto service = serviceSettings();
    const bool wasConfigured = service->configured();
    // Set before storing, so the settings handed to updateSettings already say configured. On
    // failure the earlier value returns: false for a first setup, true for a service that was
    // already in use.
    service->setConfigured(true);
    if (!KTServiceSettingController::sharedController()->updateSettings(service)) {
        // Nothing was stored: the service stays as the drive has it.
        service->setConfigured(wasConfigured);
        displayDeviceWriteErrorMessage(nullptr);
        return false;
    }
    KTNotificationController::postServiceNotification(kServiceConfiguredNotification, this, NotificationInfo(service));
    if (auto* receiver = delegate()) receiver->serviceController(this, service);
    return true;
}

// Only announces the cancel; closing the page is left to whoever listens.
void KTOAuthSettingsViewController::onCancel() {
    KTNotificationController::postServiceNotification(kServiceCanceledConfiguringNotification, this,
                                                      NotificationInfo(serviceSettings()));
}

void KTOAuthSettingsViewController::onWhy() {
    auto links = KTUtilities::applicationLinks();
    if (!links) return;
    // The key was given by the derived class, for example "twitter.setupURL". A link that is not
    // configured leaves the click without effect.
    if (auto address = links->valueForKey(m_whyLinkKey)) SettingsPage::openInBrowser(*address);
}

void KTOAuthSettingsViewController::onAdvance() { m_advancePanel->toggle(); }

void KTOAuthSettingsViewController::advanceController(KTAdvanceOptionsController* /*panel*/, bool terminate) {
    if (terminate) m_advancePanel->terminateBackup();
}

void KTOAuthSettingsViewController::showInContainer(QWidget* view) {
    // The previous container goes first, so the page has at most one and the pointer to it is not
    // lost.
    closeContainer();
    m_pTransparentContainer = new KTTransparentContainer(view, pageView()->window());
    m_pTransparentContainer->show();
    m_pTransparentContainer->raise();
}

void KTOAuthSettingsViewController::closeContainer() {
    if (!m_pTransparentContainer) return;
    m_pTransparentContainer->hide();
    // Deletion waits for the event loop, since this can be reached from a handler of the very view
    // the container shows. The pointer is cleared at once, so a second call does nothing.
    m_pTransparentContainer->deleteLater();
    m_pTransparentContainer = nullptr;
}

// --- Twitter ----------------------------------------------------------------------------------------------

KTTwitterSettingsViewController::KTTwitterSettingsViewController()
    : KTOAuthSettingsViewController("Twitter", "twitter.setupURL") {}

// Done here and not in the base destructor, where the derived members are already destroyed and a
// virtual call would no longer reach this class.
KTTwitterSettingsViewController::~KTTwitterSettingsViewController() { showConnectionTestingPopup(false); }

// Takes down any earlier popup in either case, so show == true always gives a new, empty PIN
// window. The old window loses its delegate first and cannot report to the page while it waits for
// deletion.
void KTTwitterSettingsViewController::showConnectionTestingPopup(bool show) {
    if (m_pPinWindow) {
        m_pPinWindow->setDelegate(nullptr);
        m_pPinWindow->hide();
        m_pPinWindow->deleteLater();
        m_pPinWindow = nullptr;
    }
    closeContainer();
    if (!show) return;
    m_pPinWindow = new KTTwitterPinWindow;
    m_pPinWindow->setDelegate(this);
    showInContainer(m_pPinWindow);
    m_pPinWindow->pinTextField()->setFocus();
}

void KTTwitterSettingsViewController::twitterPinReceivedTwitterPin(KTTwitterPinWindow* /*window*/,
                                                                   const std::string& pin) {
    // The verifier is what tells KTOAuthManager that this is the second step, so it must be set
    // before the sign-in is started again.
    serviceSettings()->setServiceTokenVerifier(pin);
    startSignIn(serviceSettings());
}

void KTTwitterSettingsViewController::twitterPinCanceledTwitterPin(KTTwitterPinWindow* /*window*/) {
    showConnectionTestingPopup(false);
}

void KTTwitterSettingsViewController::managerDidAuthenticateWith(KTAuthenticationManager* /*manager*/,
                                                                 const KTOAuthResult& result) {
    showConnectionTestingPopup(false);
    auto service = serviceSettings();
    if (!result) {
        // A service that was already configured keeps its granted view and its Done button when a
        // renewal fails.
        if (!service->configured()) {
            showOAuthView(true);
            setDoneEnabled(false);
        }
        SettingsPage::showAlert(SettingsPage::textStd("TwitterSetting_lblInvalidUserPassword__Text"));
        // With the used PIN cleared, the next attempt begins again with a request token instead of
        // trying to exchange the old PIN.
        service->setServiceTokenVerifier(std::nullopt);
        return;
    }
    grantArrived();
    auto token = result->find("service.authToken");
    auto secret = result->find("service.tokenSecret");
    // An entry missing from the result clears the setting, so a token from an earlier grant does
    // not stay beside a new one.
    service->setServiceOAuthToken(token != result->end() ? std::optional<std::string>(token->second) : std::nullopt);
    service->setServiceTokenSecret(secret != result->end() ? std::optional<std::string>(secret->second) : std::nullopt);
}

// --- Flickr -----------------------------------------------------------------------------------------------

KTFlickrSettingsViewController::KTFlickrSettingsViewController()
    : KTOAuthSettingsViewController("Flickr", "flickr.setupURL") {}

KTFlickrSettingsViewController::~KTFlickrSettingsViewController() { showConnectionTestingPopup(false); }

// Replaces the panel, or only removes it when show is false. The container is closed first, but
// its deletion is deferred, so the panel's view can still be taken out of it below.
void KTFlickrSettingsViewController::showConnectionTestingPopup(bool show) {
    closeContainer();
    if (m_pFlickrViewController) {
        m_pFlickrViewController->setDelegate(nullptr);
        // Without a parent the view is not deleted along with the container; it stays with its
        // controller.
        m_pFlickrViewController->view()->setParent(nullptr);
        // Released instead of reset, because this can run inside a callback from the panel itself,
        // and reset would delete it on the spot.
        m_pFlickrViewController.release()->deleteLater();
    }
    if (!show) return;
    m_pFlickrViewController = std::make_unique<KTFlickrOAuthViewController>();
    m_pFlickrViewController->setDelegate(this);
    showInContainer(m_pFlickrViewController->view());
}

void KTFlickrSettingsViewController::managerDidAuthenticateWith(KTAuthenticationManager* /*manager*/,
                                                                const KTOAuthResult& result) {
    // Both entries are required because flickrOAuthReceivedToken reads them with at(), which
    // throws on a missing key. The result is only kept here; it reaches the service when the user
    // completes the panel.
    if (result && result->count("service.authToken") && result->count("service.frob")) {
        m_pTokenDict = result;
        // The panel may be gone by now, since cancelling it leaves the grant running.
        if (m_pFlickrViewController) m_pFlickrViewController->outlet_completeOathButton()->setEnabled(true);
    } else {
        m_pTokenDict.reset();
    }
}

void KTFlickrSettingsViewController::flickrOAuthReceivedToken(KTFlickrOAuthViewController* /*panel*/) {
    showConnectionTestingPopup(false);
    auto service = serviceSettings();
    if (m_pTokenDict) {
        grantArrived();
        service->setServiceOAuthToken(m_pTokenDict->at("service.authToken"));
        service->setServiceFrob(m_pTokenDict->at("service.frob"));
        return;
    }
    // Completed without a token: the grant is ended and the manager dropped, so the next sign-in
    // makes a new one. The delegate is cleared first, so the cancel cannot report back here.
    if (m_pAuthManager) {
        m_pAuthManager->setDelegate(nullptr);
        m_pAuthManager->cancelAuthentication();
        m_pAuthManager.reset();
    }
    showOAuthView(!service->configured());
    setDoneEnabled(false);
}

void KTFlickrSettingsViewController::flickrOAuthCanceledToken(KTFlickrOAuthViewController* /*panel*/) {
    // The grant goes on in the background: a token that comes still counts.
    showConnectionTestingPopup(false);
    showOAuthView(!serviceSettings()->configured());
}

// --- Facebook ---------------------------------------------------------------------------------------------

KTFacebookSettingsViewController::KTFacebookSettingsViewController()
    : KTOAuthSettingsViewController("Facebook", "facebook.setupURL") {}

KTFacebookSettingsViewController::~KTFacebookSettingsViewController() { showConnectionTestingPopup(false); }

// Works like the Twitter popup, but the window gets the service's app ID and gives its answer
// through its own delegate call. Service settings must be set before it is shown.
void KTFacebookSettingsViewController::showConnectionTestingPopup(bool show) {
    if (m_pFacebookOAuthWindow) {
        m_pFacebookOAuthWindow->setOAuthdelegate(nullptr);
        m_pFacebookOAuthWindow->hide();
        m_pFacebookOAuthWindow->deleteLater();
        m_pFacebookOAuthWindow = nullptr;
    }
    closeContainer();
    if (!show) return;
    m_pFacebookOAuthWindow = new KTFacebookOAuthWindow(serviceSettings()->serviceAppID().value_or(""));
    m_pFacebookOAuthWindow->setOAuthdelegate(this);
    showInContainer(m_pFacebookOAuthWindow);
}

// Takes the Facebook window's answer. A failure also clears the configured flag, so the page
// returns to the sign-in view even for a service that was set up before, unlike the Twitter page.
void KTFacebookSettingsViewController::fbOAuthManagerDidAuthenticateWith(KTFacebookOAuthWindow* /*dialog*/,
                                                                         const KTOAuthResult& result) {
    showConnectionTestingPopup(false);
    auto service = serviceSettings();
    if (!result) {
        setDoneEnabled(false);
        SettingsPage::showAlert(SettingsPage::textStd("GmailSetting_lblInvalidUserPassword"));
        showOAuthView(true);
        service->setConfigured(false);
        return;
    }
    grantArrived();
    auto token = result->find("service.authToken");
    service->setServiceOAuthToken(token != result->end() ? std::optional<std::string>(token->second) : std::nullopt);
}

// Closing the window only removes the popup; the view, the Done button and the service stay as
// they were.
void KTFacebookSettingsViewController::windowShouldClose(KTFacebookOAuthWindow* /*dialog*/) {
    showConnectionTestingPopup(false);
}

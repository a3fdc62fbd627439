/*
 * Runs a user name and password page from loading to saving. Setting the record fills the fields,
 * and Done copies them back into that same record, then either saves at once or starts a test
 * whose verdict returns through the delegate methods. Because the record changes before the
 * verdict is known, the previous credentials kept in it are what a rejection or Cancel puts back.
 * The test popup is raised when a test starts and taken down by each verdict method. Derived pages
 * supply another Kind, and the Gmail page adds one more verdict.
 */
#include "app/KTPicasaSettingsViewController.h"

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

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <algorithm>

namespace {
using SettingsPage::setFrame;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Done sits between these x positions; the pointer over it shows its hover picture.
constexpr int kDoneHoverLeft = 485;
// Covers x from 485 up to, but not including, 585, slightly more than the button's own width of
// 95.
constexpr int kDoneHoverWidth = 100;
constexpr int kActionY = 160;
}  // namespace

KTPicasaSettingsViewController::KTPicasaSettingsViewController()
    : KTPicasaSettingsViewController(Kind{"Picasa", 5, "picasa.setupURL"}) {}

// The kind is stored before the body runs because the object name and the title set in build()
// both come from its serviceName.
KTPicasaSettingsViewController::KTPicasaSettingsViewController(Kind kind) : m_kind(std::move(kind)) {
    pageView()->setObjectName(qs(m_kind.serviceName + "SettingsPage"));
    build();
}

KTPicasaSettingsViewController::~KTPicasaSettingsViewController() {
    // A test still under way reports to no one.
    if (m_runningTest) m_runningTest->setDelegate(nullptr);
    // The panel holds pointers handed over from this page, so it goes while the page object is
    // still whole.
    m_advancePanel.reset();
    // The container is created on the window, not on the page, so it needs its own removal here.
    // The pointer is null when no popup is up, and deleting null does nothing.
    delete m_pTransparentContainer;
    m_pTransparentContainer = nullptr;
}

void KTPicasaSettingsViewController::build() {
    QWidget* page = pageView();
    page->resize(kPageWidth, kPageHeight);
    // Without this a child widget does not paint its palette's Window colour, and the white set
    // below would not show.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Qt::white);
    page->setPalette(palette);

    auto* title = new QLabel(page);
    title->setFont(AppText::tahoma(18));
    // Frames count y from the bottom of the page, so 420 in a page 468 high is near the top.
    setFrame(title, QRect(20, 420, 600, 30));
    AppText::setPlainText(title, qs(KTUtilities::localizedServiceSettingsName(m_kind.serviceName)));

    auto* userLabel = new QLabel(page);
    userLabel->setFont(AppText::tahoma(13));
    setFrame(userLabel, QRect(20, 370, 150, 24));
    AppText::setPlainText(userLabel, SettingsPage::text("GmailSetting_lblUserName_Text"));
    m_userName = new QLineEdit(page);
    m_userName->setObjectName("userName");
    setFrame(m_userName, QRect(180, 370, 300, 24));

    auto* passwordLabel = new QLabel(page);
    passwordLabel->setFont(AppText::tahoma(13));
    setFrame(passwordLabel, QRect(20, 335, 150, 24));
    AppText::setPlainText(passwordLabel, SettingsPage::text("GmailSetting_lblPassword_Text"));
    m_password = new QLineEdit(page);
    m_password->setObjectName("password");
    m_password->setEchoMode(QLineEdit::Password);
    setFrame(m_password, QRect(180, 335, 300, 24));

    m_whyLink = new QPushButton(page);
    m_whyLink->setFlat(true);
    m_whyLink->setFont(AppText::tahoma(12));
    m_whyLink->setCursor(Qt::PointingHandCursor);
    m_whyLink->setText(SettingsPage::text("GmailSetting_lnkWhyAccountDetails_Text"));
    m_whyLink->setStyleSheet(
        "QPushButton { color: rgb(205, 28, 33); border: none; background: transparent;"
        " text-align: left; }");
    // At least its place's width, wider when its text needs it.
    setFrame(m_whyLink,
             QRect(180, 305, std::max(300, m_whyLink->fontMetrics().horizontalAdvance(m_whyLink->text()) + 8), 22));

    m_advanceButton = new QPushButton(page);
    m_advanceButton->setFlat(true);
    m_advanceButton->setText(SettingsPage::text("PicasaSetting_lnkAdvanceOptions_Text"));
    ImageNames::setImage(m_advanceButton, "I-OpenAdvanced.png");
    setFrame(m_advanceButton, QRect(20, 268, 240, 26));

    m_cancelButton = new QPushButton(page);
    m_cancelButton->setObjectName("cancel");
    m_cancelButton->setText(SettingsPage::text("GmailSetting_lblCancelBackupDataType_Text"));
    m_cancelButton->setCursor(Qt::PointingHandCursor);
    setFrame(m_cancelButton, QRect(395, kActionY, 85, 28));

    m_doneButton = new QPushButton(page);
    m_doneButton->setObjectName("done");
    m_doneButton->setText(SettingsPage::text("GmailSetting_btnOkBackupData_Text"));
    setFrame(m_doneButton, QRect(kDoneHoverLeft, kActionY, 95, 28));
    // Enter and Leave go to the button itself; the filter lets the page see them and swap the
    // picture.
    m_doneButton->installEventFilter(this);

    connect(m_doneButton, &QPushButton::clicked, this, [this] { onDone(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { onCancel(); });
    connect(m_advanceButton, &QPushButton::clicked, this, [this] { onAdvance(); });
    // Built after the three buttons because it takes their pointers.
    m_advancePanel = std::make_unique<SettingsAdvancePanel>(this, this, m_advanceButton,
                                                            std::vector<QPushButton*>{m_doneButton, m_cancelButton});
    connect(m_whyLink, &QPushButton::clicked, this, [this] { whyAmIAskedForAccountDetailsButton(); });
    // textEdited fires for typing but not for setText(), so loading the fields from the record
    // does not mark the credentials as changed.
    connect(m_userName, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
    connect(m_password, &QLineEdit::textEdited, this, [this] { controlTextDidChange(); });
}

void KTPicasaSettingsViewController::setServiceSettings(std::shared_ptr<KTServiceSettings> settings) {
    KTServiceSettingsController::setServiceSettings(std::move(settings));
    awakeFromNib();
}

// Starts a fresh edit: the changed flag is cleared before the fields are loaded.
void KTPicasaSettingsViewController::awakeFromNib() {
    m_bIsCredentialsChanged = false;
    auto service = serviceSettings();
    if (!service) return;
    // The settings controller's answer replaces the record's own flag, since Done, Cancel and a
    // rejected test all branch on it. A record without an ID is looked up as an empty string.
    service->setConfigured(
        KTServiceSettingController::sharedController()->isServiceConfigured(service->serviceID().value_or("")));
    organizeUIElements();
}

// The picture name doubles as state: the hover methods read "without-done.png" as disabled, so the
// enabled flag and the picture must change together here.
void KTPicasaSettingsViewController::setDoneEnabled(bool enabled) {
    m_doneButton->setEnabled(enabled);
    ImageNames::setImage(m_doneButton, enabled ? "RoundButton.png" : "without-done.png");
}

void KTPicasaSettingsViewController::organizeUIElements() {
    auto service = serviceSettings();
    // A configured service can press Done without editing anything, for example to save just its
    // advanced options.
    setDoneEnabled(service && service->configured());
    ButtonTextColor::setTextColor(m_advanceButton, SettingsPage::linkRed());
    ButtonTextColor::setTextColor(m_cancelButton, SettingsPage::linkRed());
    if (!service) return;
    // A value missing from the record leaves its field as it is rather than clearing it.
    if (auto id = service->authID()) m_userName->setText(qs(*id));
    if (auto password = service->authPassword()) m_password->setText(qs(*password));
}

// Done needs both fields filled. Once set, the changed flag stays until the record is loaded
// again, so typing the old text back still leads to a test.
void KTPicasaSettingsViewController::controlTextDidChange() {
    const bool both = !m_userName->text().isEmpty() && !m_password->text().isEmpty();
    if (both) m_bIsCredentialsChanged = true;
    setDoneEnabled(both);
}

void KTPicasaSettingsViewController::onDone() {
    auto service = serviceSettings();
    if (!service) return;
    auto drive = HostController::sharedInstance()->currentDevice();
    const std::string mountPoint = drive ? drive->mountPoint().value_or("") : std::string();
    // A full drive stops a first-time setup, but a service already configured may still save its
    // changes.
    if (Utilities::isDeviceFull(mountPoint) && !service->configured()) {
        displayDeviceWriteErrorMessage(nullptr);
        return;
    }
    // The record must hold the typed values before the test starts, as the manager is given the
    // record and not the fields.
    populateServiceSettings();
    m_advancePanel->saveChanges();
    // Credentials of a configured service that were not edited skip the test and go straight to
    // saving.
    if (!service->configured() || m_bIsCredentialsChanged) {
        showConnectionTestingPopup(true);
        auto manager = std::make_shared<KTAuthenticationManager>();
        // The delegate is set and the manager stored before the test starts, so the verdict finds
        // this page and its reset of m_runningTest drops this very test.
        manager->setDelegate(this);
        m_runningTest = manager;
        manager->authenticateService(service);
        return;
    }
    saveService();
}

bool KTPicasaSettingsViewController::saveService() {
    auto service = serviceSettings();
    if (!KTServiceSettingController::sharedController()->updateSettings(service)) {
        // Nothing was stored: say so and stay, rather than report success.
        displayDeviceWriteErrorMessage(nullptr);
        return false;
    }
    // Announced after the write succeeded, first to observers and then to the delegate, which may
    // be absent.
    KTNotificationController::postServiceNotification(kServiceConfiguredNotification, this, NotificationInfo(service));
    if (auto* receiver = delegate()) receiver->serviceController(this, service);
    return true;
}

// Keeps the replaced value as the previous one: with "old" in the record and "new" in the field,
// previous becomes "old" and current "new". An empty field leaves the record's value alone. A
// record must be set, which onDone() checks first.
void KTPicasaSettingsViewController::populateServiceSettings() {
    auto service = serviceSettings();
    if (!m_userName->text().isEmpty()) {
        if (auto previous = service->authID()) service->setPreviousAuthID(previous);
        service->setAuthID(m_userName->text().toStdString());
    }
    if (!m_password->text().isEmpty()) {
        if (auto previous = service->authPassword()) service->setPreviousPassword(previous);
        service->setAuthPassword(m_password->text().toStdString());
    }
}

// Ends the test without judging the credentials, so the configured flag is left alone and pressing
// Done again starts another test. The {0} in the message becomes the service name.
void KTPicasaSettingsViewController::managerHasInternet(KTAuthenticationManager* /*manager*/, bool /*hasInternet*/) {
    m_runningTest.reset();
    showConnectionTestingPopup(false);
    auto service = serviceSettings();
    SettingsPage::showAlert(
        SettingsPage::replaceAll(SettingsPage::textStd("Error_304"), "{0}", service->serviceName().value_or("")));
}

void KTPicasaSettingsViewController::managerDidAuthenticate(KTAuthenticationManager* /*manager*/, bool accepted) {
    m_runningTest.reset();
    showConnectionTestingPopup(false);
    auto service = serviceSettings();
    if (accepted) {
        const bool wasConfigured = service->configured();
        auto drive = HostController::sharedInstance()->currentDevice();
        // Only a drive protected by a device password gets a content key.
        if (drive && !drive->mode() && service->cEK().value_or("").empty())
            service->setCEK(KTSecurity::sharedInstance().generateUserDataSaltValue());
        // Set before saving because the record itself is what gets written; the old flag is kept
        // aside for a failed write.
        service->setConfigured(true);
        // The accepted pair becomes the one to fall back on, so a later Cancel restores it and not
        // the pair it replaced.
        service->setPreviousAuthID(service->authID());
        service->setPreviousPassword(service->authPassword());
        // A failed write leaves the service as the drive has it.
        if (!saveService()) service->setConfigured(wasConfigured);
        return;
    }
    SettingsPage::showAlert(SettingsPage::textStd("GmailSetting_lblInvalidUserPassword"));
    // A configured service returns to the credentials it had before Done; a new one ends up with
    // none. The fields are not touched, so the user can correct what was typed.
    if (service->configured()) {
        service->setAuthID(service->previousAuthID());
        service->setAuthPassword(service->previousPassword());
    } else {
        service->setConfigured(false);
        service->setAuthID(std::nullopt);
        service->setAuthPassword(std::nullopt);
    }
}

void KTPicasaSettingsViewController::onCancel() {
    auto service = serviceSettings();
    if (!service) return;
    // Previous values are copied back only where they exist; without one, the current value stays.
    // Text typed without pressing Done never reached the record and needs no undoing.
    if (service->configured()) {
        if (auto previous = service->previousAuthID()) service->setAuthID(previous);
        if (auto previous = service->previousPassword()) service->setAuthPassword(previous);
    } else {
        service->setAuthID(std::nullopt);
        service->setAuthPassword(std::nullopt);
    }
    // The page does not close itself; it just announces the cancel.
    KTNotificationController::postServiceNotification(kServiceCanceledConfiguringNotification, this,
                                                      NotificationInfo(service));
}

// Does nothing when the links are unavailable or have no address under this kind's key.
void KTPicasaSettingsViewController::whyAmIAskedForAccountDetailsButton() {
    auto links = KTUtilities::applicationLinks();
    if (!links) return;
    if (auto address = links->valueForKey(m_kind.whyLinkKey)) SettingsPage::openInBrowser(*address);
}

void KTPicasaSettingsViewController::onAdvance() { m_advancePanel->toggle(); }

void KTPicasaSettingsViewController::advanceController(KTAdvanceOptionsController* /*panel*/, bool terminate) {
    if (terminate) m_advancePanel->terminateBackup();
}

void KTPicasaSettingsViewController::showConnectionTestingPopup(bool show) {
    if (show) {
        // Showing the popup needs a record, since its service name is read without a check.
        m_connectionPopup = std::make_unique<KTAuthConnectionController>(serviceSettings()->serviceName().value_or(""));
        delete m_pTransparentContainer;
        m_pTransparentContainer = new KTTransparentContainer(m_connectionPopup->view(), pageView()->window());
        m_pTransparentContainer->show();
        m_pTransparentContainer->raise();
        return;
    }
    if (m_pTransparentContainer) {
        // Hidden at once but deleted later from the event loop. Clearing the pointer keeps the
        // destructor from deleting it a second time, and a repeated hide finds nothing to do.
        m_pTransparentContainer->hide();
        m_pTransparentContainer->deleteLater();
        m_pTransparentContainer = nullptr;
    }
    m_connectionPopup.reset();
}

// Tests x alone. A Done button showing the disabled picture keeps it.
void KTPicasaSettingsViewController::mouseEntered(const QPoint& point) {
    if (point.x() >= kDoneHoverLeft && point.x() < kDoneHoverLeft + kDoneHoverWidth) {
        if (ImageNames::imageName(m_doneButton) != "without-done.png")
            ImageNames::setImage(m_doneButton, "RoundButton_Hover.png");
    }
}

void KTPicasaSettingsViewController::mouseExited() {
    if (ImageNames::imageName(m_doneButton) != "without-done.png")
        ImageNames::setImage(m_doneButton, "RoundButton.png");
}

bool KTPicasaSettingsViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_doneButton) {
        if (event->type() == QEvent::Enter) {
            // The middle of the button stands in for the pointer position: a frame at 485 with
            // width 95 gives x 532, inside the hover range.
            const QRect done = SettingsPage::frame(m_doneButton);
            mouseEntered(QPoint(done.x() + done.width() / 2, done.y() + done.height() / 2));
        } else if (event->type() == QEvent::Leave) {
            mouseExited();
        }
    }
    // The base class still decides the result, so watching Done does not by itself consume the
    // event.
    return KTServiceSettingsController::eventFilter(watched, event);
}

// --- The other three services ---------------------------------------------------------------------

KTGdocSettingsViewController::KTGdocSettingsViewController()
    : KTPicasaSettingsViewController(Kind{"Google Docs", 6, "gdoc.setupURL"}) {}

KTGmailSettingsViewController::KTGmailSettingsViewController()
    : KTPicasaSettingsViewController(Kind{"Gmail", 7, "gmail.setupURL"}) {}

// A further outcome of the test that neither saves nor rolls back the record. The help page opens
// just for answer 1 from the alert.
void KTGmailSettingsViewController::didIMAPDisbaled(KTAuthenticationManager* /*manager*/) {
    m_runningTest.reset();
    showConnectionTestingPopup(false);
    const int pressed = SettingsPage::showAlert(SettingsPage::textStd("Error_516"),
                                                {SettingsPage::textStd("GmailSetting_lnkImapHelp_Text")});
    if (pressed != 1) return;
    auto links = KTUtilities::applicationLinks();
    if (!links) return;
    if (auto address = links->gmailImageHelpURL()) SettingsPage::openInBrowser(*address);
}

KTYouTubeSettingsViewController::KTYouTubeSettingsViewController()
    : KTPicasaSettingsViewController(Kind{"YouTube", 11, "youtube.setupURL"}) {}

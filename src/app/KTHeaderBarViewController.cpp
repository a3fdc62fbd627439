/*
 * Draws the header bar and keeps it in step with the shown drive. The constructor builds two
 * stacked panels and registers the notification handlers, which are brought onto the main thread
 * before they touch a widget. Nearly all of them end in updateControlsForDeviceStatus, which reads
 * the drive's numeric status and sets icon, button face and texts from it. The texts are labels
 * made afresh and found again by a "tag" property, and several are placed against the status
 * title, so that title has to be made first. A status refresh may enable the buttons, so a check
 * that disables them has to follow it.
 */
#include "app/KTHeaderBarViewController.h"

#include "app/AppText.h"
#include "app/ImageNames.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "common/KTApplicationLinksSettings.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "host/HostController.h"
#include "host/KTServiceSettingController.h"
#include "platform/MainThread.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"
#include "utility/Utilities.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QUrl>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

// Places in the backup panel (top-left origin, panel 993 x 217).
const QRect kBackupImageFrame(40, 20, 190, 180);
// Lies inside the round image: 60,40 to 210,180 within 40,20 to 230,200. The button gets no
// picture of its own, so the image beneath is what the user sees.
const QRect kActionButtonFrame(60, 40, 150, 140);
const QRect kAlternateButtonFrame(260, 57, 121, 31);
// What the titled button keeps free at each end of its title: its picture's
// round ends.
constexpr int kAlternateTitleRoom = 15;
const QRect kStatusIconFrame(260, 96, 24, 24);
const QRect kLogoFrame(10, 12, 195, 23);
const QRect kLogo1Frame(788, 12, 195, 23);
// Gives 27, the lower edge of the last success line measured from the panel's top. The label's own
// height is taken off it when it is placed.
constexpr int kLastSuccessBottom = 217 - 190;
// The line under the status title may reach this close to the panel's right edge.
constexpr int kSubStatusRightMargin = 20;
constexpr int kSubStatusBottomMargin = 10;

constexpr const char* kSuccessImage = "1311.gif";
constexpr const char* kFailureImage = "1311-A.gif";
constexpr const char* kGreenButton = "B-backupNowGreen-N.png";
constexpr const char* kRedButton = "B-backupNowRed-N.png";
constexpr const char* kStopButton = "B-StopBackupGreen-N.png";

// Shared by every header bar in the process. While it is empty, the logo links go to the desktop's
// browser.
KTHeaderBarViewController::UrlOpener g_urlOpener;

QString qs(const std::string& text) { return QString::fromStdString(text); }
using AppText::textStd;

// Searching goes on after the inserted text, so a replacement that contains the token is not
// expanded again: "May" replaced by "May." in "May 5" resumes at position 4 and ends. The token
// must not be empty.
std::string replaceAll(std::string subject, const std::string& token, const std::string& by) {
    for (std::size_t at = subject.find(token); at != std::string::npos; at = subject.find(token, at + by.size()))
        subject.replace(at, token.size(), by);
    return subject;
}

// Asked anew at each use rather than kept, since the shown drive can change. It may be null, and
// callers check for that.
std::shared_ptr<KTDeviceSettings> currentDrive() { return HostController::sharedInstance()->currentDevice(); }

// The last part of the mount path. "/media/usb/" has no file name after its final slash, so the
// parent "/media/usb" is taken first, giving "usb". A drive without a mount point gives an empty
// name.
std::string volumeName(const KTDeviceSettings& device) {
    std::filesystem::path mount(device.mountPoint().value_or(std::string()));
    if (!mount.has_filename()) mount = mount.parent_path();
    return mount.filename().string();
}

// Whether the drive in a notification is the drive on show.
bool isCurrentDrive(const std::shared_ptr<KTDeviceSettings>& device) {
    // Drives are matched by mount point and not by pointer, so another settings object for the
    // same mount still counts. A missing drive on either side means no match.
    auto current = currentDrive();
    return device && current && device->mountPoint() == current->mountPoint();
}

// The key differs between notifications: the start, finish, waiting and awake handlers read
// "DEVICE", the file size handler "DEVICE_SETTINGS".
std::shared_ptr<KTDeviceSettings> infoDrive(const KTNotification& note, const char* key) {
    return note.info().value(key).object<KTDeviceSettings>();
}

// Normal and mouse-over forms of the titled button's images.
constexpr std::array<std::pair<const char*, const char*>, 3> kHoverImages = {{
    {"B-backupNowGreen-N.png", "B-backupNowGreen-M.png"},
    {"B-StopBackupGreen-N.png", "B-StopBackupGreen-M.png"},
    {"B-backupNowRed-N.png", "B-backupNowRed-M.png"},
}};

}  // namespace

KTHeaderBarViewController::KTHeaderBarViewController(QWidget* parent)
    : QWidget(parent), m_alive(std::make_shared<bool>(true)) {
    setObjectName("KTHeaderBarViewController");
    // Qt holds back the resize event of a widget that is not yet shown, so resizeEvent, which uses
    // both panels, does not run before they are made below.
    resize(kWidth, kHeight);
    // The bar's dark ground, under its white texts.
    setAttribute(Qt::WA_StyledBackground);
    // The class name as selector keeps the ground on the bar itself; a rule without one would also
    // colour the child widgets.
    setStyleSheet("KTHeaderBarViewController { background-color: #2d3e50; }");

    m_startupView = new QWidget(this);
    m_topbarTitle = new QLabel(m_startupView);
    m_topbarTitle->setGeometry(260, 90, 700, 30);
    m_topbarTitle->setFont(AppText::tahoma(18));
    m_topbarTitle->setStyleSheet("color: white;");

    m_backupView = new QWidget(this);
    m_backupImage = new QLabel(m_backupView);
    m_backupImage->setGeometry(kBackupImageFrame);
    m_backupActionButton = new QPushButton(m_backupView);
    m_backupActionButton->setGeometry(kActionButtonFrame);
    m_backupActionButton->setFlat(true);
    // Made before its button, which has the same frame: later siblings lie on top, so the button
    // gets the clicks and the mouse-over events while this label only shows the face.
    m_backupAlternateImage = new QLabel(m_backupView);
    m_backupAlternateImage->setGeometry(kAlternateButtonFrame);
    m_backupAlternateButton = new QPushButton(m_backupView);
    m_backupAlternateButton->setGeometry(kAlternateButtonFrame);
    // Its title lies on the image beneath it, which a button frame would hide.
    m_backupAlternateButton->setFlat(true);
    m_backupAlternateButton->setFont(AppText::tahoma(13));
    // Lets eventFilter see the mouse enter and leave, which swaps the picture on the label
    // beneath.
    m_backupAlternateButton->installEventFilter(this);
    m_backupStatusIndicator = new QLabel(m_backupView);
    m_backupStatusIndicator->setGeometry(kStatusIconFrame);
    for (QPushButton* button : {m_backupActionButton, m_backupAlternateButton})
        connect(button, &QPushButton::clicked, this, [this] { onBackupAction(); });

    // The logo links belong to both panels: they sit on the header bar itself.
    m_logoButton = new QPushButton(this);
    m_logoButton->setGeometry(kLogoFrame);
    m_logoButton1 = new QPushButton(this);
    m_logoButton1->setGeometry(kLogo1Frame);
    for (QPushButton* logo : {m_logoButton, m_logoButton1}) {
        logo->setFlat(true);
        logo->setCursor(Qt::PointingHandCursor);
        logo->setAccessibleName("Stratoharbor");
        ImageNames::setImage(logo, "I-TopLogo");
        connect(logo, &QPushButton::clicked, this, [this] { openKelvodaLink(); });
    }
    // Both are hidden explicitly, so that isHidden further down tells which panel was chosen even
    // though the bar itself is not on screen yet.
    m_startupView->hide();
    m_backupView->hide();

    registerNotifications();
    // The order matters. This first pass may draw the state before the panels have their size, and
    // randerUIElements then puts the starting title and faces over it. The state is therefore
    // drawn a second time below, now against the panel's real width.
    decideViewToBeDisplayed();
    randerUIElements();
    if (!m_backupView->isHidden()) updateControlsForDeviceStatus();
    // Comes after the status refresh, which enables the buttons for statuses 1, 2 and 4 and would
    // undo the disabling.
    updateControlsForDisableBackupWithService();
    // While all drives are being backed up, a shown drive whose own backup is not running (status
    // 3) gets disabled controls.
    auto drive = currentDrive();
    if (KTBackupManager::sharedManager()->backupAllDevices() && drive && drive->backupStatus() != 3)
        enableBackupControls(false);
    m_bIsBackupStarted = false;
    // The panels fill the whole bar and are siblings of the logos, so the logos have to lie above
    // them to be seen and clicked.
    m_logoButton->raise();
    m_logoButton1->raise();
}

KTHeaderBarViewController::~KTHeaderBarViewController() {
    *m_alive = false;
    // The registered handlers hold a plain pointer to this object, so they have to go before it
    // does.
    KTNotificationController::removeObserver(this);
}

// Runs the task at once when already on the main thread, so a handler has finished when the poster
// continues. From another thread the task is queued, and it is dropped if the header bar is gone
// by then.
void KTHeaderBarViewController::onMainThread(const std::function<void()>& task) {
    MainThread& main = MainThread::instance();
    if (main.isMainThread()) {
        task();
        return;
    }
    // A weak pointer, so that a queued task does not keep the flag alive. Once the header bar is
    // destroyed, the lock gives null and the task is skipped.
    std::weak_ptr<bool> alive = m_alive;
    main.post([alive, task] {
        auto flag = alive.lock();
        if (flag && *flag) task();
    });
}

void KTHeaderBarViewController::registerNotifications() {
    using Handler = void (KTHeaderBarViewController::*)(const KTNotification&);
    // The size is part of the type: a new row needs the count raised with it. A null handler marks
    // a notification that is known but not registered.
    const std::array<std::pair<const std::string*, Handler>, 11> table = {{
        {&kServiceConfiguredNotification, &KTHeaderBarViewController::didConfigureService},
        {&kServiceBackupTerminateNotification, &KTHeaderBarViewController::didTerminateService},
        {&kServiceCanceledConfiguringNotification, nullptr},
        {&kDeviceBackupStartNotification, &KTHeaderBarViewController::didBackupStart},
        {&kDeviceBackupFinishNotification, &KTHeaderBarViewController::didBackupStop},
        {&kDeviceStoppedBackingupAllServicesNotification, &KTHeaderBarViewController::didBackupFinishForAllServices},
        {&kBackupFileSizeUpdateNotification, &KTHeaderBarViewController::didBackupFileSizeUpdate},
        {&kPreferenceScheduledNotification, &KTHeaderBarViewController::didPreferenceScheduled},
        {&kBackupStartWaitingNotification, &KTHeaderBarViewController::didBackupStartWaiting},
        {&kUSBDeviceMountPointChanged, &KTHeaderBarViewController::deviceRenamed},
        {&kBackupAwakeFromWaitingNotification, &KTHeaderBarViewController::didBackupAwakeFromWaiting},
    }};
    for (const auto& [name, handler] : table) {
        if (!handler) continue;  // a cancelled set-up changes nothing here
        KTNotificationController::registerObserver(
            this,
            [this, handler = handler](const KTNotification& note) {
                // Copied because the task may be queued and run after the poster's notification is
                // gone.
                KTNotification copy = note;
                onMainThread([this, handler, copy] { (this->*handler)(copy); });
            },
            *name);
    }
}

QLabel* KTHeaderBarViewController::viewWithTag(int tag) const {
    // Looks at direct children of the backup panel only. A label without the property reads as 0,
    // so 0 must not be used as a tag: the fixed image labels would match it.
    for (QLabel* label : m_backupView->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (label->property("tag").toInt() == tag) return label;
    return nullptr;
}

// --- Panels --------------------------------------------------------------------------

void KTHeaderBarViewController::decideViewToBeDisplayed() {
    // Without a drive the refresh changes nothing. The panel is chosen separately: one configured
    // service is enough for the backup panel, even if that service is switched off.
    updateControlsForDeviceStatus();
    showBackupView(!KTServiceSettingController::sharedController()->getConfiguredServicesForCurrentDevice().empty());
}

void KTHeaderBarViewController::showBackupView(bool show) {
    // Both panels get the full size, the hidden one too, because labels are laid out against the
    // backup panel's width and height.
    for (QWidget* panel : {m_startupView, m_backupView}) panel->setGeometry(0, 0, width(), height());
    m_startupView->setVisible(!show);
    m_backupView->setVisible(show);
}

void KTHeaderBarViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the panels follow the new size. The run-time labels keep their places until a refresh
    // lays them out again.
    for (QWidget* panel : {m_startupView, m_backupView}) panel->setGeometry(0, 0, width(), height());
}

void KTHeaderBarViewController::randerUIElements() {
    AppText::setPlainText(m_topbarTitle, qs(textStd("TopPane_NoDeviceConnectedMsg")));
    setAlternateTitle(qs(textStd("TopPane_BackupNowButton_BackupNow_Text")));
    // The starting faces, which a state that changes neither (waiting) keeps:
    // never a title without its button, nor an empty round place.
    setAlternateImage("B-backupNowGreen-N.png");
    ImageNames::setImage(m_backupImage, kSuccessImage);
    for (QPushButton* logo : {m_logoButton, m_logoButton1}) logo->setToolTip(qs(textStd("TopPane_Logo_Tooltip")));
}

// --- Refresh by status ------------------------------------------------------------------

void KTHeaderBarViewController::setAlternateImage(const std::string& name) {
    ImageNames::setFaceImage(m_backupAlternateImage, name);
}

void KTHeaderBarViewController::setAlternateTitle(const QString& title) {
    m_backupAlternateButton->setText(title);
    // The picture's round ends stay clear of the title: a longer title (the
    // longer languages) widens the button rightwards.
    const int needs = static_cast<int>(std::ceil(AppText::measure(title, m_backupAlternateButton->font()).width())) +
                      2 * kAlternateTitleRoom;
    // Starts from the fixed frame each time, so a short title after a long one narrows the button
    // again. A title 110 wide needs 110 + 30 = 140 and widens it from 121 to 140; one 80 wide
    // needs 110 and leaves it at 121.
    QRect frame = kAlternateButtonFrame;
    frame.setWidth(std::max(kAlternateButtonFrame.width(), needs));
    // An unchanged frame needs no new picture, so the face is set again only when the width really
    // changed.
    if (frame == m_backupAlternateButton->geometry()) return;
    m_backupAlternateButton->setGeometry(frame);
    m_backupAlternateImage->setGeometry(frame);
    const std::string face = ImageNames::imageName(m_backupAlternateImage);
    // With no drive shown, randerUIElements sets the title before the first face, so there may be
    // none to set again.
    if (!face.empty()) setAlternateImage(face);
}

void KTHeaderBarViewController::setStatusIcon(const std::string& name, bool animates) {
    ImageNames::setImage(m_backupStatusIndicator, name);
    m_animates = animates;
}

void KTHeaderBarViewController::updateControlsForDeviceStatus() {
    // With no drive, the panel keeps what it last showed.
    auto drive = currentDrive();
    if (!drive) return;
    const QString backupTitle = qs(textStd("TopPane_BackupNowButton_BackupNow_Text"));
    auto showBackupImage = [this](bool show) {
        m_backupImage->setVisible(show);
        m_backupActionButton->setVisible(show);
    };
    auto enableButtons = [this] {
        m_backupActionButton->setEnabled(true);
        m_backupAlternateButton->setEnabled(true);
    };
    // Statuses: 1 succeeded, 2 failed or stopped, 3 running, 4 not backed up yet, 5 and 6 waiting;
    // other values change nothing. In each case that makes a status title, the title comes before
    // the sub-status and the drive name, which take their position from it.
    switch (drive->backupStatus()) {
        case 1:
            setStatusIcon("I-TopCheckmark", false);
            setAlternateImage(kGreenButton);
            setAlternateTitle(backupTitle);
            ImageNames::setImage(m_backupImage, kSuccessImage);
            showBackupStatusTitle(textStd("TopPane_StatusInfo_Success_Text"));
            showBackupSubStatusTitle("", false);
            showDeviceIconWithName(true);
            showLastSuccessFullBackupTitle(true);
            showBackupImage(true);
            enableButtons();
            break;
        case 2: {
            setStatusIcon("I-TopExlamation", false);
            setAlternateImage(kRedButton);
            setAlternateTitle(backupTitle);
            ImageNames::setImage(m_backupImage, kFailureImage);
            // A run that ended only because the user stopped it is worded as stopped, not failed,
            // though it keeps the failure colours.
            showBackupStatusTitle(textStd(KTBackupManager::onlyStoppedByUser(drive->lastBackupError())
                                              ? "TopPane_StatusInfo_Stopped_Text"
                                              : "TopPane_StatusInfo_Failure_Text"));
            auto error = HostController::sharedInstance()->getErrorCodeString();
            // The line appears only when there is a reason to give, and it may wrap so that the
            // reason can be read in full.
            showBackupSubStatusTitle(error.value_or(""), error && !error->empty(), true);
            showDeviceIconWithName(true);
            showLastSuccessFullBackupTitle(true);
            showBackupImage(true);
            enableButtons();
            break;
        }
        case 3:
            // The round image and its button are hidden here, leaving the titled button as the one
            // way to stop. Neither button is enabled in this case: didBackupStart does that before
            // it refreshes.
            setStatusIcon("1133-TopDownload-animation.gif", true);
            setAlternateImage(kStopButton);
            setAlternateTitle(qs(textStd("TopPane_BackupNowButton_StopBackup_Text")));
            showBackupStatusTitle(textStd("TopPane_StatusInfo_Ongoing_Text"));
            showBackupSubStatusTitle("", false);
            showDeviceIconWithName(true);
            showLastSuccessFullBackupTitle(true);
            showBackupImage(false);
            break;
        case 4: {
            setStatusIcon("I-TopClock", false);
            setAlternateImage(kGreenButton);
            setAlternateTitle(backupTitle);
            ImageNames::setImage(m_backupImage, kSuccessImage);
            // With a scheduled date the title is the text, a space and the date; without one a
            // different text is used that needs no date.
            auto scheduled = KTUtilities::getScheduledBackupDate();
            showBackupStatusTitle(scheduled ? textStd("TopPane_StatusInfo_NotBackedupYet_Text") + " " + *scheduled
                                            : textStd("TopPane_NotYetBackedUpStateText"));
            showBackupSubStatusTitle("", false);
            showDeviceIconWithName(false);
            showLastSuccessFullBackupTitle(false);
            m_animates = false;
            showBackupImage(true);
            enableButtons();
            break;
        }
        case 5:
            ImageNames::setImage(m_backupStatusIndicator, "I-TopHourGlass");
            showBackupStatusTitle(textStd("TopPane_StatusInfo_Waiting_ServiceLimitations_Text"));
            showBackupSubStatusTitle("", false);
            showDeviceIconWithName(false);
            break;
        case 6:
            ImageNames::setImage(m_backupStatusIndicator, "I-TopHourGlass");
            break;
        default:
            break;
    }
}

void KTHeaderBarViewController::enableBackupControls(bool enable) {
    auto drive = currentDrive();
    // Only failure is told apart from the rest. A running backup would get the green start face
    // here, so a caller enabling the controls for it has to refresh by status afterwards.
    const bool failed = drive && drive->backupStatus() == 2;
    if (enable) {
        ImageNames::setImage(m_backupImage, failed ? kFailureImage : kSuccessImage);
        setAlternateImage(failed ? kRedButton : kGreenButton);
    } else {
        ImageNames::setImage(m_backupImage,
                             failed ? "TopPane_Failuer_backup_disabled.gif" : "TopPane_Success_backup_disabled.gif");
        // This face is not in the hover table, so moving the mouse over the disabled button leaves
        // it as it is.
        setAlternateImage("TopPane_BackupNowDisabled_Success.png");
    }
    m_backupActionButton->setEnabled(enable);
    m_backupAlternateButton->setEnabled(enable);
}

void KTHeaderBarViewController::updateControlsForDisableBackupWithService() {
    const auto services = KTServiceSettingController::sharedController()->getConfiguredServicesForCurrentDevice();
    // One enabled service is enough to leave the controls alone. With none enabled, or none
    // configured, they are disabled.
    for (const auto& service : services)
        if (service && service->enabled()) return;
    updateBackupActionControlWithServiceStatus(false);
}

void KTHeaderBarViewController::updateBackupActionControlWithServiceStatus(bool enable) {
    enableBackupControls(enable);
}

// --- Run-time labels ---------------------------------------------------------------------

QLabel* KTHeaderBarViewController::makeLabel(int tag, const QString& content, qreal fontSize) {
    // The label is made at the panel's corner and the caller moves it. The 5 extra pixels keep the
    // last letter from being cut: a measured width of 83.6 gives 88.
    auto* label = new QLabel(m_backupView);
    label->setProperty("tag", tag);
    label->setFont(AppText::tahoma(fontSize));
    label->setStyleSheet("color: white; background: transparent;");
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    AppText::setPlainText(label, content);
    QSizeF size = AppText::measure(content, label->font());
    label->resize(static_cast<int>(size.width() + 5), static_cast<int>(std::ceil(size.height())));
    // A child added to a parent already on screen stays hidden until it is shown explicitly.
    label->show();
    return label;
}

void KTHeaderBarViewController::removeLabel(int tag) {
    // Deleted at once and not with deleteLater, so a search later in the same refresh cannot find
    // the old label beside a new one with the same tag.
    if (QLabel* label = viewWithTag(tag)) delete label;
}

void KTHeaderBarViewController::showBackupStatusTitle(const std::string& title) {
    removeLabel(kStatusTitleTag);
    QLabel* label = makeLabel(kStatusTitleTag, qs(title), 16);
    // QRect's right and bottom are the last pixels inside, hence the + 1. The icon ends at 260 +
    // 24 = 284, so the title starts at x 289; the button ends at 57 + 31 = 88, which is its y.
    label->move(m_backupStatusIndicator->geometry().right() + 1 + 5, m_backupAlternateButton->geometry().bottom() + 1);
}

void KTHeaderBarViewController::showBackupSubStatusTitle(const std::string& content, bool show, bool wraps) {
    if (!show) {
        removeLabel(kSubStatusTag);
        return;
    }
    // An existing line is reused rather than made anew, which suits the frequent size updates
    // during a backup.
    QLabel* title = viewWithTag(kStatusTitleTag);
    const QString whole = qs(content);
    QLabel* label = viewWithTag(kSubStatusTag);
    if (!label) label = makeLabel(kSubStatusTag, whole, 11);
    // Under the status title with a little room, not over its last pixels.
    if (title) label->move(title->x(), title->geometry().bottom() + 1 + 2);
    // The line has the panel's width right of the title; beyond it a
    // failure's reason wraps, anything else is cut.
    const int room = std::max(0, m_backupView->width() - label->x() - kSubStatusRightMargin);
    // With the title at x 289 the room is 993 - 289 - 20 = 684. A text measuring 650.2 needs 651 +
    // 5 = 656 and stays on one line; one measuring 700 needs 705 and is wrapped or cut.
    const QSizeF measured = AppText::measure(whole, label->font());
    const int needs = static_cast<int>(std::ceil(measured.width())) + 5;
    const int oneLine = static_cast<int>(std::ceil(measured.height()));
    // A reused label may still be wrapped and several lines high from an earlier reason. It goes
    // back to one line first, because the branches below take its height as that of a single line.
    label->setWordWrap(false);
    label->resize(label->width(), oneLine);
    if (needs <= room) {
        label->setText(whole);
        label->setToolTip(QString());
        label->resize(needs, oneLine);
    } else if (wraps) {
        // The reason is what the user needs to read: it takes the lines
        // it needs, down to the panel's bottom, and only beyond is cut.
        label->setText(whole);
        // Wrapping is switched on before heightForWidth is asked, so that the answer counts the
        // wrapped lines.
        label->setWordWrap(true);
        const int lines = label->heightForWidth(room);
        // At y 110 the reason may be 217 - 110 - 10 = 97 high. It gets at least one line even if
        // less is left, and the tooltip carries the whole text only when lines are cut.
        const int most = std::max(label->height(), m_backupView->height() - label->y() - kSubStatusBottomMargin);
        label->setToolTip(lines > most ? whole : QString());
        label->resize(room, std::min(lines, most));
    } else {
        label->setText(label->fontMetrics().elidedText(whole, Qt::ElideRight, room));
        label->setToolTip(whole);
        label->resize(room, label->height());
    }
}

void KTHeaderBarViewController::showDeviceIconWithName(bool show) {
    // Both labels go before the early return, so calling with false is how they are hidden.
    removeLabel(kVolumeNameTag);
    removeLabel(kDriveIconTag);
    auto drive = currentDrive();
    if (!show || !drive) return;
    QLabel* title = viewWithTag(kStatusTitleTag);
    // The drive icon and name stand right of the status title on its lower edge. A title from x
    // 289 that is 200 wide ends at 489, so the icon goes to 492 and, being 12 wide, puts the name
    // at 507. Without a title, the status icon and the button serve as anchors.
    const int left = title ? title->geometry().right() + 1 : m_backupStatusIndicator->geometry().right() + 6;
    const int bottom = title ? title->geometry().bottom() + 1 : m_backupAlternateButton->geometry().bottom() + 20;
    auto* icon = new QLabel(m_backupView);
    icon->setProperty("tag", kDriveIconTag);
    icon->setGeometry(left + 3, bottom - 26, 12, 26);
    ImageNames::setImage(icon, "I-SmallDevice.png");
    icon->show();
    QLabel* name = makeLabel(kVolumeNameTag, qs(volumeName(*drive)), 16);
    name->move(icon->geometry().right() + 1 + 3, bottom - name->height());
}

std::string KTHeaderBarViewController::getLocalizedMonthName(const std::string& input) {
    static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Months are tried in calendar order, not in the order of the text, and the first one found
    // ends the search: with both "Mar" and "Jan" present, only "Jan" is replaced.
    for (const char* month : months) {
        if (input.find(month) == std::string::npos) continue;
        return replaceAll(input, month, textStd(std::string(month) + "_Text"));
    }
    return input;
}

void KTHeaderBarViewController::showLastSuccessFullBackupTitle(bool show) {
    // Removed before any return, so a drive that was never backed up does not keep the line of the
    // drive shown before it.
    removeLabel(kLastSuccessTag);
    auto drive = currentDrive();
    if (!show || !drive) return;
    // Never backed up: the default date (year 1), or no date at all. Told
    // from the date, as its text is in the user's language.
    const auto last = drive->lastSuccessfullBackupDate();
    if (!last ||
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(*last)).year() <= std::chrono::year(1))
        return;
    // The month comes from the table itself: a month the desktop's language
    // wrote ("Jan.", "Juni") would meet the table's text inside it.
    const std::string date = Utilities::getTopBarLastSuccessFullBackupDateToString(last, AppText::shortMonthNames());
    if (date.empty()) return;
    const std::string line = replaceAll(textStd("TopPane_LastSuccessfulBackupDate"), "{0}", date);
    QLabel* label = makeLabel(kLastSuccessTag, qs(line), 12);
    // Centred in the bar with its lower edge at 27: a label 300 wide and 15 high goes to x 346, y
    // 12.
    label->move((width() - label->width()) / 2, kLastSuccessBottom - label->height());
}

// --- Buttons and hover --------------------------------------------------------------------

void KTHeaderBarViewController::onBackupAction() {
    // Both buttons come here, and manageBackup is called for starting and stopping alike. The
    // user's mark is set before that call.
    auto* manager = KTBackupManager::sharedManager();
    // While a backup runs the button is the user's Stop.
    if (manager->backInPrgress()) manager->markStopAskedByUser();
    manager->manageBackup();
}

void KTHeaderBarViewController::setUrlOpener(UrlOpener opener) { g_urlOpener = std::move(opener); }

void KTHeaderBarViewController::openKelvodaLink() {
    auto links = KTUtilities::applicationLinks();
    // Without links or a home page address, a click does nothing.
    if (!links || !links->homePageURL()) return;
    // Qt gives the scheme in lower case, so the comparison holds however the address is written.
    // Text without a scheme is dropped too.
    QUrl url(qs(*links->homePageURL()));
    // Only web pages go to the browser.
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http")) return;
    if (g_urlOpener)
        g_urlOpener(url);
    else
        QDesktopServices::openUrl(url);
}

bool KTHeaderBarViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_backupAlternateButton && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        // The name is read once before the loop, so a face set inside it cannot match a later row
        // and swap back. Faces are told apart by file name, so the table has to spell them as the
        // status refresh does.
        const std::string current = ImageNames::imageName(m_backupAlternateImage);
        for (const auto& [normal, over] : kHoverImages) {
            if (event->type() == QEvent::Enter && current == normal) setAlternateImage(over);
            if (event->type() == QEvent::Leave && current == over) setAlternateImage(normal);
        }
    }
    // The event is only watched, not consumed: the base class lets it go on to the button.
    return QWidget::eventFilter(watched, event);
}

// --- Notifications ----------------------------------------------------------------------------

void KTHeaderBarViewController::didConfigureService(const KTNotification&) {
    // The service check comes last, because the refresh may enable the buttons even when no
    // service is switched on.
    showBackupView(true);
    updateControlsForDeviceStatus();
    updateControlsForDisableBackupWithService();
}

void KTHeaderBarViewController::didTerminateService(const KTNotification&) {
    decideViewToBeDisplayed();
    updateControlsForDisableBackupWithService();
}

void KTHeaderBarViewController::didBackupStart(const KTNotification& note) {
    // Further start notices are ignored until a handler clears the flag: a finish, the end of all
    // services, or a wait that carries a bandwidth text.
    if (m_bIsBackupStarted) return;
    m_bIsBackupStarted = true;
    if (isCurrentDrive(infoDrive(note, "DEVICE"))) {
        // Enabling comes first: it sets the start face, which the refresh then replaces with the
        // stop face if the drive's status is 3. A backup of another drive disables the controls
        // instead.
        enableBackupControls(true);
        updateControlsForDeviceStatus();
    } else {
        enableBackupControls(false);
    }
}

// Clears the flag so the next start notice is acted on. Nothing is redrawn here; that is left to
// didBackupFinishForAllServices.
void KTHeaderBarViewController::didBackupStop(const KTNotification&) { m_bIsBackupStarted = false; }

void KTHeaderBarViewController::didBackupFinishForAllServices(const KTNotification& note) {
    // Done whichever drive finished, since a backup of another drive had disabled these controls.
    enableBackupControls(true);
    m_bIsBackupStarted = false;
    if (isCurrentDrive(infoDrive(note, "DEVICE"))) updateControlsForDeviceStatus();
}

void KTHeaderBarViewController::didBackupFileSizeUpdate(const KTNotification& note) {
    KTBackupManager* manager = KTBackupManager::sharedManager();
    // A missing figure counts as 0. The new report replaces the previous one within the totals
    // instead of being added to it: with a total of 120, a previous report of 20 and a new one of
    // 35, the total becomes 120 + 35 - 20 = 135. The total has to be changed before the local
    // figure, which still holds the previous report.
    const double items = note.info().value("TOTAL_BACKUP_ITEM").number().value_or(0);
    const double bytes = note.info().value("TOTAL_BACKUP_SIZE").number().value_or(0);
    // The run's totals: each report carries the service's figures so far.
    manager->setTotalFileCount(manager->totalFileCount() + items - manager->localFileCount());
    manager->setLocalFileCount(items);
    manager->setTotalFileSize(manager->totalFileSize() + bytes - manager->localFileSize());
    manager->setLocalFileSize(bytes);

    auto drive = currentDrive();
    // The totals above are kept for any drive, but the progress line is shown only for the drive
    // on show. Otherwise a failed drive keeps its reason and any other state has no line.
    if (isCurrentDrive(infoDrive(note, "DEVICE_SETTINGS"))) {
        char count[64];
        std::snprintf(count, sizeof count, "%0.0f", manager->totalFileCount());
        std::string details = textStd("TopPane_StatusInfo_OnGoing_Details_Changed");
        details = replaceAll(details, "{0}", Utilities::fileSizeInFormattedString(manager->totalFileSize()));
        details = replaceAll(details, "{1}", count);
        showBackupSubStatusTitle(details, true);
    } else if (drive && drive->backupStatus() == 2) {
        auto error = HostController::sharedInstance()->getErrorCodeString();
        showBackupSubStatusTitle(error.value_or(""), error && !error->empty(), true);
    } else {
        showBackupSubStatusTitle("", false);
    }
    // Posted after the totals are updated, so that listeners read the new figures.
    KTNotificationController::postServiceNotification(kTooltipUpdateNotification, this);
}

void KTHeaderBarViewController::didPreferenceScheduled(const KTNotification&) { updateControlsForDeviceStatus(); }

void KTHeaderBarViewController::didBackupStartWaiting(const KTNotification& note) {
    // Only the shown drive's status is changed here. A notice about another drive just redraws the
    // present state.
    if (isCurrentDrive(infoDrive(note, "DEVICE"))) {
        auto drive = currentDrive();
        drive->setLastStatusUpdatedTime(DateFormat::now());
        drive->setBackupStatus(5);
    }
    updateControlsForDeviceStatus();
    // Checked after the refresh, which for status 5 writes the service limit text; the bandwidth
    // text has to replace it. Clearing the flag lets the next start notice through.
    auto bandwidth = note.info().value("BANDWIDTH").text();
    if (bandwidth && !bandwidth->empty()) {
        m_bIsBackupStarted = false;
        showBackupStatusTitle(textStd("TopPane_StatusInfo_Waiting_Polite_Text"));
    }
}

void KTHeaderBarViewController::deviceRenamed(const KTNotification&) {
    QLabel* name = viewWithTag(kVolumeNameTag);
    auto drive = currentDrive();
    // Without a name label there is nothing to rename; the next refresh that shows the name reads
    // it afresh.
    if (!name || !drive) return;
    AppText::setPlainText(name, qs(volumeName(*drive)));
    QSizeF size = AppText::measure(name->text(), name->font());
    // Only the width follows the new name. The font is the same, so the height and the place
    // beside the icon still fit.
    name->resize(static_cast<int>(size.width() + 5), name->height());
    name->update();
}

void KTHeaderBarViewController::didBackupAwakeFromWaiting(const KTNotification& note) {
    if (isCurrentDrive(infoDrive(note, "DEVICE"))) {
        auto drive = currentDrive();
        drive->setLastStatusUpdatedTime(DateFormat::now());
        // Back to running before the refresh, so that the panel shows the stop button and the
        // animated icon again.
        drive->setBackupStatus(3);
    }
    updateControlsForDeviceStatus();
}

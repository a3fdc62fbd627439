/*
 * Runs the header band from one shared service setting, whose enabled flag and status number
 * choose the pictures, texts and usable buttons. A click goes through buttonClicked, which either
 * probes the network and then starts a backup or stops the running one, depending on m_action.
 * Starting stores status 3 and turns the buttons into stop buttons; the outcome arrives through
 * backupStatus, which turns them back. The delegate hears of starts and outcomes and supplies the
 * plug-ins needed for stopping. The setting must be supplied before a backup can start, and
 * initializeTopBarContents drops it again.
 */
#include "app/legacy/TopBarView.h"

#include "app/AppText.h"
#include "app/legacy/LegacySupport.h"
#include "appcore/KTUtilities.h"
#include "common/ApplicationSettings.h"
#include "common/KTApplicationLinksSettings.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "host/ServiceFacade.h"
#include "platform/Clock.h"
#include "platform/DateFormat.h"
#include "plugincore/IPlugin.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QTimer>
#include <QUrl>

#include <ctime>
#include <filesystem>
#include <mutex>

namespace {

// One opener is shared by all bars and made on first use. While it is empty, OpenKelvodaLink hands
// the address to the desktop instead.
std::function<void(const QString&)>& linkOpener() {
    static std::function<void(const QString&)> opener;
    return opener;
}

// The C library counts years from 1900 and months from 0, so tm_year 100 with tm_mon 0 becomes
// year 2000, month 1.
LegacyRules::LocalTime localNow() {
    std::time_t now = std::chrono::system_clock::to_time_t(Clock::wall());
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

// A value may be held as a ConfigSetting or as plain text. A null configuration, a missing key, an
// unset value and any other type all give an empty string, so callers need just one test.
std::string configValue(const std::shared_ptr<ApplicationSettings>& config, const std::string& key) {
    if (!config) return {};
    auto found = config->settings().find(key);
    if (found == config->settings().end()) return {};
    if (const auto* setting = std::get_if<ConfigSetting>(&found->second)) return setting->value().value_or("");
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return {};
}

// No current drive and a drive without a mount point both give an empty path.
std::string currentMountPoint() {
    auto device = HostController::sharedInstance()->currentDevice();
    return device ? device->mountPoint().value_or("") : std::string();
}

const QColor kWhite(255, 255, 255);

}  // namespace

void TopBarView::setLinkOpener(std::function<void(const QString&)> opener) { linkOpener() = std::move(opener); }

// Makes the widgets once, with both backup buttons leading to the same handler.
// initializeTopBarContents has to come last, since it places and hides widgets that must already
// exist.
TopBarView::TopBarView(QWidget* parent) : QWidget(parent) {
    setObjectName("TopBarView");
    resize(993, 217);
    m_pTopView = new QWidget(this);
    m_pTopView->setObjectName("topView");
    m_pTopView->setAutoFillBackground(true);
    QPalette palette = m_pTopView->palette();
    palette.setColor(QPalette::Window, QColor(38, 64, 96));
    m_pTopView->setPalette(palette);
    auto label = [this](const char* name) {
        auto* l = new QLabel(m_pTopView);
        l->setObjectName(name);
        l->setTextFormat(Qt::PlainText);
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, kWhite);
        l->setPalette(p);
        return l;
    };
    m_pCloudImage = label("cloudImage");
    m_pCloudLabel = label("cloudLabel");
    m_pRoundImg = label("roundImg");
    m_pBackupNowImg = label("backupNowImg");
    m_pBackupNowLabel = label("backupNowLabel");
    m_pTopImages = label("topImages");
    m_pStatusLabel = label("statusLabel");
    m_pLowerLineLabel = label("lowerLineLabel");
    m_pDeviceName = label("deviceName");
    m_pLastBackupLabel = label("lastBackupLabel");
    m_pLastBackupDate = label("lastBackupDate");
    m_pDeviceImg = label("deviceImg");
    m_pRoundBtn = new QPushButton(m_pTopView);
    m_pRoundBtn->setObjectName("roundBtn");
    m_pRoundBtn->setFlat(true);
    m_pBackupNowBtn = new QPushButton(m_pTopView);
    m_pBackupNowBtn->setObjectName("backupNowBtn");
    m_pBackupNowBtn->setFlat(true);
    m_pKelvodaLogo = new QPushButton(m_pTopView);
    m_pKelvodaLogo->setObjectName("kelvodaLogo");
    m_pKelvodaLogo->setFlat(true);
    connect(m_pRoundBtn, &QPushButton::clicked, this, [this] { buttonClicked(); });
    connect(m_pBackupNowBtn, &QPushButton::clicked, this, [this] { buttonClicked(); });
    connect(m_pKelvodaLogo, &QPushButton::clicked, this, [this] { OpenKelvodaLink(); });
    initializeTopBarContents();
}

// Puts the bar in its state without a service: tagline and cloud visible, service widgets hidden.
// Dropping the setting also makes serviceEnabled false and serviceState 0 until setServiceSetting
// is called again.
void TopBarView::initializeTopBarContents() {
    AppText::setPlainText(m_pCloudLabel, Legacy::text("KeepYourDataWithinYouReach"));
    m_pServiceSetting.reset();
    m_pTopView->setGeometry(rect());
    // Fixed frames of the bar's pieces (bottom-left origin, within 993 x 217).
    Legacy::place(m_pCloudImage, 40, 90, 120, 90);
    Legacy::place(m_pCloudLabel, 180, 120, 500, 30);
    Legacy::place(m_pRoundImg, 40, 70, 110, 110);
    Legacy::place(m_pRoundBtn, 40, 70, 110, 110);
    Legacy::place(m_pBackupNowImg, 160, 130, 120, 36);
    Legacy::place(m_pBackupNowBtn, 160, 130, 120, 36);
    Legacy::place(m_pBackupNowLabel, 170, 138, 100, 20);
    Legacy::place(m_pTopImages, 260, 99, 24, 24);
    Legacy::place(m_pLastBackupLabel, 290, 60, 400, 18);
    Legacy::place(m_pLastBackupDate, 700, 60, 200, 18);
    Legacy::place(m_pKelvodaLogo, 860, 150, 120, 50);
    m_pKelvodaLogo->setToolTip(Legacy::text("TopPane_Logo_Tooltip"));
    m_pCloudImage->show();
    m_pCloudLabel->show();
    for (QWidget* w : std::initializer_list<QWidget*>{m_pRoundImg, m_pBackupNowBtn, m_pBackupNowImg, m_pBackupNowLabel,
                                                      m_pDeviceName, m_pLastBackupDate, m_pLastBackupLabel,
                                                      m_pLowerLineLabel, m_pStatusLabel, m_pTopImages, m_pDeviceImg})
        w->hide();
    // The round button is not among the widgets hidden above, so disabling it is what keeps a
    // click there from reaching buttonClicked.
    m_pRoundBtn->setEnabled(false);
}

bool TopBarView::serviceEnabled() const { return m_pServiceSetting && m_pServiceSetting->enabled(); }

// Here 1 selects the success pictures, 2 the failure pictures, and 3 marks a running backup.
// Without a setting the result is 0, which matches none of these.
int TopBarView::serviceState() const { return m_pServiceSetting ? m_pServiceSetting->backupStatus() : 0; }

// Swaps the tagline with the service widgets. The pictures and buttons change just for a newly
// configured service; they then follow the enabled flag alone and start from the success look,
// whatever status is stored.
void TopBarView::updateTopBarToConfigure(bool configured, bool newlyConfigured) {
    m_pCloudImage->setVisible(!configured);
    m_pCloudLabel->setVisible(!configured);
    m_pRoundImg->setEnabled(configured);
    m_pRoundImg->setVisible(configured);
    for (QWidget* w : std::initializer_list<QWidget*>{m_pBackupNowImg, m_pBackupNowLabel, m_pDeviceName, m_pDeviceImg,
                                                      m_pLastBackupDate, m_pLastBackupLabel, m_pLowerLineLabel,
                                                      m_pStatusLabel, m_pTopImages})
        w->setVisible(configured);
    if (!newlyConfigured || !m_pServiceSetting) return;
    if (serviceEnabled()) {
        Legacy::setImage(m_pRoundImg, "1311.gif");
        Legacy::setImage(m_pBackupNowImg, "B-backupNowGreen-N");
        m_pRoundBtn->setEnabled(true);
        m_pBackupNowBtn->show();
    } else {
        Legacy::setImage(m_pRoundImg, "TopPane_Success_backup_disabled.gif");
        Legacy::setImage(m_pBackupNowImg, "TopPane_BackupNowDisabled_Success.png");
        m_pRoundBtn->setEnabled(false);
        m_pBackupNowBtn->hide();
    }
}

// Refreshes pictures and buttons from the stored status, then the texts if a status was given. For
// an enabled service, a status other than 1 or 2, such as 3 while running, leaves both pictures as
// they were but still enables the buttons. A disabled service gets the grey button picture for
// every status.
void TopBarView::setTopBarWithStatus(const std::optional<std::string>& status) {
    if (serviceEnabled()) {
        if (m_pDelegate) m_pDelegate->topBarReadyForBackup(this, true);
        if (serviceState() == 2) {
            Legacy::setImage(m_pRoundImg, "1311-A.gif");
            Legacy::setImage(m_pBackupNowImg, "B-backupNowRed-N");
        } else if (serviceState() == 1) {
            Legacy::setImage(m_pRoundImg, "1311.gif");
            Legacy::setImage(m_pBackupNowImg, "B-backupNowGreen-N");
        }
        m_pRoundBtn->setEnabled(true);
        m_pBackupNowBtn->show();
    } else {
        if (m_pDelegate) m_pDelegate->topBarReadyForBackup(this, false);
        if (serviceState() == 2) Legacy::setImage(m_pRoundImg, "TopPane_Failuer_backup_disabled.gif");
        if (serviceState() == 1) Legacy::setImage(m_pRoundImg, "TopPane_Success_backup_disabled.gif");
        m_pRoundBtn->setEnabled(false);
        Legacy::setImage(m_pBackupNowImg, "TopPane_BackupNowDisabled_Success.png");
        m_pBackupNowBtn->hide();
    }
    // Without a status the caller wants the pictures and buttons alone, so the existing texts
    // stay.
    if (!status) return;
    setStatusBarAtStart(*status);
    if (m_pDelegate) m_pDelegate->topBarDeviceConfigured(this, true);
    Legacy::setImage(m_pTopImages, "I-TopClock");
    m_pLastBackupLabel->clear();
}

std::optional<std::string> TopBarView::scheduleBackupDate() const {
    auto config = ConfigurationManager().getApplicationConfiguration();
    const std::string time = configValue(config, "backup.dayTime");
    // Keeps what follows the last space: "8:15 PM" has it at index 4, so "PM" is stored. A time
    // without a space leaves the earlier value. The member is mutable because this method is
    // const.
    if (auto space = time.rfind(' '); space != std::string::npos) the_pAMorPM = time.substr(space + 1);
    return LegacyRules::scheduleBackupDate(configValue(config, "backup.backupFrequency"),
                                           configValue(config, "backup.weeklyBackupDay"), time, localNow());
}

// Sizes the label to its text and then sets the font and text. The measured size is cut to whole
// points and 5 is added, so a width of 120.7 gives 125 and the lost fraction cannot clip the text.
// The font is fixed at 16, so measureSize must match it for the frame to fit.
void TopBarView::fitLabel(QLabel* label, int x, int y, const QString& text, qreal measureSize) {
    const QSizeF size = AppText::measure(text, AppText::tahoma(measureSize));
    Legacy::place(label, x, y, static_cast<int>(size.width()) + 5, static_cast<int>(size.height()) + 5);
    label->setFont(AppText::tahoma(16));
    AppText::setPlainText(label, text);
}

// The given status is shown only when a backup frequency is configured, followed by the next date
// if one can be worked out. Without a frequency the "not yet backed up" text replaces it. The
// second line and the drive's icon and name are emptied as well.
void TopBarView::setStatusBarAtStart(const std::string& status) {
    auto config = ConfigurationManager().getApplicationConfiguration();
    QString text;
    if (!configValue(config, "backup.backupFrequency").empty()) {
        auto date = scheduleBackupDate();
        text = QString::fromStdString(date ? status + " " + *date : status);
    } else {
        text = Legacy::text("TopPane_NotYetBackedUpStateText");
    }
    fitLabel(m_pStatusLabel, 290, 99, text, 16);
    setLowerLineStatusLabel(QString());
    hideDeviceAndbackupDateOfTopBar();
}

// The status label must be fitted first, because showDeviceImageWithName reads its frame to place
// the icon and name.
void TopBarView::setStatusToStatusLabel(const QString& text) {
    fitLabel(m_pStatusLabel, 290, 99, text, 16);
    showDeviceImageWithName();
}

// Lines up the icon and the drive name after the status text with gaps of 5. A status label at 290
// that is 105 wide puts the 12-wide icon at 400 and the name at 417.
void TopBarView::showDeviceImageWithName() {
    const QRect status = Legacy::frameOf(m_pStatusLabel);
    Legacy::setImage(m_pDeviceImg, "I-SmallDevice.png");
    Legacy::place(m_pDeviceImg, status.x() + status.width() + 5, 99, 12, 26);
    // The last part of the mount path serves as the name: "/media/BACKUP" gives "BACKUP". A path
    // that is empty or ends in a slash gives an empty name.
    const std::string name = std::filesystem::path(currentMountPoint()).filename().string();
    fitLabel(m_pDeviceName, status.x() + status.width() + 5 + 12 + 5, 99, QString::fromStdString(name), 16);
}

// Empties the two labels without hiding them, so showDeviceImageWithName can fill them again
// without changing visibility.
void TopBarView::hideDeviceAndbackupDateOfTopBar() {
    Legacy::setImage(m_pDeviceImg, "");
    m_pDeviceImg->clear();
    m_pDeviceName->clear();
}

// Resets the line to a width of 190 on each call, also undoing the wider frame startBackup gives
// it. The height is measured at size 16 although the text is drawn at 11. Passing an empty string
// clears an old message.
void TopBarView::setLowerLineStatusLabel(const QString& text) {
    const QSizeF size = AppText::measure(text, AppText::tahoma(16));
    Legacy::place(m_pLowerLineLabel, 290, 85, 190, static_cast<int>(size.height()));
    m_pLowerLineLabel->setFont(AppText::tahoma(11));
    AppText::setPlainText(m_pLowerLineLabel, text);
}

// The buttons stay connected here for good; changing m_action is enough to switch both between
// starting and stopping.
void TopBarView::buttonClicked() {
    if (m_action == ButtonAction::StopBackup)
        stopBackup();
    else
        roundBtnPressed();
}

void TopBarView::roundBtnPressed() {
    Legacy::probeThen(this, [this](bool reachable) {
        if (reachable) {
            // Starting from the event loop lets the probe's callback return first. With this view
            // as context, the pending start is dropped if the view is destroyed before then.
            QTimer::singleShot(0, this, [this] { startBackup(); });
            return;
        }
        Legacy::alert(LegacyRules::localized("UnableToReachService"), "Stratoharbor\u2122Software");
    });
}

// Does nothing without a service or while the status is already 3, so a second start queued by a
// quick double click has no effect. The mount point is read once, so the backup and the saved
// setting refer to the same drive.
void TopBarView::startBackup() {
    if (!m_pServiceSetting || serviceState() == 3) return;
    setLowerLineStatusLabel(QString());
    const std::string mountPoint = currentMountPoint();
    ServiceFacade::sharedServiceFacade()->backUp(m_pServiceSetting, mountPoint);
    setStatusToStatusLabel(Legacy::text("TopPane_StatusInfo_Ongoing_Text"));
    // Status 3 is set after backUp has been called and then saved for the drive. From here the
    // guard at the top refuses another start until the status changes.
    m_pServiceSetting->setBackupStatus(3);
    HostController::sharedInstance()->saveDeviceServiceSettings(mountPoint, m_pServiceSetting);
    m_pCloudImage->hide();
    Legacy::setImage(m_pBackupNowImg, "B-StopBackupGreen-N");
    AppText::setPlainText(m_pBackupNowLabel, Legacy::text("TopPane_BackupNowButton_StopBackup_Text"));
    Legacy::setImage(m_pTopImages, "1133-TopDownload-animation.gif");
    m_action = ButtonAction::StopBackup;
    // Makes the second line wide enough for a typical failure message. This frame lasts until the
    // next setLowerLineStatusLabel call.
    const QSizeF size = AppText::measure("Gmail service login failed", AppText::tahoma(16));
    Legacy::place(m_pLowerLineLabel, 290, 85, static_cast<int>(size.width()), static_cast<int>(size.height()));
    m_pLowerLineLabel->setFont(AppText::tahoma(11));
    if (m_pDelegate) m_pDelegate->topBarDidStartBackup(this, m_pServiceSetting);
}

void TopBarView::stopBackup() { stopBack(); }

// Finds the running service by name among the delegate's plug-ins, skipping null entries, and
// stops each match. A stopped backup is saved with status 2, the same as a failed one, which also
// lets startBackup pass its guard again.
void TopBarView::stopBack() {
    if (m_pServiceSetting && m_pDelegate) {
        const std::string name = m_pServiceSetting->serviceName().value_or("");
        for (const auto& plugin : m_pDelegate->topBarServicePlugins(this)) {
            if (!plugin || plugin->getName() != name) continue;
            plugin->stopBackup();
            m_pServiceSetting->setBackupStatus(2);
            HostController::sharedInstance()->saveDeviceServiceSettings(currentMountPoint(), m_pServiceSetting);
        }
    }
    // Runs even when no plug-in matched or there is no delegate, so the next click goes to the
    // probe and start path.
    m_action = ButtonAction::RoundBtnPressed;
}

// Handles just the final outcomes 1 and 2; other values change nothing. The detail matters for a
// failure alone.
void TopBarView::backupStatus(int status, const std::string& detail) {
    if (status == 2) backupUnsuccessful(detail);
    if (status == 1) backupSuccessful();
}

// Shows the success look and makes the buttons start a backup again. The setting's own status is
// not written here, and startBackup refuses to run while that is still 3. Without a recorded
// success date, the last backup line ends after its fixed words.
void TopBarView::backupSuccessful() {
    setStatusToStatusLabel(Legacy::text("TopPane_StatusInfo_Success_Text"));
    setLowerLineStatusLabel(QString());
    auto device = HostController::sharedInstance()->currentDevice();
    std::string date;
    if (device && device->lastSuccessfullBackupDate())
        date = DateFormat::formatDate(*device->lastSuccessfullBackupDate(), "MM/dd/yyyy");
    AppText::setPlainText(m_pLastBackupLabel, QString::fromStdString("Last Successful backup " + date));
    Legacy::setImage(m_pTopImages, "I-TopCheckmark");
    Legacy::setImage(m_pRoundImg, serviceEnabled() ? "1311.gif" : "TopPane_Success_backup_disabled.gif");
    Legacy::setImage(m_pBackupNowImg,
                     serviceEnabled() ? "B-backupNowGreen-N" : "TopPane_BackupNowDisabled_Success.png");
    AppText::setPlainText(m_pBackupNowLabel, Legacy::text("TopPane_BackupNowButton_BackupNow_Text"));
    m_action = ButtonAction::RoundBtnPressed;
    if (m_pDelegate) m_pDelegate->topBarDidBackupSuccess(this, m_pServiceSetting);
}

// Shows the failure look, translating the detail into a second-line message, and makes the buttons
// start a backup again. As in backupSuccessful, the setting's status is read elsewhere but not
// written here.
void TopBarView::backupUnsuccessful(const std::string& detail) {
    setStatusToStatusLabel(Legacy::text("TopPane_StatusInfo_Failure_Text"));
    if (m_pDelegate) m_pDelegate->topBarNeedsStorageUpdate(this);
    // Cleared before the lookup, so a detail without a matching key leaves an empty line instead
    // of the previous error.
    setLowerLineStatusLabel(QString());
    const std::string key = LegacyRules::lowerLineKeyForDetail(detail);
    if (!key.empty()) setLowerLineStatusLabel(Legacy::text(key));
    // The tooltip depends on the text just displayed, so this must follow the line's update. The
    // comparison is exact: a localised text with different wording gets no tooltip, and any other
    // message removes an old one.
    m_pLowerLineLabel->setToolTip(
        m_pLowerLineLabel->text() ==
                QString::fromUtf8(
                    "Strato Harbor\u2122 has encountered an error, please try again or contact KelVoda support.")
            ? Legacy::text("Error_500")
            : QString());
    Legacy::setImage(m_pTopImages, "I-TopExlamation");
    Legacy::setImage(m_pRoundImg, serviceEnabled() ? "1311-A.gif" : "TopPane_Failuer_backup_disabled.gif");
    Legacy::setImage(m_pBackupNowImg, serviceEnabled() ? "B-backupNowRed-N" : "TopPane_BackupNowDisabled_Success.png");
    AppText::setPlainText(m_pBackupNowLabel, Legacy::text("TopPane_BackupNowButton_BackupNow_Text"));
    m_action = ButtonAction::RoundBtnPressed;
    if (m_pDelegate) m_pDelegate->topBarDidBackupFail(this, m_pServiceSetting);
}

void TopBarView::OpenKelvodaLink() {
    auto links = KTUtilities::applicationLinks();
    if (!links || !links->homePageURL()) return;
    const QUrl url(QString::fromStdString(*links->homePageURL()));
    // Just web addresses go on to the opener or the desktop, so a "file" address is dropped. QUrl
    // stores the scheme in lower case, so "HTTPS" passes as well.
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http")) return;
    if (linkOpener())
        linkOpener()(url.toString());
    else
        QDesktopServices::openUrl(url);
}

void TopBarView::enterEvent(QEnterEvent* event) {
    // The hover twins of the three live faces.
    const std::string face = Legacy::imageName(m_pBackupNowImg);
    // Swaps the final letter, so "B-backupNowGreen-N" becomes "B-backupNowGreen-M". The grey
    // picture of a disabled service is not listed and therefore does not react to the pointer.
    if (face == "B-backupNowGreen-N" || face == "B-StopBackupGreen-N" || face == "B-backupNowRed-N")
        Legacy::setImage(m_pBackupNowImg, face.substr(0, face.size() - 1) + "M");
    QWidget::enterEvent(event);
}

// Undoes enterEvent by the picture's current name, not a remembered one. If a backup started or
// ended under the pointer, the picture already ends in "N" and is left alone, so an outdated one
// is not brought back.
void TopBarView::leaveEvent(QEvent* event) {
    const std::string face = Legacy::imageName(m_pBackupNowImg);
    if (face == "B-backupNowGreen-M" || face == "B-StopBackupGreen-M" || face == "B-backupNowRed-M")
        Legacy::setImage(m_pBackupNowImg, face.substr(0, face.size() - 1) + "N");
    QWidget::leaveEvent(event);
}

void TopBarView::mousePressEvent(QMouseEvent* event) { QWidget::mousePressEvent(event); }

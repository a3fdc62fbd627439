/*
 * Runs the page that lists drives and sets the chosen one up for backup, or, in selection mode,
 * hands a configured drive to the delegate. The drives sit in one vector, filled from the host
 * controller and changed as drives come and go; the selected index and the list rows refer to
 * positions in it. Next resolves a target drive: a new one gets a key and has its settings saved,
 * while a configured one first raises the overwrite prompt, whose answer returns here and may lead
 * to erasing and setting up again. Optional passwords come from a form that exists only while the
 * advanced options are open.
 */
#include "app/KTDeviceListViewController.h"

#include "app/AppText.h"
#include "app/ImageNames.h"
#include "app/KTTransparentContainer.h"
#include "app/QtAlertPresenter.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "common/KTApplicationLinksSettings.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "device/DeviceManager.h"
#include "host/BackupEngine.h"
#include "host/HostController.h"
#include "host/KTKeyStoreManager.h"
#include "platform/AlertPresenter.h"
#include "platform/MainThread.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"
#include "utility/Utilities.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include <cstdio>
#include <filesystem>

namespace {

constexpr const char* kCellIdentifier = "DeviceListViewCell";
constexpr int kListX = 198;
constexpr int kListWidth = 597;
constexpr int kListTop = 200;
// Inset between the background frame and the list on each side, so the list is 597 - 2 * 8 = 581
// wide.
constexpr int kBackgroundPadding = 8;
// With more rows than this the list scrolls inside a fixed background.
constexpr int kRowsWithoutScroller = 3;
// Same height as the initial background, 110; the inset on both sides leaves 94 for the visible
// part of the scrolling list.
const QRect kScrollingBackground(kListX, KTDeviceListViewController::kHeight - 330 - 110, kListWidth, 110);

// Bounds for waitForStoppedBackup: it does not report success before the first has passed, and
// gives up once the second has.
std::chrono::milliseconds g_leastStopWait(3000);
std::chrono::milliseconds g_mostStopWait(60000);

QString qs(const std::string& text) { return QString::fromStdString(text); }
using AppText::textStd;

// Turns an empty field into "no value", so that a test for both passwords being present fails as
// soon as either field is blank.
std::optional<std::string> nonEmpty(const std::string& value) {
    if (value.empty()) return std::nullopt;
    return value;
}

std::string volumeName(const KTDeviceSettings& device) {
    // The last piece of the mount point split at "/".
    const std::string mount = device.mountPoint().value_or(std::string());
    // "/Volumes/USB" gives "USB"; a mount point without a slash is returned whole, and a drive
    // without a mount point gives an empty name.
    const auto slash = mount.rfind('/');
    return slash == std::string::npos ? mount : mount.substr(slash + 1);
}

}  // namespace

KTDeviceListViewController::KTDeviceListViewController(bool deviceSelection, KTDeviceListViewDelegate* delegate,
                                                       QWidget* mainWindow, QWidget* parent)
    : QWidget(parent),
      m_pDelegate(delegate),
      m_bDeviceSelection(deviceSelection),
      m_mainWindow(mainWindow),
      m_alive(std::make_shared<bool>(true)) {
    setObjectName("KTDeviceListViewController");
    resize(kWidth, kHeight);
    // The page itself is the key of this registration, and the destructor uses the same key to
    // remove it.
    KTNotificationController::registerObserver(
        this,
        [this](const KTNotification&) {
            // A posted reload may run after the page is gone. The lambda carries its own weak
            // reference to the flag, so it can find that out without touching the page.
            std::weak_ptr<bool> alive = m_alive;
            auto reload = [this, alive] {
                if (auto flag = alive.lock(); flag && *flag) m_listView->reloadData();
            };
            // Widgets may be touched on the main thread only, so a notification raised on another
            // thread has its reload queued there instead of run in place.
            if (MainThread::instance().isMainThread())
                reload();
            else
                MainThread::instance().post(reload);
        },
        kUSBDeviceMountPointChanged);

    m_topbarTitle = new QLabel(this);
    m_topbarTitle->setGeometry(kListX, 60, kListWidth, 30);
    m_topbarTitle->setFont(AppText::tahoma(20));
    m_deviceListLabel = new QLabel(this);
    m_deviceListLabel->setGeometry(kListX, 160, kListWidth, 30);
    m_deviceListLabel->setFont(AppText::tahoma(13));
    m_deviceListLabel->setWordWrap(true);
    m_listBackground = new QLabel(this);
    m_listBackground->setFrameShape(QFrame::StyledPanel);
    m_listBackground->setGeometry(kListX, kListTop, kListWidth, 110);
    m_listView = new KTCellListView(this);
    m_listView->setDataSource(this);
    m_listView->setGeometry(kListX + kBackgroundPadding, kListTop + kBackgroundPadding,
                            kListWidth - 2 * kBackgroundPadding, 93);
    m_insertDeviceLabel = new QLabel(this);
    m_insertDeviceLabel->setFont(AppText::tahoma(11));
    m_insertDeviceLabel->setGeometry(kListX, 330, kListWidth, 20);
    m_horizontalLine = new QFrame(this);
    m_horizontalLine->setFrameShape(QFrame::HLine);
    m_horizontalLine->setGeometry(kListX, 360, kListWidth, 2);
    m_advanceButton = new QPushButton(this);
    m_advanceButton->setFlat(true);
    m_advanceButton->setGeometry(kListX, 372, 160, 22);
    ImageNames::setImage(m_advanceButton, "I-OpenAdvanced.png");
    m_nextButton = new QPushButton(this);
    m_nextButton->setGeometry(kListX + kListWidth - 100, 382, 100, 30);
    m_yesButton = new QPushButton(this);
    m_yesButton->hide();
    connect(m_nextButton, &QPushButton::clicked, this, [this] { onNext(); });
    connect(m_advanceButton, &QPushButton::clicked, this, [this] { onAdvance(); });

    // Loading the page.
    // A list of drives, none of them chosen yet: no "this drive" to speak of.
    AppText::setPlainText(m_topbarTitle, qs(textStd("AppMessage_NoDeviceConnectedMsg")));
    AppText::setPlainText(m_insertDeviceLabel, qs(textStd("DeviceViewerPane_lblInsertNewDeviceMsg_Text")));
    m_advanceButton->setText(qs(textStd("DeviceViewerPane_lblAdvanced_Text")));
    m_nextButton->setText(qs(textStd("DeviceViewerPane_btnNext_Text")));
    // Selection mode lists configured drives only; otherwise every non-null drive is taken,
    // configured or not. The pointers are shared, so changes made to a drive here are seen by the
    // other holders of the same object.
    for (const auto& drive : HostController::sharedInstance()->devices())
        if (drive && (!m_bDeviceSelection || drive->configured())) m_pDevices.push_back(drive);
    if (!m_pDevices.empty()) {
        // The list is laid out before the controls because manageUICustomControls places the
        // choose button from the list's final geometry.
        organizeUIElements();
        manageListLayout();
        manageUICustomControls();
    }
}

KTDeviceListViewController::~KTDeviceListViewController() {
    *m_alive = false;
    // Closes the prompt while the page is still whole, so that the prompt's view is taken off its
    // container before either of them is released.
    showOverWritePopup(false);
    KTNotificationController::removeObserver(this);
    m_pDelegate = nullptr;
}

// The limits are shared by all pages and are read when a wait starts, so a wait already running
// keeps its old ones. The second must be longer than the first, or a wait can time out before it
// is allowed to succeed.
void KTDeviceListViewController::setStopWait(std::chrono::milliseconds least, std::chrono::milliseconds most) {
    g_leastStopWait = least;
    g_mostStopWait = most;
}

// --- Layout -------------------------------------------------------------------------------

void KTDeviceListViewController::organizeUIElements() {
    m_listView->setRowSpacing(2);
    const QColor red = QColor::fromRgbF(205 / 255.0, 28 / 255.0, 33 / 255.0);
    ButtonTextColor::setTextColor(m_advanceButton, red);
    ButtonTextColor::setTextColor(m_yesButton, red);
    for (QPushButton* button : {m_advanceButton, m_nextButton}) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::Button, Qt::white);
        button->setPalette(palette);
    }
}

// Finds the button by its "tag" property among the direct children, since no member points to it.
// A button without that property reads as 0, so the tag has to be a different number.
QPushButton* KTDeviceListViewController::chooseButton() const {
    for (QPushButton* button : findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (button->property("tag").toInt() == kChooseButtonTag) return button;
    return nullptr;
}

void KTDeviceListViewController::manageUICustomControls() {
    if (!m_bDeviceSelection) {
        AppText::setPlainText(m_deviceListLabel,
                              qs(textStd("DeviceViewerPane_lblSelectDeviceMessage_UnConfigured_Single")));
        for (QWidget* control :
             std::initializer_list<QWidget*>{m_advanceButton, m_horizontalLine, m_nextButton, m_insertDeviceLabel})
            control->show();
        return;
    }
    // Drops the button of an earlier call so that there is at most one; deleting null does nothing
    // when there was none.
    delete chooseButton();
    auto* choose = new QPushButton(this);
    choose->setProperty("tag", kChooseButtonTag);
    choose->setFlat(true);
    const QRect list = m_listView->geometry();
    // Centres the button under the list. QRect::bottom() is the last row inside the rectangle, so
    // the + 1 steps just outside it and 47 - 32 leaves a gap of 15. With the list at x 206 and 581
    // wide, the button starts at 206 + 485 / 2 = 448.
    choose->setGeometry(list.x() + (list.width() - 96) / 2, list.bottom() + 1 + 47 - 32, 96, 32);
    ImageNames::setImage(choose, "RoundButton.png");
    choose->setText(qs(textStd("DeviceViewerPane_btnNext_Text_Configured")));
    connect(choose, &QPushButton::clicked, this, [this] { onDeviceSelect(); });
    choose->show();
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_advanceButton, m_horizontalLine, m_nextButton, m_insertDeviceLabel})
        control->hide();
    AppText::setPlainText(m_deviceListLabel, qs(textStd("DeviceViewerPane_lblSelectDeviceMessage_Configured")));
}

// Fits the list to the number of drives: up to three rows it grows with them and the controls
// below move along, and beyond that it scrolls inside the fixed background. It has to run after
// each change to the drive vector, as it also reloads the rows.
void KTDeviceListViewController::manageListLayout() {
    const int rows = static_cast<int>(m_pDevices.size());
    if (rows <= kRowsWithoutScroller) {
        m_listView->setHasVerticalScroller(false);
        const int listHeight = rows * kRowHeight;
        m_listView->setGeometry(kListX + kBackgroundPadding, kListTop + kBackgroundPadding,
                                kListWidth - 2 * kBackgroundPadding, listHeight);
        // The frame is 16 taller than the rows, one inset above and one below; with no drives just
        // that strip is left.
        m_listBackground->setGeometry(kListX, kListTop, kListWidth, listHeight + 2 * kBackgroundPadding);
        // The controls under the list follow it.
        int y = m_listBackground->geometry().bottom() + 1 + 10;
        m_insertDeviceLabel->move(kListX, y);
        y += m_insertDeviceLabel->height() + 10;
        m_horizontalLine->move(kListX, y);
        m_advanceButton->move(kListX, y + 10);
        // While the advanced form is open the Next button belongs below the form, where
        // showAdvanceOptions put it, so it is left alone here.
        if (!m_pDeviceAdvanceController) placeNextButtonUnderLine();
    } else {
        m_listBackground->setGeometry(kScrollingBackground);
        m_listView->setGeometry(kScrollingBackground.adjusted(kBackgroundPadding, kBackgroundPadding,
                                                              -kBackgroundPadding, -kBackgroundPadding));
        m_listView->setHasVerticalScroller(true);
    }
    m_listView->reloadData();
}

void KTDeviceListViewController::placeNextButtonUnderLine() {
    // With the line at its initial y of 360 and a height of 2, this gives 361 + 1 + 20 = 382, the
    // position set in the constructor.
    m_nextButton->move(m_nextButton->x(), m_horizontalLine->geometry().bottom() + 1 + 20);
}

// --- Rows ------------------------------------------------------------------------------------

int KTDeviceListViewController::numberOfRowsInListView(KTCellListView*) { return static_cast<int>(m_pDevices.size()); }

int KTDeviceListViewController::listViewHeightOfRow(KTCellListView*, int) { return kRowHeight; }

// Supplies the view for a row, which must be a valid position in the drive vector. The list hands
// back bare widgets, so a reused one is matched to its cell object through m_cells, which owns the
// cells. Null is returned when no match is found, no factory is set or the factory makes nothing.
QWidget* KTDeviceListViewController::listViewCellForRow(KTCellListView* list, int row) {
    KTDeviceListCellView* cell = nullptr;
    if (QWidget* reused = list->dequeueReusableCell(kCellIdentifier)) {
        for (const auto& made : m_cells)
            if (made->view() == reused) cell = made.get();
    } else if (auto& factory = DeviceViewFactories::shared().listCell) {
        if (auto made = factory()) {
            // The view and the raw pointer are taken before the move below, which leaves the local
            // owner empty.
            list->addCell(made->view(), kCellIdentifier);
            cell = made.get();
            m_cells.push_back(std::move(made));
        }
    }
    if (!cell) return nullptr;
    const auto& drive = m_pDevices[static_cast<std::size_t>(row)];
    // A reused cell still shows its former row, so each property is set again, including an empty
    // status for a drive that is not configured.
    cell->setTitle(volumeName(*drive));
    cell->setSpace(Utilities::getStringSize(static_cast<double>(drive->totalSpace().value_or(0))));
    cell->setBackupStatus(drive->configured() ? textStd("DeviceControl_lblDeviceBackup_Text") : std::string());
    cell->setSelectedDevice(row == m_iSelectedIndex);
    return cell->view();
}

void KTDeviceListViewController::listViewSelectionDidChange(KTCellListView* list) {
    // Compared before the index is overwritten: a real change of row clears the password fields,
    // so that a password typed for one drive is not applied to another.
    if (list->selectedRow() != m_iSelectedIndex && m_pDeviceAdvanceController)
        m_pDeviceAdvanceController->resetPasswordFields();
    m_iSelectedIndex = list->selectedRow();
    // Reloading redraws the highlight, which each cell takes from the selected index.
    m_listView->reloadData();
}

// Picks the drive that Next and the re-configuration act on. A single drive is taken whatever the
// selection says. With three drives, index -1 (nothing selected) gives the first, 2 gives the
// last, and 3 gives null, so callers have to test the result.
std::shared_ptr<KTDeviceSettings> KTDeviceListViewController::targetDevice() const {
    if (m_pDevices.size() == 1) return m_pDevices.front();
    // An index past the end (drives left meanwhile) addresses no drive.
    const int index = m_iSelectedIndex == -1 ? 0 : m_iSelectedIndex;
    if (index < 0 || index >= static_cast<int>(m_pDevices.size())) return nullptr;
    return m_pDevices[static_cast<std::size_t>(index)];
}

// --- Drives coming and going ---------------------------------------------------------------------

void KTDeviceListViewController::deviceAdded(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return;
    m_pDevices.push_back(device);
    // The form is closed before the layout because manageListLayout moves the Next button only
    // when no form is open.
    if (m_pDeviceAdvanceController) showAdvanceOptions(false);
    manageListLayout();
}

void KTDeviceListViewController::deviceRemoved(const std::string& bsdName) {
    std::fprintf(stderr, "Removing : %s\n", bsdName.c_str());
    for (auto it = m_pDevices.begin(); it != m_pDevices.end(); ++it) {
        if ((*it)->bSDName() == bsdName) {
            m_pDevices.erase(it);
            break;
        }
    }
    if (m_pDeviceAdvanceController) showAdvanceOptions(false);
    // The layout is put off by 200 ms, and the page may be destroyed in that time, hence the weak
    // flag checked before any member is used.
    std::weak_ptr<bool> alive = m_alive;
    MainThread::instance().startTimer(std::chrono::milliseconds(200), false, [this, alive] {
        if (auto flag = alive.lock(); flag && *flag) manageListLayout();
    });
}

// --- Actions ------------------------------------------------------------------------------------------

void KTDeviceListViewController::onDeviceSelect() {
    // Unlike targetDevice, this needs an explicit selection and does not fall back to the first
    // drive.
    if (m_iSelectedIndex == -1 || m_iSelectedIndex >= static_cast<int>(m_pDevices.size())) return;
    if (m_pDelegate) m_pDelegate->controller(this, m_pDevices[static_cast<std::size_t>(m_iSelectedIndex)]);
}

void KTDeviceListViewController::onKelvodaLogo() {
    auto links = KTUtilities::applicationLinks();
    if (!links || !links->kelvodaWebURL()) return;
    QUrl url(qs(*links->kelvodaWebURL()));
    // The link comes from settings, so just web addresses are passed on; openUrl would otherwise
    // hand other schemes, such as file, to the desktop.
    if (url.isValid() && (url.scheme() == "https" || url.scheme() == "http")) QDesktopServices::openUrl(url);
}

void KTDeviceListViewController::onAdvance() { showAdvanceOptions(!m_pDeviceAdvanceController); }

// Copies the form's fields into the members, with blank fields as "no value". Without a form both
// members are cleared, so going on with the form closed means going on without a password, even if
// one was typed earlier.
void KTDeviceListViewController::readPasswordFields() {
    if (m_pDeviceAdvanceController) {
        m_pDevicePassword = nonEmpty(m_pDeviceAdvanceController->password());
        m_pDeviceRePassword = nonEmpty(m_pDeviceAdvanceController->rePassword());
    } else {
        m_pDevicePassword.reset();
        m_pDeviceRePassword.reset();
    }
}

void KTDeviceListViewController::showAdvanceOptions(bool show) {
    if (show) {
        m_pDeviceAdvanceController.reset();
        auto& factory = DeviceViewFactories::shared().advanceOptions;
        if (!factory) return;
        // The values kept when the form was last closed are passed in, so they can be offered
        // again on reopening.
        m_pDeviceAdvanceController = factory(m_pDevicePassword, m_pDeviceRePassword);
        if (!m_pDeviceAdvanceController) return;
        QWidget* form = m_pDeviceAdvanceController->view();
        form->setParent(this);
        form->move(m_advanceButton->x(), m_advanceButton->geometry().bottom() + 1 + 5);
        form->show();
        m_nextButton->move(m_nextButton->x(), form->y() + form->height() + 20);
        ImageNames::setImage(m_advanceButton, "I-CloseAdvanced.png");
        return;
    }
    // Has to come before the form is released, as the typed passwords are read from it.
    readPasswordFields();
    if (m_pDeviceAdvanceController) {
        QWidget* form = m_pDeviceAdvanceController->view();
        form->hide();
        form->setParent(nullptr);
        m_pDeviceAdvanceController.reset();
    }
    placeNextButtonUnderLine();
    ImageNames::setImage(m_advanceButton, "I-OpenAdvanced.png");
}

void KTDeviceListViewController::showAlert(const std::string& key) {
    AlertRequest alert;
    alert.title = QtAlertPresenter::kDefaultTitle;
    alert.messageText = QtAlertPresenter::kDefaultTitle;
    alert.informativeText = textStd(key);
    alert.iconName = "MAC_60-WITH-SHADE-1.png";
    alert.buttons = {"OK"};
    AlertPresenter::instance().runModal(alert);
}

void KTDeviceListViewController::showDeviceFullErrorMessage() { showAlert("DEVICE_WRITE_ERROR"); }

// Starts the set-up of the target drive. A configured drive is not changed here: its password
// fields are checked and the overwrite prompt opened, and the rest happens in controller(). A new
// drive is given a key and saved at once.
void KTDeviceListViewController::onNext() {
    auto drive = targetDevice();
    if (!drive) return;
    if (drive->configured()) {
        readPasswordFields();
        const bool lockOn = m_pDeviceAdvanceController && m_pDeviceAdvanceController->lockMode();
        // Two filled fields must match. Anything less counts as no password, which is accepted
        // only while the lock option is off: two blank fields open the prompt with the lock off
        // and raise the alert with it on.
        if (m_pDevicePassword && m_pDeviceRePassword) {
            if (*m_pDevicePassword == *m_pDeviceRePassword)
                showOverWritePopup(true);
            else
                showAlert("Error_312");
        } else if (!lockOn) {
            showOverWritePopup(true);
        } else {
            showAlert("Error_312");
        }
        return;
    }
    // Checked before any property of the drive is changed, so a full drive is left as it was.
    if (Utilities::isDeviceFull(drive->mountPoint().value_or(std::string()))) {
        showDeviceFullErrorMessage();
        return;
    }
    auto key = getAKEKForcurrentDevice();
    // Nothing to report here: when the passwords are refused, getAKEKForcurrentDevice has already
    // shown the alert.
    if (!key) return;
    drive->setAKEK(*key);
    drive->setConfigured(true);
    // Depends on the mode that getAKEKForcurrentDevice has just set: false with a password, which
    // makes the drive authenticated, and true without one, which does not.
    drive->setAuthenticated(!drive->mode());
    drive->setBackupStatus(4);
    const std::string mountPoint = drive->mountPoint().value_or(std::string());
    // The call is given just the mount point, so the drive's properties must be in place before
    // it. On failure the key and the configured flag are taken back, and the next press of Next
    // treats the drive as new.
    if (!HostController::sharedInstance()->saveDeviceSettings(mountPoint)) {
        drive->setAKEK(std::nullopt);
        drive->setConfigured(false);
        drive->setLastStatusUpdatedTime(std::nullopt);
        return;
    }
    DeviceManager::sharedManager()->updateDeviceSettings(mountPoint, "device.lastStatusUpdateDateTime",
                                                         Utilities::getDeviceStatusUpdatedDateTimeString());
    drive->setLastStatusUpdatedTime(DateFormat::now());
    if (m_pDelegate) m_pDelegate->controllerDidConfigureDevice(this, drive);
}

// Makes the same decision as getAKEKForcurrentDevice, but without an alert or any change to the
// members or the drive, so it can be asked before an erase. The two must be kept in step: if this
// one accepted more, a drive could be erased and then be refused a key.
bool KTDeviceListViewController::passwordFieldsAcceptable() const {
    std::optional<std::string> password, rePassword;
    if (m_pDeviceAdvanceController) {
        password = nonEmpty(m_pDeviceAdvanceController->password());
        rePassword = nonEmpty(m_pDeviceAdvanceController->rePassword());
    }
    if (password && rePassword) return *password == *rePassword;
    return !(m_pDeviceAdvanceController && m_pDeviceAdvanceController->lockMode());
}

// Makes the key for the target drive and, on the way, records the password choice on the drive and
// the host: mode false with a password, mode true and no password otherwise. It returns nothing if
// there is no drive or the fields are refused, and in the second case the user has been alerted
// and the drive is unchanged.
std::optional<std::string> KTDeviceListViewController::getAKEKForcurrentDevice() {
    auto drive = targetDevice();
    if (!drive) return std::nullopt;
    const bool lockOn = m_pDeviceAdvanceController && m_pDeviceAdvanceController->lockMode();
    readPasswordFields();
    auto* host = HostController::sharedInstance();
    if (m_pDevicePassword && m_pDeviceRePassword) {
        if (*m_pDevicePassword != *m_pDeviceRePassword) {
            showAlert("BackupSettings_Invalid_Password");
            return std::nullopt;
        }
        drive->setMode(false);
        host->setUserPassword(m_pDevicePassword);
        drive->setPassword(m_pDevicePassword);
        auto key = KTSecurity::sharedInstance().generateKey(m_pDevicePassword, 256, 0);
        // Takes the password from the drive, so it relies on setPassword having been called above.
        KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(drive->mountPoint().value_or(std::string()),
                                                                     drive->password());
        return key;
    }
    if (lockOn) {
        showAlert("BackupSettings_Invalid_Password");
        return std::nullopt;
    }
    drive->setPassword(std::nullopt);
    drive->setMode(true);
    host->setUserPassword(std::nullopt);
    return KTSecurity::sharedInstance().generateKey(std::nullopt, 256, 0);
}

// --- Overwrite prompt and re-configuration ---------------------------------------------------------------

void KTDeviceListViewController::showOverWritePopup(bool show) {
    if (show) {
        // A prompt still open from an earlier call is dropped first, so there is never more than
        // one prompt and one container.
        m_pDeviceOverwriteController.reset();
        delete m_pTransparentContainer;
        m_pTransparentContainer = nullptr;
        auto& factory = DeviceViewFactories::shared().overwrite;
        if (!factory) return;
        m_pDeviceOverwriteController = factory(this);
        if (!m_pDeviceOverwriteController) return;
        m_pTransparentContainer =
            new KTTransparentContainer(m_pDeviceOverwriteController->view(), m_mainWindow ? m_mainWindow : window());
        m_pTransparentContainer->show();
        m_pTransparentContainer->raise();
        return;
    }
    if (m_pTransparentContainer) {
        // The prompt's view belongs to the prompt, not to the container.
        if (m_pDeviceOverwriteController) m_pDeviceOverwriteController->view()->setParent(nullptr);
        m_pTransparentContainer->hide();
        m_pTransparentContainer->deleteLater();
        m_pTransparentContainer = nullptr;
    }
    m_pDeviceOverwriteController.reset();
}

void KTDeviceListViewController::controller(KTDeviceOverwriteView*, bool shouldOverwrite) {
    // Called from inside the prompt: it is released after this returns.
    if (m_pDeviceOverwriteController) {
        // The prompt is still on the call stack, so ownership is taken from the member; otherwise
        // the reset in showOverWritePopup(false) would destroy it while its own code is running.
        // The posted call deletes it once control is back in the event loop.
        KTDeviceOverwriteView* prompt = m_pDeviceOverwriteController.release();
        QWidget* view = prompt->view();
        if (view) {
            view->hide();
            view->setParent(nullptr);
        }
        MainThread::instance().post([prompt] { delete prompt; });
    }
    showOverWritePopup(false);
    // Runs last, with the prompt already off the screen, because waiting for a running backup can
    // take up to a minute.
    if (shouldOverwrite) reConfigureDevice();
}

// Asks for the backup to stop, then waits in 20 ms steps while the main thread goes on working.
// With the default limits, a backup that ends after 0.5 s gives true at about 3 s, one that ends
// after 10 s gives true at about 10 s, and one still running after 60 s gives false. Since other
// code runs meanwhile, the page itself may be destroyed before this returns.
bool KTDeviceListViewController::waitForStoppedBackup(const std::shared_ptr<KTDeviceSettings>& device) {
    KTBackupManager::sharedManager()->stopBackupForDevice(device);
    QDeadlineTimer least(g_leastStopWait.count());
    QDeadlineTimer most(g_mostStopWait.count());
    // All the conditions must hold together: an empty queue, no backup in progress, and a drive
    // status other than 3 and 5, the two values for which reConfigureDevice starts this wait.
    auto ended = [&device] {
        return BackupEngine::sharedBackupEngine()->getBackupQueueStatus() == 0 &&
               !KTBackupManager::sharedManager()->backInPrgress() && device->backupStatus() != 3 &&
               device->backupStatus() != 5;
    };
    while (!least.hasExpired() || !ended()) {
        if (most.hasExpired()) return false;
        MainThread::instance().runFor(std::chrono::milliseconds(20));
    }
    return true;
}

// Erases the target drive's old backup and sets the drive up as new. The order matters: the
// passwords are checked and a running backup is stopped before the erase, and the key is made and
// saved after it.
void KTDeviceListViewController::reConfigureDevice() {
    auto drive = targetDevice();
    if (!drive) return;
    // The erase cannot be undone: check what it would be followed by first.
    if (!passwordFieldsAcceptable()) {
        showAlert("BackupSettings_Invalid_Password");
        return;
    }
    if (drive->backupStatus() == 3 || drive->backupStatus() == 5) {
        std::weak_ptr<bool> alive = m_alive;
        const bool ended = waitForStoppedBackup(drive);
        // The wait may have outlived the page, so this test must come before any use of a member;
        // the weak reference was taken beforehand for that purpose.
        if (!alive.lock()) return;
        // A backup that did not stop in time may still be writing, so the drive is left unerased.
        if (!ended) return;
    }
    const std::string mountPoint = drive->mountPoint().value_or(std::string());
    DeviceManager::sharedManager()->deleteTidestorage(mountPoint);
    auto key = getAKEKForcurrentDevice();
    if (!key) return;
    drive->setAKEK(*key);
    drive->setConfigured(true);
    drive->setAuthenticated(true);
    drive->setCulture(KTUtilities::getApplicationCulture());
    if (!HostController::sharedInstance()->saveDeviceSettings(mountPoint)) {
        // The old backup is gone: the drive counts as a new one again.
        drive->setAKEK(std::nullopt);
        drive->setConfigured(false);
        drive->setLastStatusUpdatedTime(std::nullopt);
        return;
    }
    auto* manager = DeviceManager::sharedManager();
    // The same values go to two places, the settings kept under the mount point and the drive
    // object in memory. A value changed in one group must be changed in the other, such as the
    // status "4" here and the 4 below.
    manager->updateDeviceSettings(mountPoint, "device.lastBackupError", "");
    manager->updateDeviceSettings(mountPoint, "device.backupStatus", "4");
    manager->updateDeviceSettings(mountPoint, "device.lastStatusUpdateDateTime",
                                  Utilities::getDeviceStatusUpdatedDateTimeString());
    // One default date serves both the stored text and the object, so neither keeps the date of a
    // backup that has been erased.
    const auto never = Utilities::getDeviceDefaultBackupDate();
    manager->updateDeviceSettings(mountPoint, "device.lastSuccessfulBackupDate",
                                  Utilities::getDeviceBackupSuccessfullDateToString(never));
    drive->setLastBackupError(std::nullopt);
    drive->setBackupStatus(4);
    drive->setLastStatusUpdatedTime(DateFormat::now());
    drive->setLastSuccessfullBackupDate(never);
    // Reached only after a successful save, so the delegate receives a drive whose stored and
    // in-memory state have both been reset.
    if (m_pDelegate) m_pDelegate->controllerDidConfigureDevice(this, drive);
}

/*
 * Shows a drive's backup services as rows and keeps them in step with set-up and backup
 * notifications. The controller holds the service list and three row indices (selected, selected
 * before a set-up, being set up); handlers change these and then call reload(), which rebuilds the
 * rows through listViewCellForRow(). Each row turns its status, backup status and selection into a
 * background, a title colour and either a status icon or a set-up button. Clicks travel the other
 * way, through listViewSelectionDidChange() and onServiceConfig(), to the delegate. Handlers run
 * on the main thread, and since sorting moves rows, a service is found again by its ID rather than
 * by an old index.
 */
#include "app/KTServiceListViewController.h"

#include "app/AppImages.h"
#include "app/AppText.h"
#include "app/DeviceViews.h"
#include "app/ImageNames.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTUtilities.h"
#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "host/HostController.h"
#include "host/KTServiceSettingController.h"
#include "platform/MainThread.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <array>
#include <cstdio>
#include <sstream>

namespace {

// Cells are added and dequeued under this one identifier, so both calls must use the same text for
// rows to be reused.
constexpr const char* kCellIdentifier = "ServiceListViewCell";
// A service waiting for the network to be idle carries this tag.
constexpr int kWaitingForIdleNetwork = 7;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The search resumes behind the inserted text, so a replacement that itself contains the token is
// not expanded again and the loop ends. The token must not be empty: an empty one matches at every
// position.
std::string replaceAll(std::string subject, const std::string& token, const std::string& by) {
    for (std::size_t at = subject.find(token); at != std::string::npos; at = subject.find(token, at + by.size()))
        subject.replace(at, token.size(), by);
    return subject;
}

// word is compared with the second word of a row's title; the two images are for the pointer being
// over the service icon and away from it.
struct HoverImages {
    const char* word;
    const char* hovered;
    const char* normal;
};
constexpr std::array<HoverImages, 7> kHoverImages = {{
    {"Picasa", "Picasa_Icon_MouseHover.png", "Picasa_Icon_Normal.png"},
    {"Facebook", "Facebook_Icon_MouseHover.png", "Facebook_Icon_Normal.png"},
    {"Twitter", "Twitter_Icon_MouseHover.png", "Twitter_Icon_Normal.png"},
    {"Gmail", "GMAIL_Icon_MouseHover.png", "GMAIL_Icon_Normal.png"},
    {"Google", "GoogleDocs_Icon_MouseHover.png", "GoogleDocs_Icon_Normal.png"},
    {"YouTube", "YouTube_Icon_MouseHover.png", "YouTube_Icon_Normal.png"},
    {"Flickr", "Flickr_Icon_MouseHover.png", "Flickr_Icon_Normal.png"},
}};

// Drives are compared by bSDName, not by pointer, so two settings objects for one drive match. A
// null device or no current drive gives false.
bool isShownDrive(const std::shared_ptr<KTDeviceSettings>& device) {
    auto current = HostController::sharedInstance()->currentDevice();
    return device && current && device->bSDName() == current->bSDName();
}

}  // namespace

// --- Row ----------------------------------------------------------------------------------------

KTServiceListViewCell::KTServiceListViewCell(QWidget* parent) : QWidget(parent) {
    resize(kWidth, 31);
    // Window x 15..40 (the list sits 10 points in) is the icon column,
    // 212..237 the status column.
    m_serviceIcon = new QLabel(this);
    m_serviceIcon->setGeometry(5, 3, 25, 25);
    m_title = new QLabel(this);
    m_title->setGeometry(36, 0, 160, 31);
    m_title->setFont(AppText::tahoma(12));
    m_title->setTextFormat(Qt::PlainText);
    m_statusIcon = new QLabel(this);
    // The status icon and the set-up button share the same place at x 202; refreshLook() hides at
    // least one of them for statuses 0 to 2.
    m_statusIcon->setGeometry(202, 5, 25, 21);
    m_backupIndicator = new QPushButton(this);
    m_backupIndicator->setFlat(true);
    m_backupIndicator->setGeometry(202, 4, 25, 23);
    ImageNames::setImage(m_backupIndicator, "B-AddService-N");
    // Enter and Leave go to the child under the pointer, not to the row, so the row watches these
    // three children through eventFilter().
    for (QWidget* tracked : std::initializer_list<QWidget*>{m_serviceIcon, m_statusIcon, m_backupIndicator}) {
        tracked->setAttribute(Qt::WA_Hover);
        tracked->installEventFilter(this);
    }
    setAccessibleName(QString());
    // Must come after all children exist, since refreshLook() uses the title, the button and the
    // status icon.
    refreshLook();
}

// Takes the bubble's widget off its current parent while m_pBubbleView still exists; members are
// destroyed only after this body. The destructor is defined here because unique_ptr needs the full
// KTBubbleView type, which the header only declares.
KTServiceListViewCell::~KTServiceListViewCell() { checkAndRemoveImage(); }

// Only the texts are cleared. Selection, status and service ID keep the former row's values until
// listViewCellForRow() sets them.
void KTServiceListViewCell::prepareForReuse() {
    m_title->clear();
    setAccessibleName(QString());
}

void KTServiceListViewCell::setCellSelected(bool selected) {
    m_bCellSelected = selected;
    refreshLook();
}

void KTServiceListViewCell::setStatus(int status) {
    m_iStatus = status;
    refreshLook();
}

// The value shows only while the row's status is 2; otherwise it is stored and used once
// setStatus(2) is called.
void KTServiceListViewCell::setBackupStatus(int status) {
    m_iBackupStatus = status;
    refreshLook();
}

// Works out the whole look from m_iStatus and m_bCellSelected, so each setter just stores its
// value and calls this. For example, status 2 with selection gives the red background, a white
// title and the status icon, while status 0 gives grey, a black title and the set-up button.
void KTServiceListViewCell::refreshLook() {
    m_backupIndicator->setToolTip(AppText::text("SetupNotification_AddService_Text"));
    QString colour = "black";
    switch (m_iStatus) {
        case 2:
            m_background = m_bCellSelected ? "G-ServiceTabChosenRed.png" : "B-ServiceTabPink-N.png";
            colour = m_bCellSelected ? "white" : "black";
            m_backupIndicator->hide();
            m_statusIcon->show();
            displayServiceBackupStatus();
            break;
        case 1:
            m_background = "G-ServiceTabChosenGrey.png";
            colour = "white";
            m_backupIndicator->hide();
            m_statusIcon->hide();
            break;
        case 0:
            m_background = "G-ServiceTabGrey.png";
            m_backupIndicator->show();
            m_statusIcon->hide();
            break;
        // An unknown status clears the background, which makes paintEvent() draw nothing; the icon
        // and button keep their visibility.
        default:
            m_background.clear();
            break;
    }
    m_title->setStyleSheet("color: " + colour + ";");
    // A row answers accessibility as a button named by its title.
    setAccessibleName(m_title->text());
    setAccessibleDescription(m_title->text());
    update();
}

void KTServiceListViewCell::paintEvent(QPaintEvent*) {
    if (m_background.empty()) return;
    QPainter painter(this);
    // The image is drawn unscaled from the top left corner. If it can't be loaded, a plain colour
    // for the same status and selection fills the row, so the states stay distinguishable.
    QPixmap background = AppImages::pixmap(m_background);
    if (!background.isNull())
        painter.drawPixmap(0, 0, background);
    else
        painter.fillRect(rect(), m_iStatus == 2 ? (m_bCellSelected ? QColor(205, 28, 33) : QColor(250, 220, 222))
                                                : (m_iStatus == 1 ? QColor(128, 128, 128) : QColor(230, 230, 230)));
}

void KTServiceListViewCell::displayServiceBackupStatus() {
    const bool chosen = m_bCellSelected;
    // Reset first, so that only backup status 3 leaves the animation flag set.
    m_animates = false;
    switch (m_iBackupStatus) {
        case 1:
            ImageNames::setImage(m_statusIcon, "I-ServiceCheckmark.png");
            break;
        case 2:
            ImageNames::setImage(m_statusIcon, "I-ServiceExlamation.png");
            break;
        case 3:
            ImageNames::setImage(m_statusIcon,
                                 chosen ? "A-ServiceDownload-ON-RED.gif" : "A-ServiceDownload-ON-PINK-N.gif");
            m_animates = true;
            break;
        case 4:
            ImageNames::setImage(m_statusIcon, "I-ServiceClock.png");
            break;
        // 7 is not only a stored status: listViewCellForRow() also passes it for a service whose
        // tag says it waits for an idle network.
        case 5:
        case 7:
            ImageNames::setImage(m_statusIcon, "I-ServiceHourglass.png");
            break;
        // listViewCellForRow() passes 6 for a configured service that is not enabled.
        case 6:
            ImageNames::setImage(m_statusIcon, "ServicePane_BackupDisabledIcon.png");
            break;
        default:
            break;
    }
}

// Picks the icon by the title's second word, compared whole and with case. A title such as "Backup
// Google Docs" yields "Google" and so the GoogleDocs images; a word not in the table leaves the
// icon alone.
void KTServiceListViewCell::serviceIconMouseHovers() {
    std::istringstream words(m_title->text().toStdString());
    std::string first, second;
    // A title of one word has no second word: the icon stays.
    if (!(words >> first >> second)) return;
    for (const auto& row : kHoverImages)
        if (second == row.word) ImageNames::setImage(m_serviceIcon, m_bMouseEntered ? row.hovered : row.normal);
}

void KTServiceListViewCell::showErrorBubbleOrMouseHoverImage() {
    // This pair of tests holds for status 2, where refreshLook() hides the button and shows the
    // icon. isHidden() reflects those explicit calls even while the window itself is not shown,
    // unlike isVisible().
    if (m_backupIndicator->isHidden() && !m_statusIcon->isHidden()) {
        // The bubble is made on the first hover and then kept for the life of the row. Without a
        // factory there is none, and the hover does nothing.
        if (!m_pBubbleView) {
            if (auto& factory = DeviceViewFactories::shared().bubble) m_pBubbleView = factory();
        }
        if (!m_pBubbleView) return;
        // The row's origin in its list (not in the window): the bubble is
        // placed beside the row from it.
        QWidget* top = window();
        m_pBubbleView->checkBackupStatus(m_iBackupStatus, pos(), m_pServiceID, top ? top->size() : QSize());
        // The delegate receives a plain pointer; the row keeps ownership, so the pointer is valid
        // only as long as the row.
        if (m_pServiceDelegate) m_pServiceDelegate->serviceListViewCellWithBubbleViewController(m_pBubbleView.get());
        return;
    }
    ImageNames::setImage(m_backupIndicator, "B-AddService-M");
}

// Hides the bubble's widget and detaches it from its parent, but keeps m_pBubbleView so that the
// next hover can use it again. Does nothing if no bubble was ever made.
void KTServiceListViewCell::checkAndRemoveImage() {
    if (!m_pBubbleView) return;
    if (QWidget* bubble = m_pBubbleView->outlet_bubbleView()) {
        bubble->hide();
        bubble->setParent(nullptr);
    }
}

bool KTServiceListViewCell::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Enter) {
        if (watched == m_statusIcon || watched == m_backupIndicator) {
            showErrorBubbleOrMouseHoverImage();
        } else if (watched == m_serviceIcon) {
            // Set before the call below, which reads the flag to choose between the hovered and
            // the normal image.
            m_bMouseEntered = true;
            serviceIconMouseHovers();
            checkAndRemoveImage();
        }
    } else if (event->type() == QEvent::Leave &&
               (watched == m_statusIcon || watched == m_backupIndicator || watched == m_serviceIcon)) {
        // Leaving any of the three children resets everything: button image, service icon and
        // bubble. There is no need to know which of them was hovered.
        ImageNames::setImage(m_backupIndicator, "B-AddService-N");
        m_bMouseEntered = false;
        serviceIconMouseHovers();
        checkAndRemoveImage();
    }
    // The events are only observed; the base class lets them go on to the child, so the button
    // still works normally.
    return QWidget::eventFilter(watched, event);
}

// --- List -----------------------------------------------------------------------------------------

KTServiceListViewController::KTServiceListViewController(ServiceList services, KTServiceListViewDelegate* delegate,
                                                         QWidget* parent)
    : QWidget(parent), m_pServices(std::move(services)), m_pDelegate(delegate), m_alive(std::make_shared<bool>(true)) {
    setObjectName("KTServiceListViewController");
    resize(KTServiceListViewCell::kWidth, 395);
    m_listView = new KTCellListView(this);
    m_listView->setGeometry(rect());
    m_listView->setDataSource(this);

    using Handler = void (KTServiceListViewController::*)(const KTNotification&);
    const std::array<std::pair<const std::string*, Handler>, 8> table = {{
        {&kServiceBackupTerminateNotification, &KTServiceListViewController::didTerminateService},
        {&kServiceConfiguredNotification, &KTServiceListViewController::didConfigureService},
        {&kServiceCanceledConfiguringNotification, &KTServiceListViewController::didCancelConfiguringService},
        {&kDeviceBackupStartNotification, &KTServiceListViewController::didBackupStart},
        {&kDeviceBackupFinishNotification, &KTServiceListViewController::didBackupStop},
        {&kDeviceStoppedBackingupAllServicesNotification, &KTServiceListViewController::didBackupFinishForAllServices},
        {&kBackupStartWaitingNotification, &KTServiceListViewController::didBackupStartWaiting},
        {&kBackupAwakeFromWaitingNotification, &KTServiceListViewController::didBackupAwakeFromWaiting},
    }};
    for (const auto& [name, handler] : table) {
        // Each observer is registered under this object, which lets the destructor remove all
        // eight with one call.
        KTNotificationController::registerObserver(
            this,
            [this, handler = handler](const KTNotification& note) {
                // The handler may run later on the main thread, when the referenced notification
                // could be gone, so the task carries its own copy.
                KTNotification copy = note;
                onMainThread([this, handler, copy] { (this->*handler)(copy); });
            },
            *name);
    }
    // Only the first service is checked, which relies on configured services coming first in the
    // list. Otherwise the selection stays at -1. The delegate is called from inside the
    // constructor here, before the creator has received the pointer to this object.
    if (!m_pServices.empty() && m_pServices.front() && m_pServices.front()->configured()) {
        m_iSelectedIndex = 0;
        tellShow(0);
    }
    m_listView->setRowSpacing(2);
    reload();
}

KTServiceListViewController::~KTServiceListViewController() {
    *m_alive = false;
    // The flag set to false just before this makes tasks that are posted but not yet run do
    // nothing; this call stops new notifications.
    KTNotificationController::removeObserver(this);
}

// On the main thread the task runs at once, within the call; from another thread it is queued and
// runs later.
void KTServiceListViewController::onMainThread(const std::function<void()>& task) {
    MainThread& main = MainThread::instance();
    if (main.isMainThread()) {
        task();
        return;
    }
    // The queued task holds only a weak reference to the flag. If the controller is gone, lock()
    // fails or the flag is false, and the task is dropped without touching this object.
    std::weak_ptr<bool> alive = m_alive;
    main.post([alive, task] {
        if (auto flag = alive.lock(); flag && *flag) task();
    });
}

void KTServiceListViewController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_listView->setGeometry(rect());
}

// m_iSelectedIndex is the authority on the selection. It is handed to the list view before the
// rows are rebuilt, so both agree; change the indices first, then call this.
void KTServiceListViewController::reload() {
    m_listView->setSelectedRow(m_iSelectedIndex);
    m_listView->reloadData();
}

// Gives null if the list returns none or a widget of another type, so callers must check the
// result.
KTServiceListViewCell* KTServiceListViewController::cellForRow(int row) const {
    return qobject_cast<KTServiceListViewCell*>(m_listView->cellForRow(row));
}

int KTServiceListViewController::numberOfRowsInListView(KTCellListView*) {
    return static_cast<int>(m_pServices.size());
}

int KTServiceListViewController::listViewHeightOfRow(KTCellListView*, int) { return kRowHeight; }

QWidget* KTServiceListViewController::listViewCellForRow(KTCellListView* list, int row) {
    auto* cell = qobject_cast<KTServiceListViewCell*>(list->dequeueReusableCell(kCellIdentifier));
    if (cell) {
        cell->prepareForReuse();
    } else {
        cell = new KTServiceListViewCell;
        cell->setServiceDelegate(m_pDelegate);
        list->addCell(cell, kCellIdentifier);
    }
    // The row is not checked here: it must be below the count that numberOfRowsInListView()
    // reports.
    const auto& service = m_pServices[static_cast<std::size_t>(row)];
    const std::string name = service->serviceName().value_or("");
    if (service->configured()) {
        cell->outlet_title()->setText(qs(
            KTLanguage::localizedServiceFolderName(name, KTUtilities::getApplicationCulture(), true).value_or(name)));
        int status = service->backupStatus();
        // Later tests win. A service with status 1 that is disabled and has tag 7 goes from 1 to 6
        // to 7, and so shows the hourglass rather than the disabled icon.
        if (!service->enabled()) status = 6;
        if (service->tag() == kWaitingForIdleNetwork) status = 7;
        // Selection and backup status are stored before setStatus(2), so that the last refresh
        // draws the row with all its new values.
        cell->setCellSelected(row == m_iSelectedIndex);
        cell->setBackupStatus(status);
        cell->setStatus(2);
    } else {
        cell->outlet_title()->setText(
            qs(replaceAll(AppText::textStd("AddServiceBackup_Text", AppText::WithoutTable::Key), "{0}", name)));
        QPushButton* button = cell->outlet_backupIndicator();
        // The click handler reads the row from this property when clicked, so a reused button acts
        // for the row it now stands in.
        button->setProperty("tag", row);
        button->setProperty("alternateTitle", qs(service->serviceID().value_or("")));
        // A reused cell may still have the connection from an earlier use. Without this, one click
        // would call onServiceConfig() several times.
        button->disconnect(this);
        connect(button, &QPushButton::clicked, this,
                [this, button] { onServiceConfig(button->property("tag").toInt()); });
        cell->setCellSelected(false);
        // An unconfigured row is never drawn as selected; the one whose set-up is open loses its
        // button and turns dark grey through status 1.
        cell->setStatus(row == m_iPrevConfiguringIndex ? 1 : 0);
    }
    cell->setServiceID(service->serviceID().value_or(""));
    ImageNames::setImage(cell->outlet_serviceIcon(), KTUtilities::getIconForService(name).value_or(""));
    cell->setAccessibleName(cell->outlet_title()->text());
    return cell;
}

// Any row outside the list, such as -1 or row 0 of an empty list, is reported to the delegate as a
// null service.
void KTServiceListViewController::tellShow(int row) {
    if (!m_pDelegate) return;
    if (row < 0 || row >= static_cast<int>(m_pServices.size()))
        m_pDelegate->controller(this, nullptr);
    else
        m_pDelegate->controller(this, m_pServices[static_cast<std::size_t>(row)]);
}

void KTServiceListViewController::listViewSelectionDidChange(KTCellListView* list) {
    const int row = list->selectedRow();
    if (row < 0 || row >= static_cast<int>(m_pServices.size())) return;
    if (row != m_iSelectedIndex) {
        if (!m_pServices[static_cast<std::size_t>(row)]->configured()) {
            // Only the set-up button opens an unconfigured service.
            m_listView->setSelectedRow(m_iSelectedIndex);
            return;
        }
        // Choosing a configured service ends the marking of a row being set up, so reload() gives
        // that row its button back.
        m_iPrevConfiguringIndex = -1;
        std::fprintf(stderr, "Selection changed : %d\n", row);
        m_iSelectedIndex = row;
        reload();
        tellShow(row);
        return;
    }
    // A click on the row already selected changes no index but asks the delegate to show the
    // service again.
    if (m_iSelectedIndex != -1 && m_pServices[static_cast<std::size_t>(m_iSelectedIndex)]->configured())
        tellShow(m_iSelectedIndex);
}

// Opens a service's set-up, unless a backup is running. The current selection is put aside for
// didCancelConfiguringService() or backupStartForService() to restore.
void KTServiceListViewController::onServiceConfig(int row) {
    if (KTBackupManager::sharedManager()->backInPrgress()) return;
    if (row < 0 || row >= static_cast<int>(m_pServices.size())) return;
    m_iPrevConfiguringIndex = row;
    // Saved only when something is selected, so a second set-up click keeps the first value. With
    // row 1 selected, clicking the buttons of rows 3 and 4 in turn leaves 1 as the previous
    // selection and 4 as the row being set up.
    if (m_iSelectedIndex != -1) {
        m_iPrevSelectedIndex = m_iSelectedIndex;
        m_iSelectedIndex = -1;
    }
    reload();
    if (m_pDelegate) m_pDelegate->controllerShouldConfigureService(this, m_pServices[static_cast<std::size_t>(row)]);
}

// Returns the first row with this ID, or -1. Rows without an ID don't match any text.
int KTServiceListViewController::rowOfService(const std::string& serviceID) const {
    for (std::size_t row = 0; row < m_pServices.size(); ++row)
        if (m_pServices[row]->serviceID() == serviceID) return static_cast<int>(row);
    return -1;
}

// Rows may move, so any index taken before this call has to be looked up again.
void KTServiceListViewController::resort() {
    m_pServices = KTServiceSettingController::sharedController()->sortedServicesByConfigured(m_pServices);
}

void KTServiceListViewController::didConfigureService(const KTNotification& note) {
    auto service = note.info().object<KTServiceSettings>();
    if (!service) return;
    // The row takes over the notification's object itself, so the list shares it from now on
    // instead of its former settings.
    for (auto& row : m_pServices)
        if (row->serviceID() == service->serviceID()) row = service;
    m_iPrevConfiguringIndex = -1;
    resort();
    // Looked up after sorting, because the newly configured service may have moved. It becomes the
    // selected row, or -1 if it is not in the list.
    m_iSelectedIndex = rowOfService(service->serviceID().value_or(""));
    reload();
}

void KTServiceListViewController::didTerminateService(const KTNotification& note) {
    auto service = note.info().object<KTServiceSettings>();
    const std::string id = service ? service->serviceID().value_or("") : std::string();
    const int found = rowOfService(id);
    // Counts the configured services apart from the terminated one, whose own entry may still say
    // configured at this point.
    int othersConfigured = 0;
    for (std::size_t row = 0; row < m_pServices.size(); ++row)
        if (static_cast<int>(row) != found && m_pServices[row]->configured()) ++othersConfigured;
    if (found != -1) {
        // If no settings are returned for the ID, the row keeps its present object.
        if (auto defaults = KTServiceSettingController::sharedController()->settingsForService(id))
            m_pServices[static_cast<std::size_t>(found)] = defaults;
        resort();
    }
    // Row 0 is a configured service as long as sorting puts those first. With A and B configured
    // and C not, ending A leaves a count of 1, and B is expected in row 0.
    if (othersConfigured > 0) {
        m_iSelectedIndex = 0;
        tellShow(0);
    } else {
        m_iPrevConfiguringIndex = -1;
        m_iPrevSelectedIndex = -1;
        m_iSelectedIndex = -1;
        tellShow(-1);
    }
    reload();
}

// Goes back to the selection that onServiceConfig() put aside. If there was none, the index stays
// -1 and the delegate is given null.
void KTServiceListViewController::didCancelConfiguringService(const KTNotification&) {
    if (m_iSelectedIndex == -1) m_iSelectedIndex = m_iPrevSelectedIndex;
    m_iPrevConfiguringIndex = -1;
    reload();
    tellShow(m_iSelectedIndex);
}

void KTServiceListViewController::didBackupStart(const KTNotification& note) {
    // Notifications about a drive other than the current one are ignored.
    if (!isShownDrive(note.info().value("DEVICE").object<KTDeviceSettings>())) return;
    backupStartForService(note.info().value("SERVICE").object<KTServiceSettings>());
}

void KTServiceListViewController::backupStartForService(const std::shared_ptr<KTServiceSettings>& service) {
    if (service) {
        const int row = rowOfService(service->serviceID().value_or(""));
        if (row != -1) {
            m_pServices[static_cast<std::size_t>(row)]->setBackupStatus(3);
            // The tag has to be cleared along with the status: a leftover 7 would override status
            // 3 in listViewCellForRow() and show the hourglass instead of the animation.
            m_pServices[static_cast<std::size_t>(row)]->setTag(0);
        }
    }
    // A starting backup also closes a pending set-up, even when the service is null or not in the
    // list: the earlier selection returns and the marked row is released.
    if (m_iSelectedIndex == -1) m_iSelectedIndex = m_iPrevSelectedIndex;
    m_iPrevConfiguringIndex = -1;
    reload();
    if (m_iSelectedIndex != -1) tellShow(m_iSelectedIndex);
}

void KTServiceListViewController::didBackupStop(const KTNotification& note) {
    // Here the notification's object is the event itself, not a set of values under "DEVICE" and
    // "SERVICE" as in didBackupStart().
    auto event = note.info().object<BackupEventArgs>();
    if (event && isShownDrive(event->deviceSettings()) && event->serviceSettings()) {
        const int row = rowOfService(event->serviceSettings()->serviceID().value_or(""));
        if (row != -1)
            m_pServices[static_cast<std::size_t>(row)]->setBackupStatus(event->serviceSettings()->backupStatus());
    }
    reload();
}

void KTServiceListViewController::didBackupFinishForAllServices(const KTNotification& note) {
    auto drive = note.info().value("DEVICE").object<KTDeviceSettings>();
    if (!isShownDrive(drive)) return;
    m_iPrevConfiguringIndex = -1;
    if (m_iSelectedIndex == -1) m_iSelectedIndex = 0;
    tellShow(m_iSelectedIndex);
    for (auto& service : m_pServices) {
        // 7 can stand in the tag or in the backup status, so both are tested and both are
        // replaced. A service with tag 7 on a drive of status 1 ends with tag 0 and status 1,
        // which shows the checkmark.
        if (service->tag() == kWaitingForIdleNetwork || service->backupStatus() == kWaitingForIdleNetwork) {
            service->setTag(0);
            service->setBackupStatus(drive->backupStatus());
        }
    }
    reload();
}

void KTServiceListViewController::didBackupStartWaiting(const KTNotification& note) {
    if (m_iSelectedIndex != -1) tellShow(m_iSelectedIndex);
    auto service = note.info().value("SERVICE").object<KTServiceSettings>();
    if (service) {
        const int row = rowOfService(service->serviceID().value_or(""));
        if (row != -1) {
            // Status and tag are copied to the list's own object, since the notification may carry
            // a different object with the same ID. A tag of 7 then gives the hourglass.
            m_pServices[static_cast<std::size_t>(row)]->setBackupStatus(service->backupStatus());
            m_pServices[static_cast<std::size_t>(row)]->setTag(service->tag());
        }
    }
    reload();
}

void KTServiceListViewController::didBackupAwakeFromWaiting(const KTNotification& note) {
    auto service = note.info().value("SERVICE").object<KTServiceSettings>();
    if (service) {
        const int row = rowOfService(service->serviceID().value_or(""));
        // Only the status is taken over here; the tag is cleared by backupStartForService() or
        // didBackupFinishForAllServices().
        if (row != -1) m_pServices[static_cast<std::size_t>(row)]->setBackupStatus(service->backupStatus());
    }
    reload();
}

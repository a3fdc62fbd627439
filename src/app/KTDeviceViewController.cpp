/*
 * Shows the current drive's name, sizes and capacity bar, and opens a zoomed backup status over
 * the main window. loadFillDocViewV2 carries the data: it measures the drive, writes the texts,
 * passes percentages to the bar and switches both zoom buttons. Notifications steer it: a backup
 * start closes the zoom and disables the buttons, and the stopped and terminate notifications
 * reload, which can enable them again. Clicks run through onZoomIn to showZoomInView, which
 * removes an earlier zoom before building the next. The zoom and its container call back here to
 * close or enlarge, so they are deleted later, not during the call.
 */
#include "app/KTDeviceViewController.h"

#include "app/AppImages.h"
#include "app/AppText.h"
#include "common/KTDeviceSettings.h"
#include "host/HostController.h"
#include "host/KTServiceSettingController.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"
#include "utility/Utilities.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

using AppText::text;

// Records the picture's name as a property besides showing it, so the current image can be read
// back from the widget. A widget that is neither label nor button gets only the property.
void setImage(QWidget* view, const char* name) {
    view->setProperty("imageName", QString::fromLatin1(name));
    if (auto* label = qobject_cast<QLabel*>(view)) label->setPixmap(AppImages::pixmap(name));
    if (auto* button = qobject_cast<QPushButton*>(view)) button->setIcon(AppImages::icon(name));
}

QLabel* label(QWidget* parent, const QRect& frame, qreal size) {
    auto* l = new QLabel(parent);
    l->setGeometry(frame);
    l->setFont(AppText::tahoma(size));
    return l;
}

// The pixel length that stands for 100 percent. The bar's geometry in the constructor and
// getZoominWindowPosition repeat the 67 as a literal, so change them together.
constexpr double kBarLength = 67;
constexpr double kBarHeight = 27;

// The storage texts beside the bar: a column of captions at least 60 wide,
// then their values up to the panel's right edge. The longer languages
// widen the captions and move the values along.
constexpr int kCaptionLeft = 140;
// With this minimum the values start at 140 + 60 = 200, the same left edge the constructor gives
// them.
constexpr int kCaptionMinWidth = 60;
constexpr int kCaptionGap = 6;
// In the 280 wide view with minimum captions, values get 280 - 2 - 200 = 78 pixels, as in the
// constructor.
constexpr int kValueRightMargin = 2;

}  // namespace

// --- The bar ------------------------------------------------------------------------------------

float KTFillDocView::getZoominWindowPosition() const {
    if (m_pUSBDoc.docBackupSpace == 0) return 0;
    // Turns percent into pixels: a share of 50 gives 33.5.
    return m_pUSBDoc.docBackupSpace * 67 / 100;
}

std::array<double, 3> KTFillDocView::segmentWidths() const {
    const double backup = m_pUSBDoc.docBackupSpace == 0 ? 0 : m_pUSBDoc.docBackupSpace * kBarLength / 100;
    const double other = m_pUSBDoc.docOtherSpace == 0 ? 0 : m_pUSBDoc.docOtherSpace * kBarLength / 100;
    // The free part is the remainder, not docFreeSpace, so the three always add up to the full
    // length. Shares of 25 and 50 give 16.75, 33.5 and 16.75. Shares above 100 in sum make the
    // remainder negative, which paintEvent has to catch.
    return {backup, other, kBarLength - backup - other};
}

void KTFillDocView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto widths = segmentWidths();
    // Backup, other and free as the three parts of one bar.
    const QColor colours[3] = {QColor(205, 28, 33), QColor(120, 120, 120), QColor(225, 225, 225)};
    double x = 0;
    for (int i = 0; i < 3; ++i) {
        // The last part runs to the widget's real right edge instead of using its computed width,
        // so no gap is left there. The lower limit of 0 keeps a negative width from being painted.
        const double w = i == 2 ? std::max(0.0, width() - x) : std::max(0.0, widths[i]);
        painter.fillRect(QRectF(x, 0, w, std::min<double>(kBarHeight, height())), colours[i]);
        x += w;
    }
}

// --- The section --------------------------------------------------------------------------------

class KTDeviceViewController::HoverFilter : public QObject {
public:
    explicit HoverFilter(KTDeviceViewController* owner) : m_owner(owner) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Enter) m_owner->hoverEntered(watched);
        // The leave carries no source on to the owner, so hoverLeft restores both pictures
        // whichever widget was left.
        if (event->type() == QEvent::Leave) m_owner->hoverLeft();
        // False lets the event go on to the widget; returning true would swallow it and break the
        // button's own hover handling.
        return false;
    }

private:
    KTDeviceViewController* m_owner;
};

KTDeviceViewController::KTDeviceViewController(ServiceCount serviceCount) : m_serviceCount(std::move(serviceCount)) {
    // An empty function, as from the default argument, is replaced by the settings controller's
    // count. It is asked afresh at each call, so a zoom follows services set up after this section
    // was made.
    if (!m_serviceCount)
        m_serviceCount = [] {
            return static_cast<int>(
                KTServiceSettingController::sharedController()->getConfiguredServicesForCurrentDevice().size());
        };
    // Made without a parent and deleted by the destructor; whoever places it in a window must not
    // delete it first.
    m_view = new QWidget;
    m_view->setObjectName("KTDeviceViewController");
    m_view->resize(280, 100);
    m_usbImageView = label(m_view, QRect(8, 8, 50, 50), 12);
    setImage(m_usbImageView, "I-Device-N.png");
    m_deviceLockImage = label(m_view, QRect(40, 42, 16, 16), 12);
    setImage(m_deviceLockImage, "I-DeviceLock.png");
    m_deviceNameNSize = label(m_view, QRect(66, 4, 210, 18), 13);
    m_fillDocView = new KTFillDocView(m_view);
    m_fillDocView->setGeometry(66, 26, 67, 27);
    m_backupText = label(m_view, QRect(140, 22, 60, 15), 11);
    m_backupSpace = label(m_view, QRect(200, 22, 78, 15), 11);
    m_otherText = label(m_view, QRect(140, 38, 60, 15), 11);
    m_otherSpace = label(m_view, QRect(200, 38, 78, 15), 11);
    m_freeText = label(m_view, QRect(140, 54, 60, 15), 11);
    m_freeSpace = label(m_view, QRect(200, 54, 78, 15), 11);
    // An invisible click area from 5 to 115 across and 5 to 60 down, over the drive picture and
    // the left part of the bar. Being created after them, it lies on top and takes their clicks.
    m_zoomInAreaButton = new QPushButton(m_view);
    m_zoomInAreaButton->setFlat(true);
    m_zoomInAreaButton->setStyleSheet("background: transparent; border: none;");
    m_zoomInAreaButton->setGeometry(5, 5, 110, 55);
    m_zoomInButton = new QPushButton(m_view);
    m_zoomInButton->setFlat(true);
    m_zoomInButton->setGeometry(8, 72, 80, 20);
    setImage(m_zoomInButton, "B-magnifing-N.png");
    // m_view as the context object ends the connection with the view, so the captured this is not
    // used after that.
    QObject::connect(m_zoomInButton, &QPushButton::clicked, m_view, [this] { onZoomIn(); });
    QObject::connect(m_zoomInAreaButton, &QPushButton::clicked, m_view, [this] { onZoomIn(); });

    // The drive as it was when the section was made.
    auto device = HostController::sharedInstance()->currentDevice();
    m_deviceLockImage->setVisible(device && !device->mode());
    // Must come after the labels and buttons are made, as it uses them without a null check.
    initializeAllStaticStrings();
    m_hover = std::make_unique<HoverFilter>(this);
    m_usbImageView->installEventFilter(m_hover.get());
    m_zoomInAreaButton->installEventFilter(m_hover.get());
    m_zoomInButton->installEventFilter(m_hover.get());

    // All registrations use this as their key, so one removeObserver in the destructor ends them
    // together. After a start, the buttons stay disabled until a reload finds a backup share.
    KTNotificationController::registerObserver(
        this,
        [this](const KTNotification&) {
            removeZoomInView();
            m_zoomInButton->setEnabled(false);
            m_zoomInAreaButton->setEnabled(false);
        },
        kDeviceBackupStartNotification);
    KTNotificationController::registerObserver(
        this, [](const KTNotification&) {}, kDeviceBackupFinishNotification);
    KTNotificationController::registerObserver(
        this, [this](const KTNotification&) { loadFillDocViewV2(); }, kDeviceStoppedBackingupAllServicesNotification);
    KTNotificationController::registerObserver(
        this, [this](const KTNotification&) { loadFillDocViewV2(); }, kServiceBackupTerminateNotification);
    KTNotificationController::registerObserver(
        this,
        [this](const KTNotification&) {
            if (m_pTransparentContainer) removeZoomInView();
        },
        kUserClickedOutsideApplicationWindow);
}

KTDeviceViewController::~KTDeviceViewController() {
    // First of all, because the handlers capture this and would otherwise reach widgets that are
    // being deleted.
    KTNotificationController::removeObserver(this);
    // A button dying under the pointer sends a leave; its labels are gone by then.
    m_hover.reset();
    // Before the container: the pop-up is a child of the container, which would delete it from
    // under a zoom still alive.
    m_zoom.reset();
    delete m_pTransparentContainer.data();
    delete m_view;
}

QSizeF KTDeviceViewController::stringSize(const QString& string) const {
    return AppText::measure(string, AppText::tahoma(14));
}

void KTDeviceViewController::initializeAllStaticStrings() {
    AppText::setPlainText(m_backupText, text("DeviceStorage_lblBackup_Text"));
    AppText::setPlainText(m_otherText, text("DeviceStorage_lblOther_Text"));
    AppText::setPlainText(m_freeText, text("DeviceStorage_lblFree_Text"));
    // Needs the caption texts set above, since their widths decide the columns.
    layoutStorageTexts();
    const QString zoom = text("DeviceStorage_btnZoomin_Text");
    m_zoomInButton->setText(zoom);
    // The 20 is room around the text: a text 60 wide gives a button 80 wide.
    m_zoomInButton->resize(static_cast<int>(stringSize(zoom).width() + 20), m_zoomInButton->height());
    m_usbImageView->setToolTip(zoom);
    m_zoomInButton->setToolTip(zoom);
    m_pSelectedTypeinZoomIn.reset();
    m_bIsZoomInClicked = false;
}

// Without a current drive it returns at once and leaves the old texts, bar and button states
// standing.
void KTDeviceViewController::loadFillDocViewV2() {
    auto device = HostController::sharedInstance()->currentDevice();
    if (!device) return;
    const std::string mount = device->mountPoint().value_or("");
    const double backup = static_cast<double>(Utilities::getBackupDirectorySizeAtPath(mount));
    // An unknown free space counts as 0, so that space then shows up under other files.
    const double free = static_cast<double>(Utilities::getSpaceAtVolumePath(mount, true).value_or(0));
    const double total = static_cast<double>(device->totalSpace().value_or(0));
    // Whatever is neither free nor backup: a total of 1000 with 600 free and 100 of backup leaves
    // 300.
    const double other = std::round(total - (free + backup));

    // The last path component is the name: /Volumes/Disk gives Disk.
    const QString name = QString::fromStdString(std::filesystem::path(mount).filename().string());
    AppText::setPlainText(m_deviceNameNSize, name + " " + QString::fromStdString(Utilities::getStringSize(total)));
    AppText::setPlainText(m_backupSpace, QString::fromStdString(Utilities::getStringSize(backup)));
    // Free space and backup beyond the drive's recorded size (a stale total)
    // leave nothing for other files; a negative size means nothing to a user.
    AppText::setPlainText(m_otherSpace, QString::fromStdString(Utilities::getStringSize(std::max(0.0, other))));
    AppText::setPlainText(m_freeSpace, QString::fromStdString(Utilities::getStringSize(free)));
    layoutStorageTexts();

    USBDoc doc;
    // Without a total there are no shares: an empty bar, no zoom.
    if (total > 0) {
        // A negative share becomes 1 percent. With a total of 1000, 900 free and 200 of backup,
        // other is -100, its share -10, and the bar gets 1 while the text shows size 0.
        auto share = [total](double part) {
            const auto value = static_cast<float>(part / total * 100);
            return value < 0 ? 1.0f : value;
        };
        doc.docBackupSpace = share(backup);
        doc.docOtherSpace = share(other);
        doc.docFreeSpace = share(free);
    }
    m_fillDocView->setUsbDoc(doc);
    // The zoom needs some backup to show. This is also where the buttons disabled by a backup
    // start come back.
    const bool zoom = doc.docBackupSpace != 0;
    m_zoomInButton->setEnabled(zoom);
    m_zoomInAreaButton->setEnabled(zoom);
    // setUsbDoc only stores the numbers; without this the bar would keep its old picture.
    m_fillDocView->update();
}

void KTDeviceViewController::layoutStorageTexts() {
    auto needs = [](const QLabel* label) {
        // Rounded up, since cutting a fraction could clip the last letter.
        return static_cast<int>(std::ceil(AppText::measure(label->text(), label->font()).width()));
    };
    // The widest caption sets the column for all three rows. One that needs 75 pixels gives 75 + 6
    // = 81, so values start at 221 and have 57 left.
    int captionWidth = kCaptionMinWidth;
    for (const QLabel* caption : {m_backupText, m_otherText, m_freeText})
        captionWidth = std::max(captionWidth, needs(caption) + kCaptionGap);
    const int valueLeft = kCaptionLeft + captionWidth;
    int valueWidth = m_view->width() - kValueRightMargin - valueLeft;
    // A value wider than the remaining room gets its full width, at the cost of the right margin.
    for (const QLabel* value : {m_backupSpace, m_otherSpace, m_freeSpace})
        valueWidth = std::max(valueWidth, needs(value));
    for (QLabel* caption : {m_backupText, m_otherText, m_freeText})
        caption->setGeometry(kCaptionLeft, caption->y(), captionWidth, caption->height());
    for (QLabel* value : {m_backupSpace, m_otherSpace, m_freeSpace})
        value->setGeometry(valueLeft, value->y(), valueWidth, value->height());
}

// Judges by the text on show: its first word as a number, without regard to the unit. "12.5 MB"
// counts as shown; a first word that is no number reads as 0 and does not.
bool KTDeviceViewController::backupShown() const {
    return static_cast<int>(m_backupSpace->text().section(' ', 0, 0).toDouble()) >= 1;
}

void KTDeviceViewController::hoverEntered(QObject* watched) {
    if (watched == m_zoomInButton) {
        setImage(m_zoomInButton, "B-magnifing-M.png");
        return;
    }
    if (backupShown() && m_zoomInButton->isEnabled()) setImage(m_usbImageView, "I-Device-M.png");
}

void KTDeviceViewController::hoverLeft() {
    setImage(m_zoomInButton, "B-magnifing-N.png");
    if (backupShown() && m_zoomInButton->isEnabled()) setImage(m_usbImageView, "I-Device-N.png");
}

void KTDeviceViewController::onZoomIn() {
    m_bIsZoomInClicked = true;
    // Up to 6 services open the small zoom, 7 or more the enlarged one.
    showZoomInView(true, m_serviceCount() > 6);
}

void KTDeviceViewController::showZoomInView(bool show, bool enlarge) {
    if (!show) {
        removeZoomInView();
        return;
    }
    // Only a fresh click resets the selected type. Enlarging comes here with the flag down, so the
    // type chosen in the small zoom carries over to the large one.
    if (m_bIsZoomInClicked) {
        m_pSelectedTypeinZoomIn = QStringLiteral("MediaTypes");
        m_bIsZoomInClicked = false;
    }
    // Before the assignment below, which would otherwise destroy an old zoom on the spot, perhaps
    // inside its own button's handler.
    removeZoomInView();
    m_zoom = std::make_unique<KTZoomBackupStatusController>(enlarge, this, m_serviceCount());
    QWidget* mainWindow = m_view->window();
    m_pTransparentContainer = new KTTransparentContainer(nullptr, mainWindow);
    m_pTransparentContainer->setMyDelegate(this);
    // The pop-up points at the right end of the backup segment.
    const QPoint anchor(static_cast<int>(m_fillDocView->getZoominWindowPosition()) + 20,
                        m_view->mapTo(mainWindow, QPoint(0, 0)).y() + 50);
    QWidget* popup = m_zoom->view();
    popup->setParent(m_pTransparentContainer);
    // Centres the pop-up on the anchor but keeps it inside the container: 200 high at anchor 60
    // would start at -40 and is put at 0. The inner max matters when the pop-up is taller than the
    // container, as std::clamp must not get an upper limit below the lower.
    const int y = std::clamp(anchor.y() - popup->height() / 2, 0,
                             std::max(0, m_pTransparentContainer->height() - popup->height()));
    popup->move(anchor.x() + 10, y);
    popup->setProperty("anchor", anchor);
    // setParent hides a widget, so the pop-up must be shown explicitly.
    popup->show();
    m_pTransparentContainer->show();
    m_pTransparentContainer->raise();
    popup->raise();
    popup->setFocus();
}

void KTDeviceViewController::removeZoomInView() {
    if (!m_pTransparentContainer && !m_zoom) return;
    if (m_pTransparentContainer) {
        m_pTransparentContainer->hide();
        // Detached before the delayed deletion, so a container on its way out cannot call back.
        m_pTransparentContainer->setMyDelegate(nullptr);
        // The call may come from the container itself through closeTransperentContainer, so it
        // must survive until control is back in the event loop.
        m_pTransparentContainer->deleteLater();
        // The QPointer would clear itself only at the real deletion; until then the old container
        // would still pass for the current one.
        m_pTransparentContainer = nullptr;
    }
    // The zoom may be closing from its own button: let it go afterwards.
    if (auto* zoom = m_zoom.release()) QTimer::singleShot(0, [zoom] { delete zoom; });
}

void KTDeviceViewController::zoomViewCanceledZoomView(KTZoomBackupStatusController*) { showZoomInView(false, false); }

void KTDeviceViewController::zoomViewEnlargeZoomView(KTZoomBackupStatusController*) {
    // The calling zoom is only released here and deleted from the event loop, so its handler can
    // finish while the enlarged one is built.
    showZoomInView(false, false);
    showZoomInView(true, true);
}

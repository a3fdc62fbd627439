/*
 * Shows a drive's space use as texts and a three-part bar, and opens a larger view of it in a
 * pop-up. fillDoc measures the drive and keeps the shares as texts in m_r, m_g and m_b, from which
 * the bar is drawn; m_r also decides where the pop-up points. zoomButtonClicked moves the zoom
 * content, built once in the constructor, into an AttachedPopup above a BlurWindow.
 * closeButtonAction has to move it back before the pop-up is deleted, because the next zoom uses
 * the same widgets.
 */
#include "app/legacy/USBView.h"

#include "app/AppText.h"
#include "app/legacy/BlurWindow.h"
#include "app/legacy/LegacyListClicks.h"
#include "app/legacy/LegacySupport.h"
#include "common/KTDeviceSettings.h"
#include "host/HostController.h"
#include "host/ServiceFacade.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <sys/statvfs.h>

namespace {

// Empty by default; fillDoc then falls back to statvfsFigures.
USBView::VolumeQuery g_volumeQuery;

// f_bfree also counts blocks reserved for privileged users, so the free figure can be higher than
// what an ordinary user may write. A failed call gives no figures instead of zeros, and fillDoc
// handles that case.
std::optional<USBView::VolumeFigures> statvfsFigures(const std::filesystem::path& mountPoint) {
    struct statvfs figures {};
    if (::statvfs(mountPoint.c_str(), &figures) != 0) return std::nullopt;
    // 64-bit products: a large drive's block counts pass 2^32.
    return USBView::VolumeFigures{static_cast<std::uint64_t>(figures.f_frsize) * figures.f_blocks,
                                  static_cast<std::uint64_t>(figures.f_frsize) * figures.f_bfree};
}

// The shares are kept as this text and parsed back for drawing, so they are rounded to two
// decimals: 0.004 becomes "0.00" and draws as nothing.
QString percent(double value) { return QString::asprintf("%0.2f", value); }

// A QPointer, so getmyView returns null once the content has been destroyed with its panel.
QPointer<QWidget> g_myView;

// A point given from the window's bottom-left corner, in its top-left coordinates.
QPoint fromBottomLeft(const QWidget* window, int x, int y) { return QPoint(x, window->height() - y); }

// Without a current drive the count is 0 and the facade is not asked.
int configuredServicesOfCurrentDrive() {
    const auto device = HostController::sharedInstance()->currentDevice();
    return device ? static_cast<int>(ServiceFacade::sharedServiceFacade()->getConfiguredServices(device).size()) : 0;
}

// The leading whole number of a size text ("512.0 MB" gives 512).
int leadingInteger(const QString& text) {
    // Text that does not start with a digit, an empty label included, gives 0, which the hover
    // handlers take as no backup.
    int value = 0;
    for (const QChar c : text) {
        if (!c.isDigit()) break;
        value = value * 10 + c.digitValue();
    }
    return value;
}

}  // namespace

// The segments are computed once from backup and other alone; the free share has no influence on
// them.
FillDoc::FillDoc(const QRect& frame, double backup, double other, double /*free*/, QWidget* parent)
    : QWidget(parent), m_segments(LegacyRules::smallBarSegments(backup, other)) {
    setGeometry(frame);
}

// Segment widths are in sixtieths of the widget's width. In a bar 60 pixels wide one unit is one
// pixel; at 120 pixels a segment of 15 units covers 30. x adds up the units, so each part starts
// where the one before it ended, and the clip path rounds the outer corners of the plain
// rectangles.
void FillDoc::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPainterPath clip;
    clip.addRoundedRect(rect(), 5, 5);
    painter.setClipPath(clip);
    const int h = height();
    double x = 0;
    const std::pair<double, QColor> parts[] = {{m_segments.left, QColor(72, 52, 143)},
                                               {m_segments.centre, QColor(114, 191, 68)},
                                               {m_segments.right, QColor(220, 220, 220)}};
    for (const auto& [width, colour] : parts) {
        painter.fillRect(QRectF(x * this->width() / 60.0, 0, width * this->width() / 60.0, h), colour);
        x += width;
    }
}

void USBView::setVolumeQuery(VolumeQuery query) { g_volumeQuery = std::move(query); }

USBView::USBView(QWidget* parent)
    : QWidget(parent),
      m_pUsbSize(new QLabel(this)),
      m_pUsedBackedupSpace(new QLabel(this)),
      m_pUsedOtherSpace(new QLabel(this)),
      m_pFreeSpace(new QLabel(this)),
      m_pZoomButton(new QPushButton(this)),
      m_pZoomButtonLarge(new QPushButton(this)),
      m_pZoomText(new QLabel(this)),
      m_pBackupTEXT(new QLabel(this)),
      m_pOtherTEXT(new QLabel(this)),
      m_pFreeTEXT(new QLabel(this)),
      m_pDeviceImage(new QLabel(this)),
      m_pMagnifiedImage(new QLabel(this)),
      m_pProcessorViewSmall(new QWidget(this)),
      m_pZoomInView(new QWidget(this)),
      m_pZoomView(nullptr),
      m_pCloseButton(nullptr),
      m_pImageCenter(nullptr),
      m_pImageBottom(nullptr) {
    setObjectName("USBView");
    resize(280, 100);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // The drive picture holds the small bar; the zoom buttons lie over the
    // picture (the large one) and over the magnifier and its caption.
    Legacy::place(m_pDeviceImage, 0, 33, 104, 50);
    Legacy::setImage(m_pDeviceImage, "I-Device-N.png");
    Legacy::place(m_pProcessorViewSmall, 15, 44, 60, 27);
    Legacy::place(m_pMagnifiedImage, 0, 15, 17, 17);
    Legacy::place(m_pZoomText, 19, 15, 60, 17);
    m_pZoomText->setFont(AppText::tahoma(11));
    Legacy::place(m_pZoomButtonLarge, 0, 33, 104, 50);
    Legacy::place(m_pZoomButton, 0, 15, 76, 17);
    for (QPushButton* button : {m_pZoomButton, m_pZoomButtonLarge}) {
        button->setFlat(true);
        button->setStyleSheet("QPushButton { border: none; background: transparent; }");
        button->setCursor(Qt::PointingHandCursor);
        // Enter and leave events go to the button under the pointer, not to the panel, so the
        // filter is what brings them to mouseEntered and mouseExited.
        button->installEventFilter(this);
        connect(button, &QPushButton::clicked, this, [this] { zoomButtonClicked(); });
        // Clicks on the pictures and the caption under them reach the buttons.
        button->raise();
    }
    QLabel* const rows[][2] = {
        {m_pBackupTEXT, m_pUsedBackedupSpace}, {m_pOtherTEXT, m_pUsedOtherSpace}, {m_pFreeTEXT, m_pFreeSpace}};
    Legacy::place(m_pUsbSize, 115, 76, 165, 18);
    for (int i = 0; i < 3; ++i) {
        // Each row's y is 18 less than the one before: backup 56, other 38, free 20.
        Legacy::place(rows[i][0], 115, 56 - i * 18, 60, 16);
        Legacy::place(rows[i][1], 180, 56 - i * 18, 100, 16);
    }
    for (QLabel* label :
         {m_pUsbSize, m_pUsedBackedupSpace, m_pUsedOtherSpace, m_pFreeSpace, m_pBackupTEXT, m_pOtherTEXT, m_pFreeTEXT})
        label->setFont(AppText::tahoma(11));
    initializeAllStaticStrings();
    m_pDeviceImage->setToolTip(Legacy::text("DeviceStorage_btnZoomin_Text"));
    m_pZoomButton->setToolTip(Legacy::text("DeviceStorage_btnZoomin_Text"));

    // The zoom pop-up's content, hidden until the zoom opens.
    m_pZoomInView->setObjectName("ZoomInView");
    m_pZoomInView->resize(445, 200);
    m_pImageCenter = new QLabel(m_pZoomInView);
    m_pImageBottom = new QLabel(m_pZoomInView);
    // Created only now because it needs m_pZoomInView as its parent and for its size.
    m_pZoomView = new customWindow(m_pZoomInView);
    m_pZoomView->setGeometry(m_pZoomInView->rect());
    m_pCloseButton = new QPushButton(m_pZoomInView);
    m_pCloseButton->setObjectName("closeButton");
    m_pCloseButton->setText(QString::fromUtf8("\u2715"));
    m_pCloseButton->setFlat(true);
    m_pCloseButton->setGeometry(445 - 24, 4, 20, 20);
    connect(m_pCloseButton, &QPushButton::clicked, this, [this] { closeButtonAction(); });
    // setPopupHeight uses the zoom view, both background labels and the close button without null
    // checks, so it can only be called once all four exist.
    setPopupHeight(200, QRect(-211, 20, 667, 62), QRect(-211, -11, 667, 31));
    m_pZoomInView->hide();
    // There is nothing to zoom into until fillDoc has found a backup.
    disableZoomButton();
}

// While the zoom is open its content is a child of the pop-up and is deleted with it; otherwise it
// is a child of the panel. Both pointers are QPointers, so if the window has already destroyed the
// widgets they are null and delete does nothing.
USBView::~USBView() {
    // The pop-up and the overlay live in the window; they go with the panel.
    delete m_pAttachedWindow.data();
    delete m_pBlurWindow.data();
}

void USBView::initializeAllStaticStrings() {
    AppText::setPlainText(m_pZoomText, Legacy::text("DeviceStorage_btnZoomin_Text"));
    AppText::setPlainText(m_pBackupTEXT, Legacy::text("DeviceStorage_lblBackup_Text"));
    AppText::setPlainText(m_pOtherTEXT, Legacy::text("DeviceStorage_lblOther_Text"));
    AppText::setPlainText(m_pFreeTEXT, Legacy::text("DeviceStorage_lblFree_Text"));
}

void USBView::enableZoomButton() {
    m_pZoomButton->setEnabled(true);
    m_pZoomButtonLarge->setEnabled(true);
    QPalette palette = m_pZoomText->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    m_pZoomText->setPalette(palette);
    Legacy::setImage(m_pMagnifiedImage, "B-magnifing-N.png");
}

void USBView::disableZoomButton() {
    m_pZoomButton->setEnabled(false);
    m_pZoomButtonLarge->setEnabled(false);
    QPalette palette = m_pZoomText->palette();
    palette.setColor(QPalette::WindowText, Qt::gray);
    m_pZoomText->setPalette(palette);
    // The drive picture is reset here because mouseExited returns early once the buttons are
    // disabled and would leave the hover picture standing.
    Legacy::setImage(m_pDeviceImage, "I-Device-N.png");
    Legacy::setImage(m_pMagnifiedImage, "B-magnifing-D.png");
}

// A null device leaves the panel as it was. Otherwise the texts, the shares, the bar and the state
// of the zoom buttons are all renewed together.
void USBView::fillDoc(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return;
    const std::filesystem::path mountPoint = device->mountPoint().value_or("");
    const std::filesystem::path product = mountPoint / "Stratoharbor";
    constexpr double kGiB = 1073741824.0;
    // With an error code is_directory reports a missing or unreadable folder as false instead of
    // throwing, and the backup then counts as 0.
    std::error_code error;
    const double backupGB = std::filesystem::is_directory(product, error)
                                ? static_cast<double>(LegacyRules::productFolderSize(product)) / kGiB
                                : 0;
    const auto figures = g_volumeQuery ? g_volumeQuery(mountPoint) : statvfsFigures(mountPoint);
    const double totalGB = figures ? static_cast<double>(figures->totalBytes) / kGiB : 0;
    const double freeGB = figures ? static_cast<double>(figures->freeBytes) / kGiB : 0;
    // Other data is what remains: 16 GiB in total with 10 free and 4 of backup leaves 2. The
    // backup size is measured separately from the volume figures, so the difference can fall below
    // zero and is cut off there.
    const double otherGB = std::max(0.0, totalGB - freeGB - backupGB);
    const auto text = LegacyRules::defaultLocaliser();
    const QString total =
        device->totalSpace() ? QString::number(static_cast<qlonglong>(*device->totalSpace())) : QString();
    // The name is the last part of the mount point, so "/media/STICK" shows as "STICK". The size
    // beside it comes from the device's own totalSpace, not from the figures measured above, and
    // is left blank when that has no value.
    AppText::setPlainText(m_pUsbSize, QString::fromStdString(mountPoint.filename().string()) + " " + total);
    AppText::setPlainText(m_pUsedBackedupSpace, QString::fromStdString(LegacyRules::getSpaceInString(backupGB, text)));
    AppText::setPlainText(m_pUsedOtherSpace, QString::fromStdString(LegacyRules::getSpaceInString(otherGB, text)));
    AppText::setPlainText(m_pFreeSpace, QString::fromStdString(LegacyRules::getSpaceInString(freeGB, text)));
    // A drive whose figures cannot be read has no shares to show.
    const double backupShare = totalGB > 0 ? backupGB / totalGB * 100 : 0;
    const double otherShare = totalGB > 0 ? otherGB / totalGB * 100 : 0;
    const double freeShare = totalGB > 0 ? freeGB / totalGB * 100 : 0;
    // For the drive with 16 GiB in total, 4 of backup, 2 of other data and 10 free, the texts are
    // "25.00", "12.50" and "62.50".
    m_r = percent(backupShare);
    m_g = percent(otherShare);
    m_b = percent(freeShare);
    // A FillDoc takes its segments only in its constructor, so new figures need a new bar. On the
    // first call m_bar is null and the delete does nothing.
    delete m_bar;
    m_bar = new FillDoc(QRect(0, 0, 60, 27), m_r.toDouble(), m_g.toDouble(), m_b.toDouble(), m_pProcessorViewSmall);
    m_bar->show();
    // The unrounded share is tested, so even a backup too small to show in m_r makes the zoom
    // available.
    if (backupShare > 0)
        enableZoomButton();
    else
        disableZoomButton();
}

// The numbers are taken without their units and stand in for the shares. They stay in m_r, m_g and
// m_b until the next fillDoc, so a zoom opened meanwhile is placed by them too.
void USBView::enterValue() {
    m_r = QString::number(leadingInteger(m_pUsedBackedupSpace->text()));
    m_g = QString::number(leadingInteger(m_pUsedOtherSpace->text()));
    m_b = QString::number(leadingInteger(m_pFreeSpace->text()));
    delete m_bar;
    m_bar = new FillDoc(QRect(0, 0, 60, 27), m_r.toDouble(), m_g.toDouble(), m_b.toDouble(), m_pProcessorViewSmall);
    m_bar->show();
}

HighlightedView::HighlightedView(const QRect& bottomLeftFrame, const std::string& imageName, QWidget* parent)
    : QLabel(parent) {
    setObjectName("HighlightedView");
    // The backup colour shows where the picture is missing.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(72, 52, 143));
    setPalette(palette);
    Legacy::setImage(this, imageName);
    Legacy::place(this, bottomLeftFrame);
    show();
}

AttachedPopup::AttachedPopup(QWidget* view, QWidget* window, const QPoint& point, int distance)
    : QWidget(window), m_view(view), m_point(point), m_distance(distance) {
    setObjectName("AttachedWindow");
    setAttribute(Qt::WA_NoSystemBackground);
    // setParent hides a widget, which is why show has to follow it.
    m_view->setParent(this);
    m_view->show();
    attachAt(point);
    show();
    raise();
}

// The pop-up adds room for the arrow on the left and a border all round: content of 445 by 200
// gives 464 by 204. Its top edge lies half the height above the point, so a point at y 143 puts it
// at 41. It has to be called again whenever the view's size changes, as nothing here follows that
// by itself.
void AttachedPopup::attachAt(const QPoint& point) {
    m_point = point;
    const QSize inner = m_view->size();
    const int width = inner.width() + kArrowLength + 2 * kBorder;
    const int height = inner.height() + 2 * kBorder;
    // The arrow's tip lies at the point's height, the distance to its right.
    setGeometry(point.x() + m_distance, point.y() - height / 2, width, height);
    m_view->move(kArrowLength + kBorder, kBorder);
    update();
}

void AttachedPopup::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int middle = height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(kArrowLength, 0, width() - kArrowLength, height()), 6, 6);
    QPolygonF arrow;
    // The tip is at half the height, matching the offset used in attachAt, and the base reaches
    // one pixel into the body so that no gap shows between them.
    arrow << QPointF(0, middle) << QPointF(kArrowLength + 1, middle - 10) << QPointF(kArrowLength + 1, middle + 10);
    shape.addPolygon(arrow);
    // With the default odd-even rule the strip where arrow and body overlap would stay unpainted.
    shape.setFillRule(Qt::WindingFill);
    painter.fillPath(shape, QColor(64, 64, 64));
}

QWidget* USBView::getmyView() { return g_myView.data(); }

// Resizes the content only. A pop-up already standing around it keeps its old size until attachAt
// runs. The background labels are lowered and the close button raised so that the button stays
// visible and clickable.
void USBView::setPopupHeight(int height, const QRect& centre, const QRect& bottom) {
    m_pZoomInView->resize(m_pZoomInView->width(), height);
    m_pZoomView->setGeometry(m_pZoomInView->rect());
    Legacy::place(m_pImageCenter, centre);
    Legacy::place(m_pImageBottom, bottom);
    m_pImageCenter->lower();
    m_pImageBottom->lower();
    m_pCloseButton->move(m_pZoomInView->width() - 24, 4);
    m_pCloseButton->raise();
}

void USBView::SetButtonsImage() {
    const int configured = configuredServicesOfCurrentDrive();
    for (QWidget* child : m_pZoomInView->findChildren<QWidget*>()) {
        // A widget without the "tag" property reads as 0 and matches none of the branches.
        // findChildren searches all levels, so widgets nested inside the zoom view are reached as
        // well.
        const int tag = child->property("tag").toInt();
        auto* button = qobject_cast<QPushButton*>(child);
        if (tag == 1001 && button) {
            customWindow::setTabImage(button, "b-tab.png");
            // The services legend has room for five services.
            button->setEnabled(configured <= 5);
        } else if (tag == 1002 && button) {
            customWindow::setTabImage(button, "B-chosen-tab.png");
            customWindow::setButtonTitleFor(button, button->text(), Qt::white);
        } else if (tag == 1003 || tag == 1004) {
            QPalette palette = child->palette();
            palette.setColor(QPalette::WindowText, tag == 1003 ? Qt::black : Qt::white);
            child->setPalette(palette);
        }
    }
}

void USBView::zoomButtonClicked() {
    // Only one zoom can be open; closeButtonAction clears this pointer to allow the next.
    if (m_pAttachedWindow) return;
    disableZoomButton();
    SetButtonsImage();
    const auto device = HostController::sharedInstance()->currentDevice();
    const int services = configuredServicesOfCurrentDrive();
    m_pZoomView->setDelegate(this);
    m_pZoomView->setMountPoint(device ? device->mountPoint().value_or("") : std::string(),
                               device ? device->culture() : std::optional<std::string>());
    m_pZoomView->NumberOfServicesAvailable(services);
    m_pZoomView->showMediaTypes();

    QWidget* window = this->window();
    m_pBlurWindow = new BlurWindow(window);
    m_pBlurWindow->USBViewAndRect(this, window->rect());
    // m_r comes from fillDoc or enterValue; while it is still empty it converts to 0.
    const auto attach = LegacyRules::zoomAttachPoint(m_r.toDouble());
    m_pZoomView->cleanPreviousView();
    // An earlier zoom may have been closed at the enlarged height of 230. The reset has to come
    // before the AttachedPopup is built, because its constructor takes its size from the content.
    setPopupHeight(200, QRect(-211, 20, 667, 62), QRect(-211, -11, 667, 31));
    m_pAttachedWindow = new AttachedPopup(m_pZoomInView, window, fromBottomLeft(window, attach.x, attach.y), 0);
    // The backup part of the small bar stands out of the overlay.
    m_highlight = new HighlightedView(QRect(26, 445, attach.highlightWidth, 25), "I-Backup.png", m_pBlurWindow);
    g_myView = m_pZoomInView;
    // The order matters: the overlay covers the panel, then the pop-up goes above the overlay. The
    // other way round the pop-up would be covered.
    m_pBlurWindow->raise();
    m_pAttachedWindow->raise();
}

void USBView::customWindowEnlargeView(customWindow*, bool enlarge) {
    if (enlarge)
        setPopupHeight(230, QRect(-211, 18, 667, 170), QRect(-211, -12, 667, 30));
    else
        setPopupHeight(200, QRect(-211, 20, 667, 62), QRect(-211, -11, 667, 31));
    // Without an open pop-up the content still takes its new height, but there is no frame to lay
    // out.
    if (!m_pAttachedWindow) return;
    // attachAt recomputes the frame for the new height, which keeps the arrow's tip centred on the
    // pop-up's left side.
    m_pAttachedWindow->attachAt(fromBottomLeft(window(), 26, 457));
    m_pAttachedWindow->raise();
}

// Each part is closed only if it exists, so a call with no zoom open just enables the buttons.
void USBView::closeButtonAction() {
    if (m_pAttachedWindow) {
        // The content stays with the panel for the next zoom.
        m_pZoomInView->hide();
        // Moved out before the pop-up goes: a parent deletes its children, and m_pZoomInView and
        // the widgets inside it would be left dangling.
        m_pZoomInView->setParent(this);
        m_pAttachedWindow->hide();
        m_pAttachedWindow->deleteLater();
        // deleteLater waits for the event loop, so the QPointer would stay set for a while and
        // zoomButtonClicked would refuse to open; clearing it takes effect at once.
        m_pAttachedWindow = nullptr;
    }
    if (m_pBlurWindow) {
        // Possibly closing from the overlay's own click.
        m_pBlurWindow->hide();
        m_pBlurWindow->deleteLater();
        m_pBlurWindow = nullptr;
    }
    // Undoes the disabling done when the zoom was opened.
    enableZoomButton();
}

void USBView::mousePressEvent(QMouseEvent* event) {
    Legacy::closeSetupFormPopups(event->globalPosition().toPoint());
    QWidget::mousePressEvent(event);
}

// Only observes: the base class returns false, so the buttons still receive the events and show
// their own behaviour.
bool USBView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pZoomButton || watched == m_pZoomButtonLarge) {
        // The event's local position is relative to the button, while mouseEntered compares with
        // geometries in the panel, hence the way through global coordinates.
        if (event->type() == QEvent::Enter)
            mouseEntered(mapFromGlobal(static_cast<QEnterEvent*>(event)->globalPosition().toPoint()));
        else if (event->type() == QEvent::Leave)
            mouseExited();
    }
    return QWidget::eventFilter(watched, event);
}

// Swaps in the hover picture for the part under the pointer, provided a backup is shown and both
// buttons are on.
void USBView::mouseEntered(const QPoint& pos) {
    if (leadingInteger(m_pUsedBackedupSpace->text()) <= 0) return;
    if (!m_pZoomButton->isEnabled() || !m_pZoomButtonLarge->isEnabled()) return;
    if (m_pDeviceImage->geometry().contains(pos))
        Legacy::setImage(m_pDeviceImage, "I-Device-M.png");
    else if (m_pZoomButton->geometry().contains(pos))
        Legacy::setImage(m_pMagnifiedImage, "B-magnifing-M.png");
}

// A leave event does not tell which picture was changed, so both go back to normal. The conditions
// are the same as in mouseEntered; with the buttons off, disableZoomButton has already set the
// pictures.
void USBView::mouseExited() {
    if (leadingInteger(m_pUsedBackedupSpace->text()) <= 0) return;
    if (!m_pZoomButton->isEnabled() || !m_pZoomButtonLarge->isEnabled()) return;
    Legacy::setImage(m_pDeviceImage, "I-Device-N.png");
    Legacy::setImage(m_pMagnifiedImage, "B-magnifing-N.png");
}

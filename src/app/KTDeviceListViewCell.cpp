#include "app/KTDeviceListViewCell.h"

#include "app/AppImages.h"
#include "app/AppText.h"
#include "common/KTDeviceSettings.h"
#include "host/HostController.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

using AppText::text;

// The row's columns: the least widths of the status and size texts, the room
// between them and at the row's right end.
constexpr int kStatusMinWidth = 115;
constexpr int kSpaceMinWidth = 90;
constexpr int kColumnGap = 5;
constexpr int kRowEndMargin = 5;
// The status bubble's height, and the room of its two-line reason.
constexpr int kBubbleHeight = 47;
constexpr int kTwoLines = 40;

QLabel* label(QWidget* parent, const QRect& frame, qreal size) {
    auto* l = new QLabel(parent);
    l->setGeometry(frame);
    l->setFont(AppText::tahoma(size));
    return l;
}

void setColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

void setImage(QLabel* view, const char* name) {
    view->setProperty("imageName", QString::fromLatin1(name));
    view->setPixmap(AppImages::pixmap(name));
    view->setScaledContents(true);
}

}  // namespace

// --- Drive row ----------------------------------------------------------------------------------

class KTDeviceListViewCell::RowView : public QWidget {
public:
    explicit RowView(KTDeviceListViewCell* cell) : m_cell(cell) {}
    KTDeviceListViewCell* m_cell;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QPixmap image = AppImages::pixmap(m_cell->backgroundImage().toStdString());
        if (image.isNull()) {
            painter.fillRect(rect(), m_cell->selectedDevice() ? QColor(205, 28, 33) : QColor(240, 240, 240));
            return;
        }
        // The bar spans the row, however wide the list: its ends as drawn,
        // its middle stretched.
        const qreal scale = image.devicePixelRatio();
        const int cap = 6;
        const int capPixels = qRound(cap * scale);
        const int imageWidth = image.width();
        const int imageHeight = image.height();
        const int w = width();
        const int h = height();
        painter.drawPixmap(QRect(0, 0, cap, h), image, QRect(0, 0, capPixels, imageHeight));
        painter.drawPixmap(QRect(cap, 0, w - 2 * cap, h), image,
                           QRect(capPixels, 0, imageWidth - 2 * capPixels, imageHeight));
        painter.drawPixmap(QRect(w - cap, 0, cap, h), image, QRect(imageWidth - capPixels, 0, capPixels, imageHeight));
    }
    void resizeEvent(QResizeEvent*) override { m_cell->layOutRow(); }
};

KTDeviceListViewCell::KTDeviceListViewCell() {
    m_view = new RowView(this);
    m_view->setObjectName("KTDeviceListViewCell");
    m_view->resize(400, 31);
    m_title = label(m_view, QRect(10, 7, 170, 17), 13);
    m_space = label(m_view, QRect(185, 7, 90, 17), 12);
    m_status = label(m_view, QRect(280, 7, 115, 17), 12);
    layOutRow();
    restyle();
}

void KTDeviceListViewCell::layOutRow() {
    // Status and size keep to the row's right end; the name takes the rest.
    if (!m_view || !m_title || !m_space || !m_status) return;
    auto needs = [](const QLabel* label, const QString& shown) {
        return static_cast<int>(std::ceil(AppText::measure(shown, label->font()).width()));
    };
    // The status column is as wide as the status a set-up drive's row shows
    // in the language, so that the columns of every row line up, and the
    // size as wide as its own text.
    const int statusWidth = std::max({kStatusMinWidth, needs(m_status, text("DeviceControl_lblDeviceBackup_Text")),
                                      needs(m_status, m_status->text())});
    const int spaceWidth = std::max(kSpaceMinWidth, needs(m_space, m_space->text()));
    const int w = m_view->width();
    m_status->setGeometry(w - kRowEndMargin - statusWidth, 7, statusWidth, 17);
    m_space->setGeometry(m_status->x() - kColumnGap - spaceWidth, 7, spaceWidth, 17);
    m_title->setGeometry(10, 7, std::max(0, m_space->x() - 15), 17);
}

KTDeviceListViewCell::~KTDeviceListViewCell() { delete m_view.data(); }

QString KTDeviceListViewCell::backgroundImage() const {
    return m_bSelectedDevice ? "B-ChosenDeviceName.png" : "B-DeviceName-N.png";
}

void KTDeviceListViewCell::restyle() {
    const QColor colour = m_bSelectedDevice ? QColor(Qt::white) : QColor(Qt::black);
    for (QLabel* l : {m_title, m_space, m_status}) setColour(l, colour);
    if (m_view) m_view->update();
}

void KTDeviceListViewCell::setTitle(const std::string& title) {
    AppText::setPlainText(m_title, QString::fromStdString(title));
}
void KTDeviceListViewCell::setSpace(const std::string& space) {
    AppText::setPlainText(m_space, QString::fromStdString(space));
    layOutRow();
}
void KTDeviceListViewCell::setBackupStatus(const std::string& status) {
    AppText::setPlainText(m_status, QString::fromStdString(status));
    layOutRow();
}
void KTDeviceListViewCell::setSelectedDevice(bool selected) {
    m_bSelectedDevice = selected;
    restyle();
}

void KTDeviceListViewCell::prepareForReuse() {
    for (QLabel* l : {m_title, m_space, m_status}) l->clear();
}

// --- Status bubble ------------------------------------------------------------------------------

KTBubbleViewController::KTBubbleViewController() {
    m_bubble = new QWidget;
    m_bubble->setObjectName("KTBubbleView");
    m_bubble->resize(319, kBubbleHeight);
    m_left = new QLabel(m_bubble);
    m_centre = new QLabel(m_bubble);
    m_right = new QLabel(m_bubble);
    setImage(m_left, "B-Bubble-L.png");
    setImage(m_centre, "B-Bubble-C.png");
    setImage(m_right, "B-Bubble-R.png");
    m_left->setGeometry(1, 0, 41, 48);
    m_centre->setGeometry(42, 0, 225, 50);
    m_right->setGeometry(267, 0, 11, 50);
    for (QLabel* piece : {m_left, m_centre, m_right}) {
        piece->setAutoFillBackground(true);
        QPalette palette = piece->palette();
        palette.setColor(QPalette::Window, QColor(255, 255, 225));
        piece->setPalette(palette);
    }
    m_exclamation = new QLabel(m_bubble);
    m_exclamation->setGeometry(16, 14, 20, 20);
    setImage(m_exclamation, "exclamation.png");
    m_exclamation->hide();
    m_message = new QLabel(m_bubble);
    m_message->setFont(AppText::tahoma(12));
    m_message->setWordWrap(true);
    m_message->setGeometry(19, 18, 233, 18);
}

KTBubbleViewController::~KTBubbleViewController() { delete m_bubble.data(); }

// Frames are given bottom-up within the bubble's height; Qt counts from the top.
static void place(QWidget* w, int x, int y, int width, int height) {
    w->setGeometry(x, w->parentWidget()->height() - y - height, width, height);
}

// The bubble's height, 47 points unless a long reason needs more; it grows
// upwards, its bottom edge (the place it points from) staying put.
static void setBubbleHeight(QWidget* bubble, int height) {
    const int bottom = bubble->y() + bubble->height();
    bubble->setGeometry(bubble->x(), bottom - height, bubble->width(), height);
}

void KTBubbleViewController::fixedLayout(const QString& message) {
    setBubbleHeight(m_bubble, kBubbleHeight);
    place(m_message, 19, 18, 233, 18);
    AppText::setPlainText(m_message, message);
    m_exclamation->hide();
}

void KTBubbleViewController::fittedLayout(const QString& message) {
    setBubbleHeight(m_bubble, kBubbleHeight);
    const int w = static_cast<int>(AppText::measure(message, AppText::tahoma(12)).width());
    place(m_left, 0, -1, 41, 48);
    place(m_centre, 41, -2, w + 1, 50);
    place(m_right, w + 40, -2, 11, 50);
    place(m_message, 14, 18, w + 25, 18);
    AppText::setPlainText(m_message, message);
    m_exclamation->hide();
}

void KTBubbleViewController::checkErrorStringLenght(const QString& message) {
    const qreal w = AppText::measure(message, AppText::tahoma(12)).width();
    AppText::setPlainText(m_message, message);
    if (w > 215) {
        // Two lines at least; a longer reason (in some languages) gets the
        // lines it needs.
        // The bubble holds its whole picture, and the picture the reason
        // with room to its border: nothing of either is cut.
        const int needs = std::max(kTwoLines, m_message->heightForWidth(215));
        const int extra = needs - kTwoLines;
        setBubbleHeight(m_bubble, 64 + extra);
        place(m_left, 1, 1, 41, 62 + extra);
        place(m_centre, 42, 0, 225, 64 + extra);
        place(m_right, 267, 0, 11, 64 + extra);
        place(m_message, 42, 14, 215, needs);
    } else {
        setBubbleHeight(m_bubble, kBubbleHeight);
        place(m_left, 1, -1, 41, 48);
        place(m_centre, 42, -2, 225, 50);
        place(m_right, 267, -2, 11, 50);
        place(m_message, 42, 18, 217, 18);
    }
    m_exclamation->show();
}

void KTBubbleViewController::checkBackupStatus(int backupStatus, const QPoint& location, const std::string& serviceID,
                                               const QSize& windowSize) {
    m_iBackupStatus = backupStatus;
    // Mac frames count from the window's bottom; the bubble's bottom edge is placed there.
    const int macY = static_cast<int>(windowSize.height() - 707) + 337 - location.y();
    m_bubble->move(255, windowSize.height() - macY - m_bubble->height());
    m_bubble->setProperty("macOrigin", QPoint(255, macY));
    switch (backupStatus) {
        case 1:
            fixedLayout(text("Service_BackupSuccess_ToolTip"));
            break;
        case 3:
            fixedLayout(text("Service_BackupOngoing_ToolTip"));
            break;
        case 4:
            fixedLayout(text("Service_BackupNotYetBackedUp_ToolTip"));
            break;
        case 5:
            fittedLayout(text("Service_BackupWaiting_ServiceLimitation_ToolTip"));
            break;
        case 6:
            fixedLayout(text("Service_BackupDisabled_ToolTip"));
            break;
        case 7:
            fittedLayout(text("Service_BackupWaiting_NetworkIdle_ToolTip"));
            break;
        case 2: {
            auto* host = HostController::sharedInstance();
            auto device = host->currentDevice();
            std::optional<std::string> error;
            if (device) {
                const auto name = host->getServiceNameFromServiceSettings(serviceID, device);
                error = device->getErrorCodeStringForService(serviceID, name);
            }
            QString message = QString::fromStdString(error.value_or(""));
            // A recorded code without a text of its own is a failure like any
            // other, not a drive that went away.
            if (message.isEmpty() && error) message = text("Error_500");
            if (message.isEmpty()) {
                const std::string mount = device ? device->mountPoint().value_or("") : "";
                message = text("Error_501")
                              .replace("{0}", QString::fromStdString(std::filesystem::path(mount).filename().string()))
                              .replace("{1}", QString());
            }
            checkErrorStringLenght(message);
            break;
        }
        default:
            break;
    }
}

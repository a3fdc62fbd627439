#include "USBView.h"

#include "AppText.h"
#include "KTDeviceSettings.h"
#include "LegacySupport.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <sys/statvfs.h>

namespace {

USBView::VolumeQuery g_volumeQuery;

std::optional<USBView::VolumeFigures> statvfsFigures(const std::filesystem::path& mountPoint) {
    struct statvfs figures {};
    if (::statvfs(mountPoint.c_str(), &figures) != 0) return std::nullopt;
    // 64-bit products: a large drive's block counts pass 2^32.
    return USBView::VolumeFigures{static_cast<std::uint64_t>(figures.f_frsize) * figures.f_blocks,
                                  static_cast<std::uint64_t>(figures.f_frsize) * figures.f_bfree};
}

QString percent(double value) { return QString::asprintf("%0.2f", value); }

}  // namespace

FillDoc::FillDoc(const QRect& frame, double backup, double other, double /*free*/, QWidget* parent)
    : QWidget(parent), m_segments(LegacyRules::smallBarSegments(backup, other)) {
    setGeometry(frame);
}

void FillDoc::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPainterPath clip;
    clip.addRoundedRect(rect(), 5, 5);
    painter.setClipPath(clip);
    const int h = height();
    double x = 0;
    const std::pair<double, QColor> parts[] = {
        {m_segments.left, QColor(72, 52, 143)}, {m_segments.centre, QColor(114, 191, 68)}, {m_segments.right, QColor(220, 220, 220)}};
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
      m_pProcessorViewSmall(new QWidget(this)) {
    setObjectName("USBView");
    resize(280, 100);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    m_pUsbSize->setGeometry(90, 8, 185, 18);
    m_pUsedBackedupSpace->setGeometry(90, 30, 185, 16);
    m_pUsedOtherSpace->setGeometry(90, 48, 185, 16);
    m_pFreeSpace->setGeometry(90, 66, 185, 16);
    for (QLabel* label : {m_pUsbSize, m_pUsedBackedupSpace, m_pUsedOtherSpace, m_pFreeSpace})
        label->setFont(AppText::tahoma(11));
    m_pZoomButton->setText(Legacy::text("DeviceStorage_btnZoomin_Text"));
    m_pZoomButton->setGeometry(10, 78, 76, 17);
    m_pZoomButton->setToolTip(Legacy::text("DeviceStorage_btnZoomin_Text"));
    m_pProcessorViewSmall->setGeometry(15, 100 - 44 - 27, 60, 27);
    disableZoomButton();
}

void USBView::enableZoomButton() { m_pZoomButton->setEnabled(true); }

void USBView::disableZoomButton() { m_pZoomButton->setEnabled(false); }

void USBView::fillDoc(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return;
    const std::filesystem::path mountPoint = device->mountPoint().value_or("");
    const std::filesystem::path product = mountPoint / "Stratoharbor";
    constexpr double kGiB = 1073741824.0;
    std::error_code error;
    const double backupGB =
        std::filesystem::is_directory(product, error) ? static_cast<double>(LegacyRules::productFolderSize(product)) / kGiB : 0;
    const auto figures = g_volumeQuery ? g_volumeQuery(mountPoint) : statvfsFigures(mountPoint);
    const double totalGB = figures ? static_cast<double>(figures->totalBytes) / kGiB : 0;
    const double freeGB = figures ? static_cast<double>(figures->freeBytes) / kGiB : 0;
    const double otherGB = std::max(0.0, totalGB - freeGB - backupGB);
    const auto text = LegacyRules::defaultLocaliser();
    const QString total =
        device->totalSpace() ? QString::number(static_cast<qlonglong>(*device->totalSpace())) : QString();
    AppText::setPlainText(m_pUsbSize, QString::fromStdString(mountPoint.filename().string()) + " " + total);
    AppText::setPlainText(m_pUsedBackedupSpace, QString::fromStdString(LegacyRules::getSpaceInString(backupGB, text)));
    AppText::setPlainText(m_pUsedOtherSpace, QString::fromStdString(LegacyRules::getSpaceInString(otherGB, text)));
    AppText::setPlainText(m_pFreeSpace, QString::fromStdString(LegacyRules::getSpaceInString(freeGB, text)));
    // A drive whose figures cannot be read has no shares to show.
    const double backupShare = totalGB > 0 ? backupGB / totalGB * 100 : 0;
    const double otherShare = totalGB > 0 ? otherGB / totalGB * 100 : 0;
    const double freeShare = totalGB > 0 ? freeGB / totalGB * 100 : 0;
    m_r = percent(backupShare);
    m_g = percent(otherShare);
    m_b = percent(freeShare);
    delete m_bar;
    m_bar = new FillDoc(QRect(0, 0, 60, 27), m_r.toDouble(), m_g.toDouble(), m_b.toDouble(), m_pProcessorViewSmall);
    m_bar->show();
    if (backupShare > 0)
        enableZoomButton();
    else
        disableZoomButton();
}

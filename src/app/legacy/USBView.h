#pragma once
// The first-generation storage panel: the drive's name and size, the space
// taken by the backup, by other data and still free, as texts and as a small
// three-part bar (FillDoc), and the zoom buttons.
#include "LegacyRules.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class KTDeviceSettings;

// The bar: the small storage bar of the panel ("USBView") or the wide bar of
// the zoom view ("ZoomUSBView", by services or media types).
class FillDoc : public QWidget {
    Q_OBJECT
public:
    FillDoc(const QRect& frame, double backup, double other, double free, QWidget* parent = nullptr);
    const LegacyRules::SmallBar& segments() const { return m_segments; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LegacyRules::SmallBar m_segments;
};

class USBView : public QWidget {
    Q_OBJECT
public:
    struct VolumeFigures {
        std::uint64_t totalBytes = 0;
        std::uint64_t freeBytes = 0;
    };
    using VolumeQuery = std::function<std::optional<VolumeFigures>(const std::filesystem::path&)>;
    // The file-system figures of a mount point (statvfs unless a test sets another).
    static void setVolumeQuery(VolumeQuery query);

    explicit USBView(QWidget* parent = nullptr);
    void fillDoc(const std::shared_ptr<KTDeviceSettings>& device);
    void enableZoomButton();
    void disableZoomButton();

    QLabel* usbSize() const { return m_pUsbSize; }
    QLabel* usedBackedupSpace() const { return m_pUsedBackedupSpace; }
    QLabel* usedOtherSpace() const { return m_pUsedOtherSpace; }
    QLabel* freeSpace() const { return m_pFreeSpace; }
    QPushButton* zoomButton() const { return m_pZoomButton; }
    FillDoc* smallBar() const { return m_bar; }
    // The backup, other and free shares as "%0.2f" texts.
    const QString& r() const { return m_r; }
    const QString& g() const { return m_g; }
    const QString& b() const { return m_b; }

private:
    QLabel* m_pUsbSize;
    QLabel* m_pUsedBackedupSpace;
    QLabel* m_pUsedOtherSpace;
    QLabel* m_pFreeSpace;
    QPushButton* m_pZoomButton;
    QWidget* m_pProcessorViewSmall;
    FillDoc* m_bar = nullptr;
    QString m_r, m_g, m_b;
};

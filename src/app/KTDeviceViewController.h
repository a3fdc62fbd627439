#pragma once
#include "app/KTTransparentContainer.h"
#include "app/KTZoomBackupStatusController.h"
#include "app/MainWindowPages.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;

// The capacity bar's model: shares of the drive's total in percent.
struct USBDoc {
    float docBackupSpace = 0;
    float docOtherSpace = 0;
    float docFreeSpace = 0;
};

// The capacity bar: backup, other and free, against a full length of 67.
class KTFillDocView : public QWidget {
public:
    explicit KTFillDocView(QWidget* parent = nullptr) : QWidget(parent) {}
    const USBDoc& usbDoc() const { return m_pUSBDoc; }
    void setUsbDoc(const USBDoc& doc) { m_pUSBDoc = doc; }
    // The right end of the backup segment.
    float getZoominWindowPosition() const;
    // Widths of the backup, other and free segments as drawn.
    std::array<double, 3> segmentWidths() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    USBDoc m_pUSBDoc;
};

// The drive section of the main window: the drive's name and size, the
// capacity bar with its three sizes, the lock icon of a protected drive and
// the zoom control that opens the zoomed backup status over the window.
class KTDeviceViewController : public KTMainWindowPage,
                               public KTZoomViewDelegates,
                               public TransparentContainerDelegate {
public:
    // How many services the current drive has set up (the zoom's size
    // follows it); the service settings controller's count by default.
    using ServiceCount = std::function<int()>;

    explicit KTDeviceViewController(ServiceCount serviceCount = {});
    ~KTDeviceViewController() override;
    KTDeviceViewController(const KTDeviceViewController&) = delete;
    KTDeviceViewController& operator=(const KTDeviceViewController&) = delete;

    QWidget* view() override { return m_view; }
    void loadFillDocViewV2() override;

    QLabel* usbImageView() const { return m_usbImageView; }
    QLabel* deviceLockImage() const { return m_deviceLockImage; }
    QPushButton* zoomInButton() const { return m_zoomInButton; }
    QPushButton* zoomInAreaButton() const { return m_zoomInAreaButton; }
    QLabel* freeSpace() const { return m_freeSpace; }
    QLabel* otherSpace() const { return m_otherSpace; }
    QLabel* backupSpace() const { return m_backupSpace; }
    QLabel* deviceNameNSize() const { return m_deviceNameNSize; }
    KTFillDocView* fillDocView() const { return m_fillDocView; }
    // The zoom on show, or null.
    KTZoomBackupStatusController* zoom() const { return m_zoom.get(); }
    KTTransparentContainer* transparentContainer() const { return m_pTransparentContainer; }
    const std::optional<QString>& selectedTypeinZoomIn() const { return m_pSelectedTypeinZoomIn; }

    void onZoomIn();
    void showZoomInView(bool show, bool enlarge);
    void removeZoomInView();

    void zoomViewEnlargeZoomView(KTZoomBackupStatusController* zoom) override;
    void zoomViewCanceledZoomView(KTZoomBackupStatusController* zoom) override;
    void selectedType(const QString& type) override { m_pSelectedTypeinZoomIn = type; }
    std::optional<QString> returnSelectedType() override { return m_pSelectedTypeinZoomIn; }
    void closeTransperentContainer() override { removeZoomInView(); }

    QSizeF stringSize(const QString& text) const;

private:
    class HoverFilter;
    void initializeAllStaticStrings();
    // Places the storage captions and values after their texts' widths.
    void layoutStorageTexts();
    void hoverEntered(QObject* watched);
    void hoverLeft();
    bool backupShown() const;

    ServiceCount m_serviceCount;
    QWidget* m_view = nullptr;
    QLabel* m_usbImageView = nullptr;
    QLabel* m_deviceLockImage = nullptr;
    QPushButton* m_zoomInButton = nullptr;
    QPushButton* m_zoomInAreaButton = nullptr;
    QLabel* m_freeSpace = nullptr;
    QLabel* m_otherSpace = nullptr;
    QLabel* m_backupSpace = nullptr;
    QLabel* m_deviceNameNSize = nullptr;
    KTFillDocView* m_fillDocView = nullptr;
    QLabel* m_backupText = nullptr;
    QLabel* m_otherText = nullptr;
    QLabel* m_freeText = nullptr;
    QPointer<KTTransparentContainer> m_pTransparentContainer;
    std::unique_ptr<KTZoomBackupStatusController> m_zoom;
    std::unique_ptr<HoverFilter> m_hover;
    std::optional<QString> m_pSelectedTypeinZoomIn;
    bool m_bIsZoomInClicked = false;
};

#pragma once
// The first-generation storage panel: the drive's name and size, the space
// taken by the backup, by other data and still free, as texts and as a small
// three-part bar (FillDoc), and the zoom buttons.
#include "app/legacy/BlurWindow.h"
#include "app/legacy/customWindow.h"
#include "app/legacy/LegacyRules.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class KTDeviceSettings;

// A named picture stretched over the whole view, without a frame.
class HighlightedView : public QLabel {
    Q_OBJECT
public:
    HighlightedView(const QRect& bottomLeftFrame, const std::string& imageName, QWidget* parent);
};

// A frameless pop-up inside a window: it shows a view beside a point of the
// window, on the point's right-hand side, with an arrow whose tip is the point.
class AttachedPopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int kArrowLength = 15;
    static constexpr int kBorder = 2;
    // The point in the window's top-left coordinates; distance from the point to the arrow's tip.
    AttachedPopup(QWidget* view, QWidget* window, const QPoint& point, int distance);
    // Lays the pop-up out again for the view's size, pointing at the point.
    void attachAt(const QPoint& point);
    QPoint arrowTip() const { return m_point; }
    QWidget* view() const { return m_view; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_view;
    QPoint m_point;
    int m_distance;
};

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

class USBView : public QWidget, public CustomWindowDelegate {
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
    ~USBView() override;
    void fillDoc(const std::shared_ptr<KTDeviceSettings>& device);
    // Takes r, g and b from the leading digits of the three figures shown and
    // draws the small bar from them; the zoom buttons stay as they are.
    void enterValue();
    void enableZoomButton();
    void disableZoomButton();

    // The zoom: the statistics of the host's current drive in a pop-up that
    // points at the backup part of the bar, over an overlay on the window.
    void zoomButtonClicked();
    // Closes the pop-up and the overlay (the close button, a click on the overlay).
    void closeButtonAction();
    void SetButtonsImage();
    // The zoom view's services tab with more than six services: a taller pop-up.
    void customWindowEnlargeView(customWindow* view, bool enlarge) override;
    // The content of the zoom pop-up last opened (null before the first zoom).
    static QWidget* getmyView();

    QPushButton* zoomButtonLarge() const { return m_pZoomButtonLarge; }
    QLabel* zoomText() const { return m_pZoomText; }
    QLabel* deviceImage() const { return m_pDeviceImage; }
    QLabel* magnifiedImage() const { return m_pMagnifiedImage; }
    QWidget* zoomInView() const { return m_pZoomInView; }
    customWindow* zoomView() const { return m_pZoomView; }
    QPushButton* closeButton() const { return m_pCloseButton; }
    QLabel* imageCenter() const { return m_pImageCenter; }
    QLabel* imageBottom() const { return m_pImageBottom; }
    // While the zoom is open.
    AttachedPopup* attachedWindow() const { return m_pAttachedWindow; }
    BlurWindow* blurWindow() const { return m_pBlurWindow; }
    HighlightedView* highlight() const { return m_highlight; }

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

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void initializeAllStaticStrings();
    // Hover over the drive picture or the zoom button (panel coordinates).
    void mouseEntered(const QPoint& pos);
    void mouseExited();
    void setPopupHeight(int height, const QRect& centre, const QRect& bottom);

    QLabel* m_pUsbSize;
    QLabel* m_pUsedBackedupSpace;
    QLabel* m_pUsedOtherSpace;
    QLabel* m_pFreeSpace;
    QPushButton* m_pZoomButton;
    QPushButton* m_pZoomButtonLarge;
    QLabel* m_pZoomText;
    QLabel* m_pBackupTEXT;
    QLabel* m_pOtherTEXT;
    QLabel* m_pFreeTEXT;
    QLabel* m_pDeviceImage;
    QLabel* m_pMagnifiedImage;
    QWidget* m_pProcessorViewSmall;
    // The pop-up's content: the zoom view, its close button and background pieces.
    QWidget* m_pZoomInView;
    customWindow* m_pZoomView;
    QPushButton* m_pCloseButton;
    QLabel* m_pImageCenter;
    QLabel* m_pImageBottom;
    QPointer<AttachedPopup> m_pAttachedWindow;
    QPointer<BlurWindow> m_pBlurWindow;
    QPointer<HighlightedView> m_highlight;
    FillDoc* m_bar = nullptr;
    QString m_r, m_g, m_b;
};

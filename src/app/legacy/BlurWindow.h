#pragma once
// The half-transparent overlay laid over the legacy main window while the
// storage panel's zoom pop-up is open; a click anywhere on it closes the
// pop-up. It lives inside the window (no compositor window of its own).
#include <QPointer>
#include <QWidget>

class USBView;

class BlurWindow : public QWidget {
    Q_OBJECT
public:
    // The overlay of the main window (a top-level widget); hidden until placed.
    explicit BlurWindow(QWidget* mainWindow);

    // Keeps the storage panel to call back and covers the frame (top-left
    // coordinates of the main window), shown above everything at once.
    void USBViewAndRect(USBView* view, const QRect& frame);
    USBView* usbView() const { return m_pMyUSBView; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<USBView> m_pMyUSBView;
};

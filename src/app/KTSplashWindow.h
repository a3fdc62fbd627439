#pragma once
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QSizeF>
#include <QWidget>

#include <string>

// The borderless splash window shown while the engine starts: 397 x 311,
// centred on the primary screen, its background the splash picture of the
// application culture tiled as a pattern. It is not opaque (transparent
// parts of the picture stay transparent) and it can take the focus.
class KTSplashWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 397;
    static constexpr int kHeight = 311;

    explicit KTSplashWindow(QWidget* parent = nullptr);

    // The window's top-left corner on a screen of that size, relative to the
    // screen's top-left: horizontally the truncated half width less 198.5
    // (a 1279-wide screen gives 440.5); vertically the same rule taken from
    // the bottom edge (truncated half height less 155.5 is the distance of
    // the window's bottom from the screen's bottom).
    static QPointF splashOrigin(const QSizeF& screenSize);
    // The window's frame on a screen with that geometry; half points are
    // rounded down, since a window sits on whole pixels.
    static QRect splashFrame(const QRect& screenGeometry);

    // Loads the background from KTUtilities::getSplashScreenImage() (the
    // picture of the current "app.culture") and repaints.
    void setBackgroundFromSplashImage();
    // Uses that picture as the background (a missing image leaves the
    // window plain) and repaints.
    void setBackgroundImage(const std::string& imageName);
    const std::string& backgroundImageName() const { return m_backgroundName; }
    const QPixmap& backgroundPixmap() const { return m_background; }

    // Zero width and height at the current origin: the window stays out of
    // sight until restoreFrame(), without being hidden.
    void shrinkToZeroSize();
    // Back to 397 x 311, centred on the primary screen, and repainted.
    void restoreFrame();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string m_backgroundName;
    QPixmap m_background;
};

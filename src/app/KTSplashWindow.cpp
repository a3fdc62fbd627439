/*
 * Places a frameless window in the middle of the primary screen and tiles a picture over it. The
 * constructor loads the picture first and then sets the frame; afterwards shrinkToZeroSize and
 * restoreFrame change only the geometry, so the picture stays loaded between them.
 */
#include "app/KTSplashWindow.h"

#include "app/AppImages.h"
#include "appcore/KTUtilities.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <cmath>

KTSplashWindow::KTSplashWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle("Strato Harbor\u2122");
    setBackgroundFromSplashImage();
    restoreFrame();
}

QPointF KTSplashWindow::splashOrigin(const QSizeF& screenSize) {
    const double x = std::trunc(screenSize.width() / 2.0) - (kWidth / 2.0);
    // On an 801-high screen the gap is 400 - 155.5 = 244.5, which puts the top at 801 - 244.5 -
    // 311 = 245.5.
    const double bottomGap = std::trunc(screenSize.height() / 2.0) - (kHeight / 2.0);
    return QPointF(x, screenSize.height() - bottomGap - kHeight);
}

QRect KTSplashWindow::splashFrame(const QRect& screenGeometry) {
    QPointF origin = splashOrigin(QSizeF(screenGeometry.size()));
    // Floor also holds for negative origins: a 300-wide screen gives -48.5 and so -49, where a
    // plain cast would give -48.
    return QRect(screenGeometry.x() + static_cast<int>(std::floor(origin.x())),
                 screenGeometry.y() + static_cast<int>(std::floor(origin.y())), kWidth, kHeight);
}

void KTSplashWindow::setBackgroundFromSplashImage() { setBackgroundImage(KTUtilities::getSplashScreenImage()); }

void KTSplashWindow::setBackgroundImage(const std::string& imageName) {
    m_backgroundName = imageName;
    m_background = AppImages::pixmap(imageName);
    update();
}

void KTSplashWindow::shrinkToZeroSize() {
    // A minimum size left in force would keep the window from reaching zero.
    setMinimumSize(0, 0);
    setGeometry(QRect(geometry().topLeft(), QSize(0, 0)));
    update();
}

void KTSplashWindow::restoreFrame() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect screenGeometry = screen ? screen->geometry() : QRect(0, 0, kWidth, kHeight);
    setGeometry(splashFrame(screenGeometry));
    update();
}

void KTSplashWindow::paintEvent(QPaintEvent*) {
    if (m_background.isNull()) return;
    QPainter painter(this);
    // A pattern: the picture repeats from the window's corner.
    painter.fillRect(rect(), QBrush(m_background));
}

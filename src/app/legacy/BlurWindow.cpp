/*
 * Dims the area it is given with a half-transparent black layer above its sibling widgets, and
 * turns a mouse press on that layer into the USB view's close action.
 */
#include "app/legacy/BlurWindow.h"

#include "app/legacy/USBView.h"
#include "platform/Console.h"

#include <QMouseEvent>
#include <QPainter>

BlurWindow::BlurWindow(QWidget* mainWindow) : QWidget(mainWindow) {
    setObjectName("BlurWindow");
    // No frame, black at half opacity, not opaque: the window shows through.
    setWindowFlags(Qt::Widget | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    hide();
    Console::log("Blur window Launched");
}

void BlurWindow::USBViewAndRect(USBView* view, const QRect& frame) {
    m_pMyUSBView = view;
    setGeometry(frame);
    show();
    raise();
    repaint();
}

void BlurWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
}

void BlurWindow::mousePressEvent(QMouseEvent* event) {
    // Accepting the press stops Qt from passing it on to the parent widget.
    event->accept();
    if (m_pMyUSBView) m_pMyUSBView->closeButtonAction();
}

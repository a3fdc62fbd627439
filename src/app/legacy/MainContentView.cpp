/*
 * Paints a white panel with corners rounded by a radius of 3, using a clip so that the corner
 * pixels stay unpainted.
 */
#include "app/legacy/MainContentView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>

MainContentView::MainContentView(QWidget* parent) : QWidget(parent) {
    setObjectName("MainContentView");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The corners outside the rounding stay the window's own.
    setAutoFillBackground(false);
}

void MainContentView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 3, 3);
    painter.setClipPath(clip);
    // Fills just the area due for repaint, while the clip follows the whole widget.
    painter.fillRect(event->rect(), Qt::white);
}

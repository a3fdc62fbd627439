/*
 * Dims the main window behind a pop-up, which it takes as its child and centres once, and reports
 * presses to a delegate.
 */
#include "app/KTTransparentContainer.h"

#include <QMouseEvent>
#include <QPainter>

KTTransparentContainer::KTTransparentContainer(QWidget* view, QWidget* mainWindow) : QWidget(mainWindow), m_view(view) {
    setObjectName("KTTransparentContainer");
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(mainWindow ? mainWindow->rect() : QRect());
    if (m_view) {
        m_view->setParent(this);
        m_view->move((width() - m_view->width()) / 2, (height() - m_view->height()) / 2);
        m_view->show();
    }
}

void KTTransparentContainer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 128));
}

void KTTransparentContainer::mousePressEvent(QMouseEvent* event) {
    // Accepted even without a delegate, so the press does not travel on to the main window
    // beneath.
    event->accept();
    if (m_pMyDelegate) m_pMyDelegate->closeTransperentContainer();
}

/*
 * Draws two hand-laid widgets: a yellow notice bubble with a picture and wrapped text, and a
 * border frame. Neither uses a Qt layout. Each sizes its children from its own rect(), once while
 * it is built and again on every resize, so the children keep up when the owner changes the
 * geometry.
 */
#include "app/SetupServiceView.h"

#include "app/AppText.h"
#include "app/ImageNames.h"

#include <QLabel>

#include <algorithm>

SetupServiceView::SetupServiceView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setObjectName("SetupServiceView");
    setGeometry(frame);
    m_pSetupView = new QWidget(this);
    m_pSetupView->setStyleSheet("background-color: #fff8c4; border: 1px solid #c9b84a; border-radius: 6px;");
    m_pImage = new QLabel(m_pSetupView);
    m_pImage->setGeometry(6, 6, 16, 16);
    ImageNames::setImage(m_pImage, "16.png");
    m_pSetupTEXT = new QLabel(m_pSetupView);
    m_pSetupTEXT->setWordWrap(true);
    m_pSetupTEXT->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pSetupTEXT->setStyleSheet("border: none; background: transparent; color: black;");
    m_pSetupTEXT->setFont(AppText::tahoma(11));
    AppText::setPlainText(m_pSetupTEXT, AppText::text("NotificationMsg"));
    layoutViews();
}

void SetupServiceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutViews();
}

void SetupServiceView::layoutViews() {
    m_pSetupView->setGeometry(rect());
    // The text starts at 26, four pixels past the image (6 + 16), and keeps 4 free on the other
    // sides: a 200 by 40 frame gives it 170 by 32. The clamp stops a tiny frame from giving a
    // negative size.
    m_pSetupTEXT->setGeometry(26, 4, std::max(width() - 30, 0), std::max(height() - 8, 0));
}

ServiceBorderView::ServiceBorderView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setObjectName("ServiceBorderView");
    setGeometry(frame);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_pBorderView = new QWidget(this);
    m_pBorderView->setGeometry(rect());
    m_pBorderView->setStyleSheet("border: 2px solid #e0a000; border-radius: 4px;");
    m_pBorderImage = new QLabel(m_pBorderView);
    m_pBorderImage->setGeometry(rect());
}

void ServiceBorderView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_pBorderView->setGeometry(rect());
    m_pBorderImage->setGeometry(rect());
}

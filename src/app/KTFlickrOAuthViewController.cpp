/*
 * Builds a small white panel with two notes and two buttons, and passes the button clicks to a
 * delegate. The panel widget is made without a parent and deleted by the controller, while the
 * labels and buttons are its children and go with it. Without a delegate, a click has no effect.
 */
#include "app/KTFlickrOAuthViewController.h"

#include "app/AppText.h"
#include "app/KTSettingsPageSupport.h"

#include <QLabel>
#include <QPushButton>

KTFlickrOAuthViewController::KTFlickrOAuthViewController() : m_view(new QWidget) {
    m_view->setObjectName("KTFlickrOAuthViewController");
    m_view->setFixedSize(kWidth, kHeight);
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_view->setPalette(palette);
    m_note = new QLabel(m_view);
    m_note->setWordWrap(true);
    m_note->setFont(AppText::tahoma(13));
    m_note->setGeometry(20, 14, kWidth - 40, 44);
    m_clickNote = new QLabel(m_view);
    m_clickNote->setWordWrap(true);
    m_clickNote->setFont(AppText::tahoma(12));
    m_clickNote->setGeometry(20, 62, kWidth - 40, 40);
    m_complete = new QPushButton(m_view);
    // Both buttons start at y = 160 - 44 = 116 and are 28 high, so they end at 144 and leave 16
    // pixels below them.
    m_complete->setGeometry(20, kHeight - 44, 200, 28);
    m_cancel = new QPushButton(m_view);
    m_cancel->setGeometry(240, kHeight - 44, 110, 28);
    // Set-up once loaded: disabled until the page has the token.
    m_complete->setEnabled(false);
    AppText::setPlainText(m_note, SettingsPage::text("FlickrSetting_lblFlickrAuthenticationFormReturn_Text"));
    AppText::setPlainText(m_clickNote,
                          SettingsPage::text("FlickrSetting_lblFlickrAuthenticationFormCompleteAuther_Text"));
    m_cancel->setText(SettingsPage::text("FlickrSetting_btnCancelBackupData_Text"));
    m_complete->setText(SettingsPage::text("FlickrSetting_btnFlickrAuthenticationCompleteAuthentication_Text"));
    connect(m_complete, &QPushButton::clicked, this, [this] { onCompleteAuthorization(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { onCancel(); });
}

KTFlickrOAuthViewController::~KTFlickrOAuthViewController() {
    m_pDelegate = nullptr;
    // The panel may have been placed in a parent that is already destroyed; the QPointer is then
    // null and the delete does nothing.
    delete m_view.data();
}

void KTFlickrOAuthViewController::onCompleteAuthorization() {
    if (m_pDelegate) m_pDelegate->flickrOAuthReceivedToken(this);
}

void KTFlickrOAuthViewController::onCancel() {
    if (m_pDelegate) m_pDelegate->flickrOAuthCanceledToken(this);
}

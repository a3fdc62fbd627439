/*
 * Builds a small white panel that asks whether a backup should be terminated and passes the answer
 * to a delegate. The constructor lays out a title and two buttons; their clicks reach onDelete and
 * onBack, which both call controllerShouldTerminateBackup, with true and false respectively. With
 * no delegate set, a click does nothing.
 */
#include "app/KTBackupTerminationController.h"

#include "app/AppText.h"
#include "app/ImageNames.h"
#include "app/KTSettingsPageSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

KTBackupTerminationController::KTBackupTerminationController() : m_view(new QWidget) {
    m_view->setObjectName("KTBackupTerminationController");
    m_view->setFixedSize(kWidth, kHeight);
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_view->setPalette(palette);

    m_title = new QLabel(m_view);
    m_title->setWordWrap(true);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setFont(AppText::tahoma(13));
    m_title->setGeometry(20, 16, kWidth - 40, 70);
    m_backButton = new QPushButton(m_view);
    // With kWidth 420 this button spans x 100 to 200 and the delete button 220 to 320, leaving 20
    // pixels around the centre.
    m_backButton->setGeometry(kWidth / 2 - 110, kHeight - 46, 100, 28);
    ImageNames::setImage(m_backButton, "RoundButton.png");
    m_deleteButton = new QPushButton(m_view);
    m_deleteButton->setFlat(true);
    m_deleteButton->setCursor(Qt::PointingHandCursor);
    m_deleteButton->setGeometry(kWidth / 2 + 10, kHeight - 46, 100, 28);
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { onDelete(); });
    connect(m_backButton, &QPushButton::clicked, this, [this] { onBack(); });
    initializeAllStaticStrings();
}

KTBackupTerminationController::~KTBackupTerminationController() {
    m_delegate = nullptr;
    // The title and buttons are children of m_view and go with it. The QPointer is null if the
    // view was already destroyed, and deleting null does nothing.
    delete m_view.data();
}

void KTBackupTerminationController::initializeAllStaticStrings() {
    AppText::setPlainText(m_title, SettingsPage::text("GmailSetting_TerminateConfirmation_Text"));
    m_backButton->setText(SettingsPage::text("LockModeConfirmation_btnNo_Text"));
    m_deleteButton->setText(SettingsPage::text("GmailSetting_TerminateConfirmation_btnYes_Text"));
    m_deleteButton->setStyleSheet("QPushButton { color: rgb(205, 28, 33); border: none; background: transparent; }");
}

void KTBackupTerminationController::onDelete() {
    if (m_delegate) m_delegate->controllerShouldTerminateBackup(this, true);
}

void KTBackupTerminationController::onBack() {
    if (m_delegate) m_delegate->controllerShouldTerminateBackup(this, false);
}

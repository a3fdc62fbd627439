#include "app/KTExitAppConfirmationController.h"

#include "app/AppText.h"
#include "app/KTExitConfirmDelegate.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace {
using AppText::text;
}  // namespace

KTExitAppConfirmationController::KTExitAppConfirmationController(QWidget* parentWindow) {
    // Inside the main window, where the window manager cannot move it away;
    // a window of its own only when there is no main window.
    m_window = new QWidget(parentWindow, parentWindow ? Qt::Widget : Qt::Window);
    m_window->setObjectName("KTExitAppConfirmationController");
    m_window->setFixedSize(kWidth, kHeight);

    m_exitNote = new QLabel(m_window);
    m_exitNote->setGeometry(20, 18, kWidth - 40, 72);
    m_exitNote->setWordWrap(true);
    m_exitNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_cancelButton = new QPushButton(m_window);
    m_cancelButton->setGeometry(kWidth - 220, kHeight - 44, 100, 26);
    m_quitButton = new QPushButton(m_window);
    m_quitButton->setGeometry(kWidth - 110, kHeight - 44, 90, 26);
    m_quitButton->setFlat(true);
    m_quitButton->setCursor(Qt::PointingHandCursor);

    connect(m_cancelButton, &QPushButton::clicked, this, &KTExitAppConfirmationController::onCancel);
    connect(m_quitButton, &QPushButton::clicked, this, &KTExitAppConfirmationController::onQuit);
    windowDidLoad();
}

KTExitAppConfirmationController::~KTExitAppConfirmationController() {
    // The delegate goes first: nothing may call back into it from here on.
    m_delegate = nullptr;
    // The window may already be gone with a parent that was destroyed first.
    // It goes later, not now: the delegate may drop this controller from
    // inside the click of one of the window's own buttons.
    if (m_window) {
        m_window->hide();
        m_window->deleteLater();
    }
}

void KTExitAppConfirmationController::windowDidLoad() {
    m_window->setStyleSheet(
        "QWidget#KTExitAppConfirmationController { background-color: white;"
        " border: 1px solid rgb(150, 150, 150); }");
    m_window->setAttribute(Qt::WA_StyledBackground);
    m_window->setAutoFillBackground(true);
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_window->setPalette(palette);

    m_exitNote->setText(text("ExitConfirmationForm_lblExitConfirmationMessage_Text") + "\n" +
                        text("ExitConfirmationForm_lblStopBackupInfo_Text"));
    m_cancelButton->setText(text("ExitConfirmationForm_lblCancel_Text"));
    m_cancelButton->setStyleSheet(
        "QPushButton { background-color: white; border: 1px solid rgb(180, 180, 180);"
        " border-radius: 3px; padding: 2px 8px; }");
    m_quitButton->setText(text("ExitConfirmationForm_lnkYesExit_Text"));
    m_quitButton->setStyleSheet("QPushButton { color: rgb(205, 28, 33); border: none; background: transparent; }");
    // The widths are minimums: a button grows to its text in any language
    // and font; both stay at the right edge, the quit button last.
    const int quitWidth = std::max(90, m_quitButton->sizeHint().width());
    const int cancelWidth = std::max(100, m_cancelButton->sizeHint().width());
    m_quitButton->setGeometry(kWidth - 20 - quitWidth, kHeight - 44, quitWidth, 26);
    m_cancelButton->setGeometry(m_quitButton->x() - 10 - cancelWidth, kHeight - 44, cancelWidth, 26);
}

void KTExitAppConfirmationController::onCancel() {
    if (m_delegate) m_delegate->exitController(this, false);
}

void KTExitAppConfirmationController::onQuit() {
    if (m_delegate) m_delegate->exitController(this, true);
}

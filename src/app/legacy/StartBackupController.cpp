/*
 * Builds a white page on which a red service word is followed directly by a black localised
 * message. The constructor fills the red labels from the fixed word, then uses that word's
 * measured width to place them and, through drawText, the message. Everything is laid out once
 * from fixed positions.
 */
#include "app/legacy/StartBackupController.h"

#include "app/AppText.h"
#include "app/legacy/LegacySupport.h"

#include <QApplication>

namespace {
QFont serviceFont() {
    QFont font = QApplication::font();
    font.setPointSize(13);
    return font;
}
}  // namespace

StartBackupController::StartBackupController(const QRect& frame, QWidget* parent)
    : QWidget(parent),
      m_pStartBackupView(new QWidget(this)),
      m_pServiceName(new QLabel(m_pStartBackupView)),
      m_pBreadCrumString(new QLabel(m_pStartBackupView)),
      m_pService("Service") {
    setObjectName("StartBackupController");
    setGeometry(frame);
    m_pStartBackupView->setObjectName("StartBackupView");
    m_pStartBackupView->setGeometry(rect());
    m_pStartBackupView->setAutoFillBackground(true);
    QPalette palette = m_pStartBackupView->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_pStartBackupView->setPalette(palette);
    QPalette red = m_pServiceName->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    for (QLabel* field : {m_pServiceName, m_pBreadCrumString}) {
        field->setFont(serviceFont());
        field->setPalette(red);
        AppText::setPlainText(field, QString::fromStdString(m_pService));
    }
    Legacy::place(m_pBreadCrumString, 20, 420, 300, 20);
    // The message starts 17 points after the word.
    Legacy::place(m_pServiceName, 0, 328, stringXValue(), 18);
    drawText();
}

QSizeF StartBackupController::stringSize(const QString& text) { return AppText::measure(text, serviceFont()); }

// Also serves as the width of the red label, which begins at 0, so the black message begins
// exactly where that label ends. A word 50.6 wide gives 67.6, cut to 67.
int StartBackupController::stringXValue() const {
    return static_cast<int>(stringSize(QString::fromStdString(m_pService)).width() + 17);
}

void StartBackupController::drawText() {
    auto* field = new QLabel(m_pStartBackupView);
    field->setObjectName("AccordingToYourPreferred");
    field->setAttribute(Qt::WA_TranslucentBackground);
    QPalette black = field->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    field->setPalette(black);
    AppText::setPlainText(field, Legacy::text("AccordingToYourPreferred"));
    Legacy::place(field, stringXValue(), 328, 248, 18);
    // A child added to a parent that is already visible stays hidden until shown, so a later call
    // needs this.
    field->show();
    m_scheduleText = field;
}

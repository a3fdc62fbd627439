/*
 * Keeps a lock box and two password fields in step. Clicks, the first set-up and the reset all end
 * in enablePasswordFields, which alone enables, dims, fills or empties the fields. The stored
 * optionals only seed the fields; what the user types stays in the line edits, where the getters
 * read it. Code that sets the box itself must also call enablePasswordFields, because setChecked
 * does not emit the clicked signal.
 */
#include "app/KTDeviceAdvanceOptionsController.h"

#include "app/AppText.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

namespace {

using AppText::text;

// Only the first occurrence turns bold. An empty or absent span, as with a missing translation,
// leaves the text plain.
void makeBold(QTextEdit* view, const QString& span) {
    if (span.isEmpty()) return;
    QTextCursor found = view->document()->find(span);
    if (found.isNull()) return;
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    found.mergeCharFormat(format);
}

QTextEdit* textView(QWidget* parent, const QRect& frame) {
    auto* view = new QTextEdit(parent);
    view->setGeometry(frame);
    view->setReadOnly(true);
    view->setFrameShape(QFrame::NoFrame);
    view->setFont(AppText::tahoma(12));
    view->viewport()->setAutoFillBackground(false);
    return view;
}

// The widget owns its effect, so a later call finds the first one and only changes its strength.
void setOpacity(QWidget* widget, qreal opacity) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

}  // namespace

KTDeviceAdvanceOptionsController::KTDeviceAdvanceOptionsController(std::optional<std::string> password,
                                                                   std::optional<std::string> rePassword)
    : m_pPassword(std::move(password)), m_pRePassword(std::move(rePassword)) {
    m_view = new QWidget;
    m_view->setObjectName("KTDeviceAdvanceOptionsController");
    m_view->resize(400, 150);
    m_lock = new QCheckBox(m_view);
    m_lock->setGeometry(10, 8, 20, 20);
    m_label = textView(m_view, QRect(32, 4, 360, 26));
    m_password = new QLineEdit(m_view);
    m_password->setGeometry(32, 34, 220, 24);
    m_password->setEchoMode(QLineEdit::Password);
    m_rePassword = new QLineEdit(m_view);
    m_rePassword->setGeometry(32, 62, 220, 24);
    m_rePassword->setEchoMode(QLineEdit::Password);
    m_note = textView(m_view, QRect(10, 90, 380, 58));
    QObject::connect(m_lock, &QCheckBox::clicked, m_view, [this] { onLockModeSelected(); });
    loadLocalizedUIElements();
}

KTDeviceAdvanceOptionsController::~KTDeviceAdvanceOptionsController() { delete m_view; }

void KTDeviceAdvanceOptionsController::loadLocalizedUIElements() {
    m_password->setPlaceholderText(text("DeviceViewer_txtPassword_Hint"));
    m_rePassword->setPlaceholderText(text("DeviceViewer_txtRePassword_Hint"));
    const QString bold = text("DeviceViewer_lblPasswordProtect_Text");
    m_label->setPlainText(bold + text("DeviceViewer_lblPasswordProtect_Text1"));
    makeBold(m_label, bold);
    const QString important = text("DeviceViewer_lblImportant_Text");
    // The four texts go in with one arg call, so a percent sign and digit inside a translation is
    // not taken for a placeholder.
    m_note->setPlainText(QString("%1 \n%2 \n\n%3 %4")
                             .arg(text("DeviceViewerPane_lblLockModeInfo_Text_1"),
                                  text("DeviceViewerPane_lblLockModeInfo_Text_2"), important,
                                  text("DeviceViewer_lblImportant_Text_2")));
    makeBold(m_note, important);
    // Tests for a value, not for text: an empty but present password still opens the form with the
    // box ticked.
    if (m_pPassword) {
        enablePasswordFields(true);
        m_lock->setChecked(true);
    } else {
        enablePasswordFields(false);
    }
}

void KTDeviceAdvanceOptionsController::onLockModeSelected() { enablePasswordFields(m_lock->isChecked()); }

void KTDeviceAdvanceOptionsController::enablePasswordFields(bool enable) {
    m_lock->setProperty("imageName", enable ? "C-CheckBoxwithCheckMark-N.png" : "C-CheckBox-N.png");
    m_password->setEnabled(enable);
    m_rePassword->setEnabled(enable);
    setOpacity(m_password, enable ? 1.0 : 0.2);
    setOpacity(m_rePassword, enable ? 1.0 : 0.2);
    if (enable) {
        // Filled from the stored entries, not from what was typed. After a first opening with
        // "abc", switching off and on again gives empty fields, because switching off overwrote
        // the stored pair.
        m_password->setText(QString::fromStdString(m_pPassword.value_or("")));
        m_rePassword->setText(QString::fromStdString(m_pRePassword.value_or("")));
    } else {
        // Turning the lock off forgets what was typed.
        m_password->clear();
        m_rePassword->clear();
        m_pPassword = std::string();
        m_pRePassword = std::string();
    }
}

// Reads the field as it stands, so the result is empty while the lock is off; whether both entries
// match is not checked here.
std::string KTDeviceAdvanceOptionsController::password() const { return m_password->text().toStdString(); }
std::string KTDeviceAdvanceOptionsController::rePassword() const { return m_rePassword->text().toStdString(); }
bool KTDeviceAdvanceOptionsController::lockMode() const { return m_lock->isChecked(); }

void KTDeviceAdvanceOptionsController::resetPasswordFields() {
    m_lock->setChecked(false);
    enablePasswordFields(false);
}

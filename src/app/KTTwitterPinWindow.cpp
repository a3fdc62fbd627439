/*
 * Asks for a PIN in a masked field and passes it, or the cancel, to the delegate. The constructor
 * builds the whole layout and wires the signals: typing runs controlTextDidChange, which keeps
 * Done usable only while there is text, and the two buttons run onDone and onCancel. Neither
 * handler closes the window or clears the field.
 */
#include "app/KTTwitterPinWindow.h"

#include "app/AppText.h"
#include "app/KTSettingsPageSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
using SettingsPage::setFrame;
}

KTTwitterPinWindow::KTTwitterPinWindow() {
    setObjectName("KTTwitterPinWindow");
    setWindowTitle("Pin Window");
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto* label = new QLabel(this);
    label->setFont(AppText::tahoma(12));
    label->setWordWrap(true);
    // The y given to setFrame counts from the bottom, so 100 puts this label above the field at 60
    // and the buttons at 10.
    setFrame(label, QRect(40, 100, 240, 45));
    AppText::setPlainText(label, SettingsPage::text("TwitterSetting_lblEnterPinReceivedFrom_Text"));

    m_pPinTextField = new QLineEdit(this);
    m_pPinTextField->setEchoMode(QLineEdit::Password);
    m_pPinTextField->setFont(AppText::tahoma(12));
    m_pPinTextField->setProperty("tag", 1);
    setFrame(m_pPinTextField, QRect(40, 60, 210, 30));

    auto makeButton = [this](const QString& title, int x) {
        auto* button = new QPushButton(title, this);
        button->setFont(AppText::tahoma(12));
        setFrame(button, QRect(x, 10, buttonWidth(title), 30));
        return button;
    };
    m_pDoneButton = makeButton(SettingsPage::text("BackupSettings_lblDone_Text"), 48);
    // The field starts empty and textChanged speaks only on a change, so the disabled state is set
    // here.
    m_pDoneButton->setEnabled(false);
    m_cancelButton = makeButton(SettingsPage::text("ExitConfirmationForm_lblCancel_Text"), 160);
    connect(m_pDoneButton, &QPushButton::clicked, this, [this] { onDone(); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { onCancel(); });
    connect(m_pPinTextField, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
}

QSizeF KTTwitterPinWindow::stringSize(const QString& text) { return AppText::measure(text, AppText::tahoma(15)); }

int KTTwitterPinWindow::buttonWidth(const QString& title) {
    const int measured = static_cast<int>(stringSize(title).width());
    // A title measuring 60 gives 80, which is not above 80, so the width stays 80; one of 61 jumps
    // to 101.
    return measured + 20 > 80 ? measured + 40 : 80;
}

void KTTwitterPinWindow::controlTextDidChange() { m_pDoneButton->setEnabled(!m_pPinTextField->text().isEmpty()); }

void KTTwitterPinWindow::onDone() {
    if (m_pDelegate) m_pDelegate->twitterPinReceivedTwitterPin(this, m_pPinTextField->text().toStdString());
}

void KTTwitterPinWindow::onCancel() {
    if (m_pDelegate) m_pDelegate->twitterPinCanceledTwitterPin(this);
}

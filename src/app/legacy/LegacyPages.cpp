/*
 * Builds two message pages from plain Qt widgets and localised texts. GetStarted places its
 * widgets by hand; loadServiceName fills them and stores the name that the set-up button later
 * hands to the handler. An event filter on that button swaps the picture as the pointer comes and
 * goes. ServiceSchedule stacks three labels in a layout and fills them while it is being built.
 */
#include "app/legacy/LegacyPages.h"

#include "app/AppText.h"
#include "app/legacy/LegacyRules.h"
#include "app/legacy/LegacySupport.h"

#include <QCursor>
#include <QEvent>
#include <QVBoxLayout>

namespace {
// A service without a key gives an empty string, so its label is blanked instead of keeping the
// previous service's text.
QString keyText(const std::optional<std::string>& key) { return key ? Legacy::text(*key) : QString(); }
}  // namespace

GetStarted::GetStarted(QWidget* parent)
    : QWidget(parent),
      m_pMyLabel(new QLabel(this)),
      m_pTextView(new QTextEdit(this)),
      m_pServiceString(new QLabel(this)),
      m_pSetupBtn(new QPushButton(this)),
      m_pSetupImage(new QLabel(this)) {
    setObjectName("GetStarted");
    resize(655, 470);
    // A plain child widget does not paint its own background, so without this the white set below
    // would not show.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    m_pMyLabel->setFont(AppText::tahoma(16));
    m_pTextView->setReadOnly(true);
    m_pTextView->setFrameStyle(QFrame::NoFrame);
    m_pTextView->setFont(AppText::tahoma(12));
    QPalette red = m_pServiceString->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_pServiceString->setPalette(red);
    m_pSetupBtn->setFlat(true);
    m_pSetupBtn->setCursor(Qt::PointingHandCursor);
    Legacy::place(m_pMyLabel, 20, 420, 600, 30);
    Legacy::place(m_pTextView, 20, 300, 600, 110);
    // The picture spans x 456 to 480 and the caption 484 to 635. The button, 179 wide from 456,
    // also ends at 635 and so covers both; move one and the others must follow.
    Legacy::place(m_pSetupImage, 456, 384, 24, 23);
    Legacy::place(m_pServiceString, 484, 384, 151, 23);
    Legacy::place(m_pSetupBtn, 456, 384, 179, 23);
    Legacy::setImage(m_pSetupImage, "B-Setup-N.png");
    // The button lies over its picture and caption: hover and clicks over either are its own.
    m_pSetupBtn->raise();
    m_pSetupBtn->installEventFilter(this);
    connect(m_pSetupBtn, &QPushButton::clicked, this, [this] { setupBtnPressed(); });
}

void GetStarted::loadServiceName(const std::string& serviceName) {
    AppText::setPlainText(m_pMyLabel, keyText(LegacyRules::myServiceItemKey(serviceName)));
    m_pTextView->setPlainText(QString::fromStdString(serviceName) + " " + Legacy::text("AppMessage_NoDataAvilableMsg") +
                              " \n\n" + Legacy::text("AppMessage_NoDataAvilableMsg1") + ".");
    m_pServiceName = serviceName;
    AppText::setPlainText(m_pServiceString, keyText(LegacyRules::setupServiceBackupKey(serviceName)));
}

void GetStarted::setupBtnPressed() {
    // Before the first loadServiceName the name passed on is empty.
    if (m_setupHandler) m_setupHandler(m_pServiceName, this);
}

bool GetStarted::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pSetupBtn && event->type() == QEvent::Enter) Legacy::setImage(m_pSetupImage, "B-Setup-M.png");
    if (watched == m_pSetupBtn && event->type() == QEvent::Leave) Legacy::setImage(m_pSetupImage, "B-Setup-N.png");
    // Enter and Leave are only observed, not consumed, so the button still does its own hover
    // handling.
    return QWidget::eventFilter(watched, event);
}

ServiceSchedule::ServiceSchedule(QWidget* parent)
    : QWidget(parent),
      m_pToStartBackingCloudTEXT(new QLabel(this)),
      m_pRememberYouAreOnlyAskedTEXT(new QLabel(this)),
      m_pToGetStartedTEXT(new QLabel(this)) {
    setObjectName("ServiceSchedule");
    resize(655, 470);
    auto* layout = new QVBoxLayout(this);
    // This order is the order on screen from top to bottom, and it differs from the order of the
    // members.
    for (QLabel* label : {m_pToGetStartedTEXT, m_pToStartBackingCloudTEXT, m_pRememberYouAreOnlyAskedTEXT}) {
        label->setWordWrap(true);
        label->setFont(AppText::tahoma(13));
        layout->addWidget(label);
    }
    // Takes up the spare height below, which keeps the labels together at the top.
    layout->addStretch(1);
    initializeAllStaticStrings();
}

void ServiceSchedule::initializeAllStaticStrings() {
    AppText::setPlainText(m_pToGetStartedTEXT, Legacy::text("AppMessage_NoData_ToGetStartedMsg"));
    AppText::setPlainText(m_pToStartBackingCloudTEXT, Legacy::text("AppMessagePane_NoServiceConfiguredMsg"));
    AppText::setPlainText(m_pRememberYouAreOnlyAskedTEXT, Legacy::text("AppMessagePane_NoServiceConfiguredMsg_1"));
}

#include "KTStartupPageController.h"

#include "AppText.h"
#include "KTLanguage.h"

#include <QLabel>

namespace {
QLabel* makeText(QWidget* parent, const QRect& frame, qreal size) {
    auto* label = new QLabel(parent);
    label->setGeometry(frame);
    label->setFont(AppText::tahoma(size));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}
QString text(const char* key) { return QString::fromStdString(KTLanguage::localizedString(key).value_or("")); }
}  // namespace

KTStartupPageController::KTStartupPageController(QWidget* parent) : QWidget(parent) {
    setObjectName("KTStartupPageController");
    resize(655, 470);
    m_pToGetStartedTEXT = makeText(this, QRect(20, 20, 615, 40), 18);
    m_pToStartBackingCloudTEXT = makeText(this, QRect(20, 70, 615, 60), 13);
    m_pRememberYouAreOnlyAskedTEXT = makeText(this, QRect(20, 140, 615, 60), 12);
    AppText::setPlainText(m_pToGetStartedTEXT, text("AppMessage_NoData_ToGetStartedMsg"));
    AppText::setPlainText(m_pToStartBackingCloudTEXT, text("AppMessagePane_NoServiceConfiguredMsg_1"));
    // The page's own reminder, written with the page rather than looked up.
    AppText::setPlainText(m_pRememberYouAreOnlyAskedTEXT,
                          "Remember: you are only asked to sign in once for each service.");
}

/*
 * Stacks three wrapped text labels and lays them out again whenever the page is resized. The
 * constructor gives the labels provisional frames, fills in their texts and then calls
 * layoutTexts, which sets the real positions from the wrapped heights.
 */
#include "app/KTStartupPageController.h"

#include "app/AppText.h"

#include <QLabel>

#include <algorithm>

namespace {
QLabel* makeText(QWidget* parent, const QRect& frame, qreal size) {
    auto* label = new QLabel(parent);
    label->setGeometry(frame);
    label->setFont(AppText::tahoma(size));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}
using AppText::text;

// The set-up prompt's bubble walks down the service list and reaches this
// far into the page; the text starts clear of it.
constexpr int kTextLeft = 100;
constexpr int kTextRight = 20;
constexpr int kTextTop = 20;
constexpr int kGap = 10;
}  // namespace

KTStartupPageController::KTStartupPageController(QWidget* parent) : QWidget(parent) {
    setObjectName("KTStartupPageController");
    // Qt holds back the resize event of a widget that is not shown yet, so layoutTexts does not
    // run here while the labels are still null. The width leaves 655 - 100 - 20 = 535 for the
    // texts.
    resize(655, 470);
    m_pToGetStartedTEXT = makeText(this, QRect(kTextLeft, kTextTop, 535, 40), 18);
    m_pToStartBackingCloudTEXT = makeText(this, QRect(kTextLeft, 70, 535, 60), 13);
    m_pRememberYouAreOnlyAskedTEXT = makeText(this, QRect(kTextLeft, 140, 535, 60), 12);
    AppText::setPlainText(m_pToGetStartedTEXT, text("AppMessage_NoData_ToGetStartedMsg"));
    AppText::setPlainText(m_pToStartBackingCloudTEXT, text("AppMessagePane_NoServiceConfiguredMsg_1"));
    AppText::setPlainText(m_pRememberYouAreOnlyAskedTEXT, text("AppMessagePane_NoServiceConfiguredMsg_Reminder"));
    layoutTexts();
}

void KTStartupPageController::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutTexts();
}

// One paragraph under the other, each as tall as its wrapped text.
void KTStartupPageController::layoutTexts() {
    // Never narrower than 100: a page 150 wide would otherwise leave just 30.
    const int width = std::max(this->width() - kTextLeft - kTextRight, 100);
    int y = kTextTop;
    for (QLabel* label : {m_pToGetStartedTEXT, m_pToStartBackingCloudTEXT, m_pRememberYouAreOnlyAskedTEXT}) {
        label->setGeometry(kTextLeft, y, width, label->heightForWidth(width));
        // With label heights 30 and 40 the three tops are 20, 60 and 110.
        y += label->height() + kGap;
    }
}

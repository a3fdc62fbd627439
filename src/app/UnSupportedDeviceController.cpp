/*
 * Builds a fixed-size window from hand-placed widgets and turns each of its three answers into one
 * call on the delegate. Labels carry the texts and the round picture, while transparent buttons on
 * top of them take the clicks. The constructor creates the widgets, connects the buttons and then
 * fills in texts and picture through awakeFromNib(). An event filter on the window and the round
 * button handles closing and the hover picture. No answer is stored here, and without a delegate a
 * click does nothing.
 */
#include "app/UnSupportedDeviceController.h"

#include "app/AppImages.h"
#include "app/AppText.h"
#include "app/UnSupportedDeviceDelegate.h"
#include "common/KTDeviceSettings.h"

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace {

using AppText::text;

// A transparent button laid over a label, the way the window's links work:
// the label shows the text, the button takes the click.
QPushButton* overlayButton(QWidget* parent, const QRect& frame) {
    // Siblings created later are stacked higher, so this must be called after the label it covers
    // has been made, or the label would lie on top.
    auto* button = new QPushButton(parent);
    button->setGeometry(frame);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet("QPushButton { border: none; background: transparent; }");
    return button;
}

QLabel* label(QWidget* parent, const QRect& frame, Qt::Alignment alignment) {
    auto* field = new QLabel(parent);
    field->setGeometry(frame);
    field->setAlignment(alignment);
    field->setWordWrap(true);
    return field;
}

}  // namespace

UnSupportedDeviceController::UnSupportedDeviceController(std::shared_ptr<KTDeviceSettings> device,
                                                         QWidget* parentWindow)
    : m_deviceSettings(std::move(device)) {
    // Frameless: the window stays where its owner places it.
    m_window = new QWidget(parentWindow, Qt::Tool | Qt::FramelessWindowHint);
    m_window->setObjectName("UnSupportedDeviceController");
    m_window->setFixedSize(kWidth, kHeight);
    // The filter is how this class, which is not a widget itself, sees the window's close event.
    m_window->installEventFilter(this);

    m_headerText = label(m_window, QRect(20, 12, kWidth - 40, 24), Qt::AlignLeft | Qt::AlignVCenter);
    QFont header = m_headerText->font();
    header.setBold(true);
    header.setPointSize(header.pointSize() + 2);
    m_headerText->setFont(header);

    m_infoText = label(m_window, QRect(20, 44, kWidth - 40, 70), Qt::AlignLeft | Qt::AlignTop);
    m_errorMsg = label(m_window, QRect(20, 114, kWidth - 40, 32), Qt::AlignCenter);
    m_errorMsg->setStyleSheet("QLabel { color: rgb(205, 28, 33); }");

    // Centred across the window: (400 - 64) / 2 puts the left edge at 168. The picture and its
    // button share this rectangle, so the clickable area is the full square.
    const QRect round((kWidth - 64) / 2, 148, 64, 64);
    m_roundButtonImage = new QLabel(m_window);
    m_roundButtonImage->setGeometry(round);
    m_okBtn = overlayButton(m_window, round);
    // The button covers the picture, so it is the button that receives the Enter and Leave events
    // which switch the image.
    m_okBtn->installEventFilter(this);
    m_okButtonText = label(m_window, QRect(60, 214, kWidth - 120, 20), Qt::AlignCenter);

    // Each link has half the row: German's "ignore" needs more than a third.
    const QRect exitFrame(20, 242, (kWidth - 40) / 2, 20);
    // With a width of 400 the exit link spans 20 to 200 and this one 200 to 380, so the two click
    // areas meet without overlapping.
    const QRect ignoreFrame(kWidth / 2, 242, (kWidth - 40) / 2, 20);
    m_exitText = label(m_window, exitFrame, Qt::AlignLeft | Qt::AlignVCenter);
    m_ignoreButtonText = label(m_window, ignoreFrame, Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel* link : {m_exitText, m_ignoreButtonText}) link->setStyleSheet("QLabel { color: rgb(0, 90, 190); }");
    m_exitBtn = overlayButton(m_window, exitFrame);
    m_ignoreBtn = overlayButton(m_window, ignoreFrame);

    connect(m_okBtn, &QPushButton::clicked, this, &UnSupportedDeviceController::okBtnPressed);
    connect(m_exitBtn, &QPushButton::clicked, this, &UnSupportedDeviceController::exitAppPressed);
    connect(m_ignoreBtn, &QPushButton::clicked, this, &UnSupportedDeviceController::ignorePressed);
    // Must come after all the widgets exist, because it writes to the labels without checking
    // them.
    awakeFromNib();
}

UnSupportedDeviceController::~UnSupportedDeviceController() {
    m_delegate = nullptr;
    // Later, not now: the delegate may drop this controller from inside the
    // click of one of the window's own buttons.
    if (m_window) {
        // m_window is a QPointer and turns null if a parent window has already deleted it. The
        // button is a child of that window, so the one check covers both pointers.
        m_window->removeEventFilter(this);
        m_okBtn->removeEventFilter(this);
        m_window->hide();
        m_window->deleteLater();
    }
}

void UnSupportedDeviceController::awakeFromNib() {
    m_errorMsg->setHidden(true);
    m_exitText->setText(text("Unsupported_Version_Exit_Text"));
    m_ignoreButtonText->setText(text("Unsupported_Version_Ignore_Text"));
    m_okButtonText->setText(text("Unsupported_Version_Button_Text"));
    // Without a title bar the title is shown as the window's first line.
    m_window->setWindowTitle(text("Unsupported_Version_Header_Text"));
    m_headerText->setText(m_window->windowTitle());
    m_infoText->setText(text("Unsupported_Version_Message_Text"));
    m_window->setAutoFillBackground(true);
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_window->setPalette(palette);
    setRoundButtonImage(kNormalImage);
}

void UnSupportedDeviceController::setRoundButtonImage(const std::string& name) {
    // The name is kept beside the pixmap because a label cannot tell which resource its picture
    // came from.
    m_roundButtonImageName = name;
    m_roundButtonImage->setPixmap(AppImages::pixmap(name));
}

void UnSupportedDeviceController::showErrorMessage(const std::string& message) {
    m_errorMsg->setText(QString::fromStdString(message));
    // The line is only 32 pixels high, so a long message may be cut off; the tooltip still gives
    // all of it.
    m_errorMsg->setToolTip(QString::fromStdString(message));
    m_errorMsg->setHidden(false);
}

void UnSupportedDeviceController::okBtnPressed() {
    // The delegate may destroy this controller during the call, so nothing after it may touch a
    // member. The same holds for the other two answers.
    if (m_delegate) m_delegate->controller(this, true);
}

void UnSupportedDeviceController::exitAppPressed() {
    if (m_delegate) m_delegate->controllerShouldExit(this, true);
}

void UnSupportedDeviceController::ignorePressed() {
    if (m_delegate) m_delegate->controllerShouldIgnore(this, true);
}

bool UnSupportedDeviceController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_okBtn) {
        // The hover events are only observed: control falls through to the base filter, which
        // returns false, so the button still handles them.
        if (event->type() == QEvent::Enter) setRoundButtonImage(kHoverImage);
        if (event->type() == QEvent::Leave) setRoundButtonImage(kNormalImage);
    } else if (watched == m_window && event->type() == QEvent::Close) {
        event->setAccepted(windowShouldClose());
        // False lets the event go on to the window, which then closes. If windowShouldClose() ever
        // returned false, the event would be ignored and swallowed here.
        return !windowShouldClose();
    }
    return QObject::eventFilter(watched, event);
}

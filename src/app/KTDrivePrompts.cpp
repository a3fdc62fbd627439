/*
 * Builds three views around the state of the backup drive: a prompt before overwriting, a notice
 * that the drive is full and a page for when no drive is connected. Each controller creates its
 * widgets under one parentless view in its constructor and deletes that view in its destructor.
 * Answers to the prompt and most clicks on the notice go to a delegate, which decides what happens
 * next. The shop link and the logo instead look up an address and open it through
 * DeviceViewsDesktop.
 */
#include "app/KTDrivePrompts.h"

#include "app/AppText.h"
#include "app/DeviceViewsDesktop.h"
#include "app/ImageNames.h"
#include "appcore/KTUtilities.h"
#include "common/KTApplicationLinksSettings.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace {

const QColor kRed(205, 28, 33);

using AppText::text;

QLabel* label(QWidget* parent, const QRect& frame, qreal size) {
    auto* l = new QLabel(parent);
    l->setGeometry(frame);
    l->setFont(AppText::tahoma(size));
    l->setWordWrap(true);
    return l;
}

QPushButton* linkButton(QWidget* parent, const QRect& frame) {
    auto* b = new QPushButton(parent);
    b->setGeometry(frame);
    b->setFlat(true);
    b->setStyleSheet("QPushButton { border: none; background: transparent; text-align: left; }");
    b->setFont(AppText::tahoma(13));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

void openLink(const std::optional<std::string>& address) {
    // A missing or malformed address opens nothing.
    if (!address || address->empty()) return;
    // Strict mode makes a malformed address invalid instead of repairing it.
    const QUrl url(QString::fromStdString(*address), QUrl::StrictMode);
    // The scheme is checked as well, because a bare word such as "shop" parses as a valid relative
    // URL.
    if (url.isValid() && !url.scheme().isEmpty()) DeviceViewsDesktop::openUrl(url);
}

// Takes the getter as a member pointer, so one function serves each link. The set is fetched at
// every call, and a missing set gives no value, which openLink ignores.
std::optional<std::string> link(const KTApplicationLinksSettings::Text& (KTApplicationLinksSettings::*field)() const) {
    auto links = KTUtilities::applicationLinks();
    if (!links) return std::nullopt;
    // Returned by value, so the text stays valid after the local links object is gone.
    return ((*links).*field)();
}

}  // namespace

// --- Overwrite prompt ---------------------------------------------------------------------------

KTDeviceOverwriteViewController::KTDeviceOverwriteViewController(KTDeviceOverwriteDelegate* delegate)
    : m_pDelegate(delegate) {
    m_view = new QWidget;
    m_view->setObjectName("KTDeviceOverwriteViewController");
    m_view->setAutoFillBackground(true);
    m_view->resize(360, 150);
    // The note spans 20 to 340, and the overwrite button below ends at the same right edge, 250 +
    // 90 = 340.
    m_note = label(m_view, QRect(20, 16, 320, 70), 13);
    m_cancel = new QPushButton(m_view);
    m_cancel->setGeometry(150, 104, 90, 28);
    m_overwrite = new QPushButton(m_view);
    m_overwrite->setGeometry(250, 104, 90, 28);
    AppText::setPlainText(m_note, text("LockModeConfirmation_lblMessage_Text"));
    m_cancel->setText(text("LockModeConfirmation_btnNo_Text"));
    m_overwrite->setText(text("LockModeConfirmation_lblYes_Text"));
    ButtonTextColor::setTextColor(m_overwrite, kRed);
    QObject::connect(m_cancel, &QPushButton::clicked, m_view, [this] { onCancel(); });
    QObject::connect(m_overwrite, &QPushButton::clicked, m_view, [this] { onOverwrite(); });
}

KTDeviceOverwriteViewController::~KTDeviceOverwriteViewController() {
    // Cleared before the view goes, so a click signal during teardown meets the null check and not
    // the delegate.
    m_pDelegate = nullptr;
    delete m_view;
}

void KTDeviceOverwriteViewController::onCancel() {
    // The prompt only reports the answer and stays open; closing it is up to the delegate. Without
    // a delegate the click does nothing.
    if (m_pDelegate) m_pDelegate->controller(this, false);
}

void KTDeviceOverwriteViewController::onOverwrite() {
    if (m_pDelegate) m_pDelegate->controller(this, true);
}

// --- Drive-full notice --------------------------------------------------------------------------

KTDeviceFullViewController::KTDeviceFullViewController(KTDeviceFullDelegate* delegate)
    : m_pDeviceFullDelegate(delegate) {
    m_view = new QWidget;
    m_view->setObjectName("KTDeviceFullViewController");
    m_view->setAutoFillBackground(true);
    QPalette palette = m_view->palette();
    // The automatic background fill paints with the Window colour, so this is what makes the
    // notice white.
    palette.setColor(QPalette::Window, Qt::white);
    m_view->setPalette(palette);
    m_view->resize(220, 100);
    // The single-line layout; a long caption moves to two lines.
    m_caption = label(m_view, QRect(48, 20, 156, 20), 13);
    m_setup = linkButton(m_view, QRect(59, 46, 120, 18));
    m_upperLine = new QFrame(m_view);
    m_upperLine->setGeometry(61, 64, 96, 1);
    m_upperLine->setFrameShape(QFrame::HLine);
    m_shop = linkButton(m_view, QRect(59, 70, 120, 18));
    m_lowerLine = new QFrame(m_view);
    m_lowerLine->setGeometry(62, 88, 96, 1);
    m_lowerLine->setFrameShape(QFrame::HLine);
    m_close = new QPushButton(QStringLiteral("\u00d7"), m_view);
    m_close->setGeometry(196, 4, 20, 20);
    m_close->setFlat(true);
    QObject::connect(m_close, &QPushButton::clicked, m_view, [this] {
        // The delegate is read at the click, not at connection time, and nothing happens when
        // there is none.
        if (m_pDeviceFullDelegate) m_pDeviceFullDelegate->closeDeviceFullPopup();
    });
    QObject::connect(m_setup, &QPushButton::clicked, m_view, [this] {
        if (m_pDeviceFullDelegate) m_pDeviceFullDelegate->setupAnotherDevice();
    });
    // Needs no delegate and captures nothing; the address is looked up at the click, so a later
    // change of the links takes effect.
    QObject::connect(m_shop, &QPushButton::clicked, m_view,
                     [] { openLink(link(&KTApplicationLinksSettings::shopForNewDeviceURL)); });
    // Last, because it measures and resizes the buttons and lines created above.
    initializeAllStaticStrings();
}

KTDeviceFullViewController::~KTDeviceFullViewController() { delete m_view; }

QSizeF KTDeviceFullViewController::sizeOfString(const QString& string) const {
    return AppText::measure(string, AppText::tahoma(13));
}

void KTDeviceFullViewController::initializeAllStaticStrings() {
    AppText::setPlainText(m_caption, text("DeviceFullNotificationForm_lblCaption_Text"));
    m_shop->setText(text("DeviceFullNotificationForm_lblLinkOrderNow_Text"));
    m_setup->setText(text("DeviceFullNotificationForm_lblLink_Text"));
    // Button and line both follow the text's width. A text 120 wide gives a button of 130 and a
    // line of 120 - 24 = 96, the line's starting length.
    const qreal shop = sizeOfString(m_shop->text()).width();
    m_shop->resize(static_cast<int>(shop + 10), m_shop->height());
    m_lowerLine->resize(static_cast<int>(shop - 24), m_lowerLine->height());
    const qreal setup = sizeOfString(m_setup->text()).width();
    m_setup->resize(static_cast<int>(setup + 10), m_setup->height());
    m_upperLine->resize(static_cast<int>(setup - 24), m_upperLine->height());
    // The caption's frame is 156 wide, so 150 leaves a little room before the text would wrap out
    // of its 20 high single line.
    if (sizeOfString(m_caption->text()).width() > 150) {
        // Two lines of caption: the links move down (top-left coordinates of the 100-high notice).
        m_caption->setGeometry(48, 100 - 56 - 36, 156, 36);
        m_shop->move(59, 100 - 21 - m_shop->height());
        m_setup->move(59, 100 - 39 - m_setup->height());
        m_upperLine->move(61, 100 - 47);
        m_lowerLine->move(62, 100 - 24);
        m_view->setProperty("twoLineCaption", true);
    }
}

// --- Empty-drive page ---------------------------------------------------------------------------

KTEmptyDeviceViewController::KTEmptyDeviceViewController() {
    m_view = new QWidget;
    m_view->setObjectName("KTEmptyDeviceViewController");
    m_view->resize(981, 650);
    m_topbarTitle = label(m_view, QRect(20, 16, 940, 28), 18);
    m_logo = new QPushButton(m_view);
    m_logo->setGeometry(20, 560, 140, 60);
    m_logo->setFlat(true);
    m_logo->setCursor(Qt::PointingHandCursor);
    ImageNames::setImage(m_logo, "I-PageLogo.png");
    QObject::connect(m_logo, &QPushButton::clicked, m_view, [this] { onKelvodaLogo(); });
    initializeAllStaticStrings();
}

KTEmptyDeviceViewController::~KTEmptyDeviceViewController() { delete m_view; }

void KTEmptyDeviceViewController::initializeAllStaticStrings() {
    // No drive is connected: the title asks for one (the header's "set up a
    // service for this drive" belongs to a drive that is there).
    AppText::setPlainText(m_topbarTitle, text("AppMessage_NoDeviceConnectedMsg_GettingStarted"));
    const char* const keys[] = {"AppMessage_NoDeviceConnectedMsg", "AppMessage_NoDeviceConnectedMsg_1",
                                "AppMessage_NoDeviceConnectedMsg_2", "AppMessage_NoDeviceConnectedMsg_3",
                                "AppMessage_NoDeviceConnectedMsg_4"};
    int y = 70;
    // Each text is 40 high and the step is 56, leaving gaps of 16. The labels are kept in no
    // member and belong to m_view, so a second run would lay a new set over the first. After five
    // texts y is 70 + 5 * 56 = 350, where the closing sentence goes.
    for (const char* key : keys) {
        AppText::setPlainText(label(m_view, QRect(40, y, 900, 40), 13), text(key));
        y += 56;
    }
    m_ifYouDontHave = label(m_view, QRect(40, y, 900, 40), 13);
    m_here = label(m_view, QRect(40, y, 900, 40), 13);
    // It shares its frame with m_ifYouDontHave and was created later, so it would lie on top;
    // lowering it keeps that sentence in front.
    m_here->lower();
    // Starts at 180, to the right of the logo, which ends at 20 + 140 = 160.
    AppText::setPlainText(label(m_view, QRect(180, 590, 760, 20), 11), text("AppMessage_Copyright_Text"));

    // Any removable drive serves: the page says so, and sends nobody off to
    // buy one.
    AppText::setPlainText(m_ifYouDontHave, text("AppMessage_NoDeviceConnectedMsg_5"));
}

// With no links or an unusable address the click has no effect, as openLink then returns without
// opening anything.
void KTEmptyDeviceViewController::onKelvodaLogo() { openLink(link(&KTApplicationLinksSettings::kelvodaWebURL)); }

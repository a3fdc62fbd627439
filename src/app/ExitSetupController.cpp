/*
 * Builds and runs the page that asks whether to quit set-up. loadWindowContent creates the
 * widgets, then awakeFromNib fills in texts and colours and sets up the hover area, so that order
 * must hold. The two buttons report to the delegate, which decides what happens next, and the page
 * itself closes nothing. Hovering over the quit area swaps the picture behind the Quit button.
 */
#include "app/ExitSetupController.h"

#include "app/AppImages.h"
#include "app/KTFirstLaunchWizardTrackingArea.h"
#include "app/WelcomeSetupController.h"

#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace {
// Ties the quit area made in loadWindowContent to the lookup in updateTrackingAreas; both must use
// the same tag.
constexpr int kQuitAreaTag = 5556;
constexpr const char* kRoundButton = "RoundButton.png";
constexpr const char* kRoundButtonHover = "RoundButton_Hover.png";
}  // namespace

ExitSetupController::ExitSetupController(const QString& windowNibName) : KTFirstLaunchWizardPage(windowNibName) {}

ExitSetupController::~ExitSetupController() {
    // The hover areas call into this page: they go before its window does.
    delete m_pTrackingMouseOverArea;
}

void ExitSetupController::loadWindowContent(QWidget* window) {
    window->setFixedSize(460, 250);

    m_pStratharborSetup = new QLabel(window);
    m_pStratharborSetup->setGeometry(0, 0, 460, 30);
    m_pStratharborSetup->setAlignment(Qt::AlignCenter);
    // Without this a label does not paint its Window colour, and the grey of the title strip would
    // not show.
    m_pStratharborSetup->setAutoFillBackground(true);
    QPalette titleBar = m_pStratharborSetup->palette();
    titleBar.setColor(QPalette::Window, QColor(236, 236, 236));
    m_pStratharborSetup->setPalette(titleBar);

    m_pAreYouSureQiutText = new QLabel(window);
    m_pAreYouSureQiutText->setGeometry(30, 50, 400, 80);
    m_pAreYouSureQiutText->setWordWrap(true);
    m_pAreYouSureQiutText->setAlignment(Qt::AlignCenter);
    QFont question = m_pAreYouSureQiutText->font();
    question.setPointSize(13);
    question.setBold(true);
    m_pAreYouSureQiutText->setFont(question);

    m_pBackBtn = new QPushButton(window);
    m_pBackBtn->setGeometry(62, 158, 140, 36);

    auto* quitArea = new QWidget(window);
    quitArea->setGeometry(258, 156, 140, 40);
    setTag(quitArea, kQuitAreaTag);
    // Created before the button, so it lies beneath it: the transparent button shows this picture
    // and still takes the clicks.
    m_pQuitBtnImage = new QLabel(quitArea);
    m_pQuitBtnImage->setGeometry(0, 0, 140, 40);
    m_pQuitBtnImage->setScaledContents(true);
    setQuitImage(kRoundButton);
    m_pQuitBtn = new QPushButton(quitArea);
    m_pQuitBtn->setGeometry(0, 0, 140, 40);
    m_pQuitBtn->setFlat(true);
    m_pQuitBtn->setStyleSheet("background: transparent; border: none; color: white; font-weight: bold;");
    // What each answer means, under its button.
    auto hint = [window](int x) {
        auto* label = new QLabel(window);
        // Centres the hint under its 140-wide button: for x = 62 it spans 42 to 222, middle 132,
        // which is also 62 + 70. Moving a button means passing its new x here.
        label->setGeometry(x - 20, 200, 180, 36);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        label->setWordWrap(true);
        QFont small = label->font();
        small.setPointSize(8);
        label->setFont(small);
        label->setStyleSheet("color: #666666;");
        return label;
    };
    m_pNoBackText = hint(62);
    m_pQuitText = hint(258);

    connect(m_pQuitBtn, &QPushButton::clicked, this, [this] { quitButtonPressed(); });
    connect(m_pBackBtn, &QPushButton::clicked, this, [this] { backButtonPressed(); });
}

void ExitSetupController::awakeFromNib() {
    // Everything below works on widgets that loadWindowContent has created.
    makeBackgroundWhite(window());
    initializeAllStaticStrings();
    // Back: white cell, text in the wizard's red.
    const QColor red = WelcomeSetupController::cancelTitleColor();
    QPalette palette = m_pBackBtn->palette();
    palette.setColor(QPalette::Button, Qt::white);
    palette.setColor(QPalette::ButtonText, red);
    m_pBackBtn->setPalette(palette);
    // The colours are given again as a style sheet, which takes precedence over the palette where
    // a style would ignore it.
    m_pBackBtn->setStyleSheet(QString("background-color: white; color: %1;").arg(red.name()));
    updateTrackingAreas();
}

void ExitSetupController::initializeAllStaticStrings() {
    m_pAreYouSureQiutText->setText(localized("FirstLaunch.CancelInstallation.Text"));
    m_pQuitBtn->setText(localized("FirstLaunch.CancelInstallation.YesButton.Label"));
    m_pBackBtn->setText(localized("FirstLaunch.CancelInstallation.BackButton.Label"));
    m_pStratharborSetup->setText(localized("FirstLaunch.ScreenTitle.Text"));
    m_pQuitText->setText(localized("FirstLaunch.CancelInstallation.Quit.Hint.Text"));
    m_pNoBackText->setText(localized("FirstLaunch.CancelInstallation.Back.Hint.Text"));
    // Copies the strip's text, so it must follow the line that sets that label.
    window()->setWindowTitle(m_pStratharborSetup->text());
}

void ExitSetupController::updateTrackingAreas() {
    // Further calls keep the existing hover area, so enter and exit are not reported twice.
    if (m_pTrackingMouseOverArea) return;
    QWidget* area = viewWithTag(kQuitAreaTag);
    if (!area) return;
    m_pTrackingMouseOverArea = new KTFirstLaunchWizardTrackingArea(
        area, [this](const QPoint& p) { mouseEntered(p); }, [this](const QPoint& p) { mouseExited(p); });
    // As a child of the page it would be deleted by QObject's destructor at the latest; the page's
    // own destructor deletes it sooner, which also takes it off the child list.
    m_pTrackingMouseOverArea->setParent(this);
}

void ExitSetupController::quitButtonPressed() {
    // The local copy keeps the delegate alive through the call, even if the call replaces or
    // clears the page's delegate. Without a delegate the click does nothing.
    if (auto delegate = m_pDelegate) delegate->exitSetupControllerExit(this, nullptr);
}

void ExitSetupController::backButtonPressed() {
    if (auto delegate = m_pDelegate) delegate->exitSetupController(this, nullptr);
}

void ExitSetupController::windowCloseRequested(QCloseEvent* event) {
    // The question must be answered with Quit or Back.
    event->ignore();
}

void ExitSetupController::mouseEntered(const QPoint&) { setQuitImage(kRoundButtonHover); }

void ExitSetupController::mouseExited(const QPoint&) { setQuitImage(kRoundButton); }

void ExitSetupController::setQuitImage(const char* name) {
    m_pQuitBtnImage->setPixmap(AppImages::pixmap(name));
    // A pixmap does not know its file, so the name is kept beside it for whoever needs to tell
    // which picture shows.
    m_pQuitBtnImage->setProperty("imageName", QString::fromLatin1(name));
}

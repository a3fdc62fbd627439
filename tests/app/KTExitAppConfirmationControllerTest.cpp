// The quit confirmation: its texts, and the answers it hands its delegate.
#include "app/KTExitAppConfirmationController.h"
#include "app/KTExitConfirmDelegate.h"
#include "AppTestSupport.h"
#include "ShellWindowsTestSupport.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vector>

namespace {

using shelltest::ShellWindowTest;

// The pointer is kept for comparison only. Once the delegate has released the controller it must
// not be followed.
struct Answer {
    KTExitAppConfirmationController* controller;
    bool shouldExitApp;
};

// With releaseController set, the controller is deleted inside its own callback. The answer is
// stored first, and the pointer is not used after the delete.
class RecordingDelegate : public KTExitConfirmDelegate {
public:
    void exitController(KTExitAppConfirmationController* controller, bool shouldExitApp) override {
        answers.push_back({controller, shouldExitApp});
        if (releaseController) delete controller;
    }
    std::vector<Answer> answers;
    bool releaseController = false;
};

class KTExitAppConfirmationControllerTest : public ShellWindowTest {};

TEST_F(KTExitAppConfirmationControllerTest, ShowsTheNoteAndTheTwoButtons) {
    KTExitAppConfirmationController controller;
    // The note is two texts joined by a line break.
    EXPECT_EQ(controller.outlet_exitNote()->text().toStdString(),
              text("ExitConfirmationForm_lblExitConfirmationMessage_Text") + "\n" +
                  text("ExitConfirmationForm_lblStopBackupInfo_Text"));
    EXPECT_EQ(controller.outlet_cancelButton()->text().toStdString(), text("ExitConfirmationForm_lblCancel_Text"));
    EXPECT_EQ(controller.outlet_quitButton()->text().toStdString(), text("ExitConfirmationForm_lnkYesExit_Text"));
    // Equal texts alone could both be empty, so one is checked for content.
    EXPECT_FALSE(controller.outlet_cancelButton()->text().isEmpty());
    EXPECT_TRUE(controller.outlet_quitButton()->styleSheet().contains("color: rgb(205, 28, 33)"));
    EXPECT_EQ(controller.window()->palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_FALSE(controller.window()->isVisible());
}

// One controller answers both clicks, in click order: the first answer does not use it up.
TEST_F(KTExitAppConfirmationControllerTest, CancelAndQuitAnswerTheDelegate) {
    RecordingDelegate delegate;
    KTExitAppConfirmationController controller;
    controller.setDelegate(&delegate);
    EXPECT_EQ(controller.delegate(), &delegate);

    controller.outlet_cancelButton()->click();
    controller.outlet_quitButton()->click();
    ASSERT_EQ(delegate.answers.size(), 2u);
    EXPECT_EQ(delegate.answers[0].controller, &controller);
    EXPECT_FALSE(delegate.answers[0].shouldExitApp);
    EXPECT_EQ(delegate.answers[1].controller, &controller);
    EXPECT_TRUE(delegate.answers[1].shouldExitApp);
}

// Without a delegate a click must neither crash nor have an effect; the test passes by getting
// through both.
TEST_F(KTExitAppConfirmationControllerTest, WithoutADelegateTheButtonsDoNothing) {
    KTExitAppConfirmationController controller;
    controller.outlet_cancelButton()->click();
    controller.outlet_quitButton()->click();
    EXPECT_EQ(controller.delegate(), nullptr);
}

TEST_F(KTExitAppConfirmationControllerTest, AsAChildOfTheMainWindowAndReleasedFromItsOwnButton) {
    QMainWindow main;
    main.resize(780, 520);
    main.show();
    RecordingDelegate delegate;
    delegate.releaseController = true;
    // Created with new and not deleted here, because the delegate deletes it during the click.
    auto* controller = new KTExitAppConfirmationController(&main);
    // A QPointer turns null when its widget is destroyed, so it can be asked after the controller
    // has gone.
    QPointer<QWidget> window = controller->window();
    EXPECT_EQ(window->parentWidget(), &main);
    controller->setDelegate(&delegate);
    window->move(main.geometry().center() - QPoint(KTExitAppConfirmationController::kWidth / 2, 80));
    window->show();
    ASSERT_TRUE(apptest::waitUntil([&] { return window->isVisible(); }));
    EXPECT_TRUE(apptest::saveScreenshot(window, "exit_confirmation"));

    // The root window controller drops the controller inside the answer.
    controller->outlet_quitButton()->click();
    ASSERT_EQ(delegate.answers.size(), 1u);
    EXPECT_TRUE(delegate.answers[0].shouldExitApp);
    // The window goes once the event loop gets to it (here, at once).
    EXPECT_FALSE(window.isNull());
    // Runs the waiting deletions now instead of returning to an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

TEST_F(KTExitAppConfirmationControllerTest, TheWindowMayGoFirstWithItsParent) {
    auto main = std::make_unique<QMainWindow>();
    KTExitAppConfirmationController controller(main.get());
    // Destroying the parent also destroys the child window. The controller has to notice, or its
    // own destructor would touch a dead widget when the test ends.
    main.reset();
    EXPECT_EQ(controller.window(), nullptr);
}

}  // namespace

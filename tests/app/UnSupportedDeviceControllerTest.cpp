// The newer-version drive window: its texts and pictures, and the answers
// it hands its delegate.
#include "app/AppImages.h"
#include "app/UnSupportedDeviceController.h"
#include "app/UnSupportedDeviceDelegate.h"
#include "AppTestSupport.h"
#include "common/KTDeviceSettings.h"
#include "ShellWindowsTestSupport.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using shelltest::ShellWindowTest;

// One delegate callback as it arrived. The controller pointer is not owned and dangles once
// releaseOnIgnore has deleted the controller, so compare it only while the controller is known to
// be alive.
struct Call {
    std::string operation;
    UnSupportedDeviceController* controller;
    bool value;
};

// Notes every callback first and only then acts on it, so the entry is there even when the
// reaction changes or deletes the controller.
class RecordingDelegate : public UnSupportedDeviceDelegate {
public:
    void controller(UnSupportedDeviceController* c, bool setToUpgrade) override {
        calls.push_back({"setToUpgrade", c, setToUpgrade});
        // Runs inside the button's click, which lets a test stand in for an owner that answers the
        // upgrade request on the spot.
        if (onUpgrade) onUpgrade(c);
    }
    void controllerShouldExit(UnSupportedDeviceController* c, bool shouldExit) override {
        calls.push_back({"shouldExit", c, shouldExit});
    }
    void controllerShouldIgnore(UnSupportedDeviceController* c, bool shouldIgnore) override {
        calls.push_back({"shouldIgnore", c, shouldIgnore});
        // Works only for a controller made with new; one on the stack would be destroyed a second
        // time at the end of its scope. Nothing may use the pointer after this.
        if (releaseOnIgnore) delete c;
    }
    std::vector<Call> calls;
    std::function<void(UnSupportedDeviceController*)> onUpgrade;
    bool releaseOnIgnore = false;
};

std::shared_ptr<KTDeviceSettings> newerDrive() {
    auto drive = std::make_shared<KTDeviceSettings>();
    drive->setVersion(std::string("9.9"));
    return drive;
}

// The base fixture switches to English and drops the live configuration before each test, so
// text() and the window read the same language.
class UnSupportedDeviceControllerTest : public ShellWindowTest {};

TEST_F(UnSupportedDeviceControllerTest, ShowsTheExplanationAndTheThreeAnswers) {
    auto drive = newerDrive();
    UnSupportedDeviceController controller(drive);
    // Compares the pointers: the controller must keep the very object it was given, not a copy of
    // it.
    EXPECT_EQ(controller.deviceSettings(), drive);
    EXPECT_EQ(controller.window()->windowTitle().toStdString(), text("Unsupported_Version_Header_Text"));
    EXPECT_EQ(controller.headerText()->text().toStdString(), text("Unsupported_Version_Header_Text"));
    EXPECT_EQ(controller.infoText()->text().toStdString(), text("Unsupported_Version_Message_Text"));
    EXPECT_EQ(controller.outlet_OkButtonText()->text().toStdString(), text("Unsupported_Version_Button_Text"));
    EXPECT_EQ(controller.outlet_exitText()->text().toStdString(), text("Unsupported_Version_Exit_Text"));
    EXPECT_EQ(controller.outlet_ignoreButtonText()->text().toStdString(), text("Unsupported_Version_Ignore_Text"));
    // text() gives an empty string for an unknown key, so the equality check above could hold
    // between two empty strings. This rules that out for the message.
    EXPECT_FALSE(controller.infoText()->text().isEmpty());
    // The window is not shown in this test, so isVisible would be false for every label. isHidden
    // tells whether this one was hidden explicitly.
    EXPECT_TRUE(controller.outlet_errorMsg()->isHidden());
    EXPECT_EQ(controller.window()->palette().color(QPalette::Window), QColor(Qt::white));
    // Frameless: nothing to drag it by.
    EXPECT_TRUE(controller.window()->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(controller.roundButtonImageName(), UnSupportedDeviceController::kNormalImage);
    ASSERT_NE(controller.roundButtonImage()->pixmap().isNull(), true);
}

TEST_F(UnSupportedDeviceControllerTest, EachAnswerGoesToItsDelegateOperationWithYes) {
    struct Case {
        // A getter rather than a button, since every case builds its own controller and the button
        // exists only then.
        std::function<QPushButton*(UnSupportedDeviceController&)> button;
        std::string operation;
    };
    const std::vector<Case> cases = {
        {[](UnSupportedDeviceController& c) { return c.okBtn(); }, "setToUpgrade"},
        {[](UnSupportedDeviceController& c) { return c.exitBtn(); }, "shouldExit"},
        {[](UnSupportedDeviceController& c) { return c.ignoreBtn(); }, "shouldIgnore"},
    };
    for (const auto& c : cases) {
        RecordingDelegate delegate;
        UnSupportedDeviceController controller(newerDrive());
        controller.setDelegate(&delegate);
        c.button(controller)->click();
        // Exactly one entry also proves that the click did not reach the other two operations.
        ASSERT_EQ(delegate.calls.size(), 1u) << c.operation;
        EXPECT_EQ(delegate.calls[0].operation, c.operation);
        EXPECT_EQ(delegate.calls[0].controller, &controller);
        EXPECT_TRUE(delegate.calls[0].value);
    }
}

TEST_F(UnSupportedDeviceControllerTest, UpgradeWithoutAnUpdateShowsTheErrorLineAndTheWindowStays) {
    RecordingDelegate delegate;
    // What the root window controller does when no update is available.
    delegate.onUpgrade = [](UnSupportedDeviceController* c) {
        c->showErrorMessage(KTLanguage::localizedString("Error_600").value_or(""));
    };
    UnSupportedDeviceController controller(newerDrive());
    controller.setDelegate(&delegate);
    controller.window()->show();
    ASSERT_TRUE(apptest::waitUntil([&] { return controller.window()->isVisible(); }));

    controller.okBtn()->click();
    const std::string error600 = text("Error_600");
    // Without this, an unknown key would let the checks below pass with an empty error line.
    ASSERT_FALSE(error600.empty());
    EXPECT_FALSE(controller.outlet_errorMsg()->isHidden());
    EXPECT_EQ(controller.outlet_errorMsg()->text().toStdString(), error600);
    EXPECT_EQ(controller.outlet_errorMsg()->toolTip().toStdString(), error600);
    EXPECT_TRUE(controller.window()->isVisible());
    EXPECT_TRUE(apptest::saveScreenshot(controller.window(), "unsupported_device_error"));
}

TEST_F(UnSupportedDeviceControllerTest, RoundButtonLightsUpUnderThePointer) {
    UnSupportedDeviceController controller(newerDrive());
    controller.window()->show();
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    // Sent straight to the button, so the result does not depend on where the real pointer is.
    // sendEvent returns after the handling, and the picture can be checked at once.
    QCoreApplication::sendEvent(controller.okBtn(), &enter);
    EXPECT_EQ(controller.roundButtonImageName(), UnSupportedDeviceController::kHoverImage);
    // QPixmap has no comparison of its own, so both pictures are compared as images.
    EXPECT_EQ(controller.roundButtonImage()->pixmap().toImage(),
              AppImages::pixmap(UnSupportedDeviceController::kHoverImage).toImage());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(controller.okBtn(), &leave);
    EXPECT_EQ(controller.roundButtonImageName(), UnSupportedDeviceController::kNormalImage);
}

TEST_F(UnSupportedDeviceControllerTest, ClosingTheWindowTellsTheDelegateNothing) {
    RecordingDelegate delegate;
    UnSupportedDeviceController controller(newerDrive());
    controller.setDelegate(&delegate);
    controller.window()->show();
    // Asks the controller first and then closes the window itself, so both routes are covered
    // before the delegate's list is checked.
    EXPECT_TRUE(controller.windowShouldClose());
    EXPECT_TRUE(controller.window()->close());
    EXPECT_FALSE(controller.window()->isVisible());
    EXPECT_TRUE(delegate.calls.empty());
}

TEST_F(UnSupportedDeviceControllerTest, WithoutADelegateTheAnswersDoNothing) {
    UnSupportedDeviceController controller(newerDrive());
    controller.okBtn()->click();
    controller.exitBtn()->click();
    controller.ignoreBtn()->click();
    EXPECT_TRUE(controller.outlet_errorMsg()->isHidden());
    EXPECT_EQ(controller.delegate(), nullptr);
}

// Covers an owner that deletes the controller while its own ignore button is still handling the
// click. The controller goes immediately, but its window has to outlive the click, because the
// button belongs to it.
TEST_F(UnSupportedDeviceControllerTest, ReleasedByTheDelegateFromItsOwnButton) {
    RecordingDelegate delegate;
    delegate.releaseOnIgnore = true;
    auto* controller = new UnSupportedDeviceController(newerDrive());
    controller->setDelegate(&delegate);
    // A QPointer turns null when the widget is destroyed, which is how the checks below can tell
    // whether the window is still there after the controller has gone.
    QPointer<QWidget> window = controller->window();
    window->show();
    EXPECT_TRUE(apptest::saveScreenshot(window, "unsupported_device"));
    // The controller is deleted during this call, so the variable must not be used below this
    // line.
    controller->ignoreBtn()->click();
    ASSERT_EQ(delegate.calls.size(), 1u);
    // The window goes once the event loop gets to it (here, at once).
    EXPECT_FALSE(window.isNull());
    // Carries out the pending deferred deletions now, for all receivers, instead of waiting for an
    // event loop to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

}  // namespace

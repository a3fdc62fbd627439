#pragma once

class ExitSetupController;
class QObject;

// The exit page reports to the wizard through this interface; every
// operation is optional and gets the page and null.
class ExitSetupDelegates {
public:
    virtual ~ExitSetupDelegates() = default;
    // Back: return to the page that was left.
    virtual void exitSetupController(ExitSetupController* controller, QObject* back) {
        (void)controller;
        (void)back;
    }
    // Quit: end set-up and the application.
    virtual void exitSetupControllerExit(ExitSetupController* controller, QObject* exit) {
        (void)controller;
        (void)exit;
    }
};

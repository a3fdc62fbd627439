#pragma once

class InstallSetupController;
class QObject;

// The install page reports to the wizard through this interface; every
// operation is optional and gets the page and null.
class InstallSetupControllerDelegate {
public:
    virtual ~InstallSetupControllerDelegate() = default;
    // Next, after the page has saved the preferences.
    virtual void installSetupController(InstallSetupController* controller, QObject* next) {
        (void)controller;
        (void)next;
    }
    virtual void installSetupControllerBack(InstallSetupController* controller, QObject* back) {
        (void)controller;
        (void)back;
    }
    virtual void installSetupControllerCancel(InstallSetupController* controller, QObject* cancel) {
        (void)controller;
        (void)cancel;
    }
};

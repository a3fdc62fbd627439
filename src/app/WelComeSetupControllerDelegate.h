#pragma once
#include <optional>
#include <string>

class QObject;
class WelcomeSetupController;

// The welcome page reports to the wizard through this interface; every
// operation is optional. The second argument of the page operations is
// always null.
class WelComeSetupControllerDelegate {
public:
    virtual ~WelComeSetupControllerDelegate() = default;
    // The agree button was pressed.
    virtual void welComeSetupController(WelcomeSetupController* controller, QObject* next) {
        (void)controller;
        (void)next;
    }
    // Cancel was pressed or the page's window was closed.
    virtual void welComeSetupControllerCancel(WelcomeSetupController* controller, QObject* cancel) {
        (void)controller;
        (void)cancel;
    }
    // The title of the language agreed to, sent just before the agree report.
    virtual void selectedLanguage(const std::string& language) { (void)language; }
    // The language chosen earlier, if any (asked while the page is set up).
    virtual std::optional<std::string> returnLanguage() { return std::nullopt; }
};

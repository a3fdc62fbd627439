#pragma once

class PasswordScreenController;

// The receiver of a device-password prompt's outcome (the root window
// controller). After any of these calls the prompt does nothing more, so
// the receiver may release it (with deleteLater: the call may come from one
// of the prompt's own buttons).
class PasswordScreenDelegate {
public:
    virtual ~PasswordScreenDelegate() = default;

    // OK was pressed while no backup waited: the typed password was right
    // (true) or wrong (false; the prompt stays open).
    virtual void controller(PasswordScreenController* prompt, bool isAuthenticated) = 0;
    // The idle time ran out (always true): close the prompt and its cover,
    // remove the drive from the host's list and decide what to show next.
    virtual void controllerShouldDismissAuthDialogBox(PasswordScreenController* prompt, bool dismiss) = 0;
    // The right password while a backup waited, or the window closed while a
    // backup waited: close the prompt; with exactly one drive known, make
    // the prompt's drive the current one and show its backup window.
    virtual void closeAuthenticationWindowIfOpenedWhileBackup(PasswordScreenController* prompt) = 0;
    // The no-backup link, or the window closed while no backup waited:
    // close the prompt, remove the drive from the host's list and decide
    // what to show next.
    virtual void decideWindowToPresentOnCancelingAuthController(PasswordScreenController* prompt) = 0;
};

#pragma once

class KTExitAppConfirmationController;

// Told the user's answer to "quit while a backup runs?"; the root window
// controller implements it and answers the pending termination.
class KTExitConfirmDelegate {
public:
    virtual ~KTExitConfirmDelegate() = default;
    // Cancel sends false, quit sends true.
    virtual void exitController(KTExitAppConfirmationController* controller, bool shouldExitApp) = 0;
};

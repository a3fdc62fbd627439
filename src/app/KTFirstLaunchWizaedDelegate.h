#pragma once

// What the first-launch wizard asks of the application delegate: set-up is
// complete, start the application as on every later launch.
class KTFirstLaunchWizaedDelegate {
public:
    virtual ~KTFirstLaunchWizaedDelegate() = default;
    virtual void presentApplicationMainWindow() = 0;
};

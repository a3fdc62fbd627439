#pragma once

class KTStatusbarManager;

// What the status item's menu asks of the main window; the root window
// controller implements it.
class KTStatusbarDelegate {
public:
    virtual ~KTStatusbarDelegate() = default;

    // Close the drive-full pop-up (and stop what it animates).
    virtual void didCloseDeviceFullBubbleAndStopAnimation() = 0;
    // A backup is being started or stopped from the menu: close the pop-ups
    // that must not stay open meanwhile.
    virtual void didOpenManageBackup(KTStatusbarManager* manager) = 0;
    // Bring the application forward with the page the start-up rules choose.
    virtual void didOpenStratoharborWindow(KTStatusbarManager* manager) = 0;
    // Show the drive list so that a new drive can be set up.
    virtual void didOpenDeviceSetup(KTStatusbarManager* manager) = 0;
    // Open the help page in the default web browser.
    virtual void didOpenHelp(KTStatusbarManager* manager) = 0;
};

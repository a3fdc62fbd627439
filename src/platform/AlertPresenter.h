#pragma once
#include <memory>
#include <string>
#include <vector>

// A modal alert as non-GUI code asks for it. The application installs a
// presenter that shows real windows; without one, alerts go to the console
// and answer their first button.
struct AlertRequest {
    std::string title;                 // window title; empty gives the product's own
    std::string iconName;              // image resource name, may be empty
    std::string messageText;           // the bold first line
    std::string informativeText;       // the body
    std::vector<std::string> buttons;  // first is the default
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert and waits for an answer; returns the index of the
    // pressed button. Called on the main thread only.
    virtual int runModal(const AlertRequest& request) = 0;

    static AlertPresenter& instance();
    static void install(std::shared_ptr<AlertPresenter> presenter);

    // Shows the alert on the main thread and waits until it is answered,
    // from whichever thread it is called.
    static int showOnMainThread(const AlertRequest& request);
};

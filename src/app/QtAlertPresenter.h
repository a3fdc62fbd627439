#pragma once
#include "platform/AlertPresenter.h"

// Shows alerts as Qt message boxes: the request's title (the product's own
// title when empty), its icon image, texts and buttons, the first button the
// default.
class QtAlertPresenter : public AlertPresenter {
public:
    static constexpr const char* kDefaultTitle = "Strato Harbor\u2122 Software";
    int runModal(const AlertRequest& request) override;
};

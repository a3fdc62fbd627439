#pragma once
#include "platform/AlertPresenter.h"
#include "PlatformSeams.h"

#include <memory>
#include <mutex>
#include <vector>

// Records the alerts shown instead of showing them; every alert is answered
// with its first button.
class RecordingAlerts : public AlertPresenter {
public:
    int runModal(const AlertRequest& request) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_alerts.push_back(request);
        return 0;
    }
    std::vector<AlertRequest> alerts() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_alerts;
    }

    // Installs a recorder for the scope of the guard.
    struct Scope {
        Scope() : recorder(std::make_shared<RecordingAlerts>()), m_installed(recorder) {}
        std::shared_ptr<RecordingAlerts> recorder;

    private:
        ScopedAlertPresenter m_installed;
    };

private:
    mutable std::mutex m_mutex;
    std::vector<AlertRequest> m_alerts;
};

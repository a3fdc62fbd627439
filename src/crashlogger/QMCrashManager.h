#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// What the application wants to know from the crash manager. All optional.
class QMCrashManagerDelegate {
public:
    virtual ~QMCrashManagerDelegate() = default;
};

// The process-wide crash manager as start-up configures it: the report
// address and the reporting options are kept for the crash logger, which
// starts one second after the address is set. Reports are never sent
// without the user's consent, whatever the automatic-submission option says.
class QMCrashManager {
public:
    static QMCrashManager* sharedCrashManager();
    // Tests: a fresh manager.
    static void resetSharedCrashManager();

    // Keeps the address and starts the manager 1.0 s later (on the main thread).
    void setSubmissionURL(const std::string& url);
    void setAutoSubmitDeviceUDID(bool value);
    void setLoggingEnabled(bool value);
    void setLogCrashThreadStacks(bool value);
    void setAutoSubmitCrashReport(bool value);
    void setShowAlwaysButton(bool value);
    void setDelegate(QMCrashManagerDelegate* delegate);

    std::optional<std::string> submissionURL() const;
    bool autoSubmitDeviceUDID() const;
    bool loggingEnabled() const;
    bool logCrashThreadStacks() const;
    bool autoSubmitCrashReport() const;
    bool showAlwaysButton() const;
    QMCrashManagerDelegate* delegate() const;
    // True once the manager has started.
    bool started() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_submissionURL;
    bool m_autoSubmitDeviceUDID = false;
    bool m_loggingEnabled = false;
    bool m_logCrashThreadStacks = false;
    bool m_autoSubmitCrashReport = false;
    bool m_showAlwaysButton = false;
    QMCrashManagerDelegate* m_delegate = nullptr;
    bool m_started = false;
    unsigned long m_generation = 0;
};

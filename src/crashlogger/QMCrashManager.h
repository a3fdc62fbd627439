#pragma once
#include "crashlogger/CrashReport.h"
#include "crashlogger/CrashReportBuilder.h"
#include "crashlogger/CrashReportUploader.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class UserDefaults;

// Posted by whoever learns that the network came back; the crash manager
// then starts (delivery through KTNotificationController).
extern const std::string kNetworkDidBecomeReachableNotification;  // "NetworkDidBecomeReachable"

// What the application wants to know from the crash manager. All optional.
class QMCrashManagerDelegate {
public:
    virtual ~QMCrashManagerDelegate() = default;
    virtual void willShowSubmitCrashReportAlert() {}
    virtual void userDidChooseSendAlways() {}
    virtual void connectionOpened() {}
    virtual void connectionClosed() {}
};

// Where the crash manager keeps its files and what it knows of the
// application.
struct QMCrashManagerSetup {
    // <cache>/Stratoharbor: the pending folder "crashes" and the crash
    // reporter's own report file.
    std::filesystem::path cacheDir;
    // <state>/Stratoharbor: the stored reports and the symbol folder.
    std::filesystem::path stateDir;
    // Resources/Crash.bundle: the component's strings tables.
    std::filesystem::path crashBundle;
    // The user defaults; null: the application's.
    std::shared_ptr<UserDefaults> defaults;
    CrashApplicationInfo app;
    // Install the crash reporter's handlers in this process.
    bool captureCrashes = true;
    // Authorities an https report address is verified against; empty: the system's.
    std::string caFile;

    // The application's: XDG folders, its resources and version.
    static QMCrashManagerSetup forApplication();
};

// The process-wide crash manager. At start it reads its user defaults,
// moves a crash of the previous run from the crash reporter into the
// pending folder, keeps that crash's symbols and saves it, and enables the
// crash reporter. One second after the report address is set it starts:
// once per run, every pending report is saved as a gzip-compressed JSON
// file in the stored-report folder, at once when automatic submission is
// on (the application's configuration: reports stay on this computer),
// else after asking the user.
//
// Saving is all that happens on its own: a report leaves the computer only
// through postXML, which nothing calls on its own and which refuses to run
// unless the user agreed to send (the send or always-send answer).
// The consent check and what an answer changes stay here; the request
// itself is built, sent and read by the CrashReportUploader.
//
// While crash reporting is active the manager starts again when the network
// becomes reachable: on the internet monitor's change signal and on
// kNetworkDidBecomeReachableNotification.
//
// Everything runs on the main thread.
class QMCrashManager {
public:
    explicit QMCrashManager(QMCrashManagerSetup setup);
    ~QMCrashManager();
    QMCrashManager(const QMCrashManager&) = delete;
    QMCrashManager& operator=(const QMCrashManager&) = delete;

    // The process's manager, made on first use from the shared setup.
    static QMCrashManager* sharedCrashManager();
    // Drops the shared manager; the next use makes a new one.
    static void resetSharedCrashManager();
    // The setup the shared manager is made with; nothing: the application's.
    static void setSharedSetup(std::optional<QMCrashManagerSetup> setup);

    // Keeps the address and starts the manager 1.0 s later (on the main thread).
    void setSubmissionURL(const std::string& url);
    void setAutoSubmitDeviceUDID(bool value);
    void setLoggingEnabled(bool value);
    void setLogCrashThreadStacks(bool value);
    void setAutoSubmitCrashReport(bool value);
    void setShowAlwaysButton(bool value);
    void setFeedbackActivated(bool value);
    void setAppIdentifier(const std::string& value);
    void setLanguageStyle(const std::string& value);
    void setDelegate(QMCrashManagerDelegate* delegate);

    std::optional<std::string> submissionURL() const;
    bool autoSubmitDeviceUDID() const;
    bool loggingEnabled() const;
    bool logCrashThreadStacks() const;
    bool autoSubmitCrashReport() const;
    bool showAlwaysButton() const;
    bool feedbackActivated() const;
    std::optional<std::string> appIdentifier() const;
    std::optional<std::string> languageStyle() const;
    QMCrashManagerDelegate* delegate() const;
    bool didCrashInLastSession() const { return m_didCrashInLastSession; }
    bool crashReportActivated() const { return m_crashReportActivated; }
    bool sendingInProgress() const { return m_sendingInProgress; }
    int serverResult() const { return m_serverResult; }
    const std::vector<std::string>& pendingList() const { return m_crashFiles; }

    std::filesystem::path crashesDir() const;
    std::filesystem::path crashReportsDir() const;
    std::filesystem::path reporterFile() const;

    // The once-per-run handling of pending reports.
    void startManager();
    bool autoSendCrashReports() const;
    bool hasPendingCrashReport();
    bool hasNonApprovedCrashReports() const;
    // Moves the crash reporter's report into the pending folder.
    void handleCrashReport();
    // The consent answer: 1 send, 2 always send, anything else don't send.
    void alertViewDidDismissWithButtonIndex(int index);
    // Runs the save pass on the main thread, 0 s from now.
    void sendCrashReports();
    // Deletes every pending report and forgets the approvals.
    void cleanCrashReports();
    // A change of the network's reachability status.
    void networkReachabilityChanged(int status);

    // The save pass: every pending report becomes a stored report.
    void saveCrashReport();
    // The JSON document of a report; nothing when none can be made.
    std::optional<std::string> dataFromCrashReport(const CrashReport* report) const;
    // The report being worked on: the last one the save pass parsed, else
    // the crash reporter's pending one.
    std::shared_ptr<const CrashReport> crashReport();
    void retainSymbolsForReport(const CrashReport& report);

    // Uploads the current report (and, with thread stacks logged, the
    // text) to the address: POST, gzip body. Refused unless the user gave
    // the send or always-send answer. Runs in the background; the result
    // is handled on the main thread.
    void postXML(const std::string& text, const std::string& url);
    // Whether an upload is running.
    bool uploadRunning() const { return m_uploader.running(); }

    // Asks the report server (its https origin) for the feedback status of
    // the uploaded report feedbackRequestID: GET <origin>/api/2/apps/<app
    // identifier>/crashes/<request id>. Refused, like the upload, unless the
    // user agreed to send. The answer is handled as an upload's is; with
    // feedback activated, a "result" of -80 asks again after the delay.
    void checkForFeedbackStatus();
    void setFeedbackRequestID(std::optional<std::string> id);
    std::optional<std::string> feedbackRequestID() const;
    void setFeedbackDelayInterval(float seconds);
    float feedbackDelayInterval() const;
    // Whether a status request is scheduled.
    bool feedbackCheckScheduled() const { return m_feedbackTimer.has_value(); }

    // The machine's host name.
    static std::string deviceIdentifier();
    // The machine's hardware name (uname's machine field, "x86_64" and the like).
    static std::string devicePlatform();

private:
    void log(const char* function, int line, const std::string& message) const;
    std::chrono::system_clock::time_point now() const;
    UserDefaults& defaults() const;
    bool loadBundle();
    std::string localized(const std::string& key);
    void postCrashWork();
    bool userAgreedToSend() const;
    // Sends the request; the answer reaches finishUpload on the main thread.
    void startConnection(CrashReportUploader::Request request);
    void finishUpload(const CrashReportUploader::Response& response);
    void showCrashStatusMessage();
    void observeNetwork();
    void stopObservingNetwork();

    QMCrashManagerSetup m_setup;
    mutable std::mutex m_mutex;
    std::optional<std::string> m_submissionURL;
    QMCrashManagerDelegate* m_delegate = nullptr;
    bool m_loggingEnabled = false;
    bool m_logCrashThreadStacks = false;
    bool m_showAlwaysButton = false;
    bool m_feedbackActivated = false;
    bool m_autoSubmitCrashReport = true;
    bool m_autoSubmitDeviceUDID = true;
    bool m_didCrashInLastSession = false;
    std::optional<std::string> m_appIdentifier;
    int m_serverResult = 0;
    std::int64_t m_analyzerStarted = 0;
    bool m_crashReportActivated = false;
    std::vector<std::string> m_crashFiles;
    int m_statusCode = 0;
    std::optional<std::string> m_crashData;
    std::optional<std::string> m_languageStyle;
    bool m_sendingInProgress = false;
    // The user answered send or always send in this run.
    bool m_userAgreedToSend = false;

    std::shared_ptr<const CrashReport> m_crashReport;
    std::size_t m_symbolsReport = 0;  // hash of the report whose symbols are kept
    std::optional<std::map<std::string, std::string>> m_bundle;

    std::optional<std::string> m_feedbackRequestID;
    float m_feedbackDelayInterval = 0;
    std::optional<std::uint64_t> m_feedbackTimer;
    std::optional<std::uint64_t> m_reachabilityObserver;
    bool m_observingNotifications = false;

    CrashReportUploader m_uploader;
    // Delayed calls of a manager that is gone find this expired.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

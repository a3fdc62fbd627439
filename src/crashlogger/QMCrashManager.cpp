/*
 * Carries a crash of the previous run into a saved, compressed report and, once the user has
 * agreed, to the server. Construction moves the reporter's file to the pending folder and saves
 * the report before capture is enabled again; later passes begin in startManager, after a timer or
 * a network change, and end in saveCrashReport. Uploading is a separate path from postXML to
 * finishUpload, which may schedule a feedback query. Settings are guarded by m_mutex, the shared
 * instance by g_sharedMutex, and work deferred to the main thread checks m_alive so that it does
 * nothing once the manager is gone.
 */
#include "crashlogger/QMCrashManager.h"

#include "crashlogger/CrashReporter.h"
#include "crashlogger/Symbolicator.h"
#include "platform/AlertPresenter.h"
#include "platform/AppPaths.h"
#include "platform/AtomicWrite.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "platform/MainThread.h"
#include "platform/Reachability.h"
#include "platform/StringsTable.h"
#include "platform/UserDefaults.h"
#include "utility/KTNotificationController.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#ifndef SH_APP_VERSION
#define SH_APP_VERSION "0.0.0"
#endif

const std::string kNetworkDidBecomeReachableNotification = "NetworkDidBecomeReachable";

namespace {
const char* const kActivatedKey = "CrashKitActivated";
const char* const kAnalyzerStartedKey = "CrashKitAnalyzerStarted";
const char* const kAutoSendKey = "AutomaticallySendCrashReports";
const char* const kApprovedKey = "ApprovedCrashReports";
const char* const kApplicationIdentifier = "com.Kelvoda.Stratoharbor";
const char* const kSymbolsDataDir = "com.Kelvoda.crashreporter.data";
// Seconds from 1970-01-01 to 2001-01-01, the reference date of pending names.
constexpr double kReferenceDateOffset = 978307200.0;
// The server's answer for a report whose feedback is not ready yet.
constexpr int kFeedbackPending = -80;

// Guards both the shared instance and the setup it is created from.
std::mutex g_sharedMutex;
QMCrashManager* g_shared = nullptr;
std::optional<QMCrashManagerSetup> g_sharedSetup;

// A relative XDG_CACHE_HOME is ignored, as the XDG rules ask. With it set to "cache" and HOME to
// /home/user the result is /home/user/.cache; without a HOME it is /tmp/.cache.
std::filesystem::path cacheHome() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".cache";
}

// ok tells only whether the file could be opened. An empty file gives ok with an empty string, so
// a caller that needs content must test for both.
std::string readFile(const std::filesystem::path& file, bool* ok) {
    std::ifstream in(file, std::ios::binary);
    *ok = static_cast<bool>(in);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

void removeFile(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

// The mode is set only on a folder created here; one that already exists keeps the mode it has.
// The error text is filled only on failure.
bool makePrivateFolder(const std::filesystem::path& dir, std::string* error = nullptr) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            if (error) *error = ec.message();
            return false;
        }
        ::chmod(dir.c_str(), 0700);
    }
    return true;
}
}  // namespace

QMCrashManagerSetup QMCrashManagerSetup::forApplication() {
    QMCrashManagerSetup setup;
    setup.cacheDir = cacheHome() / "Stratoharbor";
    setup.stateDir = AppPaths::stateDir();
    setup.crashBundle = AppPaths::resourcesDir() / "Crash.bundle";
    setup.app.identifier = kApplicationIdentifier;
    setup.app.displayName = "Stratoharbor";
    setup.app.shortVersion = SH_APP_VERSION;
    setup.app.developmentRegion = "English";
    setup.app.localizations = StringsTable::availableLanguages();
    return setup;
}

// The member m_setup has to be declared before m_uploader, which reads caFile from it, because the
// parameter has been moved from by then.
QMCrashManager::QMCrashManager(QMCrashManagerSetup setup) : m_setup(std::move(setup)), m_uploader(m_setup.caFile) {
    std::string symbolsFolder = m_setup.app.identifier;
    // Keeps the identifier a single path component: "a/b" becomes "a_b" rather than a nested
    // folder.
    for (char& c : symbolsFolder)
        if (c == '/') c = '_';
    Symbolicator::setSymbolsDirectory(m_setup.stateDir / kSymbolsDataDir / symbolsFolder);

    UserDefaults& store = defaults();
    // A value of 1 left by the previous run means that it ended while it was still loading a
    // report; handleCrashReport acts on it.
    m_analyzerStarted = store.hasKey(kAnalyzerStartedKey) ? store.integerForKey(kAnalyzerStartedKey) : 0;
    // Reporting is on by default. The first launch stores that default, and later launches follow
    // the stored value.
    if (store.hasKey(kActivatedKey)) {
        m_crashReportActivated = store.boolForKey(kActivatedKey);
    } else {
        m_crashReportActivated = true;
        store.setBool(true, kActivatedKey);
    }
    if (m_crashReportActivated) {
        makePrivateFolder(crashesDir());
        // The old report must be taken before capture is enabled below, because the new handlers
        // write to the same file.
        if (CrashReporter::hasPendingReport(reporterFile())) {
            m_didCrashInLastSession = true;
            handleCrashReport();
            // What the crashed process could not do safely: keep the
            // crash's symbols and save it, before this run's own pass.
            if (m_crashData) postCrashWork();
        }
        if (m_setup.captureCrashes) {
            CrashReporter::Settings settings;
            settings.reportFile = reporterFile();
            settings.appIdentifier = m_setup.app.identifier;
            settings.appVersion = m_setup.app.shortVersion;
            settings.osVersion = CrashReporter::currentOSVersion();
            std::string error;
            if (!CrashReporter::enable(settings, &error))
                Console::log("WARNING: Could not enable crash reporter: " + error);
        }
        observeNetwork();
    }
    loadBundle();
}

// Sources of new work are stopped first, then a running upload is waited for, since its callback
// uses this object through a plain pointer.
QMCrashManager::~QMCrashManager() {
    stopObservingNetwork();
    if (m_feedbackTimer) MainThread::instance().cancelTimer(*m_feedbackTimer);
    m_uploader.wait();
}

// The status is read where the change is reported and travels with the posted task. The tasks hold
// m_alive weakly, so one that is still queued when the manager goes away finds the lock empty and
// returns.
void QMCrashManager::observeNetwork() {
    // Both signals may come from any thread; the manager works on the main one.
    std::weak_ptr<int> alive = m_alive;
    m_reachabilityObserver = Reachability::addChangeObserver([this, alive](const Reachability& monitor) {
        const int status = monitor.currentReachabilityStatus();
        MainThread::instance().post([this, alive, status] {
            if (alive.lock()) networkReachabilityChanged(status);
        });
    });
    KTNotificationController::registerObserver(
        this,
        [this, alive](const KTNotification&) {
            MainThread::instance().post([this, alive] {
                if (alive.lock()) startManager();
            });
        },
        kNetworkDidBecomeReachableNotification);
    m_observingNotifications = true;
}

// May be called more than once: the observer handle and the flag are cleared, so a second call
// removes nothing.
void QMCrashManager::stopObservingNetwork() {
    if (m_reachabilityObserver) Reachability::removeChangeObserver(*m_reachabilityObserver);
    m_reachabilityObserver.reset();
    if (m_observingNotifications) KTNotificationController::removeObserver(this);
    m_observingNotifications = false;
}

// Creates the manager on first use, with the lock held. The constructor and whatever it calls must
// therefore not ask for the shared manager, as the mutex is not recursive.
QMCrashManager* QMCrashManager::sharedCrashManager() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    if (!g_shared)
        g_shared = new QMCrashManager(g_sharedSetup ? *g_sharedSetup : QMCrashManagerSetup::forApplication());
    return g_shared;
}

void QMCrashManager::resetSharedCrashManager() {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    delete g_shared;
    g_shared = nullptr;
}

// Affects only the next creation. A manager that already exists keeps its setup until
// resetSharedCrashManager deletes it and sharedCrashManager is called again.
void QMCrashManager::setSharedSetup(std::optional<QMCrashManagerSetup> setup) {
    std::lock_guard<std::mutex> lock(g_sharedMutex);
    g_sharedSetup = std::move(setup);
}

// The timer is started on each call, even for an unchanged address, so setting it again also asks
// for another pass a second later.
void QMCrashManager::setSubmissionURL(const std::string& url) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_submissionURL != url) m_submissionURL = url;
    }
    std::weak_ptr<int> alive = m_alive;
    MainThread::instance().startTimer(std::chrono::milliseconds(1000), false, [this, alive] {
        if (alive.lock()) startManager();
    });
}

void QMCrashManager::setAutoSubmitDeviceUDID(bool value) {
    std::lock_guard lock(m_mutex);
    m_autoSubmitDeviceUDID = value;
}
void QMCrashManager::setLoggingEnabled(bool value) {
    std::lock_guard lock(m_mutex);
    m_loggingEnabled = value;
}
void QMCrashManager::setLogCrashThreadStacks(bool value) {
    std::lock_guard lock(m_mutex);
    m_logCrashThreadStacks = value;
}
void QMCrashManager::setAutoSubmitCrashReport(bool value) {
    std::lock_guard lock(m_mutex);
    m_autoSubmitCrashReport = value;
}
void QMCrashManager::setShowAlwaysButton(bool value) {
    std::lock_guard lock(m_mutex);
    m_showAlwaysButton = value;
}
void QMCrashManager::setFeedbackActivated(bool value) {
    std::lock_guard lock(m_mutex);
    m_feedbackActivated = value;
}
void QMCrashManager::setAppIdentifier(const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_appIdentifier = value;
}
// The pointer is not owned: the delegate has to outlive the manager or be replaced with null,
// which the callers of delegate() check for.
void QMCrashManager::setDelegate(QMCrashManagerDelegate* delegate) {
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}
void QMCrashManager::setLanguageStyle(const std::string& value) {
    std::lock_guard lock(m_mutex);
    m_languageStyle = value;
    // Drops the strings of the old style; the next loadBundle reads the table of the new one.
    m_bundle.reset();
}

std::optional<std::string> QMCrashManager::submissionURL() const {
    std::lock_guard lock(m_mutex);
    return m_submissionURL;
}
bool QMCrashManager::autoSubmitDeviceUDID() const {
    std::lock_guard lock(m_mutex);
    return m_autoSubmitDeviceUDID;
}
bool QMCrashManager::loggingEnabled() const {
    std::lock_guard lock(m_mutex);
    return m_loggingEnabled;
}
bool QMCrashManager::logCrashThreadStacks() const {
    std::lock_guard lock(m_mutex);
    return m_logCrashThreadStacks;
}
bool QMCrashManager::autoSubmitCrashReport() const {
    std::lock_guard lock(m_mutex);
    return m_autoSubmitCrashReport;
}
bool QMCrashManager::showAlwaysButton() const {
    std::lock_guard lock(m_mutex);
    return m_showAlwaysButton;
}
bool QMCrashManager::feedbackActivated() const {
    std::lock_guard lock(m_mutex);
    return m_feedbackActivated;
}
std::optional<std::string> QMCrashManager::appIdentifier() const {
    std::lock_guard lock(m_mutex);
    return m_appIdentifier;
}
std::optional<std::string> QMCrashManager::languageStyle() const {
    std::lock_guard lock(m_mutex);
    return m_languageStyle;
}
QMCrashManagerDelegate* QMCrashManager::delegate() const {
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

std::filesystem::path QMCrashManager::crashesDir() const { return m_setup.cacheDir / "crashes"; }
std::filesystem::path QMCrashManager::crashReportsDir() const { return m_setup.stateDir / "CrashReports"; }
std::filesystem::path QMCrashManager::reporterFile() const {
    return m_setup.cacheDir / "CrashReporter" / "live_report.crash";
}

// Reads the setting through loggingEnabled(), which takes m_mutex, so it must not be called with
// that mutex held.
void QMCrashManager::log(const char* function, int line, const std::string& message) const {
    if (!loggingEnabled()) return;
    Console::log("[CrashLib] " + std::string(function) + "/" + std::to_string(line) + " " + message);
}

std::chrono::system_clock::time_point QMCrashManager::now() const { return Clock::wall(); }

UserDefaults& QMCrashManager::defaults() const {
    return m_setup.defaults ? *m_setup.defaults : UserDefaults::standardUserDefaults();
}

// Loads the strings once and keeps them until the language style changes. The user's language is
// tried before English, and an unset style gives the table Crash.strings. False means that neither
// language has a table that parses.
bool QMCrashManager::loadBundle() {
    if (m_bundle) return true;
    const std::string table = "Crash" + languageStyle().value_or("") + ".strings";
    for (const std::string& language : {StringsTable::preferredLanguage(), std::string("English")}) {
        auto file = m_setup.crashBundle / (language + ".lproj") / table;
        if (auto parsed = StringsTable::parseFile(file)) {
            m_bundle = std::move(*parsed);
            return true;
        }
    }
    return false;
}

// Returns an empty string both for a missing table and for a missing key.
std::string QMCrashManager::localized(const std::string& key) {
    if (!loadBundle()) return {};
    auto it = m_bundle->find(key);
    return it == m_bundle->end() ? std::string() : it->second;
}

// Guards against a report that crashes the application each time it is loaded. The stored flag is
// 1 only while loading runs: if that crashes, the next launch reads 1, skips the loading, resets
// the flag to 0 and purges the report. On a normal run the flag goes from 0 to 1 and back, and the
// report has been copied to the pending folder before the purge.
void QMCrashManager::handleCrashReport() {
    UserDefaults& store = defaults();
    if (m_analyzerStarted == 0) {
        m_analyzerStarted = 1;
        store.setInteger(1, kAnalyzerStartedKey);
        // The flag has to reach the store before the report is touched, otherwise a crash in the
        // loading would leave no trace.
        store.synchronize();
        std::string error;
        m_crashData = CrashReporter::loadPendingReport(reporterFile(), &error);
        // Pending files are named by whole seconds since the reference date: a Unix time of
        // 978307260 gives "60". The name has no leading dot, so hasPendingCrashReport picks it up.
        const double seconds = std::chrono::duration<double>(now().time_since_epoch()).count() - kReferenceDateOffset;
        char name[64];
        std::snprintf(name, sizeof name, "%.0f", seconds);
        Console::log("crashesDir:" + crashesDir().string() + " and filename:" + name);
        if (m_crashData) {
            if (!writeFileAtomically(crashesDir() / name, *m_crashData, 0600))
                Console::log("Could not move crash report to " + (crashesDir() / name).string());
        } else {
            Console::log("Could not load crash report: " + error);
        }
    }
    m_analyzerStarted = 0;
    store.setInteger(0, kAnalyzerStartedKey);
    store.synchronize();
    CrashReporter::purgePendingReport(reporterFile());
}

// Symbols are kept first, because building the saved report looks its frames up in them.
void QMCrashManager::postCrashWork() {
    auto report = crashReport();
    if (report) {
        retainSymbolsForReport(*report);
        // Set after the call, since retainSymbolsForReport resets it to 0. saveCrashReport
        // compares this hash and does not keep the same symbols twice.
        m_symbolsReport = std::hash<std::string>{}(*m_crashData);
    }
    if (hasPendingCrashReport()) saveCrashReport();
}

// The folder is read only while the list is empty, so files added later are not seen until
// cleanCrashReports clears it. Empty files and folders are left out.
bool QMCrashManager::hasPendingCrashReport() {
    if (!m_crashReportActivated) return false;
    std::error_code ec;
    if (m_crashFiles.empty() && std::filesystem::is_directory(crashesDir(), ec)) {
        Console::log("Crash Log Directory @ " + crashReportsDir().string());
        for (const auto& entry : std::filesystem::directory_iterator(crashesDir(), ec)) {
            const std::string name = entry.path().filename().string();
            // Files still being written carry a leading dot.
            if (name.empty() || name[0] == '.') continue;
            std::error_code sizeError;
            // The error is tested last because file_size returns the largest possible value on
            // failure, which would pass the comparison with 0.
            if (entry.is_regular_file(sizeError) && entry.file_size(sizeError) > 0 && !sizeError)
                m_crashFiles.push_back(name);
        }
    }
    if (!m_crashFiles.empty()) {
        log(__func__, __LINE__, "Pending crash reports found.");
        return true;
    }
    return false;
}

// The stored "always" choice counts only while the button that offers it is enabled.
bool QMCrashManager::autoSendCrashReports() const {
    if (autoSubmitCrashReport()) return true;
    return showAlwaysButton() && defaults().boolForKey(kAutoSendKey);
}

// Without a stored list every report counts as not approved; otherwise one pending name that is
// not in the list is enough.
bool QMCrashManager::hasNonApprovedCrashReports() const {
    auto approved = defaults().stringArrayForKey(kApprovedKey);
    if (!approved || approved->empty()) return true;
    for (const auto& name : m_crashFiles)
        if (std::find(approved->begin(), approved->end(), name) == approved->end()) return true;
    return false;
}

// Asks the user only when the strings are available, automatic sending is off and some report is
// not approved; in the other cases it goes straight on to sendCrashReports.
void QMCrashManager::startManager() {
    if (m_sendingInProgress || !hasPendingCrashReport()) return;
    // Set before the alert, so that a timer or network change arriving while it is open returns at
    // the check above instead of showing a second one.
    m_sendingInProgress = true;
    if (!loadBundle()) {
        Console::log("WARNING: Crash.bundle is missing, sending reports automatically!");
    } else if (!autoSendCrashReports() && hasNonApprovedCrashReports()) {
        if (auto* d = delegate()) d->willShowSubmitCrashReportAlert();
        AlertRequest alert;
        std::string title = localized("CrashDataFoundTitle");
        // Only the first placeholder is replaced: "%@ quit" becomes "Stratoharbor quit".
        auto mark = title.find("%@");
        if (mark != std::string::npos) title.replace(mark, 2, m_setup.app.displayName);
        alert.messageText = title;
        alert.buttons = {localized("CrashSendReport"), localized("CrashDontSendReport")};
        if (showAlwaysButton()) alert.buttons.push_back(localized("CrashSendReportAlways"));
        // Buttons in order: send, don't send, always send.
        const int answer = AlertPresenter::instance().runModal(alert);
        // Maps the button position to the index used below: 0 (send) becomes 1, 2 (always) stays
        // 2, and 1 or any other answer becomes 0, which declines.
        alertViewDidDismissWithButtonIndex(answer == 0 ? 1 : answer == 2 ? 2 : 0);
        return;
    }
    sendCrashReports();
}

// Index 1 is consent for the lifetime of this object, while index 2 is also stored for later
// launches. Declining deletes the pending files and lets a later pass start again.
void QMCrashManager::alertViewDidDismissWithButtonIndex(int index) {
    if (index == 2) {
        m_userAgreedToSend = true;
        defaults().setBool(true, kAutoSendKey);
        defaults().synchronize();
        if (auto* d = delegate()) d->userDidChooseSendAlways();
        sendCrashReports();
    } else if (index == 1) {
        m_userAgreedToSend = true;
        sendCrashReports();
    } else {
        m_sendingInProgress = false;
        cleanCrashReports();
    }
}

// Performs no network traffic itself: it schedules saveCrashReport on the main thread, so the
// caller returns before any file is handled. The upload is started by postXML.
void QMCrashManager::sendCrashReports() {
    std::weak_ptr<int> alive = m_alive;
    MainThread::instance().startTimer(std::chrono::milliseconds(0), false, [this, alive] {
        if (alive.lock()) saveCrashReport();
    });
}

// Removes the pending copies, not the compressed reports already saved. A listed file that
// saveCrashReport has removed before is no problem, since removeFile ignores errors.
void QMCrashManager::cleanCrashReports() {
    for (const auto& name : m_crashFiles) removeFile(crashesDir() / name);
    m_crashFiles.clear();
    defaults().removeObjectForKey(kApprovedKey);
    defaults().synchronize();
}

void QMCrashManager::networkReachabilityChanged(int status) {
    if (status != Reachability::NotReachable && m_crashReportActivated) startManager();
}

// Parses once and keeps the result. The data taken at launch comes first and the reporter's own
// file is the fallback; if neither parses, that file is purged and null is returned, so callers
// must check.
std::shared_ptr<const CrashReport> QMCrashManager::crashReport() {
    if (m_crashReport) return m_crashReport;
    std::optional<std::string> data = m_crashData;
    if (!data && CrashReporter::hasPendingReport(reporterFile()))
        data = CrashReporter::loadPendingReport(reporterFile());
    auto parsed = data ? CrashReport::parse(*data) : std::nullopt;
    if (!parsed) {
        CrashReporter::purgePendingReport(reporterFile());
        return nullptr;
    }
    m_crashReport = std::make_shared<const CrashReport>(std::move(*parsed));
    return m_crashReport;
}

// Clears the identity, so each caller has to set m_symbolsReport afterwards if it wants the
// symbols recognised as belonging to its report.
void QMCrashManager::retainSymbolsForReport(const CrashReport& report) {
    Console::log("In retainSymbolsForReport after crashing");
    Symbolicator::retainSymbolsForStackFrames(report.reportedFrames(), report);
    m_symbolsReport = 0;
}

// Frames are named from the symbols kept at the moment of the call, so those of this report have
// to be kept beforehand.
std::optional<std::string> QMCrashManager::dataFromCrashReport(const CrashReport* report) const {
    CrashReportBuilder::Environment env;
    env.app = m_setup.app;
    env.locale = DateFormat::defaultLocale();
    env.reachability = Reachability::internetReachability().currentReachabilityStatus();
    env.symbols = [](std::uint64_t address) { return Symbolicator::symbolAndOffsetForInstructionPointer(address); };
    return CrashReportBuilder::build(report, env);
}

// Turns each pending file into a compressed report. A file that is unreadable, empty, unparsable
// or cannot be built is deleted, so that it does not come back on each launch; one whose result
// could not be written stays. The last file handled also decides what m_crashReport holds
// afterwards.
void QMCrashManager::saveCrashReport() {
    std::string error;
    if (!makePrivateFolder(crashReportsDir(), &error)) {
        Console::log("Could not create logs directory for crash: " + error);
        return;
    }
    for (const auto& name : m_crashFiles) {
        const auto pending = crashesDir() / name;
        bool readable = false;
        const std::string data = readFile(pending, &readable);
        if (!readable || data.empty()) {
            removeFile(pending);
            continue;
        }
        auto parsed = CrashReport::parse(data);
        m_crashReport = parsed ? std::make_shared<const CrashReport>(std::move(*parsed)) : nullptr;
        if (!m_crashReport) {
            Console::log("Could not parse crash report");
            removeFile(pending);
            continue;
        }
        // The kept symbols belong to one report: this one's, unless they were
        // kept for the same crash already.
        const std::size_t identity = std::hash<std::string>{}(data);
        if (m_symbolsReport != identity) {
            retainSymbolsForReport(*m_crashReport);
            m_symbolsReport = identity;
        }
        auto json = dataFromCrashReport(m_crashReport.get());
        auto compressed = json ? CrashReportBuilder::gzip(*json) : std::nullopt;
        if (!compressed) {
            Console::log("Failed to load crash report data: " + pending.string());
            removeFile(pending);
            continue;
        }
        const auto localNow = std::chrono::time_point_cast<std::chrono::milliseconds>(now());
        const std::string stem = DateFormat("yyyy-MM-dd-HHmmss-ZZZ", "en_US_POSIX").format(localNow);
        std::filesystem::path target = crashReportsDir() / (stem + ".txt.gz");
        std::error_code ec;
        // A name already taken gets a counter, stem-1 and then stem-2, so two reports saved within
        // the same second do not replace each other. If the check itself fails, exists returns
        // false and the loop ends.
        for (int n = 1; std::filesystem::exists(target, ec); ++n)
            target = crashReportsDir() / (stem + "-" + std::to_string(n) + ".txt.gz");
        if (writeFileAtomically(target, *compressed, 0600)) {
            Console::log("Saved crash report to: " + target.string());
            // The pending copy goes only after the write has succeeded, so the crash is at no time
            // without a file.
            removeFile(pending);
        } else {
            // Kept for the next pass.
            Console::log("Failed to write crash report");
        }
    }
}

// True after an answer given to this object, or by the stored "always" choice while its button is
// enabled.
bool QMCrashManager::userAgreedToSend() const {
    return m_userAgreedToSend || (showAlwaysButton() && defaults().boolForKey(kAutoSendKey));
}

// Uploads the report that crashReport() returns, not the files saved on disk. Without consent, or
// while another upload runs, it returns before the delegate hears anything.
void QMCrashManager::postXML(const std::string& text, const std::string& url) {
    Console::log("posting data to:" + url);
    if (!userAgreedToSend()) {
        Console::log("Crash reports are sent only after the user agreed to send them.");
        return;
    }
    if (uploadRunning()) return;
    // Finishes with the previous upload before the uploader is used again.
    m_uploader.wait();
    auto report = crashReport();
    auto json = report ? dataFromCrashReport(report.get()) : std::nullopt;
    auto body = json ? CrashReportBuilder::gzip(*json) : std::nullopt;
    if (body && logCrashThreadStacks()) *body += text;
    auto request = body ? CrashReportUploader::reportUpload(url, std::move(*body)) : std::nullopt;
    // finishUpload only ever raises this result, so it has to start from 0 for each request.
    m_serverResult = 0;
    m_statusCode = 200;
    // Called even when no request could be built; the failure branch below then calls
    // connectionClosed, so the delegate sees the two in pairs.
    if (auto* d = delegate()) d->connectionOpened();
    if (!request) {
        log(__func__, __LINE__, "Sending crash reports could not start!");
        m_sendingInProgress = false;
        if (auto* d = delegate()) d->connectionClosed();
        return;
    }
    // Set before the connection starts, because finishUpload clears it and may run soon after.
    m_sendingInProgress = true;
    log(__func__, __LINE__, "Sending crash reports started.");
    startConnection(std::move(*request));
}

// Runs when the feedback timer fires, so the handle is dropped first. The query needs the server
// address, the application identifier and the request id; if one is unset, no request is made and
// the delegate gets its closing call at once.
void QMCrashManager::checkForFeedbackStatus() {
    m_feedbackTimer.reset();
    if (!userAgreedToSend()) {
        Console::log("Crash reports are sent only after the user agreed to send them.");
        return;
    }
    if (uploadRunning()) return;
    m_uploader.wait();
    const auto server = submissionURL();
    const auto app = appIdentifier();
    const auto requestID = feedbackRequestID();
    auto request =
        server && app && requestID ? CrashReportUploader::feedbackStatus(*server, *app, *requestID) : std::nullopt;
    m_serverResult = 0;
    m_statusCode = 200;
    if (auto* d = delegate()) d->connectionOpened();
    if (!request) {
        log(__func__, __LINE__, "Requesting feedback status could not start!");
        m_sendingInProgress = false;
        if (auto* d = delegate()) d->connectionClosed();
        return;
    }
    startConnection(std::move(*request));
    log(__func__, __LINE__, "Requesting feedback status.");
}

void QMCrashManager::startConnection(CrashReportUploader::Request request) {
    // The callback captures a plain pointer to the manager, which is why the destructor waits for
    // the uploader.
    m_uploader.start(std::move(request),
                     [this](const CrashReportUploader::Response& response) { finishUpload(response); });
}

void QMCrashManager::setFeedbackRequestID(std::optional<std::string> id) {
    std::lock_guard lock(m_mutex);
    m_feedbackRequestID = std::move(id);
}
std::optional<std::string> QMCrashManager::feedbackRequestID() const {
    std::lock_guard lock(m_mutex);
    return m_feedbackRequestID;
}
// In seconds. finishUpload treats a negative value as 0 and converts to milliseconds, so 1.5 waits
// 1500 ms.
void QMCrashManager::setFeedbackDelayInterval(float seconds) {
    std::lock_guard lock(m_mutex);
    m_feedbackDelayInterval = seconds;
}
float QMCrashManager::feedbackDelayInterval() const {
    std::lock_guard lock(m_mutex);
    return m_feedbackDelayInterval;
}

void QMCrashManager::showCrashStatusMessage() {
    // Nothing in the application shows the server's status; it is only logged.
    log(__func__, __LINE__, "Crash status: " + std::to_string(m_serverResult));
}

std::string QMCrashManager::deviceIdentifier() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the buffer is offered, so the last zero stays and the name is terminated
    // even if gethostname fills all it was given.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The machine name reported by uname, such as x86_64; empty when the call fails.
std::string QMCrashManager::devicePlatform() {
    utsname system{};
    if (::uname(&system) != 0) return {};
    return system.machine;
}

// Success needs both a status from 200 to 399 and a body, so an empty answer with status 200 is
// logged as an error. Only success deletes the pending files and the kept symbols; after a failure
// they remain for another attempt.
void QMCrashManager::finishUpload(const CrashReportUploader::Response& response) {
    if (response.failed) {
        Console::log("[error localizedDescription]:" + response.error);
        log(__func__, __LINE__, "ERROR: " + response.error);
    } else {
        m_statusCode = response.status;
        if (m_statusCode >= 200 && m_statusCode <= 399 && !response.body.empty()) {
            cleanCrashReports();
            Symbolicator::clearSymbols();
            // Forgotten here, but kept for the status request that a
            // "pending" answer schedules: it asks about the same report.
            std::optional<std::string> requestID;
            {
                // The lock ends with this block, because log() and the setter used further down
                // take the same mutex.
                std::lock_guard lock(m_mutex);
                requestID = std::exchange(m_feedbackRequestID, std::nullopt);
            }
            log(__func__, __LINE__, "Received API response: " + response.body);
            std::optional<int> largest;
            // For an answer holding only -80, largest becomes -80 while m_serverResult stays 0 and
            // the value is logged. An answer without results leaves largest empty, which differs
            // from the pending code and so ends in the status message.
            for (int value : CrashReportUploader::results(response.body)) {
                if (!largest || value > *largest) largest = value;
                if (value > m_serverResult)
                    m_serverResult = value;
                else
                    Console::log("Crash report upload ended in error code " + std::to_string(value));
            }
            if (feedbackActivated()) {
                // The kept result never drops below its reset value 0, so
                // "pending" is read from the answer's own results.
                if (!appIdentifier() || largest != kFeedbackPending) {
                    showCrashStatusMessage();
                } else if (requestID) {
                    setFeedbackRequestID(requestID);
                    // Replaces a query that is still waiting, so at most one is scheduled.
                    if (m_feedbackTimer) MainThread::instance().cancelTimer(*m_feedbackTimer);
                    const auto delay = std::chrono::milliseconds(
                        static_cast<std::int64_t>(std::max(0.0f, feedbackDelayInterval()) * 1000.0f));
                    std::weak_ptr<int> alive = m_alive;
                    m_feedbackTimer = MainThread::instance().startTimer(delay, false, [this, alive] {
                        if (alive.lock()) checkForFeedbackStatus();
                    });
                }
            }
        } else if (!response.body.empty()) {
            log(__func__, __LINE__, "ERROR: Sending failed with status code: " + std::to_string(m_statusCode));
        } else {
            log(__func__, __LINE__, "ERROR: Sending failed with an empty response!");
        }
    }
    // Reached on success and failure alike, so the delegate is told of the end and the next pass
    // is allowed again.
    if (auto* d = delegate()) d->connectionClosed();
    m_sendingInProgress = false;
}

#pragma once
#include "app/KTFirstLaunchWizaedDelegate.h"
#include "crashlogger/QMCrashManager.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AboutStratoharbor;
class KTMenuBar;
class QAction;
class SettingsPopup;
class QMenu;
class KTSplashWindow;
class KTAutoUpdater;
class SoftwareUpdater;

// The application's delegate: orders everything between the start of the
// process and the main window (configuration carry-over, updater set-up,
// language, crash logger, exception handlers, the first-launch gate, the
// splash screen during which the engine starts, the login-item case), owns
// the quit gate and the hide hooks.
//
// It is the crash manager's delegate too, though it answers none of its
// notices.
//
// Everything runs on the main thread.
class Kelvoda_Tidestorage_UIAppDelegate : public QObject,
                                          public KTFirstLaunchWizaedDelegate,
                                          public QMCrashManagerDelegate {
    Q_OBJECT
public:
    enum class TerminateReply { Now, Later, Cancel };

    // startedHidden: the process was started as a hidden login item.
    explicit Kelvoda_Tidestorage_UIAppDelegate(bool startedHidden);
    ~Kelvoda_Tidestorage_UIAppDelegate() override;

    // The delegate of the running application, or none.
    static Kelvoda_Tidestorage_UIAppDelegate* shared();

    // --- Launch ---------------------------------------------------------------
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void presentApplicationWindowV2();
    void presentSplashScreenV2();
    void removeSplashScreenV2();
    // The wizard has finished.
    void presentApplicationMainWindow() override;

    // --- Quit, activation, hiding -------------------------------------------------
    // The quit gate: Now ends at once; Later shows the confirmation and waits
    // for replyToApplicationShouldTerminate.
    TerminateReply applicationShouldTerminate();
    // Asks to quit through the gate (menus and the session call this).
    void requestTermination();
    // The answer to a quit that was put off.
    void replyToApplicationShouldTerminate(bool shouldTerminate);
    void applicationWillResignActive();
    void applicationShouldOpenUntitledFile();
    // A later launch of the application asked this one to come forward.
    void activateFromAnotherLaunch();
    // Hides every window of the application, and brings them back.
    void hideApplication();
    void unhideApplication();
    void applicationWillHide();
    void applicationWillUnhide();
    void applicationDidUnhide();

    // --- Parts others read ------------------------------------------------------
    KTAutoUpdater* autoUpdater() const { return m_autoUpdater; }
    SoftwareUpdater* softwareUpdater() const { return m_softwareUpdater; }
    KTMenuBar* menuBar() const { return m_menuBar.get(); }
    SettingsPopup* preferencesWindow() const { return m_preferences.get(); }
    AboutStratoharbor* aboutWindow() const { return m_about.get(); }
    KTSplashWindow* window() const { return m_window.get(); }
    bool isLoginItem() const { return m_pIsLoginItem; }
    // The application menu: About (0), separator, Preferences (2), separator,
    // Hide (4).
    QMenu* applicationMenu() const { return m_applicationMenu.get(); }
    // Gives the three application-menu items their actions back, or takes them.
    void setApplicationMenuActionsEnabled(bool enabled);
    // Gives the application menu the texts of the application's language.
    void retranslateApplicationMenu();

    // The text of the alert shown when the application cannot write the
    // given folder of the user's, by the first preferred language.
    static std::string getUnwritableFolderMessage(const std::string& folder);
    // The first of the user's folders the application writes to (its
    // configuration, then its state folder) that cannot be made or written;
    // nothing when both can.
    static std::optional<std::filesystem::path> unwritableFolder();
    // The status the process ends with once the quit has run.
    static constexpr int kExitUnwritableFolder = 1;
    // The crash report address: base + "/zephyr/fupload?udid=CrashLogs&fname=<host>_crashlog.txt".
    static std::string crashSubmissionURL(const std::string& base, const std::string& hostName);

    // --- Seams for tests ------------------------------------------------------------
    void setSplashDuration(std::chrono::milliseconds duration) { m_splashDuration = duration; }
    // Replaces the quit (the status the process would end with is passed).
    void setTerminator(std::function<void(int exitCode)> terminate) { m_terminate = std::move(terminate); }
    // Tests keep the updater from reaching for the network.
    void setUpdateChecksEnabled(bool enabled) { m_updateChecksEnabled = enabled; }
    bool splashTimerPending() const { return m_splashTimerPending; }
    bool engineStarted() const { return m_engineStarted; }

private:
    void setSplashVisibleFrame(bool visible);
    void terminate(int exitCode = 0);

    std::unique_ptr<KTSplashWindow> m_window;
    class PreferenceRelay;
    void installMenuHandler();

    // The updater outlives its delegate: declared first, destroyed last.
    std::unique_ptr<SoftwareUpdater> m_ownedSoftwareUpdater;
    KTAutoUpdater* m_autoUpdater = nullptr;
    std::unique_ptr<KTAutoUpdater> m_ownedAutoUpdater;
    SoftwareUpdater* m_softwareUpdater = nullptr;
    std::unique_ptr<KTMenuBar> m_menuBar;
    std::unique_ptr<PreferenceRelay> m_preferenceRelay;
    std::unique_ptr<AboutStratoharbor> m_about;
    std::unique_ptr<SettingsPopup> m_preferences;
    bool m_pIsLoginItem = false;
    bool m_startedHidden = false;
    bool m_crashDelegate = false;
    bool m_engineStarted = false;
    bool m_splashTimerPending = false;
    std::uint64_t m_splashTimer = 0;
    bool m_terminationPending = false;
    std::unique_ptr<QMenu> m_applicationMenu;
    QAction* m_aboutAction = nullptr;
    QAction* m_preferencesAction = nullptr;
    QAction* m_hideAction = nullptr;
    QAction* m_quitAction = nullptr;
    std::chrono::milliseconds m_splashDuration{3000};
    bool m_updateChecksEnabled = true;
    std::function<void(int)> m_terminate;
};

#pragma once
#include "KTExitConfirmDelegate.h"
#include "KTGrowlNotifierDelegate.h"
#include "KTStatusbarDelegate.h"
#include "PasswordScreenDelegate.h"
#include "UnSupportedDeviceDelegate.h"

#include <QObject>

#include <QString>

#include <functional>
#include <memory>

class KTDeviceSettings;
class KTExitAppConfirmationController;
class KTStatusbarManager;
class PasswordScreenController;
class QMainWindow;
class QMenu;
class QLabel;
class QWidget;
class UnSupportedDeviceController;

// The application's main window controller: the window the status item,
// the start-up and the prompts bring forward. It is the delegate of the
// shell's small windows (status item, password prompt, notices, newer-version
// drive window, quit confirmation).
class KTRootWindowController : public QObject,
                               public KTExitConfirmDelegate,
                               public UnSupportedDeviceDelegate,
                               public KTStatusbarDelegate,
                               public KTGrowlNotifierDelegate,
                               public PasswordScreenDelegate {
    Q_OBJECT
public:
    // The single controller, made (with its window) on first use.
    static KTRootWindowController* sharedWindowController();
    // Tests: drops the controller (and the scheduler it started) so the
    // next call makes fresh ones.
    static void resetSharedWindowController();
    static bool hasSharedWindowController();

    ~KTRootWindowController() override;

    QMainWindow* window() const;
    // Brings the window up (also out of the minimised state).
    void showWindow();
    // Without a status area the window is the way back to the application:
    // hiding or closing it by the user minimises it instead.
    void minimizeWindow();
    // The status item's commands in the window's menu bar, where the desktop
    // has no status area; none otherwise.
    QMenu* statusMenuInWindow() const { return m_statusMenuInWindow; }

    bool showingBackupWindow() const { return m_showingBackupWindow; }
    void setShowingBackupWindow(bool value) { m_showingBackupWindow = value; }
    bool hiddenWhileBackup() const { return m_hiddenWhileBackup; }
    void setHiddenWhileBackup(bool value) { m_hiddenWhileBackup = value; }

    // Shows the drive list.
    void addDeviceListController(bool show);
    // Shows the page that fits the drives and their state.
    void decideWindowToBePresentedAtStartup();

    // --- Quit confirmation --------------------------------------------------------
    // true: a fresh confirmation above the main window; false: closes it.
    void showExitConfirmationWindow(bool show);
    KTExitAppConfirmationController* exitConfirmation() const { return m_exitController; }
    void exitController(KTExitAppConfirmationController* controller, bool shouldExitApp) override;

    // --- Newer-version drive window ---------------------------------------------
    // Opens the window for the drive (HIGHER_VERSION_DEVICE_INSERTED).
    void showUnsupportedDeviceWindow(const std::shared_ptr<KTDeviceSettings>& device);
    UnSupportedDeviceController* unsupportedDeviceController() const { return m_unsupportedController; }
    void controller(UnSupportedDeviceController* controller, bool setToUpgrade) override;
    void controllerShouldExit(UnSupportedDeviceController* controller, bool shouldExit) override;
    void controllerShouldIgnore(UnSupportedDeviceController* controller, bool shouldIgnore) override;

    // A dimming cover over the main window while a small window is on it.
    bool coverShown() const;

    // --- Status item ------------------------------------------------------------------
    KTStatusbarManager* statusbarManager() const { return m_statusbar.get(); }
    void didCloseDeviceFullBubbleAndStopAnimation() override;
    void didOpenManageBackup(KTStatusbarManager* manager) override;
    void didOpenStratoharborWindow(KTStatusbarManager* manager) override;
    void didOpenDeviceSetup(KTStatusbarManager* manager) override;
    void didOpenHelp(KTStatusbarManager* manager) override;
    // The knowledge-base page the help command opens.
    static QString helpPageAddress();
    // Tests: where help addresses go instead of the desktop's browser.
    void setUrlOpener(std::function<bool(const QString&)> opener) { m_urlOpener = std::move(opener); }

    // --- Device password prompt -----------------------------------------------------
    // Opens the prompt for a locked drive (a waiting backup asks for it).
    void showPasswordScreen(const std::shared_ptr<KTDeviceSettings>& device);
    PasswordScreenController* passwordScreen() const { return m_passwordScreen; }
    void controller(PasswordScreenController* prompt, bool isAuthenticated) override;
    void controllerShouldDismissAuthDialogBox(PasswordScreenController* prompt, bool dismiss) override;
    void closeAuthenticationWindowIfOpenedWhileBackup(PasswordScreenController* prompt) override;
    void decideWindowToPresentOnCancelingAuthController(PasswordScreenController* prompt) override;

    // --- Desktop notices ----------------------------------------------------------------
    void navigateApplicationToDevice(const std::shared_ptr<KTDeviceSettings>& device) override;
    void navigateApplicationWithLandingPagesWithBackup(bool backup) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KTRootWindowController();
    // Status item, scheduler, notices and the application menu, once the
    // window exists.
    void windowDidLoad();
    void refreshContent();
    void showCover(bool show);
    void closeUnsupportedDeviceWindow();
    // Closes and releases the prompt (later: it may be calling us).
    void closePasswordScreen();
    void removeDriveFromHost(const std::shared_ptr<KTDeviceSettings>& device);

    std::unique_ptr<QMainWindow> m_window;
    QLabel* m_content = nullptr;
    QMenu* m_statusMenuInWindow = nullptr;
    QWidget* m_cover = nullptr;
    KTExitAppConfirmationController* m_exitController = nullptr;
    UnSupportedDeviceController* m_unsupportedController = nullptr;
    std::unique_ptr<KTStatusbarManager> m_statusbar;
    PasswordScreenController* m_passwordScreen = nullptr;
    std::function<bool(const QString&)> m_urlOpener;
    bool m_showingBackupWindow = false;
    bool m_hiddenWhileBackup = false;
};

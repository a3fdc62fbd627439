#pragma once
#include "app/KTBackupScheduleViewController.h"
#include "app/KTDeviceListViewController.h"
#include "app/KTExitConfirmDelegate.h"
#include "app/KTGrowlNotifierDelegate.h"
#include "app/KTServiceListViewController.h"
#include "app/KTStatusbarDelegate.h"
#include "app/MainWindowPages.h"
#include "app/PasswordScreenDelegate.h"
#include "app/UnSupportedDeviceDelegate.h"

#include <QObject>

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class KTDeviceSettings;
class KTExitAppConfirmationController;
class KTHeaderBarViewController;
class KTNotification;
class KTServiceSettings;
class KTStartupPageController;
class ServiceBorderView;
class SetupServiceView;
class QTimer;
class SleepWatcher;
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
                               public PasswordScreenDelegate,
                               public KTDeviceListViewDelegate,
                               public KTServiceListViewDelegate,
                               public KTBackupScheduleViewDelegate,
                               public KTServiceConfigurationProtocol,
                               public KTDataViewerDelegate,
                               public KTExportDelegate,
                               public KTDeviceFullDelegate {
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

    // --- What the window shows --------------------------------------------------------
    // Page kinds at the right of the drive page.
    enum PageKind { kStartupPage = 1, kSchedulePage = 2, kDataViewerPage = 3, kExportPage = 4 };
    // The window's content is laid out for this size; larger windows move
    // and stretch the sections.
    static constexpr int kLayoutWidth = 993;
    static constexpr int kLayoutHeight = 707;
    // The height below the header band, at the layout size.
    static constexpr int kBelowHeader = 468;
    static constexpr int kAnimationTag = 1000;

    // The drive list; `deviceSelection` YES offers configured drives to
    // choose, NO offers set-up.
    void addDeviceListController(bool deviceSelection);
    // Shows the page that fits the drives and their state.
    void decideWindowToBePresentedAtStartup();
    // The empty-drive page (YES) or its removal (NO).
    void showEmptyDeviceScreen(bool show);
    // The drive page of the host's current drive.
    void displayBackupWindow();
    // Takes the drive page down.
    void removeAllBackupWindows();
    // Shows the page of the kind at the right of the drive page.
    void presentViewController(int kind, const std::shared_ptr<KTServiceSettings>& service = nullptr);
    void showBackupDetailsForService(const std::shared_ptr<KTServiceSettings>& service);
    void displayBackupDetailsWindow();
    void RemovePopupWindowsWhenbackupStart();

    // The content area the sections are placed in.
    QWidget* contentView() const { return m_content; }
    KTHeaderBarViewController* headerBar() const { return m_pHeaderBarViewController; }
    KTServiceListViewController* serviceList() const { return m_pServiceListViewController; }
    KTDeviceListViewController* deviceList() const { return m_pDeviceListViewController; }
    KTMainWindowPage* deviceDetail() const { return m_pDeviceViewController.get(); }
    KTMainWindowPage* emptyDevicePage() const { return m_pEmptyDeviceController.get(); }
    // The page at the right of the drive page, null when none.
    KTMainWindowPage* currentViewController() const { return m_pCurrentViewController.get(); }
    int currentControllerType() const { return m_iCurrentControllerType; }
    int previousControllerType() const { return m_iPreControllerType; }
    // The backing-up animation, null when it is not shown.
    QWidget* backingUpAnimation() const;
    // A widget's frame as the layout gives it: origin at the bottom left of the content.
    QRect layoutFrame(const QWidget* widget) const;

    // --- Set-up prompt --------------------------------------------------------------------
    void startNotifyOnConfig();
    void stopNofiyOnConfig();
    void animateSetupServiceView();
    const std::vector<SetupServiceView*>& serviceBubbleArray() const { return m_pServiceBubbleArray; }
    const std::vector<ServiceBorderView*>& serviceBorderArray() const { return m_pServiceBorderArray; }
    // Where the next bubble goes, in the window's present size.
    float bubbleYAxis() const;
    bool setupPromptRunning() const;

    // --- Drive events ------------------------------------------------------------------------
    int configuredDevicesCount() const;
    static bool checkForDeviceHigherVersion(const std::shared_ptr<KTDeviceSettings>& device);
    void checkForDeviceFull();
    void closePopupOfDeviceFull();
    KTMainWindowPage* deviceFullPopup() const { return m_pDeviceFullController.get(); }
    bool deviceFullPopupShown() const;
    void controller(KTDeviceListViewController* list, const std::shared_ptr<KTDeviceSettings>& device) override;
    void controllerDidConfigureDevice(KTDeviceListViewController* list,
                                      const std::shared_ptr<KTDeviceSettings>& device) override;
    void setupAnotherDevice() override;
    void closeDeviceFullPopup() override;

    // --- Pages' callbacks ------------------------------------------------------------------------
    void controller(KTServiceListViewController* list, const std::shared_ptr<KTServiceSettings>& service) override;
    void controllerShouldConfigureService(KTServiceListViewController* list,
                                          const std::shared_ptr<KTServiceSettings>& service) override;
    void serviceListViewCellWithBubbleViewController(KTBubbleView* bubble) override;
    KTBubbleView* bubbleView() const { return m_pBubbleView; }
    void controller(KTBackupScheduleViewController* page, const std::shared_ptr<KTServiceSettings>& service) override;
    void serviceController(KTMainWindowPage* page, const std::shared_ptr<KTServiceSettings>& finished) override;
    void didCancelServiceController(KTMainWindowPage* page) override;
    void shouldNavigateToServiceSettings(const std::shared_ptr<KTServiceSettings>& service) override;
    void exportController(KTMainWindowPage* page, const std::shared_ptr<KTServiceSettings>& service) override;

    // --- Sleep --------------------------------------------------------------------------------
    // The computer is about to sleep: a backup under way stops.
    void receiveSleepNote();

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
    void showCover(bool show);
    void closeUnsupportedDeviceWindow();
    // Closes and releases the prompt (later: it may be calling us).
    void closePasswordScreen();
    void removeDriveFromHost(const std::shared_ptr<KTDeviceSettings>& device);
    void displayUserAuthenticationScreenForDevice(const std::shared_ptr<KTDeviceSettings>& device);
    void decideDisplayWindowAfterIngnoringDeviceAuth();
    // The drive page of the host's drive with the same BSD name; false when
    // the host has no such drive.
    bool showDrivePageOf(const std::shared_ptr<KTDeviceSettings>& device);
    void hideApplicationWindow(bool hide);
    void registerNotifications();
    void onMainThread(std::function<void()> task);
    void layoutSections();
    void placeMacFrame(QWidget* widget, const QRect& frame);
    void addHeaderSection();
    void addServiceListController();
    void addUSBDetailSection();
    void showBackingUpAnimation(bool show);
    void deviceAdded(const KTNotification& note);
    void deviceRemoved(const KTNotification& note);
    void deviceRenamed(const KTNotification& note);
    void didBackupStart(const KTNotification& note);
    void didBackupFinishForAllServices(const KTNotification& note);
    void higherVersionDeviceInserted(const std::shared_ptr<KTDeviceSettings>& device);
    std::unique_ptr<KTMainWindowPage> makePage(int kind, const std::shared_ptr<KTServiceSettings>& service);

    std::unique_ptr<QMainWindow> m_window;
    QWidget* m_content = nullptr;
    std::unique_ptr<KTMainWindowPage> m_pCurrentViewController;
    QWidget* m_currentPageView = nullptr;
    QSize m_currentPageSize;
    KTDeviceListViewController* m_pDeviceListViewController = nullptr;
    KTServiceListViewController* m_pServiceListViewController = nullptr;
    KTHeaderBarViewController* m_pHeaderBarViewController = nullptr;
    std::unique_ptr<KTMainWindowPage> m_pDeviceViewController;
    std::unique_ptr<KTMainWindowPage> m_pEmptyDeviceController;
    QLabel* m_emptyDeviceFallback = nullptr;
    std::unique_ptr<KTMainWindowPage> m_pDeviceFullController;
    KTBubbleView* m_pBubbleView = nullptr;
    int m_iPreControllerType = 0;
    int m_iCurrentControllerType = 0;
    QTimer* m_pTimer = nullptr;
    std::vector<SetupServiceView*> m_pServiceBubbleArray;
    std::vector<ServiceBorderView*> m_pServiceBorderArray;
    float m_fBubbleYAxis = 0;
    float m_fBorderYAxis = 0;
    bool m_bIsDevieceHigherVersion = false;
    std::unique_ptr<SleepWatcher> m_sleepWatcher;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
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

#pragma once
// The hub of the first-generation main window: it picks the drive to show,
// lists the drive's services in its own order, shows for the selected service
// the page its status and the drive's protection call for, starts and stops
// backups through its top bar and follows the engine's start, progress and
// finish in the list, the top bar and a status item of its own.
//
// Nothing in the application's start-up or navigation opens this window;
// only code that asks sharedInstance() for it does.
#include "app/legacy/DeviceListViewController.h"
#include "app/legacy/ExportScreen.h"
#include "app/legacy/KTRVSetupFormUI.h"
#include "app/legacy/LegacyPages.h"
#include "app/legacy/ServiceContentViewController.h"
#include "app/legacy/SettingsPage.h"
#include "app/legacy/TopBarView.h"
#include "app/legacy/USBView.h"
#include "app/PasswordScreenController.h"
#include "app/PasswordScreenDelegate.h"
#include "host/HostControllerDelegate.h"
#include "host/ServiceFacadeDelegate.h"

#include <QMainWindow>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class IPlugin;
class KTDeviceSettings;
class KTServiceSettings;
class PasswordScreenController;
class StatusItem;

// What the window needs of a data viewer page; the application's data viewer
// is wired in through setDataViewerFactory.
class LegacyDataViewerPage {
public:
    virtual ~LegacyDataViewerPage() = default;
    virtual QWidget* view() = 0;
    virtual void loadDataViewerWithServiceName(const std::string& serviceName) = 0;
    virtual void loadDataViewerWithPath(const std::string& indexPage) = 0;
    virtual void enableSetupServiceButton() = 0;
    virtual void disableSetupServiceButton() = 0;
    // Empties the bottom bar's count, size, caption and date.
    virtual void clearBottomBar() = 0;
    // Where the page's set-up link sends the service it shows.
    virtual void setSetupHandler(std::function<void(const std::string&, QWidget*)>) {}
};

// What the window needs of a service settings page (the Picasa one);
// `finished` receives the saved settings, `cancelled` the user's cancel.
class LegacyServiceSettingsPage {
public:
    virtual ~LegacyServiceSettingsPage() = default;
    virtual QWidget* view() = 0;
};

class KTHMainWindowController : public QObject,
                                public HostControllerDelegate,
                                public ServiceFacadeDelegate,
                                public ServiceListDelegates,
                                public TopBarDelegates,
                                public PasswordScreenDelegate,
                                public SetupFormDelegates,
                                public DeviceListViewDelegates {
    Q_OBJECT
public:
    using DeviceList = std::vector<std::shared_ptr<KTDeviceSettings>>;
    using PluginList = std::vector<std::shared_ptr<IPlugin>>;
    using DataViewerFactory = std::function<std::unique_ptr<LegacyDataViewerPage>(QWidget* parent)>;
    using SettingsPageFactory = std::function<std::unique_ptr<LegacyServiceSettingsPage>(
        QWidget* parent, const std::shared_ptr<KTServiceSettings>& service,
        std::function<void(const std::shared_ptr<KTServiceSettings>&)> finished, std::function<void()> cancelled)>;

    static KTHMainWindowController* sharedInstance();
    // Tests: drops the single instance with its window and status item.
    static void resetSharedInstance();
    // The application's data viewer and Picasa settings page (none: the
    // window shows no data page, and the settings page kind shows nothing).
    static void setDataViewerFactory(DataViewerFactory factory);
    static void setSettingsPageFactory(SettingsPageFactory factory);
    // What starting the window does to the host (the default starts the
    // engine and drive detection); tests that set up the host themselves
    // pass an empty function.
    static void setHostStarter(std::function<void()> starter);
    // The application's data viewer and settings pages, set until someone sets others.
    static DataViewerFactory applicationDataViewerFactory();
    static SettingsPageFactory applicationSettingsPageFactory();

    ~KTHMainWindowController() override;

    // Builds the window: the host and facade delegates, the status item, the
    // white content, the data viewer (not shown) and the top bar.
    void loadWindow();
    QMainWindow* window() const { return m_window; }
    QWidget* contentView() const;

    // Navigation.
    void loadLandingPage(const DeviceList& devices);
    void listDevices(const DeviceList& devices);
    void loadServices(const std::shared_ptr<KTDeviceSettings>& device);
    void revertToLandingPage();
    void showGetStartedPage();
    void loadGetStarted(const std::string& serviceName);
    void loadServiceSchedule();
    void loadDataViewerWithService(const std::shared_ptr<KTServiceSettings>& service);
    void loadServiceData(const std::shared_ptr<KTServiceSettings>& service);
    void loadUI(const std::shared_ptr<KTServiceSettings>& service, bool configured);
    void showExportDataScreen(const std::string& serviceName);
    void presentViewController(int kind, const std::shared_ptr<KTServiceSettings>& service = nullptr);
    void checkNumberOfConfiguredServices(const std::shared_ptr<KTDeviceSettings>& device);

    // Queries.
    PluginList listServicesForDevice(const std::shared_ptr<KTDeviceSettings>& device);
    std::shared_ptr<IPlugin> pluginSetting(const std::string& serviceName);
    std::shared_ptr<KTServiceSettings> getCurrentServiceSettings(const std::shared_ptr<IPlugin>& plugin,
                                                                 const std::shared_ptr<KTDeviceSettings>& device);
    std::optional<std::string> myServiceItemString(const std::string& serviceName) const;
    std::optional<std::string> setupServiceBackup(const std::string& serviceName) const;
    std::optional<std::string> downloadSizeInString(double bytes) const;
    std::vector<std::string> serviceSize(const std::string& folderPath,
                                         const std::shared_ptr<KTDeviceSettings>& device);
    bool IsLockModeOnOrOff() const;

    // The entries of the service list for plug-ins in list order.
    std::vector<std::shared_ptr<KTServiceSettings>> entriesFor(const PluginList& plugins,
                                                               const std::shared_ptr<KTDeviceSettings>& device);

    // Shows the service's setup form at the setup-form frame.
    void loadIServiceSetupForm(const std::string& serviceName, QWidget* caller);
    KTRVSetupFormUI* settingPage() const { return m_pSettingPage; }
    // The page that shows the setup forms, made on first use.
    Legacy::SettingsPage* settingsPage() const { return m_pSettingsPage; }
    // DeviceListViewDelegates
    void deviceListViewDeviceConfigured(DeviceListViewController* view, bool configured) override;
    void deviceListViewReadyForBackup(DeviceListViewController* view, bool ready) override;
    // SetupFormDelegates
    void setupFormConfigureIService(KTRVSetupFormUI* form, const std::shared_ptr<KTServiceSettings>& service) override;
    void setupFormCancelledSetupForm(KTRVSetupFormUI* form, bool cancelled) override;
    void setupFormDeleteBackup(KTRVSetupFormUI* form, bool confirmed) override;
    // The storage view the window refreshes (handed in by the view that hosts it).
    void setUsbView(USBView* view) { m_pUSBView = view; }
    USBView* usbView() const { return m_pUSBView; }
    ExportScreen* exportDataScreen() const { return m_pExportDataScreen; }
    void updateDoc(const std::shared_ptr<KTDeviceSettings>& device);
    void makeZoomButtonEnable() {
        if (m_pUSBView) m_pUSBView->enableZoomButton();
    }
    void makeZoomButtonDisable() {
        if (m_pUSBView) m_pUSBView->disableZoomButton();
    }
    // Setup-form outcomes.
    void setupFormConfigureIService(const std::shared_ptr<KTServiceSettings>& service);
    void setupFormDeleteBackup(bool confirmed);

    // Backup callbacks in the form the window uses (adapted from the facade's).
    void facadeDidBackupStart(const std::shared_ptr<KTServiceSettings>& service);
    void facadeDidBackFinishEvent(const std::shared_ptr<BackupEventArgs>& event);
    void facadeTotalItemSize(double items, double bytes, const std::shared_ptr<KTDeviceSettings>& device);
    void udpateDeviceXML(const std::shared_ptr<KTDeviceSettings>& device, int status, const std::string& detail);
    bool applicationWillTerminate();
    // The drive whose volume name is given went away.
    void hostDidRemovedDeviceNamed(const std::string& volumeName);
    void deviceSecurityIsUnlocked(bool unlocked);

    // Status item and its menu.
    void addTray();
    void changeDisplayedImage();
    void stopTimer();
    void launchKTRV();
    void backupNow();
    void stopBackupFromMenu();
    void setupDevice();
    void helpSupprot();

    // Views and state for the other legacy views and tests.
    ServiceContentViewController* serviceContentViewController() const { return m_pServiceContentViewController; }
    TopBarView* topBarViewController() const { return m_pTopBarViewController; }
    GetStarted* getStarted() const { return m_pGetStarted; }
    ServiceSchedule* serviceSchedule() const { return m_pServiceSchedule; }
    LegacyDataViewerPage* dataViewerController() const { return m_pDataViewerController.get(); }
    DeviceListViewController* deviceListViewController() const { return m_pDeviceListViewController; }
    QWidget* currentViewController() const { return m_pCurrentViewController; }
    int currentControllerType() const { return m_iCurrentControllerType; }
    int previousControllerType() const { return m_iPreControllerType; }
    const DeviceList& devices() const { return m_pDevices; }
    const std::shared_ptr<KTDeviceSettings>& selectedDevice() const { return m_pSelectedDevice; }
    const std::string& unsuccessfulArgValue() const { return m_pUnsuccessfulArgValue; }
    StatusItem* statusItem() const { return m_pStatusItem.get(); }
    QMenu* menu() const { return m_pMenu; }
    QAction* menuItem() const { return m_pMenuItem; }
    QAction* backupMenuItem() const { return m_pBackupMenuItem; }
    QAction* setupDeviceMenuItem() const { return m_pSetupDeviceMenuItem; }
    QAction* helpSupportItem() const { return m_pHelpSupportItem; }
    bool animating() const { return m_pTimer.isActive(); }
    bool windowClosed() const { return m_bWindowClosed; }
    int unreachableAlerts() const { return m_iCount; }
    PasswordScreenController* passwordPrompt() const { return m_passwordPrompt; }

    // HostControllerDelegate
    void hostDidLoadDevices(HostController* host, const DeviceList& devices) override;
    void hostDidRemovedDevice(HostController* host, const std::shared_ptr<KTDeviceSettings>& device) override;
    // ServiceFacadeDelegate: the adapters.
    void facade(ServiceFacade* facade, const NotificationInfo& startInfo) override;
    void facadeDidBackFinish(ServiceFacade* facade, const std::shared_ptr<BackupEventArgs>& event) override;
    void facadeDidUpdateFileSize(ServiceFacade* facade, const NotificationInfo& progressInfo) override;
    // ServiceListDelegates
    void serviceListDidSelectService(ServiceContentViewController* list,
                                     const std::shared_ptr<KTServiceSettings>& service) override;
    void serviceListShouldConfigureService(ServiceContentViewController* list,
                                           const std::shared_ptr<KTServiceSettings>& service) override;
    // TopBarDelegates
    void topBarDidStartBackup(TopBarView* bar, const std::shared_ptr<KTServiceSettings>& service) override;
    void topBarDidStopBackup(TopBarView* bar, const std::shared_ptr<KTServiceSettings>& service) override;
    void topBarDidBackupSuccess(TopBarView* bar, const std::shared_ptr<KTServiceSettings>& service) override;
    void topBarDidBackupFail(TopBarView* bar, const std::shared_ptr<KTServiceSettings>& service) override;
    void topBarReadyForBackup(TopBarView* bar, bool ready) override;
    void topBarDeviceConfigured(TopBarView* bar, bool configured) override;
    PluginList topBarServicePlugins(TopBarView* bar) override;
    // PasswordScreenDelegate: the prompt's answer becomes deviceSecurityIsUnlocked.
    void controller(PasswordScreenController* prompt, bool isAuthenticated) override;
    void controllerShouldDismissAuthDialogBox(PasswordScreenController* prompt, bool dismiss) override;
    void closeAuthenticationWindowIfOpenedWhileBackup(PasswordScreenController* prompt) override;
    void decideWindowToPresentOnCancelingAuthController(PasswordScreenController* prompt) override;

private:
    KTHMainWindowController();
    void removePage(QWidget* page);
    void hideSetupForm(KTRVSetupFormUI* form);
    void resetServiceList(const std::shared_ptr<KTDeviceSettings>& device);
    void setBackupEntry(const QString& title, std::function<void()> action);

    QMainWindow* m_window = nullptr;
    DeviceList m_pDevices;
    ServiceContentViewController* m_pServiceContentViewController = nullptr;
    std::unique_ptr<LegacyDataViewerPage> m_pDataViewerController;
    TopBarView* m_pTopBarViewController = nullptr;
    GetStarted* m_pGetStarted = nullptr;
    ServiceSchedule* m_pServiceSchedule = nullptr;
    DeviceListViewController* m_pDeviceListViewController = nullptr;
    std::shared_ptr<KTDeviceSettings> m_pSelectedDevice;
    std::string m_pUnsuccessfulArgValue;
    bool m_bWindowClosed = false;
    int m_iCount = 0;
    QMenu* m_pMenu = nullptr;
    std::unique_ptr<StatusItem> m_pStatusItem;
    QAction* m_pMenuItem = nullptr;
    QAction* m_pBackupMenuItem = nullptr;
    QAction* m_pSetupDeviceMenuItem = nullptr;
    QAction* m_pHelpSupportItem = nullptr;
    std::vector<std::string> m_pImgArray;
    QTimer m_pTimer;
    unsigned m_iImageIndex = 0;
    std::vector<QPointer<QWidget>> m_pSubViewsArr;
    QPointer<QWidget> m_pCurrentViewController;
    QPointer<KTRVSetupFormUI> m_pSettingPage;  // the setup form shown on the settings page
    QPointer<Legacy::SettingsPage> m_pSettingsPage;
    QPointer<USBView> m_pUSBView;
    QPointer<ExportScreen> m_pExportDataScreen;
    std::unique_ptr<LegacyServiceSettingsPage> m_settingsPage;
    int m_iPreControllerType = 0;
    int m_iCurrentControllerType = 0;
    QPointer<PasswordScreenController> m_passwordPrompt;
    std::pair<double, double> m_lastProgress{0, 0};  // items, bytes of the latest progress report
    unsigned m_backupRun = 0;                        // counts finished backups
};

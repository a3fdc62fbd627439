/*
 * Runs the main window and tray menu of the legacy interface, as the delegate of the host, the
 * service facade, the lists, the setup forms and the top bar. A drive list arrives from the host
 * and leads to a device list, a password prompt or the drive's services; choosing a service then
 * picks the page on the right from its backup status. Backup events write the new status first and
 * rebuild the views from it afterwards. The handlers share the host's current device,
 * m_pSelectedDevice and the service held by the top bar. loadWindow must run before pages can be
 * shown, because they are built inside its content widget.
 */
#include "app/legacy/KTHMainWindowController.h"

#include "app/KTStartupPageController.h"
#include "app/legacy/LegacyAppPages.h"
#include "app/legacy/LegacyRules.h"
#include "app/legacy/LegacySupport.h"
#include "app/legacy/MainContentView.h"
#include "app/PasswordScreenController.h"
#include "app/StatusItem.h"
#include "appcore/KTUtilities.h"
#include "common/ApplicationSettings.h"
#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "device/DeviceManager.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "host/KTServiceSettingController.h"
#include "host/PluginRepository.h"
#include "host/ServiceFacade.h"
#include "platform/DateFormat.h"
#include "plugincore/IPlugin.h"

#include <QLabel>
#include <QVBoxLayout>

#include <filesystem>
#include <mutex>

namespace {

// Guards the g_instance pointer only. The factories and the host starter below are read and
// written without it.
std::mutex instanceMutex;
KTHMainWindowController* g_instance = nullptr;
// An empty factory is allowed: loadWindow then runs without a data viewer, and
// presentViewController builds no settings page for kind 5.
KTHMainWindowController::DataViewerFactory g_dataViewerFactory = LegacyApp::dataViewerFactory();
KTHMainWindowController::SettingsPageFactory g_settingsPageFactory = LegacyApp::settingsPageFactory();
// Run once by loadWindow, so a replacement has to be set before the window is loaded. An empty
// function leaves the host unstarted.
std::function<void()> g_hostStarter = [] { HostController::sharedInstance()->startApplication(); };

HostController* hostController() { return HostController::sharedInstance(); }

// A null drive and a drive without a mount point both give an empty string, so callers can build
// paths and compare without checking first. It also means that two such drives compare as equal.
std::string mountPointOf(const std::shared_ptr<KTDeviceSettings>& device) {
    return device ? device->mountPoint().value_or("") : std::string();
}

std::string nameOf(const std::shared_ptr<KTServiceSettings>& service) {
    return service ? service->serviceName().value_or("") : std::string();
}

// The first code of a drive's error list ("<code>;<service id>|...").
std::string firstErrorCode(const std::shared_ptr<KTDeviceSettings>& device) {
    const std::string errors = device ? device->lastBackupError().value_or("") : std::string();
    return errors.substr(0, errors.find_first_of(";|"));
}

}  // namespace

// The constructor runs while the lock is held and the mutex is not recursive, so nothing in the
// constructor may call sharedInstance. The heavier start-up work sits in loadWindow, outside the
// lock.
KTHMainWindowController* KTHMainWindowController::sharedInstance() {
    std::lock_guard<std::mutex> lock(instanceMutex);
    if (!g_instance) g_instance = new KTHMainWindowController();
    return g_instance;
}

void KTHMainWindowController::resetSharedInstance() {
    // The pointer is taken out under the lock but deleted after it is released, so destructor code
    // that reaches for the shared instance cannot block on the mutex. A later sharedInstance call
    // builds a new controller.
    KTHMainWindowController* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        std::swap(instance, g_instance);
    }
    delete instance;
}

void KTHMainWindowController::setDataViewerFactory(DataViewerFactory factory) {
    // Takes effect only for a loadWindow that has not run yet, since the viewer is created there
    // once.
    g_dataViewerFactory = std::move(factory);
}

void KTHMainWindowController::setSettingsPageFactory(SettingsPageFactory factory) {
    // Read again on every presentViewController call for kind 5, so a new factory applies from the
    // next settings page on.
    g_settingsPageFactory = std::move(factory);
}

KTHMainWindowController::DataViewerFactory KTHMainWindowController::applicationDataViewerFactory() {
    return LegacyApp::dataViewerFactory();
}

KTHMainWindowController::SettingsPageFactory KTHMainWindowController::applicationSettingsPageFactory() {
    return LegacyApp::settingsPageFactory();
}

void KTHMainWindowController::setHostStarter(std::function<void()> starter) { g_hostStarter = std::move(starter); }

KTHMainWindowController::KTHMainWindowController() {
    // The timer drives the tray animation and is only prepared here; topBarDidStartBackup starts
    // it. At 500 ms a step, the four images take two seconds to go round.
    m_pTimer.setInterval(500);
    connect(&m_pTimer, &QTimer::timeout, this, [this] { changeDisplayedImage(); });
}

KTHMainWindowController::~KTHMainWindowController() {
    // The delegates are cleared only if they still point here, so a controller that has taken over
    // in the meantime keeps its registration.
    if (hostController()->delegate() == this) hostController()->setDelegate(nullptr);
    if (ServiceFacade::sharedServiceFacade()->delegate() == this)
        ServiceFacade::sharedServiceFacade()->setDelegate(nullptr);
    m_pTimer.stop();
    // The prompt and the page controllers go before the window, because their views were created
    // with the window or its content as parent and would otherwise be destroyed underneath them.
    // The status item is released before the menu it was given, and the menu needs its own delete
    // because it has no parent.
    delete m_passwordPrompt.data();
    m_settingsPage.reset();
    m_pDataViewerController.reset();
    delete m_window;
    m_pStatusItem.reset();
    delete m_pMenu;
}

// Null until loadWindow has run. Methods that build pages test this and return early, so an event
// that comes too soon creates no parentless widget.
QWidget* KTHMainWindowController::contentView() const { return m_window ? m_window->centralWidget() : nullptr; }

void KTHMainWindowController::loadWindow() {
    // A second call does nothing, which keeps the host from being started twice and the tray from
    // being added twice.
    if (m_window) return;
    // windowWillLoad
    if (g_hostStarter) g_hostStarter();
    // From here on, host and facade callbacks can arrive although no view exists yet. This is why
    // the handlers check the view pointers before using them.
    hostController()->setDelegate(this);
    ServiceFacade::sharedServiceFacade()->setDelegate(this);
    addTray();
    // windowDidLoad
    m_window = new QMainWindow();
    m_window->setObjectName("LegacyMainWindow");
    auto* content = new MainContentView(m_window);
    m_window->setCentralWidget(content);
    m_window->resize(993, 685);
    content->resize(993, 685);
    if (g_dataViewerFactory) {
        m_pDataViewerController = g_dataViewerFactory(content);
        if (m_pDataViewerController && m_pDataViewerController->view()) {
            Legacy::place(m_pDataViewerController->view(), 300, 0, 655, 490);
            // The viewer stays hidden until loadDataViewerWithService shows it; the export and Get
            // Started pages use the same area to the right of the service list.
            m_pDataViewerController->view()->hide();
            m_pDataViewerController->setSetupHandler(
                [this](const std::string& name, QWidget* caller) { loadIServiceSetupForm(name, caller); });
        }
    }
    m_pTopBarViewController = new TopBarView(content);
    // The y offsets count up from the bottom edge: 468 + 217 = 685, the full content height, so
    // the bar fills the top. The storage panel at 400 likewise sits above the service list, which
    // starts at 10 and is 395 high.
    Legacy::place(m_pTopBarViewController, 0, 468, 993, 217);
    m_pTopBarViewController->setDelegate(this);
    m_pTopBarViewController->show();
    // The storage panel, above the service list.
    m_pUSBView = new USBView(content);
    Legacy::place(m_pUSBView, 10, 400, 280, 100);
    m_pUSBView->show();
}

// Hides the page without deleting it, so lazily built pages are reused on the next visit. Null is
// accepted, which lets callers pass pages that were never created.
void KTHMainWindowController::removePage(QWidget* page) {
    if (page) page->hide();
}

// ---- navigation

void KTHMainWindowController::loadLandingPage(const DeviceList& devices) {
    if (!m_pDevices.empty() && !devices.empty()) {
        // A landing never adds a drive the window already knows.
        const auto& first = devices.front();
        bool known = false;
        // The same drive may come back as a new object, so an equal mount point counts as known as
        // well as an equal pointer.
        for (const auto& d : m_pDevices) known = known || d == first || mountPointOf(d) == mountPointOf(first);
        if (!known) m_pDevices.push_back(first);
    } else if (m_pDevices.empty() && !devices.empty()) {
        m_pDevices = devices;
    }
    if (m_pDevices.empty()) return;
    // A single configured drive skips the device list: it opens its services if mode() is true and
    // asks for the password if not. A single unconfigured drive, or two or more drives, falls
    // through to the list.
    if (m_pDevices.size() == 1) {
        const auto& device = m_pDevices.front();
        // Set before the prompt appears, because deviceSecurityIsUnlocked later loads the services
        // of m_pSelectedDevice and is not handed the drive itself.
        m_pSelectedDevice = device;
        hostController()->setCurrentDevice(device);
        if (device->configured()) {
            if (device->mode()) {
                loadServices(device);
            } else {
                // Removes a prompt left from an earlier landing, so that at most one is open and
                // m_passwordPrompt refers to the one on screen.
                delete m_passwordPrompt.data();
                m_passwordPrompt = new PasswordScreenController(device, this, m_window);
                if (m_window) m_passwordPrompt->placeOver(m_window);
                m_passwordPrompt->window()->show();
            }
            return;
        }
    }
    listDevices(m_pDevices);
}

void KTHMainWindowController::listDevices(const DeviceList& devices) {
    if (!contentView()) return;
    // Built on first use and kept; later calls only replace its drives. raise() is needed because
    // pages created since then lie above it among the content's children.
    if (!m_pDeviceListViewController) {
        m_pDeviceListViewController = new DeviceListViewController(contentView());
        m_pDeviceListViewController->setDelegate(this);
    }
    Legacy::place(m_pDeviceListViewController, 7, 0, 981, 505);
    m_pDeviceListViewController->setDeviceList(devices);
    m_pDeviceListViewController->show();
    m_pDeviceListViewController->raise();
}

void KTHMainWindowController::deviceListViewDeviceConfigured(DeviceListViewController*, bool) {
    // The flag is ignored. The drive comes from the host, so the host's current device must
    // already be the one that was just configured.
    loadServices(hostController()->currentDevice());
}

void KTHMainWindowController::deviceListViewReadyForBackup(DeviceListViewController*, bool ready) {
    // Only the not-ready case acts here: the menu entry keeps its text but loses its action.
    // topBarReadyForBackup is where the action is attached again.
    if (!ready) setBackupEntry(QString(), {});
    if (!ready && m_pStatusItem) m_pStatusItem->setImageName("clock.png");
}

void KTHMainWindowController::loadServices(const std::shared_ptr<KTDeviceSettings>& device) {
    // Both notions of the current drive are set together before anything is read. Later handlers
    // use the host's current device, while drive removal and the tray commands use
    // m_pSelectedDevice, so changing just one would make them act on different drives.
    m_pSelectedDevice = device;
    hostController()->setCurrentDevice(device);
    auto services = KTServiceSettingController::sharedController()->getServiceListForDevice(device);
    // The list view is rebuilt for each drive instead of refilled, so no selection or notification
    // state carries over. If the controller has no service list for the drive, the new view starts
    // empty.
    delete m_pServiceContentViewController;
    m_pServiceContentViewController = new ServiceContentViewController(contentView());
    Legacy::place(m_pServiceContentViewController, 10, 10, 265, 395);
    m_pServiceContentViewController->setListItems(services.value_or(std::vector<std::shared_ptr<KTServiceSettings>>{}));
    m_pServiceContentViewController->listView()->reloadData();
    // Attached after the list is filled, so filling this new view does not call back into the
    // selection handlers.
    m_pServiceContentViewController->setDelegate(this);
    m_pServiceContentViewController->show();
    removePage(m_pDeviceListViewController);
}

// Turns the configured ids into plugins, and the plugins into names that LegacyRules can order
// against the services set up on the drive. The ordered names are then mapped back to plugins. A
// missing configuration or "ServiceList" entry gives an empty result, and a null drive counts as
// having no configured services.
KTHMainWindowController::PluginList KTHMainWindowController::listServicesForDevice(
    const std::shared_ptr<KTDeviceSettings>& device) {
    auto config = ConfigurationManager().getApplicationConfiguration();
    std::vector<std::string> ids;
    if (config) {
        auto found = config->settings().find("ServiceList");
        if (found != config->settings().end())
            if (const auto* list = std::get_if<ConfigSetting>(&found->second)) ids = list->values();
    }
    std::vector<std::string> names;
    std::map<std::string, std::shared_ptr<IPlugin>> byName;
    auto repository = PluginRepository::sharedInstance();
    for (const auto& id : ids) {
        std::shared_ptr<IPlugin> plugin;
        // An id without a plugin in the repository is dropped silently, so the result can be
        // shorter than the configured list.
        if (!repository || !repository->getPlugin(plugin, id) || !plugin) continue;
        names.push_back(plugin->getName());
        // Plugins are keyed by name, so if two share a name the later one is used for both.
        byName[plugin->getName()] = plugin;
    }
    std::vector<LegacyRules::ConfiguredService> configured;
    if (device)
        for (const auto& service : ServiceFacade::sharedServiceFacade()->getConfiguredServices(device))
            configured.push_back({nameOf(service), service->backupStatus()});
    PluginList ordered;
    // operator[] yields a null plugin for a name that is not in the map, which is why the users of
    // this list test each plugin for null.
    for (const auto& name : LegacyRules::orderServices(names, configured)) ordered.push_back(byName[name]);
    return ordered;
}

// Builds one row per plugin in the given order: the drive's own record when the service is set up
// there, otherwise the settings supplied by the plugin. A null plugin, or one that supplies no
// settings, gets no row.
std::vector<std::shared_ptr<KTServiceSettings>> KTHMainWindowController::entriesFor(
    const PluginList& plugins, const std::shared_ptr<KTDeviceSettings>& device) {
    std::vector<std::shared_ptr<KTServiceSettings>> entries;
    for (const auto& plugin : plugins) {
        auto service = getCurrentServiceSettings(plugin, device);
        if (!service && plugin) service = plugin->getPluginSettingsV2();
        if (service) entries.push_back(service);
    }
    return entries;
}

// Refills the existing list view in place, unlike loadServices, which replaces it. Used after a
// status change, when the view and its delegate should stay.
void KTHMainWindowController::resetServiceList(const std::shared_ptr<KTDeviceSettings>& device) {
    if (m_pServiceContentViewController)
        m_pServiceContentViewController->setServiceList(entriesFor(listServicesForDevice(device), device));
}

// Searches the ordered list of the host's current device, rebuilding that list on each call.
// Returns null for an unknown name, and the last match if a name occurs twice.
std::shared_ptr<IPlugin> KTHMainWindowController::pluginSetting(const std::string& serviceName) {
    std::shared_ptr<IPlugin> found;
    for (const auto& plugin : listServicesForDevice(hostController()->currentDevice()))
        if (plugin && plugin->getName() == serviceName) found = plugin;
    return found;
}

// Finds the drive's record for a plugin by comparing service names. Null means that the service is
// not set up on this drive, and loadIServiceSetupForm relies on exactly that to tell a new setup
// from an existing one.
std::shared_ptr<KTServiceSettings> KTHMainWindowController::getCurrentServiceSettings(
    const std::shared_ptr<IPlugin>& plugin, const std::shared_ptr<KTDeviceSettings>& device) {
    if (!plugin || !device) return nullptr;
    std::shared_ptr<KTServiceSettings> found;
    for (const auto& service : ServiceFacade::sharedServiceFacade()->getConfiguredServices(device))
        if (nameOf(service) == plugin->getName()) found = service;
    return found;
}

std::optional<std::string> KTHMainWindowController::myServiceItemString(const std::string& serviceName) const {
    // A service without a key gives nullopt instead of an empty text, so the caller can tell that
    // there is no string for it.
    auto key = LegacyRules::myServiceItemKey(serviceName);
    return key ? std::optional<std::string>(LegacyRules::localized(*key)) : std::nullopt;
}

std::optional<std::string> KTHMainWindowController::setupServiceBackup(const std::string& serviceName) const {
    auto key = LegacyRules::setupServiceBackupKey(serviceName);
    return key ? std::optional<std::string>(LegacyRules::localized(*key)) : std::nullopt;
}

std::optional<std::string> KTHMainWindowController::downloadSizeInString(double bytes) const {
    return LegacyRules::downloadSizeInString(bytes, LegacyRules::defaultLocaliser());
}

// Collects the names of the services set up on the drive and leaves the calculation to
// LegacyRules. The Picasa folder below folderPath is passed separately, with its name chosen by
// the drive's culture, whether or not that service is among the names.
std::vector<std::string> KTHMainWindowController::serviceSize(const std::string& folderPath,
                                                              const std::shared_ptr<KTDeviceSettings>& device) {
    std::vector<std::string> names;
    if (device)
        for (const auto& service : ServiceFacade::sharedServiceFacade()->getConfiguredServices(device))
            names.push_back(nameOf(service));
    const auto culture = device ? device->culture() : std::optional<std::string>();
    return LegacyRules::serviceShares(
        mountPointOf(device), std::filesystem::path(folderPath) / LegacyRules::serviceFolderName("Picasa", culture),
        names);
}

// True when a drive is selected and its mode() is false, the same state in which loadLandingPage
// asks a configured drive for its password. False when no drive is selected.
bool KTHMainWindowController::IsLockModeOnOrOff() const { return m_pSelectedDevice && !m_pSelectedDevice->mode(); }

void KTHMainWindowController::serviceListDidSelectService(ServiceContentViewController* list,
                                                          const std::shared_ptr<KTServiceSettings>& service) {
    // The bar must receive the service even when there is no list, because setupFormDeleteBackup
    // and udpateDeviceXML later read the affected service back from the bar. A null service is
    // tolerated: its name becomes empty and loadServiceData stops after hiding pages.
    if (m_pTopBarViewController) m_pTopBarViewController->setServiceSetting(service);
    if (list) {
        list->selectedPluginForConfigure(std::string());
        list->setCurrentServiceName(nameOf(service));
    }
    loadServiceData(service);
}

void KTHMainWindowController::serviceListShouldConfigureService(ServiceContentViewController* list,
                                                                const std::shared_ptr<KTServiceSettings>& service) {
    // The notification is stopped before the page opens, since the user has now done what it asks
    // for.
    if (list) list->stopNofiyOnConfig();
    presentViewController(KTUtilities::getServiceTypeFromName(nameOf(service)), service);
}

// Central choice of the right-hand page. It depends on the service's backup status and on mode()
// of the current device; a missing device counts as mode() being false. The other pages are hidden
// first, so a null service still clears them.
void KTHMainWindowController::loadServiceData(const std::shared_ptr<KTServiceSettings>& service) {
    removePage(m_pGetStarted);
    removePage(m_pServiceSchedule);
    removePage(m_pDeviceListViewController);
    if (!service) return;
    const auto device = hostController()->currentDevice();
    const auto choice = LegacyRules::pageForService(service->backupStatus(), device && device->mode());
    switch (choice.page) {
        case LegacyRules::LegacyPage::DataViewer:
            loadDataViewerWithService(service);
            break;
        case LegacyRules::LegacyPage::ExportScreen:
            showExportDataScreen(nameOf(service));
            break;
        case LegacyRules::LegacyPage::GetStarted:
            loadGetStarted(nameOf(service));
            // Get Started and Nothing return here, so the zoom and setup buttons keep their state.
            // For the other two pages the buttons follow the rule.
            return;
        case LegacyRules::LegacyPage::Nothing:
            return;
    }
    // The flag is optional: an absent value means leave the button alone, which differs from a
    // present false, which disables it. The setup button below works the same way.
    if (choice.zoomButton) {
        if (*choice.zoomButton)
            makeZoomButtonEnable();
        else
            makeZoomButtonDisable();
    }
    if (choice.setupServiceButton && m_pDataViewerController) {
        if (*choice.setupServiceButton)
            m_pDataViewerController->enableSetupServiceButton();
        else
            m_pDataViewerController->disableSetupServiceButton();
    }
}

// Shows the viewer for a service, which must not be null; loadServiceData has checked that. The
// export page is hidden first because it covers the same area, even if there is no viewer to put
// in its place.
void KTHMainWindowController::loadDataViewerWithService(const std::shared_ptr<KTServiceSettings>& service) {
    removePage(m_pExportDataScreen);
    if (!m_pDataViewerController) return;
    if (QWidget* view = m_pDataViewerController->view()) {
        view->show();
        view->raise();
    }
    const std::string name = nameOf(service);
    m_pDataViewerController->loadDataViewerWithServiceName(name);
    const int status = service->backupStatus();
    // Status 3 is set when a backup starts, 1 is the result that stamps the last successful date,
    // and 2 is what a running backup becomes on quitting. Any other value, such as 0, has only the
    // name loaded and no page from the drive.
    if (status < 1 || status > 3) return;
    const auto device = hostController()->currentDevice();
    const std::string folder =
        LegacyRules::serviceFolderName(name, device ? device->culture() : std::optional<std::string>());
    // The path is put together from the drive's mount point, the fixed backup folder, the
    // service's folder and index.htm. The folder name depends on the drive's culture, so it must
    // come from serviceFolderName and not from the service name directly.
    m_pDataViewerController->loadDataViewerWithPath(mountPointOf(device) + "/Stratoharbor/" + folder + "/index.htm");
}

// Hides the viewer, builds the export page on first use and refills it on each visit, so it never
// shows the previous service's data. Without a current device the mount point is empty and the
// paths start at the backup folder.
void KTHMainWindowController::showExportDataScreen(const std::string& serviceName) {
    if (m_pDataViewerController && m_pDataViewerController->view()) m_pDataViewerController->view()->hide();
    if (!contentView()) return;
    if (!m_pExportDataScreen) {
        m_pExportDataScreen = new ExportScreen(contentView());
        Legacy::place(m_pExportDataScreen, 300, 0, 655, 490);
        m_pExportDataScreen->setSetupHandler(
            [this](const std::string& name, QWidget* caller) { loadIServiceSetupForm(name, caller); });
    }
    const auto device = hostController()->currentDevice();
    const std::string folder =
        LegacyRules::serviceFolderName(serviceName, device ? device->culture() : std::optional<std::string>());
    m_pExportDataScreen->setDataToScreen(serviceName, std::string(), std::string(),
                                         mountPointOf(device) + "/Stratoharbor/" + folder);
    // Taken from the drive's own record when there is one, otherwise from the plugin's settings.
    // It stays empty if the plugin is unknown or neither holds a value, and the page is shown in
    // that case too.
    std::string cek;
    if (auto plugin = pluginSetting(serviceName)) {
        auto service = getCurrentServiceSettings(plugin, device);
        if (!service) service = plugin->getPluginSettingsV2();
        if (service) cek = service->cEK().value_or("");
    }
    m_pExportDataScreen->setExportSource(mountPointOf(device), folder, cek);
    m_pExportDataScreen->show();
    m_pExportDataScreen->raise();
}

void KTHMainWindowController::loadGetStarted(const std::string& serviceName) {
    // The export page, the viewer and this page share one area, so the other two are hidden before
    // this one is raised.
    removePage(m_pExportDataScreen);
    if (m_pDataViewerController && m_pDataViewerController->view()) m_pDataViewerController->view()->hide();
    if (!contentView()) return;
    if (!m_pGetStarted) {
        m_pGetStarted = new GetStarted(contentView());
        Legacy::place(m_pGetStarted, 300, 20, 655, 470);
        m_pGetStarted->setSetupHandler(
            [this](const std::string& name, QWidget* caller) { loadIServiceSetupForm(name, caller); });
    }
    m_pGetStarted->loadServiceName(serviceName);
    m_pGetStarted->show();
    m_pGetStarted->raise();
}

void KTHMainWindowController::showGetStartedPage() {
    // The drive is asked before the page changes. With no service set up, the list's configure
    // notification is stopped and started again, so that it begins anew instead of being started
    // on top of a running one.
    const auto configured =
        ServiceFacade::sharedServiceFacade()->getConfiguredServices(hostController()->currentDevice());
    presentViewController(1);
    if (configured.empty() && m_pServiceContentViewController) {
        m_pServiceContentViewController->stopNofiyOnConfig();
        m_pServiceContentViewController->startNotifyOnConfig();
    }
}

void KTHMainWindowController::loadServiceSchedule() { presentViewController(1); }

// Replaces the current right-hand view. Kind 5 asks the settings factory for a page and kind 1
// creates a startup page; for any other kind the view hidden at the top is shown again and only
// the recorded kind changes.
void KTHMainWindowController::presentViewController(int kind, const std::shared_ptr<KTServiceSettings>& service) {
    // Remembers where cancelling should lead. Going from 1 to 5 stores 1, so cancel returns to 1,
    // and asking for 5 again leaves that 1 in place. While the current kind is still 0, the new
    // kind itself is stored.
    if (kind != m_iCurrentControllerType)
        m_iPreControllerType = m_iCurrentControllerType ? m_iCurrentControllerType : kind;
    if (m_pCurrentViewController) m_pCurrentViewController->hide();
    if (!contentView()) return;
    if (kind == 5 && g_settingsPageFactory) {
        auto page = g_settingsPageFactory(
            contentView(), service,
            [this](const std::shared_ptr<KTServiceSettings>& saved) {
                if (saved) KTServiceSettingController::sharedController()->updateSettings(saved);
                // Queued because this callback is called from the settings page, and
                // presentViewController schedules that page's view for deletion. The switch waits
                // until the page's own code has returned. A null result skips the update but still
                // closes the page.
                QMetaObject::invokeMethod(
                    this, [this] { presentViewController(1); }, Qt::QueuedConnection);
            },
            [this] {
                // Queued for the same reason as the save callback. m_iPreControllerType is
                // therefore read when the queued call runs, not when the user cancels.
                QMetaObject::invokeMethod(
                    this, [this] { presentViewController(m_iPreControllerType); }, Qt::QueuedConnection);
            });
        // If the factory delivers nothing, m_pCurrentViewController is unchanged and the view
        // hidden above is shown again at the end.
        if (page && page->view()) {
            // Qt counts y from the top, so this puts the page on the bottom edge: a page 500 high
            // in content 685 high lands at y = 185.
            page->view()->move(300, contentView()->height() - page->view()->height());
            // The pointer is switched to the new view before m_settingsPage is replaced, because
            // that assignment destroys the previous page object.
            m_pCurrentViewController = page->view();
            m_settingsPage = std::move(page);
        }
    } else if (kind == 1) {
        auto* startup = new KTStartupPageController(contentView());
        Legacy::place(startup, 300, 20, 655, 470);
        // The old view is removed with deleteLater, since the request to switch may have come from
        // within that view.
        if (m_pCurrentViewController && m_pCurrentViewController != startup) m_pCurrentViewController->deleteLater();
        m_pCurrentViewController = startup;
    }
    m_iCurrentControllerType = kind;
    if (m_pCurrentViewController) {
        m_pCurrentViewController->show();
        m_pCurrentViewController->raise();
    }
}

// Sets the top bar from the drive's history, then the page. A drive with a successful backup shows
// its status; one set up but never backed up shows a fixed text plus its first error code, or Get
// Started if there is no error. Without a bar, or when nothing is configured, the startup page is
// shown.
void KTHMainWindowController::loadUI(const std::shared_ptr<KTServiceSettings>& service, bool configured) {
    const auto device = hostController()->currentDevice();
    auto* bar = m_pTopBarViewController;
    if (device && device->lastSuccessfullBackupDate() && bar) {
        bar->setServiceSetting(service);
        bar->setTopBarWithStatus(std::nullopt);
        bar->updateTopBarToConfigure(true, true);
        bar->backupStatus(service ? service->backupStatus() : 0, firstErrorCode(device));
    } else if (configured && bar) {
        bar->setServiceSetting(service);
        bar->setTopBarWithStatus(LegacyRules::localized("TopPane_StatusInfo_NotBackedupYet_Text"));
        bar->updateTopBarToConfigure(true, true);
        if (!firstErrorCode(device).empty())
            bar->backupStatus(service ? service->backupStatus() : 0, firstErrorCode(device));
        else
            loadGetStarted(nameOf(service));
    } else {
        showGetStartedPage();
    }
    // Runs last and so has the final say: loadServiceData hides the Get Started page opened above
    // unless the service's status selects it again.
    if (configured)
        loadServiceData(service);
    else
        removePage(m_pDeviceListViewController);
}

// Called after a deletion. If services remain, the list is refilled and the first in order is
// selected. If none remain, the list is rebuilt, the schedule page is shown and the drive's backup
// date is cleared.
void KTHMainWindowController::checkNumberOfConfiguredServices(const std::shared_ptr<KTDeviceSettings>& device) {
    const auto configured = ServiceFacade::sharedServiceFacade()->getConfiguredServices(device);
    const auto ordered = listServicesForDevice(hostController()->currentDevice());
    if (!configured.empty()) {
        if (m_pServiceContentViewController) {
            m_pServiceContentViewController->isServiceTerminated();
            m_pServiceContentViewController->setServiceList(entriesFor(ordered, device));
        }
        // The list view may be null here; the selection handler accepts that and still updates the
        // bar and the page.
        if (!ordered.empty())
            serviceListDidSelectService(m_pServiceContentViewController,
                                        getCurrentServiceSettings(ordered.front(), device));
        return;
    }
    if (m_pDataViewerController && m_pDataViewerController->view()) m_pDataViewerController->view()->hide();
    delete m_pServiceContentViewController;
    m_pServiceContentViewController = new ServiceContentViewController(contentView());
    Legacy::place(m_pServiceContentViewController, 10, 10, 265, 395);
    m_pServiceContentViewController->setDelegate(this);
    m_pServiceContentViewController->setServiceList(entriesFor(listServicesForDevice(device), device));
    m_pServiceContentViewController->show();
    // With no service set up, the new list is told to prompt for one.
    // serviceListShouldConfigureService ends this again.
    m_pServiceContentViewController->startNotifyOnConfig();
    if (!m_pServiceSchedule) m_pServiceSchedule = new ServiceSchedule(contentView());
    Legacy::place(m_pServiceSchedule, 300, 20, 655, 470);
    m_pServiceSchedule->show();
    if (m_pTopBarViewController) m_pTopBarViewController->initializeTopBarContents();
    if (device) {
        // loadUI takes a last successful date as proof of a backup, so the date has to go together
        // with the last service. It is written to the drive at once, with the key obtained for its
        // mount point, or the old date would come back on the next load.
        device->setLastSuccessfullBackupDate(std::nullopt);
        DeviceManager::sharedManager()->setDeviceSettings(
            device, hostController()->getAKEKWithDriveLetter(mountPointOf(device)));
    }
}

// Second half of finishing a setup, after the form is hidden. The bar receives the service first,
// then the page, the list and the storage panel are refreshed from the current device.
void KTHMainWindowController::setupFormConfigureIService(const std::shared_ptr<KTServiceSettings>& service) {
    if (m_pTopBarViewController) {
        m_pTopBarViewController->setServiceSetting(service);
        m_pTopBarViewController->setTopBarWithStatus(std::string("Backup is scheduled to run at"));
        m_pTopBarViewController->updateTopBarToConfigure(true, true);
    }
    loadGetStarted(nameOf(service));
    resetServiceList(hostController()->currentDevice());
    updateDoc(hostController()->currentDevice());
}

void KTHMainWindowController::loadIServiceSetupForm(const std::string& serviceName, QWidget* caller) {
    removePage(m_pServiceSchedule);
    if (!contentView()) return;
    // Three members have nearly the same name: m_pSettingsPage is this reusable page with its
    // setup forms, m_pSettingPage the form it currently shows, and m_settingsPage the factory-made
    // page for kind 5.
    if (!m_pSettingsPage) {
        m_pSettingsPage = new Legacy::SettingsPage(contentView());
        Legacy::place(m_pSettingsPage, 300, 5, 655, 500);
    }
    // Worked out before the form is built, so the page knows whether it is editing an existing
    // service or setting up a new one.
    const bool configured =
        getCurrentServiceSettings(pluginSetting(serviceName), hostController()->currentDevice()) != nullptr;
    m_pSettingsPage->setDelegate(this);
    m_pSettingsPage->setupIService(serviceName, caller, configured);
    m_pSettingPage = m_pSettingsPage->currentSetupForm();
    m_pSettingsPage->show();
    m_pSettingsPage->raise();
}

void KTHMainWindowController::hideSetupForm(KTRVSetupFormUI* form) {
    // The page keeps its forms for the next visit: it goes, not the form in it.
    if (m_pSettingsPage && form && m_pSettingsPage->isAncestorOf(form))
        m_pSettingsPage->hide();
    else if (form)
        form->hide();
}

void KTHMainWindowController::setupFormConfigureIService(KTRVSetupFormUI* form,
                                                         const std::shared_ptr<KTServiceSettings>& service) {
    // The form has to go first, because the overload called next raises the Get Started page in
    // the same area.
    hideSetupForm(form);
    setupFormConfigureIService(service);
}

void KTHMainWindowController::setupFormCancelledSetupForm(KTRVSetupFormUI* form, bool) {
    hideSetupForm(form);
    if (m_pServiceContentViewController) m_pServiceContentViewController->isServiceCancelled();
}

void KTHMainWindowController::setupFormDeleteBackup(KTRVSetupFormUI*, bool confirmed) {
    // The overload without a form does the deletion and refreshes the views. The menu entry is
    // cleared after it, so that nothing done on the way leaves an action attached.
    setupFormDeleteBackup(confirmed);
    if (!confirmed) return;
    // The service is gone: no backup to start from the menu until one is configured again.
    setBackupEntry(QString(), {});
    if (m_pStatusItem) m_pStatusItem->setImageName("clock.png");
}

void KTHMainWindowController::setupFormDeleteBackup(bool confirmed) {
    // Needs both the user's confirmation and at least one drive known to the host; otherwise
    // nothing is changed.
    if (!confirmed || hostController()->devices().empty()) return;
    const auto device = hostController()->currentDevice();
    // The service to delete is the one held by the top bar. This must come before
    // checkNumberOfConfiguredServices, which may select another service and so replace what the
    // bar holds.
    if (m_pTopBarViewController && m_pTopBarViewController->serviceSetting())
        DeviceManager::sharedManager()->deleteServiceBackup(m_pTopBarViewController->serviceSetting(),
                                                            mountPointOf(device));
    checkNumberOfConfiguredServices(device);
    // Comes after the new selection, because loadServiceData may just have enabled the button for
    // the next service.
    makeZoomButtonDisable();
    updateDoc(device);
    if (m_pTopBarViewController) m_pTopBarViewController->hideDeviceAndbackupDateOfTopBar();
    if (m_pDataViewerController) m_pDataViewerController->clearBottomBar();
}

void KTHMainWindowController::updateDoc(const std::shared_ptr<KTDeviceSettings>& device) {
    if (m_pUSBView) m_pUSBView->fillDoc(device);
}

void KTHMainWindowController::revertToLandingPage() {
    removePage(m_pGetStarted);
    removePage(m_pServiceSchedule);
    if (m_pDataViewerController && m_pDataViewerController->view()) m_pDataViewerController->view()->hide();
    delete m_pServiceContentViewController;
    // Set to null because other handlers test this pointer, and no new list is created until a
    // drive is loaded again.
    m_pServiceContentViewController = nullptr;
    if (m_pTopBarViewController) m_pTopBarViewController->updateTopBarToConfigure(false, false);
    // Emptied so that loadLandingPage takes the host's remaining drives as they are. With old
    // entries left in place it would keep the removed drive and add at most one other.
    m_pDevices.clear();
    m_pSelectedDevice.reset();
    loadLandingPage(hostController()->devices());
    if (m_window) m_window->hide();
    // Tells launchKTRV that the landing page is already prepared, so that it only shows the window
    // and restores no earlier views.
    m_bWindowClosed = true;
}

// Compares the volume name with the last part of the selected drive's mount point: "/Volumes/DISK"
// matches "DISK". An empty name is ignored, because it would otherwise match a selected drive
// without a mount point. Removing a drive that is not selected leaves the window alone.
void KTHMainWindowController::hostDidRemovedDeviceNamed(const std::string& volumeName) {
    if (volumeName.empty() || !m_pSelectedDevice) return;
    if (volumeName == std::filesystem::path(mountPointOf(m_pSelectedDevice)).filename().string()) revertToLandingPage();
}

void KTHMainWindowController::deviceSecurityIsUnlocked(bool unlocked) {
    if (unlocked) {
        // The prompt is hidden at once but deleted later, since it is the prompt that reports the
        // result and its code is still running. After a wrong password it stays open for another
        // try.
        if (m_passwordPrompt) {
            m_passwordPrompt->window()->hide();
            m_passwordPrompt->deleteLater();
        }
        loadServices(m_pSelectedDevice);
        return;
    }
    Legacy::alert("Please enter the correct password.");
}

// ---- host, facade and prompt callbacks

void KTHMainWindowController::hostDidLoadDevices(HostController*, const DeviceList& devices) {
    loadLandingPage(devices);
}

void KTHMainWindowController::hostDidRemovedDevice(HostController*, const std::shared_ptr<KTDeviceSettings>& device) {
    // A null drive turns into an empty name, which the method called here ignores.
    hostDidRemovedDeviceNamed(std::filesystem::path(mountPointOf(device)).filename().string());
}

void KTHMainWindowController::facade(ServiceFacade*, const NotificationInfo& startInfo) {
    // Unpacks the facade's keyed notification; a null service is dropped in facadeDidBackupStart.
    facadeDidBackupStart(startInfo.value("SERVICE").object<KTServiceSettings>());
}

void KTHMainWindowController::facadeDidBackFinish(ServiceFacade*, const std::shared_ptr<BackupEventArgs>& event) {
    facadeDidBackFinishEvent(event);
}

void KTHMainWindowController::facadeDidUpdateFileSize(ServiceFacade*, const NotificationInfo& progressInfo) {
    // Missing counts are taken as 0, so an incomplete notification still updates the progress
    // line.
    facadeTotalItemSize(progressInfo.value("TOTAL_BACKUP_ITEM").number().value_or(0),
                        progressInfo.value("TOTAL_BACKUP_SIZE").number().value_or(0),
                        progressInfo.value("DEVICE_SETTINGS").object<KTDeviceSettings>());
}

void KTHMainWindowController::controller(PasswordScreenController*, bool isAuthenticated) {
    deviceSecurityIsUnlocked(isAuthenticated);
}

void KTHMainWindowController::controllerShouldDismissAuthDialogBox(PasswordScreenController* prompt, bool) {
    // Uses deleteLater because the prompt itself makes this call, as in the two handlers below,
    // and must not be destroyed before its code returns.
    if (prompt) prompt->deleteLater();
}

void KTHMainWindowController::closeAuthenticationWindowIfOpenedWhileBackup(PasswordScreenController* prompt) {
    if (prompt) prompt->deleteLater();
}

void KTHMainWindowController::decideWindowToPresentOnCancelingAuthController(PasswordScreenController* prompt) {
    if (prompt) prompt->deleteLater();
}

// ---- backups

void KTHMainWindowController::facadeDidBackupStart(const std::shared_ptr<KTServiceSettings>& service) {
    if (!service) return;
    // Status 3 marks a running backup. It is set and saved before the list and the page are
    // rebuilt, because both choose what to show from the stored status. applicationWillTerminate
    // looks for the same value.
    service->setBackupStatus(3);
    const auto device = hostController()->currentDevice();
    hostController()->saveDeviceServiceSettings(mountPointOf(device), service);
    if (m_pServiceContentViewController) m_pServiceContentViewController->setCurrentServiceName(nameOf(service));
    if (m_pTopBarViewController) m_pTopBarViewController->setServiceSetting(service);
    resetServiceList(device);
    loadServiceData(service);
}

void KTHMainWindowController::facadeDidBackFinishEvent(const std::shared_ptr<BackupEventArgs>& event) {
    if (!event) return;
    // Ends the current run for facadeTotalItemSize. A probe started in run 4 finds 5 here when it
    // answers and is dropped, so it cannot overwrite the final status line.
    ++m_backupRun;
    // The service's record carries the result it ended with.
    if (event->serviceSettings() && (event->backupStatus() == 1 || event->backupStatus() == 2))
        event->serviceSettings()->setBackupStatus(event->backupStatus());
    // Saved after the result has been copied into the record and before loadServiceData, which
    // picks the page from that status. A result other than 1 or 2 leaves the record's status as it
    // was.
    hostController()->saveDeviceServiceSettings(mountPointOf(event->deviceSettings()), event->serviceSettings());
    udpateDeviceXML(event->deviceSettings(), event->backupStatus(), event->detail());
    m_pUnsuccessfulArgValue = event->detail();
    loadServiceData(event->serviceSettings());
    if (m_pTopBarViewController) m_pTopBarViewController->backupStatus(event->backupStatus(), event->detail());
}

// Writes the result of a backup to the drive's settings. Only status 1 moves the last successful
// date, so a failed run keeps the earlier one. The error text is replaced every time, and an empty
// detail clears it.
void KTHMainWindowController::udpateDeviceXML(const std::shared_ptr<KTDeviceSettings>& device, int status,
                                              const std::string& detail) {
    if (!device) return;
    const auto key = hostController()->getAKEKWithDriveLetter(mountPointOf(device));
    if (status == 1) {
        device->setLastSuccessfullBackupDate(DateFormat::now());
        DeviceManager::sharedManager()->setDeviceSettings(device, key);
    }
    // Kept in the drive's own form ("<code>;<service id>") so the current
    // window reads the same text.
    std::string error;
    if (!detail.empty()) {
        // The service id comes from the top bar, not from the event. Detail "511" with id "abc" is
        // stored as "511;abc", from which firstErrorCode gets "511" back; without a service in the
        // bar the text is "511;".
        const auto service = m_pTopBarViewController ? m_pTopBarViewController->serviceSetting() : nullptr;
        error = detail + ";" + (service ? service->serviceID().value_or("") : std::string());
    }
    device->setLastBackupError(error);
    DeviceManager::sharedManager()->setDeviceSettings(device, key);
}

void KTHMainWindowController::facadeTotalItemSize(double items, double bytes,
                                                  const std::shared_ptr<KTDeviceSettings>& /*device*/) {
    // The probe runs off the main thread, so its answers may come late or out
    // of order: the line shows the latest counts, and nothing of a run that
    // has finished meanwhile.
    m_lastProgress = {items, bytes};
    const unsigned run = m_backupRun;
    Legacy::probeThen(this, [this, run](bool reachable) {
        if (run != m_backupRun) return;
        if (reachable) {
            if (m_pTopBarViewController) {
                const QString text =
                    QString("%1 in %2 files backed up")
                        .arg(QString::fromStdString(downloadSizeInString(m_lastProgress.second).value_or("")))
                        .arg(static_cast<int>(m_lastProgress.first));
                m_pTopBarViewController->setLowerLineStatusLabel(text);
            }
            // Being reachable again re-arms the warning, so a new loss of connection is reported
            // once more.
            m_iCount = 0;
            return;
        }
        // Progress events keep coming during an outage, and each starts a probe. The first failure
        // raises the count from 0 to 1 and alerts; the following ones stop here until a probe
        // succeeds.
        if (m_iCount > 0) return;
        ++m_iCount;
        if (m_pTopBarViewController) {
            m_pTopBarViewController->stopBack();
            m_pTopBarViewController->backupUnsuccessful("511");
        }
        Legacy::alert(LegacyRules::localized("UnableToReachService"), "Stratoharbor\u2122Software");
    });
}

// Always returns true, so quitting is never held up. If the list's current service is still marked
// as running, its status is changed from 3 to 2 and saved, because otherwise the drive would show
// a running backup at the next start.
bool KTHMainWindowController::applicationWillTerminate() {
    if (!m_pServiceContentViewController || m_pServiceContentViewController->currentServiceName().empty()) return true;
    const auto plugin = pluginSetting(m_pServiceContentViewController->currentServiceName());
    const auto device = hostController()->currentDevice();
    auto service = getCurrentServiceSettings(plugin, device);
    if (service && service->backupStatus() == 3) {
        service->setBackupStatus(2);
        hostController()->saveDeviceServiceSettings(mountPointOf(device), service);
    }
    return true;
}

// ---- status item

void KTHMainWindowController::addTray() {
    m_pImgArray = {"download-animation-1.png", "download-animation-2.png", "download-animation-3.png",
                   "download-animation-4.png"};
    m_iImageIndex = 0;
    // Created without a parent because it belongs to the tray and not to the window; the
    // destructor deletes it.
    m_pMenu = new QMenu();
    m_pMenuItem = m_pMenu->addAction(Legacy::text("TrayMenu_OpenExplorer_Text"), this, [this] { launchKTRV(); });
    m_pMenu->addSeparator();
    // Created without an action on purpose. setBackupEntry attaches one as the state changes
    // between ready, running and finished.
    m_pBackupMenuItem = m_pMenu->addAction(Legacy::text("TrayMenu_BackupNow_Text"));
    m_pSetupDeviceMenuItem =
        m_pMenu->addAction(Legacy::text("TrayMenu_BackupOnNewDrive_Text"), this, [this] { setupDevice(); });
    m_pMenu->addSeparator();
    m_pHelpSupportItem = m_pMenu->addAction(Legacy::text("TrayMenu_Help_Text"), this, [this] { helpSupprot(); });
    m_pStatusItem = StatusItem::create();
    m_pStatusItem->setMenu(m_pMenu);
    m_pStatusItem->setImageName("clock.png");
}

// Gives the backup entry a new text and action. An empty title keeps the present text, and an
// empty action leaves an entry that does nothing when chosen. Before addTray there is no entry and
// the call is ignored.
void KTHMainWindowController::setBackupEntry(const QString& title, std::function<void()> action) {
    if (!m_pBackupMenuItem) return;
    if (!title.isEmpty()) m_pBackupMenuItem->setText(title);
    // Drops the earlier action first. Connections add up in Qt, so without this one click would
    // run the old and the new action, for example stopping and starting a backup. It works because
    // the connection below uses this object as its context.
    m_pBackupMenuItem->disconnect(this);
    if (action) connect(m_pBackupMenuItem, &QAction::triggered, this, [action] { action(); });
    m_pBackupMenuItem->setProperty("hasAction", static_cast<bool>(action));
}

void KTHMainWindowController::changeDisplayedImage() {
    if (!m_pStatusItem || m_pImgArray.empty()) return;
    m_pStatusItem->setImageName(m_pImgArray[m_iImageIndex]);
    // The 4 must match the number of names in m_pImgArray: the index runs 0, 1, 2, 3 and then back
    // to 0. A shorter list would be read past its end.
    m_iImageIndex = (m_iImageIndex + 1) % 4;
}

void KTHMainWindowController::stopTimer() { m_pTimer.stop(); }

void KTHMainWindowController::topBarDidStartBackup(TopBarView* bar, const std::shared_ptr<KTServiceSettings>&) {
    m_pTimer.start();
    // While a backup runs, the entry stops it. The bar is captured as a plain pointer here and in
    // the handlers below, so the action may only be used while the bar exists.
    setBackupEntry(Legacy::text("TopPane_BackupNowButton_StopBackup_Text"), [bar] { bar->stopBackup(); });
}

void KTHMainWindowController::topBarDidStopBackup(TopBarView* bar, const std::shared_ptr<KTServiceSettings>&) {
    // The timer is stopped before the icon is set; otherwise the next tick would cover the result
    // with an animation frame. The success and failure handlers keep the same order.
    stopTimer();
    setBackupEntry(Legacy::text("TrayMenu_BackupNow_Text"), [bar] { bar->roundBtnPressed(); });
    if (m_pStatusItem) m_pStatusItem->setImageName("exclamation.png");
}

void KTHMainWindowController::topBarDidBackupSuccess(TopBarView* bar,
                                                     const std::shared_ptr<KTServiceSettings>& service) {
    // Only success refreshes the storage panel; the failure handler is otherwise the same apart
    // from its icon.
    updateDoc(hostController()->currentDevice());
    stopTimer();
    setBackupEntry(Legacy::text("TrayMenu_BackupNow_Text"), [bar] { bar->roundBtnPressed(); });
    if (m_pStatusItem) m_pStatusItem->setImageName("checkmark.png");
    // The current name is set before the list is refilled, so the refilled list already knows
    // which service is current.
    if (m_pServiceContentViewController) m_pServiceContentViewController->setCurrentServiceName(nameOf(service));
    resetServiceList(hostController()->currentDevice());
}

void KTHMainWindowController::topBarDidBackupFail(TopBarView* bar, const std::shared_ptr<KTServiceSettings>& service) {
    stopTimer();
    setBackupEntry(Legacy::text("TrayMenu_BackupNow_Text"), [bar] { bar->roundBtnPressed(); });
    if (m_pStatusItem) m_pStatusItem->setImageName("exclamation.png");
    if (m_pServiceContentViewController) m_pServiceContentViewController->setCurrentServiceName(nameOf(service));
    resetServiceList(hostController()->currentDevice());
}

void KTHMainWindowController::topBarReadyForBackup(TopBarView*, bool ready) {
    if (ready)
        setBackupEntry(QString(), [this] { backupNow(); });
    else
        setBackupEntry(QString(), {});
}

void KTHMainWindowController::topBarDeviceConfigured(TopBarView*, bool configured) {
    if (configured && m_pStatusItem) m_pStatusItem->setImageName("clock.png");
}

KTHMainWindowController::PluginList KTHMainWindowController::topBarServicePlugins(TopBarView*) {
    return listServicesForDevice(hostController()->currentDevice());
}

void KTHMainWindowController::backupNow() {
    // Goes through the bar's button, so a backup started from the menu takes the same path and
    // reports back through the same handlers as one started in the window.
    if (m_pTopBarViewController) m_pTopBarViewController->roundBtnPressed();
}

void KTHMainWindowController::stopBackupFromMenu() {
    if (m_pTopBarViewController) m_pTopBarViewController->stopBackup();
}

void KTHMainWindowController::helpSupprot() {
    if (m_pTopBarViewController) m_pTopBarViewController->OpenKelvodaLink();
}

// Switches the window to the device list and remembers the other views so that launchKTRV can
// bring them back. The menu item stays disabled until then.
void KTHMainWindowController::setupDevice() {
    if (m_pSetupDeviceMenuItem) m_pSetupDeviceMenuItem->setEnabled(false);
    m_pSubViewsArr.clear();
    if (QWidget* content = contentView())
        for (QWidget* child : content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            m_pSubViewsArr.emplace_back(child);
            if (child != m_pTopBarViewController) child->hide();
        }
    if (m_pTopBarViewController) m_pTopBarViewController->updateTopBarToConfigure(false, false);
    if (m_pServiceContentViewController &&
        ServiceFacade::sharedServiceFacade()->getConfiguredServices(m_pSelectedDevice).empty())
        m_pServiceContentViewController->stopNofiyOnConfig();
    // Cleared so that the next launchKTRV takes the restoring path and does not just show the
    // window.
    m_bWindowClosed = false;
    listDevices(m_pDevices);
    if (m_window) m_window->show();
}

// Opens the window from the tray. After revertToLandingPage the landing page is ready and showing
// the window is enough. Otherwise the device list is hidden, the views put away by setupDevice
// return, and the bar is set according to whether the drive has services.
void KTHMainWindowController::launchKTRV() {
    if (m_pSetupDeviceMenuItem) m_pSetupDeviceMenuItem->setEnabled(true);
    if (m_bWindowClosed) {
        if (m_window) m_window->show();
        return;
    }
    removePage(m_pDeviceListViewController);
    const auto configured = ServiceFacade::sharedServiceFacade()->getConfiguredServices(m_pSelectedDevice);
    for (const auto& view : m_pSubViewsArr)
        if (view && view != m_pDeviceListViewController && !configured.empty()) view->show();
    // Emptied after use, so opening the window again does not show views that were hidden in the
    // meantime.
    m_pSubViewsArr.clear();
    if (m_pServiceContentViewController) m_pServiceContentViewController->selectedPluginForConfigure(std::string());
    if (m_pTopBarViewController) m_pTopBarViewController->updateTopBarToConfigure(!configured.empty(), false);
    if (configured.empty() && m_pServiceContentViewController) {
        m_pServiceContentViewController->stopNofiyOnConfig();
        m_pServiceContentViewController->startNotifyOnConfig();
    }
    if (m_window) m_window->show();
}

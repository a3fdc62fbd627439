/*
 * Runs the main window as a switch between three screens: the empty hint when no drive is present,
 * the drive list, and the page of the current drive with its header, service list and detail view.
 * Drive notifications, the status item and the callbacks of child views end in a few deciding
 * methods, which read the host's drives and tear down one screen before building the next.
 * m_showingBackupWindow and m_iCurrentControllerType record what is on show. Prompts lie over a
 * shared dimming cover that their callers show and hide. Work arriving from other threads is moved
 * to the main thread and dropped once the controller is gone.
 */
#include "app/KTRootWindowController.h"

#include "app/AppText.h"
#include "app/ImageNames.h"
#include "app/Kelvoda_Tidestorage_UIAppDelegate.h"
#include "app/KTExitAppConfirmationController.h"
#include "app/KTGrowlNotificationManager.h"
#include "app/KTHeaderBarViewController.h"
#include "app/KTStartupPageController.h"
#include "app/KTStatusbarManager.h"
#include "app/PasswordScreenController.h"
#include "app/SetupServiceView.h"
#include "app/SleepWatcher.h"
#include "app/StatusItem.h"
#include "app/UnSupportedDeviceController.h"
#include "appcore/KTAutoUpdater.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTBackupScheduler.h"
#include "appcore/KTUtilities.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "device/DeviceManager.h"
#include "host/HostController.h"
#include "host/KTServiceSettingController.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"
#include "utility/Utilities.h"
#include "utility/UtilitySettings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {
// Owned here and released only by resetSharedWindowController. It stays null until the constructor
// has returned, so code run from the constructor must not ask for the shared controller.
KTRootWindowController* g_controller = nullptr;
// The scheduler is started once, by the first main window.
bool g_schedulerStarted = false;
// The newer-version window sits at the main window's centre less this.
constexpr int kUnsupportedOffsetX = 200;
constexpr int kUnsupportedOffsetY = 136;
constexpr const char* kProductTitle = "Strato Harbor\u2122";

// Takes the last part of the mount point. A trailing slash leaves the path without a file name, so
// the parent is used: "/media/KEY/" becomes "/media/KEY" and gives "KEY". A drive without a mount
// point gives an empty string.
std::string volumeName(const KTDeviceSettings& device) {
    std::filesystem::path mount(device.mountPoint().value_or(std::string()));
    if (!mount.has_filename()) mount = mount.parent_path();
    return mount.filename().string();
}

// A page of the main window's own (start-up and schedule pages).
class OwnPage : public KTMainWindowPage {
public:
    explicit OwnPage(QWidget* view) : m_view(view) {}
    // The view also gets m_content as its Qt parent while shown. Deleting it here takes it out of
    // that parent, but the page has to go before the window does, or the view would be deleted
    // twice.
    ~OwnPage() override { delete m_view; }
    QWidget* view() override { return m_view; }

private:
    QWidget* m_view;
};

HostController* host() { return HostController::sharedInstance(); }

}  // namespace

KTRootWindowController* KTRootWindowController::sharedWindowController() {
    if (!g_controller) g_controller = new KTRootWindowController();
    return g_controller;
}

// The scheduler is reset along with the controller and its flag cleared, so that the next
// controller starts monitoring again in windowDidLoad.
void KTRootWindowController::resetSharedWindowController() {
    delete g_controller;
    g_controller = nullptr;
    if (g_schedulerStarted) {
        KTBackupScheduler::resetSharedManager();
        g_schedulerStarted = false;
    }
}

bool KTRootWindowController::hasSharedWindowController() { return g_controller != nullptr; }

// The order matters: the cover and timer exist before anything can use them, and the observers are
// registered before windowDidLoad, which may itself post a notification for a newer-version drive
// that this controller has to receive.
KTRootWindowController::KTRootWindowController() : m_window(std::make_unique<QMainWindow>()) {
    m_window->setWindowTitle(kProductTitle);
    m_content = new QWidget(m_window.get());
    m_content->setObjectName("KTRootWindowContent");
    m_content->setAutoFillBackground(true);
    QPalette palette = m_content->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_content->setPalette(palette);
    m_window->setCentralWidget(m_content);
    m_content->installEventFilter(this);
    // A child of the window and not of the content, so that it dims the menu bar as well and is
    // not one of the views laid out in m_content.
    m_cover = new QWidget(m_window.get());
    m_cover->setObjectName("KTRootWindowCover");
    m_cover->setStyleSheet("background-color: rgba(0, 0, 0, 90);");
    m_cover->hide();
    m_window->installEventFilter(this);
    m_pTimer = new QTimer(m_content);
    // Single shot: animateSetupServiceView rearms it at each step, so the prompt goes on only as
    // long as its steps do.
    m_pTimer->setSingleShot(true);
    QObject::connect(m_pTimer, &QTimer::timeout, m_content, [this] { animateSetupServiceView(); });
    registerNotifications();
    m_sleepWatcher = SleepWatcher::make();
    m_sleepWatcher->start([this] { receiveSleepNote(); });
    windowDidLoad();
    // The content is laid out for this size; the menu bar comes on top.
    m_window->resize(kLayoutWidth, kLayoutHeight + m_window->menuBar()->sizeHint().height());
}

// Runs the task at once when already on the main thread, so the caller sees its effects on return.
// From another thread it is queued and the caller goes on without waiting.
void KTRootWindowController::onMainThread(std::function<void()> task) {
    if (MainThread::instance().isMainThread()) {
        task();
        return;
    }
    // Only a weak reference travels with the task. The destructor sets the flag to false, so a
    // task still queued at that time finds either no flag or a false one and does not touch the
    // dead controller.
    std::weak_ptr<bool> alive = m_alive;
    MainThread::instance().post([alive, task = std::move(task)] {
        if (auto flag = alive.lock(); flag && *flag) task();
    });
}

// Observers may be called on any thread, so each handler goes through onMainThread or is posted.
// All are registered under this controller, which lets the destructor remove them with one call.
void KTRootWindowController::registerNotifications() {
    auto observe = [this](const std::string& name, void (KTRootWindowController::*handler)(const KTNotification&)) {
        KTNotificationController::registerObserver(
            this,
            [this, handler](const KTNotification& note) {
                // The notification is only lent for the length of the call, while a queued task
                // runs later, so the task carries its own copy.
                KTNotification copy = note;
                onMainThread([this, handler, copy] { (this->*handler)(copy); });
            },
            name);
    };
    observe(kDeviceBackupStartNotification, &KTRootWindowController::didBackupStart);
    observe(kDeviceStoppedBackingupAllServicesNotification, &KTRootWindowController::didBackupFinishForAllServices);
    observe(kDeviceAddedNotification, &KTRootWindowController::deviceAdded);
    observe(kDeviceRemovedNotification, &KTRootWindowController::deviceRemoved);
    observe(kUSBDeviceMountPointChanged, &KTRootWindowController::deviceRenamed);
    KTNotificationController::registerObserver(
        this,
        [this](const KTNotification& n) {
            // The drive is taken out of the notification here, and the shared pointer keeps it
            // alive until the main thread has handled it. A notification without a drive is
            // dropped.
            auto device = n.info().object<KTDeviceSettings>();
            if (!device) return;
            onMainThread([this, device] { higherVersionDeviceInserted(device); });
        },
        kHigherVersionDeviceInserted);
    // A waiting backup asks on the engine's thread; the prompt is opened on
    // the main thread and the engine's thread goes on at once.
    KTNotificationController::registerObserver(
        this,
        [this](const KTNotification& n) {
            auto device = n.info().object<KTDeviceSettings>();
            if (!device) return;
            std::weak_ptr<bool> alive = m_alive;
            // Posted even when already on the main thread, unlike the handlers above, so the
            // prompt never opens inside the call that asked for it.
            MainThread::instance().post([this, alive, device] {
                if (auto flag = alive.lock(); flag && *flag) showPasswordScreen(device);
            });
        },
        kAskUserPermissionToBackupLockedDevice);
}

// The status bar comes first because the screens chosen below update its menu and icon through
// m_statusbar.
void KTRootWindowController::windowDidLoad() {
    m_statusbar = std::make_unique<KTStatusbarManager>();
    m_statusbar->setDelegate(this);
    m_statusbar->addStatusbarControls();
    decideWindowToBePresentedAtStartup();
    if (!g_schedulerStarted) {
        g_schedulerStarted = true;
        KTBackupScheduler::sharedManager()->monitorScheduledBackup();
    }
    // Set before the inactivity notice is posted, so that a click on the notice can already be
    // answered by this controller.
    KTGrowlNotificationManager::sharedManager()->setDelegate(this);
    if (KTUtilities::isBackupTakenBefore40Days())
        KTGrowlNotificationManager::sharedManager()->postGrowlNotificationForBackupInactivityPeriod();
    // A newer-version drive may have been noticed before this controller was observing, so the one
    // the updater remembers is announced again.
    if (auto device = KTAutoUpdater::autoUpdater()->lastHigherVersionDevice())
        KTNotificationController::postServiceNotification(kHigherVersionDeviceInserted, KTAutoUpdater::autoUpdater(),
                                                          device);
    if (auto* app = Kelvoda_Tidestorage_UIAppDelegate::shared()) {
        // The application menu lives in the main window's menu bar here.
        app->retranslateApplicationMenu();
        m_window->menuBar()->addMenu(app->applicationMenu());
        app->setApplicationMenuActionsEnabled(true);
    }
    if (!StatusItem::systemTrayAvailable()) {
        // The same actions as the status item's menu, so their enabling and
        // titles follow it.
        m_statusMenuInWindow = m_window->menuBar()->addMenu(AppText::text("MainMenu_Backup_Text"));
        // The action objects themselves are shared, not copied, which is why a change made through
        // the status item's menu shows here too.
        m_statusMenuInWindow->addActions(m_statusbar->menu()->actions());
    }
}

// Installed on both the window and the content, so each branch first checks which of the two the
// event belongs to. Only the close event is swallowed; a resize is handled here and still reaches
// the content.
bool KTRootWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Closing only minimises the window where there is no status area to
    // bring it back from; the application ends through its quit command.
    if (watched == m_window.get() && event->type() == QEvent::Close && !StatusItem::systemTrayAvailable()) {
        event->ignore();
        minimizeWindow();
        return true;
    }
    if (watched == m_content && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // The set-up prompt's positions follow the change in height.
        const int change = resize->size().height() - resize->oldSize().height();
        // An old size that is not valid is (-1, -1), which would count as a change of the full
        // height plus one, so such an event moves nothing.
        if (resize->oldSize().isValid() && change != 0) {
            m_fBubbleYAxis += change;
            m_fBorderYAxis += change;
        }
        // Children are placed by hand and not by a Qt layout, so each resize has to place them
        // again. The page reloads its data only afterwards, when its new frame is set.
        layoutSections();
        if (m_pCurrentViewController && m_pCurrentViewController->answersReloadDataViewer())
            m_pCurrentViewController->reloadDataViewer();
        // Also while the window itself is not shown yet: the cover is the window's size when it is.
        if (!m_cover->isHidden()) m_cover->setGeometry(m_window->rect());
    }
    return QObject::eventFilter(watched, event);
}

void KTRootWindowController::minimizeWindow() { m_window->showMinimized(); }

// Callbacks are cut off first, by the flag, the observers and the notice delegate, and only then
// are views deleted. The page controllers are reset in the body because the window, a member, is
// destroyed after it and would otherwise take their views with it first.
KTRootWindowController::~KTRootWindowController() {
    *m_alive = false;
    KTNotificationController::removeObserver(this);
    // Cleared only while it is still this controller, so a delegate set by someone else is left in
    // place.
    if (KTGrowlNotificationManager::sharedManager()->delegate() == this)
        KTGrowlNotificationManager::sharedManager()->setDelegate(nullptr);
    m_pTimer->stop();
    delete m_exitController;
    delete m_unsupportedController;
    // An unanswered prompt answers a waiting backup as a refusal.
    delete m_passwordScreen;
    delete m_pDeviceListViewController;
    delete m_pServiceListViewController;
    delete m_pHeaderBarViewController;
    m_pCurrentViewController.reset();
    m_pDeviceViewController.reset();
    m_pEmptyDeviceController.reset();
    m_pDeviceFullController.reset();
}

QMainWindow* KTRootWindowController::window() const { return m_window.get(); }

void KTRootWindowController::showWindow() {
    // Clears just the minimised bit and adds the active one, so a maximised window comes back
    // maximised.
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

// Works in one direction: false does nothing, and bringing the window back is left to showWindow.
// The application is hidden as a whole when its delegate exists; without it the window is hidden
// only where a status area can bring it back, else it is minimised.
void KTRootWindowController::hideApplicationWindow(bool hide) {
    if (!hide) return;
    if (auto* app = Kelvoda_Tidestorage_UIAppDelegate::shared())
        app->hideApplication();
    else if (StatusItem::systemTrayAvailable())
        m_window->hide();
    else
        minimizeWindow();
}

// --- Layout ---------------------------------------------------------------------------------------

void KTRootWindowController::placeMacFrame(QWidget* widget, const QRect& frame) {
    // Frames count from the bottom left of the content.
    if (!widget) return;
    // Qt counts from the top left, so the y is turned over: in a content 700 high, a frame at y 10
    // with height 100 gets its top edge at 700 - 10 - 100 = 590.
    widget->setGeometry(frame.x(), m_content->height() - frame.y() - frame.height(), frame.width(), frame.height());
}

// The inverse of placeMacFrame. Both use the current content height, so a frame reads back as it
// was placed only until the content is resized, unless layoutSections has placed the view again.
QRect KTRootWindowController::layoutFrame(const QWidget* widget) const {
    if (!widget) return {};
    const QRect g = widget->geometry();
    return QRect(g.x(), m_content->height() - g.y() - g.height(), g.width(), g.height());
}

// Frames are written for a content of kLayoutWidth by kLayoutHeight; dx and dy are the growth
// beyond that. Adding dy to a y keeps the view at the same distance from the top, while adding it
// to a height stretches the view. Null views are skipped by placeMacFrame, so this can run at any
// stage of building or removing a screen.
void KTRootWindowController::layoutSections() {
    const int dx = m_content->width() - kLayoutWidth;
    const int dy = m_content->height() - kLayoutHeight;
    placeMacFrame(m_pHeaderBarViewController, QRect(0, 468 + dy, kLayoutWidth + dx, 217));
    // Everything else stays below the header band: the drive's detail right
    // under it, the service list under the detail, the pages beside them.
    placeMacFrame(m_pServiceListViewController, QRect(10, 10, 265, kBelowHeader - 100 - 10 + dy));
    // The list below starts at 10 and is kBelowHeader - 110 high, so before growth it ends at
    // kBelowHeader - 100, exactly where this detail view begins. Its height of 100 then reaches up
    // to the header band.
    if (m_pDeviceViewController)
        placeMacFrame(m_pDeviceViewController->view(), QRect(10, kBelowHeader - 100 + dy, 280, 100));
    if (m_currentPageView) {
        // The start-up page fills the area beside the list whatever its own size. Other pages keep
        // the size they came with, cut to kBelowHeader before the growth is added, so a tall page
        // cannot run under the header.
        if (m_iCurrentControllerType == kStartupPage)
            placeMacFrame(m_currentPageView, QRect(300, 20, 655 + dx, kBelowHeader - 20 + dy));
        else
            placeMacFrame(m_currentPageView, QRect(300, 0, m_currentPageSize.width() + dx,
                                                   std::min(m_currentPageSize.height(), kBelowHeader) + dy));
    }
    // The factory's page and the plain label are alternatives, so at most one of them is placed
    // here.
    QWidget* empty = m_pEmptyDeviceController ? m_pEmptyDeviceController->view() : m_emptyDeviceFallback;
    if (empty) placeMacFrame(empty, QRect(6, 30 + dy, 981 + dx, 650));
    placeMacFrame(m_pDeviceListViewController, QRect(6, 30, 980 + dx, 650 + dy));
    placeMacFrame(backingUpAnimation(), QRect(-5, 427 + dy, 217, 223));
    if (auto* label = m_pHeaderBarViewController
                          ? m_pHeaderBarViewController->viewWithTag(KTHeaderBarViewController::kLastSuccessTag)
                          : nullptr)
        label->move(m_content->width() / 2 - label->width() / 2, label->y());
}

// The animation is found by its tag among the content's direct labels, as no pointer to it is
// kept. Another direct label with the same tag would be taken for it.
QWidget* KTRootWindowController::backingUpAnimation() const {
    for (QLabel* label : m_content->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (label->property("tag").toInt() == kAnimationTag) return label;
    return nullptr;
}

void KTRootWindowController::showBackingUpAnimation(bool show) {
    QWidget* animation = backingUpAnimation();
    // Hiding deletes the label, and deleting null is harmless, so callers may hide without
    // checking. Showing while one exists adds no second label.
    if (!show) {
        delete animation;
        return;
    }
    if (animation) return;
    auto* image = new QLabel(m_content);
    image->setProperty("tag", kAnimationTag);
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Placed here because the callers do not all run layoutSections afterwards. The frame is the
    // same as the one used there, and the two have to be changed together.
    const int dy = m_content->height() - kLayoutHeight;
    placeMacFrame(image, QRect(-5, 427 + dy, 217, 223));
    ImageNames::setImage(image, "1132_New.gif");
    image->show();
}

// --- Pages ----------------------------------------------------------------------------------------------

std::unique_ptr<KTMainWindowPage> KTRootWindowController::makePage(int kind,
                                                                   const std::shared_ptr<KTServiceSettings>& service) {
    if (kind == kStartupPage) return std::make_unique<OwnPage>(new KTStartupPageController);
    // The schedule page edits the settings held by the shared settings controller, looked up by
    // service id. If none are found, it gets the object that was passed in.
    if (kind == kSchedulePage) {
        std::shared_ptr<KTServiceSettings> settings;
        if (service)
            settings =
                KTServiceSettingController::sharedController()->settingsForService(service->serviceID().value_or(""));
        return std::make_unique<OwnPage>(new KTBackupScheduleViewController(settings ? settings : service, this));
    }
    auto& factories = MainWindowPageFactories::shared().pages;
    auto factory = factories.find(kind);
    // A kind that was never registered and one registered with an empty factory both give null,
    // which presentViewController takes as a reason to keep the page on show.
    if (factory == factories.end() || !factory->second) return nullptr;
    KTPageRequest request;
    request.kind = kind;
    request.service = service;
    request.culture = KTUtilities::getApplicationCulture();
    request.settingsDelegate = this;
    request.dataViewerDelegate = this;
    request.exportDelegate = this;
    return factory->second(request);
}

void KTRootWindowController::presentViewController(int kind, const std::shared_ptr<KTServiceSettings>& service) {
    // Remembers the kind being left; the very first page has none before it and uses its own.
    // Kinds 8 to 10 overwrite this below with their own number. Going from 9 to 3 thus leaves 9
    // here, which is what lets RemovePopupWindowsWhenbackupStart close the popups of the page
    // being left.
    if (kind != m_iCurrentControllerType)
        m_iPreControllerType = m_iCurrentControllerType ? m_iCurrentControllerType : kind;
    if (m_currentPageView) {
        RemovePopupWindowsWhenbackupStart();
        m_currentPageView->hide();
    }
    std::unique_ptr<KTMainWindowPage> page;
    // Service names are turned into kinds elsewhere, so a number outside 1 to 11 can arrive. It
    // makes no page and ends in the branch that shows the old view again.
    if (kind >= 1 && kind <= 11) page = makePage(kind, service);
    if (!page) {
        // No page of that kind: the page shown stays.
        if (m_currentPageView) m_currentPageView->show();
        return;
    }
    // The old view is detached before the assignment below destroys the old page, which owns it.
    if (m_currentPageView) m_currentPageView->setParent(nullptr);
    m_pCurrentViewController = std::move(page);
    m_currentPageView = m_pCurrentViewController->view();
    // The page's own size, read before layoutSections changes it. Later layouts start from this
    // value, so the growth is not added twice.
    m_currentPageSize = m_currentPageView->size();
    m_currentPageView->setParent(m_content);
    if (kind >= 8 && kind <= 10) {
        m_iPreControllerType = kind;
        if (m_pCurrentViewController->answersClosePopupForServiceWhenBackupStarts())
            m_pCurrentViewController->closePopupForServiceWhenBackupStarts();
    }
    m_iCurrentControllerType = kind;
    layoutSections();
    // Reloaded only now, when layoutSections has given the page its final frame.
    if (kind == kDataViewerPage) m_pCurrentViewController->reloadWebView();
    // The set-up prompt belongs to the start-up page alone, so showing any other kind ends it and
    // deletes its views.
    if (kind == kStartupPage)
        startNotifyOnConfig();
    else
        stopNofiyOnConfig();
    m_currentPageView->show();
    // The hint bubble stays on top.
    if (m_pBubbleView && m_pBubbleView->outlet_bubbleView()) m_pBubbleView->outlet_bubbleView()->raise();
}

void KTRootWindowController::RemovePopupWindowsWhenbackupStart() {
    // Popups are closed only on a drive page, only when the remembered kind is 8 to 10, and only
    // if the page says it answers the call. In all other cases this does nothing, so it can be
    // called from any event.
    if (m_showingBackupWindow && m_iPreControllerType >= 8 && m_iPreControllerType <= 10 && m_pCurrentViewController &&
        m_pCurrentViewController->answersClosePopupForServiceWhenBackupStarts())
        m_pCurrentViewController->closePopupForServiceWhenBackupStarts();
}

void KTRootWindowController::showBackupDetailsForService(const std::shared_ptr<KTServiceSettings>& service) {
    if (!service) return;
    // Status 4 leads to the schedule page. For any other status the current drive's mode decides:
    // a set mode opens the data viewer, while an unset mode or no current drive opens the export
    // page.
    if (service->backupStatus() == 4) {
        presentViewController(kSchedulePage, service);
        return;
    }
    auto drive = host()->currentDevice();
    presentViewController(drive && drive->mode() ? kDataViewerPage : kExportPage, service);
}

void KTRootWindowController::displayBackupDetailsWindow() {
    // With at least one configured service nothing is presented here, because the service list has
    // already reported the one to show.
    if (KTServiceSettingController::sharedController()->getConfiguredServicesForCurrentDevice().empty())
        presentViewController(kStartupPage);
}

// Builds the header afresh for the current drive but does not place it; displayBackupWindow calls
// layoutSections once all its sections exist. The service list and the drive detail follow the
// same rule.
void KTRootWindowController::addHeaderSection() {
    delete m_pHeaderBarViewController;
    m_pHeaderBarViewController = new KTHeaderBarViewController(m_content);
    m_pHeaderBarViewController->show();
}

void KTRootWindowController::addServiceListController() {
    delete m_pServiceListViewController;
    // Cleared before the new list is built. A list that reports its service while starting leads
    // to presentViewController and on to layoutSections, which would otherwise place the deleted
    // list.
    m_pServiceListViewController = nullptr;
    // A drive with no service list gives an empty one, so the section is still shown.
    auto services = KTServiceSettingController::sharedController()
                        ->getServiceListForDevice(host()->currentDevice())
                        .value_or(KTServiceSettingController::ServiceList{});
    m_pServiceListViewController = new KTServiceListViewController(services, this, m_content);
    m_pServiceListViewController->show();
}

void KTRootWindowController::addUSBDetailSection() {
    m_pDeviceViewController.reset();
    // The detail view comes from a registered factory. Without one the section is left out, and
    // layoutSections skips it.
    if (auto& factory = MainWindowPageFactories::shared().deviceDetail) m_pDeviceViewController = factory();
    if (!m_pDeviceViewController) return;
    m_pDeviceViewController->view()->setParent(m_content);
    m_pDeviceViewController->loadFillDocViewV2();
    m_pDeviceViewController->view()->show();
}

// Builds the whole page for the host's current drive, so callers set that drive first. Whatever
// was on show is replaced, including a page that belonged to another drive.
void KTRootWindowController::displayBackupWindow() {
    showEmptyDeviceScreen(false);
    if (m_pDeviceListViewController) {
        m_pDeviceListViewController->showOverWritePopup(false);
        m_pDeviceListViewController->hide();
        // Deleted later because the call may come from one of the list's own buttons, which is
        // still running its handler. The pointer is cleared at once so nothing uses the list
        // meanwhile.
        m_pDeviceListViewController->deleteLater();
        m_pDeviceListViewController = nullptr;
    }
    if (m_statusbar) m_statusbar->checkForDisabledServices();
    auto drive = host()->currentDevice();
    m_window->setWindowTitle(QString(kProductTitle) + "  " +
                             QString::fromStdString(drive ? volumeName(*drive) : std::string()));
    m_showingBackupWindow = true;
    // The current page belongs to the drive shown before.
    if (m_currentPageView) {
        m_currentPageView->hide();
        // The view belongs to the page reset just below, so the pointer is cleared first and
        // cannot be left pointing at a deleted view.
        m_currentPageView = nullptr;
    }
    m_pCurrentViewController.reset();
    // Zero means no page, so the next presentViewController treats its page as the first one. It
    // has to be zero before the service list is added, since that can already present a page.
    m_iCurrentControllerType = 0;
    addHeaderSection();
    // The service list tells which service to show as it starts.
    addServiceListController();
    addUSBDetailSection();
    displayBackupDetailsWindow();
    layoutSections();
    // Any status other than 3 leads to the fullness check and ends here. Status 3 instead brings
    // up the animation and marks the service being backed up in the new list, which was built
    // without knowing it.
    if (!drive || drive->backupStatus() != 3) {
        std::weak_ptr<bool> alive = m_alive;
        // Half a second later the controller may be gone, hence the flag, and the drive or page
        // may have changed, which checkForDeviceFull tests again for itself.
        MainThread::instance().startTimer(std::chrono::milliseconds(500), false, [this, alive] {
            if (auto flag = alive.lock(); flag && *flag) checkForDeviceFull();
        });
        return;
    }
    showBackingUpAnimation(true);
    if (auto service = KTBackupManager::sharedManager()->currentBackupService())
        if (m_pServiceListViewController) m_pServiceListViewController->backupStartForService(service);
}

// Removes the sections but leaves m_showingBackupWindow as it is. A caller that does not build a
// new drive page straight away has to clear the flag itself, as addDeviceListController and
// deviceRemoved do.
void KTRootWindowController::removeAllBackupWindows() {
    m_window->setWindowTitle(kProductTitle);
    showBackingUpAnimation(false);
    // Stopped before the service list is deleted, because each step of the prompt asks that list
    // for its number of services.
    stopNofiyOnConfig();
    closePopupOfDeviceFull();
    delete m_pServiceListViewController;
    m_pServiceListViewController = nullptr;
    delete m_pHeaderBarViewController;
    m_pHeaderBarViewController = nullptr;
    m_pDeviceViewController.reset();
    if (m_currentPageView) m_currentPageView->hide();
    m_currentPageView = nullptr;
    m_pCurrentViewController.reset();
    m_iCurrentControllerType = 0;
}

// Showing replaces either the drive page or the drive list with a freshly built hint. Hiding
// removes just the hint and does nothing when there is none, so other screens call it without
// checking.
void KTRootWindowController::showEmptyDeviceScreen(bool show) {
    if (show) {
        if (m_statusbar) {
            m_statusbar->enableSetupDeviceOption(false);
            m_statusbar->updateBackupMenuState();
        }
        // Reads the flag to know which screen to take down, so callers must not clear it before
        // calling.
        if (m_showingBackupWindow) {
            removeAllBackupWindows();
        } else if (m_pDeviceListViewController) {
            m_pDeviceListViewController->showOverWritePopup(false);
            m_pDeviceListViewController->hide();
            m_pDeviceListViewController->deleteLater();
            m_pDeviceListViewController = nullptr;
        }
        m_pEmptyDeviceController.reset();
        delete m_emptyDeviceFallback;
        m_emptyDeviceFallback = nullptr;
        if (auto& factory = MainWindowPageFactories::shared().emptyDevice) m_pEmptyDeviceController = factory();
        if (m_pEmptyDeviceController) {
            m_pEmptyDeviceController->view()->setParent(m_content);
            m_pEmptyDeviceController->view()->show();
        } else {
            // Until the drive views provide the page: the plain hint.
            m_emptyDeviceFallback = new QLabel(m_content);
            m_emptyDeviceFallback->setAlignment(Qt::AlignCenter);
            AppText::setPlainText(m_emptyDeviceFallback, AppText::text("MainWindow_ConnectDrive_Text"));
            m_emptyDeviceFallback->show();
        }
        layoutSections();
        return;
    }
    m_pEmptyDeviceController.reset();
    delete m_emptyDeviceFallback;
    m_emptyDeviceFallback = nullptr;
}

// Replaces any screen with a new drive list. With true the list offers configured drives to choose
// from; with false it is for setting a drive up.
void KTRootWindowController::addDeviceListController(bool deviceSelection) {
    m_showingBackupWindow = false;
    removeAllBackupWindows();
    showEmptyDeviceScreen(false);
    if (m_pDeviceListViewController) {
        m_pDeviceListViewController->showOverWritePopup(false);
        m_pDeviceListViewController->hide();
        // The old list lives on until the event loop deletes it, and without a delegate it can no
        // longer report a choice to this controller.
        m_pDeviceListViewController->setDelegate(nullptr);
        m_pDeviceListViewController->deleteLater();
    }
    m_pDeviceListViewController = new KTDeviceListViewController(deviceSelection, this, m_window.get(), m_content);
    layoutSections();
    m_pDeviceListViewController->show();
}

// Chooses the screen from the host's drives and may be called again at any time, not just at
// start-up. No drive gives the hint and a single drive is judged by decideFor; with several, the
// number of configured ones decides.
void KTRootWindowController::decideWindowToBePresentedAtStartup() {
    auto drives = host()->devices();
    if (drives.empty()) {
        showEmptyDeviceScreen(true);
        return;
    }
    // The tests run in a fixed order: newer version, not configured, mode set, password still
    // missing. The first that applies settles the outcome, so a newer-version drive is never
    // opened or asked for its password here.
    auto decideFor = [this](const std::shared_ptr<KTDeviceSettings>& drive, bool checkConfigured) {
        m_bIsDevieceHigherVersion = checkForDeviceHigherVersion(drive);
        if (m_bIsDevieceHigherVersion) {
            // With a newer-version window already open nothing is posted, so deciding again does
            // not replace that window.
            if (!m_unsupportedController)
                KTNotificationController::postServiceNotification(kHigherVersionDeviceInserted, this, drive);
            return;
        }
        if (checkConfigured && !drive->configured()) {
            addDeviceListController(false);
            return;
        }
        if (drive->mode()) {
            host()->setCurrentDevice(drive);
            // A drive page already on show is kept, so deciding again does not rebuild it and lose
            // the page the user is on.
            if (!m_showingBackupWindow) displayBackupWindow();
            return;
        }
        if (!drive->authenticated()) {
            // The list goes up first as the background, and the password prompt and its cover are
            // then raised over it.
            addDeviceListController(true);
            displayUserAuthenticationScreenForDevice(drive);
            return;
        }
        host()->setCurrentDevice(drive);
        if (!m_showingBackupWindow) displayBackupWindow();
    };
    if (drives.size() == 1) {
        decideFor(drives.front(), true);
        return;
    }
    std::shared_ptr<KTDeviceSettings> configured;
    int count = 0;
    for (const auto& drive : drives) {
        if (!drive || !drive->configured()) continue;
        if (!configured) configured = drive;
        // Only none, one or several matters, so the search ends at the second. With five drives of
        // which the second and fourth are configured, it stops at the fourth and the selection
        // list is shown. Had only the second been configured, it would go to decideFor.
        if (++count == 2) break;
    }
    if (count == 0)
        addDeviceListController(false);
    else if (count >= 2)
        addDeviceListController(true);
    else
        decideFor(configured, false);
}

// --- Set-up prompt ---------------------------------------------------------------------------------------

float KTRootWindowController::bubbleYAxis() const {
    return m_fBubbleYAxis + static_cast<float>(m_content->height() - kLayoutHeight);
}

bool KTRootWindowController::setupPromptRunning() const { return m_pTimer->isActive(); }

void KTRootWindowController::startNotifyOnConfig() {
    // Fresh lists; the views of a prompt running before go with the old ones.
    for (auto* bubble : m_pServiceBubbleArray) delete bubble;
    for (auto* border : m_pServiceBorderArray) delete border;
    m_pServiceBubbleArray.clear();
    m_pServiceBorderArray.clear();
    // Kept without the window's growth, which is added when a view is placed:
    // at start-up the prompt begins before the window has its size.
    m_fBubbleYAxis = 360.0f;
    m_fBorderYAxis = 376.0f;
    // Zero delay puts the first step into the next pass of the event loop, after the calling
    // method has finished its layout. A timer already running keeps its pace.
    if (!m_pTimer->isActive()) m_pTimer->start(0);
}

void KTRootWindowController::stopNofiyOnConfig() {
    for (auto it = m_pServiceBubbleArray.rbegin(); it != m_pServiceBubbleArray.rend(); ++it) delete *it;
    for (auto it = m_pServiceBorderArray.rbegin(); it != m_pServiceBorderArray.rend(); ++it) delete *it;
    m_pServiceBubbleArray.clear();
    m_pServiceBorderArray.clear();
    m_pTimer->stop();
}

// One step of the prompt: the last bubble and frame are hidden and a new pair is shown one row
// lower. Pairs shown earlier stay in the arrays, hidden, because the size of the arrays tells how
// many services have been pointed at.
void KTRootWindowController::animateSetupServiceView() {
    try {
        m_pTimer->stop();
        // Rearmed before anything that could throw, so a failed step still has a next one two
        // seconds later.
        m_pTimer->start(2000);
        if (!m_pServiceBubbleArray.empty()) m_pServiceBubbleArray.back()->hide();
        if (!m_pServiceBorderArray.empty()) m_pServiceBorderArray.back()->hide();
        const std::size_t services = m_pServiceListViewController ? m_pServiceListViewController->services().size() : 0;
        const int dy = m_content->height() - kLayoutHeight;
        // Once there are as many bubbles as services, the prompt starts again at the top. With
        // three services, steps one to three add a bubble each; the fourth finds three, deletes
        // them and begins at 360 again. The frames wrap in the same way below.
        if (m_pServiceBubbleArray.size() == services) {
            m_fBubbleYAxis = 360.0f;
            for (auto* bubble : m_pServiceBubbleArray) delete bubble;
            m_pServiceBubbleArray.clear();
        }
        if (m_pServiceBorderArray.size() == services) {
            m_fBorderYAxis = 376.0f;
            for (auto* border : m_pServiceBorderArray) delete border;
            m_pServiceBorderArray.clear();
        }
        // With the 1 added back at the end, each step moves 33 down: from 360 the bubbles are
        // placed at 326, 293 and 260, before dy.
        m_fBubbleYAxis -= 34;
        auto* bubble = new SetupServiceView(QRect(), m_content);
        placeMacFrame(bubble, QRect(244, static_cast<int>(m_fBubbleYAxis) + dy, 143, 70));
        bubble->show();
        m_pServiceBubbleArray.push_back(bubble);
        // The 0.1 added back makes the step 32.9, and the cast drops the fraction: from 376 the
        // frames come to 343, 310 and 277, so they stay level with the bubbles over these rows.
        m_fBorderYAxis -= 33;
        auto* border = new ServiceBorderView(QRect(), m_content);
        placeMacFrame(border, QRect(213, static_cast<int>(m_fBorderYAxis) + dy, 70, 32));
        border->show();
        // The frame round the + reaches into the bubble: the bubble lies over
        // it, so the frame never crosses the bubble's text.
        bubble->raise();
        m_pServiceBorderArray.push_back(border);
        m_fBubbleYAxis += 1;
        m_fBorderYAxis += 0.1f;
    } catch (...) {
        // A failed step only loses one frame of the prompt.
    }
}

// --- Drive events ---------------------------------------------------------------------------------------------

int KTRootWindowController::configuredDevicesCount() const {
    int count = 0;
    for (const auto& drive : host()->devices())
        if (drive && drive->configured()) ++count;
    return count;
}

bool KTRootWindowController::checkForDeviceHigherVersion(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return false;
    // A missing version on either side is compared as an empty string. A negative result means the
    // application is older than the drive. A null drive counts as not newer, which
    // decideDisplayWindowAfterIngnoringDeviceAuth relies on when it finds no configured drive.
    auto appVersion = KTUtilities::applicationConfigValue("app.Version").value_or("");
    return KTAutoUpdater::compareVersion(appVersion, device->version().value_or("")) < 0;
}

// Besides repairing the drive's services, the reaction depends on the screen: the empty hint gives
// way to a new decision, a drive list takes the drive in, and an open drive page stays as it is.
void KTRootWindowController::deviceAdded(const KTNotification& note) {
    std::fprintf(stderr, "deviceAdded\n");
    auto drive = note.info().object<KTDeviceSettings>();
    if (!drive) return;
    if (!UserDefaults::standardUserDefaults().boolForKey("FIRST_DEVICE_DETECTED"))
        KTGrowlNotificationManager::sharedManager()->postGrowlNotificationSuitableDeviceInserted();
    for (const auto& service : drive->configuredServices()) {
        // A service with status 5 on a drive that has just arrived is ended: its backup is
        // stopped, the error text and status 2 are set, and the result is saved to the drive. Only
        // the first such service is treated.
        if (!service || service->backupStatus() != 5) continue;
        KTBackupManager::sharedManager()->stopBackupForDevice(drive);
        service->setBackupError(KTLanguage::localizedString("Error_501"));
        service->setBackupStatus(2);
        host()->saveDeviceServiceSettings(drive->mountPoint().value_or(""), service);
        break;
    }
    if (m_pEmptyDeviceController || m_emptyDeviceFallback) {
        showEmptyDeviceScreen(false);
        if (host()->devices().size() == 1) {
            decideWindowToBePresentedAtStartup();
        } else {
            const int configured = configuredDevicesCount();
            if (configured >= 2)
                addDeviceListController(true);
            else if (configured == 1)
                decideWindowToBePresentedAtStartup();
            else
                addDeviceListController(false);
        }
    } else if (m_pDeviceListViewController) {
        if (m_pDeviceListViewController->deviceSelection()) {
            // A selection list shows configured drives only, so an unconfigured one is left out of
            // it. The set-up list takes every drive.
            if (drive->configured()) {
                m_pDeviceListViewController->deviceAdded(drive);
                m_pDeviceListViewController->manageUICustomControls();
            }
        } else {
            m_pDeviceListViewController->deviceAdded(drive);
        }
    }
    if (m_window->isMinimized()) showWindow();
    if (m_statusbar) m_statusbar->enableMenuWhenHigherVersionDevicePopupOpen();
}

// Open prompts are closed first, whichever drive was removed and even if the notification names
// none. After that the reaction depends on the drives left in the host and on the screen shown.
void KTRootWindowController::deviceRemoved(const KTNotification& note) {
    if (m_unsupportedController) {
        showCover(false);
        closeUnsupportedDeviceWindow();
    }
    if (m_passwordScreen) {
        showCover(false);
        closePasswordScreen();
    }
    const auto bsd = note.info().text();
    if (!bsd || bsd->empty()) return;
    auto drives = host()->devices();
    if (drives.empty()) {
        // Kept aside because showEmptyDeviceScreen needs the flag still set to remove the drive
        // page. The flag is cleared afterwards, and the window is hidden only if a drive page was
        // on show.
        const bool wasShowingDrive = m_showingBackupWindow;
        if (!m_pEmptyDeviceController && !m_emptyDeviceFallback) showEmptyDeviceScreen(true);
        closePopupOfDeviceFull();
        std::fprintf(stderr, "Condition before Hide!\n");
        if (wasShowingDrive) {
            m_showingBackupWindow = false;
            hideApplicationWindow(true);
            std::fprintf(stderr, "Hide!\n");
        }
        return;
    }
    if (m_showingBackupWindow) {
        auto current = host()->currentDevice();
        // Removing a drive other than the current one leaves the page alone. If it was the current
        // one, the window is hidden and the page of the last remaining drive is prepared in it;
        // showDrivePageOf does not bring the window back.
        if (current && current->bSDName() == *bsd) {
            m_hiddenWhileBackup = true;
            hideApplicationWindow(true);
            showDrivePageOf(drives.back());
        }
        return;
    }
    if (!m_pDeviceListViewController) return;
    std::shared_ptr<KTDeviceSettings> configured;
    bool rebuildForSetUp = false;
    for (const auto& drive : drives) {
        if (drive->configured()) {
            configured = drive;
            break;
        }
        // Reached only for drives that are not configured, so it becomes true just when the single
        // drive left still has to be set up. The set-up list is then built, and the method ends
        // for want of a configured drive.
        if (drives.size() == 1) rebuildForSetUp = true;
    }
    const bool selection = m_pDeviceListViewController->deviceSelection();
    m_pDeviceListViewController->deviceRemoved(*bsd);
    if (rebuildForSetUp) addDeviceListController(false);
    if (!configured) return;
    // A configured drive with its mode set needs no password. If it is the only one left and a
    // selection list was open, its page opens directly, or the start-up decision runs when it is
    // newer than the application. Otherwise a list is shown or kept.
    if (configured->mode()) {
        host()->setCurrentDevice(configured);
        if (m_statusbar) m_statusbar->updateBackupStatusIcon();
        const bool newer = checkForDeviceHigherVersion(configured);
        if (!newer) {
            if (selection && drives.size() == 1)
                displayBackupWindow();
            else if (selection)
                addDeviceListController(true);
        } else {
            if (selection && drives.size() == 1)
                decideWindowToBePresentedAtStartup();
            else
                addDeviceListController(false);
        }
        return;
    }
    if (!selection) {
        addDeviceListController(false);
        return;
    }
    // The drive does not become the current one yet; that happens when the prompt reports the
    // right password.
    if (!configured->authenticated()) {
        displayUserAuthenticationScreenForDevice(configured);
        return;
    }
    if (m_passwordScreen) {
        showCover(false);
        closePasswordScreen();
    }
    host()->setCurrentDevice(configured);
    if (m_statusbar) m_statusbar->updateBackupStatusIcon();
    if (!checkForDeviceHigherVersion(configured))
        displayBackupWindow();
    else
        addDeviceListController(true);
}

// The window title and the drive's settings both depend on the mount point, so the whole page is
// taken down and built again. On other screens nothing is done.
void KTRootWindowController::deviceRenamed(const KTNotification&) {
    if (!m_showingBackupWindow) return;
    removeAllBackupWindows();
    displayBackupWindow();
}

void KTRootWindowController::controller(KTDeviceListViewController*, const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return;
    // A newer-version drive is not opened. The flag is set before posting because
    // higherVersionDeviceInserted accepts a drive that is neither alone nor first only when it is
    // set.
    if (checkForDeviceHigherVersion(device)) {
        m_bIsDevieceHigherVersion = true;
        KTNotificationController::postServiceNotification(kHigherVersionDeviceInserted, this, device);
        if (m_unsupportedController) m_unsupportedController->window()->raise();
        return;
    }
    if (device->mode() || device->authenticated()) {
        host()->setCurrentDevice(device);
        if (m_statusbar) {
            m_statusbar->updateBackupStatusIcon();
            m_statusbar->checkForDisabledServices();
        }
        // The list calls from its own button: it leaves now, goes later.
        displayBackupWindow();
    } else {
        displayUserAuthenticationScreenForDevice(device);
    }
    if (m_statusbar) m_statusbar->enableMenuWhenHigherVersionDevicePopupOpen();
    // Posted in both cases, so observers also hear of a drive that is still waiting for its
    // password.
    KTNotificationController::postServiceNotification(kDeviceChangeNotification, this, device);
}

void KTRootWindowController::controllerDidConfigureDevice(KTDeviceListViewController*,
                                                          const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return;
    KTNotificationController::postServiceNotification(kDeviceChangeNotification, this, device);
    if (checkForDeviceHigherVersion(device)) {
        const std::string appVersion = KTUtilities::applicationConfigValue("app.Version").value_or("");
        // Setting the drive up with this application makes it a drive of this version. The version
        // is changed both in the object and in the drive's stored settings, so
        // checkForDeviceHigherVersion no longer holds it back, now or when it is next read.
        device->setVersion(appVersion);
        DeviceManager::sharedManager()->updateDeviceSettings(device->mountPoint().value_or(""), "device.version",
                                                             appVersion);
        showCover(false);
        closeUnsupportedDeviceWindow();
    }
    if (m_statusbar) {
        m_statusbar->enableMenuWhenHigherVersionDevicePopupOpen();
        m_statusbar->enableSetupDeviceOption(true);
    }
    host()->setCurrentDevice(device);
    if (m_statusbar) m_statusbar->updateBackupStatusIcon();
    displayBackupWindow();
}

bool KTRootWindowController::deviceFullPopupShown() const {
    return m_pDeviceFullController && m_pDeviceFullController->view() && m_pDeviceFullController->view()->isVisible();
}

// Can be called at any time: without a current drive, off the drive page or below the limit it
// does nothing. The popup is built at the first need and then reused, since closing it only hides
// it.
void KTRootWindowController::checkForDeviceFull() {
    auto drive = host()->currentDevice();
    if (!drive || !m_showingBackupWindow) return;
    if (!Utilities::isDevice95PercentFull(drive->mountPoint().value_or(""))) return;
    if (!m_pDeviceFullController) {
        if (auto& factory = MainWindowPageFactories::shared().deviceFull) m_pDeviceFullController = factory(this);
    }
    if (!m_pDeviceFullController || !m_pDeviceFullController->view()) return;
    QWidget* popup = m_pDeviceFullController->view();
    popup->setParent(m_content);
    // Beside the drive detail section.
    const int dy = std::max(m_content->height() - kLayoutHeight, 0);
    placeMacFrame(popup, QRect(295, 400 + dy, popup->width(), popup->height()));
    popup->show();
    popup->raise();
}

void KTRootWindowController::closePopupOfDeviceFull() {
    if (m_pDeviceFullController && m_pDeviceFullController->view()) m_pDeviceFullController->view()->hide();
}

void KTRootWindowController::closeDeviceFullPopup() { closePopupOfDeviceFull(); }

void KTRootWindowController::didCloseDeviceFullBubbleAndStopAnimation() { closePopupOfDeviceFull(); }

void KTRootWindowController::setupAnotherDevice() {
    if (m_statusbar) m_statusbar->setupDevice(nullptr);
}

void KTRootWindowController::higherVersionDeviceInserted(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return;
    auto drives = host()->devices();
    const bool first = !drives.empty() && drives.front() == device;
    // The window opens only for the sole drive, the first drive, or when a newer version was
    // already noted in the flag. A newer drive plugged in second beside a normal one thus does not
    // interrupt the user until it is chosen.
    if (!(drives.size() == 1 || first || m_bIsDevieceHigherVersion)) return;
    showUnsupportedDeviceWindow(device);
}

// --- Backup notifications ---------------------------------------------------------------------------------------

void KTRootWindowController::didBackupStart(const KTNotification& note) {
    if (!m_showingBackupWindow) return;
    auto drive = note.info().value("DEVICE").object<KTDeviceSettings>();
    auto current = host()->currentDevice();
    // Drives are compared by mount point, as the notification may carry a different object. A
    // start on another drive takes the animation away.
    showBackingUpAnimation(drive && current && drive->mountPoint() == current->mountPoint());
}

void KTRootWindowController::didBackupFinishForAllServices(const KTNotification& note) {
    showBackingUpAnimation(false);
    auto drive = note.info().value("DEVICE").object<KTDeviceSettings>();
    auto current = host()->currentDevice();
    // The animation goes whichever drive has finished, but the fullness check is made only for the
    // drive on show, which the backup may just have filled.
    if (drive && current && drive->mountPoint() == current->mountPoint()) checkForDeviceFull();
}

// Calls the manager only while a backup is on, with the same two calls exitController uses to stop
// one. The backup of all drives is tested first, since it has its own method.
void KTRootWindowController::receiveSleepNote() {
    auto* manager = KTBackupManager::sharedManager();
    if (manager->backupAllDevices())
        manager->manageBackupForAllDevices(false);
    else if (manager->backInPrgress())
        manager->manageBackup();
}

// --- Pages' callbacks ----------------------------------------------------------------------------------------------

void KTRootWindowController::controller(KTServiceListViewController*,
                                        const std::shared_ptr<KTServiceSettings>& service) {
    if (m_statusbar) m_statusbar->updateBackupStatusIcon();
    if (service)
        showBackupDetailsForService(service);
    else
        presentViewController(kStartupPage);
}

void KTRootWindowController::controllerShouldConfigureService(KTServiceListViewController*,
                                                              const std::shared_ptr<KTServiceSettings>& service) {
    if (!service) return;
    // The settings held by the shared controller are preferred over the object from the list,
    // which is used only when none are found. A service name that leads to no page leaves the
    // shown page in place.
    auto settings =
        KTServiceSettingController::sharedController()->settingsForService(service->serviceID().value_or(""));
    presentViewController(KTUtilities::getServiceTypeFromName(service->serviceName().value_or("")),
                          settings ? settings : service);
}

void KTRootWindowController::serviceListViewCellWithBubbleViewController(KTBubbleView* bubble) {
    // Kept so that presentViewController can raise the bubble again over a new page. A null bubble
    // clears it.
    m_pBubbleView = bubble;
    if (!bubble || !bubble->outlet_bubbleView()) return;
    // A Qt child is clipped to its parent, so the bubble is moved out of the list to the content,
    // where it can reach over the page beside it.
    bubble->outlet_bubbleView()->setParent(m_content);
    bubble->outlet_bubbleView()->show();
    bubble->outlet_bubbleView()->raise();
}

void KTRootWindowController::controller(KTBackupScheduleViewController*,
                                        const std::shared_ptr<KTServiceSettings>& service) {
    if (!service) return;
    presentViewController(KTUtilities::getServiceTypeFromName(service->serviceName().value_or("")), service);
}

void KTRootWindowController::serviceController(KTMainWindowPage*, const std::shared_ptr<KTServiceSettings>& finished) {
    showBackupDetailsForService(finished);
    UserDefaults::standardUserDefaults().setBool(true, "SINGLE_SERVICE_CONFIGURED");
}

void KTRootWindowController::didCancelServiceController(KTMainWindowPage*) {}

void KTRootWindowController::shouldNavigateToServiceSettings(const std::shared_ptr<KTServiceSettings>& service) {
    controllerShouldConfigureService(m_pServiceListViewController, service);
}

void KTRootWindowController::exportController(KTMainWindowPage*, const std::shared_ptr<KTServiceSettings>& service) {
    if (!service) return;
    presentViewController(KTUtilities::getServiceTypeFromName(service->serviceName().value_or("")), service);
}

// --- Dimming cover ---------------------------------------------------------------------------------------------------

bool KTRootWindowController::coverShown() const { return m_cover->isVisible(); }

void KTRootWindowController::showCover(bool show) {
    if (show) {
        // The window may have changed size while the cover was hidden, so it is measured at each
        // showing. The cover rises above everything already there, so a prompt must be raised
        // after it.
        m_cover->setGeometry(m_window->rect());
        m_cover->raise();
        m_cover->show();
    } else {
        m_cover->hide();
    }
}

// --- Quit confirmation ----------------------------------------------------------

void KTRootWindowController::showExitConfirmationWindow(bool show) {
    if (show) {
        // One question at a time: a second request to quit while it is open is ignored.
        if (m_exitController) return;
        // The question is asked in the main window, over its dimmed content.
        if (!m_window->isVisible() || m_window->isMinimized()) showWindow();
        m_exitController = new KTExitAppConfirmationController(m_window.get());
        m_exitController->setDelegate(this);
        showCover(true);
        QWidget* question = m_exitController->window();
        // Centred within the main window: with a window 1000 wide and a question 400 wide, x is
        // 300.
        question->move((m_window->width() - question->width()) / 2, (m_window->height() - question->height()) / 2);
        question->show();
        question->raise();
        return;
    }
    if (!m_exitController) return;
    showCover(false);
    // Released from inside its own button's click: the window goes later.
    m_exitController->window()->hide();
    delete m_exitController;
    m_exitController = nullptr;
}

// The question is deleted in the first line, so the controller passed in must not be used after
// it. Either answer is passed on to the application, which is waiting for it.
void KTRootWindowController::exitController(KTExitAppConfirmationController*, bool shouldExitApp) {
    showExitConfirmationWindow(false);
    auto* app = Kelvoda_Tidestorage_UIAppDelegate::shared();
    if (!shouldExitApp) {
        if (app) app->replyToApplicationShouldTerminate(false);
        return;
    }
    auto* manager = KTBackupManager::sharedManager();
    // The user chose to stop the backup and quit.
    if (manager->backInPrgress() || manager->backupAllDevices()) manager->markStopAskedByUser();
    // A backup that ended while the question was up is not started again.
    if (manager->backupAllDevices())
        manager->manageBackupForAllDevices(false);
    else if (manager->backInPrgress())
        manager->manageBackup();
    // Lets the stopping backup's main-thread work run before the process ends.
    MainThread::instance().runFor(std::chrono::milliseconds(1000));
    if (app) app->replyToApplicationShouldTerminate(true);
}

// --- Newer-version drive window ---------------------------------------------------

void KTRootWindowController::showUnsupportedDeviceWindow(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return;
    // Only one such window exists. Closing the old one turns the status menu back to normal, so
    // the menu has to be set again further down, after the new window is open.
    closeUnsupportedDeviceWindow();
    showCover(true);
    m_unsupportedController = new UnSupportedDeviceController(device, m_window.get());
    m_unsupportedController->setDelegate(this);
    QWidget* window = m_unsupportedController->window();
    QPoint centre = m_window->geometry().center();
    // The offsets lead from the centre to the top left corner: a main window centred at (700, 500)
    // puts this window at (500, 364).
    window->move(centre.x() - kUnsupportedOffsetX, centre.y() - kUnsupportedOffsetY);
    window->show();
    window->raise();
    if (m_statusbar) m_statusbar->setMenuWhenHigherVersionDevicePopupOpen();
    addDeviceListController(true);
    // The drive list went in under the cover: the window stays on top.
    m_cover->raise();
    window->raise();
}

// Leaves the cover alone, because showUnsupportedDeviceWindow closes an old window under a cover
// it has just to show again. Other callers hide the cover themselves.
void KTRootWindowController::closeUnsupportedDeviceWindow() {
    if (!m_unsupportedController) return;
    m_unsupportedController->window()->hide();
    delete m_unsupportedController;
    m_unsupportedController = nullptr;
    if (m_statusbar) m_statusbar->enableMenuWhenHigherVersionDevicePopupOpen();
}

void KTRootWindowController::controller(UnSupportedDeviceController* controller, bool) {
    auto* updater = KTAutoUpdater::autoUpdater();
    // With an update at hand it is installed and the window closes. Without one the window stays
    // open and shows an error text, so the user can still choose to quit or to ignore the drive.
    if (updater->isUpdateAvailable()) {
        updater->installUpdate();
        showCover(false);
        closeUnsupportedDeviceWindow();
        return;
    }
    std::string text = AppText::textStd("Error_600", AppText::WithoutTable::Key);
    if (controller) controller->showErrorMessage(text);
}

void KTRootWindowController::controllerShouldExit(UnSupportedDeviceController*, bool) {
    showCover(false);
    closeUnsupportedDeviceWindow();
    // Quitting goes through the quit gate: a running backup is confirmed.
    if (auto* app = Kelvoda_Tidestorage_UIAppDelegate::shared())
        app->requestTermination();
    else
        QApplication::quit();
}

void KTRootWindowController::controllerShouldIgnore(UnSupportedDeviceController* controller, bool) {
    // Taken before the window is closed, because closing deletes the controller that holds the
    // drive. The shared pointer is needed once more in the loop at the end.
    std::shared_ptr<KTDeviceSettings> ignored = controller ? controller->deviceSettings() : nullptr;
    // The drive leaves the host first, so the choice of screen below counts only the others. Of
    // three drives with one ignored, two configured ones lead to the selection list.
    if (ignored && ignored->bSDName()) host()->removeDeviceOfBSDName(*ignored->bSDName());
    showCover(false);
    closeUnsupportedDeviceWindow();
    const auto drives = host()->devices();
    if (drives.size() < 2) {
        if (drives.size() == 1)
            decideWindowToBePresentedAtStartup();
        else
            showEmptyDeviceScreen(true);
    } else {
        const int configured = configuredDevicesCount();
        if (configured >= 2)
            addDeviceListController(true);
        else if (configured == 1)
            decideWindowToBePresentedAtStartup();
        else
            addDeviceListController(false);
    }
    // Newer drives are dealt with one at a time.
    for (const auto& drive : host()->devices()) {
        // After one drive is announced the loop ends. Ignoring that drive comes back through this
        // method, which then finds the next one.
        if (!drive || drive == ignored) continue;
        if (checkForDeviceHigherVersion(drive)) {
            m_bIsDevieceHigherVersion = true;
            KTNotificationController::postServiceNotification(kHigherVersionDeviceInserted,
                                                              KTAutoUpdater::autoUpdater(), drive);
            break;
        }
    }
}

// --- Status item -------------------------------------------------------------------

void KTRootWindowController::didOpenManageBackup(KTStatusbarManager*) { RemovePopupWindowsWhenbackupStart(); }

// Decides again before showing the window, since drives may have changed while it was hidden. A
// single usable drive whose page is already open keeps it, as decideFor builds a page only when
// none is on show.
void KTRootWindowController::didOpenStratoharborWindow(KTStatusbarManager*) {
    decideWindowToBePresentedAtStartup();
    if (m_pDeviceListViewController) m_pDeviceListViewController->showOverWritePopup(false);
    RemovePopupWindowsWhenbackupStart();
    showWindow();
}

// Open prompts would lie over the set-up list and keep the cover up, so they are closed first.
void KTRootWindowController::didOpenDeviceSetup(KTStatusbarManager*) {
    if (m_unsupportedController) {
        showCover(false);
        closeUnsupportedDeviceWindow();
    }
    if (m_passwordScreen) {
        showCover(false);
        closePasswordScreen();
    }
    RemovePopupWindowsWhenbackupStart();
    addDeviceListController(false);
    showWindow();
}

QString KTRootWindowController::helpPageAddress() {
    // Trailing slashes are dropped so that the path below joins with exactly one. Without the
    // setting the result is a bare path with no scheme, which didOpenHelp refuses to open.
    QString base = QString::fromStdString(UtilitySettings::resourceValue("shell.helpBaseURL").value_or(""));
    while (base.endsWith('/')) base.chop(1);
    return base + "/app/answers/detail/a_id/1120/";
}

void KTRootWindowController::didOpenHelp(KTStatusbarManager*) {
    QString address = helpPageAddress();
    QUrl url(address);
    // Only a web page of the configured server is handed to the browser.
    if (!url.isValid() || (url.scheme() != "https" && url.scheme() != "http")) return;
    // When an opener has been set it gets the address instead of the desktop's browser.
    if (m_urlOpener)
        m_urlOpener(address);
    else
        QDesktopServices::openUrl(url);
}

// --- Desktop notices ------------------------------------------------------------------

void KTRootWindowController::navigateApplicationToDevice(const std::shared_ptr<KTDeviceSettings>& device) {
    // A click on a notice brings the application forward, as the desktop
    // does not do it by itself.
    if (showDrivePageOf(device)) showWindow();
}

// True means the page of that drive is now in the window, which itself is neither shown nor
// raised. Drives are matched by BSD name and the host's own object is used, since the caller's may
// be an older one. A drive no longer in the host gives false and changes nothing.
bool KTRootWindowController::showDrivePageOf(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device || !device->bSDName()) return false;
    std::shared_ptr<KTDeviceSettings> found;
    for (const auto& drive : host()->devices())
        if (drive && drive->bSDName() == device->bSDName()) found = drive;
    if (!found) return false;
    if (m_showingBackupWindow) {
        auto current = host()->currentDevice();
        // The page is already this drive's, so it is kept with whatever the user has open in it.
        if (current && current->bSDName() == found->bSDName()) return true;
        removeAllBackupWindows();
    }
    host()->setCurrentDevice(found);
    displayBackupWindow();
    return true;
}

void KTRootWindowController::navigateApplicationWithLandingPagesWithBackup(bool backup) {
    auto* manager = KTBackupManager::sharedManager();
    // Asked to back up with drives present, it starts a backup of all drives unless one is in
    // progress, and leaves the window alone. Without drives it falls through and shows the usual
    // screen.
    if (backup && !host()->devices().empty()) {
        if (!manager->backInPrgress()) manager->manageBackupForAllDevices(true);
        return;
    }
    decideWindowToBePresentedAtStartup();
    showWindow();
}

// --- Device password prompt -----------------------------------------------------

void KTRootWindowController::showPasswordScreen(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return;
    // One prompt at a time: a second request for the same drive waits on
    // the answer of the one on screen.
    if (m_passwordScreen) {
        auto shown = m_passwordScreen->deviceSettings();
        // A prompt that has already answered cannot answer the new request.
        if (shown && shown->mountPoint() == device->mountPoint() && !m_passwordScreen->isFinished()) return;
    }
    displayUserAuthenticationScreenForDevice(device);
}

void KTRootWindowController::displayUserAuthenticationScreenForDevice(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return;
    // Any earlier prompt is replaced, even one for the same drive. Callers that want to keep a
    // waiting prompt go through showPasswordScreen, which checks for that first.
    if (m_passwordScreen) {
        showCover(false);
        closePasswordScreen();
        showWindow();
    }
    // A newer-version drive gets no password prompt. Only the flag is set, so that a later notice
    // about the drive is accepted by higherVersionDeviceInserted.
    if (checkForDeviceHigherVersion(device)) {
        m_bIsDevieceHigherVersion = true;
        return;
    }
    if (m_unsupportedController) return;
    m_passwordScreen = new PasswordScreenController(device, this, m_window.get());
    if (m_window->isMinimized()) showWindow();
    showCover(true);
    m_passwordScreen->placeOver(m_window.get());
    m_passwordScreen->window()->show();
    m_passwordScreen->window()->raise();
}

void KTRootWindowController::closePasswordScreen() {
    if (!m_passwordScreen) return;
    PasswordScreenController* prompt = m_passwordScreen;
    // Cleared before anything else, so a late callback from the old prompt no longer matches and
    // is turned away by the checks in the methods below. The prompt is deleted later because it is
    // often its own callback that closes it. The cover is left to the caller.
    m_passwordScreen = nullptr;
    // Whatever it still has queued must not reach this controller.
    prompt->setDelegate(nullptr);
    if (prompt->window()) prompt->window()->hide();
    prompt->deleteLater();
}

void KTRootWindowController::removeDriveFromHost(const std::shared_ptr<KTDeviceSettings>& device) {
    if (device && device->bSDName()) host()->removeDeviceOfBSDName(*device->bSDName());
}

void KTRootWindowController::controller(PasswordScreenController* prompt, bool isAuthenticated) {
    // A prompt that was already closed speaks for nobody.
    if (prompt != m_passwordScreen) return;
    auto device = prompt ? prompt->deviceSettings() : nullptr;
    // The result is recorded on the drive either way. After a wrong password the prompt stays open
    // for another try; after the right one the prompt goes and the drive's page opens.
    if (device) device->setAuthenticated(isAuthenticated);
    if (!isAuthenticated) return;
    host()->setCurrentDevice(device);
    showCover(false);
    closePasswordScreen();
    displayBackupWindow();
    showWindow();
    if (m_statusbar) m_statusbar->updateBackupStatusIcon();
}

void KTRootWindowController::controllerShouldDismissAuthDialogBox(PasswordScreenController* prompt, bool) {
    // A prompt that was already closed speaks for nobody.
    if (prompt != m_passwordScreen) return;
    auto device = prompt ? prompt->deviceSettings() : nullptr;
    showCover(false);
    closePasswordScreen();
    // Taken out of the host before deciding, or the decision could find the same drive again and
    // ask for its password once more. The drive was read before the prompt was closed.
    removeDriveFromHost(device);
    decideDisplayWindowAfterIngnoringDeviceAuth();
}

void KTRootWindowController::closeAuthenticationWindowIfOpenedWhileBackup(PasswordScreenController* prompt) {
    // A prompt that was already closed speaks for nobody.
    if (prompt != m_passwordScreen) return;
    auto device = prompt ? prompt->deviceSettings() : nullptr;
    showCover(false);
    closePasswordScreen();
    // Here the drive stays in the host, unlike when the prompt is dismissed. Its page is opened
    // only if it is the sole drive; with several the screen behind the prompt remains.
    if (host()->devices().size() == 1 && device) {
        host()->setCurrentDevice(device);
        displayBackupWindow();
    }
}

void KTRootWindowController::decideWindowToPresentOnCancelingAuthController(PasswordScreenController* prompt) {
    // A prompt that was already closed speaks for nobody.
    if (prompt != m_passwordScreen) return;
    auto device = prompt ? prompt->deviceSettings() : nullptr;
    showCover(false);
    closePasswordScreen();
    // Cancelling has the same effect as dismissing: the drive leaves the host, and the screen is
    // chosen from those that remain.
    removeDriveFromHost(device);
    decideDisplayWindowAfterIngnoringDeviceAuth();
}

// Judges the first configured drive among those left and does not count the others, unlike the
// start-up decision. It asks for a password if one is needed, opens the page, or falls back to a
// list.
void KTRootWindowController::decideDisplayWindowAfterIngnoringDeviceAuth() {
    const auto drives = host()->devices();
    if (drives.empty()) {
        showEmptyDeviceScreen(true);
        return;
    }
    std::shared_ptr<KTDeviceSettings> configured;
    for (const auto& drive : drives) {
        if (drive && drive->configured()) {
            configured = drive;
            break;
        }
    }
    m_bIsDevieceHigherVersion = checkForDeviceHigherVersion(configured);
    if (configured && !m_bIsDevieceHigherVersion) {
        if (!configured->mode() && !configured->authenticated()) {
            addDeviceListController(true);
            displayUserAuthenticationScreenForDevice(configured);
            return;
        }
        // A page already open stays, together with its current drive, even if that is not the one
        // found here.
        if (!m_showingBackupWindow) {
            host()->setCurrentDevice(configured);
            if (m_statusbar) m_statusbar->updateBackupStatusIcon();
            displayBackupWindow();
        }
        return;
    }
    if (!configured) {
        addDeviceListController(false);
        return;
    }
    // Only a configured drive of a newer version gets this far. The flag set above makes
    // higherVersionDeviceInserted accept it even when it is not the first in the host, and the
    // list is there as the background for its window.
    addDeviceListController(true);
    KTNotificationController::postServiceNotification(kHigherVersionDeviceInserted, this, configured);
}

/*
 * Carries out the application menu's commands by collecting what a window needs and calling the
 * opener installed for it. Preferences gathers the schedule, update state and drive state into one
 * settings struct, Help turns a configured link into a URL, and a saved schedule is passed on as a
 * notification.
 */
#include "app/KTMenuBar.h"

#include "appcore/KTAutoUpdater.h"
#include "appcore/KTUtilities.h"
#include "common/KTApplicationLinksSettings.h"
#include "common/KTDeviceSettings.h"
#include "host/HostController.h"
#include "platform/Console.h"
#include "platform/PlatformException.h"
#include "utility/KTNotificationController.h"

#include <QDesktopServices>

// Passing null installs the desktop browser at once, so onHelp can call m_urlOpener without
// testing it.
KTMenuBar::KTMenuBar(QObject* parent) : QObject(parent) { setUrlOpener(nullptr); }

KTMenuBar::~KTMenuBar() = default;

void KTMenuBar::setUrlOpener(UrlOpener opener) {
    m_urlOpener =
        opener ? std::move(opener) : UrlOpener([](const QUrl& url) { return QDesktopServices::openUrl(url); });
}

void KTMenuBar::showPreferenceWindow() {
    try {
        KTSchedule schedule = KTSchedule::fromConfiguration();
        KTPreferenceWindowSettings settings;
        if (auto* updater = KTAutoUpdater::autoUpdater()) {
            settings.numberOfUpdates = updater->isUpdateAvailable();
            settings.updateCheckFailed = updater->lastUpdateCheckFailed();
        }
        auto device = HostController::sharedInstance()->currentDevice();
        // Without a current drive the && yields false, so the lock mode comes out true, the same
        // as for a drive whose mode() is false.
        settings.deviceLockMode = !(device && device->mode());
        settings.backupFrequencyChosen = schedule.backupFrequency;
        settings.backupDayChosen = schedule.weeklyBackupDay;
        settings.backupDayTimeChosen = schedule.dayTime;
        if (m_preferenceWindowOpener) m_preferenceWindowOpener(this, settings);
    } catch (const PlatformException& failure) {
        Console::log(std::string("The preferences could not be opened: ") + failure.what());
    }
}

void KTMenuBar::showAbout() {
    if (m_aboutWindowOpener) m_aboutWindowOpener();
}

void KTMenuBar::onHelp() {
    auto links = KTUtilities::applicationLinks();
    if (!links || !links->kelvodaWebURL() || links->kelvodaWebURL()->empty()) return;
    // StrictMode makes a malformed address invalid instead of repairing it, and the test below
    // then drops it.
    QUrl url(QString::fromStdString(*links->kelvodaWebURL()), QUrl::StrictMode);
    if (url.isValid()) m_urlOpener(url);
}

void KTMenuBar::preference(const void*, const NotificationInfo& info) {
    KTNotificationController::postServiceNotification(kPreferenceScheduledNotification, this, info);
}

/*
 * Decides whether an offered update is installed, and carries settings and drives over to the new
 * version. SoftwareUpdater calls in as to its delegate: a newer version is announced, then either
 * installed at once or left to a reminder that comes at most about weekly. Before an install the
 * configuration text is saved in the user defaults; the next launch merges it with the shipped
 * configuration. Backup notifications set m_backupInProgress, which holds a relaunch back until
 * the backups end. Each added drive has its version compared with the application's and is
 * upgraded, with rollback, or reported as newer.
 */
#include "appcore/KTAutoUpdater.h"

#include "appcore/KTUtilities.h"
#include "common/ApplicationSettings.h"
#include "common/ConfigSetting.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "device/DeviceManager.h"
#include "device/DeviceStorage.h"
#include "host/ConfigurationManager.h"
#include "hostcommon/XMLParser.h"
#include "platform/Console.h"
#include "platform/TextEncoding.h"
#include "platform/UserDefaults.h"
#include "utility/KTNotificationController.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Guards only the pointer below, not the updater it points to.
std::mutex g_autoUpdaterMutex;
KTAutoUpdater* g_applicationAutoUpdater = nullptr;

// Adds no behaviour of its own; autoUpdater() creates one when no updater is installed.
class SharedAutoUpdater : public KTAutoUpdater {
public:
    SharedAutoUpdater() = default;
};

// Empty parts are kept, so the result has at least one element: "1..2" gives "1", "" and "2", and
// an empty text gives one empty part, which compares as 0.
std::vector<std::string> splitVersion(const std::string& version) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        auto dot = version.find('.', start);
        parts.push_back(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

// The value of the leading digits after optional blanks and sign; 0 when
// there are none.
long long componentValue(const std::string& component) { return std::strtoll(component.c_str(), nullptr, 10); }

// Nothing when the file cannot be opened or reading breaks off; an empty file gives an empty text,
// which is not a failure.
std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// A setting is held either as a ConfigSetting or as plain text. A missing key, a setting without a
// value and a value of another kind all come back as empty text, so callers cannot tell them
// apart.
std::string configText(const ApplicationSettings& config, const std::string& key) {
    auto found = config.settings().find(key);
    if (found == config.settings().end()) return {};
    if (const auto* setting = std::get_if<ConfigSetting>(&found->second)) return setting->value().value_or("");
    if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
    return {};
}

// The bars on both sides make this a match of whole keys: "a.b" is not found in "|a.bc|". A key
// added to the list therefore needs a bar before and after it, also at either end.
bool isCarriedOver(const std::string& key) {
    return std::string(KTAutoUpdater::APP_KEYS_TO_BE_UPGRADED).find("|" + key + "|") != std::string::npos;
}

std::string localized(const std::string& key) { return KTLanguage::localizedString(key, std::nullopt).value_or(key); }

// Appends to the last component, so "Resources" becomes "Resources_1" in the same folder. The
// rename there and back stays on one drive and copies no data.
fs::path rollbackPath(const fs::path& path) {
    fs::path copy = path;
    copy += "_1";
    return copy;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

KTAutoUpdater::KTAutoUpdater() : KTAutoUpdater(SoftwareUpdater::sharedUpdater()) {}

// A null updater is accepted, and the methods that use m_updater check for it. The three observers
// are registered under this object's address, by which the destructor removes them together.
KTAutoUpdater::KTAutoUpdater(SoftwareUpdater* updater) : m_updater(updater) {
    if (m_updater) m_updater->setDelegate(this);
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& n) { didBackupStart(n); }, kDeviceBackupStartNotification);
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& n) { didBackupFinishForAllServices(n); },
        kDeviceStoppedBackingupAllServicesNotification);
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& n) { deviceAdded(n); }, kDeviceAddedNotification);
}

// Cuts every path by which a callback could still reach this object: the observers, the pending
// notice timer, the updater's delegate and the application-wide pointer.
KTAutoUpdater::~KTAutoUpdater() {
    *m_alive = false;
    KTNotificationController::removeObserver(this);
    if (m_noticeTimer) MainThread::instance().cancelTimer(m_noticeTimer);
    // Another object may have become the delegate since; its registration is left alone.
    if (m_updater && m_updater->delegate() == this) m_updater->setDelegate(nullptr);
    std::lock_guard<std::mutex> lock(g_autoUpdaterMutex);
    // Without this autoUpdater() would go on handing out a destroyed object; now it creates a new
    // one.
    if (g_applicationAutoUpdater == this) g_applicationAutoUpdater = nullptr;
}

KTAutoUpdater* KTAutoUpdater::autoUpdater() {
    std::lock_guard<std::mutex> lock(g_autoUpdaterMutex);
    // Created under the lock, so two threads cannot each make one. The constructor must not call
    // autoUpdater() itself, because std::mutex is not recursive.
    if (!g_applicationAutoUpdater) g_applicationAutoUpdater = new SharedAutoUpdater();
    return g_applicationAutoUpdater;
}

void KTAutoUpdater::setApplicationAutoUpdater(KTAutoUpdater* updater) {
    std::lock_guard<std::mutex> lock(g_autoUpdaterMutex);
    // The former updater is not deleted, so its owner stays responsible for it. Passing null makes
    // the next autoUpdater() call create a shared one.
    g_applicationAutoUpdater = updater;
}

// Set when the install question finds a newer version; cleared when a later check finds an update,
// until its own question is asked, or finds none.
bool KTAutoUpdater::isUpdateAvailable() const { return m_appUpdateAvailable; }

void KTAutoUpdater::installUpdate() {
    // Set before the call, so that the install question it leads to is answered with yes even
    // where "appUpdate.checkUpdate" is "false".
    m_doNotWaitForUserpermission = true;
    if (m_updater) m_updater->installUpdatesIfAvailable();
}

std::shared_ptr<KTDeviceSettings> KTAutoUpdater::lastHigherVersionDevice() const { return m_lastHigherVersionDevice; }
void KTAutoUpdater::setLastHigherVersionDevice(std::shared_ptr<KTDeviceSettings> device) {
    m_lastHigherVersionDevice = std::move(device);
}

std::string KTAutoUpdater::runningVersion() const {
    return m_updater ? m_updater->hostVersion() : DeviceManager::applicationShortVersion();
}

// ---------------------------------------------------------------------------
// Versions and dates

int KTAutoUpdater::compareVersion(const std::string& a, const std::string& b) {
    // An empty second version counts as equal, so an unknown version triggers neither an upgrade
    // nor a warning. This holds for `b` only: an empty `a` compares as 0 and is lower than "1.0".
    if (b.empty() || a == b) return 0;
    const auto first = splitVersion(a);
    const auto second = splitVersion(b);
    const std::size_t count = std::max(first.size(), second.size());
    // Parts compare as numbers and missing ones count as 0: "2.10" is above "2.9" since 10 > 9,
    // and "1.2" equals "1.2.0".
    for (std::size_t i = 0; i < count; ++i) {
        const long long x = i < first.size() ? componentValue(first[i]) : 0;
        const long long y = i < second.size() ? componentValue(second[i]) : 0;
        if (x > y) return 1;
        if (x < y) return -1;
    }
    return 0;
}

std::optional<SHDate> KTAutoUpdater::dateFromString(const std::string& text) {
    return DateFormat(kUpdateDateFormat).parse(text);
}

// Uses the same format as dateFromString, so that the time updateConfigAndNotify() stores can be
// read back on a later run.
std::string KTAutoUpdater::stringFromDate(SHDate date) { return DateFormat(kUpdateDateFormat).format(date); }

long KTAutoUpdater::daysBetweenDate(SHDate from, SHDate to) {
    // The calendar day of each date in the default zone, then the distance
    // between the days themselves (a day with a clock change still counts one).
    auto civilDay = [](SHDate date) {
        const std::string day = DateFormat("yyyy-MM-dd", "en_US_POSIX").format(date);
        int y = 0;
        unsigned m = 0, d = 0;
        std::sscanf(day.c_str(), "%d-%u-%u", &y, &m, &d);
        return std::chrono::sys_days(std::chrono::year(y) / std::chrono::month(m) / std::chrono::day(d));
    };
    // From 23:59 on 1 March to 00:01 on 2 March is 1, although only two minutes passed. The result
    // is negative when `to` lies on an earlier day.
    return static_cast<long>((civilDay(to) - civilDay(from)).count());
}

// ---------------------------------------------------------------------------
// Answers to the updater

bool KTAutoUpdater::updaterShouldPromptForPermissionToCheckForUpdates(SoftwareUpdater*) { return false; }

void KTAutoUpdater::updaterDidFinishLoadingAppcast(SoftwareUpdater*) { m_lastCheckFailed = false; }

void KTAutoUpdater::updaterDidFailToLoadAppcast(SoftwareUpdater*, const std::string&) {
    // The windows say that the check failed rather than that nothing was found.
    m_lastCheckFailed = true;
}

void KTAutoUpdater::updaterDidFindValidUpdate(SoftwareUpdater*, const SoftwareUpdateItem&) {
    // The decision waits for the install question.
    m_appUpdateAvailable = false;
}

void KTAutoUpdater::updaterDidNotFindUpdate(SoftwareUpdater*) {
    KTNotificationController::postServiceNotification(kApplicationUpdateNotFound, this);
    m_appUpdateAvailable = false;
}

bool KTAutoUpdater::updaterShouldInstallUpdate(SoftwareUpdater*, const SoftwareUpdateItem& item) {
    const std::string offered = item.displayVersionString;
    const std::string installed = runningVersion();
    // Nothing to install. The permission is withdrawn too, so that a later offer is judged by the
    // configuration again.
    if (offered.empty() || offered == installed) {
        m_doNotWaitForUserpermission = false;
        return false;
    }
    // With 2.9 installed and 2.10 offered the comparison gives -1. An older offer gives 1, leaves
    // the flag as it was and normally ends at the next line.
    if (compareVersion(installed, offered) == -1) m_appUpdateAvailable = true;
    if (!m_appUpdateAvailable) return false;

    NotificationInfo::Dictionary properties;
    for (const auto& [key, value] : item.propertiesDictionary) properties[key] = value;
    KTNotificationController::postServiceNotification(kApplicationUpdateFound, this, properties);

    const auto checkUpdate = KTUtilities::applicationConfigValue("appUpdate.checkUpdate");
    // With "false" and no permission from installUpdate() the user is at most reminded and the
    // answer below is no. "true" grants the permission without asking. Any other value, or none,
    // leaves the decision to a permission given earlier.
    if (checkUpdate == "false" && !m_doNotWaitForUserpermission)
        updateConfigAndNotify();
    else if (checkUpdate == "true")
        m_doNotWaitForUserpermission = true;

    if (!m_doNotWaitForUserpermission) return false;
    std::string description;
    for (const auto& [key, value] : item.propertiesDictionary) description += " " + key + "=" + value;
    Console::log("updater willInstallUpdate :{" + description + " }");
    // Has to happen before the answer is yes, while the running version's settings can still be
    // read; updateFromPreInstallApplicationConfiguration() picks the text up at the next launch.
    savePreInstallApplicationConfiguration();
    return true;
}

bool KTAutoUpdater::updaterShouldPostponeRelaunchForUpdate(SoftwareUpdater*, const SoftwareUpdateItem&,
                                                           std::function<void()> invocation) {
    // With no backup running the relaunch goes ahead at once. Otherwise the continuation is kept,
    // and didBackupFinishForAllServices() calls it later.
    if (!m_backupInProgress) return false;
    m_invocation = std::move(invocation);
    Console::log("updater will wait until Invoking after backup is finished");
    return true;
}

void KTAutoUpdater::updaterWillRelaunchApplication(SoftwareUpdater*) {
    Console::log("updater Will Relaunch Application after successful upgrade");
}

void KTAutoUpdater::updaterDidAbortWithError(SoftwareUpdater*, const std::string& error) {
    Console::log("Update aborted:" + error);
    // Nothing was installed: the saved text must not be carried over at the
    // next launch, or it would put back settings changed since.
    auto& defaults = UserDefaults::standardUserDefaults();
    if (defaults.stringForKey(kPreInstallApplicationConfigKey).value_or("") != "") {
        defaults.setString("", kPreInstallApplicationConfigKey);
        defaults.synchronize();
    }
    if (m_notifier)
        m_notifier->postGrowlNotification(AppUpdateNotifier::kNotifierAppUpdateFailedNotification, "",
                                          localized("Error_600"),
                                          AppUpdateNotifier::kNotifierAppUpdateFailedNotification, std::nullopt);
}

void KTAutoUpdater::savePreInstallApplicationConfiguration() {
    // The live copy holds the user's settings; before the first write only
    // the shipped copy exists.
    fs::path file = ConfigurationManager::applicationConfigurationPath();
    std::error_code ec;
    if (!fs::exists(file, ec)) file = ConfigurationManager::shippedApplicationConfigurationPath();
    auto text = readText(file);
    // A file that cannot be read as UTF-8 leaves nothing to carry over; the
    // live copy itself survives the update.
    if (!text || !TextEncoding::isValidUtf8(*text)) text = std::string();
    auto& defaults = UserDefaults::standardUserDefaults();
    // An empty text stands for "nothing saved"; the launch and the abort handler both test for it.
    defaults.setString(*text, kPreInstallApplicationConfigKey);
    defaults.synchronize();
}

// ---------------------------------------------------------------------------
// The weekly reminder and the notice

void KTAutoUpdater::updateConfigAndNotify() {
    // Reached when an update exists but the configuration turns automatic installing off.
    // "appUpdate.timeOfDay" holds the time the reminder counts from, and at least seven calendar
    // days must lie between it and today before a notice is shown.
    ConfigurationManager manager;
    auto config = manager.getApplicationConfiguration();
    if (!config) return;
    // An updater that has never checked, or no updater at all, counts as checked just now.
    const SHDate lastCheck = (m_updater ? m_updater->lastUpdateCheckDate() : std::nullopt).value_or(KTUtilities::now());
    // Stores the time of the last check, not the present moment, and writes the whole
    // configuration at once.
    auto record = [&] {
        config->settings()["appUpdate.timeOfDay"] = ConfigSetting("string", stringFromDate(lastCheck));
        manager.setApplicationConfiguration(*config);
    };
    const std::string stored = configText(*config, "appUpdate.timeOfDay");
    const auto storedDate = stored.empty() ? std::nullopt : dateFromString(stored);
    if (!storedDate) {
        // First reminder, or a time we cannot read: start counting now.
        record();
        return;
    }
    const long days = daysBetweenDate(*storedDate, KTUtilities::now());
    // Taken as unsigned: a stored time in the future also qualifies.
    if (static_cast<unsigned long>(days) < 7) return;
    record();
    // At most one notice is pending: a newer reminder replaces the one still waiting.
    if (m_noticeTimer) MainThread::instance().cancelTimer(m_noticeTimer);
    // Held weakly, so the waiting timer does not itself keep the flag alive and can tell that the
    // updater is gone.
    std::weak_ptr<bool> alive = m_alive;
    m_noticeTimer = MainThread::instance().startTimer(m_noticeDelay, false, [this, alive] {
        if (alive.expired()) return;
        // The timer runs once. Clearing its number keeps the destructor and the next reminder from
        // cancelling a timer that has already fired.
        m_noticeTimer = 0;
        showGrowlNotification();
    });
}

void KTAutoUpdater::showGrowlNotification() {
    if (!m_notifier) return;
    const std::string id = AppUpdateNotifier::kNotifierAppUpdateAvailableNotification;
    // The identifier also travels in the context, where whoever handles the notice can read which
    // one it was.
    m_notifier->postGrowlNotification(id, "", localized("AppUpdate_BalloonMessage"), id,
                                      AppUpdateNotifier::Context{{"IDENTIFIER", id}});
}

// ---------------------------------------------------------------------------
// Backups hold the relaunch

void KTAutoUpdater::didBackupStart(const KTNotification&) { m_backupInProgress = true; }

void KTAutoUpdater::didBackupFinishForAllServices(const KTNotification&) {
    m_backupInProgress = false;
    if (!m_invocation) return;
    Console::log("updater will now start updating since backup is finished");
    // Taken out and cleared before the call, so that a second finish notification, even one
    // arriving during the call, cannot start the relaunch twice. The explicit null is needed
    // because a moved-from std::function has no specified content.
    auto invocation = std::move(m_invocation);
    m_invocation = nullptr;
    invocation();
}

// ---------------------------------------------------------------------------
// The carry-over at launch

void KTAutoUpdater::updateFromPreInstallApplicationConfiguration() {
    auto& defaults = UserDefaults::standardUserDefaults();
    // A missing entry and an empty one both mean that no install is waiting to be completed; then
    // only the version below is written.
    const std::string saved = defaults.stringForKey(kPreInstallApplicationConfigKey).value_or("");
    ConfigurationManager manager;
    auto config = manager.getApplicationConfiguration();
    // A configuration we cannot read keeps the saved text for the next launch.
    if (!config) return;
    const XMLParser::ConfigSettings previous = saved.empty() ? XMLParser::ConfigSettings{} : XMLParser().parse(saved);
    // A text saved by this very version is no carry-over: the install it
    // was saved for did not happen, and the live settings are newer.
    auto savedVersion = previous.find("app.Version");
    // A saved text without "app.Version" does not count as the same version and is carried over.
    bool sameVersion =
        savedVersion != previous.end() && savedVersion->second.value() == DeviceManager::applicationShortVersion();
    if (!saved.empty() && sameVersion) {
        defaults.setString("", kPreInstallApplicationConfigKey);
        defaults.synchronize();
    } else if (!saved.empty()) {
        // The live copy outlives an update here, so the new version's own
        // settings come from its shipped copy, the carried keys from the
        // saved text; a carried key the saved text lacks keeps the user's
        // live value, or takes the new default when there is none.
        if (auto shippedText = readText(ConfigurationManager::shippedApplicationConfigurationPath())) {
            // Runs before the saved keys are applied, so those win. For a carried key with saved
            // "a", live "c" and shipped "b" the result is "a"; without the saved value it is "c",
            // and without the live one too it is "b". A key that is not carried takes the shipped
            // value.
            for (auto& [key, setting] : XMLParser().parse(*shippedText))
                if (!isCarriedOver(key) || !config->settings().count(key)) config->settings()[key] = setting;
        }
        for (const auto& [key, setting] : previous)
            if (isCarriedOver(key)) config->settings()[key] = setting;
        defaults.setString("", kPreInstallApplicationConfigKey);
        defaults.synchronize();
    }
    // Comes last because the shipped or saved settings may have put another version here.
    // deviceAdded() compares drives with this value.
    config->settings()["app.Version"] = ConfigSetting("string", DeviceManager::applicationShortVersion());
    manager.setApplicationConfiguration(*config);
}

// ---------------------------------------------------------------------------
// Drives

void KTAutoUpdater::deviceAdded(const KTNotification& notification) {
    auto device = notification.info().object<KTDeviceSettings>();
    if (!device) return;
    const std::string appVersion = KTUtilities::applicationConfigValue("app.Version").value_or("");
    // Application 3.2 and drive 3.1 give 1, and the drive is upgraded; drive 3.3 gives -1 and is
    // reported. A drive without a version gives 0 and is left alone.
    const int c = compareVersion(appVersion, device->version().value_or(""));
    if (c > 0) {
        upgradeDevice(device, appVersion);
    } else if (c < 0) {
        const auto mountPoint = device->mountPoint();
        std::error_code ec;
        // A drive is reported as newer only when it really carries a settings file.
        if (mountPoint && fs::exists(fs::path(*mountPoint) / DEVICE_CONFIGSETTING_PATH, ec)) {
            KTNotificationController::postServiceNotification(kHigherVersionDeviceInserted, this, device);
            setLastHigherVersionDevice(device);
        }
    }
}

void KTAutoUpdater::upgradeDevice(const std::shared_ptr<KTDeviceSettings>& device, const std::string& appVersion) {
    // Sets the drive's old files aside by renaming, writes the new ones, and deletes the old only
    // once the writing succeeded. Until then the former state can be put back from the "_1"
    // copies.
    const auto mountPoint = device->mountPoint();
    if (!mountPoint || mountPoint->empty()) return;
    const fs::path settingsFile = fs::path(*mountPoint) / DEVICE_CONFIGSETTING_PATH;
    const fs::path resources = fs::path(*mountPoint) / DEVICE_SETTING_PATH / "Resources";
    const fs::path settingsCopy = rollbackPath(settingsFile);
    const fs::path resourcesCopy = rollbackPath(resources);
    std::error_code ec;
    // These record which renames took place, so that the rollback and the cleanup touch only what
    // this call moved; a drive may lack either item.
    bool movedSettings = false;
    bool movedResources = false;
    if (fs::exists(settingsFile, ec)) {
        fs::rename(settingsFile, settingsCopy, ec);
        if (ec) {
            Console::log("Drive upgrade: cannot set the settings file aside: " + ec.message());
            return;
        }
        movedSettings = true;
    }
    if (fs::exists(resources, ec)) {
        fs::rename(resources, resourcesCopy, ec);
        if (ec) {
            Console::log("Drive upgrade: cannot set the viewer resources aside: " + ec.message());
            // Nothing new has been written yet, so undoing the first rename brings the drive back
            // to its former state.
            if (movedSettings) fs::rename(settingsCopy, settingsFile, ec);
            return;
        }
        movedResources = true;
    }

    const auto oldVersion = device->version();
    // Set before writing, since the writer is given only the device and takes the version from
    // there. The old value is kept for the rollback.
    device->setVersion(appVersion);
    const bool written =
        m_deviceWriter ? m_deviceWriter(device) : ConfigurationManager().setDeviceConfiguration(device);
    if (!written) {
        // The drive goes back to how it was: what the attempt wrote is
        // dropped and the rollback copies return.
        Console::log("Drive upgrade failed; restoring the drive's settings");
        if (movedResources) {
            // The partly written folder has to go first: a rename cannot replace a directory that
            // has content.
            fs::remove_all(resources, ec);
            fs::rename(resourcesCopy, resources, ec);
        }
        if (movedSettings) {
            fs::remove(settingsFile, ec);
            fs::rename(settingsCopy, settingsFile, ec);
        }
        // Keeps the object in step with the restored drive, so the next deviceAdded() for it sees
        // the old version and tries the upgrade again.
        device->setVersion(oldVersion);
        return;
    }
    // Only now are the old files given up; from here on there is no way back to the former
    // version.
    if (movedSettings) fs::remove(settingsCopy, ec);
    if (movedResources) fs::remove_all(resourcesCopy, ec);
}

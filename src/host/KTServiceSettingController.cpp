/*
 * Builds the service records of a drive by joining three sources: the ordered ids in the
 * application configuration, the loaded plug-ins and the settings files on the drive. Whether a
 * settings file exists decides if a record comes from the device manager or from the plug-in's
 * defaults. The calls for the current drive ask the host controller for it each time, so they
 * follow a change of drive. Saving goes back through the host controller, while terminating a
 * backup goes straight to the device manager.
 */
#include "host/KTServiceSettingController.h"

#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "device/DeviceManager.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "host/PluginRepository.h"
#include "host/ServiceFacade.h"
#include "platform/Console.h"
#include "plugincore/IPlugin.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const kServiceListKey = "ServiceList";

// Backup status codes of the records this class corrects.
constexpr std::int32_t kStatusFailure = 2;
constexpr std::int32_t kStatusInProgress = 3;
constexpr std::int32_t kStatusWaiting = 5;

// The "ServiceList" ids of the application configuration; none when it
// cannot be read.
std::vector<std::string> serviceList() {
    auto configuration = ConfigurationManager().getApplicationConfiguration();
    if (!configuration) return {};
    auto entry = configuration->settings().find(kServiceListKey);
    if (entry == configuration->settings().end()) return {};
    // An entry that holds another kind of value gives an empty list here instead of an exception.
    if (const auto* setting = std::get_if<ConfigSetting>(&entry->second)) return setting->values();
    return {};
}

// An absent or missing id gets 0, the same answer as the first entry, so callers cannot tell the
// two apart. With the list a, b, c, the id b gives 1 and an unknown x gives 0.
std::int32_t positionIn(const std::vector<std::string>& list, const std::optional<std::string>& serviceId) {
    if (!serviceId) return 0;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == *serviceId) return static_cast<std::int32_t>(i);
    return 0;
}

std::shared_ptr<IPlugin> pluginFor(const std::string& serviceId) {
    std::shared_ptr<IPlugin> plugin;
    if (!PluginRepository::sharedInstance()->getPlugin(plugin, serviceId)) return nullptr;
    return plugin;
}

// The stored settings of a service set up on the drive, marked configured;
// the plug-in's salt deciphers the file, the typed device password the
// credentials. Null when the file cannot be read.
std::shared_ptr<KTServiceSettings> storedSettings(IPlugin& plugin, const std::string& serviceId,
                                                  const KTDeviceSettings& device) {
    auto settings = DeviceManager::sharedManager()->getServiceSettings(
        serviceId, device.mountPoint().value_or(std::string()), plugin.getPKEKSaltValue(), device.password());
    // The mark is set on the record in memory; the choice to call this function rests on the
    // file's existence, not on this flag.
    if (settings) settings->setConfigured(true);
    return settings;
}

// The current drive's mount point; empty without a current drive, which
// the drive operations refuse.
std::string currentMountPoint() {
    auto device = HostController::sharedInstance()->currentDevice();
    return device ? device->mountPoint().value_or(std::string()) : std::string();
}

}  // namespace

// The instance is never deleted, so the pointer stays valid until the process ends.
KTServiceSettingController* KTServiceSettingController::sharedController() {
    // A function-local static is created once, under the compiler's lock.
    static KTServiceSettingController* instance = new KTServiceSettingController();
    return instance;
}

std::optional<KTServiceSettingController::ServiceList> KTServiceSettingController::getServiceListForDevice(
    const std::shared_ptr<KTDeviceSettings>& device) {
    try {
        if (!device) return std::nullopt;
        std::string mountPoint = device->mountPoint().value_or(std::string());
        std::vector<std::string> ids = serviceList();
        ServiceList list;
        bool anyConfigured = false;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            const std::string& id = ids[i];
            auto plugin = pluginFor(id);
            if (!plugin) continue;
            std::shared_ptr<KTServiceSettings> record;
            if (isServiceConfiguredForMountPoint(id, mountPoint)) {
                record = storedSettings(*plugin, id, *device);
                // One unreadable file gives up the whole list, including the records already
                // gathered, so the caller never gets a list with a configured service silently
                // left out.
                if (!record) return std::nullopt;
                // A backup that was running or waiting when the application
                // went away did not finish.
                std::int32_t status = record->backupStatus();
                if (status == kStatusInProgress || status == kStatusWaiting) record->setBackupStatus(kStatusFailure);
                anyConfigured = true;
            } else {
                record = plugin->getPluginSettingsV2();
                if (!record) return std::nullopt;
            }
            // The index counts ids without a plug-in too, so it can have gaps: with three ids and
            // no plug-in for the second, the records get 0 and 2. This keeps it equal to the
            // position used for sorting.
            record->setOrderIndex(static_cast<std::int32_t>(i));
            list.push_back(std::move(record));
        }
        // Without a configured service the list is already in position order, because the loop
        // follows the ids.
        if (anyConfigured) return sortedServicesByConfigured(list);
        return list;
    } catch (...) {
        return std::nullopt;
    }
}

std::int32_t KTServiceSettingController::getSortedIndexForService(const std::string& serviceId) {
    return positionIn(serviceList(), serviceId);
}

// An insertion sort into two adjoining groups. With ids a, b, c, d and the input a, c
// (configured), b (configured), d, the list grows as a; then c, a; then b, c, a; then b, c, a, d.
// The new list shares its records with the input.
KTServiceSettingController::ServiceList KTServiceSettingController::sortedServicesByConfigured(
    const ServiceList& services) {
    std::vector<std::string> ids = serviceList();  // one read for the whole sort
    ServiceList sorted;
    std::size_t configuredCount = 0;
    for (const auto& record : services) {
        std::int32_t position = positionIn(ids, record->serviceID());
        bool configured = record->configured();
        // The record's group: [0, configuredCount) or [configuredCount, end).
        std::size_t begin = configured ? 0 : configuredCount;
        std::size_t end = configured ? configuredCount : sorted.size();
        std::size_t at = end;
        for (std::size_t i = begin; i < end; ++i) {
            // The comparison must stay strict: a record goes in front of a greater position only,
            // so one with an equal position lands behind those already placed.
            if (positionIn(ids, sorted[i]->serviceID()) > position) {
                at = i;
                break;
            }
        }
        sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(at), record);
        // Counted after the insertion, which has pushed the not-configured group back by one; the
        // count is again the border between the groups.
        if (configured) ++configuredCount;
    }
    return sorted;
}

KTServiceSettingController::ServiceList KTServiceSettingController::getConfiguredServicesForCurrentDevice() {
    return ServiceFacade::sharedServiceFacade()->getConfiguredServices(
        HostController::sharedInstance()->currentDevice());
}

// Unlike the records of getServiceListForDevice, the one returned here gets no order index from
// this class.
std::shared_ptr<KTServiceSettings> KTServiceSettingController::settingsForService(const std::string& serviceId) {
    auto plugin = pluginFor(serviceId);
    if (!plugin) return nullptr;
    // A yes means that a current drive with a mount point was found, which the lookup below relies
    // on.
    if (isServiceConfigured(serviceId)) {
        auto device = HostController::sharedInstance()->currentDevice();
        return storedSettings(*plugin, serviceId, *device);
    }
    return plugin->getPluginSettingsV2();
}

bool KTServiceSettingController::isServiceConfigured(const std::string& serviceId) {
    std::string mountPoint = currentMountPoint();
    return !mountPoint.empty() && isServiceConfiguredForMountPoint(serviceId, mountPoint);
}

bool KTServiceSettingController::isServiceConfiguredForMountPoint(const std::string& serviceId,
                                                                  const std::string& mountPoint) {
    try {
        // With an empty mount point the path below would begin at the root of the file system
        // instead of on a drive.
        if (mountPoint.empty()) return false;
        std::error_code ec;
        fs::path file =
            fs::path(mountPoint + "/" + DEVICE_SERVICE_CONFIGSETTING_PATH + "/" + serviceId + "_service_config.xml");
        // With the error code passed in, a failed file system query answers false; the handler
        // below covers what building the path may throw.
        return fs::exists(file, ec);
    } catch (...) {
        return false;
    }
}

bool KTServiceSettingController::updateSettings(const std::shared_ptr<KTServiceSettings>& service) {
    try {
        return HostController::sharedInstance()->saveDeviceServiceSettings(currentMountPoint(), service);
    } catch (...) {
        // Not raised to the settings pages; they tell the user themselves.
        return false;
    }
}

void KTServiceSettingController::terminateBackupForService(const std::shared_ptr<KTServiceSettings>& service) {
    // Nothing is caught here, unlike in updateSettings, so an exception from the device manager
    // reaches the caller.
    DeviceManager::sharedManager()->deleteServiceBackup(service, currentMountPoint());
}

// The exchange does not keep the order within a group: with A and B not configured and C
// configured, the list A, B, C becomes C, B, A.
KTServiceSettingController::ServiceList KTServiceSettingController::getSortedServices(const ServiceList& services) {
    ServiceList sorted = services;
    for (std::size_t i = 0; i < sorted.size(); ++i)
        for (std::size_t j = i + 1; j < sorted.size(); ++j)
            if (!sorted[i]->configured() && sorted[j]->configured()) std::swap(sorted[i], sorted[j]);
    std::string line = "(";
    for (std::size_t i = 0; i < sorted.size(); ++i) line += (i ? ", " : "") + sorted[i]->description();
    Console::log(line + ")");
    return sorted;
}

/*
 * Turns the services configured for a device into backup requests and relays backup events to one
 * delegate. startBackup collects the settings, sorts them and passes each enabled service to
 * backUp, which registers the facade with the engine before queueing the request. The engine's
 * callbacks then go on to the delegate, if one is set. Standard exceptions are caught in the entry
 * points, which log or publish them instead of passing them to the caller.
 */
#include "host/ServiceFacade.h"

#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "device/DeviceManager.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVLogger.h"
#include "exception/KTRVNSException.h"
#include "host/BackupEngine.h"
#include "host/BackupRequest.h"
#include "host/HostController.h"
#include "host/KTServiceSettingController.h"
#include "host/PluginRepository.h"
#include "platform/Console.h"
#include "platform/PlatformException.h"
#include "plugincore/IPlugin.h"

namespace {

// Callers catch KTRVNSException first, so what arrives here is wrapped once, with the original
// failure as its inner exception.
void publish(const std::string& message, const std::exception& failure, std::int32_t code) {
    KTRVNSException exception(message, &failure, code);
    ExceptionManager().publishException(exception, std::string());
}

// Hands the call stack of a failure, when it carries one, to an error-log
// writer, as the backup start does with its failures.
void logCallStack(const std::exception& failure) {
    // The pointer form of the cast gives null for other exception types, which are then ignored
    // rather than logged.
    const auto* platform = dynamic_cast<const PlatformException*>(&failure);
    if (!platform || platform->callStackSymbols().empty()) return;
    std::string lines;
    for (const auto& symbol : platform->callStackSymbols()) {
        // Separator goes before every symbol but the first: "a" and "b" become two lines with no
        // trailing break.
        if (!lines.empty()) lines += "\n";
        lines += symbol;
    }
    KTRVLogger().logMessage(lines);
}

}  // namespace

// The instance is never deleted, so the raw pointer handed to the engine and the device manager
// stays valid until the process ends.
ServiceFacade* ServiceFacade::sharedServiceFacade() {
    // A function-local static is created once, under the compiler's lock.
    static ServiceFacade* instance = new ServiceFacade();
    return instance;
}

// The atomic covers the pointer only; the receiver is not owned and must outlive any callback
// still using it.
ServiceFacadeDelegate* ServiceFacade::delegate() const { return m_pDelegate.load(); }
void ServiceFacade::setDelegate(ServiceFacadeDelegate* delegate) { m_pDelegate.store(delegate); }

// Gives back what was gathered before a failure. With ids A, B and C, if B yields no settings, the
// throw ends the loop and the list holds just A. A null device gives an empty list.
ServiceFacade::ServiceList ServiceFacade::getConfiguredServices(const std::shared_ptr<KTDeviceSettings>& device) {
    ServiceList services;
    if (!device) return services;
    try {
        DeviceManager* manager = DeviceManager::sharedManager();
        std::vector<std::string> ids = manager->getAllServices(device);
        std::optional<std::string> password = device->password();
        std::string mountPoint = device->mountPoint().value_or(std::string());
        auto repository = PluginRepository::sharedInstance();
        for (const auto& id : ids) {
            std::shared_ptr<IPlugin> plugin;
            // An id whose plug-in is not loaded is skipped without an error, unlike missing
            // settings below.
            if (!repository->getPlugin(plugin, id)) continue;
            auto settings = manager->getServiceSettings(id, mountPoint, plugin->getPKEKSaltValue(), password);
            if (!settings)
                throw PlatformException(std::string("ServiceSettingsError"),
                                        "The settings file of service " + id + " gives no settings");
            settings->setConfigured(true);
            services.push_back(std::move(settings));
        }
    } catch (const KTRVNSException&) {
        // Published where it was raised.
    } catch (const std::exception& failure) {
        publish("Error during getting configured service settings", failure, 9);
    }
    return services;
}

bool ServiceFacade::startBackup(const std::shared_ptr<KTDeviceSettings>& device) {
    // Lives outside the try so that a failure after the first hand-over still returns true. False
    // means no enabled service was reached.
    bool queued = false;
    try {
        if (!device) return false;
        std::string mountPoint = device->mountPoint().value_or(std::string());
        ServiceList services =
            KTServiceSettingController::sharedController()->sortedServicesByConfigured(getConfiguredServices(device));
        for (const auto& service : services) {
            if (!service->enabled()) continue;
            backUp(service, mountPoint);
            queued = true;
        }
    } catch (const std::exception& failure) {
        logCallStack(failure);
    }
    return queued;
}

// Returns the engine's result for the queued request, or -1 when a standard exception stopped it.
int ServiceFacade::backUp(const std::shared_ptr<KTServiceSettings>& service, const std::string& mountPoint) {
    try {
        BackupEngine* engine = BackupEngine::sharedBackupEngine();
        // Set before the request is queued, so that even its earliest events find this facade as
        // receiver.
        engine->setDelegate(this);
        auto request = std::make_shared<BackupRequest>();
        request->setServiceSettings(service);
        for (const auto& device : HostController::sharedInstance()->devices()) {
            // A device without a mount point holds an empty optional, which equals no string, so
            // it never matches. The first match wins; with none, the request goes on without
            // device settings being set.
            if (device && device->mountPoint() == mountPoint) {
                request->setDeviceSettings(device);
                break;
            }
        }
        return engine->addBackupRequestToQueue(request);
    } catch (const KTRVNSException&) {
        return -1;
    } catch (const std::exception& failure) {
        publish("Error during Backup", failure, 14);
        return -1;
    }
}

void ServiceFacade::stopBackup() {
    try {
        BackupEngine::sharedBackupEngine()->stopBackup();
    } catch (const KTRVNSException&) {
        // Published where it was raised.
    } catch (const std::exception& failure) {
        // Shares its code with the failure in backUp; the message tells the two apart.
        publish("Error during Stop backup", failure, 14);
    }
}

void ServiceFacade::loadAttachedDevices() {
    try {
        DeviceManager* manager = DeviceManager::sharedManager();
        // Registered before loading, so notifications raised during loadDevices already have a
        // receiver.
        manager->setDelegate(this);
        manager->loadDevices(nullptr);
    } catch (const std::exception& failure) {
        logCallStack(failure);
    }
}

void ServiceFacade::didBackupStart(const NotificationInfo& startInfo) {
    // The delegate is read once into a local, so a concurrent setDelegate(nullptr) cannot slip in
    // between test and call. Without a delegate the event is dropped. The other relays below work
    // the same way.
    if (auto* receiver = delegate()) receiver->facade(this, startInfo);
}

void ServiceFacade::didBackupComplete(const std::shared_ptr<BackupEventArgs>& event) {
    if (auto* receiver = delegate()) receiver->facadeDidBackFinish(this, event);
}

// Stops here: the delegate is not told, and the error's details are not logged.
void ServiceFacade::didGetPluginError(const std::shared_ptr<ExceptionEventArgs>& /*error*/) {
    Console::log("Got plugin error during backup");
}

void ServiceFacade::didBackupUpdate(const NotificationInfo& progressInfo) {
    if (auto* receiver = delegate()) receiver->facadeDidUpdateFileSize(this, progressInfo);
}

void ServiceFacade::didBackupStartWaitingWithInfo(const NotificationInfo& waitingInfo) {
    if (auto* receiver = delegate()) receiver->didBackupStartWaitingWithInfo(waitingInfo);
}

void ServiceFacade::didBackupAwakeFromWaitingWithInfo(const NotificationInfo& waitingInfo) {
    if (auto* receiver = delegate()) receiver->didBackupAwakeFromWaitingWithInfo(waitingInfo);
}

void ServiceFacade::didBackFinishRejectingAuthenticationForDevice(const std::shared_ptr<KTDeviceSettings>& device) {
    if (auto* receiver = delegate()) receiver->facadeDidBackFinishRejectingAuthenticationForDevice(this, device);
}

// Device changes are accepted but not relayed to the delegate, here and in the removal callback.
void ServiceFacade::deviceManager(DeviceManager* /*manager*/, const DeviceList& /*devices*/) {}

void ServiceFacade::deviceManagerDidRemoveDevice(DeviceManager* /*manager*/, const std::string& /*bsdName*/) {}

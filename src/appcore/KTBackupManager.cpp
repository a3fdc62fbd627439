#include "appcore/KTBackupManager.h"

#include "appcore/KTAutoUpdater.h"
#include "appcore/KTUtilities.h"
#include "common/BackupError.h"
#include "common/BackupEventArgs.h"
#include "common/ConfigSetting.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "host/BackupEngine.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "host/PluginRepository.h"
#include "host/ServiceFacade.h"
#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "plugincore/IPlugin.h"
#include "utility/KTNotificationController.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace {

const char* const kServiceStateKey = "service.backupState";
const char* const kServiceErrorKey = "service.backupError";
const char* const kSuccessOnceDefault = "BACKUP_SUCCESS_ONCE";
// A failed service that gives no error number is recorded with this code.
const char* const kUnknownFailureCode = "357";
// The drive is no longer attached.
const char* const kDriveGoneCode = "153";
// A service's run ended by a stop (the user's, or one that came of the
// drive going away).
const char* const kStoppedCode = "501";
// The pause after a service's finish, so that the engine's queue has
// settled (and a following start event has run) before it is read.
constexpr std::chrono::milliseconds kSettleTime{200};

std::mutex& instanceMutex() {
    static std::mutex mutex;
    return mutex;
}
std::unique_ptr<KTBackupManager>& instanceSlot() {
    static std::unique_ptr<KTBackupManager> instance;
    return instance;
}

std::size_t engineQueueCount() { return BackupEngine::sharedBackupEngine()->getBackupQueueStatus(); }
// Requests still to finish. The request whose finish is being handled may
// not have left the queue yet (its plug-in reports before it returns), so
// the plain queue count could hold a finished drive open for good.
std::size_t unfinishedRequestCount() { return BackupEngine::sharedBackupEngine()->getUnfinishedBackupCount(); }

bool sameMountPoint(const std::shared_ptr<KTDeviceSettings>& a, const std::shared_ptr<KTDeviceSettings>& b) {
    return a && b && a->mountPoint() && a->mountPoint() == b->mountPoint();
}

void storeServiceValue(const std::shared_ptr<KTServiceSettings>& service,
                       const std::shared_ptr<KTDeviceSettings>& device, const std::string& value,
                       const std::string& key) {
    if (!service || !device || !service->serviceID() || !device->mountPoint()) return;
    HostController::sharedInstance()->updateService(*service->serviceID(), *device->mountPoint(), value, key,
                                                    service->pKEK());
}

}  // namespace

KTBackupManager* KTBackupManager::sharedManager() {
    std::lock_guard lock(instanceMutex());
    auto& slot = instanceSlot();
    if (!slot) slot.reset(new KTBackupManager());
    return slot.get();
}

void KTBackupManager::resetSharedManager() {
    std::lock_guard lock(instanceMutex());
    instanceSlot().reset();
}

KTBackupManager::KTBackupManager() : m_pNotifier(std::make_shared<BackupResultNotifier>()) {}

KTBackupManager::~KTBackupManager() {
    auto* facade = ServiceFacade::sharedServiceFacade();
    if (facade->delegate() == this) facade->setDelegate(nullptr);
}

void KTBackupManager::setNotifier(std::shared_ptr<BackupResultNotifier> notifier) {
    m_pNotifier = notifier ? std::move(notifier) : std::make_shared<BackupResultNotifier>();
}

// ---------------------------------------------------------------------------
// Commands

bool KTBackupManager::onlyStoppedByUser(const std::optional<std::string>& errorList) {
    if (!errorList || errorList->empty()) return false;
    std::size_t start = 0;
    while (start <= errorList->size()) {
        const std::size_t end = std::min(errorList->find('|', start), errorList->size());
        const std::string entry = errorList->substr(start, end - start);
        if (entry.substr(0, entry.find(';')) != kStoppedByUserCode) return false;
        start = end + 1;
    }
    return true;
}

bool KTBackupManager::startBackupForDevice(const std::shared_ptr<KTDeviceSettings>& device) {
    m_bStopAskedByUser = false;
    auto* facade = ServiceFacade::sharedServiceFacade();
    facade->setDelegate(this);
    return facade->startBackup(device);
}

void KTBackupManager::manageBackup() {
    auto current = HostController::sharedInstance()->currentDevice();
    if (m_bBackInPrgress) {
        stopBackupForDevice(current);
        return;
    }
    m_dTotalFileSize = 0;
    m_dTotalFileCount = 0;
    KTUtilities::updateApplicationLastBackupDateToNow();
    m_pBackupErrors.reset();
    startBackupForDevice(current);
}

void KTBackupManager::manageBackupForAllDevices(bool start) {
    for (;;) {
        std::shared_ptr<KTDeviceSettings> candidate;
        if (!m_pScheduledDevices.empty()) {
            if (m_iBackingDeviceIndex >= 0 && std::size_t(m_iBackingDeviceIndex) < m_pScheduledDevices.size())
                candidate = m_pScheduledDevices[std::size_t(m_iBackingDeviceIndex)];
        } else {
            assignAllEligibleDevices();
            if (m_pBackupEligibleDevices && m_iBackingDeviceIndex >= 0 &&
                std::size_t(m_iBackingDeviceIndex) < m_pBackupEligibleDevices->size())
                candidate = (*m_pBackupEligibleDevices)[std::size_t(m_iBackingDeviceIndex)];
        }
        if (!candidate) {
            endRun();
            return;
        }
        if (!start) {
            stopBackupForDevice(candidate);
            endRun();
            return;
        }
        KTUtilities::updateApplicationLastBackupDateToNow();
        zeroTotals();
        m_pBackupErrors.reset();
        m_bBackupAllDevices = true;
        if (startBackupForDevice(candidate)) return;
        ++m_iBackingDeviceIndex;
    }
}

void KTBackupManager::startBackupForScheduledDevices(const DeviceList& devices) {
    // Between two drives of a run nothing is in progress, yet the run is not
    // over: taking a new list then would cut the run short.
    if (m_bBackInPrgress || m_bBackupAllDevices) return;
    m_pScheduledDevices = devices;
    for (;;) {
        if (m_iBackingDeviceIndex < 0 || std::size_t(m_iBackingDeviceIndex) >= m_pScheduledDevices.size()) {
            endRun();
            return;
        }
        auto device = m_pScheduledDevices[std::size_t(m_iBackingDeviceIndex)];
        zeroTotals();
        m_pBackupErrors.reset();
        m_bBackupAllDevices = true;
        if (startBackupForDevice(device)) return;
        KTUtilities::updateApplicationLastBackupDateToNow();
        ++m_iBackingDeviceIndex;
    }
}

void KTBackupManager::stopBackupForDevice(const std::shared_ptr<KTDeviceSettings>& device) {
    (void)device;
    if (m_pCurrentBackupService && m_pCurrentBackupService->serviceID()) {
        std::shared_ptr<IPlugin> plugin;
        if (PluginRepository::sharedInstance()->getPlugin(plugin, *m_pCurrentBackupService->serviceID()) && plugin)
            plugin->stopBackup();
    }
    BackupEngine::sharedBackupEngine()->stopBackup();
}

bool KTBackupManager::checkForDeviceHigherVersion(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return false;
    auto appVersion = KTUtilities::applicationConfigValue("app.Version");
    return KTAutoUpdater::compareVersion(appVersion.value_or(""), device->version().value_or("")) < 0;
}

void KTBackupManager::assignAllEligibleDevices() {
    if (m_pBackupEligibleDevices) return;
    m_pBackupEligibleDevices.emplace();
    try {
        for (const auto& device : HostController::sharedInstance()->devices())
            if (!checkForDeviceHigherVersion(device)) m_pBackupEligibleDevices->push_back(device);
    } catch (...) {
        // The list keeps what was added so far.
    }
}

void KTBackupManager::releaseAllEligibleDevices() { m_pBackupEligibleDevices.reset(); }

void KTBackupManager::zeroTotals() {
    m_dTotalFileSize = 0;
    m_dTotalFileCount = 0;
}

void KTBackupManager::endRun() {
    m_bBackupAllDevices = false;
    m_iBackingDeviceIndex = 0;
    m_pScheduledDevices.clear();
    releaseAllEligibleDevices();
}

const KTBackupManager::DeviceList& KTBackupManager::runList() const {
    static const DeviceList none;
    if (!m_pScheduledDevices.empty()) return m_pScheduledDevices;
    return m_pBackupEligibleDevices ? *m_pBackupEligibleDevices : none;
}

void KTBackupManager::moveToNextDevice() {
    for (;;) {
        ++m_iBackingDeviceIndex;
        const DeviceList& list = runList();
        if (m_iBackingDeviceIndex < 0 || std::size_t(m_iBackingDeviceIndex) >= list.size()) {
            endRun();
            return;
        }
        auto device = list[std::size_t(m_iBackingDeviceIndex)];
        if (m_pScheduledDevices.empty())
            Console::log("Backing up the next eligible drive " + device->mountPoint().value_or("") + " (" +
                         std::to_string(m_iBackingDeviceIndex + 1) + " of " + std::to_string(list.size()) + ")");
        zeroTotals();
        m_pBackupErrors.reset();
        if (startBackupForDevice(device)) return;
    }
}

// ---------------------------------------------------------------------------
// Events

void KTBackupManager::facade(ServiceFacade* facade, const NotificationInfo& startInfo) {
    (void)facade;
    m_bBackInPrgress = true;
    m_bWebSignInRefused = false;
    auto service = startInfo.value("SERVICE").object<KTServiceSettings>();
    auto device = startInfo.value("DEVICE").object<KTDeviceSettings>();
    m_pCurrentBackupService = service;
    storeServiceValue(service, device, "3", kServiceStateKey);
    auto current = HostController::sharedInstance()->currentDevice();
    if (sameMountPoint(device, current)) {
        current->setBackupStatus(device->backupStatus());
        current->setLastStatusUpdatedTime(device->lastStatusUpdatedTime());
    }
    KTNotificationController::postServiceNotification("BACKUP_START", this, startInfo);
}

void KTBackupManager::facadeDidUpdateFileSize(ServiceFacade* facade, const NotificationInfo& progressInfo) {
    (void)facade;
    KTNotificationController::postServiceNotification("BACKUP_FILESIZE_UPDATE", this, progressInfo);
}

void KTBackupManager::facadeDidBackFinish(ServiceFacade* facade, const std::shared_ptr<BackupEventArgs>& event) {
    (void)facade;
    if (!event) return;
    const unsigned long serial = ++m_finishSerial;
    m_dLocalFileCount = 0;
    m_dLocalFileSize = 0;

    auto service = event->serviceSettings();
    auto device = event->deviceSettings();
    // A stop the user asked for is no fault to look for (a drive to
    // reconnect): it is recorded as what it was. A stop that came of the
    // drive going away keeps its code.
    const bool stoppedByUser = event->backupStatus() == 2 && event->detail() == kStoppedCode && m_bStopAskedByUser;
    // Nor is a sign-in the application refused to show: its failure says why.
    const bool signInRefused = event->backupStatus() == 2 && !stoppedByUser && m_bWebSignInRefused;
    m_bWebSignInRefused = false;
    const char* recordedKey = stoppedByUser ? kStoppedByUserCode : signInRefused ? kWebSignInAsRootCode : nullptr;
    if (event->backupStatus() == 2) {
        auto error = std::make_shared<BackupError>();
        if (recordedKey)
            error->setErrorCode(recordedKey);
        else
            error->setErrorCode(std::atoi(event->detail().c_str()) != 0 ? event->detail() : kUnknownFailureCode);
        error->setService(service ? service->serviceID().value_or("") : "");
        error->setServiceName(event->serviceName());
        if (!m_pBackupErrors) m_pBackupErrors = std::make_shared<ErrorList>();
        m_pBackupErrors->push_back(error);
    }

    if (service) {
        int status = service->backupStatus();
        storeServiceValue(service, device, std::to_string(status), kServiceStateKey);
        storeServiceValue(service, device,
                          status == 1   ? std::string()
                          : recordedKey ? std::string(recordedKey)
                                        : event->detail(),
                          kServiceErrorKey);
    }

    auto* host = HostController::sharedInstance();
    auto current = host->currentDevice();
    if (sameMountPoint(device, current)) {
        host->decideDeviceBackupStatusWithErrors(m_pBackupErrors ? *m_pBackupErrors : ErrorList{});
        current->setLastStatusUpdatedTime(DateFormat::now());
    }

    KTNotificationController::postServiceNotification("BACKUP_FINISH", this, NotificationInfo(event));

    MainThread::instance().runFor(kSettleTime);
    // A later service of the drive finished while this one paused: that
    // finish decides whether the drive is done, so it is announced once.
    if (serial != m_finishSerial) return;

    if (unfinishedRequestCount() != 0) {
        if (event->detail() == kDriveGoneCode || event->detail() == kUnknownFailureCode)
            BackupEngine::sharedBackupEngine()->stopBackup();
        return;
    }

    m_bBackInPrgress = false;
    // A request for a drive the engine did not know ends without one: there
    // is then no drive whose status could be recorded or announced.
    if (device) {
        NotificationInfo::Dictionary info{{"DEVICE", NotificationInfo(device)}};
        if (m_pBackupErrors && !m_pBackupErrors->empty()) {
            NotificationInfo::List errors;
            for (const auto& error : *m_pBackupErrors) errors.emplace_back(error);
            info.emplace("ERRORS", NotificationInfo(std::move(errors)));
        }
        KTNotificationController::postServiceNotification("BACKUP_STOPPED_FOR_ALL_SERVICES", this,
                                                          NotificationInfo(std::move(info)));
        // The user who stopped the backup needs no notice that it did not complete.
        const bool allStoppedByUser =
            m_pBackupErrors && !m_pBackupErrors->empty() &&
            std::all_of(m_pBackupErrors->begin(), m_pBackupErrors->end(),
                        [](const auto& error) { return error && error->errorCode() == kStoppedByUserCode; });
        if (device->backupStatus() == 2 && !allStoppedByUser) {
            m_pNotifier->postBackupFinishedOnDevice(device, true);
        } else if (device->backupStatus() == 1 &&
                   !UserDefaults::standardUserDefaults().boolForKey(kSuccessOnceDefault)) {
            m_pNotifier->postBackupFinishedOnDevice(device, false);
        }
    }

    if (m_bBackupAllDevices) moveToNextDevice();
    m_pCurrentBackupService.reset();
}

void KTBackupManager::facadeDidBackFinishRejectingAuthenticationForDevice(
    ServiceFacade* facade, const std::shared_ptr<KTDeviceSettings>& device) {
    (void)facade;
    (void)device;
    // The engine reports the refusal before it cancels the drive's queued
    // requests; pausing as after a finish lets that happen first.
    MainThread::instance().runFor(kSettleTime);
    if (engineQueueCount() != 0) return;
    m_bBackInPrgress = false;
    if (m_bBackupAllDevices) moveToNextDevice();
    m_pCurrentBackupService.reset();
}

void KTBackupManager::didBackupStartWaitingWithInfo(const NotificationInfo& waitingInfo) {
    KTNotificationController::postServiceNotification("START_BACKUP_WAITING", this, waitingInfo);
    if (m_bBackupAllDevices) moveToNextDevice();
}

void KTBackupManager::didBackupAwakeFromWaitingWithInfo(const NotificationInfo& waitingInfo) {
    KTNotificationController::postServiceNotification("AWAKE_FROM_BACKUP_WAITING", this, waitingInfo);
}

#pragma once
#include "appcore/BackupResultNotifier.h"
#include "host/ServiceFacadeDelegate.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class BackupError;
class KTDeviceSettings;
class KTServiceSettings;

// The application's one driver of backups. Every start or stop of a backup
// goes through it; it starts one drive at a time through the service facade,
// becoming the facade's delegate each time, and turns the engine's events
// into stored service results, the drive's error list, the application's
// backup notifications and desktop notices. In a run over several drives it
// moves on to the next drive when one is done.
//
// Everything runs on the main thread.
class KTBackupManager : public ServiceFacadeDelegate {
public:
    using DeviceList = std::vector<std::shared_ptr<KTDeviceSettings>>;
    using ErrorList = std::vector<std::shared_ptr<BackupError>>;

    // The single manager, created on first use (thread-safe).
    static KTBackupManager* sharedManager();
    // Tests: drops the single manager (leaving the facade without a delegate
    // when it was the manager) so that the next sharedManager() is fresh.
    static void resetSharedManager();

    KTBackupManager(const KTBackupManager&) = delete;
    KTBackupManager& operator=(const KTBackupManager&) = delete;
    ~KTBackupManager() override;

    // The receiver of desktop notices; null restores the silent default.
    void setNotifier(std::shared_ptr<BackupResultNotifier> notifier);
    const std::shared_ptr<BackupResultNotifier>& notifier() const { return m_pNotifier; }

    // --- Commands ---------------------------------------------------------
    // The backup button: starts the current drive, or stops the backup under way.
    void manageBackup();
    // Starts (true) or stops (false) a run over all eligible drives, or over
    // the scheduled drives while the scheduler's list holds drives.
    void manageBackupForAllDevices(bool start);
    // The scheduler's entry: backs the drives up one after another.
    void startBackupForScheduledDevices(const DeviceList& devices);
    // Starts one drive; true when the engine was given at least one service.
    bool startBackupForDevice(const std::shared_ptr<KTDeviceSettings>& device);
    // Stops the backup under way (the drive is not looked at).
    void stopBackupForDevice(const std::shared_ptr<KTDeviceSettings>& device);
    // The user asked for the stop that follows (the Stop button, the status
    // item's stop, quitting during a backup): the services it ends are
    // recorded as stopped by the user rather than as failed. Cleared by the
    // next start.
    void markStopAskedByUser() { m_bStopAskedByUser = true; }
    bool stopAskedByUser() const { return m_bStopAskedByUser; }

    // The service under way asked for a web view of its site, which the
    // application refused (it shows only its own pages when it runs as
    // root): the service's failure is recorded as a sign-in that needs the
    // application started as the user. Cleared when the next service starts.
    void noteWebSignInRefused() { m_bWebSignInRefused = true; }

    // The error codes recorded for a service the user stopped, and for one
    // whose sign-in through its site's page was refused: keys of the
    // language tables, which the error lists allow in place of a number.
    static constexpr const char* kStoppedByUserCode = "Error_StoppedByUser";
    static constexpr const char* kWebSignInAsRootCode = "Error_WebSignInAsRoot";
    // Whether a drive's error list ("code;service|...") holds only services
    // the user stopped.
    static bool onlyStoppedByUser(const std::optional<std::string>& errorList);
    // True when the drive's settings version is newer than the application's.
    bool checkForDeviceHigherVersion(const std::shared_ptr<KTDeviceSettings>& device);
    void assignAllEligibleDevices();
    void releaseAllEligibleDevices();

    // --- ServiceFacadeDelegate ----------------------------------------------
    void facade(ServiceFacade* facade, const NotificationInfo& startInfo) override;
    void facadeDidBackFinish(ServiceFacade* facade, const std::shared_ptr<BackupEventArgs>& event) override;
    void facadeDidBackFinishRejectingAuthenticationForDevice(ServiceFacade* facade,
                                                             const std::shared_ptr<KTDeviceSettings>& device) override;
    void facadeDidUpdateFileSize(ServiceFacade* facade, const NotificationInfo& progressInfo) override;
    void didBackupStartWaitingWithInfo(const NotificationInfo& waitingInfo) override;
    void didBackupAwakeFromWaitingWithInfo(const NotificationInfo& waitingInfo) override;

    // --- Properties ---------------------------------------------------------
    bool backInPrgress() const { return m_bBackInPrgress; }
    void setBackInPrgress(bool value) { m_bBackInPrgress = value; }
    bool backupAllDevices() const { return m_bBackupAllDevices; }
    std::shared_ptr<KTServiceSettings> currentBackupService() const { return m_pCurrentBackupService; }
    void setCurrentBackupService(std::shared_ptr<KTServiceSettings> service) {
        m_pCurrentBackupService = std::move(service);
    }
    // Null when no failure has been recorded since the error list was dropped.
    const std::shared_ptr<ErrorList>& backupErrors() const { return m_pBackupErrors; }
    void setBackupErrors(std::shared_ptr<ErrorList> errors) { m_pBackupErrors = std::move(errors); }
    const DeviceList& scheduledDevices() const { return m_pScheduledDevices; }
    void setScheduledDevices(DeviceList devices) { m_pScheduledDevices = std::move(devices); }
    double totalFileSize() const { return m_dTotalFileSize; }
    void setTotalFileSize(double value) { m_dTotalFileSize = value; }
    double totalFileCount() const { return m_dTotalFileCount; }
    void setTotalFileCount(double value) { m_dTotalFileCount = value; }
    double localFileCount() const { return m_dLocalFileCount; }
    void setLocalFileCount(double value) { m_dLocalFileCount = value; }
    double localFileSize() const { return m_dLocalFileSize; }
    void setLocalFileSize(double value) { m_dLocalFileSize = value; }
    // Tests: the position of the drive being backed up in the run's list.
    int backingDeviceIndex() const { return m_iBackingDeviceIndex; }

private:
    KTBackupManager();

    void zeroTotals();
    void endRun();
    void moveToNextDevice();
    // The run's list: the scheduled drives when there are any, else the
    // eligible list.
    const DeviceList& runList() const;

    bool m_bBackInPrgress = false;
    bool m_bStopAskedByUser = false;
    bool m_bWebSignInRefused = false;
    std::shared_ptr<KTServiceSettings> m_pCurrentBackupService;
    std::shared_ptr<ErrorList> m_pBackupErrors;
    int m_iBackingDeviceIndex = 0;
    bool m_bBackupAllDevices = false;
    double m_dTotalFileSize = 0;
    double m_dTotalFileCount = 0;
    double m_dLocalFileCount = 0;
    double m_dLocalFileSize = 0;
    DeviceList m_pScheduledDevices;
    std::optional<DeviceList> m_pBackupEligibleDevices;
    std::shared_ptr<BackupResultNotifier> m_pNotifier;
    // Counts finish events; tells a finish handler whether a later finish
    // arrived while it paused.
    unsigned long m_finishSerial = 0;
};

#pragma once
#include "host/OperationQueue.h"
#include "platform/DateFormat.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class BackupRequestDelegate;
class IPlugin;
class KTDeviceSettings;
class KTNotification;
class KTServiceSettings;

// One backup of one service on one drive. The service facade makes it with
// the service's and the drive's settings, the engine queues it, and the
// engine's queue runs main() on its worker thread, one request at a time.
//
// main() checks that the drive still carries the product folder, asks for the
// device password when the drive is protected and still locked and waits for
// the answer, derives the device key and decrypts the stored credentials,
// reports the start, and hands the whole backup to the service's plug-in,
// whose beginBackup returns only when the backup has ended. A request that
// ends without running its plug-in after it could have started (no plug-in,
// product folder gone, cancelled after its start was reported), or whose
// plug-in failed or returned without reporting its finish, reports a failed
// finish (status 2) itself so that the drive's run ends.
//
// From construction to destruction the request observes
// "USER_GRANTED_PERMI_TO_BACKUP": any such notification wakes a request
// waiting for the device password; whether the password was right is read
// from the drive settings' authenticated flag afterwards.
class BackupRequest : public Operation {
public:
    // Detail codes of the finishes the request reports itself.
    static const char* const kDetailDeviceRemoved;  // "153": product folder gone
    static const char* const kDetailStopped;        // "501": stopped before the plug-in ran
    static const char* const kDetailUnexpected;     // "500": no plug-in, or a failure

    BackupRequest();
    ~BackupRequest() override;

    // The request's body (see above), run by the engine's queue.
    void main() override;
    // Calls the plug-in with the item-database path, the application
    // configuration, the settings and the drive's device key; returns when
    // the plug-in's backup has ended. Called after the start was reported, so
    // it reports a failed finish itself when the request was cancelled in the
    // meantime ("501"), or when the plug-in failed or returned without its
    // own finish ("500"). Before it returns it lets the main thread finish
    // its current work (a stop there may still be reporting the finish).
    void beginBackup(const std::shared_ptr<IPlugin>& plugin);
    // Posts "ASK_USER_PERMIT_TO_BACKUP" with the drive settings and blocks
    // until "USER_GRANTED_PERMI_TO_BACKUP" arrives, with no time limit.
    void holdBackupUntilUserAuthenticateLockDevice(const std::shared_ptr<KTDeviceSettings>& device);
    // Wakes the waiting request; without a wait it only clears the flag.
    void deviceAuthenticatedForBackup(const KTNotification& notification);

    // The engine notes here that the plug-in reported this request's finish.
    void setPluginFinishReported() { m_pluginFinishReported.store(true); }
    bool pluginFinishReported() const { return m_pluginFinishReported.load(); }

    bool isValidDeviceServiceCombo() const { return true; }
    bool save() { return true; }

    std::shared_ptr<KTServiceSettings> serviceSettings() const;
    void setServiceSettings(std::shared_ptr<KTServiceSettings> settings);
    std::shared_ptr<KTDeviceSettings> deviceSettings() const;
    void setDeviceSettings(std::shared_ptr<KTDeviceSettings> settings);
    std::optional<std::string> serviceHash() const;
    void setServiceHash(std::optional<std::string> hash);
    std::optional<std::string> deviceHash() const;
    void setDeviceHash(std::optional<std::string> hash);
    std::int32_t backupRequestSourceType() const;
    void setBackupRequestSourceType(std::int32_t type);
    std::optional<SHDate> nextRunTime() const;
    void setNextRunTime(std::optional<SHDate> time);
    bool isBackupInProgress() const;
    void setIsBackupInProgress(bool inProgress);
    // The engine; not owned.
    BackupRequestDelegate* delegate() const;
    void setDelegate(BackupRequestDelegate* delegate);
    std::optional<std::string> metadataFilePath() const;
    void setMetadataFilePath(std::optional<std::string> path);

    // The item database of a service: the prefix immediately followed by the
    // service id, then ".db" (no separator is inserted).
    static std::string itemDatabasePath(const std::optional<std::string>& prefix,
                                        const std::optional<std::string>& serviceId);

private:
    void reportFinish(const std::shared_ptr<KTServiceSettings>& service,
                      const std::shared_ptr<KTDeviceSettings>& device, const std::string& detail);

    mutable std::mutex m_mutex;  // the properties
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
    std::shared_ptr<KTDeviceSettings> m_pDeviceSettings;
    std::optional<std::string> m_pServiceHash;
    std::optional<std::string> m_pDeviceHash;
    std::int32_t m_iBackupRequestSourceType = 0;
    std::optional<SHDate> m_pNextRunTime;
    bool m_bIsBackupInProgress = false;
    BackupRequestDelegate* m_pDelegate = nullptr;
    std::optional<std::string> m_pMetadataFilePath;
    std::atomic<bool> m_pluginFinishReported{false};

    // The password wait: the flag is read and written under m_waitMutex, so a
    // grant that arrives between the post and the wait is not lost.
    std::mutex m_waitMutex;
    std::unique_ptr<std::condition_variable> m_pBackupCondition;
    bool m_bBackupWaitForUserpermission = false;
};

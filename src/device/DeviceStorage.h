#pragma once
#include "common/Settings.h"
#include "device/DeviceManagerDelegate.h"
#include "hostcommon/DeviceWriteError.h"
#include "hostcommon/XMLParser.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DriveLock;
class KTDeviceSettings;
class KTServiceSettings;
class ServiceSettings;

// Paths below a drive's mount point (the product folder word is fixed).
extern const char* const DEVICE_BACKUP_PATH;                        // "Stratoharbor"
extern const char* const TIDE_STORAGE_PATH;                         // "Stratoharbor"
extern const char* const DEVICE_SETTING_PATH;                       // "Stratoharbor/Settings"
extern const char* const DEVICE_SERVICE_CONFIGSETTING_PATH;         // "Stratoharbor/Settings"
extern const char* const DEVICE_CONFIGSETTING_PATH;                 // "Stratoharbor/Settings/Device_config.xml"
extern const char* const DEVICE_PENDINGBACKUPS_CONFIGSETTING_PATH;  // "Stratoharbor/Settings/PendingBackups_config.xml"
extern const char* const DEVICE_METADATA_FILEPATH;                  // "Stratoharbor/Settings/BackupMetaData.db"
extern const char* const KEYSTORE_XML_PATH;                         // "Stratoharbor/Settings/KeyStore.xml"
extern const char* const SERVICE_BACKUP_PATH;                       // "%@/Stratoharbor/%@" (used by nothing)

// The file operations of the drive manager: it owns the product folder
// "Stratoharbor" at the root of each of the maker's drives. It prepares a
// new drive (product folder, "Settings", the viewer's "Resources" with the
// culture's string table, the empty item database and Device_config.xml),
// reads and writes the drive settings file and the per-service settings
// files, changes single keys in them, lists the services set up on a drive,
// deletes one service's backup or the whole product folder, and reports
// failed writes (error 21).
//
// DeviceManager (drive detection) derives from this class, so these are
// DeviceManager's operations; it shares its delegate through setDelegate().
// The delegate is asked for cultureForDevice, getPKEKForService and
// getServiceNameFromServiceSettings.
//
// A mount point is the drive's folder (/media/<user>/<label>, or a temp
// folder in tests). Files that replace others (Device_config.xml, service
// settings files, the string table, the item databases, the viewer
// resources) are written under a temporary name and renamed over the old
// one, so nothing is lost before its replacement is safe.
//
// Preparing a drive and setting a service up on it are made under the
// drive's lock (DriveLock), as every writer of the drive takes it; setting a
// service up also under the service folder's, which a backup holds. Each
// operation runs on its caller's thread.
class DeviceStorage {
public:
    DeviceStorage();
    virtual ~DeviceStorage();
    DeviceStorage(const DeviceStorage&) = delete;
    DeviceStorage& operator=(const DeviceStorage&) = delete;

    // The delegate, not owned.
    DeviceManagerDelegate* delegate() const { return m_delegate; }
    void setDelegate(DeviceManagerDelegate* delegate) { m_delegate = delegate; }

    // ---- the drive settings file ----

    // Prepares the drive when it has no Device_config.xml yet, then writes
    // the drive's settings XML as Device_config.xml. False when any step
    // failed (reported once: the NTFS alert, or error 21); what was already
    // made on the drive stays. A drive that another writer (another program
    // or session) prepared while this one waited for it is left as that
    // writer made it: true, nothing written. The key is not read.
    bool setDeviceSettings(const std::shared_ptr<KTDeviceSettings>& device, const std::optional<std::string>& AKEKey);
    // The drive's settings read from its Device_config.xml, with the given
    // mount point and the configured flag; nothing when the file cannot be
    // read.
    std::shared_ptr<KTDeviceSettings> getDeviceSettingsWithKey(const std::string& mountPoint,
                                                               const std::optional<std::string>& key);
    // Whether the drive's Device_config.xml exists.
    bool isDeviceConfigured(const std::string& mountPoint);
    // Whether a volume is mounted at the path (MountTable::isMountPoint).
    bool isValidDevice(const std::string& mountPoint);

    // A settings file read into a KTServiceSettings (type "service", in any
    // case: decrypted with PKEK, credentials decrypted with AKEK) or a
    // KTDeviceSettings (any other type: plain XML). Nothing when the file
    // cannot be read, decrypted or parsed.
    std::shared_ptr<Settings> getSettings(const std::filesystem::path& file, const std::string& type,
                                          const std::optional<std::string>& PKEK,
                                          const std::optional<std::string>& AKEK);
    // The names of the services of a last-backup-error text
    // ("<code>;<service id>|..."), asked of the delegate; nothing when a
    // part has no ";".
    std::optional<std::vector<std::string>> gettingServiceName(const std::optional<std::string>& errorText,
                                                               const std::shared_ptr<KTDeviceSettings>& device);

    // ---- service settings files ----

    // The ids of the services whose settings files lie on the drive.
    std::vector<std::string> getAllServices(const std::shared_ptr<KTDeviceSettings>& device);
    // One service's settings from the drive; nothing when it has no file.
    std::shared_ptr<KTServiceSettings> getServiceSettings(const std::string& serviceId, const std::string& mountPoint,
                                                          const std::optional<std::string>& PKEK,
                                                          const std::optional<std::string>& AKEK);
    // Writes the service's settings file from its template. A service new on
    // the drive (no settings file yet) also gets a fresh item database and
    // an empty data folder, replacing any earlier ones and their kept
    // copies, under the drive's and the service folder's locks: while
    // another writer holds either
    // (another set-up, a backup of the service) past the wait, nothing is
    // changed and the answer is false; a service another writer set up
    // meanwhile only gets its settings file written. False when the file
    // could not be written (nothing else is then changed).
    bool setServiceSettings(const std::shared_ptr<KTServiceSettings>& service, const std::string& mountPoint,
                            const std::optional<std::string>& PKEK, const std::optional<std::string>& AKEK);
    // Writes the service file named by the settings' "service.serviceId"
    // from the first template found, when it does not exist yet.
    void createdServiceConfiguration(const ServiceSettings& settings, const std::string& mountPoint,
                                     const std::optional<std::string>& PKEK, const std::optional<std::string>& AKEK);

    // ---- single keys ----

    // Changes one key of the service's settings file on a configured drive.
    // False when nothing was written.
    bool updateService(const std::string& serviceId, const std::string& mountPoint, const std::string& key,
                       const std::string& value, const std::optional<std::string>& passwordKey);
    // Changes one key of Device_config.xml on a configured drive. False when
    // nothing was written.
    bool updateDeviceSettings(const std::string& mountPoint, const std::string& key, const std::string& value);

    // ---- deleting ----

    // Removes the service's data folder, settings file and item database,
    // with the copies a later repair would read them back from.
    void deleteServiceBackup(const std::shared_ptr<KTServiceSettings>& service, const std::string& mountPoint);
    // Removes the product folder with everything in it.
    void deleteTidestorage(const std::string& mountPoint);

    // ---- pending backups (nothing writes them) ----

    std::optional<XMLParser::ConfigSettings> getPendingBackupsSettings(const std::string& mountPoint);
    void deletePendingBackupSettings(const std::string& mountPoint);
    void savePendingBackupSettings(const std::string& mountPoint, const std::string& serviceId,
                                   const std::optional<SHDate>& nextRunTime);

    // ---- errors ----

    // Publishes the failed write as error 21 "Can not write data to device"
    // (error log and alert). Any failure inside is swallowed.
    void displayDeviceWriteErrorMessage(const DeviceWriteError* error);

    // ---- offered; they change nothing ----

    void createIndexFile(const Settings& settings, const std::string& mountPoint);
    void createIndexForFolder(const std::string& folder, int level);
    void copyResourceFile(const std::filesystem::path& resource, const std::filesystem::path& deviceResourcePath);
    void updateKeyStoreFileWithServiceCEK(const std::optional<std::string>& serviceCEK, const std::string& mountPoint,
                                          const std::optional<std::string>& PKEK,
                                          const std::optional<std::string>& AKEK);
    std::optional<std::string> getMetadataFileConnectionString(const std::string& mountPoint);
    std::optional<std::string> createServiceSettingsFile(const std::string& mountPoint, const Settings& settings,
                                                         const std::optional<std::string>& key);

    // ---- paths ----

    // <mount point>/Stratoharbor/Settings/<service id>_service_config.xml
    static std::filesystem::path serviceSettingsPath(const std::string& mountPoint, const std::string& serviceId);
    // <mount point>/Stratoharbor/Settings/<service id>.db
    static std::filesystem::path itemDatabasePath(const std::string& mountPoint, const std::string& serviceId);
    // The template file name of a service: its name in lower case ("gdocs"
    // for "Google Docs") followed by "_service_config.xml".
    static std::string templatePattern(const std::string& serviceName);

private:
    enum class Preparation {
        Failed,         // a step failed (reported)
        Made,           // prepared now; the drive's lock is held for its settings file
        MadeMeanwhile,  // another writer prepared it while this one waited: nothing touched
    };
    Preparation prepareDevice(const KTDeviceSettings& device, const std::string& mountPoint,
                              std::unique_ptr<DriveLock>& driveLock);
    std::string cultureOf(const std::string& mountPoint);
    std::optional<std::string> serviceFolderName(const std::string& serviceName, const std::string& mountPoint);
    void showNTFSAlert();

    DeviceManagerDelegate* m_delegate = nullptr;
};

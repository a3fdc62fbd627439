#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KTDeviceSettings;
class KTServiceSettings;

// The application's handle on the services of a drive: the service list of
// a drive (every "ServiceList" service whose plug-in is loaded, with its
// stored settings when it is set up on the drive and the plug-in's defaults
// otherwise), the ordering with configured services first, one service's
// settings on the current drive (the host controller's currentDevice),
// whether a service is set up, saving a service's settings and terminating a
// service's backup.
//
// A service is set up (configured) on a drive when its settings file
// "<mount point>/Stratoharbor/Settings/<service id>_service_config.xml"
// exists. The position of a service is its index in the application
// configuration's "ServiceList", counted from 0.
//
// The single instance has no state; callers are on the main thread.
class KTServiceSettingController {
public:
    using ServiceList = std::vector<std::shared_ptr<KTServiceSettings>>;

    // The single instance, created on first use (thread-safe). It holds
    // nothing, so tests need no reset.
    static KTServiceSettingController* sharedController();

    KTServiceSettingController(const KTServiceSettingController&) = delete;
    KTServiceSettingController& operator=(const KTServiceSettingController&) = delete;

    // The services of the drive, each with orderIndex = its position; a
    // configured service stored as in progress (3) or waiting (5) is listed
    // as failed (2), its file unchanged. Configured ones first when there
    // are any. Nothing on any failure, among them a configured service
    // whose settings file cannot be read.
    std::optional<ServiceList> getServiceListForDevice(const std::shared_ptr<KTDeviceSettings>& device);

    // The position of the service id in "ServiceList"; 0 when it is absent.
    std::int32_t getSortedIndexForService(const std::string& serviceId);

    // A new list: configured services first, then the others, each group by
    // position; equal positions keep their given order.
    ServiceList sortedServicesByConfigured(const ServiceList& services);

    // The service facade's configured services of the current drive.
    ServiceList getConfiguredServicesForCurrentDevice();

    // The service's settings on the current drive (stored status as it is),
    // or the plug-in's defaults when it is not set up there; nothing without
    // a loaded plug-in.
    std::shared_ptr<KTServiceSettings> settingsForService(const std::string& serviceId);

    // Whether the service is set up on the current drive.
    bool isServiceConfigured(const std::string& serviceId);
    // Whether the service's settings file exists on the drive at the mount
    // point; false on any failure.
    bool isServiceConfiguredForMountPoint(const std::string& serviceId, const std::string& mountPoint);

    // Saves the service's settings file on the current drive (through the
    // host controller); failures are not raised, but answered: true only when
    // the file was written.
    bool updateSettings(const std::shared_ptr<KTServiceSettings>& service);

    // Removes the service's backed-up data, settings file and item database
    // from the current drive.
    void terminateBackupForService(const std::shared_ptr<KTServiceSettings>& service);

    // Offered, used by nothing: a copy in which every not-configured record
    // has been exchanged with a later configured one; traced on the console.
    ServiceList getSortedServices(const ServiceList& services);

private:
    KTServiceSettingController() = default;
    ~KTServiceSettingController() = default;
};

#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DeviceManager;
class KTDeviceSettings;

// What the drive manager tells its delegate (drives found, disks removed,
// volume paths changed: always on the main thread) and what it asks of it
// (keys, cultures, service names). Every operation is optional: the default
// bodies do nothing and answer nothing.
//
// Operations sharing the first keyword "deviceManager" keep their full names
// after the first one.
class DeviceManagerDelegate {
public:
    using DeviceList = std::vector<std::shared_ptr<KTDeviceSettings>>;
    // BSD name -> new volume path.
    using RenameMap = std::map<std::string, std::string>;

    virtual ~DeviceManagerDelegate() = default;

    // A maker drive has been found; the list holds its settings.
    virtual void deviceManager(DeviceManager* manager, const DeviceList& devices) {
        (void)manager;
        (void)devices;
    }
    // A disk has disappeared (any disk, not only the maker's).
    virtual void deviceManagerDidRemoveDevice(DeviceManager* manager, const std::string& bsdName) {
        (void)manager;
        (void)bsdName;
    }
    // A known disk's volume path changed.
    virtual void deviceManagerDidRenameDevices(DeviceManager* manager, const RenameMap& devices) {
        (void)manager;
        (void)devices;
    }
    // Never sent by the library.
    virtual void deviceManagerDidConfigureDevice(DeviceManager* manager,
                                                 const std::shared_ptr<KTDeviceSettings>& device) {
        (void)manager;
        (void)device;
    }
    // Never sent by the library: the content key for a drive.
    virtual std::optional<std::string> deviceManagerDidGetCEKWithMountPoint(DeviceManager* manager,
                                                                            const std::string& cek,
                                                                            const std::string& mountPoint) {
        (void)manager;
        (void)cek;
        (void)mountPoint;
        return std::nullopt;
    }
    // The device key (AKEK) of the drive at the mount point, asked when a
    // configured drive's settings are built.
    virtual std::optional<std::string> deviceManagerDidGetAKEK(DeviceManager* manager, const std::string& mountPoint) {
        (void)manager;
        (void)mountPoint;
        return std::nullopt;
    }
    // The plug-in key of a service, asked when a service settings file is read.
    virtual std::optional<std::string> getPKEKForService(const std::string& serviceId) {
        (void)serviceId;
        return std::nullopt;
    }
    // The name of a service, asked when a drive settings file is read.
    virtual std::optional<std::string> getServiceNameFromServiceSettings(
        const std::string& serviceId, const std::shared_ptr<KTDeviceSettings>& controller) {
        (void)serviceId;
        (void)controller;
        return std::nullopt;
    }
    // The application culture, asked when a new drive's settings are built.
    virtual std::optional<std::string> applicationCulture() { return std::nullopt; }
    // The culture of the drive at the mount point.
    virtual std::optional<std::string> cultureForDevice(const std::string& mountPoint) {
        (void)mountPoint;
        return std::nullopt;
    }
};

#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

class HostController;
class KTDeviceSettings;

// What the application's main window answers for the host controller. Every
// operation is optional: the default bodies do nothing. The host controller
// does not own its delegate.
//
// Operations sharing the first keyword "host" keep their full names after the
// first one.
class HostControllerDelegate {
public:
    using DeviceList = std::vector<std::shared_ptr<KTDeviceSettings>>;
    // BSD name -> new mount point.
    using RenameMap = std::map<std::string, std::string>;

    virtual ~HostControllerDelegate() = default;

    // A schedule check has run: true when a scheduled backup is due now.
    virtual void host(HostController* host, bool didTriggerScheduledBack) {
        (void)host;
        (void)didTriggerScheduledBack;
    }
    // Never sent by the host controller.
    virtual void hostDidRenameDevices(HostController* host, const RenameMap& devices) {
        (void)host;
        (void)devices;
    }
    // Never sent by the host controller.
    virtual void hostDidRemovedDevice(HostController* host, const std::shared_ptr<KTDeviceSettings>& device) {
        (void)host;
        (void)device;
    }
    // Sent by didLoadDevices() with the drive list.
    virtual void hostDidLoadDevices(HostController* host, const DeviceList& devices) {
        (void)host;
        (void)devices;
    }
};

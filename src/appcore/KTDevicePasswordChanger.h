#pragma once
#include <memory>
#include <string>

class KTDeviceSettings;

// Changes the device password of a protected drive. Everything on the drive
// that the old password protects is re-wrapped under the new one before the
// old key store is replaced: the stored credentials in each service's
// settings file and the key store itself.
//
// The change is all or nothing as far as the files allow: every service file
// is first written afresh under a temporary name beside the old one and read
// back; only when all of them are ready are they renamed over the old files
// (each old file kept as a copy until the end), then the key store is
// replaced (temporary name, then rename) and checked under the new password.
// Each of these steps first checks that the drive still has room (the
// application's full-drive rule); a full drive fails the step as a failed
// write would. A failure anywhere puts the old files back, so the old
// password keeps opening the drive and decrypting its credentials.
//
// On success the in-memory drive records that carry the password (the given
// drive and the host's listed drives with the same mount point) and the host
// controller's device password take the new one, because the services are
// read with it from now on.
//
// Main thread (or any one thread); the work is synchronous.
class KTDevicePasswordChanger {
public:
    enum class Status {
        Changed,
        NoDevice,              // no drive, or a drive without a mount point
        WrongCurrentPassword,  // the current password does not open the key store
        EmptyNewPassword,      // an empty password would leave the drive unprotected
        BackupRunning,         // a running backup rewrites the service files meanwhile
        ServiceNotReadable,    // a service file cannot be read (or its plug-in is not loaded)
        WriteFailed,           // writing the drive failed, or it is full; nothing was changed
    };

    struct Result {
        Status status = Status::WriteFailed;
        // What failed, for the error log (file names and reasons, never a password).
        std::string detail;
        bool ok() const { return status == Status::Changed; }
    };

    static Result changeDevicePassword(const std::shared_ptr<KTDeviceSettings>& device,
                                       const std::string& currentPassword, const std::string& newPassword);
};

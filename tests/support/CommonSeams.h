#pragma once
// Scoped guards for the seams of the common library (ScopedSeam.h).
#include "common/DriveFileSystem.h"
#include "common/DriveLock.h"
#include "common/HostService.h"
#include "common/KTLanguage.h"
#include "common/KTSecuritySettings.h"

#include "ScopedSeam.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

// A second writer of a drive waits this long before it reports the drive
// busy; at the end the wait before is back.
using ScopedDriveLockWaitLimit = ScopedReadableSeam<&DriveLock::waitLimit, &DriveLock::setWaitLimit>;
// Drives' file system types come from the query instead of statfs.
using ScopedDriveTypeQuery = ScopedSeam<&DriveFileSystem::setTypeQuery, DriveFileSystem::TypeQuery>;
// The file systems on the devices under FUSE mounts come from the query.
using ScopedDeviceTypeQuery = ScopedSeam<&DriveFileSystem::setDeviceTypeQuery, DriveFileSystem::DeviceTypeQuery>;
// The ciphers use these settings; at the end they are read from the
// resources again on next use.
using ScopedSecuritySettings = ScopedSeam<&KTSecuritySettings::install, std::shared_ptr<const KTSecuritySettings>>;

// A drive that seems gone is looked at again after this delay instead of
// the product's second.
class ScopedRecheckDelay : public ScopedSeam<&HostService::setRecheckDelay, std::chrono::milliseconds> {
public:
    explicit ScopedRecheckDelay(std::chrono::milliseconds delay) : ScopedSeam(delay, std::chrono::milliseconds(1000)) {}
};

// The application table speaks this culture for a scope; at the end the
// table before is back (none: the tables are forgotten, as KTLanguage::reset
// does).
class ScopedApplicationLanguage {
public:
    explicit ScopedApplicationLanguage(const std::optional<std::string>& culture)
        : m_previous(KTLanguage::applicationLanguageFolder()) {
        KTLanguage::setApplicationLangauge(culture);
    }
    ~ScopedApplicationLanguage() {
        if (m_previous)
            KTLanguage::setLanguage(*m_previous);
        else
            KTLanguage::reset();
    }
    ScopedApplicationLanguage(const ScopedApplicationLanguage&) = delete;
    ScopedApplicationLanguage& operator=(const ScopedApplicationLanguage&) = delete;

private:
    std::optional<std::string> m_previous;
};

#pragma once
// Scoped guards for the seams of the device library (ScopedSeam.h).
#include "device/DeviceDetectionSettings.h"
#include "device/DeviceManager.h"

#include "ScopedSeam.h"

#include <cstdint>
#include <optional>
#include <string>

// Drives of this USB maker (or this choice of makers) are recognised instead
// of the resource's.
using ScopedUsbVendorIdOverride =
    ScopedSeam<&DeviceDetectionSettings::setUsbVendorIdOverride, std::optional<std::int32_t>>;
using ScopedUsbVendorChoiceOverride = ScopedSeam<&DeviceDetectionSettings::setUsbVendorChoiceOverride,
                                                 std::optional<DeviceDetectionSettings::VendorChoice>>;
// New drives' settings carry this version instead of the application's.
using ScopedApplicationShortVersion =
    ScopedSeam<&DeviceManager::setApplicationShortVersion, std::optional<std::string>>;

#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

// Settings of the drive-detection library, read from the application
// resource "KTH/DeviceDetectionSettings.xml" (KtrvSettings / Configuration /
// appSettings / setting name= / value).
//
// "device.usbVendorId": the USB vendor id of the maker's flash drives,
// compared as a signed 32-bit number with the "idVendor" of the USB devices
// above a disk.
class DeviceDetectionSettings {
public:
    static constexpr const char* kUsbVendorIdKey = "device.usbVendorId";

    // Resources/KTH/DeviceDetectionSettings.xml of the application folder.
    static std::filesystem::path resourcePath();

    // "0x0951" (hexadecimal) or "2385" (decimal), blanks around allowed;
    // nothing for any other text or a value outside 32 bits.
    static std::optional<std::int32_t> parseVendorId(std::string_view text);
    // The vendor id of a settings file; nothing when the file is missing or
    // malformed or its value cannot be read.
    static std::optional<std::int32_t> loadVendorId(const std::filesystem::path& file);

    // The override when one is set, else the resource's value.
    static std::optional<std::int32_t> usbVendorId();
    // Tests recognise their own drives; nothing returns to the resource.
    static void setUsbVendorIdOverride(std::optional<std::int32_t> vendorId);
};

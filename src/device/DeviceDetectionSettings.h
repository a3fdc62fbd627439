#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

// Settings of the drive-detection library, read from the application
// resource "KTH/DeviceDetectionSettings.xml" (KtrvSettings / Configuration /
// appSettings / setting name= / value).
//
// "device.usbVendorId": "any" lets every vendor's USB drive (and a memory
// card in a reader) count; a USB vendor id restricts the drives to those
// below a USB device carrying it, compared as a signed 32-bit number with
// the "idVendor" of the USB devices above a disk.
class DeviceDetectionSettings {
public:
    static constexpr const char* kUsbVendorIdKey = "device.usbVendorId";
    // The setting's text that accepts every vendor.
    static constexpr const char* kAnyVendor = "any";

    // What the setting asks for: no vendor id means any vendor.
    struct VendorChoice {
        std::optional<std::int32_t> vendorId;
        bool operator==(const VendorChoice&) const = default;
    };

    // Resources/KTH/DeviceDetectionSettings.xml of the application folder.
    static std::filesystem::path resourcePath();

    // "0x0951" (hexadecimal) or "2385" (decimal), blanks around allowed;
    // nothing for any other text or a value outside 32 bits.
    static std::optional<std::int32_t> parseVendorId(std::string_view text);
    // "any" (any case, blanks around allowed) or a vendor id as above.
    static std::optional<VendorChoice> parseVendorChoice(std::string_view text);
    // The choice of a settings file; nothing when the file is missing or
    // malformed or its value cannot be read.
    static std::optional<VendorChoice> loadVendorChoice(const std::filesystem::path& file);

    // The override when one is set, else the resource's value.
    static std::optional<VendorChoice> usbVendorChoice();
    // Tests recognise their own drives; nothing returns to the resource.
    static void setUsbVendorIdOverride(std::optional<std::int32_t> vendorId);
    static void setUsbVendorChoiceOverride(std::optional<VendorChoice> choice);
};

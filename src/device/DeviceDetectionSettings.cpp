/*
 * Supplies the USB vendor choice: one vendor id, or any vendor. An override held in memory wins;
 * without one, the settings file in the resources is read and parsed afresh at each request. An
 * empty result means no usable choice was found, unlike a choice that holds no id, which stands
 * for any vendor. The override is shared by the whole process and guarded by a mutex.
 */
#include "device/DeviceDetectionSettings.h"

#include "platform/AppPaths.h"
#include "platform/SafeXmlParse.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>

namespace {

std::mutex g_mutex;
std::optional<DeviceDetectionSettings::VendorChoice> g_override;

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::filesystem::path DeviceDetectionSettings::resourcePath() {
    return AppPaths::resourcesDir() / "KTH" / "DeviceDetectionSettings.xml";
}

std::optional<std::int32_t> DeviceDetectionSettings::parseVendorId(std::string_view text) {
    text = trimmed(text);
    // Here 0x5AC gives 1452. A bare 0x is too short for this branch and fails in the decimal one,
    // which stops at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::string_view digits = text.substr(2);
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
        // Leftover text, such as the g in 0x12g, or a value beyond 32 bits gives nothing.
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        // Values above 0x7FFFFFFF turn negative: 0xFFFFFFFF becomes -1.
        return static_cast<std::int32_t>(value);
    }
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<DeviceDetectionSettings::VendorChoice> DeviceDetectionSettings::parseVendorChoice(std::string_view text) {
    std::string_view t = trimmed(text);
    std::string_view any = kAnyVendor;
    // Setting bit 0x20 turns A into a, so the text may use either case, but kAnyVendor itself must
    // be in lower case.
    if (t.size() == any.size() &&
        std::equal(t.begin(), t.end(), any.begin(), [](char a, char b) { return (a | 0x20) == b; }))
        return VendorChoice{};
    if (auto id = parseVendorId(t)) return VendorChoice{id};
    return std::nullopt;
}

std::optional<DeviceDetectionSettings::VendorChoice> DeviceDetectionSettings::loadVendorChoice(
    const std::filesystem::path& file) {
    // A resource of ours, read as data all the same.
    auto doc = SafeXmlParse::readFile(file, {});
    if (!doc) return std::nullopt;
    std::optional<VendorChoice> choice;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (SafeXmlParse::isElementNamed(root, "KtrvSettings")) {
        const xmlNode* appSettings =
            SafeXmlParse::firstChildNamed(SafeXmlParse::firstChildNamed(root, "Configuration"), "appSettings");
        for (const xmlNode* s = appSettings ? appSettings->children : nullptr; s; s = s->next) {
            if (!SafeXmlParse::isElementNamed(s, "setting")) continue;
            // xmlGetProp returns a copy that has to be freed, or null when the attribute is
            // missing.
            xmlChar* name = xmlGetProp(s, BAD_CAST "name");
            bool match = name && std::string(reinterpret_cast<const char*>(name)) == kUsbVendorIdKey;
            xmlFree(name);
            if (!match) continue;
            if (const xmlNode* v = SafeXmlParse::firstChildNamed(s, "value")) {
                xmlChar* content = xmlNodeGetContent(v);
                if (content) choice = parseVendorChoice(reinterpret_cast<const char*>(content));
                xmlFree(content);
            }
            // The first setting with this key decides, even if its value is missing or cannot be
            // parsed; later ones are not looked at.
            break;
        }
    }
    return choice;
}

std::optional<DeviceDetectionSettings::VendorChoice> DeviceDetectionSettings::usbVendorChoice() {
    {
        // The lock covers only the copy of the override and is released before the file is read.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_override) return g_override;
    }
    return loadVendorChoice(resourcePath());
}

void DeviceDetectionSettings::setUsbVendorIdOverride(std::optional<std::int32_t> vendorId) {
    // An empty id removes the override, so the file counts again. To force any vendor, pass a
    // VendorChoice without an id to setUsbVendorChoiceOverride.
    setUsbVendorChoiceOverride(vendorId ? std::optional<VendorChoice>(VendorChoice{vendorId}) : std::nullopt);
}

void DeviceDetectionSettings::setUsbVendorChoiceOverride(std::optional<VendorChoice> choice) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override = choice;
}

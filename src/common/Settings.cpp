/*
 * Turns a settings dictionary into the settings XML text and answers simple lookups in it.
 * getSettingsXml first flattens the dictionary into a list of name, type and values by one of
 * three forms, and buildSettingsXml then makes a libxml2 tree from that list and dumps it as
 * UTF-8. The helpers report a bad value or a libxml2 failure by throwing through fail, and
 * getSettingsXml turns that exception into a logged call stack and an empty result. Settings come
 * out in key order because the dictionary is a sorted map.
 */
#include "common/Settings.h"

#include "exception/KTRVLogger.h"
#include "platform/PlatformException.h"
#include "platform/TextEncoding.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>

namespace {

const char* const kAppVersionKey = "app.Version";
const char* const kServiceListKey = "ServiceList";
const char* const kServiceNameKey_ = "service.name";
const char* const kSelectedDataTypeKey_ = "service.userSelectedDataType";
const char* const kBackupFromKey_ = "service.backupFrom";
const char* const kDevicePasswordKey_ = "device.password";
const char* const kDateTimePattern = "yyyy-MM-dd hh:mm:ss Z";

// The noreturn mark lets textOf end in a call to this without a return statement after it.
[[noreturn]] void fail(const std::string& reason) {
    throw PlatformException(std::string("NSInvalidArgumentException"), reason);
}

// The result points into the given string, so that string must stay alive and unchanged until the
// libxml2 call has copied it. Checking first keeps characters that XML cannot hold out of the
// tree.
const xmlChar* xml(const std::string& text) {
    if (!TextEncoding::isXmlText(text)) fail("Text cannot be written as XML");
    return reinterpret_cast<const xmlChar*>(text.c_str());
}

// Settings objects on different threads may get here at the same moment; the flag lets one of them
// run the initialisation while the others wait for it.
void initLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// xmlFreeDoc releases the document with every node linked into it, so a throw halfway through the
// build needs no clean-up per node.
struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

// The text a value stands for in a "string" setting; a list or a date is
// not a text and fails, as the wrong kind of value for the form.
std::string textOf(const SettingValue& value) {
    // A null marker gives an empty text instead of a failure, so its key still appears in the XML,
    // with an empty value element.
    if (std::holds_alternative<std::monostate>(value)) return {};
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
    if (const auto* c = std::get_if<ConfigSetting>(&value)) return c->value().value_or(std::string());
    fail("Setting value is not a text");
}

}  // namespace

// This entry is a plain text, not a ConfigSetting. The application form refuses plain texts, so
// the entry must be replaced or removed before that form can be written.
Settings::Settings() { m_settings.emplace(kAppVersionKey, std::string("1.0")); }

std::optional<std::string> Settings::getSettingHash() const { return std::nullopt; }

std::optional<std::string> Settings::getSettingsXml(const std::optional<std::string>& /*AKEK*/, bool isDevice,
                                                    bool isApplication) const {
    // PlatformException is the one type caught here; others, such as std::bad_alloc, pass on to
    // the caller.
    try {
        std::vector<XmlSetting> out;
        std::optional<std::string> appSettingsName;
        if (isDevice && !isApplication) {
            for (const auto& [key, value] : m_settings) {
                // The device password stays out of the device form, and so does a key with
                // "totalBackup" anywhere in it, not just at its start.
                if (key == kDevicePasswordKey_ || key.find("totalBackup") != std::string::npos) continue;
                out.push_back({key, "string", {textOf(value)}});
            }
        } else if (isApplication && !isDevice) {
            for (const auto& [key, value] : m_settings) {
                const auto* entry = std::get_if<ConfigSetting>(&value);
                if (!entry) fail("Application setting " + key + " is not a configuration entry");
                if (key == kServiceListKey)
                    out.push_back({key, "list", entry->values()});
                else
                    out.push_back({key, "string", {entry->value().value_or(std::string())}});
            }
        } else {
            // A missing service name becomes an empty text, so the service form still gets a name
            // attribute. The other two forms leave appSettingsName unset and get no attribute.
            auto name = m_settings.find(kServiceNameKey_);
            appSettingsName = name == m_settings.end() ? std::string() : textOf(name->second);
            for (const auto& [key, value] : m_settings) {
                // Credentials are written as stored whether or not a device
                // key is given: this writer enciphers nothing.
                if (key == kSelectedDataTypeKey_) {
                    // A null marker or an empty list leaves the setting without value children,
                    // unlike the text and date settings, which then carry one empty value element.
                    XmlSetting setting{key, "list", {}};
                    if (const auto* list = std::get_if<std::vector<std::string>>(&value))
                        setting.values = *list;
                    else if (const auto* entry = std::get_if<ConfigSetting>(&value))
                        setting.values = entry->values();
                    else if (!std::holds_alternative<std::monostate>(value))
                        fail("service.userSelectedDataType is not a list");
                    out.push_back(std::move(setting));
                } else if (key == kBackupFromKey_) {
                    std::string text;
                    if (const auto* date = std::get_if<SHDate>(&value))
                        text = DateFormat::formatDate(*date, kDateTimePattern);
                    else if (!std::holds_alternative<std::monostate>(value))
                        fail("service.backupFrom is not a date");
                    out.push_back({key, "DateTime", {text}});
                } else {
                    out.push_back({key, "string", {textOf(value)}});
                }
            }
        }
        return buildSettingsXml(out, appSettingsName);
    } catch (const PlatformException& failure) {
        logBuildFailure(failure);
        return std::nullopt;
    }
}

// Nodes are linked to the document as soon as they are made, so the unique_ptr owns them when a
// later step throws.
std::string Settings::buildSettingsXml(const std::vector<XmlSetting>& settings,
                                       const std::optional<std::string>& appSettingsName) {
    initLibxml();
    std::unique_ptr<xmlDoc, DocDeleter> doc(xmlNewDoc(BAD_CAST "1.0"));
    if (!doc) fail("Cannot create the settings document");
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "KtrvSettings", nullptr);
    if (!root) fail("Cannot create the settings document");
    xmlDocSetRootElement(doc.get(), root);
    xmlNodePtr configuration = xmlNewChild(root, nullptr, BAD_CAST "Configuration", nullptr);
    xmlNodePtr appSettings =
        configuration ? xmlNewChild(configuration, nullptr, BAD_CAST "appSettings", nullptr) : nullptr;
    if (!appSettings) fail("Cannot create the settings document");
    // xmlNewProp takes the raw text; markup characters in it are escaped when the tree is dumped.
    if (appSettingsName && !xmlNewProp(appSettings, BAD_CAST "name", xml(*appSettingsName)))
        fail("Cannot name appSettings");

    for (const auto& setting : settings) {
        xmlNodePtr element = xmlNewChild(appSettings, nullptr, BAD_CAST "setting", nullptr);
        if (!element || !xmlNewProp(element, BAD_CAST "name", xml(setting.name)) ||
            !xmlNewProp(element, BAD_CAST "type", xml(setting.type)))
            fail("Cannot add setting " + setting.name);
        for (const auto& value : setting.values) {
            // xmlNewTextChild escapes the text as XML requires.
            const xmlChar* content = value.empty() ? nullptr : xml(value);
            if (!xmlNewTextChild(element, nullptr, BAD_CAST "value", content))
                fail("Cannot add a value to setting " + setting.name);
        }
    }

    // libxml2 allocates the buffer and sets its size. It must be released with xmlFree, after the
    // bytes have been copied into the string.
    xmlChar* buffer = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &buffer, &size, "UTF-8");
    if (!buffer) fail("Cannot serialise the settings document");
    std::string text(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
    xmlFree(buffer);
    return text;
}

// Joins the frames with line feeds, without one at the end. The reason text of the failure is not
// part of what is logged.
void Settings::logBuildFailure(const PlatformException& failure) {
    std::string frames;
    for (const auto& frame : failure.callStackSymbols()) {
        if (!frames.empty()) frames += "\n";
        frames += frame;
    }
    KTRVLogger().logMessage(frames);
}

// Stricter than textOf above: a number is not converted, so a key holding 5 gives nothing here but
// "5" in the XML. An entry without a value gives nothing too.
std::optional<std::string> Settings::textValue(const std::string& key) const {
    auto found = m_settings.find(key);
    if (found == m_settings.end()) return std::nullopt;
    if (auto setting = std::get_if<ConfigSetting>(&found->second)) return setting->value();
    if (auto text = std::get_if<std::string>(&found->second)) return *text;
    return std::nullopt;
}

#include "hostcommon/XMLParser.h"

#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVNSException.h"
#include "hostcommon/AtomicFile.h"
#include "platform/Crypto.h"
#include "platform/DateFormat.h"
#include "platform/PlatformException.h"
#include "platform/SafeXmlParse.h"
#include "platform/TextEncoding.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <array>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The credential settings: their values are stored in the credential form.
const std::array<const char*, 6> kCredentialKeys = {"service.autheticationId",    "service.authenticationPwd",
                                                    "service.autheticationToken", "service.tokenSecret",
                                                    "service.tokenVerifier",      "service.tokenFrob"};

// The service record hands the date out with a 24-hour clock; older
// writers used a 12-hour one without a marker. Both are read.
const std::array<const char*, 3> kBackupFromReadPatterns = {"yyyy-MM-dd HH:mm:ss Z", "yyyy-MM-dd hh:mm:ss Z",
                                                            "MM/dd/yyyy"};
const char* const kBackupFromFilePattern = "MM/dd/yyyy";

[[noreturn]] void fail(const std::string& reason) {
    throw PlatformException(std::string("NSInternalInconsistencyException"), reason);
}

using DocPtr = SafeXmlParse::Document;

// Parses settings XML that may come from a drive. No entity substitution,
// no DTD loading or validation, no network, no recovery from broken markup,
// a size cap, and no document that declares a DTD at all (settings XML has
// none, and a DTD is how entity tricks get in).
DocPtr readSafely(const std::string& text) {
    return SafeXmlParse::readMemory(text, {.extraOptions = XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA,
                                           .encoding = "UTF-8",
                                           .maxBytes = XMLParser::kMaxXmlBytes,
                                           .requireRoot = true});
}

std::string nodeName(xmlNodePtr node) {
    return node && node->name ? reinterpret_cast<const char*>(node->name) : std::string();
}

// The content nodes below a node: white space between elements, comments
// and processing instructions are not settings content.
std::vector<xmlNodePtr> childNodes(xmlNodePtr node) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next) {
        if (c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE) continue;
        if (c->type == XML_TEXT_NODE && xmlIsBlankNode(c)) continue;
        out.push_back(c);
    }
    return out;
}

xmlNodePtr firstChildElement(xmlNodePtr node, const char* name) {
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && nodeName(c) == name) return c;
    return nullptr;
}

std::optional<std::string> attribute(xmlNodePtr node, const char* name) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!v) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return out;
}

// Gives a node the text: a text node takes it as its content, an element
// gets it as its only child.
void setNodeText(xmlNodePtr node, const std::string& text) {
    if (!TextEncoding::isXmlText(text)) fail("A setting value cannot be written as XML");
    const auto* content = reinterpret_cast<const xmlChar*>(text.c_str());
    if (node->type != XML_ELEMENT_NODE) {
        // Literal for text-like nodes: no entity parsing.
        xmlNodeSetContent(node, content);
        return;
    }
    xmlNodeSetContent(node, nullptr);
    if (text.empty()) return;
    xmlNodePtr child = xmlNewDocText(node->doc, content);
    if (!child || !xmlAddChild(node, child)) {
        xmlFreeNode(child);
        fail("Cannot set a setting value");
    }
}

// The text of a setting lives in its first child; a setting written
// without one gets a value element.
void setFirstChildText(xmlNodePtr setting, const std::string& text) {
    auto children = childNodes(setting);
    if (!children.empty()) {
        setNodeText(children.front(), text);
        return;
    }
    xmlNodePtr value = xmlNewDocNode(setting->doc, nullptr, BAD_CAST "value", nullptr);
    if (!value || !xmlAddChild(setting, value)) {
        xmlFreeNode(value);
        fail("Cannot add a setting value");
    }
    setNodeText(value, text);
}

// The settings as every reader and writer here finds them: the "setting"
// elements of the first "appSettings" element of the first "Configuration"
// element of the root, by name. The walk stops at a setting without a name:
// what follows it is never read, so it is never written either. Each setting
// goes to visit(name, node) in document order; a reader keeps the last of a
// name. Throws when the path or a name is missing, after visiting the
// settings before the fault.
template <typename Visit>
void walkSettings(xmlDocPtr doc, Visit&& visit) {
    xmlNodePtr configuration = firstChildElement(xmlDocGetRootElement(doc), "Configuration");
    if (!configuration) fail("The settings have no Configuration element");
    xmlNodePtr appSettings = firstChildElement(configuration, "appSettings");
    if (!appSettings) fail("The settings have no appSettings element");
    for (xmlNodePtr node = appSettings->children; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || nodeName(node) != "setting") continue;
        auto name = attribute(node, "name");
        if (!name) fail("A setting has no name");
        visit(*name, node);
    }
}

ConfigSetting readSetting(xmlNodePtr node) {
    ConfigSetting setting;
    setting.setType(attribute(node, "type").value_or(std::string()));
    if (setting.type() == "list") {
        std::vector<std::string> values;
        for (xmlNodePtr child : childNodes(node))
            if (nodeName(child) == "value") values.push_back(SafeXmlParse::textOf(child));
        setting.setValues(std::move(values));
    } else {
        auto children = childNodes(node);
        if (!children.empty()) setting.setValue(SafeXmlParse::textOf(children.front()));
    }
    return setting;
}

// Every setting of the name, not only the one that is read: a stale
// duplicate left behind would come back for a reader that keeps the first.
std::vector<xmlNodePtr> settingsNamed(xmlDocPtr doc, const std::string& key) {
    std::vector<xmlNodePtr> out;
    walkSettings(doc, [&](const std::string& name, xmlNodePtr node) {
        if (name == key) out.push_back(node);
    });
    return out;
}

// The text of the setting as the settings are read back; nothing when the
// key is not read at all.
std::optional<std::string> readBackText(xmlDocPtr doc, const std::string& key) {
    std::optional<ConfigSetting> found;
    walkSettings(doc, [&](const std::string& name, xmlNodePtr node) {
        if (name == key) found = readSetting(node);
    });
    if (!found) return std::nullopt;
    if (found->type() == "list") {
        if (found->values().empty()) return std::nullopt;
        return found->values().front();
    }
    return found->value().value_or(std::string());
}

std::string serialise(xmlDocPtr doc) {
    xmlChar* buffer = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &buffer, &size, "UTF-8");
    if (!buffer) fail("Cannot serialise the settings document");
    std::string text(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
    xmlFree(buffer);
    return text;
}

bool isCredentialKey(const std::string& key) {
    for (const char* k : kCredentialKeys)
        if (key == k) return true;
    return false;
}

// The text of a scalar value; the null marker writes no text.
std::string scalarText(const SettingValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return {};
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    if (const auto* n = std::get_if<std::int64_t>(&value)) return std::to_string(*n);
    if (const auto* c = std::get_if<ConfigSetting>(&value)) return c->value().value_or(std::string());
    if (const auto* d = std::get_if<SHDate>(&value)) return DateFormat::formatDate(*d, "yyyy-MM-dd HH:mm:ss Z");
    fail("A list cannot be written into a single setting");
}

// The backup-from date as the file keeps it; a value that is no date
// leaves the text empty.
std::string backupFromText(const SettingValue& value) {
    if (const auto* d = std::get_if<SHDate>(&value)) return DateFormat::formatDate(*d, kBackupFromFilePattern);
    if (std::holds_alternative<std::monostate>(value)) return {};
    std::string text = scalarText(value);
    for (const char* pattern : kBackupFromReadPatterns)
        if (auto date = DateFormat::parseDate(text, pattern))
            return DateFormat::formatDate(*date, kBackupFromFilePattern);
    return {};
}

// The texts of a list value; nothing for the null marker.
std::optional<std::vector<std::string>> listTexts(const SettingValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    if (const auto* list = std::get_if<std::vector<std::string>>(&value)) return *list;
    if (const auto* c = std::get_if<ConfigSetting>(&value)) {
        if (!c->values().empty()) return c->values();
        if (c->value()) return std::vector<std::string>{*c->value()};
        return std::vector<std::string>{};
    }
    return std::vector<std::string>{scalarText(value)};
}

void fillList(xmlNodePtr setting, const std::vector<std::string>& texts) {
    auto children = childNodes(setting);
    std::size_t drop = children.size() > texts.size() ? children.size() - texts.size() : 0;
    for (std::size_t i = 0; i < drop; ++i) {
        xmlUnlinkNode(children[i]);
        xmlFreeNode(children[i]);
    }
    children.erase(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(drop));
    for (std::size_t i = 0; i < children.size() && i < texts.size(); ++i) setNodeText(children[i], texts[i]);
}

bool isUtf8Text(const std::string& text) { return TextEncoding::isXmlText(text); }

DeviceWriteError unreadableFile(const std::filesystem::path& path, const std::string& why) {
    DeviceWriteError record;
    record.localizedDescription = "The settings file could not be read";
    record.localizedFailureReason = why;
    record.userInfo = PlatformException::UserInfo{{"NSFilePath", path.string()}};
    return record;
}

}  // namespace

XMLParser::ConfigSettings XMLParser::parse(const std::string& xml) {
    ConfigSettings result;
    DocPtr doc = readSafely(xml);
    if (!doc) return result;
    try {
        walkSettings(doc.get(), [&](const std::string& name, xmlNodePtr node) { result[name] = readSetting(node); });
    } catch (const KTRVNSException&) {
        // Published where it was raised.
    } catch (const std::exception& failure) {
        KTRVNSException exception(std::string("Error while getting settings"), &failure, 9);
        ExceptionManager().publishException(exception, std::string());
    }
    return result;
}

std::optional<XMLParser::ConfigSettings> XMLParser::parsePendingBackups(const std::filesystem::path& /*file*/) {
    return std::nullopt;
}

bool XMLParser::createServiceConfigurationFile(const std::filesystem::path& path, const std::string& xmlString,
                                               const SettingsDictionary& dictionary,
                                               const std::optional<std::string>& AKEK,
                                               const std::optional<std::string>& PKEK) {
    try {
        DocPtr doc = readSafely(xmlString);
        if (!doc) return false;
        for (const auto& [key, value] : dictionary) {
            for (xmlNodePtr setting : settingsNamed(doc.get(), key)) {
                if (isCredentialKey(key)) {
                    // No value or an empty one: nothing to keep secret, and
                    // an enciphered empty text would read back as its cipher
                    // text, so the setting stays empty.
                    std::string text;
                    std::string plain = scalarText(value);
                    if (!plain.empty()) {
                        auto stored = KTSecurity::sharedInstance().encryptedCredential(plain, AKEK);
                        if (!stored) fail("A credential could not be encrypted");
                        text = *stored;
                    }
                    setFirstChildText(setting, text);
                } else if (attribute(setting, "type").value_or(std::string()) == "list") {
                    if (auto texts = listTexts(value)) fillList(setting, *texts);
                } else if (key == kBackupFromKey) {
                    setFirstChildText(setting, backupFromText(value));
                } else if (key == kBackupStateKey) {
                    setFirstChildText(setting, KTServiceSettings::backupStatusString(scalarText(value)));
                } else {
                    setFirstChildText(setting, scalarText(value));
                }
            }
        }
        auto fileText = encryptServiceSettingsText(serialise(doc.get()), PKEK);
        if (!fileText) fail("The service settings could not be encrypted");
        return AtomicFile::write(path, *fileText);
    } catch (const KTRVNSException&) {
        return false;
    } catch (const std::exception& failure) {
        KTRVNSException exception(std::string("Error while setting service settings"), &failure, 9);
        ExceptionManager().publishException(exception, std::string());
        return false;
    }
}

bool XMLParser::updateSettingsFile(const std::filesystem::path& path, const std::string& key, const std::string& value,
                                   bool isService, const std::optional<std::string>& passwordKey) {
    try {
        DeviceWriteError error;
        auto raw = AtomicFile::read(path, kMaxFileBytes, &error);
        if (!raw) {
            displayDeviceWriteErrorMessage(&error);
            return false;
        }
        std::optional<std::string> text = isService ? decryptServiceSettingsText(*raw, passwordKey) : raw;
        if (!text) {
            error = unreadableFile(path, "The settings file does not decrypt with the given key");
            displayDeviceWriteErrorMessage(&error);
            return false;
        }
        DocPtr doc = readSafely(*text);
        if (!doc) {
            error = unreadableFile(path, "The settings file is not settings XML");
            displayDeviceWriteErrorMessage(&error);
            return false;
        }
        const std::string newText =
            isService && key == kBackupStateKey ? KTServiceSettings::backupStatusString(value) : value;
        const auto settings = settingsNamed(doc.get(), key);
        for (xmlNodePtr setting : settings) setFirstChildText(setting, newText);
        std::string xml = serialise(doc.get());
        // A setting that was found must read back as written, or the update
        // changed nothing anyone will see.
        if (!settings.empty()) {
            DocPtr written = readSafely(xml);
            if (!written || readBackText(written.get(), key) != newText) fail("The new value does not read back");
        }
        std::optional<std::string> out = isService ? encryptServiceSettingsText(xml, passwordKey) : xml;
        if (!out) fail("The settings could not be encrypted");
        if (!AtomicFile::write(path, *out, &error)) {
            displayDeviceWriteErrorMessage(&error);
            return false;
        }
        return true;
    } catch (const std::exception& failure) {
        try {
            KTRVNSException exception(std::string("Can not write data to device while updating device"), &failure, 21);
            ExceptionManager().logException(exception);
        } catch (const std::exception&) {
            // The error log cannot be written: the false result reports the failure.
        }
        return false;
    }
}

void XMLParser::displayDeviceWriteErrorMessage(const DeviceWriteError* error) {
    try {
        PlatformException inner(error ? std::optional<std::string>(error->localizedDescription) : std::nullopt,
                                error ? error->localizedFailureReason : std::nullopt,
                                error ? error->userInfo : std::nullopt);
        KTRVNSException exception(std::string("Can not write data to device while updating device"), &inner, 21);
        ExceptionManager().logException(exception);
    } catch (const std::exception&) {
        // Reporting a failed write must not fail the caller.
    }
}

std::optional<std::string> XMLParser::encryptServiceSettingsText(const std::string& xml,
                                                                 const std::optional<std::string>& salt) {
    auto cipher = KTSecurity::sharedInstance().encryptedDataV2(Crypto::toBytes(xml), std::nullopt, salt, 256, 2);
    if (!cipher) return std::nullopt;
    return Crypto::base64Encode(*cipher, Crypto::Base64Lines::CrLf64);
}

std::optional<std::string> XMLParser::decryptServiceSettingsText(const std::string& fileText,
                                                                 const std::optional<std::string>& salt) {
    Crypto::Bytes cipher = Crypto::base64DecodeLenient(fileText);
    if (cipher.empty()) return std::nullopt;
    auto plain = KTSecurity::sharedInstance().decryptedDataV2(cipher, std::nullopt, salt, 256, 2);
    if (!plain) return std::nullopt;
    std::string text = Crypto::toString(*plain);
    if (!isUtf8Text(text)) return std::nullopt;
    return text;
}

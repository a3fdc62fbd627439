/*
 * Loads the values the cipher code depends on from a settings XML file and shares one immutable
 * set across the process. A first call of current() takes the path from resourcePath(), and
 * loadFromFile() reads the bytes, collects the name and value pairs and refuses the file unless
 * the three required values pass their checks. The result is kept in a global pointer under a
 * mutex, and install() replaces that pointer.
 */
#include "common/KTSecuritySettings.h"

#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/SafeXmlParse.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace {

// Guards g_current and stays held during the first load, so threads that arrive together wait and
// then get the same object.
std::mutex g_mutex;
// Pointing to const lets callers read without the lock, and a caller's own reference outlives a
// later install().
std::shared_ptr<const KTSecuritySettings> g_current;

// Binary mode hands the parser the bytes unchanged. An empty file gives an empty text, not a
// missing one.
std::optional<std::string> readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return ss.str();
}

// The setting elements of a settings XML document, by name (values only).
std::optional<std::map<std::string, std::string>> parseSettings(const std::string& xml) {
    // The file is data; a settings file has no use for a DTD.
    auto doc = SafeXmlParse::readMemory(xml, {});
    if (!doc) return std::nullopt;
    std::map<std::string, std::string> values;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const xmlNode* appSettings =
        SafeXmlParse::firstChildNamed(SafeXmlParse::firstChildNamed(root, "Configuration"), "appSettings");
    // Without an appSettings element the map stays empty, and loadFromFile then refuses it for
    // lack of the required keys.
    for (const xmlNode* n = appSettings ? appSettings->children : nullptr; n; n = n->next) {
        if (!SafeXmlParse::isElementNamed(n, "setting")) continue;
        xmlChar* name = xmlGetProp(n, BAD_CAST "name");
        const xmlNode* value = SafeXmlParse::firstChildNamed(n, "value");
        // A repeated name keeps the value that comes last.
        if (name && value) values[reinterpret_cast<const char*>(name)] = SafeXmlParse::textOf(value);
        // xmlGetProp returns a copy that the caller must free.
        xmlFree(name);
    }
    return values;
}

// The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and pass the
// test.
bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

KTSecuritySettings::KTSecuritySettings(std::string defaultPassPhrase, std::string hostSalt,
                                       std::string initializationVector)
    : m_defaultPassPhrase(std::move(defaultPassPhrase)),
      m_hostSalt(std::move(hostSalt)),
      m_initializationVector(std::move(initializationVector)) {}

std::filesystem::path KTSecuritySettings::resourcePath() {
    return AppPaths::resourcesDir() / "KTH" / "SecuritySettings.xml";
}

std::optional<KTSecuritySettings> KTSecuritySettings::loadFromFile(const std::filesystem::path& file) {
    auto xml = readFile(file);
    if (!xml) return std::nullopt;
    auto values = parseSettings(*xml);
    if (!values) return std::nullopt;
    auto passPhrase = values->find(kDefaultPassPhraseKey);
    auto hostSalt = values->find(kHostSaltKey);
    auto iv = values->find(kInitializationVectorKey);
    if (passPhrase == values->end() || hostSalt == values->end() || iv == values->end()) return std::nullopt;
    if (passPhrase->second.empty() || hostSalt->second.empty() || !isAscii(hostSalt->second)) return std::nullopt;
    // One AES block is 16 bytes, and the ASCII test makes bytes and characters the same count.
    if (iv->second.size() != 16 || !isAscii(iv->second)) return std::nullopt;
    KTSecuritySettings settings(passPhrase->second, hostSalt->second, iv->second);
    // An empty optional value counts as absent, so its accessor gives no value instead of an empty
    // text.
    auto optionalValue = [&](const char* key) -> std::optional<std::string> {
        auto found = values->find(key);
        if (found == values->end() || found->second.empty()) return std::nullopt;
        return found->second;
    };
    settings.setHostControllerKeys(optionalValue(kContentKeySaltKey), optionalValue(kBuiltInPassPhraseKey),
                                   optionalValue(kBuiltInContentKeyKey));
    return settings;
}

void KTSecuritySettings::setHostControllerKeys(std::optional<std::string> contentKeySalt,
                                               std::optional<std::string> builtInPassPhrase,
                                               std::optional<std::string> builtInContentKey) {
    m_contentKeySalt = std::move(contentKeySalt);
    m_builtInPassPhrase = std::move(builtInPassPhrase);
    m_builtInContentKey = std::move(builtInContentKey);
}

std::shared_ptr<const KTSecuritySettings> KTSecuritySettings::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // A failed load leaves the pointer null, so the next call tries the file again.
    if (!g_current) {
        auto file = resourcePath();
        if (auto loaded = loadFromFile(file))
            g_current = std::make_shared<const KTSecuritySettings>(std::move(*loaded));
        else
            Console::log("Security settings could not be read from " + file.string());
    }
    return g_current;
}

void KTSecuritySettings::install(std::shared_ptr<const KTSecuritySettings> settings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_current = std::move(settings);
}

#include "host/PluginRepository.h"

#include "common/KTServiceSettings.h"
#include "common/SafeXmlReader.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVNSException.h"
#include "host/BackupEngine.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/SafeXmlParse.h"
#include "plugincore/IPlugin.h"
#include "plugincore/PluginExport.h"

#include <dlfcn.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char* const kInfoFileName = "Info.xml";
const char* const kLoadErrorMessage = "Error during load plugin";
constexpr std::int32_t kLoadErrorCode = 4;
// An Info.xml is a few lines; anything much larger is not one.
constexpr std::uintmax_t kMaxInfoBytes = 64 * 1024;

std::mutex g_sharedLock;
std::shared_ptr<PluginRepository> g_shared;

// Why one bundle could not be loaded; becomes the inner exception of the
// logged load error.
class BundleLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string sourceFileName() { return fs::path(__FILE__).filename().string(); }

void traceNoPluginClass() { Console::log("[" + sourceFileName() + "] loadPlugins: Unable to get Plugin class"); }

// Every bundle below `root`, as the Mac's directory enumeration on HFS+ gives
// them: names sorted, each folder before its contents, nested bundles
// included. Links to folders are not followed, so a link loop cannot
// trap the walk (a link named *.bundle is still offered as a bundle).
void collectBundles(const fs::path& root, const fs::path& relative, std::vector<fs::path>& out, int depth) {
    // Far deeper than any real layout; only guards against pathological trees.
    if (depth > 64) return;
    std::error_code ec;
    fs::directory_iterator it(root / relative, ec);
    if (ec) return;
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    for (const auto& entry : entries) {
        fs::path rel = relative / entry.path().filename();
        if (entry.path().extension() == ".bundle") out.push_back(rel);
        std::error_code typeEc;
        if (entry.is_directory(typeEc) && !entry.is_symlink(typeEc)) collectBundles(root, rel, out, depth + 1);
    }
}

std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string childText(const xmlNode* parent, const char* name) {
    for (const xmlNode* child = parent->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, BAD_CAST name) != 0) continue;
        return trimmed(SafeXmlParse::textOf(child));
    }
    return {};
}

struct BundleInfo {
    std::string principalClass;
    std::string module;
};

BundleInfo readInfo(const fs::path& bundle) {
    fs::path infoPath = bundle / kInfoFileName;
    std::error_code ec;
    if (!fs::is_regular_file(infoPath, ec))
        throw BundleLoadError("no " + std::string(kInfoFileName) + " in " + bundle.string());
    auto size = fs::file_size(infoPath, ec);
    if (ec || size > kMaxInfoBytes) throw BundleLoadError("unreadable " + infoPath.string());
    std::ifstream in(infoPath, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) throw BundleLoadError("unreadable " + infoPath.string());

    std::string error;
    XmlDocPtr doc = SafeXmlReader::readDocument(text, SafeXmlReader::Options{false}, &error);
    if (!doc) throw BundleLoadError("malformed " + infoPath.string() + ": " + error);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root || xmlStrcmp(root->name, BAD_CAST "Bundle") != 0) {
        throw BundleLoadError("no Bundle element in " + infoPath.string());
    }
    return BundleInfo{childText(root, "PrincipalClass"), childText(root, "Module")};
}

// The module must be a plain file name of a regular file that really lies in
// the bundle folder: no separators, no "." or "..", no control characters,
// and no link that leads elsewhere.
fs::path modulePath(const fs::path& bundle, const std::string& name) {
    bool plain = !name.empty() && name != "." && name != "..";
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) plain = false;
    }
    if (!plain) throw BundleLoadError("module name is not a plain file name inside " + bundle.string());
    fs::path path = bundle / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw BundleLoadError("no module file " + path.string());
    fs::path real = fs::canonical(path, ec);
    fs::path realBundle = ec ? fs::path() : fs::canonical(bundle, ec);
    if (ec || real.parent_path() != realBundle) {
        throw BundleLoadError("module " + path.string() + " resolves outside its bundle");
    }
    return real;
}

void logLoadFailure(const std::exception& cause) {
    KTRVNSException wrapped(kLoadErrorMessage, &cause, kLoadErrorCode);
    ExceptionManager().logException(wrapped);
}

}  // namespace

PluginRepository::PluginRepository() = default;

std::shared_ptr<PluginRepository> PluginRepository::sharedInstance() {
    std::lock_guard<std::mutex> lock(g_sharedLock);
    if (!g_shared) g_shared = std::make_shared<PluginRepository>();
    return g_shared;
}

void PluginRepository::setSharedInstance(std::shared_ptr<PluginRepository> repository) {
    std::lock_guard<std::mutex> lock(g_sharedLock);
    g_shared = std::move(repository);
}

fs::path PluginRepository::plugInsFolder() const {
    std::shared_lock lock(m_lock);
    return m_plugInsFolder ? *m_plugInsFolder : AppPaths::plugInsDir();
}

void PluginRepository::setPlugInsFolder(std::optional<fs::path> folder) {
    std::unique_lock lock(m_lock);
    m_plugInsFolder = std::move(folder);
}

void PluginRepository::setBackupEventDelegate(BackupEventDelegate* eventDelegate) {
    std::unique_lock lock(m_lock);
    m_pEventDelegate = eventDelegate;
}

BackupEventDelegate* PluginRepository::eventDelegate() {
    {
        std::shared_lock lock(m_lock);
        if (m_pEventDelegate) return m_pEventDelegate;
    }
    return BackupEngine::sharedBackupEngine();
}

void PluginRepository::loadPlugins(const std::shared_ptr<Settings>& /*appSettings*/) {
    fs::path folder = plugInsFolder();
    std::vector<fs::path> bundles;
    collectBundles(folder, fs::path(), bundles, 0);
    for (const auto& relative : bundles) {
        // One bundle's failure is logged and skipped: the services of the
        // other bundles must stay available.
        try {
            std::shared_ptr<IPlugin> plugin = loadBundle(folder / relative);
            std::string id = plugin->getId();
            if (id.empty()) throw BundleLoadError("plug-in in " + (folder / relative).string() + " gives no id");
            auto decorator = std::make_shared<PluginDecorator>(std::move(plugin), false);
            std::unique_lock lock(m_lock);
            m_pPlugins[id] = std::move(decorator);
        } catch (const std::exception& failure) {
            logLoadFailure(failure);
        } catch (...) {
            logLoadFailure(BundleLoadError("unknown failure while loading " + (folder / relative).string()));
        }
    }
}

std::shared_ptr<IPlugin> PluginRepository::loadBundle(const fs::path& bundlePath) {
    BundleInfo info = readInfo(bundlePath);
    fs::path module = modulePath(bundlePath, info.module);

    // Cleared first so that a failure below reports this call's error.
    dlerror();
    // Never closed: the facade's code must outlive the facade, which lives
    // until the process ends.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        throw BundleLoadError("cannot open " + module.string() + ": " + (why ? why : "unknown error"));
    }
    auto factory = reinterpret_cast<SHCreatePluginFunction>(dlsym(handle, kSHPluginFactorySymbol));
    if (info.principalClass.empty() || !factory) {
        traceNoPluginClass();
        throw BundleLoadError("no plug-in class in " + bundlePath.string());
    }
    Console::log(info.principalClass);

    std::shared_ptr<IPlugin> plugin(factory(info.principalClass.c_str()));
    if (!plugin) {
        traceNoPluginClass();
        throw BundleLoadError("module of " + bundlePath.string() + " makes no " + info.principalClass);
    }
    plugin->initialize();
    plugin->setBackupEventDelegate(eventDelegate());
    return plugin;
}

bool PluginRepository::getPlugin(std::shared_ptr<IPlugin>& slot, const std::string& serviceId) {
    std::shared_lock lock(m_lock);
    auto it = m_pPlugins.find(serviceId);
    if (it == m_pPlugins.end() || !it->second) return false;
    slot = it->second->plugin();
    return true;
}

std::vector<std::string> PluginRepository::getPluginNames() {
    std::vector<std::shared_ptr<IPlugin>> loaded;
    {
        std::shared_lock lock(m_lock);
        for (const auto& [id, decorator] : m_pPlugins) {
            if (decorator && decorator->plugin()) loaded.push_back(decorator->plugin());
        }
    }
    // Asked outside the lock: a plug-in's answer must not be able to block lookups.
    std::vector<std::string> names;
    names.reserve(loaded.size());
    for (const auto& plugin : loaded) names.push_back(plugin->getName());
    return names;
}

bool PluginRepository::isPluginLocked(const std::string& serviceId) {
    std::shared_lock lock(m_lock);
    auto it = m_pPlugins.find(serviceId);
    return it != m_pPlugins.end() && it->second && it->second->isLocked();
}

void PluginRepository::lockPlugin(const std::string& serviceId) {
    std::unique_lock lock(m_lock);
    auto it = m_pPlugins.find(serviceId);
    if (it != m_pPlugins.end() && it->second) it->second->setIsLocked(true);
}

void PluginRepository::releasePlugin(const std::string& serviceId) {
    std::unique_lock lock(m_lock);
    auto it = m_pPlugins.find(serviceId);
    if (it != m_pPlugins.end() && it->second) it->second->setIsLocked(false);
}

void PluginRepository::unloadAllPlugins() {
    std::unique_lock lock(m_lock);
    m_pPlugins.clear();
}

void PluginRepository::unloadPlugin(const std::shared_ptr<KTServiceSettings>& settings) {
    if (!settings) return;
    // Looked up under the "service.name" entry of the settings dictionary
    // while the map is keyed by service id; a service's settings object keeps
    // its name in a typed field, so in practice nothing is removed.
    const auto& dictionary = settings->settings();
    auto entry = dictionary.find(kServiceNameKey);
    if (entry == dictionary.end()) return;
    const auto* name = std::get_if<std::string>(&entry->second);
    if (!name) return;
    std::unique_lock lock(m_lock);
    m_pPlugins.erase(*name);
}

PluginRepository::PluginMap PluginRepository::plugins() {
    std::shared_lock lock(m_lock);
    return m_pPlugins;
}

void PluginRepository::setPlugins(PluginMap plugins) {
    std::unique_lock lock(m_lock);
    m_pPlugins = std::move(plugins);
}

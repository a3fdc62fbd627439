/*
 * Holds the paths of the support and plug-in folders and creates either folder on request. The
 * constructor derives both paths together; after that each is set and read on its own. Creating
 * and checking fetch a copy of the path through the locking getter, so m_mutex is not held during
 * the disk access.
 */
#include "common/KTRVSupportFolder.h"

#include "platform/AppPaths.h"
#include "platform/Console.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {
// Guards only the g_instance pointer; each object's paths have their own m_mutex.
std::mutex g_instanceMutex;
std::shared_ptr<KTRVSupportFolder> g_instance;

bool somethingExistsAt(const std::string& path) {
    std::error_code ec;
    // With ec the check does not throw; an error counts as absent, so createFolder goes on to try.
    return !path.empty() && fs::exists(fs::path(path), ec);
}

// Creates the folder and its missing parents unless something is already
// there; the console gets the given line when that fails.
void createFolder(const std::string& path, const char* failureLine) {
    if (somethingExistsAt(path)) return;
    std::error_code ec;
    // An empty path gets here because somethingExistsAt reports it as absent.
    if (path.empty()) {
        Console::log(failureLine);
        return;
    }
    fs::create_directories(fs::path(path), ec);
    if (ec) Console::log(failureLine);
}
}  // namespace

std::shared_ptr<KTRVSupportFolder> KTRVSupportFolder::sharedController() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance) g_instance = std::make_shared<KTRVSupportFolder>();
    return g_instance;
}

void KTRVSupportFolder::resetSharedController() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    // Callers still holding the old pointer keep that object and its paths alive.
    g_instance.reset();
}

KTRVSupportFolder::KTRVSupportFolder() {
    const fs::path support = AppPaths::configDir();
    _supportFolder = support.string();
    _pluginFolder = (support / "PlugIns").string();
}

std::string KTRVSupportFolder::supportFolder() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return _supportFolder;
}

void KTRVSupportFolder::setSupportFolder(std::string path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The plug-in path does not follow; moving both folders takes both setters.
    _supportFolder = std::move(path);
}

std::string KTRVSupportFolder::pluginFolder() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return _pluginFolder;
}

void KTRVSupportFolder::setPluginFolder(std::string path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    _pluginFolder = std::move(path);
}

void KTRVSupportFolder::createSupportFolder() { createFolder(supportFolder(), "Error creating app-support folder"); }

void KTRVSupportFolder::createPluginFolder() {
    createFolder(pluginFolder(), "Error creating app-support-plugin folder");
}

bool KTRVSupportFolder::isSupportFolderCreated() const { return somethingExistsAt(supportFolder()); }

bool KTRVSupportFolder::isPluginFolderCreated() const { return somethingExistsAt(pluginFolder()); }

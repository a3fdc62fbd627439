#pragma once
#include "host/PluginDecorator.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

class IPlugin;
class BackupEventDelegate;
class Settings;
class KTServiceSettings;

// The process-wide registry of the plug-ins: at start it loads every bundle
// below the plug-in folder, makes one facade per bundle, makes the backup
// engine the receiver of its events and keeps it under the service id it
// reports. Everything else reaches a plug-in only through getPlugin.
//
// A bundle is a folder "<Name>.bundle" anywhere below the plug-in folder
// (nested bundles count too) holding:
//   Info.xml   <Bundle><PrincipalClass>Name</PrincipalClass>
//                      <Module>libName.so</Module></Bundle>
//   the module, a plain file name inside the bundle folder, which exports
//              the factory of PluginExport.h;
//   the plug-in's own configuration, read by the plug-in.
// Modules are opened with dlopen(RTLD_NOW | RTLD_LOCAL) and stay loaded until
// the process ends. A bundle that cannot be loaded (no readable Info.xml, a
// module outside the bundle or missing, no factory, no object, a failure in
// initialize, no id) is written to the error log and skipped; the others
// still load.
//
// The map is filled once by loadPlugins on the main thread and only read
// afterwards; reads and writes still take the repository's lock so that a
// lookup never sees a half-filled map.
class PluginRepository {
public:
    using PluginMap = std::map<std::string, std::shared_ptr<PluginDecorator>>;

    // Creates the empty map.
    PluginRepository();
    PluginRepository(const PluginRepository&) = delete;
    PluginRepository& operator=(const PluginRepository&) = delete;

    // The process-wide repository, created on first use.
    static std::shared_ptr<PluginRepository> sharedInstance();
    // Tests: replaces the process-wide repository; null makes the next
    // sharedInstance create a fresh one.
    static void setSharedInstance(std::shared_ptr<PluginRepository> repository);

    // Loads every bundle below plugInsFolder() in the file system's listing
    // order. appSettings is not used. Each plug-in gets, in this order:
    // construction, initialize, setBackupEventDelegate with the process-wide
    // backup engine, getId. A later plug-in reporting an id already present
    // replaces the earlier one.
    void loadPlugins(const std::shared_ptr<Settings>& appSettings);

    // True with slot set to the plug-in of serviceId when one is loaded;
    // false with slot untouched otherwise.
    bool getPlugin(std::shared_ptr<IPlugin>& slot, const std::string& serviceId);

    // getName of every loaded plug-in, in the map's order.
    std::vector<std::string> getPluginNames();

    bool isPluginLocked(const std::string& serviceId);
    void lockPlugin(const std::string& serviceId);
    void releasePlugin(const std::string& serviceId);

    // Empties the map (the modules stay loaded).
    void unloadAllPlugins();
    // Looks the entry up by the settings' "service.name" rather than by an
    // id, so a service whose name differs from its id stays loaded.
    void unloadPlugin(const std::shared_ptr<KTServiceSettings>& settings);

    PluginMap plugins();
    void setPlugins(PluginMap plugins);

    // The folder searched for bundles: AppPaths::plugInsDir() unless set.
    std::filesystem::path plugInsFolder() const;
    // Tests: another folder to search; nothing restores the default.
    void setPlugInsFolder(std::optional<std::filesystem::path> folder);

    // The receiver given to every plug-in at load: the process-wide backup
    // engine unless set. Tests may set another one; null restores the engine.
    void setBackupEventDelegate(BackupEventDelegate* eventDelegate);

private:
    std::shared_ptr<IPlugin> loadBundle(const std::filesystem::path& bundlePath);
    BackupEventDelegate* eventDelegate();

    mutable std::shared_mutex m_lock;
    PluginMap m_pPlugins;
    std::optional<std::filesystem::path> m_plugInsFolder;
    BackupEventDelegate* m_pEventDelegate = nullptr;
};

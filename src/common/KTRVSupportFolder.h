#pragma once
#include <memory>
#include <mutex>
#include <string>

// The application's support folder and the plug-in folder inside it.
//
// The installed application folder may be read-only, so the support folder
// is the user's writable application folder, $XDG_CONFIG_HOME/Stratoharbor
// (AppPaths::configDir()), and the plug-in folder is its "PlugIns" folder.
// One process-wide instance, made on first use.
class KTRVSupportFolder {
public:
    // The process-wide instance; thread-safe.
    static std::shared_ptr<KTRVSupportFolder> sharedController();
    // Drops the process-wide instance so that the next sharedController()
    // reads the user's folders again (tests change XDG_CONFIG_HOME).
    static void resetSharedController();

    // Takes the folders from AppPaths::configDir().
    KTRVSupportFolder();

    std::string supportFolder() const;
    void setSupportFolder(std::string path);
    std::string pluginFolder() const;
    void setPluginFolder(std::string path);

    // Create the folder with every missing parent when nothing exists at its
    // path; a failure is written to the console.
    void createSupportFolder();
    void createPluginFolder();

    // Whether anything exists at the folder's path.
    bool isSupportFolderCreated() const;
    bool isPluginFolderCreated() const;

private:
    mutable std::mutex m_mutex;
    std::string _supportFolder;
    std::string _pluginFolder;
};

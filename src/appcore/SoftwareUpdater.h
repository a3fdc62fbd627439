#pragma once
#include "platform/DateFormat.h"
#include "platform/MainThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class SoftwareUpdater;

// One update offered by the feed.
struct SoftwareUpdateItem {
    std::string title;
    // The version users see ("sparkle:shortVersionString"); compared with
    // the running version.
    std::string displayVersionString;
    // The build version ("sparkle:version"); carried only.
    std::string versionString;
    // The update file ("enclosure" url) and its size in bytes (0: not given).
    std::string fileURL;
    std::uint64_t contentLength = 0;
    // SHA-256 of the update file, lower-case hexadecimal.
    std::string sha256;
    // Every text of the item by name (element names and "enclosure.<attribute>"),
    // handed to the application with the "update found" announcement.
    std::map<std::string, std::string> propertiesDictionary;
};

// The questions the updater asks and the news it tells, always on the main
// thread. Every operation has a default so a delegate answers only what it
// cares about.
class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;

    // Asked by start() when automatic checks were never switched on or off:
    // true means the user should be asked, which this updater cannot do, so
    // automatic checks then stay off.
    virtual bool updaterShouldPromptForPermissionToCheckForUpdates(SoftwareUpdater* updater) {
        (void)updater;
        return false;
    }
    virtual void updaterDidFinishLoadingAppcast(SoftwareUpdater* updater) { (void)updater; }
    // The feed could not be fetched or read: nothing is known about updates.
    virtual void updaterDidFailToLoadAppcast(SoftwareUpdater* updater, const std::string& error) {
        (void)updater;
        (void)error;
    }
    virtual void updaterDidFindValidUpdate(SoftwareUpdater* updater, const SoftwareUpdateItem& item) {
        (void)updater;
        (void)item;
    }
    virtual void updaterDidNotFindUpdate(SoftwareUpdater* updater) { (void)updater; }
    // Asked once the update file is downloaded and its digest checked: true
    // installs it now, false holds it until installUpdatesIfAvailable().
    virtual bool updaterShouldInstallUpdate(SoftwareUpdater* updater, const SoftwareUpdateItem& item) {
        (void)updater;
        (void)item;
        return true;
    }
    // Asked after a successful install: true keeps the relaunch until the
    // delegate runs the invocation (once), false relaunches at once.
    virtual bool updaterShouldPostponeRelaunchForUpdate(SoftwareUpdater* updater, const SoftwareUpdateItem& item,
                                                        std::function<void()> invocation) {
        (void)updater;
        (void)item;
        (void)invocation;
        return false;
    }
    virtual void updaterWillRelaunchApplication(SoftwareUpdater* updater) { (void)updater; }
    // A found update could not be downloaded, checked or installed.
    virtual void updaterDidAbortWithError(SoftwareUpdater* updater, const std::string& error) {
        (void)updater;
        (void)error;
    }
};

// The application's software updater: reads the update feed, picks the
// newest update, downloads it, checks its SHA-256 against the feed and asks
// its delegate before installing it.
//
// The feed is an RSS document in the appcast form:
//
//   <rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
//     <channel><item>
//       <title>Stratoharbor 1.2</title>
//       <enclosure url="https://<feed host>/<file>" length="<bytes>" type="application/octet-stream"
//                  sparkle:version="120" sparkle:shortVersionString="1.2" sparkle:sha256="<hex>"/>
//     </item></channel>
//   </rss>
//
// ("sparkle:shortVersionString" may also be a child element of the item.)
// Items without a version, a file address or a digest are skipped.
//
// Safety: the feed is fetched only over https with a verified certificate
// (system authorities, or the CA file setting); the update file only from the
// feed's own origin, also over https; redirects are not followed; feed and
// file sizes are bounded. A file whose digest differs from the feed's is
// deleted and never handed to the installer.
//
// Installing: the updater cannot replace a running installation of itself
// on Linux (the installed folder belongs to the system's package manager),
// so installing is the installer function the application sets; without
// one, an install reports that it must be done by the package manager and
// keeps the checked file. The relaunch after an install is the relauncher
// the application sets.
//
// Network work runs on a worker thread; the delegate is told and asked on
// the main thread (MainThread).
class SoftwareUpdater {
public:
    // Installs the checked file; false with a reason on failure.
    using Installer =
        std::function<bool(const SoftwareUpdateItem& item, const std::filesystem::path& file, std::string& error)>;
    using Relauncher = std::function<void()>;

    // The user default holding the time of the last check (milliseconds
    // since 1970).
    static constexpr const char* kLastCheckTimeKey = "SULastCheckTime";

    // The application's updater, made on first use.
    static SoftwareUpdater* sharedUpdater();

    SoftwareUpdater();
    ~SoftwareUpdater();
    SoftwareUpdater(const SoftwareUpdater&) = delete;
    SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

    // The user default naming a CA file that replaces the system's
    // authorities for the feed (test servers); absent or empty: the system's.
    static constexpr const char* kCAFileKey = "SUCAFile";

    // --- Settings -----------------------------------------------------------
    // Takes the feed address from the application links ("app.shUpdateURL")
    // and the CA file from the user default kCAFileKey.
    void configureFromSettings();
    SoftwareUpdaterDelegate* delegate() const { return m_delegate; }
    void setDelegate(SoftwareUpdaterDelegate* delegate) { m_delegate = delegate; }
    // The feed address (the application link "app.shUpdateURL").
    std::string feedURL() const;
    void setFeedURL(const std::string& url);
    // The authorities that verify the feed's certificate; empty: the system's.
    void setCAFile(const std::filesystem::path& file);
    bool automaticallyChecksForUpdates() const { return m_automaticChecks.value_or(false); }
    void setAutomaticallyChecksForUpdates(bool on);
    bool automaticallyDownloadsUpdates() const { return m_automaticDownloads; }
    void setAutomaticallyDownloadsUpdates(bool on) { m_automaticDownloads = on; }
    std::chrono::milliseconds updateCheckInterval() const { return m_interval; }
    void setUpdateCheckInterval(std::chrono::milliseconds interval);
    // The running version; by default the application's short version.
    std::string hostVersion() const;
    void setHostVersion(std::optional<std::string> version) { m_hostVersion = std::move(version); }
    // Where update files are kept; by default <state folder>/Updates.
    std::filesystem::path downloadFolder() const;
    void setDownloadFolder(std::filesystem::path folder) { m_downloadFolder = std::move(folder); }
    void setInstaller(Installer installer) { m_installer = std::move(installer); }
    void setRelauncher(Relauncher relauncher) { m_relauncher = std::move(relauncher); }
    // Bounds of the network work.
    void setMaxFeedBytes(std::size_t bytes) { m_maxFeedBytes = bytes; }
    void setMaxDownloadBytes(std::uint64_t bytes) { m_maxDownloadBytes = bytes; }
    void setNetworkTimeout(std::chrono::seconds timeout) { m_timeout = timeout; }

    // --- Work ---------------------------------------------------------------
    // Begins the automatic checks (when on): the first when the interval has
    // passed since the last check, then every interval.
    void start();
    // Ends the automatic checks; a check under way still finishes.
    void stop();
    // One check now, unless one is under way; the results come later on the
    // main thread.
    void checkForUpdatesInBackground();
    bool isChecking() const { return m_busy.load(); }
    // Installs the update held (downloading it first when needed) after
    // asking the delegate again.
    void installUpdatesIfAvailable();
    // The update found and not yet installed, if any.
    std::optional<SoftwareUpdateItem> heldUpdate() const;
    // The checked file of the held update, once downloaded.
    std::optional<std::filesystem::path> heldUpdateFile() const;
    // When the feed was last asked; nothing before the first check.
    std::optional<SHDate> lastUpdateCheckDate() const;

    // The feed's items in feed order (items without version, file address or
    // digest left out); throws std::runtime_error for a text that is not an
    // RSS feed.
    static std::vector<SoftwareUpdateItem> parseAppcast(const std::string& xml);

private:
    struct Shared;

    void scheduleNextCheck(std::chrono::milliseconds delay);
    void runWorker(std::function<void()> work);
    void feedLoaded(std::optional<SoftwareUpdateItem> newest, const std::string& error);
    void startDownload();
    void downloadFinished(const std::filesystem::path& file, const std::string& error);
    void askToInstall();
    void install();

    SoftwareUpdaterDelegate* m_delegate = nullptr;
    std::shared_ptr<Shared> m_shared;  // settings the worker reads, alive flag
    std::optional<bool> m_automaticChecks;
    bool m_automaticDownloads = false;
    std::chrono::milliseconds m_interval{std::chrono::hours(24)};
    std::optional<std::string> m_hostVersion;
    std::filesystem::path m_downloadFolder;
    Installer m_installer;
    Relauncher m_relauncher;
    std::size_t m_maxFeedBytes = 1024 * 1024;
    std::uint64_t m_maxDownloadBytes = 512ull * 1024 * 1024;
    std::chrono::seconds m_timeout{60};

    bool m_started = false;
    MainThread::TimerId m_timer = 0;
    std::atomic<bool> m_busy{false};
    std::thread m_worker;
    std::optional<SoftwareUpdateItem> m_held;
    std::optional<std::filesystem::path> m_heldFile;
};

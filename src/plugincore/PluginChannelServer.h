#pragma once
#include "common/DriveFileSystem.h"
#include "common/DriveLock.h"
#include "common/FileHandle.h"
#include "common/HostService.h"
#include "common/IHostService.h"
#include "common/SafeXmlReader.h"
#include "plugincore/PluginCoreExport.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Kelvoda_Plugin_Core {

// The end of the plug-in channel that touches the drive. It keeps every file
// open under a handle chosen by the plug-in, turns the plug-in's relative
// paths into paths on the drive (names encoded on a protected drive), drives
// the device file service for each operation, hands item entries to the
// Data.xml of their folder, replaces placeholder tokens by the culture's
// texts, and keeps the service's "stats.txt" in step with every file it
// closes or deletes.
//
// A full server is one run of a backup: it opens by mending damaged
// catalogues and replaying what an interrupted run left in the folders'
// catalogue journals (on a thread of its own, while the plug-in signs in and
// lists: every operation on the drive waits until that is done), and its end
// (flushCatalogue, or freeing it) writes every folder's catalogue kept in
// memory. Its statistics are counted in memory and written with each
// catalogue rewrite and at the end of the run, not for every file.
//
// Paths are confined to the plug-in root: in a relative path, empty, "."
// and ".." components and "\", NUL and control characters are mapped away
// before use, and absolute folder paths must lie inside the root.
//
// Statuses: 1 success, 0 failure by exception, -1 error (the device file
// service's "153_..." drive gone and "154_..." drive full pass through
// unchanged). Each operation's error text becomes empty on success and the
// failing result's toString() otherwise. Nothing throws.
//
// The open-file table and the statistics file are guarded, so the backup
// thread and download threads may call at once. Freeing the server closes
// every file still open on it (those files are never counted in).
class KTRV_CORE_API PluginChannelServer {
public:
    using Buffer = IHostService::Buffer;
    using LanguageResources = std::map<std::string, std::string>;

    // Only the empty open-file table.
    PluginChannelServer();
    // A light server for the statistics only: the root and the extension
    // lists; no device file service and no culture texts.
    PluginChannelServer(std::string pluginRoot, std::optional<std::string> culture);
    // The full server of one backup: a HostService for the drive (index
    // page template "<resources>/Settings/IndexTemplate.htm") and the
    // culture's texts.
    PluginChannelServer(std::string pluginRoot, std::string CEK, bool deviceLocked, std::string mount,
                        std::string culture);
    ~PluginChannelServer();
    PluginChannelServer(const PluginChannelServer&) = delete;
    PluginChannelServer& operator=(const PluginChannelServer&) = delete;

    // ---- the start's catalogue work
    // Returns once the start's work (and the tasks queued after it) is done;
    // at once on the thread doing it.
    void waitForStartWork();
    // Runs task after the start's work, on its thread and in the order
    // queued; at once when that work is done already.
    void afterStartWork(std::function<void()> task);

    // ---- properties
    std::shared_ptr<IHostService> hostService() const;
    void setHostService(std::shared_ptr<IHostService> hostService);
    std::string pluginRoot() const;
    void setPluginRoot(std::string pluginRoot);
    // Declared for compatibility; the content key goes to the device file
    // service only.
    std::string CEKey() const;
    void setCEKey(std::string key);
    LanguageResources languageResources() const;
    void setLanguageResources(LanguageResources resources);
    bool isDeviceLocked() const;
    void setIsDeviceLocked(bool locked);
    // The drive's mount point; the product folder is "<mount>/Stratoharbor".
    std::string mountPoint() const;
    void setMountPoint(std::string mountPoint);

    // Asks the device file service for the culture's texts; none on failure.
    void loadLanguageResoucesWithCulture(const std::string& culture);

    // ---- files, folders and entries (paths relative to the plug-in root)
    int createFile(const std::string& path, long filePointer, std::string& error);
    int writeFile(long filePointer, const Buffer& data, bool shouldUpdateExtension, std::string& error);
    // Before a download's body is read: 1 when a file of its declared length
    // fits the drive's file system, 0 with the error text and error-log line
    // of a write refused as too large otherwise (nothing is written).
    int checkFileLength(long filePointer, std::uint64_t bytes, std::string& error);
    // For a plug-in that writes an item's file itself: the largest file it
    // may write on a drive of that file system (the limit the channel holds
    // its own files to), nothing when the file system sets none; and the
    // error text of an item refused as too large, with the error-log line
    // naming it (its path, shown relative to the plug-in root).
    static std::optional<std::uint64_t> largestFileOn(DriveFileSystem::Kind fileSystem, bool deviceLocked);
    static std::string tooLargeError(const std::string& pluginRoot, const std::string& filePath);
    int closeFile(long filePointer, const std::string& dataXML, std::string& error);
    // Closes and deletes the file open under the handle; the handle is
    // forgotten once the file is gone.
    int deleteFile(long filePointer, std::string& error);
    int deleteFileWithPath(const std::string& path, std::string& error);
    int renameFile(const std::string& oldPath, const std::string& newName, std::string& error);
    int renameDirectory(const std::string& oldPath, const std::string& newName, std::string& error);
    // Whether the drive holds something at the folder path (localised, as
    // the folder steps take it: encoded on a protected drive, made valid on
    // FAT and exFAT).
    bool isFolderStored(const std::string& path) const;
    int createDirectory(const std::string& path, std::string& error);
    int deleteDirectory(const std::string& path, std::string& error);
    // folderPath is absolute and must lie inside the plug-in root.
    int writeFolderDataXML(const std::string& folderPath, const std::string& data, std::string& error);
    // xmlData: the entry followed by its folder (relative to the product
    // folder, first component the service's folder).
    int writeDataFile(long filePointer, const std::string& xmlData, std::string& error);

    // The start of a run: every copy an earlier run left set aside in the
    // plug-in root (a name ending in the suffix, SetAsideCopies::originalOf)
    // is settled: it goes when a file stands under its name and is put back
    // under the name when none does. Only the folder's one writer does it.
    // The number of copies settled.
    int settleSetAsideCopies(const std::string& suffix);

    // Does nothing; answers true.
    bool writeFileWithPath(const Buffer& data, const std::string& path, std::string& error);
    // Answers true.
    bool fileManager(const void* fileManager, const std::string& path) const;

    // The end of the run: every folder's Data.xml and pages, and stats.txt,
    // written from memory. The status of the catalogue's writes (1 when
    // there is nothing to write).
    int flushCatalogue(std::string& error);

    // ---- texts
    // Every token of the culture's texts replaced by its text.
    std::string culturedValueString(const std::string& text) const;
    // The entry with the tokens of its chosen elements replaced; nothing
    // when the text is not well-formed XML.
    std::optional<std::string> culturedDataXMLValue(const std::string& dataXML) const;
    // The same with the entry's element as the pass leaves it, detached:
    // what parsing the text gives (both come from parsed texts). With the
    // element, both are without blank text between elements (the
    // catalogue's form).
    struct CulturedEntry {
        std::string text;
        XmlNodePtr element;
    };
    std::optional<CulturedEntry> culturedEntry(const std::string& dataXML, bool withElement = true) const;
    // The two ways culturedEntry takes with the element: a tidy entry (what
    // the item templates write) read by hand, none for any other; and the
    // parser's way, for every entry.
    std::optional<CulturedEntry> culturedTidyEntry(const std::string& dataXML) const;
    std::optional<CulturedEntry> culturedParsedEntry(const std::string& dataXML, bool withElement) const;
    // The open-file table's key of a handle ("%ld").
    static std::string filePointerKey(long filePointer);
    // The table entry of a handle, or none.
    std::shared_ptr<FileHandle> fileHandleFor(long filePointer) const;

    // ---- statistics ("stats.txt" in the plug-in root)
    // Counts the file at the absolute path in (isFileDeleted false) or out.
    void updateStats(const std::string& filePath, bool isFileDeleted);
    // The text with count added to the pair dataType ("IMAGES.SIZE"); a sum
    // below zero keeps the old value, 0 is written as 0.
    // A server of a run writes the counts kept in memory (nothing when
    // nothing changed); the statistics-only server writes at every update.
    void writePendingStats();
    std::string updateStatValues(const std::string& text, std::int64_t count, const std::string& dataType) const;
    // "IMAGES", "VIDEOS", "CONTACTS", "MESSAGES", "POSTS" or "DOCS".
    std::string getDataType(const std::string& extension, bool isFileRemaned) const;
    void populateFileExtentions();
    std::vector<std::string> imageExtensions() const;
    std::vector<std::string> videoExtensions() const;

private:
    std::shared_ptr<IHostService> host() const;
    // Takes (or shares) the service folder's writer lock; false when another
    // process holds it.
    bool takeFolderLock();
    // Whether `adding` more bytes keep the open file within what the drive's
    // file system holds; counts them when they do.
    bool fitsFileSystem(long filePointer, const FileHandle& entry, std::size_t adding);
    // The largest file the plug-in may write on this drive; nothing when the
    // file system sets no limit.
    std::optional<std::uint64_t> largestFile() const;
    // Refuses the open file as too large for the drive's file system: 0 with
    // the error text, logged with the item's path.
    int refuseTooLarge(const FileHandle& entry, std::string& error);
    // Also keeps the listing of the plug-in root that its walk found.
    void removeStaleTemporaries(HostService& service);
    std::string encodedFilePath(const std::string& relativePath) const;
    std::string encodedFolderPath(const std::string& relativePath) const;
    std::optional<std::string> fullPath(const std::string& relativePath, bool asFile, std::string& error) const;

    mutable std::mutex m_mutex;
    std::shared_ptr<IHostService> _hostService;
    std::map<std::string, std::shared_ptr<FileHandle>> _filePointers;
    std::string m_pPluginRoot;
    std::string m_pCEKey;
    std::vector<std::string> m_pImageExtensions;
    std::vector<std::string> m_pVideoExtensions;
    bool m_bIsDeviceLocked = false;
    // The drive's file system, read once when the channel opens: names and
    // file sizes are checked against it.
    DriveFileSystem::Kind m_fileSystem = DriveFileSystem::Kind::Other;
    // Bytes each open file holds on the drive so far, by file pointer.
    std::map<std::string, std::uint64_t> m_fileSizes;
    LanguageResources m_pLanguageResources;
    // The culture texts as entries use them (PluginChannelServerEntries.cpp),
    // made at their first use after each setLanguageResources.
    struct CultureTable;
    std::shared_ptr<const CultureTable> cultureTable() const;
    mutable std::shared_ptr<const CultureTable> m_cultureTable;
    std::string m_mountPoint;

    // The service folder's writer lock, shared with the run that opened the
    // channel; null when another process holds it.
    std::unique_ptr<DriveLock> m_folderLock;
    // The plug-in root's files as the channel's start found them: the
    // start-of-run sweeps read it instead of walking the folder again. The
    // set-aside sweep takes it (once).
    std::optional<HostService::FolderListing> m_startListing;

    // The start's catalogue work: its state (shared with the commit hook)
    // and its thread, joined before anything else goes.
    struct StartWork;
    std::shared_ptr<StartWork> m_startWork;
    std::thread m_startWorker;

    // The run's catalogue and its statistics (guarded by StatsFile's mutex).
    std::shared_ptr<HostService> m_catalogueHost;
    bool m_statsInMemory = false;
    std::optional<std::string> m_pendingStats;
    bool m_statsChanged = false;
    // The catalogue was rewritten: the counts go out once the operation
    // that caused it has counted its file.
    std::atomic<bool> m_statsDue{false};
    void writeStatsIfDue();
};

}  // namespace Kelvoda_Plugin_Core

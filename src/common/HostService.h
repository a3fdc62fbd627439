#pragma once
#include "common/IHostService.h"
#include "common/TextPieces.h"
#include "utility/KTNotification.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class DataXmlDocument;

// The device file service: every file and folder a backup puts on a drive is
// created, appended to, renamed, closed or deleted through it. One instance
// per plug-in channel (one backup of one service), driven from the backup
// worker thread; share it by std::shared_ptr.
//
// The service knows the drive's mount point (its product folder is
// "<mount point>/Stratoharbor"), whether the drive is protected by a device
// password, the service's content encryption key (CEK) on that drive and the
// page template's path. On a protected drive file contents are encrypted
// with the content cipher (the V2 cipher with no pass phrase, the CEK as
// salt, 128 bits, key type 1); each file stays one continuous cipher text.
//
// Every path handed in must lie inside the product folder (the plug-in
// root): paths with ".." components, paths outside the root and paths that
// pass through a symbolic link below the mount point are refused. Nothing
// that returns a KTResult throws.
//
// When data reaches the disk (a crash or an unplugged drive must never leave
// a catalogued item missing or corrupt, and nothing more is paid for):
// - a file that replaces another (Data.xml, the pages, settings) is synced
//   before it is renamed over the old one, so a reader finds the old or the
//   new bytes, never a cut file;
// - the folders' Data.xml and pages rewritten from memory are written out
//   together, at most once a second and at the end of the run: all their
//   bytes under temporary names, one syncfs, the renames, one more syncfs,
//   and only then are their journals removed;
// - an item is done for the plug-in once its row is committed in the item
//   database; before every commit the plug-in core calls syncWrites, which
//   syncs the drive's file system once (syncfs) when item files were closed
//   or catalogue entries appended to a journal since the last call (a journal
//   whose folder's Data.xml has been rewritten and synced since needs none).
//   So a committed row always finds its file and its entry on the drive, at the
//   cost of one sync per group of rows instead of several per item. A failed
//   sync (the drive gone, a write-back error) stops the commit, and the
//   items are fetched again by the next run;
// - item file chunks are not synced one by one: an item whose file is cut
//   short has no record yet, so the next run fetches it again. Large files
//   start their bytes towards the drive every few MiB (sync_file_range, no
//   waiting), which only shortens the sync before the commit;
// - nothing else is synced: a file deleted or left unfinished (a stopped
//   run, a failed download) is never recorded.
//
// The Data.xml merge, the page generation and the culture texts
// (writeDataFile, createIndexHTMFile, langaugeResourcesForCulture) are
// defined in HostServiceDataXml.cpp, the run's open folders in
// HostServiceFolders.cpp; everything else in HostService.cpp, with the
// helpers it shares in files of their own (DeviceFiles.h, ConfinedPaths.h,
// DriveTemporaries.h, KeptCopy.h, ChunkCipher.h, ItemExtensions.h).
class HostService : public IHostService {
public:
    // The regular files below a folder, each by its path relative to the
    // folder ("Album/photo.jpg"), as one walk found them.
    struct FolderListing {
        std::vector<std::string> files;
    };
    HostService(std::string serviceCEK, std::string mountPoint, bool deviceLocked, std::string htmTemplatePath);
    ~HostService() override;
    HostService(const HostService&) = delete;
    HostService& operator=(const HostService&) = delete;

    // ---- properties (the mount point may change on the main thread while
    // the backup thread reads it; all four are read and replaced atomically)
    std::string indexHTMTemplatePath() const;
    void setIndexHTMTemplatePath(std::string path);
    std::string CEKey() const;
    void setCEKey(std::string key);
    bool isDeviceLocked() const;
    void setIsDeviceLocked(bool locked);
    std::string mountpoint() const;
    void setMountpoint(std::string mountPoint);

    // Handler of "USB_MOUNT_POINT_CHANGED": its dictionary maps drive
    // identifiers to new mount points; the first entry's value is taken.
    void deviceRenamed(const KTNotification& notification);

    // ---- files and folders
    // Payload: the PlatformFileHandle open for writing on the new, empty file
    // (holding its folder open until it closes). A file with bytes already at
    // the path is never truncated: it stays until the new one closes whole.
    KTResult createFile(const std::string& path) override;
    PlatformFileHandle openFile(const std::string& path) override;
    // Appends the whole buffer (size and updatedHandle are not used) through
    // the record's open descriptor; the payload is the same record, its path
    // changed when the type fix-up renamed the file. The descriptor keeps the
    // file's folder, size and cipher state between chunks, so a chunk is one
    // write. The drive checks (153, 154) run at the first chunk (which takes
    // the create's look at the mount point when it comes within
    // kWriteCheckInterval of it), then at most every kWriteCheckInterval or
    // kWriteCheckBytes, at once when the mount point names another folder
    // than at the last check, and after a failed write.
    KTResult writeFileV2(const std::shared_ptr<FileHandle>& handle, const Buffer& buffer, std::int64_t size,
                         bool shouldUpdateExtention, std::shared_ptr<FileHandle>* updatedHandle) override;
    static constexpr std::chrono::milliseconds kWriteCheckInterval{250};
    static constexpr std::size_t kWriteCheckBytes = 4 * 1024 * 1024;
    // The earlier form of the write: same checks, the type test on every
    // call with the flag set; whole file rewritten with the older cipher.
    KTResult writeFile(const std::shared_ptr<FileHandle>& handle, const Buffer& buffer, std::int64_t size,
                       bool shouldUpdateExtention, std::shared_ptr<FileHandle>* updatedHandle) override;
    // Syncs a file written through writeFileV2 (and its folder when its name
    // is new), then closes the descriptor whatever the sync answered.
    KTResult closeFile(const PlatformFileHandle& handle) override;
    // createFile on a name that holds bytes leaves that file alone and
    // writes beside it; closeFile then puts the new file in its place when
    // it holds something. This drops such a new file instead and closes it,
    // so the earlier file stays as it was. False (nothing done) for a file
    // that replaces nothing.
    bool discardReplacement(const PlatformFileHandle& handle);
    // For a file from createFile, not yet closed: whether the name held a
    // regular file when it was made (with bytes: still there, replaced at
    // the close; empty: replaced at once). Nothing for any other handle.
    std::optional<bool> createdOverFile(const PlatformFileHandle& handle) const;
    KTResult createDirectory(const std::string& path) override;
    KTResult deleteDirectory(const std::string& path) override;
    KTResult deleteFile(const std::string& path) override;
    // Renames within the old path's folder to the new path's last component.
    KTResult renameFile(const std::string& oldPath, const std::string& newPath) override;
    bool renameDirectory(const std::string& oldPath, const std::string& newPath) override;
    bool isFileExists(const std::string& path) override;
    int setPointer(const PlatformFileHandle& handle, std::int32_t position) override;
    std::int32_t getPointer(const PlatformFileHandle& handle) override;
    std::int64_t readFile(const PlatformFileHandle& handle, Buffer& buffer, std::int64_t size) override;
    std::int64_t getLength(const PlatformFileHandle& handle) override;
    std::optional<std::vector<std::string>> listDirectory(const std::string& path) override;
    void scheduleRerun(const std::shared_ptr<KTServiceSettings>& serviceSettings,
                       const std::shared_ptr<KTDeviceSettings>& deviceSettings,
                       std::optional<SHDate> nextBackupTime) override;
    void setLockMode(bool locked) override;

    // ---- Data.xml, index.htm and culture texts (HostServiceDataXml.cpp)
    KTResult writeDataFile(const std::string& path, const std::string& dataXML, std::size_t length) override;
    // The entry taken as parsed (dataXML still goes to the journal);
    // writeDataFile comes here without it.
    KTResult writeDataEntry(const std::string& path, const std::string& dataXML, XmlNodePtr parsed) override;
    void createIndexHTMFile(const std::string& path);
    std::optional<LanguageTable> langaugeResourcesForCulture(const std::string& culture) override;

    // ---- the catalogue of a run (HostServiceDataXml.cpp)
    // writeDataFile keeps each folder's Data.xml in memory from its first
    // entry of the run on and appends each entry to the folder's journal
    // (".<Data.xml name without .xml>-journal" beside it: encrypted like
    // every file on a protected drive, a name without an extension, so the
    // viewer and the export walk pass it by). Data.xml and its pages are
    // rewritten from memory after the folder's first entry of the run, when
    // the entries added since its last rewrite reach what it held then (at
    // least 64), when entries go to a folder that is neither this
    // one nor above or below it, and in flushDataFiles; each rewrite removes
    // the journal. Due rewrites wait for the next batch, at most one a second
    // on the installed Clock (the first at once), which writes every due
    // folder out together; a folder the run has left stays in memory until
    // then. A new folder's Data.xml is first written by its batch. A journal
    // left by an interrupted run is replayed when its folder is next opened
    // (entries with an id already present replace it) and by
    // replayDataFileJournals. The files end the run with the bytes that
    // rewriting Data.xml and the pages for every entry would give.
    static constexpr std::string_view kJournalSuffix = "-journal";
    // The end of a run: every folder with entries not yet in its Data.xml
    // is rewritten and forgotten. Status 1, or the first failure.
    KTResult flushDataFiles();
    // The start of a run: replays and removes every journal left below the
    // folder (a path inside the product folder) by an interrupted run.
    // With a listing of the folder, its files are not walked again.
    void replayDataFileJournals(const std::string& folder, const FolderListing* listing = nullptr);
    // The start of a run: every Data.xml below the folder that does not
    // parse (cut, garbled, emptied, not decrypting) is kept aside beside it
    // (".Data-damaged-<UTC date and time>"), written again with the entries
    // that can still be read from it and those its journal holds, then with
    // an entry rebuilt from its row for every item of the folder that the
    // item database records and neither of them names (setItemDatabasePath),
    // and its pages are rendered again; each is reported on the console, in the
    // error log and to the repair hook. A folder first opened later in the
    // run is mended the same way. Answers how many were mended.
    // With a listing of the folder, its files are not walked again.
    int mendDataFiles(const std::string& folder, const FolderListing* listing = nullptr);
    // Told the report text of every catalogue mended.
    void setCatalogueRepairHook(std::function<void(const std::string&)> hook);
    // The service's item database (its rows rebuild the entries a damaged
    // catalogue lost, see CatalogueRowEntries); empty: none is read.
    void setItemDatabasePath(std::string path);
    std::string itemDatabasePath() const;
    // The entries a damaged catalogue lost, as the run's plug-in gives them
    // back from what the drive holds (the catalogue's kept copy, the rows and
    // the item files): the entry texts for the Data.xml at the path that the
    // ids of `held` leave out. With them, no row is marked for a resend.
    // Without a source, or when it answers nothing (no plug-in said how),
    // the rows' entries of CatalogueRowEntries.
    using LostEntriesSource = std::function<std::optional<std::vector<std::string>>(const std::string& dataPath,
                                                                                    const std::set<std::string>& held)>;
    void setLostEntriesSource(LostEntriesSource source);
    // Every Data.xml this service writes in full keeps a copy of its bytes
    // (encrypted on a protected drive, as the drive stores them) in the
    // drive's settings folder, out of the way of the viewer, the export and
    // the plug-ins: "<product>/Settings/.kept/<service folder>-<MD5 of its
    // path below the service folder>". Written at the end of the run
    // (flushDataFiles) for each folder written in it, and at its start
    // (mendDataFiles) for each sound one without a copy yet: what a later
    // repair of the catalogue reads back.
    static std::string keptCopyPathOf(const std::string& serviceFolder, const std::string& dataPath);
    // The kept copy of a service's item database: "<folder>/.<name>-kept"
    // (written by the plug-in core at the end of each run).
    static std::string keptDatabaseCopyPathOf(const std::string& databasePath);
    // Beside it, "<kept copy>.state": the database and the copy as the copy
    // left them, so that a later process's run that committed nothing keeps
    // the copy.
    static std::string keptDatabaseStatePathOf(const std::string& databasePath);
    // Removes the kept copies of a service's catalogues and item database
    // (its set-up anew, its backup deleted): they stand for what is gone.
    static void removeKeptCopies(const std::string& serviceFolder, const std::string& databasePath);
    // Called after each batch of rewrites, outside the service's locks, so
    // that what is kept beside the catalogue is written with it.
    void setDataFileFlushHook(std::function<void()> hook);

    // ---- durability
    // Item files closed and catalogue entries journaled since the last call
    // reach the drive: one syncfs of the drive's file system for all of them
    // (nothing when nothing was written, or when every folder journaled
    // since has had its Data.xml rewritten and synced). The plug-in core
    // calls it right before an item-database commit, so a committed row
    // always finds its files and its entry on the drive. True when they are
    // there; false when the drive is gone or a write-back failed (the commit
    // must not happen).
    bool syncWrites();
    // How many syncs the service made: of the drive's file system (syncWrites
    // and the catalogue's rewrites), of a file replaced whole and of a kept
    // copy of a catalogue.
    std::size_t syncsMade() const;

    // ---- drive checks
    // YES while a volume is mounted at the mount point (MountTable::isMountPoint;
    // looked at twice, a first miss waits the recheck delay before the second
    // look). A mount folder that outlived its volume is no drive.
    bool isDeviceAttached() const;
    // Utilities::isDeviceFull of the mount point, asked twice; a first YES
    // waits the recheck delay before the second answer.
    bool isDeviceFull() const;

    // A file-manager delegate answer the service never installs: YES.
    bool fileManager(const void* fileManager, const std::string& path) const;

    // ---- helpers for the Data.xml and page code
    // A path below "<mount point>/Stratoharbor/" of the current mount point or
    // of one the drive had before it was renamed, rebuilt on the current one;
    // any other path is returned as it is (and later refused).
    std::string rebasePath(const std::string& path) const;
    // Writes the whole file (on a protected drive encrypted with the content
    // cipher) under a temporary name in the same folder and renames it over
    // the path. Status 1, or 0 with a message; 153/154 as the other writes.
    // Confined to the plug-in root.
    KTResult replaceFileContents(const std::string& path, const std::string& plainBytes);
    KTResult replaceFileContents(const std::string& path, const TextPieces& plain);
    // Removes the temporary files that interrupted writes left in the folder
    // and every folder below it: this service's own (".<name>.<12 hex>.tmp")
    // and those of settings writes ("<name>.sh-tmp-<12 hex>"). Links are
    // never followed. With writtenBefore, only files last changed before that
    // time go (a write in flight now is newer). Answers how many were
    // removed; a folder that is missing or outside the root removes nothing.
    // With `remaining`, the same walk lists the regular files that stay, so
    // that the other start-of-run sweeps need no walk of their own.
    int removeStaleTemporaries(const std::string& folderPath,
                               std::optional<std::chrono::system_clock::time_point> writtenBefore = std::nullopt,
                               FolderListing* remaining = nullptr);
    // The file's bytes, decrypted on a protected drive; nothing when it is
    // missing, outside the plug-in root or does not decrypt.
    std::optional<std::string> readFileContents(const std::string& path);
    // True when the file holds exactly plainBytes (as replaceFileContents
    // would write them), so that writing them again can be left out: the
    // file is read only when its size allows that. False when it differs,
    // is missing or cannot be read, and always on FAT and exFAT drives
    // (where a crashed replacement may wait to be settled).
    bool holdsContents(const std::string& path, const std::string& plainBytes);
    bool holdsContents(const std::string& path, const TextPieces& plain);
    // "Device Locked: 0" or "Device Locked: 1".
    std::string deviceLockedContext() const;
    // The call stack of a caught failure, one frame per line.
    static std::string stackTraceOf(const std::exception& failure);

    // Tests shorten the wait between the two looks of the drive checks
    // (1 second in the product).
    static void setRecheckDelay(std::chrono::milliseconds delay);

private:
    // Keeps a damaged Data.xml aside and answers the entries still readable
    // in its text (nothing when it could not be kept aside); *report is
    // the start of what the run says about it.
    std::optional<DataXmlDocument> salvageDataFile(const std::string& dataPath, const std::string& text,
                                                   const std::string& reason, std::string* report);
    // Adds the entries of the item database's rows that the salvaged
    // document lacks and marks those rows for a full entry; answers how
    // many were added.
    std::size_t restoreEntriesFromRows(const std::string& dataPath, DataXmlDocument& doc);
    // Console, error log and the repair hook.
    void reportCatalogueRepair(const std::string& message);
    // Copies the catalogue's bytes on the drive to its kept copy.
    void keepCopyOf(const std::string& dataPath);
    // keptCopyPathOf for a catalogue of this service's drive; empty for a
    // path outside a service folder.
    std::string keptCopyOfPath(const std::string& dataPath) const;
    std::function<void(const std::string&)> m_catalogueRepairHook;
    std::string m_itemDatabasePath;
    LostEntriesSource m_lostEntriesSource;

    struct ContentKey;
    std::shared_ptr<const ContentKey> contentKey();
    // The bytes the drive holds for the pieces (encrypted on a protected
    // drive), handed to put in order through a buffer of bounded size.
    using StoredPut = std::function<void(const std::uint8_t*, std::size_t)>;
    void forEachStoredPiece(const TextPieces& plain, const StoredPut& put);
    // Writes them to a new file from its start.
    void writePieces(int fd, const TextPieces& plain);
    enum class FullDrive { Reported, Ignored };
    void setFailure(KTResult& result, const std::exception& failure, const std::string& context,
                    const std::string& message, const std::string& driveMessage, FullDrive full) const;
    // The answer of a write on a drive that is gone (153) or full (154):
    // true, with the result filled in, when the write must not start.
    bool refuseWrite(KTResult& result) const;
    // The same for a full drive alone, when the drive was just found attached.
    bool refuseOnFullDrive(KTResult& result) const;
    // createFile once its drive checks have passed (the catalogue's journal,
    // made inside a writeDataFile that has just run them).
    KTResult createCheckedFile(const std::string& path);

    mutable std::mutex m_mutex;
    std::string m_pIndexHTMTemplatePath;
    std::string m_pCEKey;
    bool m_bIsDeviceLocked = false;
    std::string m_pMountpoint;
    // Where the drive was mounted before, latest last.
    std::vector<std::string> m_formerMountpoints;

    std::mutex m_keyMutex;
    std::shared_ptr<const ContentKey> m_contentKey;

    // Written but not yet synced (syncWrites); the descriptor of the mount
    // point that syncfs goes through, held from the start until the drive
    // is found gone.
    void markUnsynced();
    // A folder's journal got an entry; settled once the folder's Data.xml
    // holding it has been rewritten and synced.
    void markJournalUnsynced(const std::string& dataPath);
    void journalSettled(const std::string& dataPath);
    void openSyncFolderLocked();
    // One syncfs of the drive, whatever is marked unsynced; it covers every
    // write so far. False when the drive is gone or a write-back failed.
    bool syncDrive();
    bool syncDriveLocked();
    void countSync();
    mutable std::mutex m_syncMutex;
    bool m_unsynced = false;
    std::set<std::string> m_unsyncedJournals;
    std::size_t m_syncsMade = 0;
    mutable int m_syncFd = -1;

    // The folders the run works in, kept open so that a file operation
    // starts from its folder instead of walking down from the mount point
    // (HostServiceFolders.h). Closed when the service goes, when the mount
    // point changes and as soon as the drive is found gone.
    struct OpenFolders;
    std::unique_ptr<OpenFolders> m_folders;
    // A drive found gone: the open folders and the sync descriptor close, so
    // nothing of the run keeps the old volume open or writes to it.
    void releaseDrive() const;
    bool moveWithinFolder(const std::string& oldPath, const std::string& newPath);
    // FAT or exFAT (see DriveFileSystem), asked once while the drive stays.
    bool onFatDrive() const;

    // The folders of the run's catalogue (HostServiceDataXml.cpp); one
    // writer at a time.
    struct Catalogue;
    Catalogue& catalogue();
    std::recursive_mutex m_catalogueMutex;
    std::shared_ptr<Catalogue> m_catalogue;
};

// The channel server's files and folders: the open-file table, the paths on
// the drive and the calls to the device file service. Entries and texts are
// in PluginChannelServerEntries.cpp, the statistics in
// PluginChannelServerStats.cpp.
#include "plugincore/PluginChannelServer.h"

#include "common/HostService.h"
#include "common/KTSecurity.h"
#include "exception/KTRVLogger.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "plugincore/ChannelPaths.h"
#include "plugincore/DbInterfaceSession.h"
#include "plugincore/DriveRebuild.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceUsageParams.h"
#include "utility/Utilities.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <sys/stat.h>

namespace Kelvoda_Plugin_Core {

namespace {

KTResult failed(const std::string& message) {
    KTResult result;
    result.setStatusCode(0);
    result.setErrorMessage(message);
    return result;
}

// Only a file is counted out; a folder of that name holds no count.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether a counted file is at the path. On FAT and exFAT the device file
// service's look first puts a kept copy back under its name; elsewhere it
// can only agree with the plain look, which alone answers for a new name.
bool holdsCountedFile(IHostService& service, DriveFileSystem::Kind fileSystem, const std::string& path) {
    if (DriveFileSystem::isFatFamily(fileSystem)) return service.isFileExists(path) && isRegularFile(path);
    return isRegularFile(path) && service.isFileExists(path);
}

// Room for a protected drive's cipher header and padding.
constexpr std::uint64_t kCipherRoom = 4096;

std::string normalisedRoot(const std::string& root) {
    if (root.empty()) return root;
    return ChannelPaths::absolute(ChannelPaths::confinedComponents(root));
}

}  // namespace

// ---- construction ----

PluginChannelServer::PluginChannelServer() = default;

PluginChannelServer::PluginChannelServer(std::string pluginRoot, std::optional<std::string> culture) {
    (void)culture;  // a statistics-only server has no texts to load
    setPluginRoot(std::move(pluginRoot));
    populateFileExtentions();
}

struct PluginChannelServer::StartWork {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = true;
    std::deque<std::function<void()>> tasks;
    std::thread::id worker;
    // A repair report of the start's work, for the run's error details.
    std::optional<std::string> report;

    bool onWorker() {
        std::lock_guard lock(mutex);
        return !finished && std::this_thread::get_id() == worker;
    }
    void wait() {
        std::unique_lock lock(mutex);
        if (std::this_thread::get_id() == worker) return;
        done.wait(lock, [this] { return finished; });
    }
    // The worker's last step: the queued tasks, then done.
    void runTasksAndFinish() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex);
                if (tasks.empty()) {
                    finished = true;
                    done.notify_all();
                    return;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            try {
                task();
            } catch (const std::exception& failure) {
                Console::log(std::string("A start-of-run task of the plug-in channel failed: ") + failure.what());
            }
        }
    }
};

PluginChannelServer::PluginChannelServer(std::string pluginRoot, std::string CEK, bool deviceLocked, std::string mount,
                                         std::string culture)
    : m_startWork(std::make_shared<StartWork>()) {
    setIsDeviceLocked(deviceLocked);
    setPluginRoot(std::move(pluginRoot));
    setMountPoint(mount);
    if (!mount.empty()) m_fileSystem = DriveFileSystem::kindAt(mount);
    const std::string templatePath = AppPaths::resourcesDir().string() + "/Settings/" + "IndexTemplate.htm";
    auto service = std::make_shared<HostService>(std::move(CEK), std::move(mount), deviceLocked, templatePath);
    // Leftovers are cleared and journals replayed only by the folder's one
    // writer: another process's temporaries are its files in progress.
    const bool soleWriter = takeFolderLock();
    if (soleWriter) removeStaleTemporaries(*service);
    setHostService(service);
    populateFileExtentions();
    loadLanguageResoucesWithCulture(culture);
    // The statistics follow the catalogue to the drive.
    m_statsInMemory = true;
    m_catalogueHost = service;
    service->setDataFileFlushHook([this] { m_statsDue = true; });
    // A damaged catalogue is mended at the start of every run, also of one
    // that finds nothing new, and the run reports it. Mended beside the
    // plug-in, the report waits for the run's thread, where it counts as
    // made before anything the run reports itself (waitForStartWork).
    std::weak_ptr<StartWork> reportTo = m_startWork;
    service->setCatalogueRepairHook([reportTo](const std::string& report) {
        auto work = reportTo.lock();
        if (work && work->onWorker()) {
            std::lock_guard lock(work->mutex);
            work->report = report;
            return;
        }
        HostServiceUsageParams::getInstance()->setErrorDetails(ErrorCode::kCatalogueRebuilt, report);
    });
    service->setItemDatabasePath(HostServiceUsageParams::getInstance()->getItemDatabasePath());
    // A damaged catalogue's lost entries come back as the run's plug-in
    // writes them, from its kept copy, the rows and the item files. The
    // plug-in's rebuild is asked for when needed, never held: the channel
    // may outlive the plug-in's module.
    std::weak_ptr<HostService> host = service;
    service->setLostEntriesSource(
        [this, host, locked = deviceLocked, root = this->pluginRoot()](
            const std::string& dataPath, const std::set<std::string>& held) -> std::optional<std::vector<std::string>> {
            const std::shared_ptr<const DriveRebuild> rebuild = DriveRebuild::current();
            const std::shared_ptr<HostService> drive = host.lock();
            if (!rebuild || !drive) return std::nullopt;
            DriveRebuild::LostEntries lost = DriveRebuild::lostEntries(
                root, locked, [&drive](const std::string& path) { return drive->readFileContents(path); },
                drive->itemDatabasePath(), dataPath, held, *rebuild);
            std::vector<std::string> entries = std::move(lost.kept);
            // The plug-in's own entries carry the run's tokens, as those it
            // writes through the channel do.
            for (const std::string& text : lost.rebuilt) entries.push_back(culturedDataXMLValue(text).value_or(text));
            return entries;
        });
    // An item's row commits only once its file and entry are on the drive:
    // one sync of the drive before each commit covers every item since the
    // last one (and after the start's work).
    std::weak_ptr<HostService> weak = service;
    std::weak_ptr<StartWork> work = m_startWork;
    DbSession::setBeforeCommit([weak, work] {
        if (auto start = work.lock()) start->wait();
        auto host = weak.lock();
        return !host || host->syncWrites();
    });
    DbSession::setBeforeUse([work] {
        if (auto start = work.lock()) start->wait();
    });
    // What an interrupted run journaled reaches its Data.xml before this
    // run reads or adds anything: the drive operations wait for it.
    if (const std::string root = this->pluginRoot(); soleWriter && !root.empty()) {
        {
            std::lock_guard lock(m_startWork->mutex);
            m_startWork->finished = false;
        }
        const auto startWork = [this, service, root] {
            {
                std::lock_guard lock(m_startWork->mutex);
                m_startWork->worker = std::this_thread::get_id();
            }
            try {
                const HostService::FolderListing* listing = m_startListing ? &*m_startListing : nullptr;
                service->mendDataFiles(root, listing);
                service->replayDataFileJournals(root, listing);
            } catch (const std::exception& failure) {
                Console::log(std::string("The catalogues could not be checked at the run's start: ") + failure.what());
            }
            m_startWork->runTasksAndFinish();
        };
        try {
            m_startWorker = std::thread(startWork);
        } catch (const std::system_error&) {
            startWork();  // no thread to spare: the work is done here
        }
    }
}

void PluginChannelServer::waitForStartWork() {
    if (!m_startWork) return;
    m_startWork->wait();
    // The report of a repair reaches the run's error details here, unless
    // the run reported something of its own meanwhile (that came later).
    std::optional<std::string> report;
    {
        std::lock_guard lock(m_startWork->mutex);
        if (std::this_thread::get_id() == m_startWork->worker && !m_startWork->finished) return;
        report = std::exchange(m_startWork->report, std::nullopt);
    }
    if (report) {
        HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
        int code = 0;
        std::string text;
        params->getErrorDetails(code, text);
        if (code == 0) params->setErrorDetails(ErrorCode::kCatalogueRebuilt, *report);
    }
}

void PluginChannelServer::afterStartWork(std::function<void()> task) {
    if (m_startWork) {
        std::lock_guard lock(m_startWork->mutex);
        if (!m_startWork->finished) {
            m_startWork->tasks.push_back(std::move(task));
            return;
        }
    }
    task();
}

int PluginChannelServer::flushCatalogue(std::string& error) {
    error.clear();
    int status = 1;
    if (m_catalogueHost) {
        KTResult result = m_catalogueHost->flushDataFiles();
        status = result.statusCode();
        if (status != 1) error = result.toString();
    }
    m_statsDue = false;
    writePendingStats();
    return status;
}

void PluginChannelServer::writeStatsIfDue() {
    if (m_statsDue.exchange(false)) writePendingStats();
}

PluginChannelServer::~PluginChannelServer() {
    // The start's work finishes first: it uses this server. What it mended
    // reaches the run's report even when nothing used the channel since.
    if (m_startWorker.joinable()) m_startWorker.join();
    waitForStartWork();
    // Files still open when the channel goes are closed, not counted in: the
    // plug-in never finished them.
    std::map<std::string, std::shared_ptr<FileHandle>> open;
    std::shared_ptr<IHostService> service;
    {
        std::lock_guard lock(m_mutex);
        open.swap(_filePointers);
        service = _hostService;
    }
    for (auto& [key, entry] : open) {
        try {
            if (!entry || !entry->handle()) continue;
            // Never finished, never recorded: nothing to sync.
            entry->handle()->setWriterState(nullptr);
            if (service) {
                service->closeFile(entry->handle());
            } else {
                entry->handle()->close();
            }
        } catch (const std::exception&) {
            // A handle that fails to close is released with its record.
        }
    }
    // The end of the run: what the catalogue and the statistics hold in
    // memory goes to the drive.
    std::string ignored;
    flushCatalogue(ignored);
    if (m_catalogueHost) {
        m_catalogueHost->setDataFileFlushHook({});
        // Rows committed after the channel is gone find their items synced.
        m_catalogueHost->syncWrites();
        DbSession::setBeforeCommit({});
        DbSession::setBeforeUse({});
    }
}

namespace {
// When this process began (the core library is loaded at its start).
const auto g_processStart = std::chrono::system_clock::now();
}  // namespace

bool PluginChannelServer::takeFolderLock() {
    const std::string root = pluginRoot();
    const std::string mount = mountPoint();
    if (root.empty() || mount.empty()) return true;
    const auto slash = root.rfind('/');
    DriveLock::Outcome outcome = DriveLock::Outcome::Failed;
    m_folderLock = DriveLock::acquire(DriveLock::folderLockPath(mount, root.substr(slash + 1)),
                                      std::chrono::milliseconds(0), outcome);
    // No lock file (no product folder): nobody else can hold it either.
    if (outcome != DriveLock::Outcome::Busy) return true;
    Console::log("Another backup writes in " + root + ": its temporary files stay.");
    return false;
}

void PluginChannelServer::removeStaleTemporaries(HostService& service) {
    // A run starts: temporary files on the drive are leftovers of a run that
    // was killed. Only this service's run writes in its folder (it holds
    // the folder's lock), so all of them go there; settings files may be written by this process right now,
    // so only temporary files older than the process go in the settings folder.
    const std::string root = pluginRoot();
    const std::string mount = mountPoint();
    int removed = 0;
    if (!root.empty()) {
        HostService::FolderListing listing;
        removed = service.removeStaleTemporaries(root, std::nullopt, &listing);
        m_startListing = std::move(listing);
    }
    if (!mount.empty())
        removed +=
            service.removeStaleTemporaries(mount + "/" + Utilities::PRODUCT_FOLDER + "/Settings", g_processStart);
    if (removed > 0) Console::log("Removed " + std::to_string(removed) + " temporary files of an interrupted run.");
}

// ---- properties ----

std::shared_ptr<IHostService> PluginChannelServer::hostService() const {
    std::lock_guard lock(m_mutex);
    return _hostService;
}
void PluginChannelServer::setHostService(std::shared_ptr<IHostService> hostService) {
    std::lock_guard lock(m_mutex);
    _hostService = std::move(hostService);
}
std::string PluginChannelServer::pluginRoot() const {
    std::lock_guard lock(m_mutex);
    return m_pPluginRoot;
}
void PluginChannelServer::setPluginRoot(std::string pluginRoot) {
    std::lock_guard lock(m_mutex);
    m_pPluginRoot = normalisedRoot(pluginRoot);
}
std::string PluginChannelServer::CEKey() const {
    std::lock_guard lock(m_mutex);
    return m_pCEKey;
}
void PluginChannelServer::setCEKey(std::string key) {
    std::lock_guard lock(m_mutex);
    m_pCEKey = std::move(key);
}
PluginChannelServer::LanguageResources PluginChannelServer::languageResources() const {
    std::lock_guard lock(m_mutex);
    return m_pLanguageResources;
}
void PluginChannelServer::setLanguageResources(LanguageResources resources) {
    std::lock_guard lock(m_mutex);
    m_pLanguageResources = std::move(resources);
    m_cultureTable.reset();
}
bool PluginChannelServer::isDeviceLocked() const {
    std::lock_guard lock(m_mutex);
    return m_bIsDeviceLocked;
}
void PluginChannelServer::setIsDeviceLocked(bool locked) {
    std::lock_guard lock(m_mutex);
    m_bIsDeviceLocked = locked;
}
std::string PluginChannelServer::mountPoint() const {
    std::lock_guard lock(m_mutex);
    return m_mountPoint;
}
void PluginChannelServer::setMountPoint(std::string mountPoint) {
    std::lock_guard lock(m_mutex);
    m_mountPoint = normalisedRoot(mountPoint);
}

void PluginChannelServer::loadLanguageResoucesWithCulture(const std::string& culture) {
    try {
        auto service = hostService();
        if (!service) return;
        auto texts = service->langaugeResourcesForCulture(culture);
        setLanguageResources(texts ? std::move(*texts) : LanguageResources{});
    } catch (const std::exception&) {
        setLanguageResources({});
    }
}

std::shared_ptr<IHostService> PluginChannelServer::host() const {
    auto service = hostService();
    if (!service) throw std::runtime_error("The channel has no device file service.");
    return service;
}

std::string PluginChannelServer::filePointerKey(long filePointer) {
    char key[32];
    std::snprintf(key, sizeof key, "%ld", filePointer);
    return key;
}

std::shared_ptr<FileHandle> PluginChannelServer::fileHandleFor(long filePointer) const {
    std::lock_guard lock(m_mutex);
    auto it = _filePointers.find(filePointerKey(filePointer));
    return it == _filePointers.end() ? nullptr : it->second;
}

// ---- paths ----

// On a protected drive a file's folders and base name are stored encoded;
// its extension stays in clear, so the statistics can classify it.
std::string PluginChannelServer::encodedFilePath(const std::string& relativePath) const {
    auto parts = ChannelPaths::confinedComponents(relativePath);
    if (parts.empty()) throw std::invalid_argument("The path names no file inside the plug-in root.");
    if (!isDeviceLocked()) return ChannelPaths::join(parts);
    // Only a real extension stays out: a name ending in "." keeps its dot
    // inside the encoded part, so it decodes to itself.
    const std::string extension = ChannelPaths::pathExtension(parts.back());
    if (!extension.empty()) parts.back() = ChannelPaths::deletingPathExtension(parts.back());
    auto encoded = KTSecurity::sharedInstance().pathToBase64String(ChannelPaths::join(parts));
    if (!encoded) throw std::invalid_argument("The file name could not be encoded.");
    return extension.empty() ? *encoded : *encoded + "." + extension;
}

// A folder's whole path is encoded on a protected drive.
std::string PluginChannelServer::encodedFolderPath(const std::string& relativePath) const {
    auto parts = ChannelPaths::confinedComponents(relativePath);
    if (parts.empty() || !isDeviceLocked()) return ChannelPaths::join(parts);
    auto encoded = KTSecurity::sharedInstance().pathToBase64String(ChannelPaths::join(parts));
    if (!encoded) throw std::invalid_argument("The folder name could not be encoded.");
    return *encoded;
}

std::optional<std::string> PluginChannelServer::fullPath(const std::string& relativePath, bool asFile,
                                                         std::string& error) const {
    try {
        std::string inside = asFile ? encodedFilePath(relativePath) : encodedFolderPath(relativePath);
        // A name the drive's file system would refuse is made valid for it.
        if (DriveFileSystem::isFatFamily(m_fileSystem)) {
            auto parts = ChannelPaths::confinedComponents(inside);
            for (auto& part : parts) part = DriveFileSystem::validName(part, m_fileSystem);
            inside = ChannelPaths::join(parts);
        }
        const std::string root = pluginRoot();
        if (root.empty()) throw std::invalid_argument("The channel has no plug-in root.");
        return inside.empty() ? root : root + "/" + inside;
    } catch (const std::invalid_argument& refused) {
        error = failed(refused.what()).toString();
        return std::nullopt;
    }
}

// ---- files ----

std::optional<std::uint64_t> PluginChannelServer::largestFile() const {
    return largestFileOn(m_fileSystem, isDeviceLocked());
}

std::optional<std::uint64_t> PluginChannelServer::largestFileOn(DriveFileSystem::Kind fileSystem, bool deviceLocked) {
    const auto limit = DriveFileSystem::maxFileSize(fileSystem);
    if (!limit) return std::nullopt;
    // A protected drive's cipher adds a little to what the plug-in writes.
    const std::uint64_t room = deviceLocked ? kCipherRoom : 0;
    return *limit > room ? *limit - room : 0;
}

int PluginChannelServer::refuseTooLarge(const FileHandle& entry, std::string& error) {
    error = tooLargeError(pluginRoot(), entry.filePath());
    return 0;
}

std::string PluginChannelServer::tooLargeError(const std::string& pluginRoot, const std::string& filePath) {
    // This item fails; the run goes on with the next. The error log names
    // the item, as the run's report names only the code.
    static const std::string kTooLarge = "The file is too large for the file system of the drive.";
    Console::log("File too large for the drive's file system : " + filePath);
    std::string item = filePath;
    if (!pluginRoot.empty() && item.rfind(pluginRoot + "/", 0) == 0) item.erase(0, pluginRoot.size() + 1);
    KTRVLogger(std::nullopt, nullptr)
        .logMessage("Backup Info " + std::to_string(ErrorCode::kFileTooLarge) + " : " + kTooLarge + " " + item);
    return failed(std::to_string(ErrorCode::kFileTooLarge) + "_" + kTooLarge).toString();
}

int PluginChannelServer::checkFileLength(long filePointer, std::uint64_t bytes, std::string& error) {
    try {
        error.clear();
        auto entry = fileHandleFor(filePointer);
        const auto limit = largestFile();
        if (!entry || !limit || bytes <= *limit) return 1;
        return refuseTooLarge(*entry, error);
    } catch (const std::exception& failure) {
        Console::log(std::string("Failed to check a file's length \n EXCEPTION -- Reason : ") + failure.what());
        return 0;
    }
}

bool PluginChannelServer::fitsFileSystem(long filePointer, const FileHandle& entry, std::size_t adding) {
    const auto limit = largestFile();
    if (!limit) return true;
    std::lock_guard lock(m_mutex);
    const std::string key = filePointerKey(filePointer);
    auto it = m_fileSizes.find(key);
    if (it == m_fileSizes.end()) {
        // The file being written, which is not the one under the name while
        // it is to replace an earlier file.
        struct stat st {};
        const auto handle = entry.handle();
        const std::uint64_t onDrive =
            handle && handle->isOpen() && ::fstat(handle->fd(), &st) == 0 && S_ISREG(st.st_mode)
                ? static_cast<std::uint64_t>(st.st_size)
                : 0;
        it = m_fileSizes.emplace(key, onDrive).first;
    }
    if (it->second + adding > *limit) return false;
    it->second += adding;
    return true;
}

int PluginChannelServer::createFile(const std::string& path, long filePointer, std::string& error) {
    std::string full;
    try {
        auto target = fullPath(path, true, error);
        if (!target) return 0;
        full = *target;
        auto service = host();
        // A file already under the name (an earlier run's, perhaps with no
        // row after a rebuilt item database) stays until the new one closes
        // whole; the device file service writes beside it meanwhile. It
        // counts as gone from here and comes back into the counts if the new
        // file is dropped. The device file service tells afterwards whether
        // the name held a file (an empty one it replaced at once counts as
        // the new empty file does), so a new name costs no look of its own;
        // on FAT and exFAT its look first puts a kept copy back.
        auto device =
            DriveFileSystem::isFatFamily(m_fileSystem) ? nullptr : std::dynamic_pointer_cast<HostService>(service);
        if (!device && holdsCountedFile(*service, m_fileSystem, full)) updateStats(full, true);
        KTResult result = service->createFile(full);
        if (result.statusCode() == 1) {
            PlatformFileHandle handle;
            if (const auto* open = std::any_cast<PlatformFileHandle>(&result.extra())) handle = *open;
            if (device && device->createdOverFile(handle).value_or(false)) updateStats(full, true);
            auto entry = std::make_shared<FileHandle>(handle, full);
            std::lock_guard lock(m_mutex);
            _filePointers[filePointerKey(filePointer)] = entry;
            m_fileSizes.erase(filePointerKey(filePointer));
            error.clear();
        } else {
            error = result.toString();
        }
        return result.statusCode();
    } catch (const std::exception& failure) {
        Console::log("Failed to create file : " + full + " \n EXCEPTION -- Reason : " + failure.what());
        return 0;
    }
}

int PluginChannelServer::writeFile(long filePointer, const Buffer& data, bool shouldUpdateExtension,
                                   std::string& error) {
    try {
        auto entry = fileHandleFor(filePointer);
        if (!entry) return 1;
        if (!fitsFileSystem(filePointer, *entry, data.size())) return refuseTooLarge(*entry, error);
        KTResult result =
            host()->writeFileV2(entry, data, static_cast<std::int64_t>(data.size()), shouldUpdateExtension, nullptr);
        if (result.statusCode() == 1) {
            if (const auto* updated = std::any_cast<std::shared_ptr<FileHandle>>(&result.extra());
                updated && *updated) {
                std::lock_guard lock(m_mutex);
                auto it = _filePointers.find(filePointerKey(filePointer));
                // The record follows the file (new mount point, corrected
                // extension) unless the handle was closed meanwhile.
                if (it != _filePointers.end() && it->second == entry) it->second = *updated;
            }
            error.clear();
        } else {
            error = result.toString();
        }
        return result.statusCode();
    } catch (const std::exception& failure) {
        Console::log(std::string("Failed to write file \n EXCEPTION -- Reason : ") + failure.what());
        return 0;
    }
}

int PluginChannelServer::closeFile(long filePointer, const std::string& dataXML, std::string& error) {
    try {
        error.clear();
        auto entry = fileHandleFor(filePointer);
        if (!entry) return 1;
        // The file is closed before its entry is stored; both reach the drive
        // with the sync that comes before the item's row commits.
        KTResult result = host()->closeFile(entry->handle());
        if (result.statusCode() != 1) {
            Console::log("Failed to close file : " + entry->filePath());
            error = result.toString();
            return result.statusCode();
        }
        if (!dataXML.empty()) {
            std::string storeError;
            int stored = writeDataFile(filePointer, dataXML, storeError);
            if (stored != 1) {
                error = storeError;
                return stored;
            }
        }
        updateStats(entry->filePath(), false);
        writeStatsIfDue();
        {
            std::lock_guard lock(m_mutex);
            auto it = _filePointers.find(filePointerKey(filePointer));
            if (it != _filePointers.end() && it->second == entry) {
                _filePointers.erase(it);
                m_fileSizes.erase(filePointerKey(filePointer));
            }
        }
        return 1;
    } catch (const std::exception& failure) {
        Console::log(std::string("Failed to write data file \n EXCEPTION -- Reason : ") + failure.what());
        return 0;
    }
}

int PluginChannelServer::deleteFile(long filePointer, std::string& error) {
    try {
        auto entry = fileHandleFor(filePointer);
        if (!entry) return 1;
        auto service = host();
        // A file that was to replace an earlier one goes alone: the earlier
        // file, which this run did not write, stays.
        if (auto device = std::dynamic_pointer_cast<HostService>(service);
            device && device->discardReplacement(entry->handle())) {
            error.clear();
            updateStats(entry->filePath(), false);
            std::lock_guard lock(m_mutex);
            auto it = _filePointers.find(filePointerKey(filePointer));
            if (it != _filePointers.end() && it->second == entry) _filePointers.erase(it);
            return 1;
        }
        // The file goes: it needs no sync, so what the service kept for it goes first.
        if (entry->handle()) entry->handle()->setWriterState(nullptr);
        KTResult closed = service->closeFile(entry->handle());
        if (closed.statusCode() != 1) {
            error = closed.toString();
            return closed.statusCode();
        }
        KTResult deleted = service->deleteFile(entry->filePath());
        if (deleted.statusCode() == 1) {
            error.clear();
            // The file is gone: its handle names nothing any more.
            std::lock_guard lock(m_mutex);
            auto it = _filePointers.find(filePointerKey(filePointer));
            if (it != _filePointers.end() && it->second == entry) {
                _filePointers.erase(it);
                m_fileSizes.erase(filePointerKey(filePointer));
            }
        } else {
            error = deleted.toString();
        }
        return deleted.statusCode();
    } catch (const std::exception& failure) {
        Console::log(std::string("Failed to delete file \n EXCEPTION -- Reason : ") + failure.what());
        return 0;
    }
}

int PluginChannelServer::deleteFileWithPath(const std::string& path, std::string& error) {
    try {
        auto target = fullPath(path, true, error);
        if (!target) return 0;
        const std::string full = *target;
        auto service = host();
        if (holdsCountedFile(*service, m_fileSystem, full)) updateStats(full, true);
        KTResult result = service->deleteFile(full);
        if (result.statusCode() == 1) {
            Console::log("File Deleted : " + full + " ");
            error.clear();
        } else {
            Console::log("Failed to delete File : " + full + " ");
            error = result.toString();
        }
        return result.statusCode();
    } catch (const std::exception& failure) {
        Console::log("Failed to delete file : " + path + " \n EXCEPTION -- Reason : " + failure.what());
        return 0;
    }
}

// ---- renames and folders ----

namespace {

int renameThrough(IHostService& service, const std::string& from, const std::string& to, const char* kind,
                  std::string& error) {
    KTResult result = service.renameFile(from, to);
    if (result.statusCode() == 1) {
        Console::log(std::string(kind) + " renamed from : " + from + " to : " + to);
        error.clear();
    } else {
        Console::log(std::string("Failed to rename ") + kind + " : " + from + " to : " + to);
        error = result.toString();
    }
    return result.statusCode();
}

}  // namespace

int PluginChannelServer::renameFile(const std::string& oldPath, const std::string& newName, std::string& error) {
    try {
        auto from = fullPath(oldPath, true, error);
        if (!from) return 0;
        auto to = fullPath(newName, true, error);
        if (!to) return 0;
        return renameThrough(*host(), *from, *to, "File", error);
    } catch (const std::exception& failure) {
        Console::log(std::string("Failed to rename file \n EXCEPTION -- Reason : ") + failure.what());
        return 0;
    }
}

int PluginChannelServer::renameDirectory(const std::string& oldPath, const std::string& newName, std::string& error) {
    try {
        if (ChannelPaths::confinedComponents(oldPath).empty() || ChannelPaths::confinedComponents(newName).empty()) {
            error = failed("The path names no folder inside the plug-in root.").toString();
            return 0;
        }
        auto from = fullPath(oldPath, false, error);
        if (!from) return 0;
        auto to = fullPath(newName, false, error);
        if (!to) return 0;
        return renameThrough(*host(), *from, *to, "Directory", error);
    } catch (const std::exception& failure) {
        Console::log(std::string("Failed to rename directory \n EXCEPTION -- Reason : ") + failure.what());
        return 0;
    }
}

bool PluginChannelServer::isFolderStored(const std::string& path) const {
    try {
        if (ChannelPaths::confinedComponents(path).empty()) return false;
        std::string error;
        const auto target = fullPath(path, false, error);
        // The device file service looks as its folder steps do (a kept copy
        // on FAT and exFAT settled first).
        return target && host()->isFileExists(*target);
    } catch (const std::exception& failure) {
        Console::log(std::string("Failed to look for a directory \n EXCEPTION -- Reason : ") + failure.what());
        return false;
    }
}

int PluginChannelServer::createDirectory(const std::string& path, std::string& error) {
    try {
        auto target = fullPath(path, false, error);
        if (!target) return 0;
        KTResult result = host()->createDirectory(*target);
        if (result.statusCode() == 1) {
            error.clear();
        } else {
            Console::log("Failed to created Directory : " + *target);
            error = result.toString();
        }
        return result.statusCode();
    } catch (const std::exception& failure) {
        Console::log(std::string("Failed to create directory \n EXCAPTION -- Reason : ") + failure.what());
        return 0;
    }
}

int PluginChannelServer::deleteDirectory(const std::string& path, std::string& error) {
    try {
        // The plug-in root itself is not a folder inside it.
        if (ChannelPaths::confinedComponents(path).empty()) {
            error = failed("The path names no folder inside the plug-in root.").toString();
            return 0;
        }
        auto target = fullPath(path, false, error);
        if (!target) return 0;
        KTResult result = host()->deleteDirectory(*target);
        if (result.statusCode() == 1) {
            error.clear();
        } else {
            Console::log("Unable to delete directory : " + *target + " ");
            error = result.toString();
        }
        return result.statusCode();
    } catch (const std::exception& failure) {
        Console::log(std::string("Failed to delete directory \n EXCEPTION -- Reason : ") + failure.what());
        return 0;
    }
}

bool PluginChannelServer::writeFileWithPath(const Buffer& data, const std::string& path, std::string& error) {
    (void)data;
    (void)path;
    (void)error;
    return true;
}

bool PluginChannelServer::fileManager(const void* fileManager, const std::string& path) const {
    (void)fileManager;
    (void)path;
    return true;
}

}  // namespace Kelvoda_Plugin_Core

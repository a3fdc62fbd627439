#include "common/HostService.h"

#include "common/ChunkCipher.h"
#include "common/ConfinedPaths.h"
#include "common/DeviceFiles.h"
#include "common/DriveTemporaries.h"
#include "common/HostServiceFolders.h"
#include "common/ItemExtensions.h"
#include "common/KeptCopy.h"
#include "common/KTSecuritySettings.h"
#include "common/SecKeyWrapper.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Crypto.h"
#include "platform/MountTable.h"
#include "platform/PlatformException.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"
#include "utility/Utilities.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace DeviceFiles;

namespace {

constexpr const char* kProductFolder = Utilities::PRODUCT_FOLDER;

std::atomic<long long> g_recheckDelayMs{1000};

void waitRecheckDelay() {
    long long ms = g_recheckDelayMs.load();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Which folder the mount point names: a volume unmounted (lazily too) or a
// mount folder removed shows as another folder, or none.
struct MountIdentity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const MountIdentity&) const = default;
};

MountIdentity identityOf(const std::string& mountPoint) {
    struct stat st {};
    if (::stat(mountPoint.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino};
}

// What the service keeps with an item file's descriptor between chunks.
struct ItemWriter : PlatformFile::WriterState {
    FolderFd folder;      // the file's folder, for the type fix-up
    off_t driveSize = 0;  // the file's bytes on the drive
    bool isProtected = false;
    bool written = false;  // written through writeFileV2 since the last sync
    std::unique_ptr<ChunkCipher> cipher;
    // Cipher text not on the drive yet: a protected file goes out in runs of
    // kPendingBytes, not in the caller's chunks, each a write of its own.
    // Until its close a file is not the item's (no row, no entry), so what
    // waits here is never what the drive is missing for a recorded item.
    static constexpr std::size_t kPendingBytes = 256 * 1024;
    Crypto::Bytes pending;
    void writePending(int fd) {
        if (pending.empty()) return;
        writeAll(fd, pending.data(), pending.size(), driveSize);
        driveSize += static_cast<off_t>(pending.size());
        pending.clear();
    }

    // A file that held bytes before this write began is not touched until
    // the new one is whole: the bytes go to a temporary file beside it,
    // which takes the name (replaces) only when the file is closed. A
    // download that fails or is deleted leaves the earlier file as it was.
    std::string temporary;
    std::string replaces;
    // Whether the create found a regular file at the name (one with bytes,
    // still there until the close, or an empty one the new file replaced).
    bool createdOverFile = false;
    ~ItemWriter() override { dropTemporary(); }
    void dropTemporary() noexcept {
        if (!temporary.empty() && folder.valid()) ::unlinkat(folder.get(), temporary.c_str(), 0);
        temporary.clear();
        replaces.clear();
    }

    // The drive checks: due at the first chunk, once the interval has passed
    // or the bytes since the last check would pass the limit, and when the
    // mount point names another folder than at the last check (one stat).
    bool checked = false;
    std::chrono::steady_clock::time_point lastCheck{};
    std::size_t bytesSinceCheck = 0;
    MountIdentity mount;
    // When the create looked at the mount point, and which folder it named
    // then: its look stands for the first chunk's while the interval lasts
    // (the chunk goes to the descriptor it opened there). The free space is
    // looked at again.
    std::optional<std::chrono::steady_clock::time_point> attachedAtCreate;
    MountIdentity mountAtCreate;

    bool checkDue(const std::string& mountPoint, std::chrono::steady_clock::time_point now, std::size_t bytes) const {
        return !checked || now - lastCheck >= HostService::kWriteCheckInterval ||
               bytesSinceCheck + bytes > HostService::kWriteCheckBytes || !mount.known ||
               !(identityOf(mountPoint) == mount);
    }
    // Whether this check may leave the mount point to the create's look.
    bool attachedJustChecked(std::chrono::steady_clock::time_point now) const {
        return !checked && attachedAtCreate && now - *attachedAtCreate < HostService::kWriteCheckInterval;
    }
    void markChecked(const std::string& mountPoint, std::chrono::steady_clock::time_point now) {
        checked = true;
        lastCheck = now;
        bytesSinceCheck = 0;
        mount = identityOf(mountPoint);
        attachedAtCreate.reset();
    }
    // After a check of the free space alone, the mount point as the create found it.
    void markFreeSpaceChecked(std::chrono::steady_clock::time_point now) {
        checked = true;
        lastCheck = now;
        bytesSinceCheck = 0;
        mount = mountAtCreate;
        attachedAtCreate.reset();
    }
    // A large file's bytes start on their way to the drive every few MiB
    // while the next ones are written (no waiting, nothing promised), so the
    // sync before the row commits waits for the last stretch only.
    off_t writeBackFrom = 0;
    void startWriteBack(int fd) {
        constexpr off_t kWriteBackBytes = 4 * 1024 * 1024;
        if (driveSize - writeBackFrom < kWriteBackBytes) return;
        ::sync_file_range(fd, writeBackFrom, driveSize - writeBackFrom, SYNC_FILE_RANGE_WRITE);
        writeBackFrom = driveSize;
    }
};

ItemWriter* itemWriterOf(const std::shared_ptr<FileHandle>& record) {
    if (!record || !record->handle() || !record->handle()->isOpen()) return nullptr;
    return dynamic_cast<ItemWriter*>(record->handle()->writerState());
}

std::string reasonOf(const std::exception& failure) {
    if (auto* platform = dynamic_cast<const PlatformException*>(&failure)) {
        if (platform->reason()) return *platform->reason();
        if (platform->name()) return *platform->name();
    }
    return failure.what();
}

}  // namespace

// ---- content key ----

// The key and IV of the content cipher for one CEK, derived once and reused
// for every chunk and every file of the service.
struct HostService::ContentKey {
    std::string cek;
    std::shared_ptr<const KTSecuritySettings> settings;
    Crypto::Bytes key;
    Crypto::Bytes iv;
};

std::shared_ptr<const HostService::ContentKey> HostService::contentKey() {
    auto settings = KTSecuritySettings::current();
    if (!settings) fail("The security settings are not available.");
    std::string cek = CEKey();
    std::lock_guard lock(m_keyMutex);
    if (m_contentKey && m_contentKey->cek == cek && m_contentKey->settings == settings) return m_contentKey;
    auto made = std::make_shared<ContentKey>();
    made->cek = cek;
    made->settings = settings;
    // The V2 cipher's rules: the default pass phrase (no pass phrase given),
    // the salt's ASCII bytes (a salt with other characters counts as empty),
    // 16-byte key for 128 bits, the fixed IV.
    bool ascii = true;
    for (unsigned char c : cek) ascii = ascii && c < 0x80;
    made->key = SecKeyWrapper::AESPbkdf2KeyForPassword(settings->defaultPassPhrase(),
                                                       ascii ? Crypto::toBytes(cek) : Crypto::Bytes{}, 16);
    made->iv = Crypto::toBytes(settings->initializationVector());
    m_contentKey = made;
    return made;
}

// ---- construction ----

HostService::HostService(std::string serviceCEK, std::string mountPoint, bool deviceLocked, std::string htmTemplatePath)
    : m_folders(std::make_unique<OpenFolders>()) {
    m_folders->mounted = [](const std::string& mountPoint) { return MountTable::isMountPoint(mountPoint); };
    setIndexHTMTemplatePath(std::move(htmTemplatePath));
    setCEKey(std::move(serviceCEK));
    setIsDeviceLocked(deviceLocked);
    setMountpoint(std::move(mountPoint));
    // syncfs through this descriptor reports every write-back error of the
    // drive from the start of the run on.
    m_syncFd = ::open(this->mountpoint().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& notification) { deviceRenamed(notification); }, kUSBDeviceMountPointChanged);
}

HostService::~HostService() {
    KTNotificationController::removeObserver(this);
    if (m_syncFd >= 0) ::close(m_syncFd);
}

bool HostService::onFatDrive() const {
    const std::string mountPoint = mountpoint();
    if (auto known = m_folders->fatFamily(mountPoint)) return *known;
    return keepsCopyAside(mountPoint);
}

void HostService::releaseDrive() const {
    m_folders->clear();
    std::lock_guard lock(m_syncMutex);
    if (m_syncFd >= 0) ::close(m_syncFd);
    m_syncFd = -1;
}

void HostService::openSyncFolderLocked() {
    // A service made before its drive was there opens it now.
    if (m_syncFd < 0) m_syncFd = ::open(mountpoint().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void HostService::markUnsynced() {
    std::lock_guard lock(m_syncMutex);
    openSyncFolderLocked();
    m_unsynced = true;
}

void HostService::markJournalUnsynced(const std::string& dataPath) {
    std::lock_guard lock(m_syncMutex);
    openSyncFolderLocked();
    m_unsyncedJournals.insert(dataPath);
}

void HostService::journalSettled(const std::string& dataPath) {
    std::lock_guard lock(m_syncMutex);
    m_unsyncedJournals.erase(dataPath);
}

std::size_t HostService::syncsMade() const {
    std::lock_guard lock(m_syncMutex);
    return m_syncsMade;
}

bool HostService::syncWrites() {
    std::lock_guard lock(m_syncMutex);
    // A journal whose folder's Data.xml was rewritten and synced since holds
    // nothing the drive lacks.
    if (!m_unsynced && m_unsyncedJournals.empty()) return true;
    return syncDriveLocked();
}

bool HostService::syncDrive() {
    std::lock_guard lock(m_syncMutex);
    return syncDriveLocked();
}

void HostService::countSync() {
    std::lock_guard lock(m_syncMutex);
    ++m_syncsMade;
}

bool HostService::syncDriveLocked() {
    // The folder left behind by a drive that went is on another file system:
    // syncing that would prove nothing.
    if (!isDeviceAttached()) {
        if (m_syncFd >= 0) ::close(m_syncFd);
        m_syncFd = -1;
        return false;
    }
    // Closed when the drive was found gone; it is back.
    if (m_syncFd < 0) m_syncFd = ::open(mountpoint().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_syncFd < 0) return false;
    ++m_syncsMade;
    if (::syncfs(m_syncFd) != 0) {
        Console::log(std::string("The drive could not be synced: ") + std::strerror(errno));
        return false;
    }
    m_unsynced = false;
    m_unsyncedJournals.clear();
    return true;
}

std::string HostService::indexHTMTemplatePath() const {
    std::lock_guard lock(m_mutex);
    return m_pIndexHTMTemplatePath;
}
void HostService::setIndexHTMTemplatePath(std::string path) {
    std::lock_guard lock(m_mutex);
    m_pIndexHTMTemplatePath = std::move(path);
}
std::string HostService::CEKey() const {
    std::lock_guard lock(m_mutex);
    return m_pCEKey;
}
void HostService::setCEKey(std::string key) {
    std::lock_guard lock(m_mutex);
    m_pCEKey = std::move(key);
}
bool HostService::isDeviceLocked() const {
    std::lock_guard lock(m_mutex);
    return m_bIsDeviceLocked;
}
void HostService::setIsDeviceLocked(bool locked) {
    std::lock_guard lock(m_mutex);
    m_bIsDeviceLocked = locked;
}
std::string HostService::mountpoint() const {
    std::lock_guard lock(m_mutex);
    return m_pMountpoint;
}
void HostService::setMountpoint(std::string mountPoint) {
    std::lock_guard lock(m_mutex);
    if (!m_pMountpoint.empty() && m_pMountpoint != mountPoint) {
        std::erase(m_formerMountpoints, m_pMountpoint);
        m_formerMountpoints.push_back(m_pMountpoint);
        // Folders opened under the old mount point are not used again.
        if (m_folders) m_folders->clear();
    }
    m_pMountpoint = std::move(mountPoint);
}

void HostService::setRecheckDelay(std::chrono::milliseconds delay) { g_recheckDelayMs = delay.count(); }

// ---- drive checks ----

void HostService::deviceRenamed(const KTNotification& notification) {
    const auto* mounts = notification.info().dictionary();
    if (!mounts || mounts->empty()) return;
    auto newMountPoint = mounts->begin()->second.text();
    if (!newMountPoint || newMountPoint->empty()) return;
    if (isDeviceAttached()) return;
    setMountpoint(*newMountPoint);
    if (isDeviceAttached()) Console::log("Mount point change successfully done after device was renamed!");
}

// A drive that looks gone or full is looked at once more after the recheck
// delay (a remount or a freed file may be under way); one that looks fine
// is not asked twice: these run before every write.
bool HostService::isDeviceAttached() const {
    auto mounted = [this] { return MountTable::isMountPoint(mountpoint()); };
    if (mounted()) return true;
    waitRecheckDelay();
    if (mounted()) return true;
    // Nothing of the run goes on through folders opened on a drive that went.
    m_folders->clear();
    return false;
}

bool HostService::isDeviceFull() const {
    if (!Utilities::isDeviceFull(mountpoint())) return false;
    waitRecheckDelay();
    return Utilities::isDeviceFull(mountpoint());
}

bool HostService::fileManager(const void*, const std::string&) const { return true; }

std::string HostService::deviceLockedContext() const {
    return "Device Locked: " + std::to_string(isDeviceLocked() ? 1 : 0);
}

std::string HostService::stackTraceOf(const std::exception& failure) {
    std::vector<std::string> frames;
    if (auto* platform = dynamic_cast<const PlatformException*>(&failure)) {
        frames = platform->callStackSymbols();
    } else {
        frames = PlatformException(std::string("Caught")).callStackSymbols();
    }
    std::string text;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i) text += "\n";
        text += frames[i];
    }
    return text;
}

// A failed operation: status 0 with the message, the reason and the call
// stack; -1 with "153_" when the drive is gone, or "154_" when it is full
// and the operation reports a full drive.
void HostService::setFailure(KTResult& result, const std::exception& failure, const std::string& context,
                             const std::string& message, const std::string& driveMessage, FullDrive full) const {
    std::string reason = reasonOf(failure);
    result.setStatusCode(0);
    result.setContext(context);
    result.setErrorMessage(message + reason);
    result.setStackTrace(stackTraceOf(failure));
    if (!isDeviceAttached()) {
        result.setStatusCode(-1);
        result.setErrorMessage("153_" + driveMessage + reason);
        releaseDrive();
    } else if (full == FullDrive::Reported && isDeviceFull()) {
        result.setStatusCode(-1);
        result.setErrorMessage("154_" + driveMessage + reason);
    }
}

std::string HostService::rebasePath(const std::string& path) const {
    // The product folder is the one right below a mount point: a drive, an
    // album or a user may be called "Stratoharbor" too.
    const std::string marker = std::string("/") + kProductFolder + "/";
    auto trimmed = [](std::string mount) {
        while (mount.size() > 1 && mount.back() == '/') mount.pop_back();
        return mount == "/" ? std::string() : mount;
    };
    std::string current;
    std::vector<std::string> mounts;
    {
        std::lock_guard lock(m_mutex);
        current = trimmed(m_pMountpoint);
        mounts.push_back(current);
        for (auto it = m_formerMountpoints.rbegin(); it != m_formerMountpoints.rend(); ++it)
            mounts.push_back(trimmed(*it));
    }
    for (const auto& mount : mounts) {
        const std::string prefix = mount + marker;
        if (path.compare(0, prefix.size(), prefix) == 0) return current + marker + path.substr(prefix.size());
    }
    return path;
}

// ---- files ----

KTResult HostService::createFile(const std::string& path) {
    KTResult result;
    if (refuseWrite(result)) return result;
    return createCheckedFile(path);
}

KTResult HostService::createCheckedFile(const std::string& path) {
    KTResult result;
    try {
        auto loc = m_folders->locate(mountpoint(), path, false);
        int fd = -1;
        std::string pendingTemporary;
        std::optional<std::pair<Fd, std::string>> made;
        if (loc.error == 0 && !loc.isRoot) {
            // Nothing at the name (a new item): the file is made there at
            // once. Anything else there takes the way below.
            fd = ::openat(loc.folder.get(), loc.leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0644);
        }
        if (fd < 0 && loc.error == 0 && !loc.isRoot) {
            try {
                made = createTemporary(loc.folder.get(), loc.leaf);
            } catch (const DeviceFileError& failure) {
                if (!m_folders->changedBehind(loc, failure.error())) throw;
                loc = m_folders->locate(mountpoint(), path, false);
                if (loc.error == 0) made = createTemporary(loc.folder.get(), loc.leaf);
            }
        }
        bool overFile = false;
        if (made) {
            auto& [temp, tempName] = *made;
            struct stat existing {};
            overFile = ::fstatat(loc.folder.get(), loc.leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(existing.st_mode);
            const bool holdsBytes = overFile && existing.st_size > 0;
            if (holdsBytes) {
                // A file with bytes is never cut short here: it may be the
                // only copy of an item backed up earlier. It is replaced when
                // the new file closes whole (closeFile).
                fd = temp.release();
                pendingTemporary = tempName;
            } else if (::renameat(loc.folder.get(), tempName.c_str(), loc.folder.get(), loc.leaf.c_str()) == 0) {
                // Nothing to lose there (no file, an empty one, a link): the
                // new empty file takes the name at once.
                fd = temp.release();
            } else {
                ::unlinkat(loc.folder.get(), tempName.c_str(), 0);
            }
        }
        if (fd < 0) {
            result.setStatusCode(0);
            result.setContext(deviceLockedContext());
            result.setErrorMessage("Unable to create file.");
            return result;
        }
        auto file = std::make_shared<PlatformFile>(fd);
        // The chunks that follow write through this descriptor; the folder
        // stays open for the type fix-up.
        auto writer = std::make_unique<ItemWriter>();
        writer->folder = std::move(loc.folder);
        writer->isProtected = isDeviceLocked();
        // Every caller has just found the drive attached.
        writer->attachedAtCreate = Clock::steady();
        writer->mountAtCreate = identityOf(mountpoint());
        if (!pendingTemporary.empty()) {
            writer->temporary = pendingTemporary;
            writer->replaces = loc.leaf;
        }
        writer->createdOverFile = overFile;
        file->setWriterState(std::move(writer));
        result.setStatusCode(1);
        result.setExtra(file);
        return result;
    } catch (const std::exception& failure) {
        setFailure(result, failure, deviceLockedContext(), "Unable to create file. ", "Unable to create file. ",
                   FullDrive::Reported);
        return result;
    }
}

PlatformFileHandle HostService::openFile(const std::string&) { return nullptr; }

bool HostService::refuseWrite(KTResult& result) const {
    if (!isDeviceAttached()) {
        result.setStatusCode(-1);
        result.setErrorMessage("153_Unable to create file.");
        releaseDrive();
        return true;
    }
    return refuseOnFullDrive(result);
}

bool HostService::refuseOnFullDrive(KTResult& result) const {
    if (isDeviceFull()) {
        result.setStatusCode(-1);
        result.setContext(deviceLockedContext());
        result.setErrorMessage("154_Unable to create file.");
        return true;
    }
    return false;
}

namespace {

// A record without the service's state (its handle was opened elsewhere, or
// it has none): the file is found by its path, opened when the record holds
// no open descriptor, and its end read back on a protected drive so the
// chain continues. Null when the folder or the file cannot be opened.
ItemWriter* startWriting(FileHandle& record, Location loc, bool isProtected,
                         const std::function<std::pair<Crypto::Bytes, Crypto::Bytes>()>& contentKey) {
    if (loc.error != 0 || loc.isRoot) return nullptr;
    PlatformFileHandle file = record.handle();
    std::optional<off_t> size;
    if (!file || !file->isOpen()) {
        off_t opened = 0;
        Fd fd(openRegular(loc.folder.get(), loc.leaf, O_RDWR, &opened));
        if (!fd.valid()) return nullptr;
        file = std::make_shared<PlatformFile>(fd.release());
        record.setHandle(file);
        size = opened;
    }
    auto writer = std::make_unique<ItemWriter>();
    writer->driveSize = size ? *size : fileSize(file->fd());
    writer->isProtected = isProtected;
    if (isProtected && writer->driveSize > 0) {
        // Only the final, padded block is decrypted, to the plain tail it
        // holds; the block before it (or the IV) is the chain.
        const off_t size = writer->driveSize;
        if (size % static_cast<off_t>(kCipherBlock) != 0) fail("The file is not a whole cipher text.");
        auto [key, chain] = contentKey();
        const std::size_t span = size >= static_cast<off_t>(2 * kCipherBlock) ? 2 * kCipherBlock : kCipherBlock;
        Crypto::Bytes lastBlocks(span);
        Fd reader(openRegular(loc.folder.get(), loc.leaf, O_RDONLY));
        if (!reader.valid()) throw DeviceFileError("open", errno);
        readAll(reader.get(), lastBlocks.data(), span, size - static_cast<off_t>(span));
        if (span == 2 * kCipherBlock) chain.assign(lastBlocks.begin(), lastBlocks.begin() + kCipherBlock);
        Crypto::Bytes lastBlock(lastBlocks.end() - kCipherBlock, lastBlocks.end());
        auto tail = Crypto::aesCbcDecrypt(lastBlock, key, chain);
        if (!tail) fail("The file does not decrypt with the service key.");
        writer->cipher = std::make_unique<ChunkCipher>(key, chain, *tail);
        // The padded final block is overwritten by what follows; the close
        // pads again.
        writer->driveSize -= static_cast<off_t>(kCipherBlock);
    }
    writer->folder = std::move(loc.folder);
    ItemWriter* started = writer.get();
    file->setWriterState(std::move(writer));
    return started;
}

// The type fix-up of a file that holds nothing yet: the name takes the
// extension the first bytes call for.
void fixType(FileHandle& record, ItemWriter& writer, const IHostService::Buffer& buffer) {
    const std::string path = record.filePath();
    const std::string leaf = lastComponentOf(path);
    auto extension = extensionForContent(leaf, buffer);
    if (!extension) return;
    const std::string newLeaf = withExtension(leaf, *extension);
    if (newLeaf == leaf) return;
    // Moving the empty file to its new name loses nothing. The plug-in core
    // gives every item a name whose part before the extension no other item
    // of the folder has (in any case), so a file already at the new name is
    // a leftover of an interrupted run and is replaced; keeping it would
    // leave the item under a name its record does not give. Only a folder
    // there keeps the old name.
    struct stat target {};
    if (::fstatat(writer.folder.get(), newLeaf.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(target.st_mode))
        return;
    if (!writer.temporary.empty()) {
        // The bytes are still in their temporary file: only the name they
        // take at the close changes, and the file at the old name stays.
        writer.replaces = newLeaf;
    } else if (::renameat(writer.folder.get(), leaf.c_str(), writer.folder.get(), newLeaf.c_str()) != 0) {
        throw DeviceFileError("rename", errno);
    }
    record.setFilePath(folderOf(path) + "/" + newLeaf);
}
}  // namespace

KTResult HostService::writeFileV2(const std::shared_ptr<FileHandle>& handle, const Buffer& buffer, std::int64_t,
                                  bool shouldUpdateExtention, std::shared_ptr<FileHandle>*) {
    KTResult result;
    // The drive checks (attached: 153; full: 154) run at a file's first
    // chunk (its attached check is the create's when the chunk comes within
    // kWriteCheckInterval of it), then at most every kWriteCheckInterval or
    // kWriteCheckBytes, and at once when the mount point names another
    // folder than at the last check (a volume unmounted, lazily too, or its
    // folder removed). In between, a chunk goes to the open descriptor: it
    // can only reach the volume the file was made on, never a folder left
    // where the volume was, and the item's entry cannot follow, since the
    // catalogue checks the drive at every write. A failed write is checked
    // at once.
    ItemWriter* writer = itemWriterOf(handle);
    const std::string mountPoint = mountpoint();
    const auto now = Clock::steady();
    if (!writer || writer->checkDue(mountPoint, now, buffer.size())) {
        // The first chunk right after the create: the create's look at the
        // mount point stands, the free space is looked at again.
        if (writer && writer->attachedJustChecked(now)) {
            if (refuseOnFullDrive(result)) return result;
            writer->markFreeSpaceChecked(now);
        } else {
            if (refuseWrite(result)) return result;
            if (writer) writer->markChecked(mountPoint, now);
        }
    }
    try {
        if (!handle) fail("No file record.");
        if (!writer) {
            writer = startWriting(*handle, m_folders->locate(mountPoint, handle->filePath(), false), isDeviceLocked(),
                                  [this] {
                                      auto key = contentKey();
                                      return std::make_pair(key->key, key->iv);
                                  });
            if (!writer) {
                result.setStatusCode(0);
                return result;
            }
            writer->markChecked(mountPoint, now);
        }
        // The type test looks at every flagged chunk while the file is empty
        // (on a protected drive any chunk, even an empty one, makes it hold
        // at least the padding block).
        if (shouldUpdateExtention && buffer.size() >= 5 && writer->driveSize == 0 && !writer->cipher)
            fixType(*handle, *writer, buffer);

        const int fd = handle->handle()->fd();
        if (!writer->isProtected) {
            writeAll(fd, buffer.data(), buffer.size(), writer->driveSize);
            writer->driveSize += static_cast<off_t>(buffer.size());
        } else {
            if (!writer->cipher) {
                auto key = contentKey();
                writer->cipher = std::make_unique<ChunkCipher>(key->key, key->iv, Crypto::Bytes{});
            }
            writer->cipher->appendEncrypted(writer->pending, buffer.data(), buffer.size());
            if (writer->pending.size() >= ItemWriter::kPendingBytes) writer->writePending(fd);
        }
        writer->written = true;
        writer->bytesSinceCheck += buffer.size();
        writer->startWriteBack(fd);

        result.setStatusCode(1);
        result.setExtra(handle);
        return result;
    } catch (const std::exception& failure) {
        std::string reason = reasonOf(failure);
        result.setStatusCode(0);
        result.setContext(deviceLockedContext());
        result.setErrorMessage("Error while writing file. " + reason);
        result.setStackTrace(stackTraceOf(failure));
        if (!isDeviceAttached()) {
            releaseDrive();
            if (buffer.size() < 5) {
                result.setStatusCode(0);
                result.setErrorMessage("Unable to create file. " + reason);
            } else {
                result.setStatusCode(-1);
                result.setErrorMessage("153_Unable to create file. " + reason);
            }
        } else if (isDeviceFull()) {
            result.setStatusCode(-1);
            result.setErrorMessage("154_Unable to create file. " + reason);
        }
        return result;
    }
}

KTResult HostService::writeFile(const std::shared_ptr<FileHandle>& handle, const Buffer& buffer, std::int64_t,
                                bool shouldUpdateExtention, std::shared_ptr<FileHandle>*) {
    KTResult result;
    if (refuseWrite(result)) return result;
    try {
        if (!handle) fail("No file record.");
        if (shouldUpdateExtention && buffer.size() < 5) fail("The buffer is too short for the type test.");
        // The older cipher takes a ready key where the service has a CEK;
        // it cannot serve a protected drive.
        if (isDeviceLocked()) fail("The earlier write cannot encrypt for a protected drive.");
        std::string targetPath = handle->filePath();
        auto loc = m_folders->locate(mountpoint(), targetPath, false);
        if (loc.error != 0 || loc.isRoot) throw DeviceFileError("open folder", loc.error ? loc.error : EISDIR);

        Crypto::Bytes content;
        {
            off_t size = 0;
            Fd old(openRegular(loc.folder.get(), loc.leaf, O_RDONLY, &size));
            if (old.valid()) {
                content.resize(static_cast<std::size_t>(size));
                readAll(old.get(), content.data(), content.size(), 0);
            } else if (errno != ENOENT) {
                throw DeviceFileError("open", errno);
            }
        }
        content.insert(content.end(), buffer.begin(), buffer.end());

        std::string newLeaf = loc.leaf;
        if (shouldUpdateExtention) {
            if (auto extension = extensionForContent(loc.leaf, buffer)) {
                std::string candidate = withExtension(loc.leaf, *extension);
                struct stat st {};
                // Never replace a file of another name that is already there.
                if (candidate == loc.leaf ||
                    ::fstatat(loc.folder.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    newLeaf = candidate;
            }
        }
        auto [temp, tempName] = createTemporary(loc.folder.get(), loc.leaf);
        try {
            writeAll(temp.get(), content.data(), content.size(), 0);
            if (::fdatasync(temp.get()) != 0) throw DeviceFileError("sync", errno);
            if (::renameat(loc.folder.get(), tempName.c_str(), loc.folder.get(), newLeaf.c_str()) != 0)
                throw DeviceFileError("rename", errno);
        } catch (...) {
            ::unlinkat(loc.folder.get(), tempName.c_str(), 0);
            throw;
        }
        if (newLeaf != loc.leaf) ::unlinkat(loc.folder.get(), loc.leaf.c_str(), 0);
        targetPath = folderOf(targetPath) + "/" + newLeaf;
        if (::lseek(temp.get(), 0, SEEK_END) < 0) throw DeviceFileError("seek", errno);

        result.setStatusCode(1);
        result.setExtra(std::make_shared<FileHandle>(std::make_shared<PlatformFile>(temp.release()), targetPath));
        return result;
    } catch (const std::exception& failure) {
        setFailure(result, failure, deviceLockedContext(), "Error while writing file. ", "Unable to create file. ",
                   FullDrive::Reported);
        return result;
    }
}

KTResult HostService::closeFile(const PlatformFileHandle& handle) {
    KTResult result;
    try {
        result.setStatusCode(1);
        if (!handle) return result;
        // An item file written through writeFileV2 reaches the drive with the
        // next syncWrites, which comes before its row is committed.
        if (auto* writer = handle->isOpen() ? dynamic_cast<ItemWriter*>(handle->writerState()) : nullptr) {
            if (writer->cipher && !writer->cipher->finished()) {
                const Crypto::Bytes& last = writer->cipher->finish();
                writer->pending.insert(writer->pending.end(), last.begin(), last.end());
                writer->writePending(handle->fd());
                writer->written = true;
            }
            if (!writer->temporary.empty()) {
                // The new file replaces the earlier one only when it holds
                // something, and only once its bytes are on the drive, so a
                // crash leaves the old file or the new one, never a cut one.
                if (writer->driveSize > 0 &&
                    holdsSameBytes(writer->folder.get(), writer->replaces, writer->temporary, writer->driveSize)) {
                    // Fetched again unchanged (an album cover on every run):
                    // the earlier file already holds these bytes, so nothing
                    // is synced or renamed.
                    writer->dropTemporary();
                    writer->written = false;
                } else if (writer->driveSize > 0) {
                    // On FAT and exFAT the earlier file waits under its kept
                    // name while the new one takes its place.
                    countSync();
                    int error = ::fdatasync(handle->fd()) == 0 ? 0 : errno;
                    if (error == 0)
                        error =
                            replaceKeepingCopy(writer->folder.get(), writer->temporary, writer->replaces, onFatDrive());
                    if (error != 0) {
                        handle->close();  // drops the temporary; the earlier file stays
                        throw DeviceFileError("replace", error);
                    }
                    writer->temporary.clear();
                    writer->replaces.clear();
                    markUnsynced();
                } else {
                    writer->dropTemporary();
                }
            }
            if (writer->written) markUnsynced();
            writer->written = false;
        }
        const bool closed = handle->close();
        const int closeError = errno;
        if (!closed) throw DeviceFileError("close", closeError);
        return result;
    } catch (const std::exception& failure) {
        // A sync that found the drive full (space taken when the cached
        // bytes were placed) reports it.
        setFailure(result, failure, deviceLockedContext(), "Error while closing file. ", "Error while closing file. ",
                   FullDrive::Reported);
        return result;
    }
}

std::optional<bool> HostService::createdOverFile(const PlatformFileHandle& handle) const {
    const auto* writer = handle && handle->isOpen() ? dynamic_cast<const ItemWriter*>(handle->writerState()) : nullptr;
    if (!writer) return std::nullopt;
    return writer->createdOverFile;
}

bool HostService::discardReplacement(const PlatformFileHandle& handle) {
    auto* writer = handle && handle->isOpen() ? dynamic_cast<ItemWriter*>(handle->writerState()) : nullptr;
    if (!writer || writer->temporary.empty()) return false;
    writer->dropTemporary();
    handle->close();
    return true;
}

// ---- folders and names ----

KTResult HostService::createDirectory(const std::string& path) {
    KTResult result;
    if (!isDeviceAttached()) {
        result.setStatusCode(-1);
        result.setErrorMessage("153_Unable to create file.");
        releaseDrive();
        return result;
    }
    try {
        const std::string rebased = rebasePath(path);
        auto loc = m_folders->locate(mountpoint(), rebased, true);
        if (loc.error != 0) throw DeviceFileError("create folder", loc.error);
        // The product folder itself is the drive's, not an item's to make.
        if (loc.isRoot) {
            struct stat st {};
            if (::fstatat(loc.folder.get(), loc.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                throw DeviceFileError("create folder", ENOENT);
            result.setStatusCode(1);
            return result;
        }
        int made = ::mkdirat(loc.folder.get(), loc.leaf.c_str(), 0755);
        if (made != 0 && m_folders->changedBehind(loc, errno)) {
            loc = m_folders->locate(mountpoint(), rebased, true);
            if (loc.error != 0) throw DeviceFileError("create folder", loc.error);
            made = ::mkdirat(loc.folder.get(), loc.leaf.c_str(), 0755);
        }
        if (made != 0) {
            int error = errno;
            struct stat st {};
            // An existing folder is success; an existing file or link is not.
            if (error != EEXIST || ::fstatat(loc.folder.get(), loc.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(st.st_mode))
                throw DeviceFileError("create folder", error);
        }
        result.setStatusCode(1);
        return result;
    } catch (const std::exception& failure) {
        setFailure(result, failure, deviceLockedContext() + "\n", "Error while creating directory. ",
                   "Error while creating directory. ", FullDrive::Ignored);
        return result;
    }
}

KTResult HostService::deleteDirectory(const std::string& path) {
    KTResult result;
    try {
        auto loc = m_folders->locate(mountpoint(), path, false);
        // The product folder itself is not the plug-in's to remove.
        if (loc.isRoot) throw PathRefused();
        bool removed = false;
        if (loc.error == 0) {
            Fd folder(::openat(loc.folder.get(), loc.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            removed = folder.valid() && removeContents(folder.get()) &&
                      ::unlinkat(loc.folder.get(), loc.leaf.c_str(), AT_REMOVEDIR) == 0;
            m_folders->forgetBelow(loc);
        }
        result.setStatusCode(removed ? 1 : -1);
        return result;
    } catch (const std::exception& failure) {
        setFailure(result, failure, deviceLockedContext() + "\n", "Error while deleting directory. ",
                   "Error while deleting directory. ", FullDrive::Ignored);
        return result;
    }
}

KTResult HostService::deleteFile(const std::string& path) {
    KTResult result;
    try {
        auto loc = m_folders->locate(mountpoint(), path, false);
        if (loc.isRoot) throw PathRefused();
        // A file that is not there is already deleted; any other refusal is
        // reported as a removal the file system refused.
        int error = loc.error;
        if (error == 0 && ::unlinkat(loc.folder.get(), loc.leaf.c_str(), 0) != 0) error = errno;
        if (error != 0 && m_folders->changedBehind(loc, error)) {
            loc = m_folders->locate(mountpoint(), path, false);
            error = loc.error;
            if (error == 0 && ::unlinkat(loc.folder.get(), loc.leaf.c_str(), 0) != 0) error = errno;
        }
        result.setStatusCode(error == 0 || error == ENOENT ? 1 : -1);
        return result;
    } catch (const std::exception& failure) {
        setFailure(result, failure, deviceLockedContext() + "\n", "Error while deleting file. ",
                   "Error while deleting file. ", FullDrive::Ignored);
        return result;
    }
}

// Moves the entry at oldPath to the last component of newPath in the same
// folder, never over an existing entry. Throws PathRefused for a path
// outside the root or a new name that is no plain name.
bool HostService::moveWithinFolder(const std::string& oldPath, const std::string& newPath) {
    auto loc = m_folders->locate(mountpoint(), oldPath, false);
    std::string newLeaf = lastComponentOf(newPath);
    if (loc.isRoot || !isPlainName(newLeaf) || newPath.find('\0') != std::string::npos) throw PathRefused();
    if (loc.error != 0) return false;
    int error = renameNoReplace(loc.folder.get(), loc.leaf, newLeaf);
    if (error != 0 && m_folders->changedBehind(loc, error)) {
        loc = m_folders->locate(mountpoint(), oldPath, false);
        if (loc.error != 0) return false;
        error = renameNoReplace(loc.folder.get(), loc.leaf, newLeaf);
    }
    // A folder that moved is reached by its new name from now on.
    if (error == 0) m_folders->forgetBelow(loc);
    return error == 0;
}

KTResult HostService::renameFile(const std::string& oldPath, const std::string& newPath) {
    KTResult result;
    try {
        result.setStatusCode(moveWithinFolder(oldPath, newPath) ? 1 : -1);
        return result;
    } catch (const std::exception& failure) {
        setFailure(result, failure,
                   deviceLockedContext() + "\n Original Name: " + oldPath + " \n New Name : " + newPath + "\n",
                   "Error while renaming file. ", "Error while renaming file. ", FullDrive::Ignored);
        return result;
    }
}

bool HostService::renameDirectory(const std::string& oldPath, const std::string& newPath) {
    try {
        return moveWithinFolder(oldPath, newPath);
    } catch (const std::exception&) {
        return false;
    }
}

bool HostService::isFileExists(const std::string& path) {
    try {
        auto loc = m_folders->locate(mountpoint(), path, false);
        if (loc.error != 0) return false;
        for (int attempt = 0;; ++attempt) {
            if (!loc.isRoot && onFatDrive()) settleKeptCopy(loc.folder.get(), loc.leaf);
            struct stat st {};
            if (::fstatat(loc.folder.get(), loc.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
            if (attempt > 0 || !m_folders->changedBehind(loc, errno)) return false;
            loc = m_folders->locate(mountpoint(), path, false);
            if (loc.error != 0) return false;
        }
    } catch (const std::exception&) {
        return false;
    }
}

// ---- handles and the empty operations ----

int HostService::setPointer(const PlatformFileHandle& handle, std::int32_t position) {
    // A negative position cannot be an offset; the handle stays where it is.
    if (handle && handle->isOpen() && position >= 0) ::lseek(handle->fd(), static_cast<off_t>(position), SEEK_SET);
    return 1;
}

std::int32_t HostService::getPointer(const PlatformFileHandle& handle) {
    if (!handle || !handle->isOpen()) return 0;
    off_t offset = ::lseek(handle->fd(), 0, SEEK_CUR);
    if (offset < 0) return 0;
    return offset > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(offset);
}

std::int64_t HostService::readFile(const PlatformFileHandle&, Buffer&, std::int64_t) { return 0; }
std::int64_t HostService::getLength(const PlatformFileHandle&) { return 0; }
std::optional<std::vector<std::string>> HostService::listDirectory(const std::string&) { return std::nullopt; }
void HostService::scheduleRerun(const std::shared_ptr<KTServiceSettings>&, const std::shared_ptr<KTDeviceSettings>&,
                                std::optional<SHDate>) {}
void HostService::setLockMode(bool) {}

// ---- whole-file helpers ----

void HostService::forEachStoredPiece(const TextPieces& plain, const StoredPut& put) {
    // Plain bytes as large as the buffer go out as they are: a copy would
    // double what a large catalogue or the item database's copy holds.
    constexpr std::size_t kBuffer = std::size_t{1} << 20;
    std::unique_ptr<ChunkCipher> cipher;
    if (isDeviceLocked()) {
        auto key = contentKey();
        cipher = std::make_unique<ChunkCipher>(key->key, key->iv, Crypto::Bytes{});
    }
    const auto pass = [&](std::string_view bytes) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        if (!cipher) return put(data, bytes.size());
        const Crypto::Bytes& out = cipher->encrypt(data, bytes.size());
        put(out.data(), out.size());
    };
    std::string buffer;
    plain.each([&](std::string_view piece) {
        if (buffer.size() + piece.size() > kBuffer) {
            pass(buffer);
            buffer.clear();
        }
        while (piece.size() >= kBuffer) {
            pass(piece.substr(0, kBuffer));
            piece.remove_prefix(kBuffer);
        }
        if (buffer.capacity() < kBuffer) buffer.reserve(kBuffer);
        buffer.append(piece);
    });
    pass(buffer);
    if (cipher) {
        const Crypto::Bytes& last = cipher->finish();
        put(last.data(), last.size());
    }
}

void HostService::writePieces(int fd, const TextPieces& plain) {
    off_t at = 0;
    forEachStoredPiece(plain, [&](const std::uint8_t* data, std::size_t size) {
        writeAll(fd, data, size, at);
        at += static_cast<off_t>(size);
    });
}

KTResult HostService::replaceFileContents(const std::string& path, const std::string& plainBytes) {
    return replaceFileContents(path, TextPieces::of(plainBytes));
}

KTResult HostService::replaceFileContents(const std::string& path, const TextPieces& plain) {
    KTResult result;
    try {
        auto loc = m_folders->locate(mountpoint(), path, false);
        if (loc.isRoot) throw PathRefused();
        if (loc.error != 0) throw DeviceFileError("open folder", loc.error);
        std::optional<std::pair<Fd, std::string>> made;
        for (int attempt = 0; !made; ++attempt) {
            try {
                made = createTemporary(loc.folder.get(), loc.leaf);
            } catch (const DeviceFileError& failure) {
                if (attempt > 0 || !m_folders->changedBehind(loc, failure.error())) throw;
                loc = m_folders->locate(mountpoint(), path, false);
                if (loc.error != 0) throw DeviceFileError("open folder", loc.error);
            }
        }
        auto& [temp, tempName] = *made;
        try {
            writePieces(temp.get(), plain);
            countSync();
            if (::fdatasync(temp.get()) != 0) throw DeviceFileError("sync", errno);
            // On FAT and exFAT the old file waits under its kept name.
            if (int error = replaceKeepingCopy(loc.folder.get(), tempName, loc.leaf, onFatDrive()))
                throw DeviceFileError("rename", error);
        } catch (...) {
            ::unlinkat(loc.folder.get(), tempName.c_str(), 0);
            throw;
        }
        result.setStatusCode(1);
        return result;
    } catch (const std::exception& failure) {
        setFailure(result, failure, deviceLockedContext(), "Error while writing file. ", "Unable to create file. ",
                   FullDrive::Reported);
        return result;
    }
}

int HostService::removeStaleTemporaries(const std::string& folderPath,
                                        std::optional<std::chrono::system_clock::time_point> writtenBefore,
                                        FolderListing* remaining) {
    try {
        auto loc = m_folders->locate(mountpoint(), folderPath, false);
        if (loc.error != 0) return 0;
        Fd folder(::openat(loc.folder.get(), loc.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid()) return 0;
        return removeTemporariesBelow(folder.get(), writtenBefore, 0, std::string(),
                                      remaining ? &remaining->files : nullptr);
    } catch (const std::exception&) {
        return 0;
    }
}

bool HostService::holdsContents(const std::string& path, const std::string& plainBytes) {
    return holdsContents(path, TextPieces::of(plainBytes));
}

bool HostService::holdsContents(const std::string& path, const TextPieces& plain) {
    try {
        if (onFatDrive()) return false;
        auto loc = m_folders->locate(mountpoint(), path, false);
        if (loc.error != 0 || loc.isRoot) return false;
        off_t size = 0;
        Fd file(openRegular(loc.folder.get(), loc.leaf, O_RDONLY, &size));
        if (!file.valid()) return false;
        // The content cipher pads every text to the next whole block.
        const std::size_t stored = isDeviceLocked() ? (plain.size / 16 + 1) * 16 : plain.size;
        if (static_cast<std::size_t>(size) != stored) return false;
        // The bytes the file would get are compared with it a buffer at a
        // time (the cipher is the same for the same text), and nothing is
        // read after the first difference.
        Crypto::Bytes read(std::min<std::size_t>(stored, std::size_t{1} << 20));
        std::size_t readAt = 0;
        std::size_t heldAt = 0;
        std::size_t held = 0;
        bool same = true;
        forEachStoredPiece(plain, [&](const std::uint8_t* data, std::size_t n) {
            while (same && n > 0) {
                if (heldAt == held) {
                    held = std::min(read.size(), stored - readAt);
                    if (held == 0) {
                        same = false;
                        break;
                    }
                    readAll(file.get(), read.data(), held, static_cast<off_t>(readAt));
                    readAt += held;
                    heldAt = 0;
                }
                const std::size_t step = std::min(n, held - heldAt);
                same = std::memcmp(read.data() + heldAt, data, step) == 0;
                heldAt += step;
                data += step;
                n -= step;
            }
        });
        return same && readAt == stored && heldAt == held;
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> HostService::readFileContents(const std::string& path) {
    try {
        auto loc = m_folders->locate(mountpoint(), path, false);
        if (loc.error != 0 || loc.isRoot) return std::nullopt;
        if (onFatDrive()) settleKeptCopy(loc.folder.get(), loc.leaf);
        off_t fileBytes = 0;
        Fd file(openRegular(loc.folder.get(), loc.leaf, O_RDONLY, &fileBytes));
        if (!file.valid() && m_folders->changedBehind(loc, errno)) {
            loc = m_folders->locate(mountpoint(), path, false);
            if (loc.error != 0) return std::nullopt;
            if (onFatDrive()) settleKeptCopy(loc.folder.get(), loc.leaf);
            file = Fd(openRegular(loc.folder.get(), loc.leaf, O_RDONLY, &fileBytes));
        }
        if (!file.valid()) return std::nullopt;
        const auto size = static_cast<std::size_t>(fileBytes);
        if (!isDeviceLocked()) {
            // Read straight into the text: catalogues are read by the hundred.
            std::string text(size, '\0');
            readAll(file.get(), reinterpret_cast<std::uint8_t*>(text.data()), size, 0);
            return text;
        }
        // Decrypted where it was read: a large catalogue is held once.
        std::string text(size, '\0');
        readAll(file.get(), reinterpret_cast<std::uint8_t*>(text.data()), size, 0);
        auto key = contentKey();
        if (!Crypto::aesCbcDecryptInPlace(text, key->key, key->iv)) return std::nullopt;
        return text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

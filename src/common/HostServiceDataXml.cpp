// The Data.xml merge, the folder page, the run's catalogue kept in memory
// with its journals, and the culture texts of the device file service.
#include "common/HostService.h"

#include "common/CatalogueRowEntries.h"
#include "common/DamagedCopy.h"
#include "common/DataXmlDocument.h"
#include "common/DeviceFiles.h"
#include "common/DriveTemporaries.h"
#include "common/HostServiceFolders.h"
#include "common/IndexPageRenderer.h"
#include "common/KeptCopy.h"
#include "common/KTSecurity.h"
#include "common/KTSecuritySettings.h"
#include "common/SafeXmlReader.h"
#include "common/SecKeyWrapper.h"
#include "exception/KTRVLogger.h"
#include "platform/AppPaths.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/Crypto.h"
#include "utility/Utilities.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <algorithm>
#include <any>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

void logPageFailure(const std::string& reason) {
    Console::log("Exception while writting INDEX file \n EXCEPTION : " + reason);
}

KTResult pageFailure(const std::string& reason) {
    logPageFailure(reason);
    KTResult result;
    result.setStatusCode(0);
    result.setErrorMessage("Error while writing index file. " + reason);
    return result;
}

KTResult done() {
    KTResult result;
    result.setStatusCode(1);
    return result;
}

// The file name of a generated page in the Data.xml's folder: the name part
// is encoded on a protected drive, the extension stays in clear.
std::optional<std::string> pagePath(const HostService& service, const std::string& folder, std::string_view name) {
    std::string stem(name);
    if (service.isDeviceLocked()) {
        std::optional<std::string> encoded = KTSecurity::sharedInstance().pathToBase64String(stem);
        if (!encoded) return std::nullopt;
        stem = *encoded;
    }
    return folder + "/" + stem + std::string(IndexPageRenderer::kPageExtension);
}

// The pages (index.htm, and clone.htm where the type has one) of a Data.xml
// whose text and template type are known: the paths to write, and the bytes
// they all get, in pieces (a large folder's page is never held whole); a page
// the drive holds as it would come out is left out. The pieces read the text
// while they are handed out: it must stay as it is until the pages are
// written. Nothing, with the failure reported in `failure` and on the
// console, when they cannot be made.
struct PageFiles {
    TextPieces bytes;
    std::vector<std::string> targets;
};

std::optional<PageFiles> pageFiles(HostService& service, const std::string& dataPath, const TextPieces& dataXmlText,
                                   const std::string& templateType, KTResult& failure) {
    const std::string templatePath = service.indexHTMTemplatePath();
    std::optional<std::string> read = readWholeFile(templatePath);
    if (!read || read->empty()) {
        failure = pageFailure("The page template " + templatePath + " could not be read.");
        return std::nullopt;
    }
    const auto templateText = std::make_shared<const std::string>(std::move(*read));
    const IndexPageRendererRow& row = IndexPageRenderer::rowForTemplateType(templateType);
    PageFiles files;
    files.bytes.size = IndexPageRenderer::pageSize(*templateText, dataXmlText, dataPath, service.mountpoint(), row);
    files.bytes.each = [templateText, dataXmlText, dataPath, mountPoint = service.mountpoint(),
                        &row](const TextPieces::Put& put) {
        IndexPageRenderer::forEachPagePiece(*templateText, dataXmlText, dataPath, mountPoint, row, put);
    };

    const auto slash = dataPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : dataPath.substr(0, slash);

    std::vector<std::string_view> pages{IndexPageRenderer::kIndexPageName};
    if (IndexPageRenderer::hasClonePage(templateType)) pages.push_back(IndexPageRenderer::kClonePageName);
    for (std::string_view name : pages) {
        std::optional<std::string> target = pagePath(service, folder, name);
        if (!target) {
            failure = pageFailure("The page name could not be encoded.");
            return std::nullopt;
        }
        // A page that comes out as the drive holds it already stays as it is.
        if (service.holdsContents(*target, files.bytes)) continue;
        files.targets.push_back(std::move(*target));
    }
    return files;
}

// Writes the pages of a Data.xml at once. A failed write is reported in the
// result and written to the console.
KTResult writePages(HostService& service, const std::string& dataPath, const std::string& dataXmlText,
                    const std::string& templateType) {
    KTResult failure;
    auto files = pageFiles(service, dataPath, TextPieces::of(dataXmlText), templateType, failure);
    if (!files) return failure;
    for (const std::string& target : files->targets) {
        KTResult written = service.replaceFileContents(target, files->bytes);
        if (written.statusCode() != 1) {
            logPageFailure(written.errorMessage());
            return written;
        }
    }
    return done();
}

// Regenerates the pages from the Data.xml on the drive (path rebased).
KTResult regeneratePages(HostService& service, const std::string& dataPath) {
    std::optional<std::string> text = service.readFileContents(dataPath);
    if (!text) return pageFailure("Data.xml could not be read.");
    std::string reason;
    std::optional<DataXmlDocument> doc = DataXmlDocument::parse(*text, &reason);
    if (!doc) return pageFailure(reason);
    std::optional<std::string> type = doc->templateType();
    // Without an entry that names its template the page stays as it is.
    if (!type) return done();
    return writePages(service, dataPath, *text, *type);
}

}  // namespace

// ---- the catalogue of a run ----
//
// A journal is a sequence of records, each "<kind> <length> <hash>\n"
// followed by <length> bytes and "\n": first one "B" record naming the
// Data.xml text the journal continues (its length and hash), then one "E"
// record per entry text. On a protected drive every record is encrypted on
// its own with the content cipher (padded), chained to the cipher text
// before it, so an append never rewrites a block that is already synced and
// a cut last record costs only that record. A journal whose "B" record does
// not name the Data.xml on the drive was already written into it (the run
// was stopped between the rewrite and the removal) and is dropped.

struct HostService::Catalogue {
    struct Folder {
        std::string path;  // the Data.xml path as handed in (rebased at each use)
        std::optional<DataXmlDocument> doc;
        std::string baseMark;       // the Data.xml text on the drive, as a "B" record names it
        bool dirty = false;         // entries not yet in the Data.xml on the drive
        bool pagesPending = false;  // entries not yet in the pages
        bool salvaged = false;      // rebuilt from a damaged Data.xml this run
        bool rewritten = false;
        bool keepDue = false;  // Data.xml written this run: its kept copy follows at the end
        bool due = false;      // to be written out with the next batch
        bool left = false;     // the run has left it: written out and forgotten with the next batch
        // Data.xml put in place, the sync after it not yet made: the
        // journal stays until one is.
        bool placedUnsynced = false;
        bool isNew = false;  // no Data.xml on the drive when the run opened it
        // An append failed half-way: the journal may end in a cut record, so
        // Data.xml is rewritten (and the journal removed) before the next.
        bool journalBroken = false;
        std::size_t addedSinceRewrite = 0;  // entries merged since the last rewrite began
        std::size_t entriesAtRewrite = 0;   // the folder's entries then
        PlatformFileHandle journal;         // open while the journal exists
        Crypto::Bytes chain;                // the last cipher block (protected drive)
    };

    // The content cipher's key and IV, as every other file on the drive is
    // encrypted with (the V2 cipher: default pass phrase, the CEK's ASCII
    // bytes as salt, 128 bits); derived once per CEK and settings.
    struct Key {
        std::string cek;
        std::shared_ptr<const KTSecuritySettings> settings;
        Crypto::Bytes key;
        Crypto::Bytes iv;
    };
    std::optional<Key> cipherKey;
    const Key& keyFor(const HostService& service);

    std::function<void()> flushHook;
    // By the path from the product folder on, so that a new mount point
    // finds the same folders.
    std::map<std::string, Folder> folders;

    // The folders due for a rewrite are written out together, at most once
    // per interval on the installed clock (and at the end of the run): the
    // syncs follow the run's time, not the folders it touches. The journals
    // keep their entries in between.
    static constexpr std::chrono::seconds kWriteOutInterval{1};
    std::optional<Clock::SteadyTime> lastWriteOut;
    bool writeOutDue() const;

    // A folder is rewritten once the entries merged since its last rewrite
    // reach what it held then (at least kMinimumNewEntries), when the run
    // leaves it and at the end of the run: a rewrite's cost, shared by the
    // entries since the one before, stays the same per entry however large
    // the folder grows (the rewrites of a run that fills a folder write it
    // out about twice in all), and the syncs of a small folder's rewrite
    // are shared by at least 64 entries. The journal keeps the entries in
    // between.
    static constexpr std::size_t kMinimumNewEntries = 64;
    static bool rewriteDue(const Folder& folder);
    static constexpr std::size_t kBlock = 16;

    static std::string keyOf(const std::string& path);
    static std::string folderOf(const std::string& path);
    static std::string journalPathOf(const std::string& dataPath);
    static std::string mark(std::string_view text) { return mark(TextPieces::of(text)); }
    static std::string mark(const TextPieces& text);
    static std::string record(char kind, const std::string& payload);
    static std::vector<std::pair<char, std::string>> records(const std::string& plain, bool padded);

    // A file's new bytes under a temporary name beside it, neither synced
    // nor in place yet; the temporary goes unless it was put in place.
    struct Staged {
        DeviceFiles::FolderFd folder;
        std::string temporary;
        std::string leaf;
        Staged() = default;
        Staged(Staged&& other) noexcept
            : folder(std::move(other.folder)),
              temporary(std::exchange(other.temporary, std::string())),
              leaf(std::move(other.leaf)) {}
        Staged& operator=(Staged&&) = delete;
        ~Staged() {
            if (folder.valid() && !temporary.empty()) ::unlinkat(folder.get(), temporary.c_str(), 0);
        }
    };
    // A kept copy's bytes under its ".writing" name, not yet synced.
    struct StagedCopy {
        std::string writing;
        std::string kept;
        StagedCopy(std::string w, std::string k) : writing(std::move(w)), kept(std::move(k)) {}
        StagedCopy(StagedCopy&& other) noexcept
            : writing(std::exchange(other.writing, std::string())), kept(std::move(other.kept)) {}
        StagedCopy& operator=(StagedCopy&&) = delete;
        ~StagedCopy() {
            if (!writing.empty()) ::unlink(writing.c_str());
        }
    };
    static std::optional<Staged> stage(HostService& service, const std::string& path, const TextPieces& plain,
                                       KTResult& failure);
    static int place(HostService& service, Staged& staged);
    static std::optional<StagedCopy> stageCopy(HostService& service, const std::string& dataPath,
                                               const std::string& source);

    static Folder* open(HostService& service, Catalogue& catalogue, const std::string& path, KTResult& failure);
    static void append(HostService& service, Catalogue& catalogue, Folder& folder, const std::string& payload,
                       char kind);
    static std::optional<std::string> readJournal(HostService& service, Catalogue& catalogue,
                                                  const std::string& journalPath);
    static KTResult writeOut(HostService& service, const std::vector<Folder*>& folders, bool ending,
                             const Folder* reportFor = nullptr);
    static KTResult rewrite(HostService& service, Folder& folder) { return writeOut(service, {&folder}, false); }
    // The folders the next batch writes out.
    std::vector<Folder*> dueFolders();
    // The folders the run has left, once written out.
    void forgetLeft(HostService& service);
    static void closeJournal(HostService& service, Folder& folder);
};

namespace {

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;

// Goes on from `hash`, so that a text in pieces hashes as it does whole.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = kFnvBasis) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::string hex(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

void writeAllTo(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("The journal could not be written: ") + std::strerror(errno));
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

KTResult failedWrite(const HostService& service, const std::string& reason) {
    KTResult failure;
    failure.setStatusCode(0);
    failure.setContext(service.deviceLockedContext());
    failure.setErrorMessage("Error while writing data file. " + reason);
    return failure;
}

}  // namespace

std::string HostService::Catalogue::keyOf(const std::string& path) {
    static const std::string marker = std::string("/") + Utilities::PRODUCT_FOLDER + "/";
    const auto at = path.find(marker);
    return at == std::string::npos ? path : path.substr(at);
}

std::string HostService::Catalogue::folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string HostService::Catalogue::journalPathOf(const std::string& dataPath) {
    const auto slash = dataPath.rfind('/');
    std::string leaf = slash == std::string::npos ? dataPath : dataPath.substr(slash + 1);
    if (leaf.size() > 4 && leaf.compare(leaf.size() - 4, 4, ".xml") == 0) leaf.resize(leaf.size() - 4);
    return folderOf(dataPath) + "/." + leaf + std::string(kJournalSuffix);
}

std::string HostService::Catalogue::mark(const TextPieces& text) {
    std::uint64_t hash = kFnvBasis;
    text.each([&hash](std::string_view piece) { hash = fnv1a(piece, hash); });
    return std::to_string(text.size) + ":" + hex(hash);
}

std::string HostService::Catalogue::record(char kind, const std::string& payload) {
    std::string out(1, kind);
    out += " " + std::to_string(payload.size()) + " " + hex(fnv1a(payload)) + "\n";
    out += payload;
    out += '\n';
    return out;
}

// The whole records of a journal's plain text, in order; reading stops at
// the first one that is cut or damaged.
std::vector<std::pair<char, std::string>> HostService::Catalogue::records(const std::string& plain, bool padded) {
    std::vector<std::pair<char, std::string>> out;
    std::size_t at = 0;
    while (at < plain.size()) {
        const auto lineEnd = plain.find('\n', at);
        if (lineEnd == std::string::npos || lineEnd - at > 64) break;
        const std::string line = plain.substr(at, lineEnd - at);
        char kind = 0;
        unsigned long long length = 0;
        char hash[17] = {};
        if (std::sscanf(line.c_str(), "%c %llu %16s", &kind, &length, hash) != 3) break;
        const std::size_t payloadAt = lineEnd + 1;
        if (length > plain.size() || payloadAt + length + 1 > plain.size()) break;
        std::string payload = plain.substr(payloadAt, length);
        if (plain[payloadAt + length] != '\n' || hex(fnv1a(payload)) != hash) break;
        std::size_t next = payloadAt + length + 1;
        if (padded) {
            const std::size_t pad = kBlock - (next - at) % kBlock;
            if (next + pad > plain.size()) break;
            bool padding = true;
            for (std::size_t i = 0; i < pad; ++i)
                padding = padding && static_cast<unsigned char>(plain[next + i]) == pad;
            if (!padding) break;
            next += pad;
        }
        out.emplace_back(kind, std::move(payload));
        at = next;
    }
    return out;
}

// The plain text of a journal; on a protected drive the whole blocks are
// deciphered one by one, so a cut last record leaves the others readable.
const HostService::Catalogue::Key& HostService::Catalogue::keyFor(const HostService& service) {
    auto settings = KTSecuritySettings::current();
    if (!settings) throw std::runtime_error("The security settings are not available.");
    const std::string cek = service.CEKey();
    if (!cipherKey || cipherKey->cek != cek || cipherKey->settings != settings) {
        bool ascii = true;
        for (unsigned char c : cek) ascii = ascii && c < 0x80;
        Key made;
        made.cek = cek;
        made.settings = settings;
        made.key = SecKeyWrapper::AESPbkdf2KeyForPassword(settings->defaultPassPhrase(),
                                                          ascii ? Crypto::toBytes(cek) : Crypto::Bytes{}, 16);
        made.iv = Crypto::toBytes(settings->initializationVector());
        cipherKey = std::move(made);
    }
    return *cipherKey;
}

std::optional<std::string> HostService::Catalogue::readJournal(HostService& service, Catalogue& catalogue,
                                                               const std::string& journalPath) {
    if (!service.isDeviceLocked()) return service.readFileContents(journalPath);
    // The stored bytes, read through a clear view of the same drive so the
    // path gets the same confinement.
    HostService clear("", service.mountpoint(), false, "");
    std::optional<std::string> stored = clear.readFileContents(journalPath);
    if (!stored) return std::nullopt;
    const Key& key = catalogue.keyFor(service);
    Crypto::Bytes cipher = Crypto::toBytes(*stored);
    cipher.resize(cipher.size() - cipher.size() % kBlock);
    auto blocks = Crypto::aesEcbDecrypt(cipher, key.key);
    if (!blocks) return std::nullopt;
    for (std::size_t i = 0; i < blocks->size(); ++i) {
        const std::uint8_t before = i < kBlock ? key.iv[i] : cipher[i - kBlock];
        (*blocks)[i] ^= before;
    }
    return Crypto::toString(*blocks);
}

// Appends one record to the folder's journal (made, with its "B" record,
// at the first entry after a rewrite); it reaches the drive with the next
// syncWrites.
void HostService::Catalogue::append(HostService& service, Catalogue& catalogue, Folder& folder,
                                    const std::string& payload, char kind) {
    const std::string dataPath = service.rebasePath(folder.path);
    if (!folder.journal || !folder.journal->isOpen()) {
        const std::string journalPath = journalPathOf(dataPath);
        // writeDataFile has just run the drive checks.
        KTResult created = service.createCheckedFile(journalPath);
        const auto* handle = std::any_cast<PlatformFileHandle>(&created.extra());
        if (created.statusCode() != 1 || !handle || !*handle) {
            throw std::runtime_error("The journal could not be made. " + created.errorMessage());
        }
        folder.journal = *handle;
        folder.chain = service.isDeviceLocked() ? catalogue.keyFor(service).iv : Crypto::Bytes{};
        append(service, catalogue, folder, folder.baseMark, 'B');
    }
    Crypto::Bytes bytes = Crypto::toBytes(record(kind, payload));
    if (service.isDeviceLocked()) {
        auto cipher = Crypto::aesCbcEncrypt(bytes, catalogue.keyFor(service).key, folder.chain);
        if (!cipher) throw std::runtime_error("The content cipher failed.");
        bytes = std::move(*cipher);
        folder.chain.assign(bytes.end() - static_cast<std::ptrdiff_t>(kBlock), bytes.end());
    }
    folder.journalBroken = true;
    writeAllTo(folder.journal->fd(), bytes.data(), bytes.size());
    // On the drive with the next syncWrites, before the item's row commits,
    // unless the folder's Data.xml is rewritten and synced first.
    service.markJournalUnsynced(dataPath);
    folder.journalBroken = false;
}

void HostService::Catalogue::closeJournal(HostService& service, Folder& folder) {
    if (!folder.journal) return;
    service.closeFile(folder.journal);
    folder.journal.reset();
}

std::optional<HostService::Catalogue::Staged> HostService::Catalogue::stage(HostService& service,
                                                                            const std::string& path,
                                                                            const TextPieces& plain,
                                                                            KTResult& failure) {
    try {
        auto loc = service.m_folders->locate(service.mountpoint(), path, false);
        if (loc.isRoot) throw DeviceFiles::PathRefused();
        if (loc.error != 0) throw DeviceFiles::DeviceFileError("open folder", loc.error);
        std::optional<std::pair<DeviceFiles::Fd, std::string>> made;
        for (int attempt = 0; !made; ++attempt) {
            try {
                made = DeviceFiles::createTemporary(loc.folder.get(), loc.leaf);
            } catch (const DeviceFiles::DeviceFileError& error) {
                if (attempt > 0 || !service.m_folders->changedBehind(loc, error.error())) throw;
                loc = service.m_folders->locate(service.mountpoint(), path, false);
                if (loc.error != 0) throw DeviceFiles::DeviceFileError("open folder", loc.error);
            }
        }
        Staged staged;
        staged.folder = loc.folder;
        staged.temporary = made->second;
        staged.leaf = loc.leaf;
        // Encrypted as replaceFileContents does: the same bytes on the drive.
        service.writePieces(made->first.get(), plain);
        return staged;
    } catch (const std::exception& error) {
        service.setFailure(failure, error, service.deviceLockedContext(), "Error while writing file. ",
                           "Unable to create file. ", FullDrive::Reported);
        return std::nullopt;
    }
}

// Gives the staged file its name (on FAT and exFAT the old file waits under
// its kept name meanwhile). 0 or the errno of the step that failed.
int HostService::Catalogue::place(HostService& service, Staged& staged) {
    const int error =
        DeviceFiles::replaceKeepingCopy(staged.folder.get(), staged.temporary, staged.leaf, service.onFatDrive());
    if (error == 0) staged.temporary.clear();
    return error;
}

std::optional<HostService::Catalogue::StagedCopy> HostService::Catalogue::stageCopy(HostService& service,
                                                                                    const std::string& dataPath,
                                                                                    const std::string& source) {
    namespace fs = std::filesystem;
    const std::string kept = service.keptCopyOfPath(dataPath);
    if (kept.empty()) return std::nullopt;
    StagedCopy copy(kept + ".writing", kept);
    std::error_code ec;
    fs::create_directories(fs::path(kept).parent_path(), ec);
    fs::remove(copy.writing, ec);
    if (ec || !fs::copy_file(source, copy.writing, ec) || ec) {
        logPageFailure("The catalogue " + dataPath + " was not copied aside.");
        return std::nullopt;
    }
    return copy;
}

// Writes the folders' pages and Data.xml from memory, all together: every
// file goes under a temporary name first, one sync of the drive puts their
// bytes there, then they take their names (a folder's pages before its
// Data.xml: a stop in between leaves the journal, which the next open
// replays into both), and one more sync makes the names durable before the
// journals go. A name never reaches the drive before the bytes it names, on
// FAT and exFAT too. For a folder the run has left, and for every folder at
// the end, the kept copy of a Data.xml written in the run is written the
// same way. The answer: the failure of reportFor (or of the first folder
// that failed), else status 1.
KTResult HostService::Catalogue::writeOut(HostService& service, const std::vector<Folder*>& folders, bool ending,
                                          const Folder* reportFor) {
    struct Work {
        Folder* folder = nullptr;
        std::string dataPath;
        TextPieces text = TextPieces::of(std::string_view());
        std::vector<Staged> pages;
        bool pagesReady = false;  // the pages' files are staged whole (or none is needed)
        std::optional<Staged> data;
        bool dataHeld = false;  // the drive holds the text already
        std::optional<StagedCopy> copy;
        KTResult result = done();
    };
    std::vector<Work> work(folders.size());
    bool staged = false;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        Work& w = work[i];
        Folder& folder = *folders[i];
        w.folder = &folder;
        w.dataPath = service.rebasePath(folder.path);
        // A write that fails is tried again a share of entries later, or at
        // the end of the run.
        folder.due = false;
        folder.addedSinceRewrite = 0;
        folder.entriesAtRewrite = folder.doc->entryCount();
        if (folder.dirty || folder.pagesPending) {
            // A new folder without an entry gets the text a new file holds.
            if (folder.isNew && folder.doc->entryCount() == 0) {
                w.text = TextPieces::of(DataXmlDocument::kNewFileText);
            } else {
                w.text = folder.doc->text();
            }
        }
        if (folder.pagesPending) {
            std::optional<std::string> type = folder.doc->templateType();
            // No entry survived to name its template: the page is still
            // rendered again, so it lists no entry the catalogue lost; the
            // next entry renders it with its own template.
            if (!type && folder.salvaged) type = std::string();
            w.pagesReady = true;
            if (type) {
                KTResult failure;
                auto files = pageFiles(service, w.dataPath, w.text, *type, failure);
                for (std::size_t p = 0; files && p < files->targets.size(); ++p) {
                    std::optional<Staged> page = stage(service, files->targets[p], files->bytes, failure);
                    if (!page) {
                        logPageFailure(failure.errorMessage());
                        files.reset();
                        break;
                    }
                    w.pages.push_back(std::move(*page));
                }
                if (!files) {
                    w.pages.clear();
                    w.pagesReady = false;
                    w.result = failure;
                }
            }
        }
        if (folder.dirty) {
            // Entries that came again unchanged (a run that found nothing
            // new) leave the file as the drive holds it: nothing to write
            // or sync.
            if (service.holdsContents(w.dataPath, w.text)) {
                w.dataHeld = true;
            } else {
                KTResult failure;
                if (std::optional<Staged> data = stage(service, w.dataPath, w.text, failure)) {
                    w.data.emplace(std::move(*data));
                } else {
                    w.result = failure;
                }
            }
        }
        if (ending || folder.left) {
            const bool copyDue = w.data || (folder.keepDue && (!folder.dirty || w.dataHeld));
            // A Data.xml written now is copied from its new bytes.
            const std::string source = w.data ? folderOf(w.dataPath) + "/" + w.data->temporary : w.dataPath;
            if (copyDue) {
                if (std::optional<StagedCopy> copy = stageCopy(service, w.dataPath, source))
                    w.copy.emplace(std::move(*copy));
            }
        }
        staged = staged || !w.pages.empty() || w.data || w.copy;
    }

    const auto failAll = [&](const std::string& reason, bool onlyUnsynced) {
        const KTResult failure = failedWrite(service, reason);
        for (Work& w : work) {
            if (w.result.statusCode() == 1 && (!onlyUnsynced || w.folder->placedUnsynced)) w.result = failure;
        }
    };
    bool placed = false;
    if (staged && !service.syncDrive()) {
        // Nothing takes its name: the old files and the journals stay.
        failAll("The drive could not be synced.", false);
    } else {
        for (Work& w : work) {
            Folder& folder = *w.folder;
            bool pagesPlaced = w.pagesReady;
            for (Staged& page : w.pages) {
                if (const int error = place(service, page)) {
                    w.result =
                        failedWrite(service, std::string("A page could not be put in place: ") + std::strerror(error));
                    logPageFailure(w.result.errorMessage());
                    pagesPlaced = false;
                    break;
                }
                placed = true;
            }
            if (pagesPlaced) folder.pagesPending = false;
            bool dataPlaced = false;
            if (w.data) {
                if (const int error = place(service, *w.data)) {
                    w.result = failedWrite(service,
                                           std::string("Data.xml could not be put in place: ") + std::strerror(error));
                } else {
                    dataPlaced = placed = true;
                    folder.keepDue = true;
                    folder.placedUnsynced = true;
                }
            }
            if (dataPlaced || w.dataHeld) {
                folder.baseMark = mark(w.text);
                folder.dirty = false;
            }
            if (w.copy && !folder.dirty) {
                if (::rename(w.copy->writing.c_str(), w.copy->kept.c_str()) == 0) {
                    w.copy->writing.clear();
                    placed = true;
                } else {
                    logPageFailure("The catalogue " + w.dataPath + " was not copied aside.");
                }
            }
        }
    }
    bool unsynced = placed;
    for (const Work& w : work) unsynced = unsynced || w.folder->placedUnsynced;
    if (unsynced) {
        if (service.syncDrive()) {
            for (Work& w : work) w.folder->placedUnsynced = false;
        } else {
            failAll("The drive could not be synced.", true);
        }
    }
    // What each journal held is in its synced Data.xml now.
    for (Work& w : work) {
        Folder& folder = *w.folder;
        folder.rewritten = true;
        if (folder.dirty || folder.placedUnsynced) continue;
        service.journalSettled(w.dataPath);
        if (folder.journal || folder.journalBroken) {
            closeJournal(service, folder);
            KTResult removed = service.deleteFile(journalPathOf(w.dataPath));
            if (removed.statusCode() != 1) {
                if (w.result.statusCode() == 1) w.result = removed;
                continue;
            }
            folder.journalBroken = false;
        }
    }
    KTResult answer = done();
    for (const Work& w : work) {
        if (w.folder == reportFor) {
            answer = w.result;
        } else if (w.result.statusCode() != 1) {
            if (reportFor) {
                Console::log("The catalogue of a folder could not be written: " + w.result.errorMessage());
            } else if (answer.statusCode() == 1) {
                answer = w.result;
            }
        }
    }
    return answer;
}

std::vector<HostService::Catalogue::Folder*> HostService::Catalogue::dueFolders() {
    std::vector<Folder*> due;
    for (auto& [key, folder] : folders) {
        if (folder.due || folder.left) due.push_back(&folder);
    }
    return due;
}

void HostService::Catalogue::forgetLeft(HostService& service) {
    for (auto it = folders.begin(); it != folders.end();) {
        if (!it->second.left) {
            ++it;
            continue;
        }
        // A journal that could not be written out stays on the drive: the
        // next run replays it.
        closeJournal(service, it->second);
        it = folders.erase(it);
    }
}

bool HostService::Catalogue::writeOutDue() const {
    return !lastWriteOut || Clock::steady() - *lastWriteOut >= kWriteOutInterval;
}

bool HostService::Catalogue::rewriteDue(const Folder& folder) {
    if (!folder.rewritten) return true;
    return folder.addedSinceRewrite >= std::max(kMinimumNewEntries, folder.entriesAtRewrite);
}

// The folder's catalogue, read from the drive at its first entry of the run,
// with a journal left by an interrupted run replayed into it and written out.
HostService::Catalogue::Folder* HostService::Catalogue::open(HostService& service, Catalogue& catalogue,
                                                             const std::string& path, KTResult& failure) {
    const std::string key = keyOf(path);
    if (auto found = catalogue.folders.find(key); found != catalogue.folders.end()) {
        // The run is back in a folder it had left before its batch.
        found->second.left = false;
        return &found->second;
    }

    const std::string dataPath = service.rebasePath(path);
    // A new folder's Data.xml is first written with its entries; a journal
    // left before then continues the empty catalogue, as a new file would
    // hold it.
    const bool isNew = !service.isFileExists(dataPath);
    std::optional<std::string> text =
        isNew ? std::optional<std::string>(DataXmlDocument::kNewFileText) : service.readFileContents(dataPath);
    if (!text && (!service.isDeviceAttached() || !service.isFileExists(dataPath))) {
        failure = failedWrite(service, "Data.xml could not be read.");
        return nullptr;
    }
    std::string reason = "Data.xml does not decrypt.";
    std::optional<DataXmlDocument> doc = text ? DataXmlDocument::parse(*text, &reason) : std::nullopt;
    bool salvaged = false;
    std::string report;
    if (!doc) {
        // A damaged catalogue is kept aside and the folder goes on with the
        // entries that can still be read from it; the rewrite that follows
        // (at once at the start of a run) puts them in a new Data.xml.
        doc = service.salvageDataFile(dataPath, text.value_or(std::string()), reason, &report);
        if (!doc) {
            failure = failedWrite(service, reason);
            return nullptr;
        }
        salvaged = true;
    }
    Folder folder;
    folder.path = path;
    folder.baseMark = mark(text.value_or(std::string()));
    if (salvaged) folder.dirty = folder.pagesPending = folder.salvaged = true;
    if (isNew) folder.dirty = folder.isNew = true;

    const std::string journalPath = journalPathOf(dataPath);
    bool leftover = false;
    if (service.isFileExists(journalPath)) {
        leftover = true;
        std::optional<std::string> plain = readJournal(service, catalogue, journalPath);
        std::vector<std::pair<char, std::string>> journal;
        if (plain) journal = records(*plain, service.isDeviceLocked());
        if (!journal.empty() && journal.front().first == 'B' && journal.front().second == folder.baseMark) {
            for (std::size_t i = 1; i < journal.size(); ++i) {
                if (journal[i].first != 'E') continue;
                // Entries were checked before they were journaled.
                if (doc->mergeEntry(journal[i].second, nullptr)) folder.dirty = folder.pagesPending = true;
            }
        }
    }
    if (salvaged) {
        // What neither the damaged text nor the journal still names, the
        // item database's rows do.
        const std::size_t fromRows = service.restoreEntriesFromRows(dataPath, *doc);
        service.reportCatalogueRepair(report + ", " + std::to_string(fromRows) + " rebuilt from the item database.");
    }
    folder.doc = std::move(doc);
    Folder& kept = catalogue.folders.emplace(key, std::move(folder)).first->second;
    if (leftover) {
        // The journal goes once what it held is in Data.xml; a journal that
        // was already written in just goes.
        if (kept.dirty) {
            KTResult replayed = rewrite(service, kept);
            if (kept.dirty || kept.placedUnsynced) {
                catalogue.folders.erase(key);
                failure = replayed;
                return nullptr;
            }
        }
        KTResult removed = service.deleteFile(journalPath);
        if (removed.statusCode() != 1) {
            catalogue.folders.erase(key);
            failure = removed;
            return nullptr;
        }
        kept.rewritten = false;
    }
    return &kept;
}

HostService::Catalogue& HostService::catalogue() {
    if (!m_catalogue) m_catalogue = std::make_shared<Catalogue>();
    return *m_catalogue;
}

void HostService::setDataFileFlushHook(std::function<void()> hook) {
    std::lock_guard lock(m_catalogueMutex);
    catalogue().flushHook = std::move(hook);
}

KTResult HostService::writeDataFile(const std::string& path, const std::string& dataXML, std::size_t length) {
    (void)length;  // the text carries its own length
    return writeDataEntry(path, dataXML, nullptr);
}

KTResult HostService::writeDataEntry(const std::string& path, const std::string& dataXML, XmlNodePtr parsed) {
    KTResult result;
    if (!isDeviceAttached()) {
        result.setStatusCode(-1);
        result.setErrorMessage("153_Unable to create file.");
        return result;
    }
    std::function<void()> hook;
    bool rewritten = false;
    {
        std::lock_guard lock(m_catalogueMutex);
        Catalogue& cat = catalogue();
        try {
            if (isDeviceFull()) {
                result.setStatusCode(-1);
                result.setContext(deviceLockedContext());
                result.setErrorMessage("154_Unable to create file.");
                return result;
            }
            const std::string key = Catalogue::keyOf(path);
            const std::string folderKey = Catalogue::folderOf(key);
            // Entries for a folder that is neither this one nor above or
            // below it: the run has left the other folders, which the next
            // batch writes out and forgets.
            for (auto& [otherKey, other] : cat.folders) {
                const std::string otherFolder = Catalogue::folderOf(otherKey);
                const bool related = otherFolder == folderKey || folderKey.rfind(otherFolder + "/", 0) == 0 ||
                                     otherFolder.rfind(folderKey + "/", 0) == 0;
                if (!related) other.left = true;
            }

            KTResult failure;
            Catalogue::Folder* folder = Catalogue::open(*this, cat, path, failure);
            if (!folder) return failure;

            std::string reason;
            XmlNodePtr entry = parsed ? DataXmlDocument::acceptEntry(std::move(parsed), &reason)
                                      : DataXmlDocument::parseEntry(dataXML, &reason);
            if (!entry) return failedWrite(*this, reason);
            if (folder->journalBroken) {
                KTResult repaired = Catalogue::rewrite(*this, *folder);
                if (repaired.statusCode() != 1 && folder->journalBroken) return repaired;
            }
            // On the drive before the answer: the plug-in records the item
            // as done once it has it.
            Catalogue::append(*this, cat, *folder, dataXML, 'E');

            if (folder->pagesPending && folder->doc->mergeDropsTemplateType(entry.get())) {
                // Pages are only written while the folder has a template
                // type: what they would have shown before this entry stays.
                const std::string text = folder->doc->toString();
                KTResult pages = writePages(*this, rebasePath(path), text, *folder->doc->templateType());
                folder->pagesPending = pages.statusCode() != 1;
            }
            DataXmlDocument::Merged merged = DataXmlDocument::Merged::Added;
            if (!folder->doc->mergeParsedEntry(std::move(entry), &reason, &merged)) return failedWrite(*this, reason);
            folder->dirty = folder->pagesPending = true;
            ++folder->addedSinceRewrite;

            // The folder's first new or changed entry of the run is written
            // with the next batch, later ones when they reach their share of
            // the folder. An entry that came again as it was waits in the
            // journal: a run that finds nothing new then writes the folder at
            // its end, and only when that changes the file.
            const bool asItWas = merged == DataXmlDocument::Merged::ReplacedAsItWas;
            if ((!asItWas || folder->rewritten) && Catalogue::rewriteDue(*folder)) folder->due = true;
            result = done();
            if (cat.writeOutDue()) {
                const std::vector<Catalogue::Folder*> due = cat.dueFolders();
                if (!due.empty()) {
                    result = Catalogue::writeOut(*this, due, false, folder);
                    cat.lastWriteOut = Clock::steady();
                    cat.forgetLeft(*this);
                    rewritten = true;
                    if (result.statusCode() != 1 && !isDeviceAttached()) {
                        result.setStatusCode(-1);
                        result.setErrorMessage("153_Unable to create data file. " + result.errorMessage());
                    }
                }
            }
        } catch (const std::exception& failure) {
            const std::string reason = failure.what();
            result.setStatusCode(0);
            result.setContext(deviceLockedContext());
            result.setErrorMessage("Error while writing data file. " + reason);
            result.setStackTrace(stackTraceOf(failure));
            if (!isDeviceAttached()) {
                result.setStatusCode(-1);
                result.setErrorMessage("153_Unable to create data file. " + reason);
            } else if (isDeviceFull()) {
                result.setStatusCode(-1);
                result.setErrorMessage("154_Unable to create data file. " + reason);
            }
        }
        if (rewritten) hook = cat.flushHook;
    }
    if (hook) hook();
    return result;
}

KTResult HostService::flushDataFiles() {
    KTResult result = done();
    std::function<void()> hook;
    {
        std::lock_guard lock(m_catalogueMutex);
        Catalogue& cat = catalogue();
        std::vector<Catalogue::Folder*> all;
        for (auto& [key, folder] : cat.folders) all.push_back(&folder);
        try {
            result = Catalogue::writeOut(*this, all, true);
        } catch (const std::exception& failure) {
            // The journals stay on the drive; the next run replays them.
            result = failedWrite(*this, failure.what());
        }
        for (auto& [key, folder] : cat.folders) Catalogue::closeJournal(*this, folder);
        cat.folders.clear();
        // The next run's first entries are written out at once.
        cat.lastWriteOut.reset();
        hook = cat.flushHook;
    }
    if (hook) hook();
    return result;
}

namespace {
// The regular files below the folder whose leaf name passes the test, by
// full path: from the listing when there is one, else from a walk.
std::vector<std::string> filesBelow(const std::filesystem::path& top, const HostService::FolderListing* listing,
                                    const std::function<bool(std::string_view)>& leafMatches) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    if (listing) {
        for (const std::string& relative : listing->files) {
            const auto slash = relative.rfind('/');
            if (!leafMatches(std::string_view(relative).substr(slash == std::string::npos ? 0 : slash + 1))) continue;
            // A sweep before this one may have removed it since.
            std::error_code typeError;
            const fs::path path = top / relative;
            if (fs::symlink_status(path, typeError).type() == fs::file_type::regular) found.push_back(path.string());
        }
        return found;
    }
    std::error_code ec;
    for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (leafMatches(it->path().filename().string()) &&
            it->symlink_status(typeError).type() == fs::file_type::regular)
            found.push_back(it->path().string());
    }
    return found;
}
}  // namespace

void HostService::replayDataFileJournals(const std::string& folder, const FolderListing* listing) {
    const std::vector<std::string> journals =
        filesBelow(std::filesystem::path(rebasePath(folder)), listing, [](std::string_view name) {
            return name.size() > kJournalSuffix.size() + 1 && name.front() == '.' &&
                   name.substr(name.size() - kJournalSuffix.size()) == kJournalSuffix;
        });
    bool replayed = false;
    std::function<void()> hook;
    {
        std::lock_guard lock(m_catalogueMutex);
        Catalogue& cat = catalogue();
        for (const std::string& journal : journals) {
            const auto slash = journal.rfind('/');
            const std::string leaf = journal.substr(slash + 1);
            const std::string dataPath =
                journal.substr(0, slash) + "/" + leaf.substr(1, leaf.size() - 1 - kJournalSuffix.size()) + ".xml";
            if (cat.folders.count(Catalogue::keyOf(dataPath))) continue;
            try {
                KTResult failure;
                if (Catalogue::Folder* opened = Catalogue::open(*this, cat, dataPath, failure)) {
                    Catalogue::closeJournal(*this, *opened);
                    if (opened->keepDue && !opened->dirty) keepCopyOf(rebasePath(opened->path));
                    cat.folders.erase(Catalogue::keyOf(dataPath));
                    replayed = true;
                } else {
                    logPageFailure(failure.errorMessage());
                }
            } catch (const std::exception& failure) {
                logPageFailure(failure.what());
            }
        }
        if (replayed) hook = cat.flushHook;
    }
    if (hook) hook();
}

std::optional<DataXmlDocument> HostService::salvageDataFile(const std::string& dataPath, const std::string& text,
                                                            const std::string& reason, std::string* report) {
    namespace fs = std::filesystem;
    const fs::path file(dataPath);
    // The damaged bytes stay beside it under a hidden name without an
    // extension, so the viewer, the statistics and the export pass it by.
    const std::string stamp = damagedCopyStamp();
    fs::path kept = file.parent_path() / ("." + file.stem().string() + "-damaged-" + stamp);
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(kept, ec)); ++n)
        kept = file.parent_path() / ("." + file.stem().string() + "-damaged-" + stamp + "-" + std::to_string(n));
    if (!fs::copy_file(file, kept, ec)) {
        logPageFailure("The damaged catalogue " + dataPath + " could not be kept aside: " + ec.message());
        return std::nullopt;
    }
    std::size_t recovered = 0;
    DataXmlDocument doc = DataXmlDocument::salvage(text, &recovered);
    *report = "The catalogue " + dataPath + " was damaged (" + reason + "); kept as " + kept.filename().string() +
              ", rebuilt with " + std::to_string(recovered) + " entries that could still be read";
    return doc;
}

std::size_t HostService::restoreEntriesFromRows(const std::string& dataPath, DataXmlDocument& doc) {
    const std::string surviving = doc.toString();
    // An id the salvaged text or its journal holds keeps that entry.
    std::set<std::string> held;
    XmlDocPtr parsed = SafeXmlReader::readDocument(surviving, {false}, nullptr);
    const xmlNode* top = parsed ? xmlDocGetRootElement(parsed.get()) : nullptr;
    std::string value;
    for (const xmlNode* entry = top ? top->children : nullptr; entry; entry = entry->next) {
        if (entry->type == XML_ELEMENT_NODE && SafeXmlReader::attributeValue(entry, "id", &value)) held.insert(value);
    }
    LostEntriesSource source;
    {
        std::lock_guard lock(m_mutex);
        source = m_lostEntriesSource;
    }
    if (std::optional<std::vector<std::string>> given = source ? source(dataPath, held) : std::nullopt) {
        // The plug-in gives its own entries back whole: nothing to resend.
        std::size_t added = 0;
        for (const std::string& entry : *given) {
            if (doc.mergeEntry(entry, nullptr)) ++added;
        }
        return added;
    }
    const std::string database = itemDatabasePath();
    if (database.empty()) return 0;
    std::vector<CatalogueRowEntries::Rebuilt> entries = CatalogueRowEntries::entriesFor(
        database, dataPath, surviving, [&held](const std::string& id) { return held.count(id) > 0; });
    std::vector<std::string> ids;
    for (const auto& entry : entries) {
        if (doc.mergeEntry(entry.entryText, nullptr)) ids.push_back(entry.id);
    }
    // The next look at each such item takes it for changed and sends its
    // whole entry: what the row does not hold comes back with it.
    if (!CatalogueRowEntries::markForResend(database, ids)) {
        Console::log("The item database could not mark " + std::to_string(ids.size()) +
                     " items whose entries were rebuilt from their rows; they come back whole when they change.");
    }
    return ids.size();
}

void HostService::reportCatalogueRepair(const std::string& message) {
    Console::log(message);
    KTRVLogger(std::nullopt, nullptr).logMessage(message);
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_catalogueRepairHook;
    }
    if (hook) hook(message);
}

void HostService::setLostEntriesSource(LostEntriesSource source) {
    std::lock_guard lock(m_mutex);
    m_lostEntriesSource = std::move(source);
}

std::string HostService::keptCopyPathOf(const std::string& serviceFolder, const std::string& dataPath) {
    namespace fs = std::filesystem;
    fs::path service = fs::path(serviceFolder).lexically_normal();
    if (service.filename().empty()) service = service.parent_path();
    const fs::path below = fs::path(dataPath).lexically_normal().lexically_relative(service);
    if (below.empty() || *below.begin() == ".." || service.filename().empty()) return {};
    // One flat name per catalogue, from its path as the drive names it: no
    // folder or file here bears a name of the service's.
    Poco::MD5Engine md5;
    md5.update(below.generic_string());
    return (service.parent_path() / "Settings" / ".kept" /
            (service.filename().string() + "-" + Poco::DigestEngine::digestToHex(md5.digest())))
        .string();
}

std::string HostService::keptDatabaseCopyPathOf(const std::string& databasePath) {
    const std::filesystem::path file(databasePath);
    return (file.parent_path() / ("." + file.stem().string() + "-kept")).string();
}

std::string HostService::keptDatabaseStatePathOf(const std::string& databasePath) {
    return keptDatabaseCopyPathOf(databasePath) + ".state";
}

void HostService::removeKeptCopies(const std::string& serviceFolder, const std::string& databasePath) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!databasePath.empty()) {
        fs::remove(keptDatabaseStatePathOf(databasePath), ec);
        fs::remove(keptDatabaseCopyPathOf(databasePath), ec);
    }
    fs::path service = fs::path(serviceFolder).lexically_normal();
    if (service.filename().empty()) service = service.parent_path();
    if (service.filename().empty()) return;
    const std::string prefix = service.filename().string() + "-";
    const fs::path kept = service.parent_path() / "Settings" / ".kept";
    std::vector<fs::path> found;
    for (fs::directory_iterator it(kept, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The service's own: its prefix and one MD5 after it.
        if (name.size() == prefix.size() + 32 && name.rfind(prefix, 0) == 0) found.push_back(it->path());
    }
    for (const fs::path& file : found) fs::remove(file, ec);
}

std::string HostService::keptCopyOfPath(const std::string& dataPath) const {
    namespace fs = std::filesystem;
    // The service folder: the folder right below the product folder.
    const fs::path below = fs::path(dataPath).lexically_normal().lexically_relative(mountpoint());
    auto part = below.begin();
    if (below.empty() || part == below.end() || *part != Utilities::PRODUCT_FOLDER || ++part == below.end()) return {};
    return keptCopyPathOf((fs::path(mountpoint()) / Utilities::PRODUCT_FOLDER / *part).string(), dataPath);
}

void HostService::keepCopyOf(const std::string& dataPath) {
    namespace fs = std::filesystem;
    const std::string kept = keptCopyOfPath(dataPath);
    if (kept.empty()) return;
    // The bytes as the drive holds them, under a name of their own until
    // they are whole.
    const std::string writing = kept + ".writing";
    std::error_code ec;
    fs::create_directories(fs::path(kept).parent_path(), ec);
    fs::remove(writing, ec);
    bool copied = !ec && fs::copy_file(dataPath, writing, ec) && !ec;
    if (copied) {
        const int fd = ::open(writing.c_str(), O_RDONLY | O_CLOEXEC);
        countSync();
        copied = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
    }
    if (!copied || ::rename(writing.c_str(), kept.c_str()) != 0) {
        fs::remove(writing, ec);
        logPageFailure("The catalogue " + dataPath + " was not copied aside.");
    }
}

void HostService::setItemDatabasePath(std::string path) {
    std::lock_guard lock(m_mutex);
    m_itemDatabasePath = std::move(path);
}

std::string HostService::itemDatabasePath() const {
    std::lock_guard lock(m_mutex);
    return m_itemDatabasePath;
}

void HostService::setCatalogueRepairHook(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(m_mutex);
    m_catalogueRepairHook = std::move(hook);
}

int HostService::mendDataFiles(const std::string& folder, const FolderListing* listing) {
    std::vector<std::string> damaged;
    const std::filesystem::path top(rebasePath(folder));
    // On a protected drive the name part is encoded, the extension in clear.
    std::string dataName = "Data.xml";
    if (isDeviceLocked()) {
        std::optional<std::string> encoded = KTSecurity::sharedInstance().pathToBase64String("Data");
        if (!encoded) return 0;
        dataName = *encoded + ".xml";
    }
    for (const std::string& path : filesBelow(top, listing, [&](std::string_view name) { return name == dataName; })) {
        std::optional<std::string> text = readFileContents(path);
        if (!text || !DataXmlDocument::isUsable(*text, nullptr)) {
            damaged.push_back(path);
        } else if (std::error_code ec; !std::filesystem::exists(keptCopyOfPath(path), ec)) {
            // A catalogue from before kept copies were written gets one now.
            keepCopyOf(path);
        }
    }
    int mended = 0;
    std::function<void()> hook;
    {
        std::lock_guard lock(m_catalogueMutex);
        Catalogue& cat = catalogue();
        for (const std::string& dataPath : damaged) {
            if (cat.folders.count(Catalogue::keyOf(dataPath))) continue;
            try {
                KTResult failure;
                Catalogue::Folder* opened = Catalogue::open(*this, cat, dataPath, failure);
                if (!opened) {
                    logPageFailure(failure.errorMessage());
                    continue;
                }
                KTResult written = Catalogue::rewrite(*this, *opened);
                if (opened->dirty) {
                    logPageFailure(written.errorMessage());
                } else {
                    ++mended;
                    keepCopyOf(rebasePath(opened->path));
                }
                Catalogue::closeJournal(*this, *opened);
                cat.folders.erase(Catalogue::keyOf(dataPath));
            } catch (const std::exception& failure) {
                logPageFailure(failure.what());
            }
        }
        if (mended > 0) hook = cat.flushHook;
    }
    if (hook) hook();
    return mended;
}

void HostService::createIndexHTMFile(const std::string& path) {
    if (!isDeviceAttached()) return;
    try {
        std::lock_guard lock(m_catalogueMutex);
        Catalogue& cat = catalogue();
        // Entries kept in memory reach Data.xml first.
        if (auto found = cat.folders.find(Catalogue::keyOf(path)); found != cat.folders.end()) {
            Catalogue::rewrite(*this, found->second);
        }
        regeneratePages(*this, rebasePath(path));
    } catch (const std::exception& failure) {
        logPageFailure(failure.what());
    }
}

std::optional<IHostService::LanguageTable> HostService::langaugeResourcesForCulture(const std::string& culture) {
    try {
        std::optional<std::string> text = readWholeFile(AppPaths::resourcesDir() / "KTH" / "LanguageResources.xml");
        if (!text || text->empty()) return std::nullopt;
        XmlDocPtr doc = SafeXmlReader::readDocument(*text, SafeXmlReader::Options{}, nullptr);
        if (!doc) return std::nullopt;

        const xmlNode* match = nullptr;
        std::string id;
        for (const xmlNode* child = xmlDocGetRootElement(doc.get())->children; child && !match; child = child->next) {
            if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, BAD_CAST "Culture") == 0 &&
                SafeXmlReader::attributeValue(child, "id", &id) && id == culture) {
                match = child;
            }
        }
        if (!match) return std::nullopt;

        LanguageTable table;
        std::string name;
        std::string value;
        for (const xmlNode* child = match->children; child; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            // A resource without a token name or a text has nothing to enter.
            if (!SafeXmlReader::attributeValue(child, "name", &name) ||
                !SafeXmlReader::attributeValue(child, "value", &value)) {
                continue;
            }
            table[name] = value;
        }
        if (table.empty()) return std::nullopt;
        return table;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

/*
 * Mends a service's SQLite item database and keeps a copy of it to mend from later. On the repair
 * side, firstOpenInRun and needsRepair decide, and repairInRun gathers the run's parameters and
 * calls check, which builds a new file beside the old one and swaps it in by rename. On the copy
 * side, keepCopyAfterRun compares file states with a stored record and calls keepCopy when
 * something changed. The two sides meet in the kept copy: rebuiltRows reads it before it turns to
 * the drive's catalogues. Shared between threads are the set of paths already checked and the
 * record file, each under its own mutex.
 */
#include "plugincore/ItemDatabaseCheck.h"

#include "common/DamagedCopy.h"
#include "common/HostService.h"
#include "common/ItemDatabaseFile.h"
#include "common/KTSecurity.h"
#include "common/SafeXmlReader.h"
#include "exception/KTRVLogger.h"
#include "platform/Console.h"
#include "plugincore/DriveRebuild.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceUsageParams.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Kelvoda_Plugin_Core {

// The fourteen columns here are the ones writeFresh names in its INSERT, in the same order, so a
// change to one has to be made in the other.
const char* const ItemDatabaseCheck::kItemTableSql =
    "CREATE TABLE backupmetadata (ItemID TEXT, ItemName TEXT, ItemContainerName TEXT, DerivedItemName TEXT, "
    "DerivedContainerName TEXT, OriginalItemId TEXT, OriginalContainerId TEXT, ItemType TEXT, ItemCreatedOn TEXT, "
    "ItemUpdatedOn TEXT, IsPartOfWall TEXT, WallID TEXT, MetaDataHash TEXT, ImageExtension TEXT)";

namespace {

constexpr const char* kDataXmlName = "Data.xml";

// Closes its handle at the end of the scope, also after a failed open, because SQLite usually
// hands out a handle even then. Files are renamed or read back after this scope ends, so no
// connection of ours still holds them.
struct Connection {
    sqlite3* db = nullptr;
    ~Connection() {
        if (db) sqlite3_close_v2(db);
    }
};

// What identifies one state of a file: a rollback-journal SQLite file
// counts every commit in its header, and a file written anew gets a new
// inode or time.
struct FileState {
    // Compared by operator== within one run, but left out by sameFileState and stored as 0 in a
    // record.
    dev_t device = 0;
    ino_t inode = 0;
    // No real file has size -1, so a default state matches none.
    off_t size = -1;
    std::int64_t modifiedNs = 0;
    // Stays 0 when the caller did not ask for the counter, so two states compare properly only if
    // both were taken the same way.
    std::uint32_t commits = 0;
    bool operator==(const FileState&) const = default;
};

// Opens the file once and takes everything from that descriptor, so the metadata and the counter
// belong to the same inode even if the path is replaced meanwhile. Gives nothing for a missing
// file, a symbolic link, or anything that is not a regular file.
std::optional<FileState> stateOf(const std::string& path, bool readCommitCounter) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<FileState> state;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Seconds and nanoseconds are joined into one number: 5 s and 7 ns become 5000000007.
        state = FileState{st.st_dev, st.st_ino, st.st_size,
                          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, 0};
        unsigned char counter[4] = {};
        // The header's file change counter, big-endian at offset 24.
        if (readCommitCounter) {
            // Bytes 00 00 01 02 give 258. A file too short to hold the counter yields no state at
            // all, rather than one with a count of 0 that could match by accident.
            if (::pread(fd, counter, sizeof counter, 24) == static_cast<ssize_t>(sizeof counter))
                state->commits = (std::uint32_t{counter[0]} << 24) | (std::uint32_t{counter[1]} << 16) |
                                 (std::uint32_t{counter[2]} << 8) | std::uint32_t{counter[3]};
            else
                state.reset();
        }
    }
    ::close(fd);
    return state;
}

// The database and its kept copy as the last copy at a run's end left them,
// stored beside the copy: a later run, in this process or another, that
// committed nothing keeps the copy it has. The device number is left out:
// it changes whenever the drive is mounted again.
struct KeptAfterRun {
    // Taken with the commit counter, unlike the kept copy's state, whose bytes may be encrypted
    // and so have no readable SQLite header.
    FileState database;
    FileState kept;
};
// Serialises reading, removing and writing the record among the threads of this process. It is not
// held while the database is copied.
std::mutex g_keptMutex;

// For comparing a state read from a record with a live one: the record's device is 0, so
// operator== would not match them.
bool sameFileState(const FileState& a, const FileState& b) {
    return a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs && a.commits == b.commits;
}

// Gives nothing for any record it cannot read in full, which makes the caller copy again.
std::optional<KeptAfterRun> readKeptState(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // One byte is held back so that the text stays terminated for sscanf.
    char text[256] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    unsigned long long inode = 0, keptInode = 0;
    long long size = 0, modified = 0, keptSize = 0, keptModified = 0;
    unsigned long commits = 0;
    char end = '\0';
    // A record cut short or written over by anything else matches nothing.
    if (std::sscanf(text, "1 %llu %lld %lld %lu %llu %lld %lld%c", &inode, &size, &modified, &commits, &keptInode,
                    &keptSize, &keptModified, &end) != 8 ||
        end != '\n')
        return std::nullopt;
    KeptAfterRun state;
    // The order follows FileState's members: device, inode, size, time, commits.
    state.database = {0, static_cast<ino_t>(inode), static_cast<off_t>(size), modified,
                      static_cast<std::uint32_t>(commits)};
    state.kept = {0, static_cast<ino_t>(keptInode), static_cast<off_t>(keptSize), keptModified, 0};
    return state;
}

// Not synced: a record lost with a crash only costs the next run a copy.
void writeKeptState(const std::string& path, const KeptAfterRun& state) {
    char text[256];
    const int length = std::snprintf(
        text, sizeof text, "1 %llu %lld %lld %lu %llu %lld %lld\n",
        static_cast<unsigned long long>(state.database.inode), static_cast<long long>(state.database.size),
        static_cast<long long>(state.database.modifiedNs), static_cast<unsigned long>(state.database.commits),
        static_cast<unsigned long long>(state.kept.inode), static_cast<long long>(state.kept.size),
        static_cast<long long>(state.kept.modifiedNs));
    // snprintf returns the length it needed, so a value of 256 or more means the text was cut and
    // must not be stored.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool whole = ::write(fd, text, static_cast<std::size_t>(length)) == length;
    ::close(fd);
    // A partly written record is removed, so the next run finds none and copies again.
    if (!whole) ::unlink(path.c_str());
}

// Whether the service's folder holds anything a run wrote besides its
// statistics: then an item database without rows cannot be right.
bool holdsItems(const std::string& serviceFolder) {
    if (serviceFolder.empty()) return false;
    std::error_code ec;
    fs::recursive_directory_iterator it(serviceFolder, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().filename() != "stats.txt") return true;
    }
    return false;
}

// What one catalogue entry yields; itemRows spreads it over the wider database row.
struct Row {
    std::string id, name, container, fileName;
};

// Takes the first child element of that name. A missing element and an empty one both give the
// empty string, so callers cannot tell them apart.
std::string childText(const xmlNode* entry, const char* name) {
    for (const xmlNode* child = entry->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, BAD_CAST name) != 0) continue;
        // libxml2 returns an allocated copy, which has to be released with xmlFree once the text
        // is taken over.
        xmlChar* content = xmlNodeGetContent(child);
        std::string text = content ? reinterpret_cast<const char*>(content) : "";
        xmlFree(content);
        return text;
    }
    return {};
}

// Every entry of every Data.xml below the service's folder that names an id
// and a file: one row each (the first of an id wins).
std::vector<Row> rowsFromCatalogues(const std::string& serviceFolder, const ItemDatabaseCheck::CatalogueReader& read) {
    std::vector<Row> rows;
    if (serviceFolder.empty() || !read) return rows;
    std::set<std::string> seen;
    std::error_code ec;
    const fs::path root(serviceFolder);
    // On a protected drive the name part is encoded, the extension in clear.
    std::set<std::string> names{kDataXmlName};
    if (auto encoded = KTSecurity::sharedInstance().pathToBase64String("Data")) names.insert(*encoded + ".xml");
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (!names.count(it->path().filename().string()) || !it->is_regular_file(ec)) continue;
        auto text = read(it->path().string());
        if (!text) continue;
        XmlDocPtr doc = SafeXmlReader::readDocument(*text, {false}, nullptr);
        const xmlNode* top = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
        if (!top) continue;
        const fs::path folder = it->path().parent_path();
        // Just the last folder name is kept: a catalogue in a/b below the root gives b, not a/b.
        const std::string container = folder == root ? std::string() : folder.filename().string();
        for (const xmlNode* entry = top->children; entry; entry = entry->next) {
            if (entry->type != XML_ELEMENT_NODE || xmlStrcmp(entry->name, BAD_CAST "entry") != 0) continue;
            Row row;
            if (!SafeXmlReader::attributeValue(entry, "id", &row.id) || row.id.empty()) continue;
            row.fileName = childText(entry, "physicalFileName");
            // The id is marked as seen only once a file name is known. An entry without one
            // therefore does not block a later, complete entry of the same id.
            if (row.fileName.empty() || !seen.insert(row.id).second) continue;
            row.name = childText(entry, "name");
            // An untitled item is shown under its file name instead of an empty name.
            if (row.name.empty()) row.name = row.fileName;
            row.container = container;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The rows the drive's catalogues name, as the generic rebuild gives them.
std::vector<ItemRow> itemRows(const std::vector<Row>& rows) {
    std::vector<ItemRow> out;
    for (const Row& row : rows) {
        ItemRow item;
        item.itemId = item.originalItemId = row.id;
        item.itemName = row.name;
        item.itemContainerName = item.derivedContainerName = row.container;
        item.derivedItemName = row.fileName;
        out.push_back(std::move(item));
    }
    return out;
}

// The rows a plug-in's rebuild gives: its rows of the kept copy that still
// stand for what the drive holds, then its rows for what the catalogues name
// that the kept copy does not. The first row of an id wins.
std::vector<ItemRow> rebuiltRows(const std::string& databasePath, const std::string& serviceFolder,
                                 const DriveRebuild& rebuild, bool protectedDrive,
                                 const ItemDatabaseCheck::CatalogueReader& read, std::size_t* fromKeptCopy) {
    // Rows are gathered in order of trust: the kept copy first, as it carries columns the
    // catalogues may lack, then the drive. With kept rows A, B, A, of which the drive no longer
    // holds B, one row A is taken and fromKeptCopy becomes 1. If the drive then offers A and C,
    // only C is added, for two rows in all.
    std::vector<ItemRow> rows;
    std::set<std::string> ids;
    const DriveIndex drive = DriveRebuild::readDrive(serviceFolder, protectedDrive, read);
    if (auto kept = DriveRebuild::keptRowsOf(databasePath, read)) {
        for (ItemRow& row : *kept) {
            // The filters run before the id is entered, so a refused kept row leaves its id free
            // for a row made from the drive.
            if (row.itemId.empty() || !DriveRebuild::isConfined(row) || !rebuild.holds(row, drive)) continue;
            if (ids.insert(row.itemId).second) rows.push_back(std::move(row));
        }
    }
    *fromKeptCopy = rows.size();
    for (const auto& [path, folder] : drive.folders) {
        for (ItemRow& row : rebuild.rowsFor(folder, drive)) {
            if (row.itemId.empty() || !DriveRebuild::isConfined(row)) continue;
            if (ids.insert(row.itemId).second) rows.push_back(std::move(row));
        }
    }
    return rows;
}

// A new database file at the path with the item table and the rows.
bool writeFresh(const std::string& path, const std::vector<ItemRow>& rows) {
    ::unlink(path.c_str());
    Connection c;
    if (sqlite3_open_v2(path.c_str(), &c.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        return false;
    if (!exec(c.db, ItemDatabaseCheck::kItemTableSql) || !exec(c.db, "BEGIN")) return false;
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(c.db,
                           "INSERT INTO backupmetadata (ItemID, ItemName, ItemContainerName, DerivedItemName, "
                           "DerivedContainerName, OriginalItemId, OriginalContainerId, ItemType, ItemCreatedOn, "
                           "ItemUpdatedOn, IsPartOfWall, WallID, MetaDataHash, ImageExtension) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                           -1, &insert, nullptr) != SQLITE_OK)
        return false;
    bool ok = true;
    for (const ItemRow& row : rows) {
        // SQLite numbers parameters from 1, hence the increment before use. The list must follow
        // the order of ?1 to ?14, since a swapped pair would store values in the wrong columns
        // without any error.
        int column = 0;
        for (const std::string* text :
             {&row.itemId, &row.itemName, &row.itemContainerName, &row.derivedItemName, &row.derivedContainerName,
              &row.originalItemId, &row.originalContainerId, &row.itemType, &row.itemCreatedOn, &row.itemUpdatedOn,
              &row.isPartOfWall, &row.wallId, &row.metaDataHash, &row.imageExtension})
            sqlite3_bind_text(insert, ++column, text->c_str(), -1, SQLITE_TRANSIENT);
        // The step stands before the && so that it runs for each row even after a failure, while
        // one failure keeps ok false for good.
        ok = sqlite3_step(insert) == SQLITE_DONE && ok;
        // A statement that has been stepped must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // After a failed row the COMMIT is skipped, and closing the connection rolls the transaction
    // back.
    return ok && exec(c.db, "COMMIT");
}

// Looks at the name itself without following a link, so a dangling link counts as taken and is not
// overwritten by a rename.
bool exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A rename is sure to survive a power loss only once the folder holding the name is synced. This
// is best effort: a failure is not reported.
void syncFolderOf(const std::string& path) {
    const int fd = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Guards g_checked, which lives as long as the process and is emptied by forgetChecked.
std::mutex g_checkedMutex;
// Paths are compared as text, so two spellings of one file count as two databases.
std::set<std::string> g_checked;

}  // namespace

ItemDatabaseCheck::Outcome ItemDatabaseCheck::check(const std::string& databasePath, const std::string& serviceFolder,
                                                    const CatalogueReader& readCatalogue) {
    // A null rebuild selects the catalogue rows, and that path does not use the last argument.
    return check(databasePath, serviceFolder, readCatalogue, nullptr, false);
}

ItemDatabaseCheck::Outcome ItemDatabaseCheck::check(const std::string& databasePath, const std::string& serviceFolder,
                                                    const CatalogueReader& readCatalogue, const DriveRebuild* rebuild,
                                                    bool protectedDrive) {
    // Starts as Sound with written true, so each early return below reports that nothing was done.
    Outcome outcome;
    std::error_code ec;
    // A drive that is gone is not the check's to judge: the open reports it.
    const fs::path folder = fs::path(databasePath).parent_path();
    if (folder.empty() || !fs::is_directory(folder, ec)) return outcome;

    const auto status = fs::symlink_status(databasePath, ec);
    const bool present = fs::exists(status);
    // A link, folder or device in the database's place is left alone: renaming it aside could
    // affect something other than a database.
    if (present && !fs::is_regular_file(status)) return outcome;
    const bool hasBytes = present && fs::file_size(databasePath, ec) > 0 && !ec;

    using State = ItemDatabaseFile::State;
    // A missing or empty file is treated like one without its table, so it too is rebuilt only if
    // the service has items.
    State state = State::WithoutTable;
    if (!hasBytes) {
        outcome.reason = present ? "empty file" : "missing";
    } else {
        state = ItemDatabaseFile::inspect(databasePath, &outcome.reason);
        // An Unknown state is no proof of damage, so the file stays untouched and the reason is
        // dropped.
        if (state == State::WithTable || state == State::Unknown) {
            outcome.reason.clear();
            return outcome;
        }
    }
    // Without items on the drive a database without rows is what a new
    // service has: left to fail its statements as before.
    if (state != State::Damaged && !holdsItems(serviceFolder)) {
        outcome.reason.clear();
        return outcome;
    }
    outcome.finding = Finding::Rebuilt;

    // The rows are collected while the old database still stands under its name, before anything
    // is moved.
    const std::vector<ItemRow> rows = rebuild ? rebuiltRows(databasePath, serviceFolder, *rebuild, protectedDrive,
                                                            readCatalogue, &outcome.rowsFromKeptCopy)
                                              : itemRows(rowsFromCatalogues(serviceFolder, readCatalogue));
    // Being in the same folder puts it on the same file system, so the final rename can replace
    // the name in one step.
    const std::string fresh = databasePath + ".rebuilding";
    if (!writeFresh(fresh, rows)) {
        ::unlink(fresh.c_str());
        outcome.written = false;
        return outcome;
    }
    outcome.rowsRestored = rows.size();
    // The damaged file (and its journal, which must not be applied to the
    // fresh one) is kept for whoever wants to look at it; an empty file
    // holds nothing to keep.
    if (hasBytes) {
        const std::string stamp = damagedCopyStamp();
        std::string kept = databasePath + ".damaged-" + stamp;
        // Two repairs within the same second would share a stamp. The second then gets the ending
        // -2, the third -3, and no earlier kept file is replaced.
        for (int n = 2; exists(kept); ++n) kept = databasePath + ".damaged-" + stamp + "-" + std::to_string(n);
        if (::rename(databasePath.c_str(), kept.c_str()) != 0) {
            ::unlink(fresh.c_str());
            outcome.written = false;
            return outcome;
        }
        outcome.keptAs = kept;
    }
    // The side files take the kept file's name as a prefix, because SQLite finds them by that
    // name. With nothing kept they are deleted, so that none of them lies beside the fresh
    // database when it is opened.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string side = databasePath + suffix;
        if (!exists(side)) continue;
        if (!outcome.keptAs.empty()) {
            ::rename(side.c_str(), (outcome.keptAs + suffix).c_str());
        } else {
            ::unlink(side.c_str());
        }
    }
    if (::rename(fresh.c_str(), databasePath.c_str()) != 0) {
        outcome.written = false;
        return outcome;
    }
    // One sync covers all the renames above, as they happened in the same folder.
    syncFolderOf(databasePath);
    return outcome;
}

// Asking also marks the path, so a second call in the same run answers false whatever became of
// the first. The lock makes sure that just one of several threads gets true.
bool ItemDatabaseCheck::firstOpenInRun(const std::string& databasePath) {
    std::lock_guard lock(g_checkedMutex);
    return g_checked.insert(databasePath).second;
}

// The int carries an ItemDatabaseFile::State. The conditions mirror those in check, which inspects
// the file again for itself; the folder is walked only in the case where its contents decide.
bool ItemDatabaseCheck::needsRepair(int itemDatabaseFileState) {
    const auto state = static_cast<ItemDatabaseFile::State>(itemDatabaseFileState);
    if (state == ItemDatabaseFile::State::Damaged) return true;
    if (state != ItemDatabaseFile::State::WithoutTable) return false;
    std::string root, cek, mount;
    bool locked = false;
    HostServiceUsageParams::getInstance()->getParams(root, cek, locked, mount);
    return holdsItems(root);
}

void ItemDatabaseCheck::repairInRun(const std::string& databasePath) {
    try {
        std::string root, cek, mount;
        bool locked = false;
        HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
        params->getParams(root, cek, locked, mount);
        HostService reader(cek, mount, locked, "");
        // Held in a shared pointer for the whole call, since check receives the bare pointer. When
        // it is null the rows come from the catalogues alone.
        const std::shared_ptr<const DriveRebuild> rebuild = DriveRebuild::current();
        const Outcome outcome = check(
            databasePath, root, [&reader](const std::string& path) { return reader.readFileContents(path); },
            rebuild.get(), locked);
        if (outcome.finding != Finding::Rebuilt) return;
        // A finished message reads, for example: The item database x.db was damaged (no item
        // table); kept as x.db.damaged-S; rebuilt with 5 items (3 from its kept copy) from what
        // the drive holds.
        std::string text =
            "The item database " + fs::path(databasePath).filename().string() + " was damaged (" + outcome.reason + ")";
        if (!outcome.written) {
            text += " and could not be rebuilt.";
        } else {
            if (!outcome.keptAs.empty()) text += "; kept as " + fs::path(outcome.keptAs).filename().string();
            text += "; rebuilt with " + std::to_string(outcome.rowsRestored) + " items";
            if (outcome.rowsFromKeptCopy > 0)
                text += " (" + std::to_string(outcome.rowsFromKeptCopy) + " from its kept copy)";
            text += " from what the drive holds.";
        }
        Console::log(text);
        KTRVLogger(std::nullopt, nullptr).logMessage(text);
        params->setErrorDetails(ErrorCode::kItemDatabaseRebuilt, text);
    } catch (const std::exception& failure) {
        Console::log(std::string("The item database check failed: ") + failure.what());
    }
}

bool ItemDatabaseCheck::keepCopy(
    const std::string& databasePath,
    const std::function<bool(const std::string& path, const TextPieces& bytes)>& replaceFile) {
    std::error_code ec;
    if (databasePath.empty() || !fs::is_regular_file(fs::symlink_status(databasePath, ec))) return false;
    // Checked before the earlier copy is touched: a database without its table must not replace a
    // copy that still has rows.
    if (ItemDatabaseFile::inspect(databasePath, nullptr) != ItemDatabaseFile::State::WithTable) return false;
    const std::string kept = DriveRebuild::keptCopyPath(databasePath);
    // The copy is built under a second name, so the earlier copy stays complete until the new one
    // is ready.
    const std::string writing = kept + ".writing";
    ::unlink(writing.c_str());
    bool ok = false;
    {
        Connection from, to;
        if (sqlite3_open_v2(databasePath.c_str(), &from.db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_open_v2(writing.c_str(), &to.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                SQLITE_OK) {
            // Another connection may hold a lock for a moment; SQLite retries for up to two
            // seconds before it reports the database as busy.
            sqlite3_busy_timeout(from.db, 2000);
            // The scratch copy is only read back (or synced once before its
            // rename): SQLite's own journal and syncs of it would only cost
            // the drive writes.
            sqlite3_exec(to.db, "PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
            // One consistent picture of the committed rows, whatever the
            // run's connections still hold open.
            if (sqlite3_backup* backup = sqlite3_backup_init(to.db, "main", from.db, "main")) {
                // With -1 all pages are copied in a single step, and anything but SQLITE_DONE
                // counts as failure.
                ok = sqlite3_backup_step(backup, -1) == SQLITE_DONE;
                // Finish has to run even after a failed step, as it frees the backup object, so it
                // stands before the && and not behind it.
                ok = sqlite3_backup_finish(backup) == SQLITE_OK && ok;
            }
        }
    }
    if (ok && replaceFile) {
        // Stored as the drive stores its files (encrypted on a protected one),
        // a buffer at a time; a copy that cannot be read as far as its size
        // fails the write instead of leaving a short copy.
        std::error_code sizeError;
        const auto size = fs::file_size(writing, sizeError);
        // On an error the size is meaningless; ok then keeps replaceFile from being called with
        // it.
        ok = !sizeError;
        TextPieces bytes;
        bytes.size = static_cast<std::size_t>(size);
        bytes.each = [&writing, size](const TextPieces::Put& put) {
            std::ifstream in(writing, std::ios::binary);
            // At most 1 MiB is held at a time. A copy of 2,500,000 bytes goes out as 1,048,576,
            // 1,048,576 and 402,848 bytes.
            std::string buffer(static_cast<std::size_t>(std::min<std::uintmax_t>(size, std::uintmax_t{1} << 20)), '\0');
            std::uintmax_t read = 0;
            while (in && read < size) {
                // The last read asks for just the remainder. Asking for a full buffer would run
                // into the end of the file and set the stream's failure state.
                in.read(buffer.data(),
                        static_cast<std::streamsize>(std::min<std::uintmax_t>(buffer.size(), size - read)));
                const auto got = static_cast<std::size_t>(in.gcount());
                if (got == 0) break;
                put(std::string_view(buffer.data(), got));
                read += got;
            }
            // The peek catches a file longer than its measured size, just as the count catches a
            // shorter one. The announced size and the bytes given must agree.
            if (read != size || in.peek() != std::char_traits<char>::eof())
                throw std::runtime_error("The item database's copy could not be read.");
        };
        ok = ok && replaceFile(kept, bytes);
        ::unlink(writing.c_str());
        return ok;
    }
    if (ok) {
        const int fd = ::open(writing.c_str(), O_RDONLY | O_CLOEXEC);
        // Syncing was switched off for the backup, so the bytes are forced out here. Otherwise a
        // crash after the rename could leave the kept name on an incomplete file.
        ok = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
    }
    if (!ok || ::rename(writing.c_str(), kept.c_str()) != 0) {
        ::unlink(writing.c_str());
        return false;
    }
    syncFolderOf(kept);
    return true;
}

void ItemDatabaseCheck::keepCopyAfterRun(const std::string& databasePath, const std::string& cek,
                                         const std::string& mount, bool protectedDrive) {
    try {
        std::error_code ec;
        if (databasePath.empty() || !fs::exists(databasePath, ec)) return;
        const std::string keptPath = DriveRebuild::keptCopyPath(databasePath);
        const std::string statePath = HostService::keptDatabaseStatePathOf(databasePath);
        // Taken before the copy starts, so that a commit made during the copying shows up in the
        // second reading.
        const std::optional<FileState> before = stateOf(databasePath, true);
        {
            std::lock_guard lock(g_keptMutex);
            const std::optional<KeptAfterRun> last = readKeptState(statePath);
            const std::optional<FileState> keptNow = stateOf(keptPath, false);
            // All three must be there and both files must match. A kept copy that was deleted or
            // replaced is thus made again even if the database did not change.
            if (before && last && keptNow && sameFileState(last->database, *before) &&
                sameFileState(last->kept, *keptNow))
                return;
            // The copy is about to change: no record may speak for it meanwhile.
            ::unlink(statePath.c_str());
        }
        HostService drive(cek, mount, protectedDrive, "");
        const bool kept = keepCopy(databasePath, [&drive](const std::string& path, const TextPieces& bytes) {
            return drive.replaceFileContents(path, bytes).statusCode() == 1;
        });
        if (!kept) {
            Console::log("The item database " + fs::path(databasePath).filename().string() +
                         " was not copied aside at the end of the run.");
            return;
        }
        // Remembered only when nothing committed while it was copied.
        const std::optional<FileState> after = stateOf(databasePath, true);
        const std::optional<FileState> copy = stateOf(keptPath, false);
        // If a commit came in between, the copy stays but gets no record, so the next run's end
        // makes a new one. Both states are live readings here, so the full comparison, device
        // included, applies.
        if (before && after == before && copy) {
            std::lock_guard lock(g_keptMutex);
            writeKeptState(statePath, {*before, *copy});
        }
    } catch (const std::exception& failure) {
        Console::log(std::string("The item database could not be copied aside: ") + failure.what());
    }
}

// After this, firstOpenInRun answers true once more for each path.
void ItemDatabaseCheck::forgetChecked() {
    std::lock_guard lock(g_checkedMutex);
    g_checked.clear();
}

}  // namespace Kelvoda_Plugin_Core

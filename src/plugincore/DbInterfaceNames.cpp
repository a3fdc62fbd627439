// Free names for the files and folders a plug-in writes: the item database is
// the record of which names are taken.

#include "plugincore/DbInterface.h"

#include "common/DriveFileSystem.h"
#include "common/KTSecurity.h"
#include "plugincore/ChannelPaths.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemNames.h"

#include <Poco/String.h>
#include <Poco/UTF8String.h>

#include <sqlite3.h>

#include <set>
#include <string>

namespace Kelvoda_Plugin_Core {

namespace {

// A service title made into one plain name on the drive: separators, NUL and
// control characters would cut the path short or reach outside the folder,
// "", "." and ".." would name the folder itself or its parent, and a name
// starting with "." would be hidden (visibleName).
std::string confinedName(const std::string& name) {
    if (name.empty() || name == ".") {
        return "_";
    }
    if (name == "..") {
        return "__";
    }
    std::string confined = name;
    for (char& c : confined) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) {
            c = '_';
        }
    }
    return visibleName(confined);
}

// The part of a name before its last "."; the whole name when it has none.
std::string baseOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// From the last "." to the end; empty when there is no ".".
std::string extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Bytes a name on the drive may have (ext4, FAT and exFAT alike), less the
// room a file may still gain after its name was chosen: the extension its
// content calls for when the title has none, and "_old" while an edited
// item's earlier copy is kept aside.
constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kLaterSuffixBytes = 12;
constexpr std::size_t kNameBudget = kMaxNameBytes - kLaterSuffixBytes;
// An extension longer than this is cut, so a long name keeps room for a stem.
constexpr std::size_t kMaxExtensionBytes = 32;

// The first bytes of a UTF-8 text, never ending inside a character.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return text;
    }
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

// The longest part before the extension that fits: on a protected drive that
// part is stored Base64-encoded (four bytes for every three), the extension
// in clear.
std::size_t stemBudget(std::size_t extensionBytes, bool protectedDrive) {
    const std::size_t room = kNameBudget - extensionBytes;
    return protectedDrive ? room / 4 * 3 : room;
}

// stem + suffix + extension, with the stem (and a very long extension) cut
// so that the whole name fits on the drive; the suffix and extension stay.
std::string fittedName(const std::string& stem, const std::string& suffix, const std::string& extension,
                       bool protectedDrive) {
    const std::string kept = utf8Prefix(extension, kMaxExtensionBytes);
    const std::size_t budget = stemBudget(kept.size(), protectedDrive);
    const std::size_t stemBytes = budget > suffix.size() ? budget - suffix.size() : 0;
    return utf8Prefix(stem, stemBytes) + suffix + kept;
}

std::string numbered(const std::string& base, int number, const std::string& extension = {},
                     bool protectedDrive = false) {
    return fittedName(base, "(" + std::to_string(number) + ")", extension, protectedDrive);
}

// Names compare as a case-insensitive file system (FAT, exFAT) sees them.
std::string folded(const std::string& name) {
    try {
        return Poco::UTF8::toLower(name);
    } catch (const Poco::Exception&) {
        return Poco::toLower(name);
    }
}

// Files the core keeps in every item folder; no item may take their names.
bool isReservedName(const std::string& name) {
    const std::string f = folded(name);
    return f == "data.xml" || f == "index.htm";
}

// On a protected drive a name is stored Base64-encoded: a file's part before
// its extension (as the channel reads it: a leading dot starts none), with
// the extension in clear; a folder's name whole. Base64 tells names apart by
// case alone ("Paris" is UGFyaXM=, "PaXis" UGFYaXM=) where FAT and exFAT do
// not, so names are compared in that form, case-folded, as well.
std::string encoded(const std::string& name) {
    const auto stored = KTSecurity::sharedInstance().pathToBase64String(name);
    return stored ? *stored : name;
}

std::string storedStemKey(const std::string& fileName) {
    return folded(encoded(ChannelPaths::deletingPathExtension(fileName)));
}

std::string storedFileKey(const std::string& fileName) {
    const std::string extension = ChannelPaths::pathExtension(fileName);
    const std::string stem = encoded(ChannelPaths::deletingPathExtension(fileName));
    return folded(extension.empty() ? stem : stem + "." + extension);
}

std::string storedFolderKey(const std::string& folderName) { return folded(encoded(folderName)); }

bool isReservedStoredName(const std::string& fileName) {
    static const std::string data = storedFileKey("Data.xml");
    static const std::string index = storedFileKey("index.htm");
    const std::string key = storedFileKey(fileName);
    return key == data || key == index;
}

bool isProtectedDrive() {
    std::string root, cek, mount;
    bool locked = false;
    HostServiceUsageParams::getInstance()->getParams(root, cek, locked, mount);
    return locked;
}

// The file system of the drive the run writes to: on FAT and exFAT a name
// is made valid for it, while rows and entries keep the service's title.
DriveFileSystem::Kind driveFileSystem() {
    std::string root, cek, mount;
    bool locked = false;
    HostServiceUsageParams::getInstance()->getParams(root, cek, locked, mount);
    const std::string& at = root.empty() ? mount : root;
    return at.empty() ? DriveFileSystem::Kind::Other : DriveFileSystem::kindAt(at);
}

}  // namespace

bool DbInterface::isDownloadedFileExists(const std::string& name, const std::string& derivedContainerName,
                                         const std::string& originalContainerId) {
    return selectCount(
               "SELECT COUNT(*) FROM backupmetadata WHERE ItemName = :dwItemName AND "
               "DerivedContainerName = :dwContainerName AND OriginalContainerId = :orgContainerId",
               {name, derivedContainerName, originalContainerId}, "Exception in isDownloadedFileExists(): - ") > 0;
}

bool DbInterface::isDerivedFileExists(const std::string& name, const std::string& derivedContainerName,
                                      const std::string& originalContainerId) {
    return selectCount(
               "SELECT COUNT(*) FROM backupmetadata WHERE DerivedItemName = :dervItemName AND "
               "DerivedContainerName = :dwContainerName AND OriginalContainerId = :orgContainerId",
               {name, derivedContainerName, originalContainerId}, "Exception in isDerivedFileExists(): - ") > 0;
}

int DbInterface::isDownloadedFolderExistsV2(const std::string& name) {
    return selectCount("SELECT COUNT(*) FROM backupmetadata WHERE ItemName = :dwItemName", {name},
                       "Exception in isDownloadedFolderExists(): - ");
}

bool DbInterface::isDerivedFolderExists(const std::string& name) {
    return selectCount("SELECT COUNT(*) FROM backupmetadata WHERE DerivedContainerName = :dervItemName", {name},
                       "Exception in isDerivedFolderExists(): - ") > 0;
}

std::string DbInterface::generateFileName(const std::string& fileName, const std::string& derivedContainerName,
                                          const std::string& originalContainerId, const std::string& itemId) {
    (void)itemId;
    const DriveFileSystem::Kind fileSystem = driveFileSystem();
    const std::string confined = DriveFileSystem::validName(confinedName(fileName), fileSystem);
    // Cutting to size may end the name in a dot or space again.
    std::string candidate = DriveFileSystem::validName(
        fittedName(baseOf(confined), "", extensionOf(confined), isProtectedDrive()), fileSystem);
    const std::string base = baseOf(candidate);
    identifyFileName(candidate, base, derivedContainerName, originalContainerId, 0);
    return m_lastGeneratedFileName;
}

void DbInterface::claimNames(DbSession::FolderRows& folder, const std::string& itemName,
                             const std::string& derivedItemName) {
    folder.claimedStems.insert(folded(baseOf(itemName)));
    folder.claimedStems.insert(folded(baseOf(derivedItemName)));
    folder.claimedStoredStems.insert(storedStemKey(itemName));
    folder.claimedStoredStems.insert(storedStemKey(derivedItemName));
    ++folder.rows;
}

void DbInterface::claimStoredName(std::multimap<std::string, std::string>& storedNames, const std::string& itemId,
                                  const std::string& derivedItemName) {
    storedNames.emplace(storedFileKey(derivedItemName), itemId);
}

bool DbInterface::isStoredNameTakenByOther(const std::string& name, const std::string& itemId) {
    beginOperation();
    if (!isProtectedDrive()) return false;
    bool taken = false;
    const bool ran = onSession("Exception in isStoredNameTakenByOther(): - ", [&](DbSession& session) {
        DbSession::RowCache& cache = session.rowCache();
        if (!cache.storedNames) {
            auto loaded = std::make_shared<std::multimap<std::string, std::string>>();
            session.run("SELECT ItemID, DerivedItemName FROM backupmetadata", {}, [&](sqlite3_stmt* statement) {
                claimStoredName(*loaded, DbSession::text(statement, 0), DbSession::text(statement, 1));
            });
            cache.storedNames = std::move(loaded);
        }
        const auto [first, last] = cache.storedNames->equal_range(storedFileKey(name));
        for (auto it = first; it != last && !taken; ++it) taken = it->second != itemId;
    });
    return ran && taken;
}

std::shared_ptr<const DbSession::FolderRows> DbInterface::folderRows(const std::string& derivedContainerName,
                                                                     const std::string& failurePrefix) {
    beginOperation();
    std::shared_ptr<const DbSession::FolderRows> rows;
    onSession(failurePrefix, [&](DbSession& session) {
        DbSession::RowCache& cache = session.rowCache();
        auto known = cache.folders.find(derivedContainerName);
        if (known == cache.folders.end()) {
            auto loaded = std::make_shared<DbSession::FolderRows>();
            session.run("SELECT ItemName, DerivedItemName FROM backupmetadata WHERE DerivedContainerName = :container",
                        {derivedContainerName}, [&](sqlite3_stmt* statement) {
                            claimNames(*loaded, DbSession::text(statement, 0), DbSession::text(statement, 1));
                        });
            known = cache.folders.emplace(derivedContainerName, std::move(loaded)).first;
        }
        rows = known->second;
    });
    return rows;
}

void DbInterface::identifyFileName(std::string& candidate, const std::string& base,
                                   const std::string& derivedContainerName, const std::string& originalContainerId,
                                   int counter) {
    (void)originalContainerId;
    // A row claims its file under any extension and in any case: the drive
    // file's extension comes from its content, and a FAT or exFAT drive does
    // not tell "IMG.JPG" from "img.jpg". So two items of one folder never get
    // names that differ only there, and a file that no row claims is a
    // leftover of an interrupted run that the new item may replace.
    //
    // Counts up until a name is free; every candidate is new, so the search
    // ends after at most one step per row of the folder. A failing lookup
    // answers "free" (and is reported), which ends it too.
    const std::shared_ptr<const DbSession::FolderRows> rows =
        folderRows(derivedContainerName, "Exception in identifyFileName(): - ");
    const bool failed = lastOperationFailed();
    const std::set<std::string> none;
    const std::set<std::string>& claimed = rows ? rows->claimedStems : none;
    const std::set<std::string>& claimedStored = rows ? rows->claimedStoredStems : none;
    const bool protectedDrive = isProtectedDrive();
    for (;;) {
        const std::string extension = extensionOf(candidate);
        const bool taken =
            claimed.count(folded(baseOf(candidate))) != 0 || isReservedName(candidate) ||
            (protectedDrive && (claimedStored.count(storedStemKey(candidate)) != 0 || isReservedStoredName(candidate)));
        if (!taken) {
            m_lastGeneratedFileName = candidate;
            setLastOperationFailed(failed);
            return;
        }
        ++counter;
        candidate = numbered(base, counter, extension, protectedDrive);
    }
}

std::string DbInterface::generateFolderName(const std::string& folderName, const std::string& folderId) {
    // A folder name is all stem: on a protected drive it is encoded whole.
    const DriveFileSystem::Kind fileSystem = driveFileSystem();
    const std::string name = DriveFileSystem::validName(
        fittedName(DriveFileSystem::validName(confinedName(folderName), fileSystem), "", "", isProtectedDrive()),
        fileSystem);
    identifyFolderNameV2(name, name, folderId, 0);
    return m_lastGeneratedFolderName;
}

void DbInterface::claimFolderNames(DbSession::TakenFolderNames& names, const std::string& derivedContainerName,
                                   const std::string& derivedItemName) {
    for (const std::string* name : {&derivedContainerName, &derivedItemName}) {
        names.folded.insert(folded(*name));
        if (names.withStored) names.stored.insert(storedFolderKey(*name));
    }
}

std::shared_ptr<const DbSession::TakenFolderNames> DbInterface::takenFolderNames(bool withStored,
                                                                                 const std::string& failurePrefix) {
    beginOperation();
    std::shared_ptr<const DbSession::TakenFolderNames> names;
    // Read from the whole table once, then moved on by the connection's own
    // inserts: every new folder of a run would walk every row again.
    onSession(failurePrefix, [&](DbSession& session) {
        DbSession::RowCache& cache = session.rowCache();
        if (!cache.folderNames || (withStored && !cache.folderNames->withStored)) {
            auto loaded = std::make_shared<DbSession::TakenFolderNames>();
            loaded->withStored = withStored;
            session.run("SELECT DerivedContainerName, DerivedItemName FROM backupmetadata", {},
                        [&](sqlite3_stmt* statement) {
                            claimFolderNames(*loaded, DbSession::text(statement, 0), DbSession::text(statement, 1));
                        });
            cache.folderNames = std::move(loaded);
        }
        names = cache.folderNames;
    });
    return names;
}

void DbInterface::identifyFolderNameV2(const std::string& candidate, const std::string& base,
                                       const std::string& folderId, int counter) {
    (void)folderId;
    (void)counter;
    // The number put in is the count of rows carrying the candidate as their
    // service name. That rule can lead back to a candidate already tested
    // (base(k) carried by exactly k rows); the search then counts up from
    // there, so it always ends with a name that no row uses.
    //
    // A folder's own row carries its drive name as DerivedItemName. An empty
    // folder has no rows inside it, yet its name is taken on the drive: a
    // second album must not land in it.
    //
    // A folder whose name differs only in case is the same folder on FAT and
    // exFAT, and a drive may be either whatever its file system reads as now
    // (one mounted through FUSE, a drive reformatted): file names are kept
    // apart by case on every drive, and so are folder names. On a protected
    // drive the stored (Base64) names are compared as well. A row whose
    // folder or drive name is the candidate itself meets it ignoring case.
    const bool protectedDrive = isProtectedDrive();
    const std::shared_ptr<const DbSession::TakenFolderNames> taken =
        takenFolderNames(protectedDrive, "Exception in identifyFolderNameV2(): - ");
    if (!taken) {
        m_lastGeneratedFolderName = candidate;
        return;
    }
    std::set<std::string> tested;
    std::string current = candidate;
    for (;;) {
        tested.insert(current);
        const int carriers = isDownloadedFolderExistsV2(current);
        int number = 0;
        if (carriers > 0) {
            number = carriers;
        } else if (taken->folded.count(folded(current)) != 0 ||
                   (protectedDrive && taken->stored.count(storedFolderKey(current)) != 0)) {
            number = 1;
        } else {
            m_lastGeneratedFolderName = current;
            return;
        }
        std::string next = numbered(base, number, {}, protectedDrive);
        while (tested.count(next) != 0) {
            next = numbered(base, ++number, {}, protectedDrive);
        }
        current = next;
    }
}

}  // namespace Kelvoda_Plugin_Core

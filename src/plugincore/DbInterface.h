#pragma once
#include "plugincore/DbInterfaceSession.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/PluginCoreExport.h"

#include <Poco/Data/Session.h>
#include <Poco/DateTime.h>
#include <Poco/Exception.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Kelvoda_Plugin_Core {

// Access to a service's item database: one SQLite file on the drive with the
// table backupmetadata (14 text columns: ItemID, ItemName, ItemContainerName,
// DerivedItemName, DerivedContainerName, OriginalItemId, OriginalContainerId,
// ItemType, ItemCreatedOn, ItemUpdatedOn, IsPartOfWall, WallID, MetaDataHash,
// ImageExtension). Each plug-in derives its own database class and adds its
// own statements on the same table.
//
// The object keeps one connection to the file (a DbSession, opened on first
// use) for its lifetime, and may share it with other objects working on the
// same file in the same run (shareSession), so they see each other's
// uncommitted rows and one page cache. Statements are compiled once per
// connection; values are always bound, never spliced into SQL. Rows another
// connection commits are seen by the next statement.
//
// A run may group the rows createEntry adds into transactions (groupInserts):
// a row is added once its item's files are written, and its group is
// committed only by a later createEntry, commitGroupedRows(WhenDue) or
// closeSession, when the caller has written what the row stands for. So a
// committed row still means its item is on the drive; a kill loses only the
// open group, the rows of about a second.
// Every other write commits the open group first and then commits alone.
// While a group is open, other connections read the committed rows but wait
// to write: objects of one run share the connection instead.
// Failures go to the object's ExceptionHandlerMac (recorded in the backup
// record, catastrophic codes stop the backup) and the operation returns a
// neutral value (false, 0, the empty text). Callers that must tell "no row"
// from "the lookup failed" ask lastOperationFailed() right after the call.
//
// One object serves one thread at a time; several objects may share a file.
class KTRV_CORE_API DbInterface {
public:
    // Empty connection string; the handler is named after the service that
    // HostServiceUsageParams holds now.
    DbInterface();
    ~DbInterface();
    DbInterface(const DbInterface&) = default;
    DbInterface& operator=(const DbInterface&) = default;

    // The database file's path. A new path leaves the connection to the old
    // one (to the objects still sharing it); the next operation opens one.
    void setConnectionString(const std::string& connectionString) { m_connectionString = connectionString; }
    const std::string& connectionString() const { return m_connectionString; }

    // --- The connection ---
    // Gives the other object this object's connection (and its open group),
    // when both name the same file; the other object's own connection goes.
    void shareSession(DbInterface& other);
    // Groups the rows createEntry adds on this connection (and every object
    // sharing it) from now on.
    void groupInserts(InsertGroups groups);
    // Commits the open group. False when the commit failed (reported, the
    // group's rows rolled back: their items are fetched again next run).
    // For a caller that writes something next that names the group's rows.
    bool commitGroupedRows();
    // Every grouped row's item is complete here (an album's end): the open
    // group commits when it is due (full, or open for its age), else it
    // stays open for the rows that follow. A commit per boundary would cost
    // a sync of the drive per album instead of one per second of the run.
    // False when the commit failed (reported, as above).
    bool commitGroupedRowsWhenDue();
    // How many groups of this connection ended without their commit so far
    // (DbSession::groupsLost); 0 before it opens.
    std::size_t groupsLost() const { return m_session.session ? m_session.session->groupsLost() : 0; }
    // Commits the open group, ends grouping and closes the connection; the
    // next operation opens a new one. False when the commit failed (reported).
    bool closeSession();

    // Register / unregister Poco's SQLite connector (counted by Poco, so
    // pairs from several objects do not disturb each other). Always true; a
    // Poco failure is rethrown as a plain Poco::Exception.
    bool initialize();
    bool uninitialize();

    // The stored date text "M/D/YYYY h:m AM|PM" (no leading zeros, seconds
    // dropped, no time-zone conversion).
    std::string convertToString(Poco::DateTime dateTime);
    // Parses a stored date text; fields out of range raise Poco::SyntaxException,
    // an empty or non-numeric text gives 1 January of year 0, 00:00.
    Poco::DateTime convertToDateTime(const std::string& text);

    // Records one item or folder; wallId gets ";" appended when not empty.
    bool createEntry(const std::string& sourceId, const std::string& itemName, const std::string& itemContainerName,
                     const std::string& derivedItemName, const std::string& derivedContainerName,
                     const std::string& originalItemId, const std::string& originalContainerId,
                     Poco::DateTime createdOn, Poco::DateTime updatedOn, const std::string& type,
                     const std::string& isPartOfWall, const std::string& wallId, const std::string& metaDataHash,
                     const std::string& imageExtension);
    // New service and drive names of the row whose OriginalItemId matches.
    bool updateFileTitle(const std::string& originalItemId, const std::string& newItemName,
                         const std::string& newDerivedItemName, const std::string& newUpdatedOn);
    // The same, with the row's MetaDataHash and ImageExtension in the same
    // statement: an item whose new content is of another type is stored under
    // another extension.
    bool updateFileTitle(const std::string& originalItemId, const std::string& newItemName,
                         const std::string& newDerivedItemName, const std::string& newUpdatedOn,
                         const std::string& metaDataHash, const std::string& imageExtension);
    // The container's own row and every row inside it, in one transaction:
    // either both updates land or neither does. previousName is not used.
    bool updateContainerTitle(const std::string& containerId, const std::string& newName,
                              const std::string& newDerivedName, const std::string& previousName,
                              const std::string& newUpdatedOn);

    std::string getDerivedItemNamebyID(const std::string& id);
    int getTotalCountInContainer(const std::string& derivedContainerName);
    int getTotalCount(const std::string& itemType);
    // False also when the statement fails (not reported); a connection that
    // cannot be opened throws to the caller.
    bool isIdExists(const std::string& id);
    std::string getUpdatedDateByID(const std::string& id);
    std::string getCreatedDateByID(const std::string& id);
    std::string getImageExtensionByID(const std::string& id);
    std::string getHashValueByID(const std::string& id);

    // --- What a rerun compares, for many items in one statement (body in the date-text source) ---
    // The stored columns a run compares with a listing to tell new, changed
    // and unchanged items.
    struct StoredItemState {
        std::string itemName;
        std::string derivedItemName;
        std::string derivedContainerName;
        std::string updatedOn;
        std::string metaDataHash;
        std::string imageExtension;
    };
    // Which rows getStoredItemStates reads.
    enum class StoredItemScope {
        OriginalContainerId,  // the items of one container (an album, a set)
        ItemType              // every row of one type
    };
    // The rows whose scope column holds the value, by ItemID: one statement
    // instead of one lookup per listed item. Empty when none matched or the
    // lookup failed (lastOperationFailed()). An id held by two rows is left
    // out, and so is a row outside the scope (one rebuilt from the catalogues
    // has no container id): callers look such items up one by one.
    std::map<std::string, StoredItemState> getStoredItemStates(StoredItemScope scope, const std::string& value);

    // A new Poco Data session on the database file (DbSession opens its
    // connection with it). Fails at once with
    // Poco::Data::SQLite::CantOpenDBFileException when the file's folder is
    // gone (a pulled drive) rather than waiting out the open's time-out.
    static Poco::Data::Session openSession(const std::string& connectionString);

    // True when the last operation of this object failed (and was reported);
    // false when it ran, whatever it found. Lets a caller tell an empty
    // lookup result ("no such row") from a failed lookup.
    bool lastOperationFailed() const { return m_lastOperationFailed; }

    // --- Unique names on the drive (bodies in DbInterface name-search sources) ---
    // A file name for a new item of the folder: the title made one plain name,
    // shortened to fit the drive (Base64 on a protected one) with its
    // extension kept, and numbered "(n)" until no row of the folder claims
    // its part before the extension, compared case-insensitively. On a
    // protected drive that part must also be free in the form the drive
    // stores it (Base64, which tells apart by case alone names such as
    // "Paris" and "PaXis" that FAT and exFAT take for one).
    //
    // A folder name is free the same way: no row's folder or drive name
    // equals it ignoring case, on a protected drive in stored form too.
    std::string generateFileName(const std::string& fileName, const std::string& derivedContainerName,
                                 const std::string& originalContainerId, const std::string& itemId);
    void identifyFileName(std::string& candidate, const std::string& base, const std::string& derivedContainerName,
                          const std::string& originalContainerId, int counter);
    std::string generateFolderName(const std::string& folderName, const std::string& folderId);
    void identifyFolderNameV2(const std::string& candidate, const std::string& base, const std::string& folderId,
                              int counter);
    // On a protected drive: true when a row of another item (ItemID other
    // than itemId) has a drive name (DerivedItemName) stored in a form that
    // equals the name's stored form ignoring case. False on an unprotected
    // drive, where the stored form is the name itself, and when the lookup
    // failed (lastOperationFailed()).
    bool isStoredNameTakenByOther(const std::string& name, const std::string& itemId);
    bool isDownloadedFileExists(const std::string& name, const std::string& derivedContainerName,
                                const std::string& originalContainerId);
    bool isDerivedFileExists(const std::string& name, const std::string& derivedContainerName,
                             const std::string& originalContainerId);
    int isDownloadedFolderExistsV2(const std::string& name);
    bool isDerivedFolderExists(const std::string& name);

    // --- Backup-from bookmark (bodies in the bookmark source) ---
    Poco::DateTime getBackupFromDate(const std::string& prefix, Poco::DateTime backupFrom);
    void updateBackupFromDate(const std::string& prefix, Poco::DateTime date);
    // The same, committed with the open group's rows (alone when the run
    // groups none): a bookmark that names those rows can be lost with them,
    // never outlive them. False when it failed, or a due group's commit did.
    bool updateBackupFromDateWithRows(const std::string& prefix, Poco::DateTime date);
    void updateOriginalBackupFromDate(const std::string& prefix, Poco::DateTime date);
    Poco::DateTime getPreviousDaysDate(Poco::DateTime date);

    // --- Date texts for item entries (bodies in the date-text source) ---
    std::string createFileTemplateDate(Poco::DateTime dateTime);
    std::string createFormattedDate(Poco::DateTime dateTime);
    std::string createMessageDate(Poco::DateTime dateTime);
    std::string createWallMessageDate(Poco::DateTime dateTime);
    std::string createWallMessageTime(Poco::DateTime dateTime);
    std::string createLatestUpdatedItemDate(Poco::DateTime dateTime);
    std::string getPosixTime(Poco::DateTime dateTime);
    std::string getGoogleDateFormat(Poco::DateTime dateTime);
    std::string getMonth(int month);
    std::string getDayOfWeek(int dayOfWeek);

protected:
    // Reports a failure to the handler with prefix + the exception's display
    // text and the backup's retry attempts (so it is always recorded), and
    // marks the operation failed. Never throws.
    void reportFailure(const Poco::Exception& exception, const std::string& prefix);
    // Derived classes' statements mark their start and outcome with these.
    void beginOperation() { m_lastOperationFailed = false; }
    void setLastOperationFailed(bool failed) { m_lastOperationFailed = failed; }
    ExceptionHandlerMac& exceptionHandler() { return m_exceptionHandler; }

    // Fields of the name searches (written by identifyFileName /
    // identifyFolderNameV2, returned by the generate operations).
    std::string m_connectionString;
    std::string m_lastGeneratedFileName;
    std::string m_lastGeneratedFolderName;

    // Lookups, for the core and the plug-ins' own tables: the first column of the one row matching the value
    // (empty when none), or a count with the values bound in order.
    std::string selectText(const std::string& sql, const std::string& value, const std::string& failurePrefix);
    int selectCount(const std::string& sql, std::initializer_list<std::string> values,
                    const std::string& failurePrefix);
    // Every column (as text) of the one row matching the value: empty when
    // there is none or the lookup failed; two rows are a failure.
    std::vector<std::string> selectRow(const std::string& sql, const std::string& value,
                                       const std::string& failurePrefix);
    // Runs the statements on this object's Poco session after committing the
    // open group (they may open transactions of their own): false when they
    // failed, reported with the prefix.
    bool withSession(const std::string& failurePrefix, const std::function<void(Poco::Data::Session&)>& statements);
    // The same for a change that belongs with the grouped rows: while the
    // run groups its rows, the statements join the open group as one of its
    // rows and are committed with it; alone otherwise.
    bool withGroupedRows(const std::string& failurePrefix, const std::function<void(Poco::Data::Session&)>& statements);
    // One statement of that kind with its values bound in order, compiled
    // once per connection.
    bool withGroupedRow(const std::string& failurePrefix, const std::string& sql,
                        const std::vector<std::string>& values);
    // Gives a container's row its new names and points its items at the new
    // folder, in one transaction: a half-done rename would leave items
    // pointing at a folder name that no longer matches their container. The
    // items' update date changes only when asked. False when it failed
    // (reported with the prefix).
    bool renameContainerRows(const std::string& failurePrefix, const std::string& containerId,
                             const std::string& itemName, const std::string& derivedName,
                             const std::string& itemsContainerName, const std::string& updatedOn,
                             bool itemsTakeUpdatedOn);

private:
    // This object's connection, created (not yet opened) when needed, and
    // replaced when the path changed.
    DbSession& dbSession();
    // Runs the body on the connection: false when it failed, reported with
    // the prefix (and the connection dropped when the failure was its own).
    bool onSession(const std::string& failurePrefix, const std::function<void(DbSession&)>& body);
    // The same for a write that commits alone: the open group is committed
    // first.
    bool writeAlone(const std::string& failurePrefix, const std::function<void(DbSession&)>& body);

    // The case-folded parts before the extension of every service and drive
    // name recorded in the drive folder, and the folder's row count; null
    // when the lookup failed (reported with the prefix).
    std::shared_ptr<const DbSession::FolderRows> folderRows(const std::string& derivedContainerName,
                                                            const std::string& failurePrefix);
    // Adds a row's service and drive names to a folder's claimed names.
    static void claimNames(DbSession::FolderRows& folder, const std::string& itemName,
                           const std::string& derivedItemName);
    // Every row's folder and drive names as a new folder name is compared
    // with them (stored forms as well when asked for); null when the lookup
    // failed (reported with the prefix).
    std::shared_ptr<const DbSession::TakenFolderNames> takenFolderNames(bool withStored,
                                                                        const std::string& failurePrefix);
    // Adds a row's folder and drive names to the names folders may not take.
    static void claimFolderNames(DbSession::TakenFolderNames& names, const std::string& derivedContainerName,
                                 const std::string& derivedItemName);
    // Adds a row's drive name, in stored form, to the kept stored names.
    static void claimStoredName(std::multimap<std::string, std::string>& storedNames, const std::string& itemId,
                                const std::string& derivedItemName);
    // Rewrites one date column of a prefix's bookmark row (the statement binds
    // the date text, then the row id); a prefix without a row changes nothing.
    void updateBookmarkDate(const std::string& sql, const std::string& prefix, Poco::DateTime date,
                            const std::string& failurePrefix);

    // A copy gets a connection of its own when it first needs one: a
    // connection serves one thread, and copies may go to another.
    struct SessionSlot {
        std::shared_ptr<DbSession> session;
        SessionSlot() = default;
        SessionSlot(const SessionSlot&) {}
        SessionSlot& operator=(const SessionSlot&) {
            session.reset();
            return *this;
        }
    };

    ExceptionHandlerMac m_exceptionHandler;
    bool m_lastOperationFailed = false;
    SessionSlot m_session;
};

}  // namespace Kelvoda_Plugin_Core

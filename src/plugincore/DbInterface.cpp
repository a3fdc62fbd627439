/*
 * Keeps the backup's item records in an SQLite table, backupmetadata: adds rows, renames them and
 * answers counts and single-value lookups. Most operations pass through onSession, which finds or
 * makes the session, runs a body on it and turns a thrown failure into a recorded one plus a
 * false, empty or zero result; isIdExists instead lets a failed open reach its caller. Inserts can
 * be collected into groups that are committed together, while updates first close the open group
 * and then run alone. The session also carries a cache of names and counts, which createEntry
 * keeps in step with the rows it adds. The SQLite connector must be registered through initialize
 * before a session can be opened.
 */
#include "plugincore/DbInterface.h"

#include "plugincore/HostServiceUsageParams.h"

#include <Poco/Data/DataException.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/DateTimeParser.h>

#include <sqlite3.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <utility>

namespace Kelvoda_Plugin_Core {

namespace {

// The key under which the data library looks up the registered SQLite connector when a session is
// made.
const char* const kConnectorName = "SQLite";
// The data library waits out its whole login time-out when SQLite refuses to
// open a file; a local file opens at once, so a short wait is plenty.
const std::size_t kLoginTimeoutSeconds = 5;

// Everything a statement can throw, as the Poco exception the handler maps.
// Non-Poco failures (allocation, the standard library) become plain ones.
template <typename Body>
void runGuarded(Body&& body) {
    // Poco::Exception derives from std::exception, so its handler has to come first; the other way
    // round, Poco failures would be rewrapped and lose their type and code.
    try {
        body();
    } catch (const Poco::Exception&) {
        // A bare throw passes on the original object, so a derived type such as an SQLite
        // exception is not sliced to its base.
        throw;
    } catch (const std::exception& e) {
        throw Poco::Exception(e.what());
    }
}

}  // namespace

// A database whose folder is gone (the drive was pulled) cannot be opened:
// say so at once instead of waiting for the open to time out.
Poco::Data::Session DbInterface::openSession(const std::string& connectionString) {
    // The connection string is simply the file's path. A bare file name has an empty parent path
    // and skips the folder check, as it lies in the working directory.
    const std::filesystem::path folder = std::filesystem::path(connectionString).parent_path();
    std::error_code ec;
    // With the error_code overload a failing query does not throw; it yields false, so a folder
    // that cannot be examined counts as gone.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        throw Poco::Data::SQLite::CantOpenDBFileException("unable to open database file", connectionString);
    }
    return Poco::Data::Session(kConnectorName, connectionString, kLoginTimeoutSeconds);
}

// The service name is asked of the shared record here, once, so the record needs to have it before
// a DbInterface is made.
DbInterface::DbInterface() : m_exceptionHandler(HostServiceUsageParams::getInstance()->getServiceName()) {}

DbInterface::~DbInterface() = default;

// Unlike the table operations, this never answers false: a failure leaves as a plain
// Poco::Exception that keeps the message and code but not the original type, so callers can only
// catch the base class.
bool DbInterface::initialize() {
    try {
        Poco::Data::SQLite::Connector::registerConnector();
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
    return true;
}

bool DbInterface::uninitialize() {
    try {
        Poco::Data::SQLite::Connector::unregisterConnector();
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
    return true;
}

// Writes month/day/year and a 12-hour time without leading zeros and without seconds: March 5
// 2024, 14:07:09 becomes "3/5/2024 2:7 PM". Since the text does not sort by time, dates have to be
// compared after convertToDateTime, not as strings.
std::string DbInterface::convertToString(Poco::DateTime dateTime) {
    const int hour = dateTime.hour();
    // Midnight and noon both show as 12 and differ only in AM or PM: 0 gives 12 AM, 12 stays 12
    // PM, 13 gives 1 PM.
    const int hour12 = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
    // Made for every listed item of a rerun: no stream for it.
    char text[48];
    const int length = std::snprintf(text, sizeof text, "%d/%d/%d %d:%d %s", dateTime.month(), dateTime.day(),
                                     dateTime.year(), hour12, dateTime.minute(), hour < 12 ? "AM" : "PM");
    // The longest possible text, such as "12/31/9999 12:59 PM", has 19 characters, so nothing is
    // cut off at 48 and the returned length is the real one. A negative length means a formatting
    // error and gives an empty string.
    return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

Poco::DateTime DbInterface::convertToDateTime(const std::string& text) {
    // The parser refuses an empty text; stored texts that are empty read as
    // the earliest date, like any text without digits.
    if (text.empty()) {
        return Poco::DateTime(0, 1, 1);
    }
    int timeZoneDifferential = 0;
    // Reads back what convertToString writes: "3/5/2024 2:7 PM" becomes March 5 2024, 14:07, with
    // zero seconds. The slashes and the colon need no place in the format because the parser skips
    // non-digits before a number. The call demands the time zone variable, but the format has no
    // zone to fill it with.
    return Poco::DateTimeParser::parse("%n%e%Y %h%M%A", text, timeZoneDifferential);
}

// Marks the operation as failed before anything that could throw, so the flag is set even when the
// handler itself fails.
void DbInterface::reportFailure(const Poco::Exception& exception, const std::string& prefix) {
    m_lastOperationFailed = true;
    try {
        m_exceptionHandler.handleException(exception, prefix + exception.displayText(),
                                           HostServiceUsageParams::getInstance()->getRetryAttempts());
    } catch (...) {
        // The handler raises nothing; nothing here may escape either.
    }
}

// Makes the session on first use and again when the connection string has changed. Grouping set
// through groupInserts belongs to the session object, so it is not carried over to a new one. The
// returned reference should not be kept across a change of the connection string.
DbSession& DbInterface::dbSession() {
    if (!m_session.session || m_session.session->connectionString() != m_connectionString) {
        m_session.session = std::make_shared<DbSession>(m_connectionString);
    }
    return *m_session.session;
}

// Lets two interfaces on the same database work through one session, and so through one open
// insert group and one row cache. With different connection strings nothing happens and each keeps
// its own.
void DbInterface::shareSession(DbInterface& other) {
    if (other.m_connectionString != m_connectionString) return;
    // Makes sure there is a session to hand over; without this call a null pointer could replace
    // the other's session.
    dbSession();
    other.m_session.session = m_session.session;
}

void DbInterface::groupInserts(InsertGroups groups) { dbSession().setGrouping(std::move(groups)); }

// Finding the session lies inside the guarded part too, so a failure there is reported like one in
// the body. The result tells only whether the body ran to its end; answers come out through
// variables the body captures.
bool DbInterface::onSession(const std::string& failurePrefix, const std::function<void(DbSession&)>& body) {
    try {
        runGuarded([&] {
            DbSession& session = dbSession();
            const DbSession::Operation operation(session);
            body(session);
        });
    } catch (const Poco::Exception& e) {
        // The session is told of the failure before it is reported. This step can throw as well,
        // and letting that out would lose the original exception and break the promise of a plain
        // false.
        try {
            dbSession().afterFailure();
        } catch (...) {
            // The failure below is the one to report.
        }
        reportFailure(e, failurePrefix);
        return false;
    }
    return true;
}

// Closes the open insert group before the body, so a failing body cannot take the group's rows
// with it. renameContainerRows also depends on this, because SQLite refuses a BEGIN inside an open
// transaction. If the commit throws, the body is not run.
bool DbInterface::writeAlone(const std::string& failurePrefix, const std::function<void(DbSession&)>& body) {
    return onSession(failurePrefix, [&](DbSession& session) {
        session.commitGroup();
        body(session);
    });
}

bool DbInterface::withSession(const std::string& failurePrefix,
                              const std::function<void(Poco::Data::Session&)>& statements) {
    return writeAlone(failurePrefix, [&](DbSession& session) { statements(session.session()); });
}

namespace {

// Runs the statements as one of the open group's rows (alone when the run
// does not group its rows).
void asGroupedRow(DbSession& session, const std::function<void()>& statements) {
    if (!session.grouping()) {
        session.commitGroup();
        statements();
        return;
    }
    // A due group is committed before the new row, not after it, so this row starts the next
    // group.
    if (session.groupDue()) session.commitGroup();
    // Stands outside the try: if starting the row fails, there is no row to drop.
    session.beginGroupRow();
    try {
        statements();
    } catch (...) {
        // Only these statements are undone; the group's rows stay.
        session.dropGroupRow();
        throw;
    }
}

}  // namespace

// For several statements that belong together: they count as one row of the group, so if one fails
// all of them are undone, while rows added earlier stay.
bool DbInterface::withGroupedRows(const std::string& failurePrefix,
                                  const std::function<void(Poco::Data::Session&)>& statements) {
    return onSession(failurePrefix,
                     [&](DbSession& session) { asGroupedRow(session, [&] { statements(session.session()); }); });
}

// The single-statement form: the SQL runs through DbSession with its values bound, instead of on
// the bare Poco session.
bool DbInterface::withGroupedRow(const std::string& failurePrefix, const std::string& sql,
                                 const std::vector<std::string>& values) {
    return onSession(failurePrefix,
                     [&](DbSession& session) { asGroupedRow(session, [&] { session.run(sql, values); }); });
}

bool DbInterface::commitGroupedRows() {
    beginOperation();
    // Without a session no row can be waiting, so this succeeds and avoids opening the database
    // just to commit nothing.
    if (!m_session.session) return true;
    return onSession("Exception in commitGroupedRows(): - ", [](DbSession& session) { session.commitGroup(); });
}

// Groups are otherwise checked only when another row or a lone write comes along. Calling this
// between items lets a due group be written although no insert follows; a group that is not due
// stays open and the answer is still true.
bool DbInterface::commitGroupedRowsWhenDue() {
    beginOperation();
    if (!m_session.session) return true;
    return onSession("Exception in commitGroupedRows(): - ", [](DbSession& session) {
        if (session.groupDue()) session.commitGroup();
    });
}

// Commits first, since the waiting rows need the session still open. The close goes ahead even if
// the commit failed, and the result speaks for the commit alone. Grouping is switched off, so it
// has to be set again with groupInserts for later inserts. An interface that shares the session
// finds it closed too.
bool DbInterface::closeSession() {
    const bool committed = commitGroupedRows();
    if (m_session.session) {
        m_session.session->setGrouping(std::nullopt);
        m_session.session->close();
    }
    return committed;
}

bool DbInterface::createEntry(const std::string& sourceId, const std::string& itemName,
                              const std::string& itemContainerName, const std::string& derivedItemName,
                              const std::string& derivedContainerName, const std::string& originalItemId,
                              const std::string& originalContainerId, Poco::DateTime createdOn,
                              Poco::DateTime updatedOn, const std::string& type, const std::string& isPartOfWall,
                              const std::string& wallId, const std::string& metaDataHash,
                              const std::string& imageExtension) {
    static const char* const kPrefix = "Exception in createEntry(): - ";
    beginOperation();
    // The values stand in the order of the placeholders in the INSERT below, not of the
    // parameters: type comes before the two dates. As the INSERT names no columns, this must also
    // be the table's column order. A wall id gets a closing semicolon, "12" becoming "12;", while
    // an empty one stays empty.
    const std::vector<std::string> values = {sourceId,
                                             itemName,
                                             itemContainerName,
                                             derivedItemName,
                                             derivedContainerName,
                                             originalItemId,
                                             originalContainerId,
                                             type,
                                             convertToString(createdOn),
                                             convertToString(updatedOn),
                                             isPartOfWall,
                                             wallId.empty() ? wallId : wallId + ";",
                                             metaDataHash,
                                             imageExtension};
    return onSession(kPrefix, [&](DbSession& session) {
        // Remembered so that the catch block drops a group row only if one was begun.
        const bool grouped = session.grouping();
        if (grouped) {
            // The rows of the open group were added before this item's
            // files were written, so their items are complete: commit them
            // now when the group is full or old, never this new row with them.
            if (session.groupDue()) session.commitGroup();
            session.beginGroupRow();
        }
        try {
            session.run(
                "INSERT into backupmetadata values(:sourceId, :itemName, :itemContainerName, "
                ":derivedItemName, :derivedContainerName, :originalItemId, :originalContainerId, :type, "
                ":createdOn, :updatedOn, :IsPartOfWall, :WallID, :MetadataHash, :ImageExtension)",
                values);
        } catch (...) {
            // Only this statement is undone; the group's earlier rows stay.
            if (grouped) session.dropGroupRow();
            throw;
        }
        // Reached only after a successful insert. Only cache entries that are already loaded are
        // touched: a stored count of 7 becomes 8, but a missing one must stay missing. Starting it
        // at 1 here would hide the rows already in the table, whereas the next count query
        // includes this new row by itself.
        session.afterOwnInsert([&](DbSession::RowCache& cache) {
            const auto folder = cache.folders.find(derivedContainerName);
            if (folder != cache.folders.end()) claimNames(*folder->second, itemName, derivedItemName);
            if (cache.storedNames) claimStoredName(*cache.storedNames, sourceId, derivedItemName);
            if (cache.folderNames) claimFolderNames(*cache.folderNames, derivedContainerName, derivedItemName);
            const auto count = cache.typeCounts.find(type);
            if (count != cache.typeCounts.end()) ++count->second;
            const auto folderCount = cache.folderCounts.find(derivedContainerName);
            if (folderCount != cache.folderCounts.end()) ++folderCount->second;
        });
    });
}

// Rows are matched by OriginalItemId, not by ItemId. Finding no such row is not a failure: the
// update changes nothing and the result is true. The date is stored as passed, so it should have
// the form convertToString writes.
bool DbInterface::updateFileTitle(const std::string& originalItemId, const std::string& newItemName,
                                  const std::string& newDerivedItemName, const std::string& newUpdatedOn) {
    static const char* const kPrefix = "Exception in updateFileTitle(): - ";
    beginOperation();
    return writeAlone(kPrefix, [&](DbSession& session) {
        session.run(
            "UPDATE backupmetadata SET ItemName = :orgItemName, DerivedItemName = :derivedItemName, "
            "ItemUpdatedOn = :newUpdatedTime WHERE OriginalItemId = :orgItemId",
            {newItemName, newDerivedItemName, newUpdatedOn, originalItemId});
    });
}

// Also replaces the metadata hash and image extension, in the same statement, so a row never has
// the new title with the old hash.
bool DbInterface::updateFileTitle(const std::string& originalItemId, const std::string& newItemName,
                                  const std::string& newDerivedItemName, const std::string& newUpdatedOn,
                                  const std::string& metaDataHash, const std::string& imageExtension) {
    static const char* const kPrefix = "Exception in updateFileTitle(): - ";
    beginOperation();
    return writeAlone(kPrefix, [&](DbSession& session) {
        session.run(
            "UPDATE backupmetadata SET ItemName = :orgItemName, DerivedItemName = :derivedItemName, "
            "ItemUpdatedOn = :newUpdatedTime, MetaDataHash = :metaDataHash, ImageExtension = :imageExtension "
            "WHERE OriginalItemId = :orgItemId",
            {newItemName, newDerivedItemName, newUpdatedOn, metaDataHash, imageExtension, originalItemId});
    });
}

// The container's own row gets newName and the derived name. The rows of its items get the derived
// name in both of their container columns, and the new date as well.
bool DbInterface::updateContainerTitle(const std::string& containerId, const std::string& newName,
                                       const std::string& newDerivedName, const std::string& previousName,
                                       const std::string& newUpdatedOn) {
    static const char* const kPrefix = "Exception in updateContainerTitle(): - ";
    (void)previousName;
    beginOperation();
    return renameContainerRows(kPrefix, containerId, newName, newDerivedName, newDerivedName, newUpdatedOn, true);
}

// Changes two sets of rows by the same id: the container's own row, where it is the
// OriginalItemId, and the rows inside it, where it is the OriginalContainerId.
bool DbInterface::renameContainerRows(const std::string& failurePrefix, const std::string& containerId,
                                      const std::string& itemName, const std::string& derivedName,
                                      const std::string& itemsContainerName, const std::string& updatedOn,
                                      bool itemsTakeUpdatedOn) {
    return writeAlone(failurePrefix, [&](DbSession& session) {
        // One transaction around both updates, so the items never point to a container name that
        // the container's own row does not have.
        session.run("BEGIN", {});
        try {
            session.run(
                "UPDATE backupmetadata SET ItemName = :orgItemName, DerivedItemName = :derivedItemName, "
                "ItemUpdatedOn = :newUpdatedTime WHERE OriginalItemId = :itemId",
                {itemName, derivedName, updatedOn, containerId});
            // When false, the items keep their own update dates and only their container names
            // change.
            if (itemsTakeUpdatedOn) {
                session.run(
                    "UPDATE backupmetadata SET ItemContainerName = :orgItemName, DerivedContainerName = "
                    ":derContainerName, ItemUpdatedOn = :newUpdatedTime WHERE OriginalContainerId = :itemId",
                    {itemsContainerName, itemsContainerName, updatedOn, containerId});
            } else {
                session.run(
                    "UPDATE backupmetadata SET ItemContainerName = :orgItemName, "
                    "DerivedContainerName = :derContainerName WHERE OriginalContainerId = :itemId",
                    {itemsContainerName, itemsContainerName, containerId});
            }
            session.run("COMMIT", {});
        } catch (...) {
            // A failed COMMIT lands here too. The transaction has to be ended before the exception
            // goes on, or the session would be left inside it for the next operation.
            session.rollback();
            throw;
        }
    });
}

// An empty result means either no matching row or a failed query; the failure flag tells them
// apart.
std::vector<std::string> DbInterface::selectRow(const std::string& sql, const std::string& value,
                                                const std::string& failurePrefix) {
    beginOperation();
    std::vector<std::string> row;
    const bool ran = onSession(failurePrefix, [&](DbSession& session) {
        session.run(sql, {value}, [&](sqlite3_stmt* statement) {
            // One value per column is asked for: a second row is an error,
            // as the caller could not tell which row it got.
            if (!row.empty()) throw Poco::Data::ExtractException("value already extracted");
            const int columns = sqlite3_column_count(statement);
            for (int c = 0; c < columns; ++c) row.push_back(DbSession::text(statement, c));
        });
    });
    // On the second-row error the first row is already in the vector, so it must be thrown away
    // here and not returned.
    if (!ran) return {};
    return row;
}

// No row, a failed query and a stored empty text all come back as an empty string.
std::string DbInterface::selectText(const std::string& sql, const std::string& value,
                                    const std::string& failurePrefix) {
    const std::vector<std::string> row = selectRow(sql, value, failurePrefix);
    return row.empty() ? std::string() : row.front();
}

// Meant for queries that give a single number. Only the first column is read, and 0 stands for a
// failure as well as for a true count of none.
int DbInterface::selectCount(const std::string& sql, std::initializer_list<std::string> values,
                             const std::string& failurePrefix) {
    beginOperation();
    int count = 0;
    const bool ran = onSession(failurePrefix, [&](DbSession& session) {
        session.run(sql, std::vector<std::string>(values),
                    [&](sqlite3_stmt* statement) { count = sqlite3_column_int(statement, 0); });
    });
    return ran ? count : 0;
}

std::string DbInterface::getDerivedItemNamebyID(const std::string& id) {
    return selectText("SELECT DerivedItemName FROM backupmetadata WHERE ItemId = :itemID", id,
                      "Exception occurred in getAlbumNameById() : ");
}

// The first call for a folder runs the query and keeps the number; createEntry then raises it.
// With 12 rows counted and two added since, the next call answers 14 without a query. A failure
// gives 0.
int DbInterface::getTotalCountInContainer(const std::string& derivedContainerName) {
    static const char* const kPrefix = "Exception occurred in getTotalCountInContainer() : ";
    beginOperation();
    int count = 0;
    // A folder whose names were read already answers from them; otherwise
    // only its rows are counted (a rerun writes no names to claim).
    const bool ran = onSession(kPrefix, [&](DbSession& session) {
        DbSession::RowCache& cache = session.rowCache();
        if (const auto loaded = cache.folders.find(derivedContainerName); loaded != cache.folders.end()) {
            count = loaded->second->rows;
            return;
        }
        auto known = cache.folderCounts.find(derivedContainerName);
        if (known == cache.folderCounts.end()) {
            int counted = 0;
            session.run("SELECT count (*) FROM backupmetadata WHERE DerivedContainerName = :container",
                        {derivedContainerName},
                        [&](sqlite3_stmt* statement) { counted = sqlite3_column_int(statement, 0); });
            // A failing query throws past this line, so the starting 0 is never kept as if it were
            // a count.
            known = cache.folderCounts.emplace(derivedContainerName, counted).first;
        }
        count = known->second;
    });
    return ran ? count : 0;
}

// Works like getTotalCountInContainer, but by item type and with a single cache to look in;
// createEntry raises the number for the type it adds.
int DbInterface::getTotalCount(const std::string& itemType) {
    static const char* const kPrefix = "Exception occurred in getTotalCount() : ";
    beginOperation();
    int count = 0;
    const bool ran = onSession(kPrefix, [&](DbSession& session) {
        DbSession::RowCache& cache = session.rowCache();
        auto known = cache.typeCounts.find(itemType);
        if (known == cache.typeCounts.end()) {
            int counted = 0;
            session.run("SELECT count (*) FROM backupmetadata WHERE ItemType = :itemType", {itemType},
                        [&](sqlite3_stmt* statement) { counted = sqlite3_column_int(statement, 0); });
            known = cache.typeCounts.emplace(itemType, counted).first;
        }
        count = known->second;
    });
    return ran ? count : 0;
}

// Does not use onSession, because its two failures are treated differently: a database that cannot
// be opened throws to the caller, while a failing lookup answers false. Neither is passed to the
// exception handler, so after a false the failure flag has to be checked before the item is taken
// as new.
bool DbInterface::isIdExists(const std::string& id) {
    beginOperation();
    DbSession& session = dbSession();
    // One look at the file for the open and the lookup.
    const DbSession::Operation operation(session);
    try {
        // Called only to open the database now, so that an open failure cannot be mistaken for a
        // failing statement below.
        session.session();
    } catch (...) {
        // Opening is left to fail to the caller (the bookmark handles it).
        m_lastOperationFailed = true;
        throw;
    }
    int count = 0;
    try {
        runGuarded([&] {
            session.run("SELECT COUNT(*) FROM BackupMetadata where ItemID = :itemID", {id},
                        [&](sqlite3_stmt* statement) { count = sqlite3_column_int(statement, 0); });
        });
    } catch (const Poco::Exception&) {
        // A failing statement only answers "no"; lastOperationFailed tells.
        session.afterFailure();
        m_lastOperationFailed = true;
        // The count may already have been read when the statement failed, so it is put back to
        // "not found".
        count = 0;
    }
    return count != 0;
}

// Gives the date as the stored text. An id without a row gives an empty text, which
// convertToDateTime turns into January 1 of year 0, so such an item compares as older than one
// with a real date.
std::string DbInterface::getUpdatedDateByID(const std::string& id) {
    return selectText("SELECT ItemUpdatedOn FROM backupmetadata WHERE ItemId = :contactId", id,
                      "Exception occurred in getUpdatedDateById() : ");
}

std::string DbInterface::getCreatedDateByID(const std::string& id) {
    return selectText("SELECT ItemCreatedOn FROM backupmetadata WHERE ItemId = :contactId", id,
                      "Exception occurred in getCreatedDateByID() : ");
}

std::string DbInterface::getImageExtensionByID(const std::string& id) {
    return selectText("SELECT ImageExtension FROM backupmetadata WHERE ItemId = :itemID", id,
                      "Exception occurred in getImageExtensionByID() : ");
}

// An empty hash can also come from a missing row or a failed read, so a difference from a fresh
// hash does not by itself prove that the item changed.
std::string DbInterface::getHashValueByID(const std::string& id) {
    return selectText("SELECT MetaDataHash FROM backupmetadata WHERE ItemId = :itemID", id,
                      "Exception occurred in getHashValueByID() : ");
}

}  // namespace Kelvoda_Plugin_Core

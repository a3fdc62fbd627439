#include "DbInterface.h"

#include "HostServiceUsageParams.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/DateTimeParser.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>

using namespace Poco::Data::Keywords;

namespace Kelvoda_Plugin_Core {

namespace {

const char* const kConnectorName = "SQLite";
// The data library waits out its whole login time-out when SQLite refuses to
// open a file; a local file opens at once, so a short wait is plenty.
const std::size_t kLoginTimeoutSeconds = 5;

// Everything a statement can throw, as the Poco exception the handler maps.
// Non-Poco failures (allocation, the standard library) become plain ones.
template <typename Body>
void runGuarded(Body&& body)
{
    try {
        body();
    } catch (const Poco::Exception&) {
        throw;
    } catch (const std::exception& e) {
        throw Poco::Exception(e.what());
    }
}

}  // namespace

// A database whose folder is gone (the drive was pulled) cannot be opened:
// say so at once instead of waiting for the open to time out.
Poco::Data::Session DbInterface::openSession(const std::string& connectionString)
{
    const std::filesystem::path folder = std::filesystem::path(connectionString).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        throw Poco::Data::SQLite::CantOpenDBFileException("unable to open database file", connectionString);
    }
    return Poco::Data::Session(kConnectorName, connectionString, kLoginTimeoutSeconds);
}

DbInterface::DbInterface() : m_exceptionHandler(HostServiceUsageParams::getInstance()->getServiceName()) {}

DbInterface::~DbInterface() = default;

bool DbInterface::initialize()
{
    try {
        Poco::Data::SQLite::Connector::registerConnector();
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
    return true;
}

bool DbInterface::uninitialize()
{
    try {
        Poco::Data::SQLite::Connector::unregisterConnector();
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
    return true;
}

std::string DbInterface::convertToString(Poco::DateTime dateTime)
{
    const int hour = dateTime.hour();
    const int hour12 = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
    std::ostringstream text;
    text << dateTime.month() << '/' << dateTime.day() << '/' << dateTime.year() << ' ' << hour12 << ':'
         << dateTime.minute() << ' ' << (hour < 12 ? "AM" : "PM");
    return text.str();
}

Poco::DateTime DbInterface::convertToDateTime(const std::string& text)
{
    // The parser refuses an empty text; stored texts that are empty read as
    // the earliest date, like any text without digits.
    if (text.empty()) {
        return Poco::DateTime(0, 1, 1);
    }
    int timeZoneDifferential = 0;
    return Poco::DateTimeParser::parse("%n%e%Y %h%M%A", text, timeZoneDifferential);
}

void DbInterface::reportFailure(const Poco::Exception& exception, const std::string& prefix)
{
    m_lastOperationFailed = true;
    try {
        m_exceptionHandler.handleException(exception, prefix + exception.displayText(),
                                           HostServiceUsageParams::getInstance()->getRetryAttempts());
    } catch (...) {
        // The handler raises nothing; nothing here may escape either.
    }
}

bool DbInterface::withSession(const std::string& failurePrefix,
                              const std::function<void(Poco::Data::Session&)>& statements)
{
    try {
        runGuarded([&] {
            initialize();
            Poco::Data::Session session = openSession(m_connectionString);
            statements(session);
            session.close();
        });
    } catch (const Poco::Exception& e) {
        reportFailure(e, failurePrefix);
        try {
            uninitialize();
        } catch (...) {
            // The failure above is reported; a release that fails too adds nothing.
        }
        return false;
    }
    return true;
}

bool DbInterface::releaseConnector(const std::string& failurePrefix)
{
    try {
        uninitialize();
    } catch (const Poco::Exception& e) {
        reportFailure(e, failurePrefix);
        return false;
    }
    return true;
}

bool DbInterface::createEntry(const std::string& sourceId, const std::string& itemName,
                              const std::string& itemContainerName, const std::string& derivedItemName,
                              const std::string& derivedContainerName, const std::string& originalItemId,
                              const std::string& originalContainerId, Poco::DateTime createdOn,
                              Poco::DateTime updatedOn, const std::string& type, const std::string& isPartOfWall,
                              const std::string& wallId, const std::string& metaDataHash,
                              const std::string& imageExtension)
{
    static const char* const kPrefix = "Exception in createEntry(): - ";
    beginOperation();
    const bool ran = withSession(kPrefix, [&](Poco::Data::Session& session) {
        session << "INSERT into backupmetadata values(:sourceId, :itemName, :itemContainerName, "
                   ":derivedItemName, :derivedContainerName, :originalItemId, :originalContainerId, :type, "
                   ":createdOn, :updatedOn, :IsPartOfWall, :WallID, :MetadataHash, :ImageExtension)",
            bind(sourceId), bind(itemName), bind(itemContainerName), bind(derivedItemName),
            bind(derivedContainerName), bind(originalItemId), bind(originalContainerId), bind(type),
            bind(convertToString(createdOn)), bind(convertToString(updatedOn)), bind(isPartOfWall),
            bind(wallId.empty() ? wallId : wallId + ";"), bind(metaDataHash), bind(imageExtension), now;
    });
    if (!ran) return false;
    if (!releaseConnector(kPrefix)) {
        // The row is in: report the release failure but keep the success.
        m_lastOperationFailed = false;
    }
    return true;
}

bool DbInterface::updateFileTitle(const std::string& originalItemId, const std::string& newItemName,
                                  const std::string& newDerivedItemName, const std::string& newUpdatedOn)
{
    static const char* const kPrefix = "Exception in updateFileTitle(): - ";
    beginOperation();
    const bool ran = withSession(kPrefix, [&](Poco::Data::Session& session) {
        session << "UPDATE backupmetadata SET ItemName = :orgItemName, DerivedItemName = :derivedItemName, "
                   "ItemUpdatedOn = :newUpdatedTime WHERE OriginalItemId = :orgItemId",
            bind(newItemName), bind(newDerivedItemName), bind(newUpdatedOn), bind(originalItemId), now;
    });
    if (!ran) return false;
    if (!releaseConnector(kPrefix)) {
        // The row is written: report the release failure but keep the success.
        m_lastOperationFailed = false;
    }
    return true;
}

bool DbInterface::updateFileTitle(const std::string& originalItemId, const std::string& newItemName,
                                  const std::string& newDerivedItemName, const std::string& newUpdatedOn,
                                  const std::string& metaDataHash, const std::string& imageExtension)
{
    static const char* const kPrefix = "Exception in updateFileTitle(): - ";
    beginOperation();
    const bool ran = withSession(kPrefix, [&](Poco::Data::Session& session) {
        session << "UPDATE backupmetadata SET ItemName = :orgItemName, DerivedItemName = :derivedItemName, "
                   "ItemUpdatedOn = :newUpdatedTime, MetaDataHash = :metaDataHash, ImageExtension = :imageExtension "
                   "WHERE OriginalItemId = :orgItemId",
            bind(newItemName), bind(newDerivedItemName), bind(newUpdatedOn), bind(metaDataHash), bind(imageExtension),
            bind(originalItemId), now;
    });
    if (!ran) return false;
    if (!releaseConnector(kPrefix)) {
        // The row is written: report the release failure but keep the success.
        m_lastOperationFailed = false;
    }
    return true;
}

bool DbInterface::updateContainerTitle(const std::string& containerId, const std::string& newName,
                                       const std::string& newDerivedName, const std::string& previousName,
                                       const std::string& newUpdatedOn)
{
    static const char* const kPrefix = "Exception in updateContainerTitle(): - ";
    (void)previousName;
    beginOperation();
    if (!renameContainerRows(kPrefix, containerId, newName, newDerivedName, newDerivedName, newUpdatedOn, true))
        return false;
    if (!releaseConnector(kPrefix)) {
        // The rows are written: report the release failure but keep the success.
        m_lastOperationFailed = false;
    }
    return true;
}

bool DbInterface::renameContainerRows(const std::string& failurePrefix, const std::string& containerId,
                                      const std::string& itemName, const std::string& derivedName,
                                      const std::string& itemsContainerName, const std::string& updatedOn,
                                      bool itemsTakeUpdatedOn)
{
    const bool ran = withSession(failurePrefix, [&](Poco::Data::Session& session) {
        session.begin();
        try {
            session << "UPDATE backupmetadata SET ItemName = :orgItemName, DerivedItemName = :derivedItemName, "
                       "ItemUpdatedOn = :newUpdatedTime WHERE OriginalItemId = :itemId",
                bind(itemName), bind(derivedName), bind(updatedOn), bind(containerId), now;
            if (itemsTakeUpdatedOn) {
                session << "UPDATE backupmetadata SET ItemContainerName = :orgItemName, DerivedContainerName = "
                           ":derContainerName, ItemUpdatedOn = :newUpdatedTime WHERE OriginalContainerId = :itemId",
                    bind(itemsContainerName), bind(itemsContainerName), bind(updatedOn), bind(containerId), now;
            } else {
                session << "UPDATE backupmetadata SET ItemContainerName = :orgItemName, "
                           "DerivedContainerName = :derContainerName WHERE OriginalContainerId = :itemId",
                    bind(itemsContainerName), bind(itemsContainerName), bind(containerId), now;
            }
            session.commit();
        } catch (...) {
            try {
                if (session.isTransaction()) session.rollback();
            } catch (...) {
                // The statement's own failure is the one to report.
            }
            throw;
        }
    });
    return ran;
}

std::string DbInterface::selectText(const std::string& sql, const std::string& value, const std::string& failurePrefix)
{
    beginOperation();
    std::string result;
    const bool ran = withSession(failurePrefix, [&](Poco::Data::Session& session) {
        session << sql, into(result), bind(value), now;
    });
    if (!ran || !releaseConnector(failurePrefix)) return {};
    return result;
}

int DbInterface::selectCount(const std::string& sql, std::initializer_list<std::string> values,
                             const std::string& failurePrefix)
{
    beginOperation();
    int count = 0;
    const bool ran = withSession(failurePrefix, [&](Poco::Data::Session& session) {
        Poco::Data::Statement statement(session);
        statement << sql, into(count);
        for (const std::string& value : values) {
            statement, bind(value);
        }
        statement.execute();
    });
    if (!ran || !releaseConnector(failurePrefix)) return 0;
    return count;
}

std::string DbInterface::getDerivedItemNamebyID(const std::string& id)
{
    return selectText("SELECT DerivedItemName FROM backupmetadata WHERE ItemId = :itemID", id,
                      "Exception occurred in getAlbumNameById() : ");
}

int DbInterface::getTotalCountInContainer(const std::string& derivedContainerName)
{
    return selectCount("SELECT count (*) FROM backupmetadata WHERE DerivedContainerName = :derivedItemContainerName",
                       {derivedContainerName}, "Exception occurred in getTotalCountInContainer() : ");
}

int DbInterface::getTotalCount(const std::string& itemType)
{
    return selectCount("SELECT count (*) FROM backupmetadata WHERE ItemType = :itemType", {itemType},
                       "Exception occurred in getTotalCount() : ");
}

bool DbInterface::isIdExists(const std::string& id)
{
    beginOperation();
    initialize();
    std::optional<Poco::Data::Session> session;
    try {
        session.emplace(openSession(m_connectionString));
    } catch (...) {
        // Opening is left to fail to the caller (the bookmark handles it),
        // with the connector released first.
        m_lastOperationFailed = true;
        try {
            uninitialize();
        } catch (...) {
            // The opening failure is the one the caller gets.
        }
        throw;
    }
    int count = 0;
    try {
        runGuarded([&] {
            *session << "SELECT COUNT(*) FROM BackupMetadata where ItemID = :itemID", into(count), bind(id), now;
        });
    } catch (const Poco::Exception&) {
        // A failing statement only answers "no"; lastOperationFailed tells.
        m_lastOperationFailed = true;
        count = 0;
    }
    try {
        session->close();
        uninitialize();
    } catch (const Poco::Exception&) {
        // The answer is known; closing a read-only session loses nothing.
    }
    return count != 0;
}

std::string DbInterface::getUpdatedDateByID(const std::string& id)
{
    return selectText("SELECT ItemUpdatedOn FROM backupmetadata WHERE ItemId = :contactId", id,
                      "Exception occurred in getUpdatedDateById() : ");
}

std::string DbInterface::getCreatedDateByID(const std::string& id)
{
    return selectText("SELECT ItemCreatedOn FROM backupmetadata WHERE ItemId = :contactId", id,
                      "Exception occurred in getCreatedDateByID() : ");
}

std::string DbInterface::getImageExtensionByID(const std::string& id)
{
    return selectText("SELECT ImageExtension FROM backupmetadata WHERE ItemId = :itemID", id,
                      "Exception occurred in getImageExtensionByID() : ");
}

std::string DbInterface::getHashValueByID(const std::string& id)
{
    return selectText("SELECT MetaDataHash FROM backupmetadata WHERE ItemId = :itemID", id,
                      "Exception occurred in getHashValueByID() : ");
}

}  // namespace Kelvoda_Plugin_Core

// The bookmark rows through which a mail label's backup continues where the
// last one stopped: ItemCreatedOn holds the backup-from setting in force,
// ItemUpdatedOn how far the last backup reached.

#include "plugincore/DbInterface.h"

#include <Poco/Data/Statement.h>
#include <Poco/NumberParser.h>
#include <Poco/Timestamp.h>

#include <ctime>
#include <exception>
#include <string>

namespace Kelvoda_Plugin_Core {

namespace {

const char* const kBookmarkSuffix = "BackupSince";
const Poco::Int64 kSecondsPerDay = 86400;

}  // namespace

Poco::DateTime DbInterface::getBackupFromDate(const std::string& prefix, Poco::DateTime backupFrom) {
    const Poco::DateTime requested = backupFrom;
    try {
        try {
            const std::string id = prefix + kBookmarkSuffix;
            Poco::DateTime candidate = backupFrom;
            if (isIdExists(id)) {
                const Poco::DateTime reached = convertToDateTime(getUpdatedDateByID(id));
                const Poco::DateTime recorded = convertToDateTime(getCreatedDateByID(id));
                if (backupFrom == recorded) {
                    candidate = reached;
                } else {
                    // The setting has changed: start the label over from it.
                    updateOriginalBackupFromDate(prefix, backupFrom);
                }
            } else {
                // A failed insert has been reported; the setting still applies.
                createEntry(id, id, "", "", "", "", "", backupFrom, backupFrom, id, "", "", "", "");
            }
            return candidate.year() == 0 ? candidate : getPreviousDaysDate(candidate);
        } catch (const Poco::Exception&) {
            throw;
        } catch (const std::exception& e) {
            throw Poco::Exception(e.what());
        }
    } catch (const Poco::Exception& e) {
        reportFailure(e, "Exception occurred in getBackupFromDate(): ");
    }
    // Nothing usable was read: fetch from the user's setting, so that no
    // message after it is skipped (one already stored is found by its id).
    return requested.year() == 0 ? requested : getPreviousDaysDate(requested);
}

void DbInterface::updateBookmarkDate(const std::string& sql, const std::string& prefix, Poco::DateTime date,
                                     const std::string& failurePrefix) {
    beginOperation();
    const std::string dateText = convertToString(date);
    const std::string id = prefix + kBookmarkSuffix;
    writeAlone(failurePrefix, [&](DbSession& session) { session.run(sql, {dateText, id}); });
}

void DbInterface::updateBackupFromDate(const std::string& prefix, Poco::DateTime date) {
    updateBookmarkDate("UPDATE backupmetadata SET ItemUpdatedOn = :strUpdatedDate WHERE ItemID = :itemID", prefix, date,
                       "Exception occurred in updateBackupSinceDate() : ");
}

bool DbInterface::updateBackupFromDateWithRows(const std::string& prefix, Poco::DateTime date) {
    beginOperation();
    std::string dateText = convertToString(date);
    std::string id = prefix + kBookmarkSuffix;
    return withGroupedRow("Exception occurred in updateBackupSinceDate() : ",
                          "UPDATE backupmetadata SET ItemUpdatedOn = ? WHERE ItemID = ?", {dateText, id});
}

void DbInterface::updateOriginalBackupFromDate(const std::string& prefix, Poco::DateTime date) {
    updateBookmarkDate("UPDATE backupmetadata SET ItemCreatedOn = :strUpdatedDate WHERE ItemID = :itemID", prefix, date,
                       "Exception occurred in updateOriginalBackupFromDate() : ");
}

Poco::DateTime DbInterface::getPreviousDaysDate(Poco::DateTime date) {
    try {
        const Poco::Int64 seconds = Poco::NumberParser::parse64(getPosixTime(date));
        Poco::Int64 previous = seconds - kSecondsPerDay;
        // A date before 1970 (the "never" date of year 1 among them) would
        // otherwise fail here and move the bookmark to now, skipping every
        // message; the earliest bookmark, 1 January 1970, fetches them all.
        if (previous < 0) {
            previous = 0;
        }
        return Poco::DateTime(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(previous)));
    } catch (const Poco::Exception& e) {
        reportFailure(e, "Exception Occurred in getPreviousDaysDate(): ");
    }
    return Poco::DateTime();
}

}  // namespace Kelvoda_Plugin_Core

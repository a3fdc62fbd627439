#pragma once
#include "plugincore/ItemTableQueries.h"

#include <Poco/DateTime.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Gmail {

// The Gmail plug-in's item database: the core's DbInterface plus the lookups
// the mail and contact steps need. Every value is bound; a failed lookup is
// reported to the base's handler and answers its "nothing found" value
// (lastOperationFailed() tells the two apart).
class GmailDbInterface : public Kelvoda_Plugin_Core::ItemTableQueries {
public:
    GmailDbInterface() = default;
    ~GmailDbInterface() = default;

    std::string getNameById(std::string itemId);
    bool isExists(std::string itemType);
    // False also when the lookup failed; never reported.
    bool isIdExists(std::string itemId);
    std::string getUpdatedDateById(std::string itemId);
    std::string getDerivedContainerNamebyID(std::string itemId);
    // Both container columns of every row with the id get the label list.
    void updateContainerName(std::string itemId, std::string containerName);

    // "YYYY-MM-DD" (month and day two digits, year unpadded).
    std::string getGmailContactsDate(Poco::DateTime date);
    // The clock time a "Date" header states (its zone offset is not
    // applied); ISO 8601 first, then the RFC 1123 form. A text that reads as
    // neither gives the current date and time, so the message counts as new.
    Poco::DateTime parseMessageDate(std::string dateText);
    // The same without the fallback: none when the text reads as neither.
    std::optional<Poco::DateTime> readMessageDate(const std::string& dateText);
    // The clock time of an IMAP INTERNALDATE ("7-Jan-2020 09:00:00 +0100",
    // the day perhaps space-padded); none when it does not read.
    std::optional<Poco::DateTime> readInternalDate(const std::string& text);
    // The text of the row's MetaDataHash, "" when none.
    std::string getMetaDataHashById(std::string itemId);

    // The highest UID of the label up to which every message has been dealt
    // with, kept in the label's bookmark row. It holds only for the mailbox's
    // UIDVALIDITY and the backup-from setting it was written under: none
    // otherwise, and none when nothing was recorded.
    std::optional<std::uint32_t> getHandledUid(const std::string& label, std::uint32_t uidValidity,
                                               Poco::DateTime backupFrom);
    // Committed with the run's grouped rows (alone when none are grouped):
    // the mark never names rows a kill loses. False when it failed, or a due
    // group's commit did.
    bool setHandledUid(const std::string& label, std::uint32_t uidValidity, std::uint32_t uid,
                       Poco::DateTime backupFrom);
};

}  // namespace Kelvoda_Plugin_Gmail

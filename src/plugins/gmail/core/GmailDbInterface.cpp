#include "plugins/gmail/core/GmailDbInterface.h"

#include <Poco/Data/Statement.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/String.h>

#include <cstdio>
#include <regex>
#include <utility>

namespace Kelvoda_Plugin_Gmail {

using Column = Kelvoda_Plugin_Core::ItemTableQueries::Column;

using Poco::Data::Keywords::now;
using Poco::Data::Keywords::use;

std::string GmailDbInterface::getNameById(std::string itemId) {
    return valueById(Column::ItemName, itemId, "Exception occurred in getNameById() : ");
}

bool GmailDbInterface::isExists(std::string itemType) {
    return selectCount("SELECT COUNT(*) FROM BackupMetadata where ItemType = :itemType", {itemType},
                       "Exception occurred in isExists() : ") != 0;
}

bool GmailDbInterface::isIdExists(std::string itemId) {
    try {
        return DbInterface::isIdExists(itemId);
    } catch (...) {
        // A database that cannot be opened answers "not stored" here; the
        // write that follows reports the failure.
        setLastOperationFailed(true);
        return false;
    }
}

std::string GmailDbInterface::getUpdatedDateById(std::string itemId) {
    return valueById(Column::ItemUpdatedOn, itemId, "Exception occurred in getUpdatedDateById() : ");
}

std::string GmailDbInterface::getDerivedContainerNamebyID(std::string itemId) {
    return valueById(Column::DerivedContainerName, itemId, "Exception occurred in getDerivedContainerNamebyID() : ");
}

void GmailDbInterface::updateContainerName(std::string itemId, std::string containerName) {
    beginOperation();
    // Committed with the run's grouped rows: a label lost with them is met
    // again, the mark not having passed its message.
    withGroupedRow("Exception occurred in updateContainerName() : ",
                   "UPDATE backupmetadata SET ItemContainerName = ?, DerivedContainerName = ? WHERE ItemId = ?",
                   {containerName, containerName, itemId});
}

std::string GmailDbInterface::getGmailContactsDate(Poco::DateTime date) {
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d", date.year(), date.month(), date.day());
    return text;
}

Poco::DateTime GmailDbInterface::parseMessageDate(std::string dateText) {
    return readMessageDate(dateText).value_or(Poco::DateTime());
}

std::string GmailDbInterface::getMetaDataHashById(std::string itemId) {
    return valueById(Column::MetaDataHash, itemId, "Exception occurred in getMetaDataHashById() : ");
}

namespace {

const char* const kBookmarkSuffix = "BackupSince";

}  // namespace

// "UID <uidvalidity> <backup-from as Poco UTC time> <uid>" in the bookmark
// row's MetaDataHash, which bookmark rows do not use otherwise.
std::optional<std::uint32_t> GmailDbInterface::getHandledUid(const std::string& label, std::uint32_t uidValidity,
                                                             Poco::DateTime backupFrom) {
    const std::string text = getMetaDataHashById(label + kBookmarkSuffix);
    const std::string prefix = "UID " + std::to_string(uidValidity) + " " + std::to_string(backupFrom.utcTime()) + " ";
    if (uidValidity == 0 || text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    std::uint64_t uid = 0;
    for (std::size_t at = prefix.size(); at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9' || at - prefix.size() >= 10) return std::nullopt;
        uid = uid * 10 + static_cast<std::uint64_t>(text[at] - '0');
    }
    if (uid > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<std::uint32_t>(uid);
}

bool GmailDbInterface::setHandledUid(const std::string& label, std::uint32_t uidValidity, std::uint32_t uid,
                                     Poco::DateTime backupFrom) {
    std::string text =
        "UID " + std::to_string(uidValidity) + " " + std::to_string(backupFrom.utcTime()) + " " + std::to_string(uid);
    std::string id = label + kBookmarkSuffix;
    beginOperation();
    return withGroupedRow("Exception occurred in setHandledUid() : ",
                          "UPDATE backupmetadata SET MetaDataHash = ? WHERE ItemId = ?", {text, id});
}

std::optional<Poco::DateTime> GmailDbInterface::readInternalDate(const std::string& text) {
    static const std::regex shape(R"(^\s*\d{1,2}-[A-Za-z]{3}-\d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}\s*$)");
    if (!std::regex_search(text, shape)) return std::nullopt;
    Poco::DateTime parsed;
    int zone = 0;
    if (!Poco::DateTimeParser::tryParse("%e-%b-%Y %H:%M:%S %Z", Poco::trim(text), parsed, zone)) return std::nullopt;
    return parsed;
}

std::optional<Poco::DateTime> GmailDbInterface::readMessageDate(const std::string& dateText) {
    // Poco's parser skips what it does not understand and fills the gaps
    // with year 0, which would make an unreadable date the oldest of all and
    // its message never new. Only texts of the two shapes go to it.
    static const std::regex iso(R"(^\s*\d{4}-\d{2}-\d{2}T\d{2}:\d{2})");
    static const std::regex rfc(R"(^\s*(?:[A-Za-z]{3},\s*)?\d{1,2}\s+[A-Za-z]{3}\s+\d{4}\s+\d{1,2}:\d{2})");
    const std::pair<const std::regex*, const std::string*> forms[] = {
        {&iso, &Poco::DateTimeFormat::ISO8601_FORMAT},
        {&rfc, &Poco::DateTimeFormat::HTTP_FORMAT},
    };
    for (const auto& [shape, format] : forms) {
        if (!std::regex_search(dateText, *shape)) continue;
        // A failed try may leave its output half filled: each try gets its own.
        Poco::DateTime parsed;
        int zone = 0;
        if (Poco::DateTimeParser::tryParse(*format, dateText, parsed, zone)) return parsed;
    }
    return std::nullopt;
}

}  // namespace Kelvoda_Plugin_Gmail

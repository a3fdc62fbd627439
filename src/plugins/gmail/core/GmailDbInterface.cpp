#include "plugins/gmail/core/GmailDbInterface.h"

#include <Poco/Data/Statement.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/String.h>

#include <cctype>
#include <cstdio>
#include <string_view>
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

namespace {

// The start of a date text, read as the shapes below are (a regular
// expression did this: every message's date comes through here twice).
class DateShape {
public:
    explicit DateShape(std::string_view text) : m_text(text) {}
    bool spaces(bool atLeastOne) {
        const std::size_t from = m_at;
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
        return !atLeastOne || m_at > from;
    }
    bool digits(std::size_t fewest, std::size_t most) {
        return run(fewest, most, [](unsigned char c) { return std::isdigit(c) != 0; });
    }
    bool letters(std::size_t count) {
        return run(count, count, [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
    }
    bool is(char c) {
        if (m_at >= m_text.size() || m_text[m_at] != c) return false;
        ++m_at;
        return true;
    }
    std::size_t at() const { return m_at; }
    bool atEnd() const { return m_at == m_text.size(); }
    void back(std::size_t at) { m_at = at; }

private:
    template <typename Test>
    bool run(std::size_t fewest, std::size_t most, Test test) {
        std::size_t count = 0;
        while (count < most && m_at < m_text.size() && test(static_cast<unsigned char>(m_text[m_at]))) {
            ++m_at;
            ++count;
        }
        return count >= fewest;
    }
    std::string_view m_text;
    std::size_t m_at = 0;
};

// "2011-06-01T09:00" at the start, after blanks.
bool looksIso(std::string_view text) {
    DateShape shape(text);
    return shape.spaces(false) && shape.digits(4, 4) && shape.is('-') && shape.digits(2, 2) && shape.is('-') &&
           shape.digits(2, 2) && shape.is('T') && shape.digits(2, 2) && shape.is(':') && shape.digits(2, 2);
}

// "Wed, 1 Jun 2011 9:00" (the weekday optional) at the start, after blanks.
bool looksRfc(std::string_view text) {
    DateShape shape(text);
    shape.spaces(false);
    const std::size_t start = shape.at();
    if (!(shape.letters(3) && shape.is(',') && shape.spaces(false))) shape.back(start);
    return shape.digits(1, 2) && shape.spaces(true) && shape.letters(3) && shape.spaces(true) && shape.digits(4, 4) &&
           shape.spaces(true) && shape.digits(1, 2) && shape.is(':') && shape.digits(2, 2);
}

// "1-Jun-2011 09:00:00 +0000" and nothing else but blanks around it: the
// server's receipt time (INTERNALDATE).
bool looksInternal(std::string_view text) {
    DateShape shape(text);
    if (!(shape.spaces(false) && shape.digits(1, 2) && shape.is('-') && shape.letters(3) && shape.is('-') &&
          shape.digits(4, 4) && shape.is(' ') && shape.digits(2, 2) && shape.is(':') && shape.digits(2, 2) &&
          shape.is(':') && shape.digits(2, 2) && shape.is(' ')))
        return false;
    if (!shape.is('+') && !shape.is('-')) return false;
    return shape.digits(4, 4) && shape.spaces(false) && shape.atEnd();
}

}  // namespace

std::optional<Poco::DateTime> GmailDbInterface::readInternalDate(const std::string& text) {
    if (!looksInternal(text)) return std::nullopt;
    Poco::DateTime parsed;
    int zone = 0;
    if (!Poco::DateTimeParser::tryParse("%e-%b-%Y %H:%M:%S %Z", Poco::trim(text), parsed, zone)) return std::nullopt;
    return parsed;
}

std::optional<Poco::DateTime> GmailDbInterface::readMessageDate(const std::string& dateText) {
    // Poco's parser skips what it does not understand and fills the gaps
    // with year 0, which would make an unreadable date the oldest of all and
    // its message never new. Only texts of the two shapes go to it.
    const std::pair<bool (*)(std::string_view), const std::string*> forms[] = {
        {looksIso, &Poco::DateTimeFormat::ISO8601_FORMAT},
        {looksRfc, &Poco::DateTimeFormat::HTTP_FORMAT},
    };
    for (const auto& [shape, format] : forms) {
        if (!shape(dateText)) continue;
        // A failed try may leave its output half filled: each try gets its own.
        Poco::DateTime parsed;
        int zone = 0;
        if (Poco::DateTimeParser::tryParse(*format, dateText, parsed, zone)) return parsed;
    }
    return std::nullopt;
}

}  // namespace Kelvoda_Plugin_Gmail

// Date texts of item entries. Month and weekday names and AM/PM are written
// as placeholder tokens; the channel server puts the drive culture's words in
// their place when the entry is stored. Also the stored update dates (and
// what else a rerun compares) of many items at once.

#include "plugincore/DbInterface.h"

#include "plugincore/HostServiceUsageParams.h"

#include <Poco/Timestamp.h>

#include <sqlite3.h>

#include <set>
#include <string>

namespace Kelvoda_Plugin_Core {

namespace {

// Decimal, with a "0" in front of a single digit.
std::string padded(int number) {
    std::string text = std::to_string(number);
    if (text.size() == 1) {
        text.insert(0, "0");
    }
    return text;
}

// The year without its first two digits (11 for 2011, 05 for 2005); the
// years 0 to 9 keep two digits as well.
std::string shortYear(int year) {
    std::string text = std::to_string(year);
    if (text.size() < 2) {
        return padded(year);
    }
    return text.substr(2);
}

// The hour on the 12-hour clock, two digits.
std::string hour12(int hour) {
    if (hour == 0) {
        hour = 12;
    } else if (hour > 12) {
        hour -= 12;
    }
    return padded(hour);
}

std::string token(const std::string& name) { return HostServiceUsageParams::getInstance()->getValue(name); }

std::string amPmToken(int hour) { return token(hour < 12 ? "AM" : "PM"); }

}  // namespace

std::string DbInterface::createFileTemplateDate(Poco::DateTime dateTime) {
    return std::to_string(dateTime.day()) + '/' + std::to_string(dateTime.month()) + '/' + shortYear(dateTime.year()) +
           ", " + hour12(dateTime.hour()) + ':' + padded(dateTime.minute()) + ' ' + amPmToken(dateTime.hour());
}

std::string DbInterface::createFormattedDate(Poco::DateTime dateTime) {
    return getMonth(dateTime.month()) + ' ' + std::to_string(dateTime.day()) + ", " + std::to_string(dateTime.year());
}

std::string DbInterface::createMessageDate(Poco::DateTime dateTime) {
    // Built by concatenation: every stored message and post writes one.
    return getDayOfWeek(dateTime.dayOfWeek()) + ' ' + std::to_string(dateTime.month()) + '/' +
           std::to_string(dateTime.day()) + '/' + shortYear(dateTime.year()) + ", " + hour12(dateTime.hour()) + ':' +
           padded(dateTime.minute()) + amPmToken(dateTime.hour());
}

std::string DbInterface::createWallMessageDate(Poco::DateTime dateTime) { return createFormattedDate(dateTime); }

std::string DbInterface::createWallMessageTime(Poco::DateTime dateTime) {
    return hour12(dateTime.hour()) + ':' + padded(dateTime.minute()) + ' ' + amPmToken(dateTime.hour());
}

std::string DbInterface::createLatestUpdatedItemDate(Poco::DateTime dateTime) {
    return std::to_string(dateTime.month()) + '/' + std::to_string(dateTime.day()) + '/' +
           std::to_string(dateTime.year());
}

std::string DbInterface::getPosixTime(Poco::DateTime dateTime) {
    try {
        // Integer division cuts the fraction off (towards zero).
        const Poco::Timestamp::TimeVal seconds = dateTime.timestamp().epochMicroseconds() / 1000000;
        return std::to_string(seconds);
    } catch (const Poco::Exception& e) {
        reportFailure(e, "Exception occurred in getPosixTime() : ");
    }
    return {};
}

std::string DbInterface::getGoogleDateFormat(Poco::DateTime dateTime) {
    try {
        return std::to_string(dateTime.year()) + '-' + padded(dateTime.month()) + '-' + padded(dateTime.day());
    } catch (const Poco::Exception& e) {
        reportFailure(e, "Exception occurred in getGoogleDateFormat(): ");
    }
    return {};
}

std::string DbInterface::getMonth(int month) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (month < 1 || month > 12) {
        return {};
    }
    return token(kMonths[month - 1]);
}

std::string DbInterface::getDayOfWeek(int dayOfWeek) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    if (dayOfWeek < 0 || dayOfWeek > 6) {
        return {};
    }
    return token(kDays[dayOfWeek]);
}

std::map<std::string, DbInterface::StoredItemState> DbInterface::getStoredItemStates(StoredItemScope scope,
                                                                                     const std::string& value) {
    // The column comes from this fixed list, never from the caller's text.
    // Every row of an id in the scope is read, those outside it too: an id
    // whose second row lies outside the scope is held twice all the same.
    static const char* const kByContainer =
        "SELECT ItemID, ItemName, DerivedItemName, DerivedContainerName, ItemUpdatedOn, MetaDataHash, "
        "ImageExtension FROM backupmetadata WHERE ItemID IN "
        "(SELECT ItemID FROM backupmetadata WHERE OriginalContainerId = :value)";
    static const char* const kByType =
        "SELECT ItemID, ItemName, DerivedItemName, DerivedContainerName, ItemUpdatedOn, MetaDataHash, "
        "ImageExtension FROM backupmetadata WHERE ItemID IN "
        "(SELECT ItemID FROM backupmetadata WHERE ItemType = :value)";
    beginOperation();
    std::map<std::string, StoredItemState> states;
    std::set<std::string> doubled;
    const bool ran = onSession("Exception occurred in getStoredItemStates() : ", [&](DbSession& session) {
        session.run(scope == StoredItemScope::ItemType ? kByType : kByContainer, {value}, [&](sqlite3_stmt* statement) {
            StoredItemState state;
            state.itemName = DbSession::text(statement, 1);
            state.derivedItemName = DbSession::text(statement, 2);
            state.derivedContainerName = DbSession::text(statement, 3);
            state.updatedOn = DbSession::text(statement, 4);
            state.metaDataHash = DbSession::text(statement, 5);
            state.imageExtension = DbSession::text(statement, 6);
            const std::string id = DbSession::text(statement, 0);
            if (!states.emplace(id, std::move(state)).second) doubled.insert(id);
        });
    });
    if (!ran) return {};
    // Which of two rows an id stands for cannot be told: such ids are left
    // to the single lookup, which reports them.
    for (const std::string& id : doubled) states.erase(id);
    return states;
}

}  // namespace Kelvoda_Plugin_Core

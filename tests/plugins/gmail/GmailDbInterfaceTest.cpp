// The Gmail item-database lookups on a real SQLite file, and its two date
// functions.
#include "plugins/gmail/core/GmailDbInterface.h"

#include "platform/AppPaths.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "TempDir.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <gtest/gtest.h>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeParser.h>
#include <Poco/String.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Gmail::GmailDbInterface;

namespace {

// Every test works on its own copy of the template database in a temporary directory, so rows
// written or tables dropped by one test are not seen by another. HostServiceUsageParams is shared
// by the whole process, which is why it is released both before and after each test.
class GmailDbInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        HostServiceUsageParams::release();
        HostServiceUsageParams::getInstance()->setRetryAttempts("2");
        dbPath = (temp.path() / "Gmail.db").string();
        // Without copy options this throws if the source is missing or the target exists, so a
        // test cannot run on a stale database.
        std::filesystem::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", dbPath);
        db.setConnectionString(dbPath);
    }
    void TearDown() override { HostServiceUsageParams::release(); }

    // The tests read 0 as "no error recorded". The text is fetched only because the call fills
    // both arguments.
    static int recordedError() {
        int code = 0;
        std::string text;
        HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
        return code;
    }

    // Members are destroyed in reverse order, so db goes before temp and the directory outlives
    // the object working in it.
    TempDir temp;
    std::string dbPath;
    GmailDbInterface db;
};

TEST_F(GmailDbInterfaceTest, HandledUidHoldsOnlyForItsMailboxAndSetting) {
    const Poco::DateTime from(2011, 6, 1);
    EXPECT_FALSE(db.getHandledUid("Work", 7, from).has_value());  // no bookmark row yet
    // Called for its effect, not its result: the WorkBackupSince row read below comes from here.
    db.getBackupFromDate("Work", from);
    EXPECT_FALSE(db.getHandledUid("Work", 7, from).has_value());  // nothing recorded
    const std::string bookmark = db.getUpdatedDateById("WorkBackupSince");
    // 4294967295 is the largest 32-bit unsigned value; passed through a signed 32-bit integer it
    // would come back as -1.
    db.setHandledUid("Work", 7, 4294967295u, from);
    EXPECT_EQ(recordedError(), 0);
    // The bookmark's own date stays as it was.
    EXPECT_EQ(db.getUpdatedDateById("WorkBackupSince"), bookmark);
    // The first row repeats the recorded label, validity and date. Each later row changes exactly
    // one of them and must find nothing.
    struct Case {
        const char* label;
        std::uint32_t validity;
        Poco::DateTime from;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"Work", 7, from, 4294967295u},
        {"Work", 8, from, std::nullopt},                        // the mailbox was made anew
        {"Work", 0, from, std::nullopt},                        // the server gave no UIDVALIDITY
        {"Work", 7, Poco::DateTime(2011, 6, 2), std::nullopt},  // the setting changed
        {"Other", 7, from, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db.getHandledUid(c.label, c.validity, c.from), c.expected) << c.label << " " << c.validity;
    }
    // A mailbox keeps one record: once validity 8 is stored with UID 12, asking with validity 7
    // finds nothing, although 4294967295 was stored under it before.
    db.setHandledUid("Work", 8, 12, from);
    EXPECT_EQ(db.getHandledUid("Work", 8, from), 12u);
    EXPECT_FALSE(db.getHandledUid("Work", 7, from).has_value());
}

TEST_F(GmailDbInterfaceTest, LookupsAndLabelUpdate) {
    const Poco::DateTime date(2012, 3, 4, 5, 6);
    // An ASSERT, because all the lookups below need this row.
    ASSERT_TRUE(db.createEntry("m1", "Subject", "Inbox;", "m1", "Inbox;", "m1", "Inbox;_ID", date, date,
                               "GmailMessages", "", "", "", ""));
    EXPECT_TRUE(db.isIdExists("m1"));
    EXPECT_FALSE(db.isIdExists("m2"));
    EXPECT_TRUE(db.isExists("GmailMessages"));
    EXPECT_FALSE(db.isExists("GmailContact"));
    EXPECT_EQ(db.getNameById("m1"), "Subject");
    EXPECT_EQ(db.getNameById("m2"), "");
    // Month first and no zero padding: 5:06 on 4 March comes back as "3/4/2012 5:6 AM".
    EXPECT_EQ(db.getUpdatedDateById("m1"), "3/4/2012 5:6 AM");
    EXPECT_EQ(db.getDerivedContainerNamebyID("m1"), "Inbox;");

    db.updateContainerName("m1", "Inbox;Work;");
    EXPECT_EQ(db.getDerivedContainerNamebyID("m1"), "Inbox;Work;");
    Poco::Data::SQLite::Connector::registerConnector();
    Poco::Data::Session session("SQLite", dbPath);
    std::string container;
    // Reads the column through a separate session, so the new container name is proved to be in
    // the file and not merely returned by the getter.
    session << "SELECT ItemContainerName FROM backupmetadata WHERE ItemID = 'm1'",
        Poco::Data::Keywords::into(container), Poco::Data::Keywords::now;
    EXPECT_EQ(container, "Inbox;Work;");

    // No row: nothing changes, nothing recorded.
    db.updateContainerName("nobody", "X;");
    EXPECT_EQ(recordedError(), 0);
}

TEST_F(GmailDbInterfaceTest, MissingTableIsReportedExceptByIdExists) {
    {
        // The block closes this session before db is used. The connector must be registered first,
        // because Session finds it by the name "SQLite".
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        session << "DROP TABLE backupmetadata", Poco::Data::Keywords::now;
    }
    // The order matters: isIdExists must be shown to record nothing before getNameById records its
    // error. The empty name is also the answer for an unknown ID, so only the recorded code tells
    // the two apart.
    EXPECT_FALSE(db.isIdExists("m1"));
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(db.getNameById("m1"), "");
    EXPECT_NE(recordedError(), 0);
}

// Uses no fixture and sets no connection string: these date functions work without a database.
TEST(GmailDatesTest, ContactsDateAndMessageDates) {
    GmailDbInterface db;
    EXPECT_EQ(db.getGmailContactsDate(Poco::DateTime(2010, 11, 25)), "2010-11-25");
    EXPECT_EQ(db.getGmailContactsDate(Poco::DateTime(2011, 1, 1)), "2011-01-01");
    EXPECT_EQ(db.getGmailContactsDate(Poco::DateTime(2009, 3, 7)), "2009-03-07");

    struct Case {
        const char* header;
        Poco::DateTime expected;
    };
    // The zone offset is read over but not applied. 10:30:00 +0100 stays 10:30 instead of becoming
    // 09:30, and 23:59:59 -0800 stays on 1 January instead of moving to the 2nd.
    const Case cases[] = {
        {"Tue, 15 Dec 2009 10:30:00 +0100", Poco::DateTime(2009, 12, 15, 10, 30)},
        {"2009-12-15T10:30:00Z", Poco::DateTime(2009, 12, 15, 10, 30)},
        {"Fri, 01 Jan 2010 23:59:59 -0800", Poco::DateTime(2010, 1, 1, 23, 59, 59)},
        {"Mon, 5 Jul 2021 08:07:06 +0000 (UTC)", Poco::DateTime(2021, 7, 5, 8, 7, 6)},
        {"5 Jul 2021 08:07:06 +0000", Poco::DateTime(2021, 7, 5, 8, 7, 6)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db.parseMessageDate(c.header), c.expected) << c.header;
    }
    // Unreadable: now, so the message counts as new.
    for (const char* unreadable : {"", "not a date", "yesterday at noon", "12 o'clock", "Date: 2021"}) {
        // A default Poco::DateTime is the current time. Taking one before the call and one after
        // brackets the result without a fixed tolerance.
        const Poco::DateTime before;
        const Poco::DateTime parsed = db.parseMessageDate(unreadable);
        EXPECT_GE(parsed, before) << unreadable;
        EXPECT_LE(parsed, Poco::DateTime()) << unreadable;
    }
}

// The date shapes are read by hand, where regular expressions read them
// before: both readings agree on every text below and on every text one
// character away from a readable one (cut, blanked, or another character).
TEST(GmailDatesTest, AReadableDateIsWhatTheRegularExpressionsAcceptedAndNothingElse) {
    // The reference reading for readMessageDate. The shapes are anchored only at the start, so a
    // tail such as "(UTC)" is accepted. A text that fits a shape but does not parse falls through
    // to the next shape, and then to no date.
    const auto byExpressions = [](const std::string& text) -> std::optional<Poco::DateTime> {
        static const std::regex iso(R"(^\s*\d{4}-\d{2}-\d{2}T\d{2}:\d{2})");
        static const std::regex rfc(R"(^\s*(?:[A-Za-z]{3},\s*)?\d{1,2}\s+[A-Za-z]{3}\s+\d{4}\s+\d{1,2}:\d{2})");
        for (const auto& [shape, format] : {std::pair{&iso, &Poco::DateTimeFormat::ISO8601_FORMAT},
                                            std::pair{&rfc, &Poco::DateTimeFormat::HTTP_FORMAT}}) {
            if (!std::regex_search(text, *shape)) continue;
            Poco::DateTime parsed;
            int zone = 0;
            if (Poco::DateTimeParser::tryParse(*format, text, parsed, zone)) return parsed;
        }
        return std::nullopt;
    };
    // The reference for readInternalDate. This shape is anchored at both ends, so trailing words
    // are refused. It allows blanks around the date, hence the trim before parsing.
    const auto internalByExpression = [](const std::string& text) -> std::optional<Poco::DateTime> {
        static const std::regex shape(R"(^\s*\d{1,2}-[A-Za-z]{3}-\d{4} \d{2}:\d{2}:\d{2} [+-]\d{4}\s*$)");
        if (!std::regex_search(text, shape)) return std::nullopt;
        Poco::DateTime parsed;
        int zone = 0;
        if (!Poco::DateTimeParser::tryParse("%e-%b-%Y %H:%M:%S %Z", Poco::trim(text), parsed, zone))
            return std::nullopt;
        return parsed;
    };
    const std::vector<std::string> readable = {"Tue, 15 Dec 2009 10:30:00 +0100",
                                               "  Tue,15 Dec 2009 10:30:00 +0100",
                                               "5 Jul 2021 8:07:06 +0000",
                                               "\t5\tJul\t2021\t08:07 GMT",
                                               "2009-12-15T10:30:00Z",
                                               " 2009-12-15T10:30:00+01:00",
                                               "Mon, 5 Jul 2021 08:07:06 +0000 (UTC)"};
    const std::vector<std::string> internal = {"7-Jan-2020 09:00:00 +0100", " 7-Jan-2020 09:00:00 -0000 ",
                                               "17-Dec-2019 23:59:59 +1400"};
    // Near misses, but not for both readers: "7 Jan 2020 09:00:00 +0100" is no internal date for
    // want of hyphens, yet it fits the message shape.
    const std::vector<std::string> others = {"",
                                             "not a date",
                                             "Tue 15 Dec 2009 10:30:00 +0100",
                                             "Tue, 15 December 2009 10:30",
                                             "Tue, 115 Dec 2009 10:30",
                                             "15 Dec 09 10:30",
                                             "15 Dec 2009 10.30",
                                             "2009-12-15 10:30:00",
                                             "20091-12-15T10:30",
                                             "7-Jan-2020 09:00:00 +0100 extra",
                                             "7-Jan-2020 9:00:00 +0100",
                                             "7 Jan 2020 09:00:00 +0100"};
    std::vector<std::string> texts = others;
    for (const auto* list : {&readable, &internal})
        for (const std::string& text : *list) {
            texts.push_back(text);
            // A text of n characters adds 7n variants, n cut and 6n replaced: the 25 characters of
            // "7-Jan-2020 09:00:00 +0100" give 175. At the last position substr(at + 1) starts at
            // the end, which is allowed and yields an empty string.
            for (std::size_t at = 0; at < text.size(); ++at) {
                texts.push_back(text.substr(0, at) + text.substr(at + 1));
                for (char other : {' ', 'x', '9', ',', '-', ':'}) {
                    std::string changed = text;
                    changed[at] = other;
                    texts.push_back(changed);
                }
            }
        }
    GmailDbInterface db;
    int readableCount = 0;
    for (const std::string& text : texts) {
        const std::optional<Poco::DateTime> date = db.readMessageDate(text);
        // Two empty optionals compare equal, so agreeing that a text is unreadable passes as well.
        EXPECT_EQ(date, byExpressions(text)) << '"' << text << '"';
        EXPECT_EQ(db.readInternalDate(text), internalByExpression(text)) << '"' << text << '"';
        readableCount += date ? 1 : 0;
    }
    for (const std::string& text : readable) EXPECT_TRUE(db.readMessageDate(text)) << text;
    for (const std::string& text : internal) EXPECT_TRUE(db.readInternalDate(text)) << text;
    // Agreement alone would also hold if both sides refused everything. This floor and the two
    // loops above rule that out.
    EXPECT_GT(readableCount, 100);
}

}  // namespace

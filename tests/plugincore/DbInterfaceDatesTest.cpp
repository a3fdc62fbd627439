/*
 * Checks the texts that DbInterface makes from a Poco::DateTime: dates and times for entries,
 * month and weekday names, and seconds since 1970. Names and AM/PM marks appear as placeholder
 * tokens, not words, and come from the shared usage params record, which SetUp leaves with the
 * built-in tokens loaded. The tests need no database and compare whole strings, so order, padding
 * and spacing all count.
 */
#include "plugincore/DbInterface.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "UsageParamsTestFixture.h"

#include <Poco/DateTime.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;

namespace {

// The placeholder tokens as the built-in list gives them (GUID, "_", name).
const std::string kAM = "7D5AB85A-DE11-45d8-A6BD-7EDBC7E0204B_AM";
const std::string kPM = "F215BCC3-0F52-45e4-9FFE-6F85682FA988_PM";
// These constants repeat entries of the full lists in MonthAndWeekdayTokens, so a changed token
// has to be changed in both places.
const std::string kMar = "2FCA9F0A-1892-4f7f-BFA2-46F4E99A92A7_Mar";
const std::string kJan = "9D5247C1-9B20-49ca-9896-717661E513D1_Jan";
const std::string kDec = "E54F0044-553F-406f-9A03-90057B436FF0_Dec";
const std::string kSat = "63FEC6BE-CD15-438e-8ACF-662718CCC33A_Sat";
const std::string kSun = "74C55755-285B-4efe-9863-4212D47FD617_Sun";
const std::string kThu = "2341D826-FFBF-4d78-8171-15BB9AB4DD57_Thu";

class DbInterfaceDatesTest : public UsageParamsTestFixture {
protected:
    // gtest calls only this override, so the base SetUp has to be called explicitly, before the
    // record is filled.
    void SetUp() override {
        UsageParamsTestFixture::SetUp();
        params().setServiceName("Gmail");
        params().setKeywords("");
    }

    // Constructed before SetUp runs, so it cannot take the tokens over at construction; it has to
    // look them up when a text is made.
    DbInterface m_db;
};

// The formats differ in small ways that are easy to mix up: the file template date puts the day
// first (5/3/11), the message date the month first (3/5/11) and no space before the mark. Only
// getGoogleDateFormat pads month and day.
TEST_F(DbInterfaceDatesTest, EntryTextsOfOneDate) {
    // Saturday 5 March 2011, 14:07.
    const Poco::DateTime date(2011, 3, 5, 14, 7, 33);
    EXPECT_EQ("5/3/11, 02:07 " + kPM, m_db.createFileTemplateDate(date));
    EXPECT_EQ(kMar + " 5, 2011", m_db.createFormattedDate(date));
    EXPECT_EQ(kSat + " 3/5/11, 02:07" + kPM, m_db.createMessageDate(date));
    EXPECT_EQ(kMar + " 5, 2011", m_db.createWallMessageDate(date));
    EXPECT_EQ("02:07 " + kPM, m_db.createWallMessageTime(date));
    EXPECT_EQ("3/5/2011", m_db.createLatestUpdatedItemDate(date));
    EXPECT_EQ("2011-03-05", m_db.getGoogleDateFormat(date));
    // Counted in UTC with the seconds included: 1299283200 for midnight plus 50853 for 14:07:33.
    EXPECT_EQ("1299334053", m_db.getPosixTime(date));
}

// The 12-hour clock turns hour 0 into 12 AM, keeps 12 as 12 PM and makes 13 into 01 PM; hours and
// minutes are padded to two digits.
TEST_F(DbInterfaceDatesTest, HoursMinutesAndMarks) {
    struct Case {
        int hour;
        int minute;
        std::string wallTime;
        std::string messageDate;  // Thursday 1 December 2005
    };
    const std::vector<Case> cases = {
        {0, 5, "12:05 " + kAM, kThu + " 12/1/05, 12:05" + kAM},
        {9, 30, "09:30 " + kAM, kThu + " 12/1/05, 09:30" + kAM},
        {11, 59, "11:59 " + kAM, kThu + " 12/1/05, 11:59" + kAM},
        {12, 0, "12:00 " + kPM, kThu + " 12/1/05, 12:00" + kPM},
        {13, 7, "01:07 " + kPM, kThu + " 12/1/05, 01:07" + kPM},
        {23, 45, "11:45 " + kPM, kThu + " 12/1/05, 11:45" + kPM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hour);
        const Poco::DateTime date(2005, 12, 1, c.hour, c.minute);
        EXPECT_EQ(c.wallTime, m_db.createWallMessageTime(date));
        EXPECT_EQ(c.messageDate, m_db.createMessageDate(date));
        // Day first, so 1 December reads 1/12/05 here and 12/1/05 in the message date; the time
        // part is the same text as the wall time.
        EXPECT_EQ("1/12/05, " + c.wallTime, m_db.createFileTemplateDate(date));
        EXPECT_EQ(kDec + " 1, 2005", m_db.createFormattedDate(date));
        EXPECT_EQ("12/1/2005", m_db.createLatestUpdatedItemDate(date));
    }
}

TEST_F(DbInterfaceDatesTest, YearsDaysAndPadding) {
    struct Case {
        Poco::DateTime date;
        std::string fileDate;
        std::string formatted;
        std::string latest;
        // Month and day are padded but the year is not: year 7 gives 7-01-02.
        std::string google;
    };
    const std::vector<Case> cases = {
        {Poco::DateTime(2010, 1, 1), "1/1/10, 12:00 " + kAM, kJan + " 1, 2010", "1/1/2010", "2010-01-01"},
        {Poco::DateTime(2005, 3, 24, 8, 0), "24/3/05, 08:00 " + kAM, kMar + " 24, 2005", "3/24/2005", "2005-03-24"},
        {Poco::DateTime(1999, 12, 31, 23, 59), "31/12/99, 11:59 " + kPM, kDec + " 31, 1999", "12/31/1999",
         "1999-12-31"},
        // Years of fewer than two digits still give a two-digit short year.
        {Poco::DateTime(7, 1, 2), "2/1/07, 12:00 " + kAM, kJan + " 2, 7", "1/2/7", "7-01-02"},
        {Poco::DateTime(123, 3, 2), "2/3/3, 12:00 " + kAM, kMar + " 2, 123", "3/2/123", "123-03-02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latest);
        EXPECT_EQ(c.fileDate, m_db.createFileTemplateDate(c.date));
        EXPECT_EQ(c.formatted, m_db.createFormattedDate(c.date));
        EXPECT_EQ(c.latest, m_db.createLatestUpdatedItemDate(c.date));
        EXPECT_EQ(c.google, m_db.getGoogleDateFormat(c.date));
    }
}

TEST_F(DbInterfaceDatesTest, MonthAndWeekdayTokens) {
    const std::vector<std::string> months = {
        "9D5247C1-9B20-49ca-9896-717661E513D1_Jan", "AEAD0AC2-E5C1-4df3-9AE6-A2B1535B33DA_Feb",
        "2FCA9F0A-1892-4f7f-BFA2-46F4E99A92A7_Mar", "C84BA6DF-03A6-4e1a-AD60-41BC24E22039_Apr",
        "E8EE7568-C8F5-4401-9662-BCA09CDFABC0_May", "1A7A033D-C762-45e2-B2BD-B5B3B1D7E283_Jun",
        "FED5C18E-89A9-40ea-B15B-A907FF15B254_Jul", "0556B1ED-4A3D-4d3e-BF25-69CF11833DDE_Aug",
        "8398AB3B-EE14-4471-A161-381921294D83_Sep", "E43821BC-64A3-4d27-B8A5-88F8A6BB1148_Oct",
        "A76FF90A-D9BB-4ba3-B75C-EC551F1AA1ED_Nov", "E54F0044-553F-406f-9A03-90057B436FF0_Dec"};
    const std::vector<std::string> days = {
        "74C55755-285B-4efe-9863-4212D47FD617_Sun", "47E95C66-3982-4723-A7F8-4A6005E569BD_Mon",
        "B242BDA1-D5DF-409d-8FAC-91275A7C07F8_Tue", "6551A634-24D5-4cc3-90C9-F251D80CBD50_Wed",
        "2341D826-FFBF-4d78-8171-15BB9AB4DD57_Thu", "3F60FB2A-8A4C-46b3-8C3A-772BE2C99DBC_Fri",
        "63FEC6BE-CD15-438e-8ACF-662718CCC33A_Sat"};
    // Months count from 1 and weekdays from 0 for Sunday, hence the shifted index here and the
    // plain one below. Numbers outside those ranges give an empty text.
    for (int m = 1; m <= 12; ++m) {
        EXPECT_EQ(months[m - 1], m_db.getMonth(m)) << m;
    }
    for (int d = 0; d <= 6; ++d) {
        EXPECT_EQ(days[d], m_db.getDayOfWeek(d)) << d;
    }
    for (int outside : {0, 13, -1, 100}) {
        EXPECT_EQ("", m_db.getMonth(outside)) << outside;
    }
    for (int outside : {7, -1, 100}) {
        EXPECT_EQ("", m_db.getDayOfWeek(outside)) << outside;
    }
    // The weekday comes from the date itself: 1 January 2012 was a Sunday.
    EXPECT_EQ(kSun + " 1/1/12, 12:00" + kAM, m_db.createMessageDate(Poco::DateTime(2012, 1, 1)));
}

// A missing token becomes an empty text while the separators around it stay: the formatted date
// keeps its leading space and the wall time its trailing one.
TEST_F(DbInterfaceDatesTest, MissingTokensLeaveTheRestOfTheText) {
    HostServiceUsageParams::release();  // a fresh record has no tokens loaded
    const Poco::DateTime date(2011, 3, 5, 14, 7);
    EXPECT_EQ(" 5, 2011", m_db.createFormattedDate(date));
    EXPECT_EQ(" 3/5/11, 02:07", m_db.createMessageDate(date));
    EXPECT_EQ("02:07 ", m_db.createWallMessageTime(date));
}

// Dates before 1970 give negative counts, so one second before the epoch is -1. 2147483648 is one
// more than a signed 32-bit integer can hold.
TEST_F(DbInterfaceDatesTest, PosixTimes) {
    struct Case {
        Poco::DateTime date;
        const char* seconds;
    };
    const std::vector<Case> cases = {
        {Poco::DateTime(1970, 1, 1), "0"},
        {Poco::DateTime(1970, 1, 2, 0, 0, 0, 999), "86400"},  // the fraction is cut off
        {Poco::DateTime(2012, 2, 29, 0, 30), "1330475400"},
        {Poco::DateTime(2038, 1, 19, 3, 14, 8), "2147483648"},  // beyond 32 bits
        {Poco::DateTime(1969, 12, 31, 23, 59, 59), "-1"},
        {Poco::DateTime(1, 1, 1), "-62135596800"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(c.seconds, m_db.getPosixTime(c.date));
    }
    // Starts at -1 so that the check for 0 passes only if getErrorDetails really wrote the code.
    int code = -1;
    std::string text;
    params().getErrorDetails(code, text);
    EXPECT_EQ(0, code);
}

}  // namespace

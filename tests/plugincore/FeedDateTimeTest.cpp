// The feed date reader against Poco's general date parser: the same date,
// time and differential, or the same exception, for every text.
#include "plugincore/FeedDateTime.h"

#include <gtest/gtest.h>

#include <Poco/DateTimeParser.h>
#include <Poco/Exception.h>

#include <string>
#include <vector>

namespace {

struct Reading {
    std::string failure;  // the exception's class and text; empty when read
    Poco::DateTime dateTime;
    int differential = -1;
};

template <typename Parse>
Reading readWith(const std::string& text, Parse parse) {
    Reading reading;
    try {
        reading.dateTime = parse(text, reading.differential);
    } catch (const Poco::Exception& e) {
        reading.failure = std::string(e.className()) + ": " + e.displayText();
    }
    return reading;
}

}  // namespace

TEST(FeedDateTime, ReadsEveryTextAsThePocoParserDoes) {
    const std::vector<std::string> texts = {
        // The feeds' own forms.
        "2011-04-05T10:20:30.000Z", "2011-04-05T10:20:30Z", "2011-04-05T10:20:30.5Z", "2011-04-05T10:20:30.123Z",
        "2011-04-05T10:20:30.1234567Z", "2011-04-05T10:20:30,25Z", "2011-04-05T10:20:30.250-05:30",
        "2011-04-05T23:59:59+14:00", "2011-04-05T10:20:30", "2011-04-05T10:20:30.123", "2024-02-29T00:00:00Z",
        "2011-04-05T10:20:60Z",
        // Out of range: refused by both.
        "2011-02-30T10:20:30Z", "2011-04-05T24:00:00Z", "2011-13-05T10:20:30Z", "0000-01-01T00:00:00Z",
        // Near misses, left to the general parser.
        "2011-04-05T10:20:30.Z", "2011-04-05T10:20:30+0200", "2011-04-05T10:20:30+02", "2011-04-05 10:20:30",
        "2011-04-05T10:20:30Zjunk", "2011-04-05T1:20:30Z", " 2011-04-05T10:20:30Z", "2011-04-05T10:20:30 Z",
        "2011-04-05", "Tue, 05 Apr 2011 10:20:30 GMT", "Tue Apr 05 10:20:30 2011", "", "garbage",
        "2011-04-05T10:20:30.000ZZ", "2011-04-05T10:20:30-00:00", "2011-04-05T10:20:3a"};
    for (const std::string& text : texts) {
        SCOPED_TRACE("'" + text + "'");
        const Reading expected =
            readWith(text, [](const std::string& t, int& d) { return Poco::DateTimeParser::parse(t, d); });
        const Reading got = readWith(text, Kelvoda_Plugin_Core::parseFeedDateTime);
        EXPECT_EQ(got.failure, expected.failure);
        if (!expected.failure.empty()) continue;
        EXPECT_EQ(got.dateTime, expected.dateTime);
        EXPECT_EQ(got.dateTime.microsecond(), expected.dateTime.microsecond());
        EXPECT_EQ(got.differential, expected.differential);
    }
}

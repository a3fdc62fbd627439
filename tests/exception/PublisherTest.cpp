/*
 * Checks the two routes by which an exception is passed on. Publisher turns it into event
 * arguments and hands them to a delegate, but only for one type number, and lets no failure of the
 * delegate through. ExceptionManager builds a display text from the code's name and the table
 * chosen by a culture number, stores it in the exception and writes it to the log. The recording
 * delegate and the fixture's log and alert recorder show which route was taken.
 */
#include "exception/ExceptionEventArgs.h"
#include "exception/ExceptionManager.h"
#include "exception/IExceptionPublishable.h"
#include "exception/KTRVNSException.h"
#include "exception/Publisher.h"
#include "ExceptionTestFixture.h"

#include <filesystem>

namespace {
class PublisherTest : public ExceptionTestFixture {};

class RecordingDelegate : public IExceptionPublishable {
public:
    // Copies the two values out, since args needn't outlive the call, and does so before throwing,
    // so that a failing call is counted too.
    void raiseExceptionEvent(const ExceptionEventArgs& args) override {
        events.emplace_back(args.message(), args.exCode());
        if (fail) throw std::runtime_error("delegate failed");
    }
    std::vector<std::pair<std::optional<std::string>, std::int32_t>> events;
    bool fail = false;
};
}  // namespace

TEST_F(PublisherTest, OnlyTypeThreeReachesTheDelegate) {
    RecordingDelegate delegate;
    Publisher publisher;
    publisher.setDelegate(&delegate);
    EXPECT_EQ(publisher.delegate(), &delegate);
    KTRVNSException e("shown text", nullptr, 12);
    // The same exception is published with types on both sides of 3, so the type alone makes the
    // difference to the call below.
    for (std::int32_t type : {0, 1, 2, 4}) publisher.publish(e, type, this);
    EXPECT_TRUE(delegate.events.empty());
    publisher.publish(e, 3, this);
    // Stops the test here if nothing arrived, because the next lines read the first element.
    ASSERT_EQ(delegate.events.size(), 1u);
    EXPECT_EQ(delegate.events[0].first, "shown text");
    EXPECT_EQ(delegate.events[0].second, 12);
    EXPECT_TRUE(consoleHas(" in Publish method"));
    EXPECT_TRUE(consoleHas("EXCEPTION EVENT ARGS started"));
}

TEST_F(PublisherTest, WithoutDelegateOrWithAFailingOneNothingEscapes) {
    KTRVNSException e("m", nullptr, 4);
    Publisher none;
    // Type 3 is the one that would reach a delegate, so this is the call in which a missing one
    // matters.
    EXPECT_NO_THROW(none.publish(e, 3, nullptr));

    RecordingDelegate failing;
    failing.fail = true;
    Publisher publisher;
    publisher.setDelegate(&failing);
    EXPECT_NO_THROW(publisher.publish(e, 3, nullptr));
    // One recorded event shows that the delegate was called and threw, so the exception was
    // stopped inside publish.
    EXPECT_EQ(failing.events.size(), 1u);
    // The failure goes to a logger without a file.
    EXPECT_FALSE(std::filesystem::exists(logPath()));
}

TEST_F(PublisherTest, ExceptionEventArgsKeepsItsFields) {
    ExceptionEventArgs args(std::string("text"), 23);
    EXPECT_EQ(args.message(), "text");
    EXPECT_EQ(args.exCode(), 23);
    args.setMessage(std::nullopt);
    // A negative code is kept as given; the class checks no range.
    args.setExCode(-2);
    EXPECT_FALSE(args.message());
    EXPECT_EQ(args.exCode(), -2);
}

TEST_F(PublisherTest, CodeNamesKeepTheirOldSpelling) {
    struct Case {
        std::int32_t code;
        std::optional<std::string> name;
    };
    // These names and the alert texts of messageWithCulture cover different codes: 18 has a name
    // but no alert text, while 19 and 27 have an alert text but no name. The misspelt names are
    // expected exactly as written.
    const std::vector<Case> cases = {
        {0, std::nullopt},
        {1, "INVALID_PASSWORD"},
        {2, "NO_DEVICE_FOUND"},
        {3, "VERSION_MISMATCH"},
        {4, "UNABLE_TO_LOAD_PLUGIN"},
        {5, "SERVICE_AUTHENTICATION_ERROR"},
        {6, "SERVICE_API_FAILUIRE"},
        {7, "SERVIC_CONNECTION_ERROR"},
        {8, "OUT_OF_DISK_SPACE"},
        {9, "SETTINGS_EXCEPTION"},
        {10, "UNABLE_TO_EXPORT"},
        {11, "ENCRPTION_ERROR"},
        {12, "DEVICE_ERROR"},
        {13, "UPGRADE_ERROR"},
        {14, "SYSTEM_EXCEPTION"},
        {15, "UNABLE_TO_BACKUP"},
        {16, std::nullopt},
        {17, "INVALID_DEVICE_SERVICE_COMBO"},
        {18, "DEVICE_ERROR_WMI"},
        {19, std::nullopt},
        {27, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ExceptionManager::codeName(c.code), c.name) << c.code;
}

TEST_F(PublisherTest, DisplayMessageIsTheCultureTableTextFollowedByTheName) {
    struct Case {
        std::int32_t code;
        std::int32_t culture;
        std::string text;
    };
    // The table's text and the code's name are joined without anything in between. For code 12 and
    // culture 1, "Device error: " and "DEVICE_ERROR" give "Device error: DEVICE_ERROR". If the
    // table or the entry is missing, as for code 5, only the name is left; a code without a name
    // gives an empty string.
    const std::vector<Case> cases = {
        {12, 1, "Device error: DEVICE_ERROR"},                // "eng" table
        {12, 2, "DEVICE_ERROR"},                              // no "fre" table
        {12, 0, "The drive could not be used.DEVICE_ERROR"},  // default table
        {5, 1, "SERVICE_AUTHENTICATION_ERROR"},
        {16, 1, ""},
        {22, 0, ""},
    };
    ExceptionManager manager;
    for (const auto& c : cases)
        EXPECT_EQ(manager.getDisplayMessage(c.code, c.culture), c.text) << c.code << "/" << c.culture;
    // The line holds the table's text alone, before the name is added.
    EXPECT_TRUE(consoleHas("value is Device error: "));
}

TEST_F(PublisherTest, OlderPublishPathLogsWithTheDisplayMessageAndShowsNoAlert) {
    KTRVNSException e("m", nullptr, 12);
    // Culture 1 selects the "eng" table. The call changes its argument: "m" is replaced by the
    // display text.
    ExceptionManager().publishExceptionPublisherTypeObjectCultureinfo(e, 3, this, 1);
    EXPECT_EQ(e.messageToPublish(), "Device error: DEVICE_ERROR");
    // Searched for and not compared as a whole, because the entry holds more than this line.
    EXPECT_NE(logText().find("\n\n Published Message Device error: DEVICE_ERROR\n\n"), std::string::npos);
    // Type 3 has no special effect on this route, unlike with a Publisher that has a delegate.
    EXPECT_TRUE(m_presenter->requests.empty());
    EXPECT_TRUE(consoleHas("in publishException method"));
}

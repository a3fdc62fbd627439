/*
 * Checks what a KTRVNSException takes over from the exception it wraps and what it holds itself. A
 * PlatformException hands on its name, reason, user info and trace entry, other standard
 * exceptions supply their type name and text, and without an inner exception these stay empty. The
 * messages and the code belong to the wrapper and can be changed later. The alert text isn't
 * stored but worked out from the current code through the strings tables.
 */
#include "exception/KTRVNSException.h"
#include "ExceptionTestFixture.h"
#include "platform/PlatformException.h"
#include "PlatformSeams.h"

#include <filesystem>
#include <stdexcept>

namespace {
class KTRVNSExceptionTest : public ExceptionTestFixture {};
}  // namespace

TEST_F(KTRVNSExceptionTest, TakesNameReasonAndUserInfoFromAPlatformException) {
    PlatformException inner("SettingsFailure", std::string("no such key"),
                            PlatformException::UserInfo{{"file", "Device_config.xml"}});
    KTRVNSException e("Could not read the settings", &inner, 9);
    EXPECT_EQ(e.name(), "SettingsFailure");
    EXPECT_EQ(e.reason(), "no such key");
    ASSERT_TRUE(e.userInfo());
    EXPECT_EQ(e.userInfo()->at("file"), "Device_config.xml");
    EXPECT_EQ(e.messageToPublish(), "Could not read the settings");
    EXPECT_FALSE(e.messageToLog());
    EXPECT_EQ(e.exCode(), 9);
    // Expected although this test doesn't switch stack trace recording on, so the symbols don't
    // depend on that switch.
    EXPECT_FALSE(e.callStackSymbols().empty());
    EXPECT_TRUE(consoleHas("KTRVNSException started"));
    // The two constructors print different lines, which shows that the one taking a code ran.
    EXPECT_FALSE(consoleHas("KTRVNSException initialized"));
}

TEST_F(KTRVNSExceptionTest, KeepsTheInnerStackTraceEntry) {
    // Recording is on only inside the lambda, so the entry belongs to the place where the inner
    // exception was made and not to the wrapping below.
    PlatformException inner = [] {
        ScopedStackTraceRecording recording(true);
        return PlatformException("Failure", std::string("r"));
    }();
    KTRVNSException e("m", &inner, 12);
    // Two empty optionals would compare equal, so the entry has to be shown to exist before the
    // comparison means anything.
    ASSERT_TRUE(inner.stackTraceEntry());
    EXPECT_EQ(e.stackTraceEntry(), inner.stackTraceEntry());
}

TEST_F(KTRVNSExceptionTest, WrapsAnyStandardExceptionByTypeAndText) {
    std::filesystem::filesystem_error fsError("cannot open", std::make_error_code(std::errc::permission_denied));
    std::runtime_error runtime("socket closed");
    KTRVNSException a("m", &runtime, 14);
    EXPECT_EQ(a.name(), "std::runtime_error");
    EXPECT_EQ(a.reason(), "socket closed");
    EXPECT_FALSE(a.userInfo());

    KTRVNSException b("m", &fsError, 14);
    // The name is that of the run-time type, including the inline namespace libstdc++ puts around
    // this class, so the literal holds for that library only.
    EXPECT_EQ(b.name(), "std::filesystem::__cxx11::filesystem_error");
    // filesystem_error adds the error's description to "cannot open", so the comparison uses
    // what() and not the text passed in.
    EXPECT_EQ(b.reason(), std::string(fsError.what()));
}

TEST_F(KTRVNSExceptionTest, WithoutInnerExceptionHasNoNameReasonOrUserInfo) {
    // Built with recording on, to show that taking a trace doesn't bring a name or reason along.
    KTRVNSException e = [] {
        ScopedStackTraceRecording recording(true);
        return KTRVNSException(std::nullopt, nullptr, 15);
    }();
    EXPECT_FALSE(e.name());
    EXPECT_FALSE(e.reason());
    EXPECT_FALSE(e.userInfo());
    EXPECT_FALSE(e.messageToPublish());
}

TEST_F(KTRVNSExceptionTest, WithoutCodeHasCodeZeroAndItsOwnConsoleLine) {
    PlatformException inner("PluginFailure", std::string("r"));
    KTRVNSException e("plug-in failed", &inner);
    // Code 0 has no alert text, as the table in the next test shows.
    EXPECT_EQ(e.exCode(), 0);
    EXPECT_EQ(e.messageToPublish(), "plug-in failed");
    EXPECT_EQ(e.name(), "PluginFailure");
    EXPECT_TRUE(consoleHas("KTRVNSException initialized"));
    EXPECT_FALSE(consoleHas("KTRVNSException started"));
}

TEST_F(KTRVNSExceptionTest, MessageWithCultureGivesTheAlertTextOfTheCode) {
    struct Case {
        std::int32_t code;
        std::optional<std::string> text;
    };
    // A code is first turned into a key and then looked up. Code 12 becomes DEVICE_ERROR, for
    // which the fixture's table has "The drive could not be used.", while 9 becomes
    // SETTINGS_EXCEPTION, which isn't in the table and comes back as it is. Codes without a key
    // give nullopt, not an empty string.
    const std::vector<Case> cases = {
        {0, std::nullopt},
        {1, std::nullopt},
        {5, std::nullopt},
        {16, std::nullopt},
        {18, std::nullopt},
        {28, std::nullopt},
        {-1, std::nullopt},
        {12, "The drive could not be used."},  // text in the table
        {15, "The backup could not be done."},
        {4, "UNABLE_TO_LOAD_PLUGIN"},  // keys without a text show the key
        {9, "SETTINGS_EXCEPTION"},
        {14, "SYSTEM_EXCEPTION"},
        {19, "Error_701"},
        {20, "Error_702"},
        {21, "DEVICE_WRITE_ERROR"},
        {22, "Error_513"},
        {23, "Error_410"},
        {24, "Error_413"},
        {25, "Error_411"},
        {26, "Error_412"},
        {27, "Error_420"},
    };
    for (const auto& c : cases) {
        KTRVNSException e("m", nullptr, c.code);
        // The same text is expected for "fr" and for an empty culture, so the argument has no
        // influence on the result.
        EXPECT_EQ(e.messageWithCulture("fr"), c.text) << "code " << c.code;
        EXPECT_EQ(e.messageWithCulture(""), c.text) << "code " << c.code;
    }
}

TEST_F(KTRVNSExceptionTest, AccessorsReplaceTheirFields) {
    KTRVNSException e("first", nullptr, 4);
    e.setExCode(21);
    e.setMessageToLog("extra");
    e.setMessageToPublish(std::nullopt);
    EXPECT_EQ(e.exCode(), 21);
    EXPECT_EQ(e.messageToLog(), "extra");
    EXPECT_FALSE(e.messageToPublish());
    // The code was 4 at construction and is 21 now, so the text must come from the current value.
    EXPECT_EQ(e.messageWithCulture("en"), "DEVICE_WRITE_ERROR");
}

/*
 * Checks an exception that carries an optional name, reason and user info, and captures its call
 * stack when constructed. While recording is switched on, the stack is also stored as text in the
 * user info under kStackTraceKey. The tests compare the addresses, that text and what(), and pass
 * the exception through copies and a catch as std::exception.
 */
#include "platform/PlatformException.h"
#include "PlatformSeams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {
// Switches stack-trace recording for one test and back off afterwards.
using RecordingStackTrace = ScopedStackTraceRecording;

// Reads a recorded entry back into addresses, undoing stackTraceText. An empty entry gives a
// single 0 rather than an empty list, because the loop runs once even then.
std::vector<std::uintptr_t> splitEntry(const std::string& entry) {
    std::vector<std::uintptr_t> out;
    std::size_t start = 0;
    while (start <= entry.size()) {
        // For "0xdeadbeef  0x10" the separator is found at 10, so the next part starts at 12; no
        // further separator follows and the loop ends there.
        std::size_t end = entry.find("  ", start);
        std::string part = entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
        out.push_back(static_cast<std::uintptr_t>(std::strtoull(part.c_str(), nullptr, 16)));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return out;
}
}  // namespace

TEST(PlatformException, KeepsNameReasonAndUserInfoAndTellsAbsentFromEmpty) {
    PlatformException full("Failure", std::string("it broke"), PlatformException::UserInfo{{"k", "v"}});
    EXPECT_EQ(full.name(), "Failure");
    EXPECT_EQ(full.reason(), "it broke");
    ASSERT_TRUE(full.userInfo());
    EXPECT_EQ(full.userInfo()->at("k"), "v");
    EXPECT_STREQ(full.what(), "it broke");

    // Without a reason, what() falls back to the name.
    PlatformException bare("Bare");
    EXPECT_FALSE(bare.reason());
    EXPECT_FALSE(bare.userInfo());
    EXPECT_STREQ(bare.what(), "Bare");

    // An empty reason or empty user info that was passed in must stay present, not turn into
    // "none".
    PlatformException emptyReason("E", std::string(), PlatformException::UserInfo{});
    ASSERT_TRUE(emptyReason.reason());
    EXPECT_EQ(*emptyReason.reason(), "");
    ASSERT_TRUE(emptyReason.userInfo());
    EXPECT_TRUE(emptyReason.userInfo()->empty());

    // With neither name nor reason, what() still has to return some text.
    PlatformException nameless(std::nullopt);
    EXPECT_FALSE(nameless.name());
    EXPECT_STRNE(nameless.what(), "");
}

TEST(PlatformException, CapturesItsCallStackAtConstruction) {
    PlatformException e("Failure");
    ASSERT_GT(e.callStackReturnAddresses().size(), 3u);
    EXPECT_EQ(e.callStackSymbols().size(), e.callStackReturnAddresses().size());
    for (auto a : e.callStackReturnAddresses()) EXPECT_NE(a, 0u);

    // A copy keeps the stack of the original instead of capturing the place where it was copied.
    PlatformException copy = e;
    EXPECT_EQ(copy.callStackReturnAddresses(), e.callStackReturnAddresses());
    EXPECT_EQ(copy.callStackSymbols(), e.callStackSymbols());
}

TEST(PlatformException, AddsNoStackTraceEntryWhileRecordingIsOff) {
    // Declared before the exception because the setting matters at construction; the guard puts it
    // back when the test ends.
    RecordingStackTrace off(false);
    PlatformException e("Failure", std::string("r"));
    EXPECT_FALSE(e.userInfo());
    EXPECT_FALSE(e.stackTraceEntry());
}

TEST(PlatformException, RecordsHexAddressesSeparatedByTwoBlanksWhileRecordingIsOn) {
    RecordingStackTrace on(true);
    PlatformException e("Failure", std::string("r"), PlatformException::UserInfo{{"other", "kept"}});
    ASSERT_TRUE(e.userInfo());
    EXPECT_EQ(e.userInfo()->at("other"), "kept");
    auto entry = e.stackTraceEntry();
    ASSERT_TRUE(entry);
    EXPECT_EQ(e.userInfo()->at(PlatformException::kStackTraceKey), *entry);
    EXPECT_TRUE(std::regex_match(*entry, std::regex("0x[0-9a-f]+(  0x[0-9a-f]+)*"))) << *entry;
    // The text must hold the same addresses in the same order as the captured list.
    EXPECT_EQ(splitEntry(*entry), e.callStackReturnAddresses());

    // Recording creates the user info even when the caller passed none.
    PlatformException withoutInfo("Failure");
    ASSERT_TRUE(withoutInfo.userInfo());
    EXPECT_TRUE(withoutInfo.stackTraceEntry());
}

TEST(PlatformException, StackTraceTextFormats) {
    struct Case {
        std::vector<std::uintptr_t> addresses;
        std::string text;
    };
    // Addresses are lowercase hex without padding. A zero is written as 0x0, not skipped, and an
    // empty list gives empty text without a separator.
    const std::vector<Case> cases = {
        {{}, ""},
        {{0x1}, "0x1"},
        {{0xdeadbeef, 0x10}, "0xdeadbeef  0x10"},
        {{0x7fffffffffffffffull, 0x0, 0xabc}, "0x7fffffffffffffff  0x0  0xabc"},
    };
    for (const auto& c : cases) EXPECT_EQ(PlatformException::stackTraceText(c.addresses), c.text);
}

TEST(PlatformException, CanBeCaughtAsStdException) {
    try {
        throw PlatformException("Thrown", std::string("because"));
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "because");
        auto* platform = dynamic_cast<const PlatformException*>(&e);
        ASSERT_NE(platform, nullptr);
        EXPECT_EQ(platform->name(), "Thrown");
    }
}

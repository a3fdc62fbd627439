// The header signed "now" carries the installed clock's time and a fresh
// nonce each time.
#include "platform/Clock.h"
#include "platform/OAuth1.h"

#include "TestClock.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

namespace {

// The value of `name="value"` in the header.
std::string parameter(const std::string& header, const std::string& name) {
    const std::string opening = name + "=\"";
    const auto start = header.find(opening);
    if (start == std::string::npos) return "<none>";
    const auto from = start + opening.size();
    return header.substr(from, header.find('"', from) - from);
}

}  // namespace

TEST(OAuth1Test, TheCurrentHeaderIsStampedWithTheInstalledClocksSecondsAndAFreshNonce) {
    auto clock = std::make_shared<TestClock>(SHDate(std::chrono::milliseconds(1318622958999)));
    ScopedClock scope(clock);
    const OAuth1::Consumer consumer{"ck", "cs"};
    const OAuth1::Token token{"tk", "ts", ""};

    const std::string first = OAuth1::authorizationHeader("GET", "https://h/1/a", consumer, token);
    EXPECT_EQ(parameter(first, "oauth_timestamp"), "1318622958");
    clock->advance(61s);
    const std::string second = OAuth1::authorizationHeader("GET", "https://h/1/a", consumer, token);
    EXPECT_EQ(parameter(second, "oauth_timestamp"), "1318623019");

    const std::string nonce = parameter(first, "oauth_nonce");
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_NE(nonce, parameter(second, "oauth_nonce"));
    // The rest is the header the explicit form signs with the same nonce and time.
    EXPECT_EQ(first, OAuth1::authorizationHeader("GET", "https://h/1/a", consumer, token, nonce, "1318622958"));
}

// Base64 of the name encoding, with its own rules for what decodes.
#include "common/NSStringBase64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

TEST(NSStringBase64Test, Encoding) {
    EXPECT_EQ(NSStringBase64::encodeBase64WithString("Data"), "RGF0YQ==");
    EXPECT_EQ(NSStringBase64::encodeBase64WithString("\xC3\x89t\xC3\xA9"), "w4l0w6k=");
    EXPECT_FALSE(NSStringBase64::encodeBase64WithString("").has_value());
    EXPECT_EQ(NSStringBase64::encodeBase64WithData(Crypto::Bytes{0xff, 0xfe}), "//4=");
    EXPECT_FALSE(NSStringBase64::encodeBase64WithData(Crypto::Bytes{}).has_value());
    // Long texts stay on one line.
    EXPECT_EQ(NSStringBase64::encodeBase64WithString(std::string(100, 'a'))->find('\n'), std::string::npos);
}

TEST(NSStringBase64Test, Decoding) {
    struct Case {
        std::string input;
        std::optional<std::string> expected;  // none: invalid
    };
    const std::vector<Case> cases = {
        {"Zm9vYmFy", "foobar"},
        {"Zm9v YmFy\t\n\r\f", "foobar"},  // blanks are skipped
        {"Zm9vYg==", "foob"},
        {"Zm9vYg", "foob"},  // padding is optional
        {"Zm9vYmE=", "fooba"},
        {"QQ=", "A"},
        {"Zm9vY", "foo"},          // a single leftover symbol completes no byte
        {"Zm9vY=", std::nullopt},  // "=" after a single leftover symbol
        {"Zm9vY=Zm9v", std::nullopt},
        {"Zm9v!", std::nullopt},  // outside the alphabet
        {"Zm9v-", std::nullopt},
        {"Zm9v\xC3\xA9", std::nullopt},  // not ASCII
        {"", ""},
    };
    for (const auto& c : cases) {
        auto decoded = NSStringBase64::decodeBase64WithString(c.input);
        if (!c.expected) {
            EXPECT_FALSE(decoded.has_value()) << c.input;
        } else {
            ASSERT_TRUE(decoded.has_value()) << c.input;
            EXPECT_EQ(Crypto::toString(*decoded), *c.expected) << c.input;
        }
    }
}

// Base64 in the form of the OpenSSL Base64 filter.
#include "common/Base64.h"

#include <gtest/gtest.h>

#include <string>

TEST(Base64Test, EncodesInLinesOf64) {
    const Base64& codec = Base64::defaultBase64();
    EXPECT_EQ(&codec, &Base64::defaultBase64());
    EXPECT_EQ(codec.base64Encode(Crypto::toBytes("foobar")), "Zm9vYmFy");
    EXPECT_EQ(codec.base64Encode(Crypto::Bytes{}), "");
    // 100 bytes: 136 characters in lines of 64, 64 and 8, no trailing break.
    std::string text = codec.base64Encode(Crypto::Bytes(100, 0xAB));
    ASSERT_EQ(text.size(), 138u);
    EXPECT_EQ(text[64], '\n');
    EXPECT_EQ(text[129], '\n');
    EXPECT_NE(text.back(), '\n');
}

TEST(Base64Test, DecodesToText) {
    const Base64& codec = Base64::defaultBase64();
    const std::string long_(200, 'q');
    EXPECT_EQ(codec.base64Decode(codec.base64Encode(Crypto::toBytes(long_))), long_);
    EXPECT_EQ(codec.base64Decode("Zm9vYmFy\n"), "foobar");
    EXPECT_EQ(codec.base64Decode("CmZvbwo="), "foo");  // "\nfoo\n": line breaks trimmed
    EXPECT_FALSE(codec.base64Decode("Zm9v!").has_value());
    EXPECT_FALSE(codec.base64Decode("/w==").has_value());  // 0xFF is not UTF-8 text
}

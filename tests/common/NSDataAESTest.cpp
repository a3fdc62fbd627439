// The pass-phrase cipher on bytes, against the openssl command-line tool.
#include "common/NSDataAES.h"
#include "KTSecurityTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace ktsecurity_test;

namespace {
const std::string kPlain20 = "0123456789abcdefghij";
}  // namespace

TEST(NSDataAESTest, MatchesOpenSslEcb) {
    struct Case {
        int bits;
        std::string expectedHex;
    };
    const std::vector<Case> cases = {
        // printf '0123456789abcdefghij            ' | openssl enc -aes-128-ecb -nopad -K $(printf 'mxqlStandbyKeyWo' |
        // xxd -p) | xxd -p -c 1000
        {128, "dc2ca71d76e58ad208b644b5b46bd065b2f1e1d28f028b27d8c0d0fbb03a2ea5"},
        // printf '0123456789abcdefghij            ' | openssl enc -aes-192-ecb -nopad -K $(printf
        // 'mxqlStandbyKeyWordVzz' | xxd -p)000000 | xxd -p -c 1000
        {192, "7b57678ddc911a5d633bed9893969a0555be8c4d45afd373d58ac78b8cbd54a8"},
        // printf '0123456789abcdefghij            ' | openssl enc -aes-256-ecb -nopad -K $(printf
        // 'mxqlStandbyKeyWordVzz' | xxd -p)0000000000000000000000 | xxd -p -c 1000
        {256, "9d9aedb676e19d4f43af8c2718acd5dd7e42f1d812f5fbc21f6116436c9f0a2d"},
    };
    for (const auto& c : cases) {
        // 20 bytes become 32: the last block is filled with spaces.
        auto cipher = NSDataAES::AESEncryptWithPassphrase(bytes(kPlain20), kDefaultPassPhrase, c.bits);
        ASSERT_TRUE(cipher.has_value()) << c.bits;
        EXPECT_EQ(toHex(*cipher), c.expectedHex) << c.bits;
        // Decryption keeps the filling spaces.
        auto plain = NSDataAES::AESDecryptWithPassphrase(*cipher, kDefaultPassPhrase, c.bits);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(Crypto::toString(*plain), kPlain20 + std::string(12, ' ')) << c.bits;
    }
}

TEST(NSDataAESTest, Lengths) {
    struct Case {
        std::size_t plain;
        std::size_t cipher;
    };
    for (const auto& c : std::vector<Case>{{0, 0}, {1, 16}, {16, 16}, {20, 32}, {32, 32}, {33, 48}}) {
        auto cipher = NSDataAES::AESEncryptWithPassphrase(Crypto::Bytes(c.plain, 'z'), "pw", 256);
        ASSERT_TRUE(cipher.has_value());
        EXPECT_EQ(cipher->size(), c.cipher) << c.plain;
    }
    // A trailing part shorter than a block is ignored on decryption.
    auto cipher = NSDataAES::AESEncryptWithPassphrase(Crypto::Bytes(32, 'z'), "pw", 256);
    Crypto::Bytes longer = *cipher;
    longer.insert(longer.end(), 8, 0x11);
    auto plain = NSDataAES::AESDecryptWithPassphrase(longer, "pw", 256);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(*plain, Crypto::Bytes(32, 'z'));
}

TEST(NSDataAESTest, KeyFromThePassPhrase) {
    // Only the first 32 bytes count; a short pass phrase is followed by zero bytes.
    const std::string base(32, 'k');
    EXPECT_EQ(NSDataAES::AESEncryptWithPassphrase(bytes("data"), base + "tail one", 256),
              NSDataAES::AESEncryptWithPassphrase(bytes("data"), base + "other tail", 256));
    EXPECT_EQ(NSDataAES::AESEncryptWithPassphrase(bytes("data"), "short", 256),
              NSDataAES::AESEncryptWithPassphrase(bytes("data"), std::string("short") + std::string(27, '\0'), 256));
    EXPECT_NE(NSDataAES::AESEncryptWithPassphrase(bytes("data"), "short", 256),
              NSDataAES::AESEncryptWithPassphrase(bytes("data"), "shorT", 256));
    for (int bits : {0, 64, 100, 255, 512}) {
        EXPECT_FALSE(NSDataAES::AESEncryptWithPassphrase(bytes("data"), "pw", bits).has_value()) << bits;
        EXPECT_FALSE(NSDataAES::AESDecryptWithPassphrase(Crypto::Bytes(16, 0), "pw", bits).has_value()) << bits;
    }
}

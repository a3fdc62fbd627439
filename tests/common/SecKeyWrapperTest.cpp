// Key derivation and the cipher calls beneath the V2 cipher.
#include "common/SecKeyWrapper.h"
#include "KTSecurityTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace ktsecurity_test;

TEST(SecKeyWrapperTest, SharedWrapperIsOne) {
    EXPECT_EQ(&SecKeyWrapper::sharedWrapper(), &SecKeyWrapper::sharedWrapper());
}

TEST(SecKeyWrapperTest, PasswordBytesAreCutToTheUtf16Length) {
    struct Case {
        const char* what;
        std::string password;
        std::string expectedHex;
    };
    const std::vector<Case> cases = {
        // openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:Secret123 -kdfopt
        // salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 PBKDF2 | tr -d : | tr A-F a-f
        {"ASCII: all bytes", "Secret123", "c2a6d4556daa7c4694cf3b29eb34ae43e7079deb77cb0f78d5db0a51a1c7f2fc"},
        // openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt hexpass:c3 -kdfopt
        // salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 PBKDF2 | tr -d : | tr A-F a-f
        {"U+00E9: C3 only", "\xC3\xA9", "ead3d44c7dfe02528cdfa5facdd003646f3474cc4490662d6e9a6f8538043eb1"},
        // openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass: -kdfopt salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9
        // -kdfopt iter:1000 PBKDF2 | tr -d : | tr A-F a-f
        {"empty password", "", "861a41081491c8fbf7d5a83e29524bced2d92f61bfb6220904b3a95cc162ada9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHex(SecKeyWrapper::AESPbkdf2KeyForPassword(c.password, bytes(kHostSalt), 32)), c.expectedHex)
            << c.what;
    // The key length is what was asked for; a shorter key is the longer one's start.
    auto key16 = SecKeyWrapper::AESPbkdf2KeyForPassword("Secret123", bytes(kHostSalt), 16);
    EXPECT_EQ(toHex(key16), "c2a6d4556daa7c4694cf3b29eb34ae43");
}

// Keys are derived once per process: whatever was derived before, each
// answer is the derivation of its own inputs, also where the inputs' texts
// run together ("ab" + "c" against "a" + "bc") and after more distinct
// derivations than are kept.
TEST(SecKeyWrapperTest, RepeatedDerivationsAnswerTheirOwnInputs) {
    struct Case {
        std::string password;
        std::string salt;
        unsigned length;
    };
    std::vector<Case> cases = {{"ab", "c", 32}, {"a", "bc", 32}, {"ab", "c", 16}, {"", "abc", 32}, {"abc", "", 32}};
    for (int i = 0; i < 10; ++i) cases.push_back({"pw" + std::to_string(i), "salt", 24});
    const auto direct = [](const Case& c) {
        return *Crypto::pbkdf2HmacSha1(bytes(c.password), bytes(c.salt), SecKeyWrapper::kPbkdf2Iterations, c.length);
    };
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases)
            EXPECT_EQ(toHex(SecKeyWrapper::AESPbkdf2KeyForPassword(c.password, bytes(c.salt), c.length)),
                      toHex(direct(c)))
                << c.password << "/" << c.salt << "/" << c.length << " round " << round;
}

TEST(SecKeyWrapperTest, FailedDerivationThrows) {
    try {
        SecKeyWrapper::AESPbkdf2KeyForPassword("pw", bytes("salt"), 0);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to create AES key for password: 0");
    }
    EXPECT_THROW(SecKeyWrapper::encryptedPbkdf2DataForData(bytes("x"), "pw", bytes(kInitializationVector),
                                                           bytes("salt"), nullptr, 0),
                 std::runtime_error);
}

TEST(SecKeyWrapperTest, EncryptsAsTheOpenSslTool) {
    // printf 'hello' | openssl enc -aes-256-cbc -K $(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt
    // pass:mxqlStandbyKeyWordVzz -kdfopt salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 PBKDF2 | tr -d :)
    // -iv 23395178374c6d325274355776335a6b | xxd -p -c 1000
    SecKeyWrapperError error{"untouched", 42};
    auto cipher = SecKeyWrapper::encryptedPbkdf2DataForData(bytes("hello"), kDefaultPassPhrase,
                                                            bytes(kInitializationVector), bytes(kHostSalt), &error, 32);
    ASSERT_TRUE(cipher.has_value());
    EXPECT_EQ(toHex(*cipher), "9aea783ff77a8d66ae70e054e5572971");
    EXPECT_EQ(error.domain, "untouched");
    auto plain = SecKeyWrapper::decryptedDataForData(*cipher, kDefaultPassPhrase, bytes(kInitializationVector),
                                                     bytes(kHostSalt), &error, 32);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(Crypto::toString(*plain), "hello");
}

TEST(SecKeyWrapperTest, CipherFailuresFillTheErrorRecord) {
    const auto cipher = hex("9aea783ff77a8d66ae70e054e5572971");
    const auto iv = bytes(kInitializationVector);
    const auto salt = bytes(kHostSalt);
    struct Case {
        const char* what;
        Crypto::Bytes data;
        std::string password;
        Crypto::Bytes iv;
        unsigned keyLength;
        Crypto::Status status;
    };
    const std::vector<Case> cases = {
        {"wrong password", cipher, "wrong", iv, 32, Crypto::Status::DecodeError},
        {"not whole blocks", Crypto::Bytes(cipher.begin(), cipher.end() - 1), kDefaultPassPhrase, iv, 32,
         Crypto::Status::AlignmentError},
        {"IV of 8 bytes", cipher, kDefaultPassPhrase, Crypto::Bytes(8, 1), 32, Crypto::Status::ParamError},
        {"key of 20 bytes", cipher, kDefaultPassPhrase, iv, 20, Crypto::Status::ParamError},
    };
    for (const auto& c : cases) {
        SecKeyWrapperError error;
        EXPECT_FALSE(SecKeyWrapper::decryptedDataForData(c.data, c.password, c.iv, salt, &error, c.keyLength))
            << c.what;
        EXPECT_EQ(error.domain, "error") << c.what;
        EXPECT_EQ(error.code, static_cast<int>(c.status)) << c.what;
        // Without an error record the call fails the same way.
        EXPECT_FALSE(SecKeyWrapper::decryptedDataForData(c.data, c.password, c.iv, salt, nullptr, c.keyLength))
            << c.what;
    }
    SecKeyWrapperError error;
    EXPECT_FALSE(SecKeyWrapper::encryptedPbkdf2DataForData(bytes("x"), "pw", Crypto::Bytes(3, 0), salt, &error, 16));
    EXPECT_EQ(error.code, static_cast<int>(Crypto::Status::ParamError));
}

// The OpenSSL wrappers against published test vectors (FIPS 180, FIPS 197,
// NIST SP 800-38A, RFC 2202, RFC 4231, RFC 4648, RFC 6070).
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace {

using Bytes = Crypto::Bytes;

// Turns pairs of hex digits into bytes, so "2b7e" gives 0x2b, 0x7e. The bound is written i + 1 <
// size() because size() - 1 would wrap round on an empty text; as it stands, an empty text gives
// no bytes and an odd last digit is dropped. A pair that does not begin with a hex digit makes
// std::stoi throw, which fails the test.
Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Writes two lower-case digits a byte, high half first: 0xa9 becomes digits[10] and digits[9],
// "a9". The comparisons are between texts, so the expected values in the tests must be lower case
// too.
std::string toHex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes text(const std::string& s) { return Crypto::toBytes(s); }

}  // namespace

TEST(CryptoDigestTest, KnownDigests) {
    EXPECT_EQ(toHex(Crypto::sha1(text("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(toHex(Crypto::sha512(text("abc"))),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // A message of no bytes still has a digest, and it must not be taken for a failure.
    EXPECT_EQ(toHex(Crypto::sha512(Bytes{})),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
}

TEST(CryptoDigestTest, HmacVectors) {
    struct Case {
        Crypto::Digest digest;
        Bytes key;
        std::string data;
        std::string expected;
    };
    // Bytes(20, 0x0b) needs its round brackets: it is twenty bytes of 0x0b, where braces would
    // list two bytes, 20 and 11. The last case signs an empty message under a key that is not
    // empty.
    const std::vector<Case> cases = {
        // RFC 2202 test cases 1 and 2.
        {Crypto::Digest::Sha1, Bytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {Crypto::Digest::Sha1, text("Jefe"), "what do ya want for nothing?",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        // RFC 4231 test case 2.
        {Crypto::Digest::Sha256, text("Jefe"), "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Crypto::Digest::Sha512, text("Jefe"), "what do ya want for nothing?",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
         "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
        // printf '' | openssl dgst -sha256 -hmac key
        {Crypto::Digest::Sha256, text("key"), "", "5d5d139563c95b5967b9bd9a8c9b233a9dedb45072794cd232dc1b74832607d0"},
    };
    for (const auto& c : cases) EXPECT_EQ(toHex(Crypto::hmac(c.digest, c.key, text(c.data))), c.expected) << c.data;
}

TEST(CryptoPbkdf2Test, Rfc6070Vectors) {
    struct Case {
        std::string password;
        std::string salt;
        unsigned iterations;
        std::size_t length;
        std::string expected;
    };
    // SHA-1 yields 20 bytes a block, so the 25-byte key takes one whole block and 5 bytes of a
    // second, and the 16-byte key is a first block cut short. The last case gives its string
    // lengths outright, 9 and 5, because a plain literal would end at the zero byte and leave
    // "pass" and "sa".
    const std::vector<Case> cases = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        auto key = Crypto::pbkdf2HmacSha1(text(c.password), text(c.salt), c.iterations, c.length);
        // An ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(toHex(*key), c.expected);
    }
}

TEST(CryptoPbkdf2Test, EmptyPasswordAndSaltAreAllowed) {
    // No password and no salt is valid input. The 32 bytes asked for again need more than one
    // 20-byte SHA-1 block.
    auto empty = Crypto::pbkdf2HmacSha1(Bytes{}, Bytes{}, 1000, 32);
    auto some = Crypto::pbkdf2HmacSha1(text("x"), Bytes{}, 1000, 32);
    ASSERT_TRUE(empty && some);
    EXPECT_EQ(empty->size(), 32u);
    EXPECT_NE(*empty, *some);
    // A key of length zero is refused with an empty optional and not returned as an empty key.
    EXPECT_FALSE(Crypto::pbkdf2HmacSha1(text("x"), text("y"), 1000, 0).has_value());
}

TEST(CryptoAesTest, CbcSp80038aFirstBlocks) {
    // The SP 800-38A vectors have no padding; with PKCS#7 a whole padding
    // block follows, so the first block must match and 32 bytes come out.
    struct Case {
        std::string key;
        std::string expectedFirstBlock;
    };
    const std::vector<Case> cases = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "7649abac8119b246cee98e9b12e9197d"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "f58c4c04d6e5f1ba779eabfb5f7bfbd6"},
    };
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172a");
    for (const auto& c : cases) {
        // Starts as Failure so that the check for Success below passes only if the call wrote the
        // status.
        Crypto::Status status = Crypto::Status::Failure;
        auto cipher = Crypto::aesCbcEncrypt(plain, hex(c.key), iv, &status);
        ASSERT_TRUE(cipher.has_value());
        EXPECT_EQ(status, Crypto::Status::Success);
        // Must stop the test when it fails: the next line takes begin() + 16, which needs at least
        // 16 bytes.
        ASSERT_EQ(cipher->size(), 32u);
        EXPECT_EQ(toHex(Bytes(cipher->begin(), cipher->begin() + 16)), c.expectedFirstBlock);
        auto back = Crypto::aesCbcDecrypt(*cipher, hex(c.key), iv);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plain);
    }
}

TEST(CryptoAesTest, CbcPaddingLengths) {
    const Bytes key(32, 7), iv(16, 9);
    // The lengths lie on both sides of the block edges, where the padding changes size: 15 bytes
    // get one byte of padding, 16 get a whole block of it.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u}) {
        Bytes plain(n, 'a');
        auto cipher = Crypto::aesCbcEncrypt(plain, key, iv);
        ASSERT_TRUE(cipher.has_value());
        // Padding is added even to whole blocks, hence the + 1: 0 and 15 bytes give 16, 16 and 17
        // give 32, and 100 gives 16 * (6 + 1) = 112.
        EXPECT_EQ(cipher->size(), 16 * (n / 16 + 1)) << n;
        auto back = Crypto::aesCbcDecrypt(*cipher, key, iv);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, plain);
        // The in-place form overwrites its argument with the plain text, so it works on a copy,
        // held as a std::string.
        std::string inPlace(cipher->begin(), cipher->end());
        ASSERT_TRUE(Crypto::aesCbcDecryptInPlace(inPlace, key, iv)) << n;
        EXPECT_EQ(inPlace, std::string(plain.begin(), plain.end())) << n;
    }
}

TEST(CryptoAesTest, CbcFailures) {
    const Bytes key(16, 1), iv(16, 2);
    // The text is exactly 16 bytes, so the cipher text is two blocks: one of text and one of
    // padding.
    auto cipher = Crypto::aesCbcEncrypt(text("some secret text"), key, iv);
    ASSERT_TRUE(cipher.has_value());

    struct Case {
        const char* what;
        Bytes data;
        Bytes key;
        Bytes iv;
        Crypto::Status expected;
    };
    // 31 bytes, one short of two blocks.
    Bytes cut(cipher->begin(), cipher->end() - 1);
    // Each case has a single fault, so the expected status does not depend on the order in which
    // the checks are made. Empty data is refused because even an empty plain text encrypts to 16
    // bytes. A wrong key shows only in the padding, and about one wrong key in 256 leaves padding
    // that looks valid; the fixed key, IV and text keep the result the same on each run, but
    // changing them may change it.
    const std::vector<Case> cases = {
        {"wrong key", *cipher, Bytes(16, 3), iv, Crypto::Status::DecodeError},
        {"not whole blocks", cut, key, iv, Crypto::Status::AlignmentError},
        {"empty", Bytes{}, key, iv, Crypto::Status::AlignmentError},
        {"key of 20 bytes", *cipher, Bytes(20, 1), iv, Crypto::Status::ParamError},
        {"IV of 8 bytes", *cipher, key, Bytes(8, 2), Crypto::Status::ParamError},
    };
    for (const auto& c : cases) {
        // Starts as Success, the opposite of what is expected, so a status left unwritten is
        // noticed.
        Crypto::Status status = Crypto::Status::Success;
        EXPECT_FALSE(Crypto::aesCbcDecrypt(c.data, c.key, c.iv, &status).has_value()) << c.what;
        EXPECT_EQ(status, c.expected) << c.what;
        std::string inPlace(c.data.begin(), c.data.end());
        EXPECT_FALSE(Crypto::aesCbcDecryptInPlace(inPlace, c.key, c.iv)) << c.what;
        // After a failure the string is emptied: the caller is left with neither the cipher text
        // nor half-decrypted bytes.
        EXPECT_TRUE(inPlace.empty()) << c.what;
    }
    Crypto::Status status = Crypto::Status::Success;
    // Encryption checks the key length as well: 10 bytes is no AES key size.
    EXPECT_FALSE(Crypto::aesCbcEncrypt(text("x"), Bytes(10, 1), iv, &status).has_value());
    EXPECT_EQ(status, Crypto::Status::ParamError);
}

TEST(CryptoAesTest, EcbFips197Vectors) {
    struct Case {
        std::string key;
        std::string expected;
    };
    // One vector for each AES key size: 16, 24 and 32 bytes, all over the same plain block.
    const std::vector<Case> cases = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
    };
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    for (const auto& c : cases) {
        // Two equal blocks give two equal cipher blocks in ECB.
        Bytes twice = plain;
        // The range comes from plain and not from twice itself, because a vector may not insert a
        // range of its own elements.
        twice.insert(twice.end(), plain.begin(), plain.end());
        auto cipher = Crypto::aesEcbEncrypt(twice, hex(c.key));
        ASSERT_TRUE(cipher.has_value());
        // Comparing the whole text also shows that ECB adds no padding here: 32 bytes go in and 32
        // come out, where the CBC functions would give 48.
        EXPECT_EQ(toHex(*cipher), c.expected + c.expected);
        auto back = Crypto::aesEcbDecrypt(*cipher, hex(c.key));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, twice);
    }
}

TEST(CryptoAesTest, EcbRefusesPartialBlocksAndOddKeys) {
    // Without padding the data must already be whole blocks, so one byte under (15) and one byte
    // over (17) are both refused. The third call has a whole block but a 12-byte key.
    EXPECT_FALSE(Crypto::aesEcbEncrypt(Bytes(15, 0), Bytes(16, 0)).has_value());
    EXPECT_FALSE(Crypto::aesEcbDecrypt(Bytes(17, 0), Bytes(16, 0)).has_value());
    EXPECT_FALSE(Crypto::aesEcbEncrypt(Bytes(16, 0), Bytes(12, 0)).has_value());
    // Zero blocks count as whole blocks: the result is present but empty, unlike CBC decryption,
    // which refuses empty data.
    auto empty = Crypto::aesEcbEncrypt(Bytes{}, Bytes(32, 0));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(CryptoBase64Test, Rfc4648VectorsRoundTrip) {
    // The lengths 0 to 6 run through each remainder by three: one byte left over gives two '=',
    // two bytes give one, and none gives no padding.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Crypto::base64Encode(text(plain)), encoded);
        auto strict = Crypto::base64Decode(encoded);
        ASSERT_TRUE(strict.has_value()) << encoded;
        EXPECT_EQ(Crypto::toString(*strict), plain);
        EXPECT_EQ(Crypto::toString(Crypto::base64DecodeLenient(encoded)), plain);
    }
}

TEST(CryptoBase64Test, LineBreaks) {
    Bytes data(100);
    // The cast keeps the low eight bits, so values wrap: i = 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    std::string flat = Crypto::base64Encode(data);
    // 100 bytes are 33 groups of three and one byte over, so 34 groups of four characters, 136 in
    // all. The slices below rely on this: lines of 64, 64 and 8.
    ASSERT_EQ(flat.size(), 136u);
    // The break goes between lines only, with none after the last.
    EXPECT_EQ(Crypto::base64Encode(data, Crypto::Base64Lines::CrLf64),
              flat.substr(0, 64) + "\r\n" + flat.substr(64, 64) + "\r\n" + flat.substr(128));
    EXPECT_EQ(Crypto::base64Encode(data, Crypto::Base64Lines::Lf64),
              flat.substr(0, 64) + "\n" + flat.substr(64, 64) + "\n" + flat.substr(128));
    // Exactly one full line: no separator at all.
    EXPECT_EQ(Crypto::base64Encode(Bytes(48, 1), Crypto::Base64Lines::CrLf64).find('\r'), std::string::npos);
    EXPECT_EQ(Crypto::base64DecodeLenient(Crypto::base64Encode(data, Crypto::Base64Lines::CrLf64)), data);
}

TEST(CryptoBase64Test, StrictDecodingRefusesAnythingElse) {
    // In order: one '=' missing, a line break, '=' in the middle, three '=', a length that is no
    // multiple of four, a space, a character outside the standard alphabet, and padding with no
    // data.
    for (const char* bad : {"Zm9vYg=", "Zm9v\nYmFy", "Zm=vYmFy", "Zm9vY===", "Zm9", "Zm9v Ym", "Zm9-", "===="})
        EXPECT_FALSE(Crypto::base64Decode(bad).has_value()) << bad;
}

TEST(CryptoBase64Test, LenientDecodingSkipsForeignCharacters) {
    // Each character carries six bits, and bits that do not fill a byte are dropped. "Zm9vYg" ends
    // in 12 bits, enough for the "b"; "Zm9vY" ends in only six, so just "foo" remains; "Z" alone
    // gives nothing.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Zm9v\r\nYmFy", "foobar"}, {"Zm9v*Ym Fy", "foobar"}, {"Zm9vYg", "foob"}, {"Zm9vYg==", "foob"}, {"Z", ""},
        {"Zm9vY", "foo"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(Crypto::toString(Crypto::base64DecodeLenient(input)), expected) << input;
}

TEST(CryptoRandomTest, UuidTextsAreUpperCaseVersion4AndFresh) {
    // The third group must begin with the version digit 4, and the fourth with 8, 9, A or B, whose
    // top two bits are the variant bits 10.
    const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string uuid = Crypto::uuidString();
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    // The set drops duplicates, so a repeated UUID would leave fewer than 50.
    EXPECT_EQ(seen.size(), 50u);
}

TEST(CryptoRandomTest, RandomBytes) {
    EXPECT_TRUE(Crypto::randomBytes(0).empty());
    auto a = Crypto::randomBytes(32), b = Crypto::randomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two honest draws of 32 bytes are equal with a chance of one in 2^256, so this does not fail
    // by luck.
    EXPECT_NE(a, b);
}

// Keys, the V2 cipher and the credential form, checked against values
// computed independently with the openssl command-line tool (OpenSSL 3.0).
// IV 23395178374c6d325274355776335a6b is the hex of "#9Qx7Lm2Rt5Wv3Zk".
#include "common/KTSecurity.h"
#include "common/KTSecuritySettings.h"
#include "KTSecurityTestSupport.h"

#include "CommonSeams.h"
#include "platform/AppPaths.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>

using namespace ktsecurity_test;

namespace {

KTSecurity& security() { return KTSecurity::sharedInstance(); }

struct V2Vector {
    const char* what;
    std::string plain;
    std::optional<std::string> passPhrase;
    std::optional<std::string> salt;
    int keySize;
    int keyType;
    std::string expectedHex;
};

const std::vector<V2Vector>& v2Vectors() {
    static const std::vector<V2Vector> vectors = {
        // printf 'hello' | openssl enc -aes-256-cbc -K $(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt
        // pass:mxqlStandbyKeyWordVzz -kdfopt salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 PBKDF2 | tr -d
        // :) -iv 23395178374c6d325274355776335a6b | xxd -p -c 1000
        {"no pass phrase, key type 0", "hello", std::nullopt, std::nullopt, 256, 0, "9aea783ff77a8d66ae70e054e5572971"},
        // Same command: an empty pass phrase is the default one, and key type 0 ignores the salt argument.
        {"empty pass phrase, key type 0, salt ignored", "hello", "", "ANY-OTHER-SALT", 256, 0,
         "9aea783ff77a8d66ae70e054e5572971"},
        // printf '' | openssl enc -aes-256-cbc -K $(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt
        // pass:mxqlStandbyKeyWordVzz -kdfopt salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 PBKDF2 | tr -d
        // :) -iv 23395178374c6d325274355776335a6b | xxd -p -c 1000
        {"empty plain data", "", std::nullopt, std::nullopt, 256, 0, "e5097baa4deb831ed3938ea735cce747"},
        // printf '<?xml version="1.0" encoding="UTF-8"?><KtrvKeyStore><Keys/></KtrvKeyStore>' | openssl enc
        // -aes-256-cbc -K $(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:Secret123 -kdfopt
        // salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 PBKDF2 | tr -d :) -iv
        // 23395178374c6d325274355776335a6b | xxd -p -c 1000
        {"key store under a device password",
         R"(<?xml version="1.0" encoding="UTF-8"?><KtrvKeyStore><Keys/></KtrvKeyStore>)", "Secret123", std::nullopt,
         256, 0,
         "0d3e64f72ece440b3ba899c19fdf7e4ca9a2034d96838d115cc315fb0edebe2c85590ee01f7d06a23cd286695bc714d7"
         "90024e2548857cc250764d09ee7406b78ff5ffbb4b93328ab00a99caa2f9f0d1"},
        // printf 'The quick brown fox jumps over!!' | openssl enc -aes-128-cbc -K $(openssl kdf -keylen 16 -kdfopt
        // digest:SHA1 -kdfopt pass:mxqlStandbyKeyWordVzz -kdfopt salt:3F2504E0-4F89-11D3-9A0C-0305E82C3301 -kdfopt
        // iter:1000 PBKDF2 | tr -d :) -iv 23395178374c6d325274355776335a6b | xxd -p -c 1000
        {"content cipher (CEK salt, 128, key type 1)", "The quick brown fox jumps over!!", std::nullopt,
         "3F2504E0-4F89-11D3-9A0C-0305E82C3301", 128, 1,
         "afff85b5ed948f43697617a6ff3e6e0cdabc7542a43f38db9abaaa88d9730437cff29f7ad8d98f34338854237de7b5fe"},
        // Same command: sizes other than 256 give a 16-byte key too.
        {"size 512 is a 16-byte key", "The quick brown fox jumps over!!", std::nullopt,
         "3F2504E0-4F89-11D3-9A0C-0305E82C3301", 512, 1,
         "afff85b5ed948f43697617a6ff3e6e0cdabc7542a43f38db9abaaa88d9730437cff29f7ad8d98f34338854237de7b5fe"},
        {"size 255 is a 16-byte key", "The quick brown fox jumps over!!", std::nullopt,
         "3F2504E0-4F89-11D3-9A0C-0305E82C3301", 255, 1,
         "afff85b5ed948f43697617a6ff3e6e0cdabc7542a43f38db9abaaa88d9730437cff29f7ad8d98f34338854237de7b5fe"},
        // printf '<KtrvSettings/>' | openssl enc -aes-256-cbc -K $(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt
        // pass:mxqlStandbyKeyWordVzz -kdfopt salt:6A1E9C30-2B7D-4F58-8E14-D3C95B0A7F62 -kdfopt iter:1000 PBKDF2 | tr -d
        // :) -iv 23395178374c6d325274355776335a6b | xxd -p -c 1000
        {"service settings file (plug-in salt, key type 2)", "<KtrvSettings/>", std::nullopt,
         "6A1E9C30-2B7D-4F58-8E14-D3C95B0A7F62", 256, 2, "3aa7998c9b2de3e84ab14d814a838022"},
        // Same command: any key type but 0 uses the salt argument.
        {"key type 7 uses the salt argument", "<KtrvSettings/>", std::nullopt, "6A1E9C30-2B7D-4F58-8E14-D3C95B0A7F62",
         256, 7, "3aa7998c9b2de3e84ab14d814a838022"},
        // printf 'alice@example.com' | openssl enc -aes-256-cbc -K $(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt
        // hexpass:c3 -kdfopt salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 PBKDF2 | tr -d :) -iv
        // 23395178374c6d325274355776335a6b | xxd -p -c 1000
        {"pass phrase U+00E9 contributes only the byte C3", "alice@example.com", "\xC3\xA9", std::nullopt, 256, 0,
         "9aa706d8ec0435297decda01a8c866e3b1408007dc2880371239f4ff84818378"},
        // printf 'hello' | openssl enc -aes-256-cbc -K $(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt
        // pass:y0sA0mP1nGkZ3u2bLq4wXc8vE7rT6hJ5fD9sN1aQ2oU= -kdfopt salt:6A1E9C30-2B7D-4F58-8E14-D3C95B0A7F62 -kdfopt
        // iter:1000 PBKDF2 | tr -d :) -iv 23395178374c6d325274355776335a6b | xxd -p -c 1000
        {"a 44-character key text as pass phrase", "hello", "y0sA0mP1nGkZ3u2bLq4wXc8vE7rT6hJ5fD9sN1aQ2oU=",
         "6A1E9C30-2B7D-4F58-8E14-D3C95B0A7F62", 256, 2, "7e8748b2b9022be74ce0629cb9b0bf4f"},
    };
    return vectors;
}

struct KeyVector {
    const char* what;
    std::optional<std::string> password;
    int size;
    std::string expected;
};

}  // namespace

TEST(KTSecurityTest, SharedInstanceIsOne) { EXPECT_EQ(&KTSecurity::sharedInstance(), &KTSecurity::sharedInstance()); }

TEST(KTSecurityTest, V2CipherMatchesOpenSslVectors) {
    for (const auto& v : v2Vectors()) {
        auto cipher = security().encryptedDataV2(bytes(v.plain), v.passPhrase, v.salt, v.keySize, v.keyType);
        ASSERT_TRUE(cipher.has_value()) << v.what;
        EXPECT_EQ(toHex(*cipher), v.expectedHex) << v.what;
        EXPECT_EQ(cipher->size(), 16 * (v.plain.size() / 16 + 1)) << v.what;

        auto plain = security().decryptedDataV2(hex(v.expectedHex), v.passPhrase, v.salt, v.keySize, v.keyType);
        ASSERT_TRUE(plain.has_value()) << v.what;
        EXPECT_EQ(Crypto::toString(*plain), v.plain) << v.what;
    }
}

TEST(KTSecurityTest, EncryptDataUsesThePassPhraseAsGiven) {
    // printf 'hello' | openssl enc -aes-256-cbc -K $(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass: -kdfopt
    // salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 PBKDF2 | tr -d :) -iv
    // 23395178374c6d325274355776335a6b | xxd -p -c 1000
    auto cipher = security().encryptData(bytes("hello"), "", kHostSalt, 256);
    ASSERT_TRUE(cipher.has_value());
    EXPECT_EQ(toHex(*cipher), "f26e465f804a14acb6f2864a6f720484");
    auto plain = security().decryptData(*cipher, "", kHostSalt, 256);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(Crypto::toString(*plain), "hello");
}

TEST(KTSecurityTest, V2DecryptionFailures) {
    const auto cipher =
        hex("0d3e64f72ece440b3ba899c19fdf7e4ca9a2034d96838d115cc315fb0edebe2c85590ee01f7d06a23cd286695bc714d7"
            "90024e2548857cc250764d09ee7406b78ff5ffbb4b93328ab00a99caa2f9f0d1");
    struct Case {
        const char* what;
        Crypto::Bytes data;
        std::optional<std::string> passPhrase;
    };
    Crypto::Bytes cut(cipher.begin(), cipher.end() - 5);
    Crypto::Bytes damaged = cipher;
    damaged.back() ^= 0x5a;
    const std::vector<Case> cases = {
        {"wrong password", cipher, "Secret124"},       {"no password", cipher, std::nullopt},
        {"length not whole blocks", cut, "Secret123"}, {"damaged last block", damaged, "Secret123"},
        {"empty input", Crypto::Bytes{}, "Secret123"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(security().decryptedDataV2(c.data, c.passPhrase, std::nullopt, 256, 0).has_value()) << c.what;
}

TEST(KTSecurityTest, SameInputGivesSameCipherBytes) {
    auto a = security().encryptedDataV2(bytes("same"), "pw", "salt", 128, 2);
    auto b = security().encryptedDataV2(bytes("same"), "pw", "salt", 128, 2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(KTSecurityTest, KeysMatchOpenSslVectors) {
    const std::vector<KeyVector> vectors = {
        // openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:mxqlStandbyKeyWordVzz -kdfopt
        // salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 -binary PBKDF2 | openssl base64 -A
        {"no password: the default pass phrase", std::nullopt, 256, "yysrOiA49kk7TfiyEf5kJ8TxZxGMGUXK1UusKl58kMQ="},
        // openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass: -kdfopt salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9
        // -kdfopt iter:1000 -binary PBKDF2 | openssl base64 -A
        {"empty password stays empty", "", 256, "hhpBCBSRyPv31ag+KVJLztLZL2G/tiIJBLOpXMFirak="},
        // openssl kdf -keylen 16 -kdfopt digest:SHA1 -kdfopt pass:mxqlStandbyKeyWordVzz -kdfopt
        // salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 -binary PBKDF2 | openssl base64 -A
        {"size 128", std::nullopt, 128, "yysrOiA49kk7TfiyEf5kJw=="},
        // openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:Secret123 -kdfopt
        // salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 -binary PBKDF2 | openssl base64 -A
        {"device password", "Secret123", 256, "wqbUVW2qfEaUzzsp6zSuQ+cHnet3yw941dsKUaHH8vw="},
        // openssl kdf -keylen 16 -kdfopt digest:SHA1 -kdfopt pass:Secret123 -kdfopt
        // salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 -binary PBKDF2 | openssl base64 -A
        {"size 512 is 16 bytes", "Secret123", 512, "wqbUVW2qfEaUzzsp6zSuQw=="},
        {"size 255 is 16 bytes", "Secret123", 255, "wqbUVW2qfEaUzzsp6zSuQw=="},
        // openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt hexpass:c3 -kdfopt
        // salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 -binary PBKDF2 | openssl base64 -A
        {"U+00E9: first UTF-8 byte only", "\xC3\xA9", 256, "6tPUTH3+AlKM36X6zdADZG80dMxEkGYtbppvhTgEPrE="},
        // openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt hexpass:636166c3 -kdfopt
        // salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 -binary PBKDF2 | openssl base64 -A
        {"caf\xC3\xA9: four UTF-16 units, four bytes", "caf\xC3\xA9", 256,
         "j5qqgI53M0R7srNM5skGVBTiEAKloQndDVRoZCY/3nA="},
        // openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt hexpass:f09f -kdfopt
        // salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 -binary PBKDF2 | openssl base64 -A
        {"U+1F512: two UTF-16 units, two bytes", "\xF0\x9F\x94\x92", 256,
         "GALahrVwxJXRjeOSofyx7y6TwAN3qb/H14pLkI4vSiE="},
    };
    for (const auto& v : vectors) {
        auto key = security().generateKey(v.password, v.size, 0);
        ASSERT_TRUE(key.has_value()) << v.what;
        EXPECT_EQ(*key, v.expected) << v.what;
        // Key type 0 is the host salt given explicitly.
        EXPECT_EQ(security().generateKeySaltEncryptionSize(v.password, kHostSalt, v.size), key) << v.what;
    }
}

TEST(KTSecurityTest, KeyTypes) {
    // Key type 1: a fresh salt each time, so never the same key twice.
    auto a = security().generateKey("Secret123", 256, 1);
    auto b = security().generateKey("Secret123", 256, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 44u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(security().generateKey("Secret123", 128, 1)->size(), 24u);
    for (int keyType : {2, 3, -1, 99})
        EXPECT_FALSE(security().generateKey("Secret123", 256, keyType).has_value()) << keyType;
}

TEST(KTSecurityTest, PlugInKeyIsTheSettingsFileKey) {
    const std::string pluginSalt = "6A1E9C30-2B7D-4F58-8E14-D3C95B0A7F62";
    // openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt pass:mxqlStandbyKeyWordVzz -kdfopt
    // salt:6A1E9C30-2B7D-4F58-8E14-D3C95B0A7F62 -kdfopt iter:1000 -binary PBKDF2 | openssl base64 -A
    auto pkek = security().generateKeySaltEncryptionSize(std::nullopt, pluginSalt, 256);
    ASSERT_TRUE(pkek.has_value());
    EXPECT_EQ(*pkek, "BuKylg+qkRRWSEK+63JjjOfOYrgxMMQ/ltW6pgAGObU=");

    auto key = Crypto::base64Decode(*pkek);
    ASSERT_TRUE(key.has_value());
    const auto plain = bytes("<KtrvSettings><Configuration/></KtrvSettings>");
    auto direct = Crypto::aesCbcEncrypt(plain, *key, bytes(kInitializationVector));
    auto v2 = security().encryptedDataV2(plain, std::nullopt, pluginSalt, 256, 2);
    ASSERT_TRUE(direct && v2);
    EXPECT_EQ(*direct, *v2);
}

TEST(KTSecurityTest, SaltsAreAsciiBytes) {
    // A salt with other characters counts as no salt at all.
    auto nonAscii = security().generateKeySaltEncryptionSize("Secret123", "s\xC3\xA4lt", 256);
    auto empty = security().generateKeySaltEncryptionSize("Secret123", "", 256);
    auto ascii = security().generateKeySaltEncryptionSize("Secret123", "salt", 256);
    ASSERT_TRUE(nonAscii && empty && ascii);
    EXPECT_EQ(*nonAscii, *empty);
    EXPECT_NE(*ascii, *empty);
}

TEST(KTSecurityTest, UserDataSaltsAreFreshUpperCaseUuids) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string salt = security().generateUserDataSaltValue();
        ASSERT_EQ(salt.size(), 36u);
        for (std::size_t j = 0; j < salt.size(); ++j) {
            if (j == 8 || j == 13 || j == 18 || j == 23)
                EXPECT_EQ(salt[j], '-');
            else
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(salt[j])) || (salt[j] >= 'A' && salt[j] <= 'F'))
                    << salt;
        }
        seen.insert(salt);
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(KTSecurityTest, CredentialFormMatchesOpenSsl) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // printf 'alice@example.com' | openssl enc -aes-256-cbc -K $(openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt
        // pass:Secret123 -kdfopt salt:B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9 -kdfopt iter:1000 PBKDF2 | tr -d :) -iv
        // 23395178374c6d325274355776335a6b | openssl base64
        {"alice@example.com", "0+1npSeYGCJN1qVIwo5L/sm2ViHkaV0oA9sjRA+g3o4="},
        // printf 'ya29.a0AfH6SMBx7Lq2Zt5Wv3Rk9Qx7Lm2Rt5Wv3Zk8Jp4Nc1Hd6Gf0Se9Ub2Yi3Ox' | openssl enc -aes-256-cbc -K
        // $(same key as above) -iv 23395178374c6d325274355776335a6b | openssl base64
        // (openssl breaks lines with LF; the stored form breaks them with CR LF)
        {"ya29.a0AfH6SMBx7Lq2Zt5Wv3Rk9Qx7Lm2Rt5Wv3Zk8Jp4Nc1Hd6Gf0Se9Ub2Yi3Ox",
         "vOVLz/"
         "ri4LQkmmUmHtB9etj5T3TJElwOfSgkrIl9P7zq1uRrS7jdXNhC4pcdOsT8\r\nFVFgNYfTDb+mEwhUiQZP0eh3W9hTstuwiGO8kiNZF4A="},
    };
    for (const auto& c : cases) {
        auto stored = security().encryptedCredential(c.value, "Secret123");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, c.expected);
        EXPECT_EQ(security().decryptedCredential(c.expected, "Secret123"), c.value);
    }
}

TEST(KTSecurityTest, CredentialReading) {
    const std::string stored =
        "vOVLz/"
        "ri4LQkmmUmHtB9etj5T3TJElwOfSgkrIl9P7zq1uRrS7jdXNhC4pcdOsT8\r\nFVFgNYfTDb+mEwhUiQZP0eh3W9hTstuwiGO8kiNZF4A=";
    const std::string token = "ya29.a0AfH6SMBx7Lq2Zt5Wv3Rk9Qx7Lm2Rt5Wv3Zk8Jp4Nc1Hd6Gf0Se9Ub2Yi3Ox";
    // Characters outside the alphabet are skipped wherever they are.
    std::string noisy = " \n" + stored.substr(0, 10) + "\t*" + stored.substr(10) + "\r\n";
    EXPECT_EQ(security().decryptedCredential(noisy, "Secret123"), token);
    EXPECT_FALSE(security().decryptedCredential(stored, "Secret12").has_value());
    EXPECT_FALSE(security().decryptedCredential("", "Secret123").has_value());
    EXPECT_FALSE(security().decryptedCredential("not base64 at all", "Secret123").has_value());

    // A drive without a password: missing and empty keys are the same key.
    auto a = security().encryptedCredential("bob", std::nullopt);
    auto b = security().encryptedCredential("bob", "");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(security().decryptedCredential(*a, ""), "bob");
    // An empty value is a value.
    auto empty = security().encryptedCredential("", "Secret123");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(security().decryptedCredential(*empty, "Secret123"), "");
}

TEST(KTSecurityTest, WithoutSettingsNothingIsEncrypted) {
    {
        TempDir empty;
        ScopedApplicationDir withoutResources(empty.path());
        ScopedSecuritySettings reread(nullptr);

        EXPECT_FALSE(security().encryptedDataV2(bytes("x"), "pw", "salt", 256, 2).has_value());
        EXPECT_FALSE(security()
                         .decryptedDataV2(hex("9aea783ff77a8d66ae70e054e5572971"), std::nullopt, std::nullopt, 256, 0)
                         .has_value());
        EXPECT_FALSE(security().generateKey(std::nullopt, 256, 0).has_value());
        EXPECT_FALSE(security().generateKeySaltEncryptionSize(std::nullopt, "salt", 256).has_value());
        EXPECT_FALSE(security().encryptedCredential("bob", "pw").has_value());
        // A key from a given password and salt needs no settings.
        EXPECT_EQ(security().generateKeySaltEncryptionSize("Secret123", kHostSalt, 256),
                  "wqbUVW2qfEaUzzsp6zSuQ+cHnet3yw941dsKUaHH8vw=");
    }
    EXPECT_TRUE(security().encryptedDataV2(bytes("x"), "pw", "salt", 256, 2).has_value());
}

TEST(KTSecurityTest, InstalledSettingsAreUsed) {
    const auto cipher = [] {
        ScopedSecuritySettings other(
            std::make_shared<const KTSecuritySettings>("otherPhrase", kHostSalt, "0123456789abcdef"));
        return security().encryptedDataV2(bytes("hello"), std::nullopt, std::nullopt, 256, 0);
    }();
    ASSERT_TRUE(cipher.has_value());
    EXPECT_NE(toHex(*cipher), "9aea783ff77a8d66ae70e054e5572971");
    auto again = security().encryptedDataV2(bytes("hello"), std::nullopt, std::nullopt, 256, 0);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(toHex(*again), "9aea783ff77a8d66ae70e054e5572971");
}

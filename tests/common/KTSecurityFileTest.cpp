// Decrypting drive files for export, and the pass-phrase cipher on files,
// with real files in temp folders.
#include "KTSecurity.h"
#include "KTSecurityTestSupport.h"
#include "NSDataAES.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

using namespace ktsecurity_test;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

KTSecurity& security() { return KTSecurity::sharedInstance(); }

const std::string kCek = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
const std::string kBom = "\xEF\xBB\xBF";

// A file as the device file service writes it on a protected drive.
void writeContentCipherFile(const fs::path& file, const std::string& plain, const std::string& cek = kCek) {
    auto cipher = KTSecurity::sharedInstance().encryptedDataV2(bytes(plain), std::nullopt, cek, 128, 1);
    ASSERT_TRUE(cipher.has_value());
    writeTextFile(file, Crypto::toString(*cipher));
}

}  // namespace

TEST(KTSecurityFileTest, DecryptsAnOpenSslMadeFile) {
    TempDir dir;
    // printf 'The quick brown fox jumps over!!' | openssl enc -aes-128-cbc -K $(openssl kdf -keylen 16 -kdfopt digest:SHA1 -kdfopt pass:mxqlStandbyKeyWordVzz -kdfopt salt:3F2504E0-4F89-11D3-9A0C-0305E82C3301 -kdfopt iter:1000 PBKDF2 | tr -d :) -iv 23395178374c6d325274355776335a6b | xxd -p -c 1000
    writeTextFile(dir / "src", Crypto::toString(hex("afff85b5ed948f43697617a6ff3e6e0cdabc7542a43f38db9abaaa88d9730437"
                                                    "cff29f7ad8d98f34338854237de7b5fe")));
    ASSERT_TRUE(security().decryptFileV2(dir / "src", dir / "out.txt", std::nullopt, kCek, 128));
    EXPECT_EQ(readTextFile(dir / "out.txt"), "The quick brown fox jumps over!!");
}

TEST(KTSecurityFileTest, DecryptFileV2Destinations) {
    struct Case {
        const char* what;
        std::string plain;
        std::string destinationName;
        bool expectedResult;
        std::optional<std::string> expectedContent;  // none: no destination file
    };
    const std::vector<Case> cases = {
        {"item file written unchanged", "JPEG\x00\x01 bytes"s, "photo.jpg", true, "JPEG\x00\x01 bytes"s},
        {"index page gets the byte-order mark", "<html></html>", "index.htm", true, kBom + "<html></html>"},
        {"index page keeps its byte-order mark", kBom + "<html></html>", "index.htm", true, kBom + "<html></html>"},
        {"other pages get no mark", "<html></html>", "clone.htm", true, "<html></html>"},
        {"index page shorter than 3 bytes", "ab", "index.htm", false, std::nullopt},
        {"decryption yielding nothing is a failure", "", "empty.txt", false, std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeContentCipherFile(dir / "source", c.plain);
        EXPECT_EQ(security().decryptFileV2(dir / "source", dir / c.destinationName, std::nullopt, kCek, 128),
                  c.expectedResult)
            << c.what;
        if (c.expectedContent)
            EXPECT_EQ(readTextFile(dir / c.destinationName), *c.expectedContent) << c.what;
        else
            EXPECT_FALSE(fs::exists(dir / c.destinationName)) << c.what;
        // Nothing but the source and the result is left behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}),
                  c.expectedContent ? 2 : 1)
            << c.what;
    }
}

TEST(KTSecurityFileTest, DecryptFileV2FailuresLeaveTheDestinationAlone) {
    struct Case {
        const char* what;
        std::string sourceName;
        std::string cek;
    };
    TempDir dir;
    writeContentCipherFile(dir / "item.jpg", "photo bytes");
    writeTextFile(dir / "empty", "");
    writeTextFile(dir / "plain.txt", "this was never encrypted");
    const std::vector<Case> cases = {
        {"wrong CEK", "item.jpg", "00000000-0000-0000-0000-000000000000"},
        {"missing source", "no-such-file", kCek},
        {"empty source", "empty", kCek},
        {"source not encrypted", "plain.txt", kCek},
    };
    for (const auto& c : cases) {
        writeTextFile(dir / "export" / "item.jpg", "earlier export");
        EXPECT_FALSE(security().decryptFileV2(dir / c.sourceName, dir / "export" / "item.jpg", std::nullopt, c.cek, 128))
            << c.what;
        EXPECT_EQ(readTextFile(dir / "export" / "item.jpg"), "earlier export") << c.what;
    }
    // A folder that does not exist cannot take the destination.
    EXPECT_FALSE(security().decryptFileV2(dir / "item.jpg", dir / "missing" / "item.jpg", std::nullopt, kCek, 128));
}

TEST(KTSecurityFileTest, DecryptFileV2ReplacesAnEarlierExport) {
    TempDir dir;
    writeContentCipherFile(dir / "source", "new content");
    writeTextFile(dir / "out.txt", "old content that was longer");
    ASSERT_TRUE(security().decryptFileV2(dir / "source", dir / "out.txt", std::nullopt, kCek, 128));
    EXPECT_EQ(readTextFile(dir / "out.txt"), "new content");
}

TEST(KTSecurityFileTest, EncryptFileUsesThePassPhraseCipher) {
    TempDir dir;
    const std::string plain(20, 'x');
    writeTextFile(dir / "plain", plain);
    ASSERT_TRUE(security().encryptFile(dir / "plain", dir / "cipher", "a pass phrase", 256));
    auto expected = NSDataAES::AESEncryptWithPassphrase(bytes(plain), "a pass phrase", 256);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(readTextFile(dir / "cipher"), Crypto::toString(*expected));
    EXPECT_FALSE(security().encryptFile(dir / "missing", dir / "cipher2", "a pass phrase", 256));
    EXPECT_FALSE(fs::exists(dir / "cipher2"));
}

TEST(KTSecurityFileTest, DecryptFileByChunksDoesNothing) {
    TempDir dir;
    writeContentCipherFile(dir / "source", "content");
    EXPECT_FALSE(security().decryptFileByChunks(dir / "source", dir / "out", "pw", kCek, 128));
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// The 256-bit pass-phrase cipher of Security on data and on files, and the
// in-place encryption of a folder.
#include "security/Security.h"

#include "platform/Console.h"
#include "platform/StringsTable.h"
#include "PlatformSeams.h"
#include "security/SecurityFileAES.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

Crypto::Bytes fromHex(const std::string& hex) {
    Crypto::Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Crypto::Bytes bytesOf(const std::string& text) { return Crypto::Bytes(text.begin(), text.end()); }

void writeBytes(const fs::path& file, const Crypto::Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Crypto::Bytes readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Crypto::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The relative paths of every entry below a folder, folders marked with "/".
std::set<std::string> listing(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    return out;
}

const std::string kPassPhrase = "test pass phrase";  // 16 bytes: 16 zero bytes follow in the key
const std::string kTwenty = "twenty bytes of text";  // 20 bytes: 12 spaces fill the last block
const std::string kTwentyPadded = kTwenty + std::string(12, ' ');

struct CipherVector {
    const char* name;
    std::string passPhrase;
    std::string plain;
    const char* cipherHex;
};

// Computed with the OpenSSL command line, the key being the pass phrase's
// bytes filled up to 32 with zero bytes and the plain text padded by hand:
//   printf 'twenty bytes of text            ' | openssl enc -aes-256-ecb -nopad -K
//   7465737420706173732070687261736500000000000000000000000000000000 | xxd -p printf 'exactly thirty-two bytes of text'
//   | openssl enc -aes-256-ecb -nopad -K 303132333435363738396162636465666768696a6b6c6d6e6f70717273747576 | xxd -p
const std::vector<CipherVector> kCipherVectors = {
    {"short pass phrase, padded block", kPassPhrase, kTwenty,
     "fc4d3d21f58e4177b8613acc768c52fa292f0a56d598e78c760eb203320c3983"},
    // Only the first 32 bytes of the pass phrase count.
    {"long pass phrase, whole blocks", "0123456789abcdefghijklmnopqrstuvWXYZ", "exactly thirty-two bytes of text",
     "ab89453443da973818739ae142afb1a602fb7de595591c534f27751a0a3a6576"},
    {"exactly 32-byte pass phrase", "0123456789abcdefghijklmnopqrstuv", "exactly thirty-two bytes of text",
     "ab89453443da973818739ae142afb1a602fb7de595591c534f27751a0a3a6576"},
    {"empty input", kPassPhrase, "", ""},
};

TEST(SecurityCipherTest, DataCipherMatchesIndependentVectors) {
    auto& security = Security::sharedInstance();
    for (const auto& v : kCipherVectors) {
        SCOPED_TRACE(v.name);
        auto cipher = security.encryptData(bytesOf(v.plain), v.passPhrase);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(*cipher, fromHex(v.cipherHex));
        auto plain = security.decryptData(*cipher, v.passPhrase);
        ASSERT_TRUE(plain);
        // The filling spaces stay.
        std::string expected = v.plain + std::string((16 - v.plain.size() % 16) % 16, ' ');
        EXPECT_EQ(*plain, bytesOf(expected));
    }
}

TEST(SecurityCipherTest, DataLengthsAndPadding) {
    auto& security = Security::sharedInstance();
    auto cipher = security.encryptData(bytesOf(kTwenty), kPassPhrase);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), 32u);
    auto plain = security.decryptData(*cipher, kPassPhrase);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, bytesOf(kTwentyPadded));

    // A wrong pass phrase gives other bytes, not the plain text.
    auto wrong = security.decryptData(*cipher, "another pass phrase");
    ASSERT_TRUE(wrong);
    EXPECT_NE(*wrong, bytesOf(kTwentyPadded));

    // A trailing part shorter than a block is left out on decryption.
    Crypto::Bytes longer = *cipher;
    longer.insert(longer.end(), 8, 0xAB);
    auto truncated = security.decryptData(longer, kPassPhrase);
    ASSERT_TRUE(truncated);
    EXPECT_EQ(*truncated, bytesOf(kTwentyPadded));
}

class SecurityFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_consoleSinkSeam.emplace([this](const std::string& line) { m_log.push_back(line); });
    }
    void TearDown() override { m_consoleSinkSeam.reset(); }

    std::vector<std::string> m_log;
    TempDir m_dir;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
};

TEST_F(SecurityFileTest, DecryptFileWritesThePlainBlocks) {
    struct Case {
        const char* name;
        Crypto::Bytes cipher;
        std::string plain;
    };
    Crypto::Bytes vector = fromHex(kCipherVectors[0].cipherHex);
    Crypto::Bytes withTail = vector;
    withTail.insert(withTail.end(), {1, 2, 3, 4, 5, 6, 7, 8});  // 40 bytes: the last 8 are ignored
    const std::vector<Case> cases = {
        {"two blocks", vector, kTwentyPadded},
        {"two blocks and a short tail", withTail, kTwentyPadded},
        {"empty file", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(m_dir / "cipher.bin", c.cipher);
        writeTextFile(m_dir / "plain.txt", "an older file that is replaced");
        EXPECT_TRUE(Security::sharedInstance().decryptFile(m_dir / "cipher.bin", m_dir / "plain.txt", kPassPhrase));
        EXPECT_EQ(readBytes(m_dir / "plain.txt"), bytesOf(c.plain));
    }
    EXPECT_TRUE(m_log.empty());
    EXPECT_EQ(listing(m_dir.path()), (std::set<std::string>{"cipher.bin", "plain.txt"}));
}

TEST_F(SecurityFileTest, DecryptFileFailuresAreLoggedAndLeaveTheDestination) {
    const std::string openError = "Decrypt File Failed : " + StringsTable::localizedString("File Open Error");
    const std::string writeError = "Decrypt File Failed : " + StringsTable::localizedString("File write error");
    writeBytes(m_dir / "cipher.bin", fromHex(kCipherVectors[0].cipherHex));
    fs::create_directories(m_dir / "folder" / "inside");

    struct Case {
        const char* name;
        fs::path source;
        fs::path destination;
        std::string logLine;
    };
    const std::vector<Case> cases = {
        {"missing source", m_dir / "missing.bin", m_dir / "out.txt", openError},
        // A source that opens but cannot be read must not pass for an empty file.
        {"source is a folder", m_dir / "folder", m_dir / "out.txt", openError},
        {"destination folder missing", m_dir / "cipher.bin", m_dir / "nowhere" / "out.txt", openError},
        {"destination is a folder in use", m_dir / "cipher.bin", m_dir / "folder", writeError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeTextFile(m_dir / "out.txt", "keep me");
        m_log.clear();
        EXPECT_FALSE(Security::sharedInstance().decryptFile(c.source, c.destination, kPassPhrase));
        EXPECT_EQ(m_log, std::vector<std::string>{c.logLine});
        EXPECT_EQ(readTextFile(m_dir / "out.txt"), "keep me");
        // No half-written file is left behind.
        EXPECT_EQ(listing(m_dir.path()), (std::set<std::string>{"cipher.bin", "out.txt", "folder/", "folder/inside/"}));
    }
}

TEST_F(SecurityFileTest, FileErrorRecord) {
    SecurityFileError error;
    EXPECT_FALSE(SecurityFileAES::AESEncryptFile(m_dir / "missing", m_dir / "out", kPassPhrase, &error));
    EXPECT_EQ(error.domain, "AES Encryption");
    EXPECT_EQ(error.code, 1000);
    EXPECT_EQ(error.description(), StringsTable::localizedString("File Open Error"));
    // Without a record to fill the failure is still reported.
    EXPECT_FALSE(SecurityFileAES::AESDecryptFile(m_dir / "missing", m_dir / "out", kPassPhrase));
}

TEST_F(SecurityFileTest, EncryptFileEncryptsEveryFileBelowTheFolderInPlace) {
    const fs::path root = m_dir / "data";
    const Crypto::Bytes twentyCipher = fromHex(kCipherVectors[0].cipherHex);
    struct Case {
        std::string source;
        std::string output;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"photo.jpg", "photo_decrypted.jpg", kTwenty},
        {"notes", "notes_decrypted.", kTwenty},
        {"archive.tar.gz", "archive.tar_decrypted.gz", kTwenty},
        {".profile", ".profile_decrypted.", kTwenty},
        {"sub/deeper/report.txt", "sub/deeper/report_decrypted.txt", kTwenty},
        {"sub/empty.dat", "sub/empty_decrypted.dat", ""},
    };
    for (const auto& c : cases) writeTextFile(root / c.source, c.content);
    // More than one read's worth, with a short last block.
    Crypto::Bytes big(100005);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    writeBytes(root / "sub" / "big.bin", big);

    Security::sharedInstance().encryptFile(root, kPassPhrase);

    std::set<std::string> expected = {"sub/", "sub/deeper/", "sub/big_decrypted.bin"};
    for (const auto& c : cases) expected.insert(c.output);
    EXPECT_EQ(listing(root), expected);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(readBytes(root / c.output), c.content.empty() ? Crypto::Bytes{} : twentyCipher);
    }
    EXPECT_EQ(readBytes(root / "sub" / "big_decrypted.bin"), Security::sharedInstance().encryptData(big, kPassPhrase));

    // And back again.
    ASSERT_TRUE(
        Security::sharedInstance().decryptFile(root / "sub" / "big_decrypted.bin", m_dir / "big.out", kPassPhrase));
    Crypto::Bytes back = readBytes(m_dir / "big.out");
    ASSERT_EQ(back.size(), 100016u);
    EXPECT_EQ(Crypto::Bytes(back.begin(), back.begin() + 100005), big);
    EXPECT_EQ(std::count(back.begin() + 100005, back.end(), ' '), 11);
    EXPECT_TRUE(m_log.empty());
}

TEST_F(SecurityFileTest, EncryptFileLeavesAnythingButAFolderAlone) {
    writeTextFile(m_dir / "plain.txt", kTwenty);
    Security::sharedInstance().encryptFile(m_dir / "plain.txt", kPassPhrase);
    Security::sharedInstance().encryptFile(m_dir / "missing", kPassPhrase);
    EXPECT_EQ(listing(m_dir.path()), std::set<std::string>{"plain.txt"});
    EXPECT_EQ(readTextFile(m_dir / "plain.txt"), kTwenty);
}

TEST_F(SecurityFileTest, EncryptFileNeverOverwritesAFileOfTheOutputName) {
    // "a_decrypted.txt" is a file of its own, and the output name of "a.txt".
    const fs::path root = m_dir / "data";
    writeTextFile(root / "a.txt", "the first file");
    writeTextFile(root / "a_decrypted.txt", "the second file");

    Security::sharedInstance().encryptFile(root, kPassPhrase);

    auto decrypted = [&](const std::string& name) {
        auto plain = Security::sharedInstance().decryptData(readBytes(root / name), kPassPhrase);
        std::string text = plain ? std::string(plain->begin(), plain->end()) : std::string();
        return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    // Whichever came first in the listing, both texts are still there.
    ASSERT_TRUE(fs::exists(root / "a_decrypted_decrypted.txt"));
    EXPECT_EQ(decrypted("a_decrypted_decrypted.txt"), "the second file");
    if (fs::exists(root / "a.txt")) {
        EXPECT_EQ(readTextFile(root / "a.txt"), "the first file");
        EXPECT_EQ(listing(root), (std::set<std::string>{"a.txt", "a_decrypted_decrypted.txt"}));
    } else {
        EXPECT_EQ(decrypted("a_decrypted.txt"), "the first file");
        EXPECT_EQ(listing(root), (std::set<std::string>{"a_decrypted.txt", "a_decrypted_decrypted.txt"}));
    }
}

}  // namespace

// The pass-phrase cipher from file to file, with real files.
#include "common/NSDataAES.h"
#include "common/NSFileManagerAES.h"
#include "KTSecurityTestSupport.h"

#include "platform/StringsTable.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>

using namespace ktsecurity_test;
namespace fs = std::filesystem;

namespace {

// Since 31 is odd, the values 7, 38, 69 and so on run through all 256 byte values before
// repeating. Neighbouring blocks therefore differ, which exposes lost or swapped ones, and zero
// bytes occur, which exposes handling as a C string.
std::string patterned(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + 7) & 0xff);
    return s;
}

// Counts the direct entries of the folder, without descending into subfolders.
std::size_t filesIn(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}));
}

}  // namespace

// Uses the in-memory cipher as the reference: a file worked through in pieces must give the same
// bytes as the whole text enciphered at once.
TEST(NSFileManagerAESTest, FileMatchesTheDataCipher) {
    // Sizes around the block and around the chunk the files are read in.
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{16}, std::size_t{20}, std::size_t{65536},
                             std::size_t{65536 + 5}, std::size_t{200003}}) {
        // A new folder per size keeps the count at the end exact: plain, cipher and back.
        TempDir dir;
        const std::string plain = patterned(size);
        writeTextFile(dir / "plain", plain);
        AESFileError error;
        ASSERT_TRUE(NSFileManagerAES::AESEncryptFile(dir / "plain", dir / "cipher", kDefaultPassPhrase, 256, &error))
            << size;
        auto expected = NSDataAES::AESEncryptWithPassphrase(bytes(plain), kDefaultPassPhrase, 256);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(readTextFile(dir / "cipher"), Crypto::toString(*expected)) << size;

        ASSERT_TRUE(NSFileManagerAES::AESDecryptFile(dir / "cipher", dir / "back", kDefaultPassPhrase, 256, &error));
        std::string padded = plain;
        // Decryption does not remove the filling. Size 5 comes back with 11 spaces, 200003 with
        // 13, and sizes 0, 16 and 65536 come back unchanged.
        if (padded.size() % 16) padded.append(16 - padded.size() % 16, ' ');
        EXPECT_EQ(readTextFile(dir / "back"), padded) << size;
        EXPECT_EQ(filesIn(dir.path()), 3u) << "no temporary file is left behind";
    }
}

TEST(NSFileManagerAESTest, OpenSslVector) {
    TempDir dir;
    writeTextFile(dir / "plain", "0123456789abcdefghij");
    // Checks against a fixed value instead of NSDataAES, so a mistake shared by both ciphers would
    // still show. The 20 bytes are filled with 12 spaces to make two blocks.
    ASSERT_TRUE(NSFileManagerAES::AESEncryptFile(dir / "plain", dir / "cipher", kDefaultPassPhrase, 256));
    // printf '0123456789abcdefghij            ' | openssl enc -aes-256-ecb -nopad -K $(printf 'mxqlStandbyKeyWordVzz' |
    // xxd -p)0000000000000000000000 | xxd -p -c 1000
    EXPECT_EQ(toHex(bytes(readTextFile(dir / "cipher"))),
              "9d9aedb676e19d4f43af8c2718acd5dd7e42f1d812f5fbc21f6116436c9f0a2d");
}

TEST(NSFileManagerAESTest, TrailingPartialBlockIsIgnoredOnDecryption) {
    TempDir dir;
    // 32 bytes are two whole blocks, so no filling is added and the result can be compared with
    // the input directly.
    auto cipher = NSDataAES::AESEncryptWithPassphrase(Crypto::Bytes(32, 'p'), "pw", 128);
    writeTextFile(dir / "cipher", Crypto::toString(*cipher) + std::string(8, 'x'));  // 40 bytes
    ASSERT_TRUE(NSFileManagerAES::AESDecryptFile(dir / "cipher", dir / "plain", "pw", 128));
    EXPECT_EQ(readTextFile(dir / "plain"), std::string(32, 'p'));
}

// The error texts come from the application's English strings table.
class NSFileManagerAESErrorTest : public ::testing::Test {
protected:
    // The tests compare error texts word for word, so the language must not depend on the machine.
    void SetUp() override { m_preferredLanguageSeam.emplace("English"); }
    void TearDown() override { m_preferredLanguageSeam.reset(); }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedPreferredLanguage> m_preferredLanguageSeam;
};

TEST_F(NSFileManagerAESErrorTest, OpenErrors) {
    struct Case {
        const char* what;
        bool encrypt;
        fs::path source;
        fs::path destination;
    };
    TempDir dir;
    writeTextFile(dir / "plain", "data");
    // A source and a destination that cannot be opened are reported alike, with the same domain,
    // code and text. The decrypting case can take the plain file as its source, since the call
    // fails on opening the destination.
    const std::vector<Case> cases = {
        {"encrypt: missing source", true, dir / "missing", dir / "out"},
        {"encrypt: destination folder missing", true, dir / "plain", dir / "no" / "out"},
        {"decrypt: missing source", false, dir / "missing", dir / "out"},
        {"decrypt: destination folder missing", false, dir / "plain", dir / "no" / "out"},
    };
    for (const auto& c : cases) {
        AESFileError error;
        bool ok = c.encrypt ? NSFileManagerAES::AESEncryptFile(c.source, c.destination, "pw", 256, &error)
                            : NSFileManagerAES::AESDecryptFile(c.source, c.destination, "pw", 256, &error);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(error.domain, "AES Encryption") << c.what;
        EXPECT_EQ(error.code, 1000) << c.what;
        EXPECT_EQ(error.userInfo["description"], "The file could not be opened.") << c.what;
        EXPECT_FALSE(fs::exists(c.destination)) << c.what;
    }
    // Without an error record the call just fails.
    EXPECT_FALSE(NSFileManagerAES::AESEncryptFile(dir / "missing", dir / "out", "pw", 256));
    // Unsupported key sizes are refused before anything is opened.
    EXPECT_FALSE(NSFileManagerAES::AESEncryptFile(dir / "plain", dir / "out", "pw", 100));
    // Holds for both calls above: neither the missing source nor the refused key size left a
    // destination file.
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(NSFileManagerAESErrorTest, WriteErrorLeavesTheOldDestination) {
    TempDir dir;
    // 64 KiB is well above the 4096-byte limit set below, so the output cannot be written in full.
    writeTextFile(dir / "plain", patterned(64 * 1024));
    writeTextFile(dir / "out", "earlier content");

    // Limit the size of files this process may write, so the write fails.
    struct sigaction ignore {
    }, previous{};
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with an error that the code under test can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards without special rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    AESFileError error;
    // The result is kept and checked later, because the limit covers the whole process and should
    // be lifted before anything else is written.
    bool ok = NSFileManagerAES::AESEncryptFile(dir / "plain", dir / "out", "pw", 256, &error);

    setrlimit(RLIMIT_FSIZE, &old);
    // Restored after the limit, so that the default action of the signal is not back while the
    // small limit still applies.
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(ok);
    EXPECT_EQ(error.code, 1000);
    EXPECT_EQ(error.userInfo["description"], "The file could not be written.");
    // The new content is built in a temporary file, so a failed write never touches what the
    // destination held.
    EXPECT_EQ(readTextFile(dir / "out"), "earlier content");
    EXPECT_EQ(filesIn(dir.path()), 2u) << "the temporary file is removed";
}

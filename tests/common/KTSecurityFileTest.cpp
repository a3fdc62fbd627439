// Decrypting drive files for export, and the pass-phrase cipher on files,
// with real files in temp folders.
#include "common/KTSecurity.h"
#include "common/NSDataAES.h"
#include "KTSecurityTestSupport.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace ktsecurity_test;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

KTSecurity& security() { return KTSecurity::sharedInstance(); }

const std::string kCek = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
const std::string kBom = "\xEF\xBB\xBF";

// decryptFileV2 of the source, or decryptBytesV2 of the bytes it holds (as the
// export's read-ahead hands them over): the two must agree on everything.
bool decryptEitherWay(bool fromBytes, const fs::path& source, const fs::path& destination,
                      const std::string& cek = kCek) {
    if (!fromBytes) return KTSecurity::sharedInstance().decryptFileV2(source, destination, std::nullopt, cek, 128);
    const Crypto::Bytes held = Crypto::toBytes(readTextFile(source));
    return KTSecurity::sharedInstance().decryptBytesV2(held, destination, std::nullopt, cek, 128);
}

// A file as the device file service writes it on a protected drive.
void writeContentCipherFile(const fs::path& file, const std::string& plain, const std::string& cek = kCek) {
    auto cipher = KTSecurity::sharedInstance().encryptedDataV2(bytes(plain), std::nullopt, cek, 128, 1);
    ASSERT_TRUE(cipher.has_value());
    writeTextFile(file, Crypto::toString(*cipher));
}

}  // namespace

TEST(KTSecurityFileTest, DecryptsAnOpenSslMadeFile) {
    TempDir dir;
    // printf 'The quick brown fox jumps over!!' | openssl enc -aes-128-cbc -K $(openssl kdf -keylen 16 -kdfopt
    // digest:SHA1 -kdfopt pass:mxqlStandbyKeyWordVzz -kdfopt salt:3F2504E0-4F89-11D3-9A0C-0305E82C3301 -kdfopt
    // iter:1000 PBKDF2 | tr -d :) -iv 23395178374c6d325274355776335a6b | xxd -p -c 1000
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
    for (const bool fromBytes : {false, true}) {
        SCOPED_TRACE(fromBytes ? "from the bytes read" : "from the file");
        for (const auto& c : cases) {
            TempDir dir;
            writeContentCipherFile(dir / "source", c.plain);
            EXPECT_EQ(decryptEitherWay(fromBytes, dir / "source", dir / c.destinationName), c.expectedResult) << c.what;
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
    for (const bool fromBytes : {false, true}) {
        SCOPED_TRACE(fromBytes ? "from the bytes read" : "from the file");
        for (const auto& c : cases) {
            writeTextFile(dir / "export" / "item.jpg", "earlier export");
            EXPECT_FALSE(decryptEitherWay(fromBytes, dir / c.sourceName, dir / "export" / "item.jpg", c.cek)) << c.what;
            EXPECT_EQ(readTextFile(dir / "export" / "item.jpg"), "earlier export") << c.what;
        }
        // A replaced export is replaced whole.
        writeTextFile(dir / "export" / "item.jpg", "earlier export that was longer");
        EXPECT_TRUE(decryptEitherWay(fromBytes, dir / "item.jpg", dir / "export" / "item.jpg"));
        EXPECT_EQ(readTextFile(dir / "export" / "item.jpg"), "photo bytes");
    }
    // More than one read block is never taken from bytes held.
    const Crypto::Bytes large(KTSecurity::kFileDecryptionBlock, 0);
    EXPECT_FALSE(security().decryptBytesV2(large, dir / "large.bin", std::nullopt, kCek, 128));
    EXPECT_FALSE(fs::exists(dir / "large.bin"));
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

namespace {

// Bytes that vary but are never a valid padding value (all above 16), so a
// file cut short by whole blocks never happens to end in valid padding.
std::string plainOfSize(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(static_cast<std::uint8_t>(gen()) | 0x20);
    return out;
}

enum class Spoil { None, BadPadding, TruncatedByte, TruncatedBlock, WrongKey };

}  // namespace

// The file is decrypted in blocks; whatever the size, the result must be the
// whole-data cipher's, and a file that does not decrypt must leave neither a
// destination nor a temporary file.
TEST(KTSecurityFileTest, DecryptFileV2StreamsToTheWholeDataResult) {
    constexpr std::size_t kBlock = KTSecurity::kFileDecryptionBlock;
    const std::string wrongCek = "00000000-0000-0000-0000-000000000000";
    struct Case {
        const char* what;
        std::size_t plainSize;
        Spoil spoil;
        std::string destinationName;
        bool decrypts;
    };
    const std::vector<Case> cases = {
        {"empty plain text", 0, Spoil::None, "item.bin", false},
        {"one byte", 1, Spoil::None, "item.bin", true},
        {"15 bytes", 15, Spoil::None, "item.bin", true},
        {"one cipher block of plain text", 16, Spoil::None, "item.bin", true},
        {"17 bytes", 17, Spoil::None, "item.bin", true},
        {"several cipher blocks", 64, Spoil::None, "item.bin", true},
        {"cipher exactly one read block", kBlock - 16, Spoil::None, "item.bin", true},
        {"cipher one read block, padding only partly", kBlock - 1, Spoil::None, "item.bin", true},
        {"padding block beyond the read block", kBlock, Spoil::None, "item.bin", true},
        {"two read blocks", 2 * kBlock, Spoil::None, "item.bin", true},
        {"a few MiB", 3 * kBlock + 5, Spoil::None, "item.bin", true},
        {"a few MiB index page gets the mark", 3 * kBlock + 5, Spoil::None, "index.htm", true},
        {"index page of 2 bytes", 2, Spoil::None, "index.htm", false},
        {"index page of 3 bytes", 3, Spoil::None, "index.htm", true},
        {"bad padding", 40, Spoil::BadPadding, "item.bin", false},
        {"bad padding after a few MiB", 3 * kBlock + 5, Spoil::BadPadding, "item.bin", false},
        {"truncated by one byte", 40, Spoil::TruncatedByte, "item.bin", false},
        {"truncated by one byte after a read block", kBlock + 40, Spoil::TruncatedByte, "item.bin", false},
        {"truncated by a block", 40, Spoil::TruncatedBlock, "item.bin", false},
        {"truncated by a block after a few MiB", 3 * kBlock + 5, Spoil::TruncatedBlock, "item.bin", false},
        {"truncated to one block", 17, Spoil::TruncatedBlock, "item.bin", false},
        {"wrong key", 40, Spoil::WrongKey, "item.bin", false},
        {"wrong key on a few MiB", 2 * kBlock + 3, Spoil::WrongKey, "index.htm", false},
    };
    unsigned seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto cipher = security().encryptedDataV2(bytes(plainOfSize(c.plainSize, seed++)), std::nullopt, kCek, 128, 1);
        ASSERT_TRUE(cipher.has_value());
        std::string cek = kCek;
        switch (c.spoil) {
            case Spoil::None:
                break;
            // The last byte of the padded text is the padding length; this
            // turns it into a value above 16.
            case Spoil::BadPadding:
                (*cipher)[cipher->size() - 17] ^= 0x80;
                break;
            case Spoil::TruncatedByte:
                cipher->pop_back();
                break;
            case Spoil::TruncatedBlock:
                cipher->resize(cipher->size() - 16);
                break;
            case Spoil::WrongKey:
                cek = wrongCek;
                break;
        }
        writeTextFile(dir / "source", Crypto::toString(*cipher));

        // What the whole-data cipher makes of the same bytes.
        std::optional<std::string> expected;
        if (auto plain = security().decryptedDataV2(*cipher, std::nullopt, cek, 128, 1); plain && !plain->empty()) {
            expected = Crypto::toString(*plain);
            if (c.destinationName == "index.htm") {
                if (expected->size() < 3)
                    expected.reset();
                else if (expected->compare(0, 3, kBom) != 0)
                    expected = kBom + *expected;
            }
        }
        ASSERT_EQ(expected.has_value(), c.decrypts);

        // To a new name, and over an earlier export.
        for (const bool earlier : {false, true}) {
            SCOPED_TRACE(earlier ? "over an earlier export" : "to a new name");
            std::error_code ec;
            fs::remove(dir / c.destinationName, ec);
            if (earlier) writeTextFile(dir / c.destinationName, "earlier export");
            EXPECT_EQ(security().decryptFileV2(dir / "source", dir / c.destinationName, std::nullopt, cek, 128),
                      c.decrypts);
            const std::string written = readTextFile(dir / c.destinationName);
            if (expected) {
                EXPECT_EQ(written.size(), expected->size());
                EXPECT_TRUE(written == *expected);  // not printed: megabytes
            } else if (earlier) {
                EXPECT_EQ(written, "earlier export");
            } else {
                EXPECT_FALSE(fs::exists(dir / c.destinationName));
            }
            EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}),
                      expected || earlier ? 2 : 1);
        }
    }
}

namespace {

// Caps the size of any file this process writes, so writes fail part way
// (EFBIG) as on a full destination; restored when it goes.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit cap = m_saved;
        cap.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &cap) == 0;
    }
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_signal);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;
    bool set() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_signal)(int) = SIG_DFL;
    bool m_set = false;
};

}  // namespace

// A write that fails part way leaves nothing under the destination's name
// that was not there before, and no temporary file: small files written
// straight to a new name, and files streamed through a temporary one.
TEST(KTSecurityFileTest, DecryptFileV2WriteFailuresLeaveNoPartialFile) {
    struct Case {
        const char* what;
        std::size_t plainSize;
        bool earlier;
    };
    const std::vector<Case> cases = {
        {"small file to a new name", 50 * 1000, false},
        {"small file over an earlier export", 50 * 1000, true},
        {"multi-block file to a new name", 2 * KTSecurity::kFileDecryptionBlock + 5, false},
        {"multi-block file over an earlier export", 2 * KTSecurity::kFileDecryptionBlock + 5, true},
    };
    unsigned seed = 11;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        writeContentCipherFile(dir / "source", plainOfSize(c.plainSize, seed++));
        if (c.earlier) writeTextFile(dir / "item.jpg", "earlier export");
        {
            FileSizeCap cap(4096);
            ASSERT_TRUE(cap.set());
            EXPECT_FALSE(security().decryptFileV2(dir / "source", dir / "item.jpg", std::nullopt, kCek, 128));
        }
        if (c.earlier)
            EXPECT_EQ(readTextFile(dir / "item.jpg"), "earlier export");
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "item.jpg")));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), c.earlier ? 2 : 1);
        // The same file goes through once the destination has room.
        ASSERT_TRUE(security().decryptFileV2(dir / "source", dir / "item.jpg", std::nullopt, kCek, 128));
        EXPECT_EQ(fs::file_size(dir / "item.jpg"), c.plainSize);
    }
}

// Whatever already has the destination's name is replaced whole, never
// written through: a file, a link (its target untouched, even one that
// points nowhere yet), and a folder, which cannot be replaced.
TEST(KTSecurityFileTest, DecryptFileV2TakenNamesAreReplacedWhole) {
    enum class Taken { File, LinkToFile, DanglingLink, Folder };
    struct Case {
        const char* what;
        Taken taken;
        bool decrypts;
    };
    const std::vector<Case> cases = {
        {"a file", Taken::File, true},
        {"a link to a file outside", Taken::LinkToFile, true},
        {"a link to nothing yet", Taken::DanglingLink, true},
        {"a folder", Taken::Folder, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        fs::create_directories(dir / "export");
        writeContentCipherFile(dir / "source", "new content");
        const fs::path destination = dir / "export" / "item.jpg";
        const fs::path outside = dir / "outside.jpg";
        switch (c.taken) {
            case Taken::File:
                writeTextFile(destination, "earlier export");
                break;
            case Taken::LinkToFile:
                writeTextFile(outside, "not to be touched");
                fs::create_symlink(outside, destination);
                break;
            case Taken::DanglingLink:
                fs::create_symlink(outside, destination);
                break;
            case Taken::Folder:
                fs::create_directories(destination / "inside");
                break;
        }
        EXPECT_EQ(security().decryptFileV2(dir / "source", destination, std::nullopt, kCek, 128), c.decrypts);
        if (c.decrypts) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(destination)));
            EXPECT_EQ(readTextFile(destination), "new content");
        } else {
            EXPECT_TRUE(fs::is_directory(destination / "inside"));
        }
        if (c.taken == Taken::LinkToFile) {
            EXPECT_EQ(readTextFile(outside), "not to be touched");
        }
        if (c.taken == Taken::DanglingLink) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "export"), fs::directory_iterator{}), 1);
    }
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

#include "common/DriveFileSystem.h"
#include "common/HostService.h"
#include "common/KTSecurity.h"
#include "CommonSeams.h"
#include "FolderSteps.h"
#include "MountedFolder.h"
#include "platform/Console.h"
#include "platform/Crypto.h"
#include "platform/MountTable.h"
#include "platform/VolumeSpace.h"
#include "PlatformSeams.h"
#include "TempDir.h"
#include "TestClock.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <any>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

const std::string kCek = "5C3F7A2E-9B1D-4E6F-8A0C-2D4B6E8F1A3C";
using Bytes = IHostService::Buffer;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n);
    for (auto& b : out) b = static_cast<std::uint8_t>(gen());
    return out;
}

Bytes readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string s = ss.str();
    return Bytes(s.begin(), s.end());
}

Bytes encryptWhole(const Bytes& plain, const std::string& cek = kCek) {
    auto cipher = KTSecurity::sharedInstance().encryptedDataV2(plain, std::nullopt, cek, 128, 1);
    EXPECT_TRUE(cipher.has_value());
    return cipher.value_or(Bytes{});
}

Bytes decryptWhole(const Bytes& cipher, const std::string& cek = kCek) {
    auto plain = KTSecurity::sharedInstance().decryptedDataV2(cipher, std::nullopt, cek, 128, 1);
    EXPECT_TRUE(plain.has_value());
    return plain.value_or(Bytes{});
}

// A temp folder with a drive below it ("drive"), so that a test can remove
// the drive while the temp folder stays.
class HostServiceFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_recheckDelaySeam.emplace(std::chrono::milliseconds(0));
        fs::create_directories(productFolder() / "Picasa");
        fs::create_directories(tmp / "outside");
    }
    void TearDown() override {
        m_volumeSpaceQuerySeam.reset();
        m_recheckDelaySeam.reset();
    }

    fs::path mountPoint() const { return tmp / "drive"; }
    fs::path productFolder() const { return mountPoint() / "Stratoharbor"; }
    fs::path serviceFolder() const { return productFolder() / "Picasa"; }
    std::string inService(const std::string& rel) const { return (serviceFolder() / rel).string(); }

    // The drive checks of a file's chunks run on the fixture's clock, which
    // moves only when a test moves it.
    std::unique_ptr<HostService> makeService(bool locked) {
        auto service = std::make_unique<HostService>(kCek, mountPoint().string(), locked, "/nowhere/IndexTemplate.htm");
        return service;
    }
    void passCheckInterval() { clock->advance(HostService::kWriteCheckInterval); }

    // The channel's way: a record made of createFile's handle and the path.
    static std::shared_ptr<FileHandle> create(HostService& service, const std::string& path) {
        KTResult r = service.createFile(path);
        EXPECT_EQ(r.statusCode(), 1) << r.toString();
        if (r.statusCode() != 1) return nullptr;
        return std::make_shared<FileHandle>(std::any_cast<PlatformFileHandle>(r.extra()), path);
    }

    // One chunk; on success the record is replaced by the result's payload.
    static KTResult write(HostService& service, std::shared_ptr<FileHandle>& record, const Bytes& chunk,
                          bool fixUp = true) {
        KTResult r = service.writeFileV2(record, chunk, static_cast<std::int64_t>(chunk.size()), fixUp, nullptr);
        if (r.statusCode() == 1) record = std::any_cast<std::shared_ptr<FileHandle>>(r.extra());
        return r;
    }

    void setFreeBytes(std::uint64_t freeBytes) {
        m_volumeSpaceQuerySeam.emplace([freeBytes](const fs::path&) {
            return std::optional<VolumeInfo>(VolumeInfo{1'000'000'000ull, freeBytes});
        });
    }

    TempDir tmp;
    MountedFolder mounted{mountPoint()};
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    ScopedClock clockScope{clock};

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
    std::optional<ScopedVolumeSpaceQuery> m_volumeSpaceQuerySeam;
};

// ---- writing, plain and protected ----

TEST_F(HostServiceFilesTest, UnprotectedChunksAppendInOrder) {
    auto service = makeService(false);
    auto record = create(*service, inService("notes.txt"));
    ASSERT_TRUE(record);
    Bytes all;
    for (const std::string chunk : {"first ", "", "second ", "third"}) {
        KTResult r = write(*service, record, bytesOf(chunk));
        ASSERT_EQ(r.statusCode(), 1) << r.toString();
        all.insert(all.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(readBytes(serviceFolder() / "notes.txt"), all);
    EXPECT_EQ(record->filePath(), inService("notes.txt"));
    EXPECT_EQ(service->closeFile(record->handle()).statusCode(), 1);
}

// Appending continues the CBC chain; once closed, the file must equal the
// whole-file encryption byte for byte, whatever the chunking (on a plain
// drive, the bytes themselves). Before the close a protected file holds only
// a start of that cipher text in whole blocks: runs of it are appended at the
// file's end and nothing is rewritten, a long file reaches the drive while it
// is written, and the rest with the padded final block comes at the close.
TEST_F(HostServiceFilesTest, ChunkedWriteEqualsWholeFileEncryption) {
    struct Case {
        const char* what;
        std::size_t total;
        std::vector<std::size_t> chunkSizes;  // repeated until total is reached
    };
    const std::vector<Case> cases = {
        {"one byte at a time", 40, {1}},
        {"5-byte chunks", 203, {5}},
        {"15-byte chunks", 300, {15}},
        {"whole blocks", 256, {16}},
        {"17-byte chunks", 301, {17}},
        {"31 then 33", 1000, {31, 33}},
        {"zero-length chunks between", 150, {0, 7, 0, 16, 0, 9}},
        {"large uneven chunks", 70000, {8191, 4096, 1}},
        {"only an empty chunk", 0, {0}},
        {"exactly one block", 16, {16}},
        {"1 byte in 8 KiB chunks", 1, {8192}},
        {"15 bytes in 8 KiB chunks", 15, {8192}},
        {"17 bytes in 8 KiB chunks", 17, {8192}},
        {"8191 bytes in 8 KiB chunks", 8191, {8192}},
        {"8192 bytes in 8 KiB chunks", 8192, {8192}},
        {"8193 bytes in 8 KiB chunks", 8193, {8192}},
        {"64 KiB + 5 in 8 KiB chunks, short last", 65536 + 5, {8192}},
        {"1000-byte chunks", 65536 + 5, {1000}},
        {"8 KiB + 3 chunks", 40000, {8195}},
        {"600 KiB + 7 in 8 KiB chunks", 600 * 1024 + 7, {8192}},
    };
    for (bool locked : {false, true}) {
        auto service = makeService(locked);
        int n = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(locked ? "protected: " : "plain: ") + c.what);
            std::string name = std::string(locked ? "locked" : "plain") + std::to_string(n) + ".bin";
            Bytes plain = randomBytes(c.total, static_cast<unsigned>(++n));
            auto record = create(*service, inService(name));
            ASSERT_TRUE(record);
            std::size_t at = 0, i = 0;
            do {
                std::size_t len = std::min(c.chunkSizes[i++ % c.chunkSizes.size()], plain.size() - at);
                Bytes chunk(plain.begin() + static_cast<std::ptrdiff_t>(at),
                            plain.begin() + static_cast<std::ptrdiff_t>(at + len));
                KTResult r = write(*service, record, chunk, false);
                ASSERT_EQ(r.statusCode(), 1) << r.toString();
                at += len;
                const Bytes expected =
                    locked
                        ? encryptWhole(Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(at / 16 * 16)))
                        : Bytes(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(at));
                const Bytes onDrive = readBytes(serviceFolder() / name);
                if (locked) {
                    ASSERT_EQ(onDrive.size() % 16, 0u);
                    ASSERT_LE(onDrive.size(), expected.size());
                } else {
                    ASSERT_EQ(onDrive.size(), at);
                }
                ASSERT_TRUE(std::equal(onDrive.begin(), onDrive.end(), expected.begin()));
            } while (at < plain.size());
            if (plain.size() > 512 * 1024) {
                EXPECT_GT(readBytes(serviceFolder() / name).size(), plain.size() / 2);
            }
            ASSERT_EQ(service->closeFile(record->handle()).statusCode(), 1);
            const Bytes stored = readBytes(serviceFolder() / name);
            EXPECT_EQ(stored, locked ? encryptWhole(plain) : plain);
            if (locked) {
                EXPECT_EQ(decryptWhole(stored), plain);
            }
        }
    }
}

// A record that comes without the service's state (no handle, or a handle
// opened elsewhere) continues the file it names: on a protected drive the
// chain is read back from the file's last blocks, once.
TEST_F(HostServiceFilesTest, ARecordWithoutStateContinuesTheFile) {
    for (bool locked : {false, true}) {
        for (std::size_t firstPart : {0u, 5u, 16u, 21u, 40u}) {
            SCOPED_TRACE(std::string(locked ? "protected " : "plain ") + std::to_string(firstPart));
            auto service = makeService(locked);
            const Bytes plain = randomBytes(100, static_cast<unsigned>(firstPart) + 1);
            const Bytes head(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(firstPart));
            auto record = create(*service, inService("resumed.bin"));
            ASSERT_TRUE(record);
            if (!head.empty()) {
                ASSERT_EQ(write(*service, record, head, false).statusCode(), 1);
            }
            ASSERT_EQ(service->closeFile(record->handle()).statusCode(), 1);

            auto noHandle = std::make_shared<FileHandle>(nullptr, inService("resumed.bin"));
            int fd = ::open((serviceFolder() / "resumed.bin").c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            auto elsewhere = std::make_shared<FileHandle>(std::make_shared<PlatformFile>(fd), inService("resumed.bin"));
            // Continue first through a record without a handle, then through
            // one with a handle opened elsewhere, 7 and 9 bytes at a time.
            std::size_t at = firstPart;
            for (auto* next : {&noHandle, &elsewhere}) {
                const std::size_t end =
                    next == &elsewhere ? plain.size() : std::min<std::size_t>(at + 30, plain.size());
                for (std::size_t step = 7; at < end; step = step == 7 ? 9 : 7) {
                    const std::size_t len = std::min(step, end - at);
                    Bytes chunk(plain.begin() + static_cast<std::ptrdiff_t>(at),
                                plain.begin() + static_cast<std::ptrdiff_t>(at + len));
                    KTResult r = write(*service, *next, chunk, false);
                    ASSERT_EQ(r.statusCode(), 1) << r.toString();
                    at += len;
                }
                ASSERT_EQ(service->closeFile((*next)->handle()).statusCode(), 1);
            }
            EXPECT_EQ(readBytes(serviceFolder() / "resumed.bin"), locked ? encryptWhole(plain) : plain);
            fs::remove(serviceFolder() / "resumed.bin");
        }
    }
}

TEST_F(HostServiceFilesTest, ProtectedWriteRoundTripsThroughDecryptFileV2) {
    auto service = makeService(true);
    auto record = create(*service, inService("a.txt"));
    ASSERT_TRUE(record);
    ASSERT_EQ(write(*service, record, bytesOf("ab")).statusCode(), 1);
    ASSERT_EQ(write(*service, record, bytesOf("cd")).statusCode(), 1);
    ASSERT_EQ(service->closeFile(record->handle()).statusCode(), 1);
    // One cipher text, not two: 4 plain bytes make a single block.
    EXPECT_EQ(fs::file_size(serviceFolder() / "a.txt"), 16u);
    ASSERT_TRUE(KTSecurity::sharedInstance().decryptFileV2(serviceFolder() / "a.txt", tmp / "outside" / "a.txt",
                                                           std::nullopt, kCek, 128));
    EXPECT_EQ(readTextFile(tmp / "outside" / "a.txt"), "abcd");

    // The same bytes on an unprotected drive are stored as they are.
    auto plainService = makeService(false);
    auto plainRecord = create(*plainService, inService("b.txt"));
    ASSERT_TRUE(plainRecord);
    ASSERT_EQ(write(*plainService, plainRecord, bytesOf("ab")).statusCode(), 1);
    ASSERT_EQ(write(*plainService, plainRecord, bytesOf("cd")).statusCode(), 1);
    EXPECT_EQ(readTextFile(serviceFolder() / "b.txt"), "abcd");
}

TEST_F(HostServiceFilesTest, ProtectedWriteRefusesAFileThatIsNoCipherText) {
    auto service = makeService(true);
    struct Case {
        const char* what;
        Bytes content;
    };
    const std::vector<Case> cases = {
        {"not whole blocks", bytesOf("plain text, 23 bytes!!")},
        {"whole blocks under another key", encryptWhole(bytesOf("someone else's"), "OTHER-CEK")},
    };
    for (const auto& c : cases) {
        {
            std::ofstream out(serviceFolder() / "x.bin", std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(c.content.data()), static_cast<std::streamsize>(c.content.size()));
        }
        auto record = std::make_shared<FileHandle>(nullptr, inService("x.bin"));
        KTResult r = service->writeFileV2(record, bytesOf("more"), 4, false, nullptr);
        EXPECT_EQ(r.statusCode(), 0) << c.what;
        EXPECT_EQ(r.errorMessage().rfind("Error while writing file. ", 0), 0u) << c.what << ": " << r.errorMessage();
        EXPECT_EQ(r.context(), "Device Locked: 1") << c.what;
        EXPECT_FALSE(r.stackTrace().empty()) << c.what;
        EXPECT_EQ(readBytes(serviceFolder() / "x.bin"), c.content) << c.what;
    }
}

// ---- drive gone, drive full ----

// A drive that goes between chunks. A volume unmounted (lazily too) or a
// mount folder removed changes what the mount point names: the next chunk
// answers 153. When only the drive checks can tell (here a folder no longer
// declared mounted, emptied or not), the chunks up to the next check go to
// the open descriptor (never anything new under the mount folder), and the
// first chunk once the interval has passed, or once the bytes since the last
// check pass the limit, answers 153. Folder and catalogue writes check at once.
TEST_F(HostServiceFilesTest, DriveRemovedMidWriteAnswers153AtTheNextCheck) {
    enum class Gone { DeclarationWithdrawn, MountFolderEmptied, MountFolderRemoved, MountFolderReplaced };
    enum class Next { AtOnce, IntervalPassed, BytesPassed };
    struct Case {
        const char* what;
        Gone gone;
        Next next;
    };
    const std::vector<Case> cases = {
        {"volume gone, folder left with its files, interval passed", Gone::DeclarationWithdrawn, Next::IntervalPassed},
        {"volume gone, folder left with its files, bytes passed", Gone::DeclarationWithdrawn, Next::BytesPassed},
        {"volume gone, folder left empty", Gone::MountFolderEmptied, Next::IntervalPassed},
        {"mount folder removed", Gone::MountFolderRemoved, Next::AtOnce},
        {"mount folder is another folder now", Gone::MountFolderReplaced, Next::AtOnce},
    };
    for (bool locked : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (locked ? " (protected)" : ""));
            fs::remove_all(mountPoint());
            fs::create_directories(serviceFolder());
            MountTable::declareMounted(mountPoint());
            auto service = makeService(locked);
            auto record = create(*service, inService("movie.mp4"));
            ASSERT_TRUE(record);
            ASSERT_EQ(write(*service, record, randomBytes(8192, 3)).statusCode(), 1);

            MountTable::withdrawMounted(mountPoint());
            if (c.gone == Gone::MountFolderEmptied) fs::remove_all(productFolder());
            if (c.gone == Gone::MountFolderRemoved) fs::remove_all(mountPoint());
            if (c.gone == Gone::MountFolderReplaced) {
                fs::rename(mountPoint(), tmp / "unmounted");
                fs::create_directories(mountPoint());
            }
            EXPECT_FALSE(service->isDeviceAttached());
            const bool folderLeft = fs::exists(mountPoint());
            const auto before = folderLeft ? std::distance(fs::recursive_directory_iterator(mountPoint()),
                                                           fs::recursive_directory_iterator{})
                                           : 0;

            if (c.next != Next::AtOnce) {
                // Inside the interval the chunk goes to the open file.
                KTResult inside = write(*service, record, randomBytes(8192, 4));
                EXPECT_EQ(inside.statusCode(), 1) << inside.toString();
            }
            if (c.next == Next::IntervalPassed) {
                passCheckInterval();
            } else if (c.next == Next::BytesPassed) {
                const Bytes big = randomBytes(HostService::kWriteCheckBytes - 2 * 8192, 5);
                ASSERT_EQ(write(*service, record, big).statusCode(), 1);
            }
            KTResult r = write(*service, record, randomBytes(8192, 6));
            EXPECT_EQ(r.statusCode(), -1);
            EXPECT_EQ(r.errorMessage(), "153_Unable to create file.");
            EXPECT_EQ(r.context(), "");
            // It stays refused.
            EXPECT_EQ(write(*service, record, randomBytes(10, 7)).statusCode(), -1);

            KTResult folder = service->createDirectory(inService("Album"));
            EXPECT_EQ(folder.statusCode(), -1);
            EXPECT_EQ(folder.errorMessage(), "153_Unable to create file.");
            KTResult created = service->createFile(inService("next.jpg"));
            EXPECT_EQ(created.errorMessage(), "153_Unable to create file.");
            KTResult entry = service->writeDataFile(inService("Data.xml"), "<Item id=\"1\"></Item>", 0);
            EXPECT_EQ(entry.statusCode(), -1);

            // Nothing was made under the folder the volume left.
            EXPECT_EQ(fs::exists(mountPoint()), folderLeft);
            if (folderLeft) {
                EXPECT_EQ(
                    std::distance(fs::recursive_directory_iterator(mountPoint()), fs::recursive_directory_iterator{}),
                    before);
            }
            EXPECT_EQ(service->closeFile(record->handle()).statusCode(), 1);
            fs::remove_all(tmp / "unmounted");
        }
    }
    MountTable::declareMounted(mountPoint());
}

// A drive that fills between chunks answers 154 at the next check.
TEST_F(HostServiceFilesTest, DriveFullMidWriteAnswers154AtTheNextCheck) {
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "protected" : "plain");
        setFreeBytes(100'000'000);
        fs::remove(serviceFolder() / "movie.mp4");
        auto service = makeService(locked);
        auto record = create(*service, inService("movie.mp4"));
        ASSERT_TRUE(record);
        ASSERT_EQ(write(*service, record, randomBytes(100, 1)).statusCode(), 1);
        setFreeBytes(1000);
        EXPECT_EQ(write(*service, record, randomBytes(100, 2)).statusCode(), 1);
        passCheckInterval();
        KTResult r = write(*service, record, randomBytes(100, 3));
        EXPECT_EQ(r.statusCode(), -1);
        EXPECT_EQ(r.errorMessage(), "154_Unable to create file.");
        EXPECT_EQ(r.context(), locked ? "Device Locked: 1" : "Device Locked: 0");
        // What was written before the check is whole: 200 bytes (on a
        // protected drive their 12 whole blocks, and the padded last one at
        // the close; the blocks may wait for the close too).
        if (!locked) {
            EXPECT_EQ(fs::file_size(serviceFolder() / "movie.mp4"), 200u);
        }
        EXPECT_EQ(service->closeFile(record->handle()).statusCode(), 1);
        EXPECT_EQ(fs::file_size(serviceFolder() / "movie.mp4"), locked ? 208u : 200u);
        setFreeBytes(100'000'000);
    }
}

// A mounted drive whose product folder is gone does not get it back from an
// item's folder or file.
TEST_F(HostServiceFilesTest, ItemWritesNeverMakeTheProductFolder) {
    auto service = makeService(false);
    fs::remove_all(productFolder());
    ASSERT_TRUE(service->isDeviceAttached());
    EXPECT_NE(service->createDirectory(inService("Album")).statusCode(), 1);
    EXPECT_NE(service->createDirectory(productFolder().string()).statusCode(), 1);
    EXPECT_NE(service->createFile(inService("a.jpg")).statusCode(), 1);
    EXPECT_FALSE(fs::exists(productFolder()));
}

TEST_F(HostServiceFilesTest, FreeSpaceBoundaryAt504000Bytes) {
    struct Case {
        std::uint64_t freeBytes;
        bool full;
    };
    const std::vector<Case> cases = {{503'999, true}, {504'000, false}, {0, true}, {10'000'000, false}};
    for (bool locked : {false, true}) {
        for (const auto& c : cases) {
            std::string tag = std::to_string(c.freeBytes) + (locked ? " locked" : " plain");
            setFreeBytes(100'000'000);
            auto service = makeService(locked);
            auto record = create(*service, inService("photo.bin"));
            ASSERT_TRUE(record) << tag;
            setFreeBytes(c.freeBytes);
            EXPECT_EQ(service->isDeviceFull(), c.full) << tag;

            KTResult created = service->createFile(inService("second.bin"));
            KTResult written = write(*service, record, bytesOf("chunk"), false);
            if (c.full) {
                for (const KTResult* r : {&created, &written}) {
                    EXPECT_EQ(r->statusCode(), -1) << tag;
                    EXPECT_EQ(r->errorMessage(), "154_Unable to create file.") << tag;
                    EXPECT_EQ(r->context(), locked ? "Device Locked: 1" : "Device Locked: 0") << tag;
                }
                EXPECT_FALSE(fs::exists(serviceFolder() / "second.bin")) << tag;
                EXPECT_EQ(fs::file_size(serviceFolder() / "photo.bin"), 0u) << tag;
            } else {
                EXPECT_EQ(created.statusCode(), 1) << tag << created.toString();
                EXPECT_EQ(written.statusCode(), 1) << tag << written.toString();
                EXPECT_TRUE(fs::exists(serviceFolder() / "second.bin")) << tag;
            }
            fs::remove(serviceFolder() / "second.bin");
            fs::remove(serviceFolder() / "photo.bin");
        }
    }
}

// The create has just found the drive attached: a first chunk within the
// check interval takes that look (its bytes go to the descriptor the create
// opened on that volume) and checks the free space only (above). The chunks
// after it are checked as after any check: at once when the mount point
// names another folder than the create found, otherwise once the interval
// has passed; the catalogue checks at once, so an item whose drive went is
// refused before its entry. A first chunk after the interval checks both.
TEST_F(HostServiceFilesTest, AFirstChunkRightAfterTheCreateTakesItsLookAtTheMountPoint) {
    enum class Gone { DeclarationWithdrawn, MountFolderReplaced };
    struct Case {
        const char* what;
        Gone gone;
        bool withinInterval;
    };
    const std::vector<Case> cases = {
        {"volume gone, folder left, first chunk within the interval", Gone::DeclarationWithdrawn, true},
        {"mount folder is another folder now, first chunk within the interval", Gone::MountFolderReplaced, true},
        {"volume gone, folder left, first chunk after the interval", Gone::DeclarationWithdrawn, false},
        {"mount folder is another folder now, first chunk after the interval", Gone::MountFolderReplaced, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(mountPoint());
        fs::create_directories(serviceFolder());
        MountTable::declareMounted(mountPoint());
        auto service = makeService(false);
        auto record = create(*service, inService("clip.mp4"));
        ASSERT_TRUE(record);
        MountTable::withdrawMounted(mountPoint());
        if (c.gone == Gone::MountFolderReplaced) {
            fs::rename(mountPoint(), tmp / "unmounted");
            fs::create_directories(mountPoint());
        }
        if (!c.withinInterval) passCheckInterval();

        KTResult first = write(*service, record, randomBytes(100, 1));
        if (c.withinInterval) {
            EXPECT_EQ(first.statusCode(), 1) << first.toString();
            if (c.gone == Gone::DeclarationWithdrawn) {
                EXPECT_EQ(write(*service, record, randomBytes(100, 2)).statusCode(), 1) << "inside the interval";
                passCheckInterval();
            }
            KTResult next = write(*service, record, randomBytes(100, 3));
            EXPECT_EQ(next.statusCode(), -1);
            EXPECT_EQ(next.errorMessage(), "153_Unable to create file.");
        } else {
            EXPECT_EQ(first.statusCode(), -1);
            EXPECT_EQ(first.errorMessage(), "153_Unable to create file.");
        }
        EXPECT_EQ(service->writeDataFile(inService("Data.xml"), "<Item id=\"1\"></Item>", 0).statusCode(), -1);
        EXPECT_EQ(service->closeFile(record->handle()).statusCode(), 1);
        fs::remove_all(tmp / "unmounted");
    }
    MountTable::declareMounted(mountPoint());
}

// ---- path confinement ----

TEST_F(HostServiceFilesTest, PathsOutsideThePluginRootAreRefused) {
    auto service = makeService(false);
    const fs::path outside = tmp / "outside";
    writeTextFile(outside / "victim.txt", "keep me");
    fs::create_directory_symlink(outside, serviceFolder() / "linkdir");
    fs::create_symlink(outside / "victim.txt", serviceFolder() / "linkfile.txt");
    const std::string mp = mountPoint().string();

    struct Case {
        const char* what;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"relative path", "Stratoharbor/Picasa/victim.txt"},
        {"dot-dot out of the service", mp + "/Stratoharbor/Picasa/../../../outside/victim.txt"},
        {"dot-dot staying inside", mp + "/Stratoharbor/Picasa/../Picasa/victim.txt"},
        {"other folder on the drive", mp + "/Other/victim.txt"},
        {"look-alike product folder", mp + "/StratoharborX/victim.txt"},
        {"another absolute place", (outside / "victim.txt").string()},
        {"through a linked folder", inService("linkdir/victim.txt")},
        {"NUL inside", inService(std::string("victim.txt\0/x", 13))},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        KTResult created = service->createFile(c.path);
        EXPECT_NE(created.statusCode(), 1) << c.what;

        auto record = std::make_shared<FileHandle>(nullptr, c.path);
        KTResult written = service->writeFileV2(record, bytesOf("evil bytes"), 10, true, nullptr);
        EXPECT_NE(written.statusCode(), 1) << c.what;

        KTResult deleted = service->deleteFile(c.path);
        EXPECT_NE(deleted.statusCode(), 1) << c.what;

        KTResult renamed = service->renameFile(c.path, "renamed.txt");
        EXPECT_NE(renamed.statusCode(), 1) << c.what;

        KTResult folder = service->createDirectory(c.path + "/sub");
        EXPECT_NE(folder.statusCode(), 1) << c.what;

        KTResult replaced = service->replaceFileContents(c.path, "evil");
        EXPECT_NE(replaced.statusCode(), 1) << c.what;
        EXPECT_FALSE(service->readFileContents(c.path).has_value()) << c.what;
        EXPECT_FALSE(service->renameDirectory(c.path, "renamed")) << c.what;

        EXPECT_EQ(readTextFile(outside / "victim.txt"), "keep me") << c.what;
        EXPECT_FALSE(fs::exists(outside / "renamed.txt")) << c.what;
        EXPECT_FALSE(fs::exists(outside / "sub")) << c.what;
    }
    EXPECT_FALSE(service->isFileExists(inService("linkdir/victim.txt")));
    EXPECT_FALSE(service->isFileExists((outside / "victim.txt").string()));
    // A linked file is an entry of the service folder, but nothing is read or
    // written through it.
    EXPECT_TRUE(service->isFileExists(inService("linkfile.txt")));
    auto linked = std::make_shared<FileHandle>(nullptr, inService("linkfile.txt"));
    EXPECT_EQ(service->writeFileV2(linked, bytesOf("evil bytes"), 10, false, nullptr).statusCode(), 0);
    EXPECT_FALSE(service->readFileContents(inService("linkfile.txt")).has_value());
    EXPECT_EQ(readTextFile(outside / "victim.txt"), "keep me");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator{}), 1);

    // A refused path is a caught failure with its message, context and stack.
    KTResult r = service->createFile(mp + "/Other/x.txt");
    EXPECT_EQ(r.statusCode(), 0);
    EXPECT_EQ(r.errorMessage(), "Unable to create file. The path lies outside the plug-in root.");
    EXPECT_EQ(r.context(), "Device Locked: 0");
    EXPECT_FALSE(r.stackTrace().empty());

    // The new name of a rename is one plain name.
    writeTextFile(serviceFolder() / "a.txt", "a");
    for (const std::string newName : {"..", ".", "", "/"}) {
        EXPECT_NE(service->renameFile(inService("a.txt"), newName).statusCode(), 1) << newName;
        EXPECT_TRUE(fs::exists(serviceFolder() / "a.txt")) << newName;
    }
    // The product folder itself cannot be deleted through the service.
    EXPECT_NE(service->deleteDirectory(productFolder().string()).statusCode(), 1);
    EXPECT_TRUE(fs::exists(serviceFolder() / "a.txt"));
}

TEST_F(HostServiceFilesTest, OddButConfinedSpellingsAreAccepted) {
    auto service = makeService(false);
    const std::string mp = mountPoint().string();
    for (const std::string& path : {mp + "//Stratoharbor/Picasa/./a.txt", mp + "/Stratoharbor/Picasa//a.txt"}) {
        auto record = create(*service, path);
        ASSERT_TRUE(record) << path;
        ASSERT_EQ(write(*service, record, bytesOf("hello")).statusCode(), 1) << path;
        EXPECT_EQ(readTextFile(serviceFolder() / "a.txt"), "hello") << path;
        EXPECT_EQ(service->deleteFile(path).statusCode(), 1);
        EXPECT_FALSE(fs::exists(serviceFolder() / "a.txt"));
    }
}

TEST_F(HostServiceFilesTest, CreateFileReplacesTheEntryNotWhatALinkPointsTo) {
    auto service = makeService(false);
    writeTextFile(tmp / "outside" / "victim.txt", "keep me");
    fs::create_symlink(tmp / "outside" / "victim.txt", serviceFolder() / "item.txt");
    auto record = create(*service, inService("item.txt"));
    ASSERT_TRUE(record);
    EXPECT_FALSE(fs::is_symlink(serviceFolder() / "item.txt"));
    EXPECT_EQ(readTextFile(tmp / "outside" / "victim.txt"), "keep me");

    // An existing file keeps its bytes until the new one closes whole; then
    // the new one takes its place and nothing else is left over.
    writeTextFile(serviceFolder() / "old.txt", "old content");
    auto second = create(*service, inService("old.txt"));
    ASSERT_TRUE(second);
    EXPECT_EQ(readTextFile(serviceFolder() / "old.txt"), "old content");
    ASSERT_EQ(write(*service, second, bytesOf("new")).statusCode(), 1);
    EXPECT_EQ(readTextFile(serviceFolder() / "old.txt"), "old content");
    ASSERT_EQ(service->closeFile(second->handle()).statusCode(), 1);
    EXPECT_EQ(readTextFile(serviceFolder() / "old.txt"), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(serviceFolder()), fs::directory_iterator{}), 2);

    // A missing folder: the file cannot be created.
    KTResult r = service->createFile(inService("NoSuchAlbum/x.jpg"));
    EXPECT_EQ(r.statusCode(), 0);
    EXPECT_EQ(r.errorMessage(), "Unable to create file.");
    EXPECT_EQ(r.context(), "Device Locked: 0");
}

// A file that already holds bytes (an item backed up by an earlier run) is
// never cut short by a new file of its name: it stays whole until the new
// file closes with bytes, and stays for good when the new one is discarded,
// dropped with its record, or closed empty.
TEST_F(HostServiceFilesTest, AFileWithBytesStaysUntilItsReplacementClosesWhole) {
    const Bytes jpg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
    enum class End { Close, CloseEmpty, Discard, DropTheRecord, DriveFullThenDiscard };
    struct Case {
        const char* what;
        End end;
        Bytes chunk;
        // The name the new bytes end under, when they replace anything.
        std::optional<std::string> newName;
    };
    const std::vector<Case> cases = {
        {"closed whole", End::Close, bytesOf("fresh bytes"), "kept.jpg"},
        {"closed with the type fixed", End::Close, {0x89, 'P', 'N', 'G', 0x0D, 0x0A}, "kept.png"},
        {"closed empty", End::CloseEmpty, {}, std::nullopt},
        {"discarded (a failed download)", End::Discard, bytesOf("half of it"), std::nullopt},
        {"record dropped (a run that stopped)", End::DropTheRecord, bytesOf("half of it"), std::nullopt},
        {"refused write then discarded", End::DriveFullThenDiscard, jpg, std::nullopt},
    };
    for (bool locked : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(locked ? "protected: " : "plain: ") + c.what);
            fs::remove_all(serviceFolder());
            fs::create_directories(serviceFolder());
            auto service = makeService(locked);
            writeTextFile(serviceFolder() / "kept.jpg", "the earlier backup");
            auto record = create(*service, inService("kept.jpg"));
            ASSERT_TRUE(record);
            if (c.end != End::CloseEmpty) {
                ASSERT_EQ(write(*service, record, c.chunk).statusCode(), 1);
            }
            EXPECT_EQ(readTextFile(serviceFolder() / "kept.jpg"), "the earlier backup");
            switch (c.end) {
                case End::Close:
                case End::CloseEmpty:
                    EXPECT_EQ(service->closeFile(record->handle()).statusCode(), 1);
                    break;
                case End::Discard:
                    EXPECT_TRUE(service->discardReplacement(record->handle()));
                    EXPECT_FALSE(record->handle()->isOpen());
                    break;
                case End::DropTheRecord:
                    record.reset();
                    break;
                case End::DriveFullThenDiscard:
                    setFreeBytes(0);
                    passCheckInterval();
                    EXPECT_EQ(write(*service, record, jpg).statusCode(), -1);
                    m_volumeSpaceQuerySeam.reset();
                    EXPECT_TRUE(service->discardReplacement(record->handle()));
                    break;
            }
            if (c.newName) {
                EXPECT_EQ(record->filePath(), inService(*c.newName));
                EXPECT_EQ(readBytes(serviceFolder() / *c.newName), locked ? encryptWhole(c.chunk) : c.chunk);
            }
            if (!c.newName || *c.newName != "kept.jpg") {
                EXPECT_EQ(readTextFile(serviceFolder() / "kept.jpg"), "the earlier backup");
            }
            // No temporary file is left beside it.
            const auto files = std::distance(fs::directory_iterator(serviceFolder()), fs::directory_iterator{});
            EXPECT_EQ(files, c.newName && *c.newName != "kept.jpg" ? 2 : 1);
        }
    }
    // A file that replaces nothing is not the discard's to handle.
    auto service = makeService(false);
    auto fresh = create(*service, inService("new.bin"));
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(service->discardReplacement(fresh->handle()));
    EXPECT_TRUE(fresh->handle()->isOpen());
}

TEST_F(HostServiceFilesTest, AFileFetchedAgainUnchangedIsLeftAsItWas) {
    // Long enough to span several compared blocks.
    Bytes earlier(200 * 1024);
    for (std::size_t i = 0; i < earlier.size(); ++i) earlier[i] = static_cast<std::uint8_t>(i * 7);
    Bytes lastByteDiffers = earlier;
    lastByteDiffers.back() ^= 0x01;
    Bytes longer = earlier;
    longer.push_back(0x42);
    struct Case {
        const char* what;
        Bytes again;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"the same bytes", earlier, false},
        {"the same size, the last byte differs", lastByteDiffers, true},
        {"one byte longer", longer, true},
    };
    for (bool locked : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(locked ? "protected: " : "plain: ") + c.what);
            fs::remove_all(serviceFolder());
            fs::create_directories(serviceFolder());
            auto service = makeService(locked);
            auto first = create(*service, inService("cover.bin"));
            ASSERT_TRUE(first);
            ASSERT_EQ(write(*service, first, earlier, false).statusCode(), 1);
            ASSERT_EQ(service->closeFile(first->handle()).statusCode(), 1);
            struct stat before {};
            ASSERT_EQ(::stat((serviceFolder() / "cover.bin").c_str(), &before), 0);

            auto again = create(*service, inService("cover.bin"));
            ASSERT_TRUE(again);
            for (std::size_t at = 0; at < c.again.size(); at += 8192) {
                const Bytes chunk(c.again.begin() + static_cast<std::ptrdiff_t>(at),
                                  c.again.begin() + static_cast<std::ptrdiff_t>(std::min(at + 8192, c.again.size())));
                ASSERT_EQ(write(*service, again, chunk, false).statusCode(), 1);
            }
            ASSERT_EQ(service->closeFile(again->handle()).statusCode(), 1);

            struct stat after {};
            ASSERT_EQ(::stat((serviceFolder() / "cover.bin").c_str(), &after), 0);
            // Left in place: the same file, not a copy renamed over it.
            EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
            EXPECT_EQ(readBytes(serviceFolder() / "cover.bin"), locked ? encryptWhole(c.again) : c.again);
            const auto files = std::distance(fs::directory_iterator(serviceFolder()), fs::directory_iterator{});
            EXPECT_EQ(files, 1);
        }
    }
}

// ---- extension fix-up ----

TEST_F(HostServiceFilesTest, ExtensionFixUp) {
    const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const Bytes gif = bytesOf("GIF89a-data");
    const Bytes bmp = {'B', 'M', 0x36, 0x00, 0x00, '-', 'd'};
    const Bytes jpgAt2 = {0x00, 0x00, 0xFF, 0xD8, 0xFF, 0x10};
    const Bytes lowerGif = bytesOf("gif89a-data");
    struct Chunk {
        Bytes data;
        bool fixUp;
    };
    struct Case {
        const char* what;
        std::string name;
        std::vector<Chunk> chunks;
        std::string expectedName;
        std::vector<std::string> absent;
        // On a protected drive an empty chunk already leaves a cipher block,
        // so the file is no longer empty for a later chunk.
        std::optional<std::string> expectedLockedName = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"PNG stream into .jpg", "photo.jpg", {{png, true}}, "photo.png", {"photo.jpg"}},
        {"4 bytes keep the path", "photo.jpg", {{bytesOf("\x89PNG"), true}}, "photo.jpg", {"photo.png"}},
        {"later chunk is never inspected", "pic.png", {{png, true}, {gif, true}}, "pic.png", {"pic.gif"}},
        {".jpeg becomes .jpg", "x.jpeg", {{bytesOf("hello world"), true}}, "x.jpg", {"x.jpeg"}},
        {"GIF into .jpeg", "y.jpeg", {{gif, true}}, "y.gif", {"y.jpeg"}},
        {"case-insensitive letters", "z.dat", {{lowerGif, true}}, "z.gif", {"z.dat"}},
        {"BM gives bmp", "b.jpg", {{bmp, true}}, "b.bmp", {"b.jpg"}},
        {"FF D8 FF within five bytes", "j.png", {{jpgAt2, true}}, "j.jpg", {"j.png"}},
        {"no rule matches", "doc.dat", {{bytesOf("hello world"), true}}, "doc.dat", {}},
        {"flag off", "n.jpg", {{png, false}}, "n.jpg", {"n.png"}},
        {"first chunk empty, second inspected", "e.jpg", {{{}, true}, {png, true}}, "e.png", {}, "e.jpg"},
        {"no extension at all", "noext", {{gif, true}}, "noext.gif", {"noext"}},
    };
    for (bool locked : {false, true}) {
        auto service = makeService(locked);
        for (const auto& c : cases) {
            fs::remove_all(serviceFolder());
            fs::create_directories(serviceFolder());
            auto record = create(*service, inService(c.name));
            ASSERT_TRUE(record) << c.what;
            Bytes all;
            for (const auto& chunk : c.chunks) {
                KTResult r = write(*service, record, chunk.data, chunk.fixUp);
                ASSERT_EQ(r.statusCode(), 1) << c.what << ": " << r.toString();
                all.insert(all.end(), chunk.data.begin(), chunk.data.end());
            }
            const std::string expectedName = locked ? c.expectedLockedName.value_or(c.expectedName) : c.expectedName;
            EXPECT_EQ(record->filePath(), inService(expectedName)) << c.what;
            ASSERT_EQ(service->closeFile(record->handle()).statusCode(), 1) << c.what;
            Bytes stored = readBytes(serviceFolder() / expectedName);
            EXPECT_EQ(stored, locked ? encryptWhole(all) : all) << c.what << (locked ? " (protected)" : "");
            for (const auto& name : c.absent) EXPECT_FALSE(fs::exists(serviceFolder() / name)) << c.what;
            EXPECT_EQ(std::distance(fs::directory_iterator(serviceFolder()), fs::directory_iterator{}), 1) << c.what;
        }
    }
}

// The plug-in core never gives two items of a folder names that differ only
// in their extension: a file at the name the content calls for is what a
// killed run left (here a truncated picture), and the new file takes its
// place instead of staying beside it under the requested name.
TEST_F(HostServiceFilesTest, ExtensionFixUpReplacesALeftoverButNotAFolder) {
    const Bytes jpg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "protected" : "plain");
        auto service = makeService(locked);
        fs::remove_all(serviceFolder());
        writeTextFile(serviceFolder() / "Test file 1.jpg", "the first half of a killed download");
        writeTextFile(serviceFolder() / "IMG_0002.jpg", "another leftover");
        fs::create_directories(serviceFolder() / "folder.jpg");
        struct Case {
            std::string asked, stored;
        };
        for (const Case& c : {Case{"Test file 1", "Test file 1.jpg"}, Case{"IMG_0002.JPG", "IMG_0002.jpg"},
                              Case{"folder.png", "folder.png"}}) {
            SCOPED_TRACE(c.asked);
            auto record = create(*service, inService(c.asked));
            ASSERT_TRUE(record);
            KTResult r = write(*service, record, jpg);
            ASSERT_EQ(r.statusCode(), 1) << r.toString();
            EXPECT_EQ(record->filePath(), inService(c.stored));
            ASSERT_EQ(service->closeFile(record->handle()).statusCode(), 1);
            EXPECT_EQ(readBytes(serviceFolder() / c.stored), locked ? encryptWhole(jpg) : jpg);
            if (c.asked != c.stored) {
                EXPECT_FALSE(fs::exists(serviceFolder() / c.asked));
            }
            service->closeFile(record->handle());
        }
        EXPECT_TRUE(fs::is_directory(serviceFolder() / "folder.jpg"));
    }
}

// Temporary names stay within the drive's 255 bytes for the longest names,
// and a new run removes the temporary files a killed one left: everywhere in
// the service's folder, and in the settings folder only those older than the
// given time (a settings write of this process may be in flight).
TEST_F(HostServiceFilesTest, TemporaryNamesFitAndStaleOnesAreRemoved) {
    auto service = makeService(false);
    const std::string longName = std::string(200, 'x') + "\xC3\xA9" + std::string(49, 'y') + ".jpg";
    ASSERT_EQ(longName.size(), 255u);
    ASSERT_EQ(service->replaceFileContents(inService(longName), "whole").statusCode(), 1);
    EXPECT_EQ(readTextFile(serviceFolder() / longName), "whole");

    const fs::path settings = productFolder() / "Settings";
    const std::vector<fs::path> stale = {
        serviceFolder() / ".photo.jpg.0123456789ab.tmp",
        serviceFolder() / "Album" / "Thumbs" / ".x.jpg.a1b2c3d4e5f6.tmp",
        serviceFolder() / "Album" / "Data.xml.sh-tmp-00aa11bb22cc",
    };
    const std::vector<fs::path> kept = {
        serviceFolder() / "photo.jpg.tmp",
        serviceFolder() / ".hidden.0123456789AB.tmp",
        serviceFolder() / "Album" / "x.sh-tmp-123",
        serviceFolder() / "Album" / "Data.xml",
        settings / "Device_config.xml",
    };
    for (const auto& file : stale) writeTextFile(file, "t");
    for (const auto& file : kept) writeTextFile(file, "k");
    writeTextFile(settings / "S1_service_config.xml.sh-tmp-0123456789ab", "old");
    fs::create_directories(productFolder() / "Elsewhere");
    fs::create_directory_symlink(productFolder() / "Elsewhere", serviceFolder() / "link");
    writeTextFile(productFolder() / "Elsewhere" / ".a.0123456789ab.tmp", "behind a link");

    EXPECT_EQ(service->removeStaleTemporaries(serviceFolder().string()), 3);
    for (const auto& file : stale) EXPECT_FALSE(fs::exists(file)) << file;
    for (const auto& file : kept) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(productFolder() / "Elsewhere" / ".a.0123456789ab.tmp"));

    const auto fileTime = fs::last_write_time(settings / "S1_service_config.xml.sh-tmp-0123456789ab");
    const auto written = std::chrono::file_clock::to_sys(fileTime);
    EXPECT_EQ(service->removeStaleTemporaries(settings.string(), written), 0);
    EXPECT_EQ(service->removeStaleTemporaries(settings.string(), written + std::chrono::seconds(1)), 1);
    EXPECT_FALSE(fs::exists(settings / "S1_service_config.xml.sh-tmp-0123456789ab"));
    EXPECT_EQ(service->removeStaleTemporaries("/elsewhere/Stratoharbor"), 0);
}

// ---- rename, delete, folders, close ----

TEST_F(HostServiceFilesTest, RenameStaysInTheOldFolderAndNeverReplaces) {
    auto service = makeService(false);
    writeTextFile(serviceFolder() / "a" / "b.jpg", "B");
    KTResult r = service->renameFile(inService("a/b.jpg"), "/W/c/d.jpg");
    EXPECT_EQ(r.statusCode(), 1) << r.toString();
    EXPECT_EQ(readTextFile(serviceFolder() / "a" / "d.jpg"), "B");
    EXPECT_FALSE(fs::exists(serviceFolder() / "a" / "b.jpg"));

    writeTextFile(serviceFolder() / "a" / "e.jpg", "E");
    KTResult clash = service->renameFile(inService("a/d.jpg"), "e.jpg");
    EXPECT_EQ(clash.statusCode(), -1);
    EXPECT_EQ(clash.errorMessage(), "");
    EXPECT_EQ(readTextFile(serviceFolder() / "a" / "d.jpg"), "B");
    EXPECT_EQ(readTextFile(serviceFolder() / "a" / "e.jpg"), "E");

    KTResult missing = service->renameFile(inService("a/none.jpg"), "f.jpg");
    EXPECT_EQ(missing.statusCode(), -1);
    EXPECT_EQ(missing.errorMessage(), "");

    KTResult refused = service->renameFile(inService("a/d.jpg"), "..");
    EXPECT_EQ(refused.statusCode(), 0);
    EXPECT_EQ(refused.context(), "Device Locked: 0\n Original Name: " + inService("a/d.jpg") + " \n New Name : ..\n");
    EXPECT_EQ(refused.errorMessage(), "Error while renaming file. The path lies outside the plug-in root.");

    fs::create_directories(serviceFolder() / "Album" / "inner");
    EXPECT_TRUE(service->renameDirectory(inService("Album"), "/any/where/Album2"));
    EXPECT_TRUE(fs::is_directory(serviceFolder() / "Album2" / "inner"));
    EXPECT_FALSE(service->renameDirectory(inService("Album"), "Album3"));
}

TEST_F(HostServiceFilesTest, DeleteReportsRealFailures) {
    auto service = makeService(false);
    writeTextFile(serviceFolder() / "x.jpg", "x");
    EXPECT_EQ(service->deleteFile(inService("x.jpg")).statusCode(), 1);
    EXPECT_FALSE(fs::exists(serviceFolder() / "x.jpg"));
    // Missing files (or folders) are already deleted.
    EXPECT_EQ(service->deleteFile(inService("x.jpg")).statusCode(), 1);
    EXPECT_EQ(service->deleteFile(inService("NoAlbum/x.jpg")).statusCode(), 1);
    // A folder is no file: the removal is refused and reported.
    fs::create_directories(serviceFolder() / "Album" / "a");
    KTResult notAFile = service->deleteFile(inService("Album"));
    EXPECT_EQ(notAFile.statusCode(), -1);
    EXPECT_EQ(notAFile.errorMessage(), "");
    EXPECT_TRUE(fs::is_directory(serviceFolder() / "Album"));

    // Folders go with everything in them; links inside are removed, not followed.
    writeTextFile(serviceFolder() / "Album" / "a" / "1.jpg", "1");
    writeTextFile(tmp / "outside" / "keep.txt", "keep");
    fs::create_directory_symlink(tmp / "outside", serviceFolder() / "Album" / "a" / "link");
    KTResult removed = service->deleteDirectory(inService("Album"));
    EXPECT_EQ(removed.statusCode(), 1) << removed.toString();
    EXPECT_FALSE(fs::exists(serviceFolder() / "Album"));
    EXPECT_EQ(readTextFile(tmp / "outside" / "keep.txt"), "keep");

    KTResult missing = service->deleteDirectory(inService("Album"));
    EXPECT_EQ(missing.statusCode(), -1);
    EXPECT_EQ(missing.errorMessage(), "");
}

TEST_F(HostServiceFilesTest, CreateDirectoryMakesParentsRebasesAndReportsFailures) {
    auto service = makeService(false);
    KTResult r = service->createDirectory(inService("A/B/C"));
    EXPECT_EQ(r.statusCode(), 1) << r.toString();
    EXPECT_TRUE(fs::is_directory(serviceFolder() / "A" / "B" / "C"));
    EXPECT_EQ(service->createDirectory(inService("A/B/C")).statusCode(), 1);

    // A path built under the drive's earlier mount point reaches the current one.
    const std::string current = mountPoint().string();
    service->setMountpoint("/media/old-name");
    service->setMountpoint(current);
    KTResult rebased = service->createDirectory("/media/old-name/Stratoharbor/Picasa/Rebased");
    EXPECT_EQ(rebased.statusCode(), 1) << rebased.toString();
    EXPECT_TRUE(fs::is_directory(serviceFolder() / "Rebased"));
    // A path under a folder the drive was never mounted at is refused.
    EXPECT_EQ(service->createDirectory("/media/stranger/Stratoharbor/Picasa/Elsewhere").statusCode(), 0);
    EXPECT_FALSE(fs::exists(serviceFolder() / "Elsewhere"));

    // A file in the way is a real failure.
    writeTextFile(serviceFolder() / "file", "f");
    KTResult blocked = service->createDirectory(inService("file/sub"));
    EXPECT_EQ(blocked.statusCode(), 0);
    EXPECT_EQ(blocked.errorMessage().rfind("Error while creating directory. ", 0), 0u) << blocked.errorMessage();
    EXPECT_EQ(blocked.context(), "Device Locked: 0\n");
    EXPECT_FALSE(blocked.stackTrace().empty());
    KTResult sameName = service->createDirectory(inService("file"));
    EXPECT_EQ(sameName.statusCode(), 0);
    EXPECT_EQ(readTextFile(serviceFolder() / "file"), "f");
}

TEST_F(HostServiceFilesTest, HandlesPointersAndClose) {
    auto service = makeService(false);
    auto record = create(*service, inService("p.bin"));
    ASSERT_TRUE(record);
    ASSERT_EQ(write(*service, record, bytesOf("0123456789")).statusCode(), 1);
    const auto& handle = record->handle();
    EXPECT_EQ(service->setPointer(handle, 7), 1);
    EXPECT_EQ(service->getPointer(handle), 7);
    EXPECT_EQ(service->setPointer(handle, -3), 1);
    EXPECT_EQ(service->getPointer(handle), 7);

    int fd = handle->fd();
    EXPECT_EQ(service->closeFile(handle).statusCode(), 1);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(service->closeFile(nullptr).statusCode(), 1);
}

namespace {
int openDescriptors() {
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}
}  // namespace

// A file being written holds its descriptor; its folder is one of the
// folders the service keeps open for the run. Closing the file, closing and
// deleting it, or dropping its record releases the file's descriptor, also
// after a refused chunk; the folders go with the service.
TEST_F(HostServiceFilesTest, DescriptorsGoWithCloseDeleteAndTheRecord) {
    enum class End { Close, CloseAndDelete, DropTheRecord, RefusedThenClose };
    for (bool locked : {false, true}) {
        for (End end : {End::Close, End::CloseAndDelete, End::DropTheRecord, End::RefusedThenClose}) {
            SCOPED_TRACE(std::string(locked ? "protected " : "plain ") + std::to_string(static_cast<int>(end)));
            const int withoutService = openDescriptors();
            auto service = makeService(locked);
            // The service folder is open from the first look into it on.
            (void)service->isFileExists(inService("held.bin"));
            const int before = openDescriptors();
            auto record = create(*service, inService("held.bin"));
            ASSERT_TRUE(record);
            for (int i = 0; i < 3; ++i) ASSERT_EQ(write(*service, record, randomBytes(5000, 9), true).statusCode(), 1);
            EXPECT_GT(openDescriptors(), before);
            switch (end) {
                case End::Close:
                    EXPECT_EQ(service->closeFile(record->handle()).statusCode(), 1);
                    EXPECT_FALSE(record->handle()->isOpen());
                    break;
                case End::CloseAndDelete:
                    EXPECT_EQ(service->closeFile(record->handle()).statusCode(), 1);
                    EXPECT_EQ(service->deleteFile(record->filePath()).statusCode(), 1);
                    EXPECT_FALSE(fs::exists(serviceFolder() / "held.bin"));
                    break;
                case End::DropTheRecord:
                    record.reset();
                    break;
                case End::RefusedThenClose:
                    setFreeBytes(0);
                    passCheckInterval();
                    EXPECT_EQ(write(*service, record, randomBytes(10, 1)).statusCode(), -1);
                    setFreeBytes(100'000'000);
                    EXPECT_EQ(service->closeFile(record->handle()).statusCode(), 1);
                    break;
            }
            EXPECT_EQ(openDescriptors(), before);
            m_volumeSpaceQuerySeam.reset();
            service.reset();
            EXPECT_EQ(openDescriptors(), withoutService);
        }
    }
}

// ---- the run's open folders ----

namespace {
// The descriptors of this process open on something below the folder.
std::vector<std::string> descriptorsBelow(const fs::path& folder) {
    std::vector<std::string> found;
    const std::string prefix = folder.string() + "/";
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (!ec && (target == folder.string() || target.rfind(prefix, 0) == 0)) found.push_back(target);
    }
    return found;
}
}  // namespace

// Once the service folder is open, the operations in it start from there:
// none opens the folders on the way down from the mount point again.
TEST_F(HostServiceFilesTest, OperationsInAnOpenFolderOpenNoFolderOnTheWay) {
    auto service = makeService(false);
    EXPECT_FALSE(service->isFileExists(inService("first.jpg")));
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    // Each watch sees its folder opened and the folders right below it.
    for (const fs::path& folder : {mountPoint(), productFolder(), serviceFolder()})
        ASSERT_GE(::inotify_add_watch(watcher, folder.c_str(), IN_OPEN | IN_ONLYDIR), 0);

    for (int i = 0; i < 3; ++i) {
        const std::string name = "photo" + std::to_string(i);
        EXPECT_FALSE(service->isFileExists(inService(name + ".jpg")));
        auto record = create(*service, inService(name + ".bin"));
        ASSERT_TRUE(record);
        ASSERT_EQ(write(*service, record, bytesOf("GIF89a and more")).statusCode(), 1);
        ASSERT_EQ(service->closeFile(record->handle()).statusCode(), 1);
        EXPECT_EQ(service->renameFile(inService(name + ".gif"), inService(name + ".jpg")).statusCode(), 1);
        EXPECT_EQ(service->replaceFileContents(inService(name + ".xml"), "entry").statusCode(), 1);
        EXPECT_EQ(service->readFileContents(inService(name + ".xml")), std::optional<std::string>("entry"));
        EXPECT_EQ(service->deleteFile(inService(name + ".xml")).statusCode(), 1);
    }
    EXPECT_TRUE(fs::exists(serviceFolder() / "photo2.jpg"));

    std::vector<std::string> foldersOpened;
    alignas(inotify_event) char buffer[16 * 1024];
    for (ssize_t n; (n = ::read(watcher, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->mask & IN_ISDIR) foldersOpened.push_back(event->len ? event->name : "(watched folder)");
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watcher);
    EXPECT_EQ(foldersOpened, std::vector<std::string>{});
}

// The service keeps the folders it works in open between operations. A
// folder changed behind its open descriptor is never written into: removed,
// the write fails as for a missing folder (a new folder below it makes it
// again, in its place); made again, moved away or its parent replaced, the
// write goes to the folder the path names now; replaced by a link out of the
// service folder, it is refused. Each operation that makes something is
// tried in turn, each after the folder was opened.
TEST_F(HostServiceFilesTest, AFolderChangedBehindItsOpenDescriptorIsNotWrittenInto) {
    enum class Change { Removed, MadeAgain, MovedAwayAndMadeAgain, ParentMovedAwayAndMadeAgain, LinkedOut };
    struct Case {
        const char* what;
        Change change;
        bool written;  // the new entry is in the album folder the path names
    };
    const std::vector<Case> cases = {
        {"removed", Change::Removed, false},
        {"removed and made again", Change::MadeAgain, true},
        {"moved away and made again", Change::MovedAwayAndMadeAgain, true},
        {"service folder moved away and made again", Change::ParentMovedAwayAndMadeAgain, true},
        {"replaced by a link out of the service folder", Change::LinkedOut, false},
    };
    enum class Op { CreateFile, ReplaceContents, CreateDirectory };
    const fs::path album = serviceFolder() / "Album";
    const fs::path outside = tmp / "outside";
    for (Op op : {Op::CreateFile, Op::ReplaceContents, Op::CreateDirectory}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " / op " + std::to_string(static_cast<int>(op)));
            fs::remove_all(serviceFolder());
            fs::remove_all(tmp / "moved");
            fs::remove_all(outside);
            fs::create_directories(album);
            fs::create_directories(outside);
            fs::create_directories(tmp / "moved");
            auto service = makeService(false);
            // The album folder is opened and kept open by a first file.
            auto first = create(*service, (album / "first.jpg").string());
            ASSERT_TRUE(first);
            ASSERT_EQ(write(*service, first, bytesOf("first")).statusCode(), 1);
            ASSERT_EQ(service->closeFile(first->handle()).statusCode(), 1);
            ASSERT_FALSE(descriptorsBelow(album).empty());

            switch (c.change) {
                case Change::Removed:
                    fs::remove_all(album);
                    break;
                case Change::MadeAgain:
                    fs::remove_all(album);
                    fs::create_directory(album);
                    break;
                case Change::MovedAwayAndMadeAgain:
                    fs::rename(album, tmp / "moved" / "Album");
                    fs::create_directory(album);
                    break;
                case Change::ParentMovedAwayAndMadeAgain:
                    fs::rename(serviceFolder(), tmp / "moved" / "Picasa");
                    fs::create_directories(album);
                    break;
                case Change::LinkedOut:
                    fs::rename(album, outside / "Album");
                    fs::create_directory_symlink(outside / "Album", album);
                    break;
            }

            const fs::path made = album / (op == Op::CreateDirectory ? "Sub" : "second.jpg");
            int status = 0;
            switch (op) {
                case Op::CreateFile: {
                    KTResult created = service->createFile(made.string());
                    status = created.statusCode();
                    if (status == 1) {
                        auto record =
                            std::make_shared<FileHandle>(std::any_cast<PlatformFileHandle>(created.extra()), made);
                        status = write(*service, record, bytesOf("second")).statusCode();
                        EXPECT_EQ(service->closeFile(record->handle()).statusCode(), 1);
                    }
                    break;
                }
                case Op::ReplaceContents:
                    status = service->replaceFileContents(made.string(), "second").statusCode();
                    break;
                case Op::CreateDirectory:
                    status = service->createDirectory(made.string()).statusCode();
                    break;
            }
            // Making a folder makes the folders above it that are missing.
            const bool written = c.written || (op == Op::CreateDirectory && c.change == Change::Removed);
            EXPECT_EQ(status == 1, written) << status;
            const bool inPlace = c.change != Change::LinkedOut && fs::exists(fs::symlink_status(made));
            EXPECT_EQ(inPlace, written);
            if (written && op != Op::CreateDirectory) {
                EXPECT_EQ(readTextFile(made), "second");
            }
            // Nothing went to the folder that was moved away or linked to.
            for (const fs::path& elsewhere :
                 {tmp / "moved" / "Album" / made.filename(), tmp / "moved" / "Picasa" / "Album" / made.filename(),
                  outside / "Album" / made.filename()})
                EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere))) << elsewhere;
        }
    }
}

// Paths that leave the service folder stay refused while the folders on
// their way are open: ".." and links, a link to a folder that is open.
TEST_F(HostServiceFilesTest, ConfinementHoldsWithTheFoldersOpen) {
    auto service = makeService(false);
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside / "Real");
    fs::create_directories(serviceFolder() / "Album");
    fs::create_directory_symlink(outside, serviceFolder() / "linkdir");
    fs::create_directory_symlink(serviceFolder() / "Album", serviceFolder() / "albumlink");
    const std::string mp = mountPoint().string();
    // Open the folders on the way first.
    for (const std::string& path : {inService("Album/warm.jpg"), inService("warm.jpg")}) {
        auto record = create(*service, path);
        ASSERT_TRUE(record) << path;
        ASSERT_EQ(service->closeFile(record->handle()).statusCode(), 1);
    }
    for (const std::string& path :
         {mp + "/Stratoharbor/Picasa/../../outside/evil.txt",
          mp + "/Stratoharbor/Picasa/Album/../../../outside/evil.txt", inService("linkdir/evil.txt"),
          inService("linkdir/Real/evil.txt"), inService("albumlink/evil.txt")}) {
        EXPECT_NE(service->createFile(path).statusCode(), 1) << path;
        EXPECT_NE(service->replaceFileContents(path, "evil").statusCode(), 1) << path;
        EXPECT_NE(service->createDirectory(path + ".d").statusCode(), 1) << path;
    }
    EXPECT_FALSE(fs::exists(outside / "evil.txt"));
    EXPECT_FALSE(fs::exists(outside / "Real" / "evil.txt"));
    EXPECT_FALSE(fs::exists(outside / "evil.txt.d"));
    EXPECT_FALSE(fs::exists(serviceFolder() / "Album" / "evil.txt"));
}

// The open folders are few, and close as soon as the drive is found gone:
// afterwards no descriptor of the service points into the drive's folder
// (the folder a volume leaves behind), and nothing is made there.
TEST_F(HostServiceFilesTest, TheOpenFoldersAreBoundedAndCloseWhenTheDriveGoes) {
    auto service = makeService(false);
    for (int i = 0; i < 40; ++i) {
        const fs::path album = serviceFolder() / ("Album " + std::to_string(i));
        ASSERT_EQ(service->createDirectory(album.string()).statusCode(), 1);
        auto record = create(*service, (album / "photo.jpg").string());
        ASSERT_TRUE(record);
        ASSERT_EQ(service->closeFile(record->handle()).statusCode(), 1);
    }
    const auto open = descriptorsBelow(mountPoint());
    EXPECT_FALSE(open.empty());
    EXPECT_LE(open.size(), 17u);  // the folders kept open and the sync descriptor

    MountTable::withdrawMounted(mountPoint());
    KTResult created = service->createFile(inService("Album 39/late.jpg"));
    EXPECT_EQ(created.errorMessage(), "153_Unable to create file.");
    EXPECT_EQ(descriptorsBelow(mountPoint()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(serviceFolder() / "Album 39" / "late.jpg"));
    // Later operations keep no folder open while the drive stays gone.
    EXPECT_EQ(service->createDirectory(inService("Album 40")).statusCode(), -1);
    EXPECT_FALSE(fs::exists(serviceFolder() / "Album 40"));
    EXPECT_TRUE(service->isFileExists(inService("Album 3/photo.jpg")));
    EXPECT_EQ(service->deleteFile(inService("Album 4/photo.jpg")).statusCode(), 1);
    EXPECT_EQ(descriptorsBelow(mountPoint()), std::vector<std::string>{});
    MountTable::declareMounted(mountPoint());
}

// ---- the earlier write ----

TEST_F(HostServiceFilesTest, EarlierWriteAppendsAndFixesTheTypeOnEveryFlaggedCall) {
    auto service = makeService(false);
    auto record = create(*service, inService("old.jpg"));
    ASSERT_TRUE(record);
    const Bytes gif = bytesOf("GIF89a");
    KTResult first = service->writeFile(record, gif, 6, true, nullptr);
    ASSERT_EQ(first.statusCode(), 1) << first.toString();
    record = std::any_cast<std::shared_ptr<FileHandle>>(first.extra());
    EXPECT_EQ(record->filePath(), inService("old.gif"));
    KTResult second = service->writeFile(record, bytesOf("-tail"), 5, false, nullptr);
    ASSERT_EQ(second.statusCode(), 1) << second.toString();
    EXPECT_EQ(readTextFile(serviceFolder() / "old.gif"), "GIF89a-tail");
    EXPECT_FALSE(fs::exists(serviceFolder() / "old.jpg"));

    KTResult tooShort = service->writeFile(record, bytesOf("abc"), 3, true, nullptr);
    EXPECT_EQ(tooShort.statusCode(), 0);
    EXPECT_EQ(readTextFile(serviceFolder() / "old.gif"), "GIF89a-tail");

    auto locked = makeService(true);
    KTResult refused = locked->writeFile(record, bytesOf("more!"), 5, false, nullptr);
    EXPECT_EQ(refused.statusCode(), 0);
    EXPECT_EQ(refused.context(), "Device Locked: 1");
    EXPECT_EQ(readTextFile(serviceFolder() / "old.gif"), "GIF89a-tail");
}

// ---- whole-file helpers ----

TEST_F(HostServiceFilesTest, WholeFileReplaceAndReadOnBothKindsOfDrive) {
    for (bool locked : {false, true}) {
        auto service = makeService(locked);
        const std::string path = inService("Data.xml");
        const std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData></ItemData>";
        writeTextFile(serviceFolder() / "Data.xml", "previous");
        KTResult r = service->replaceFileContents(path, text);
        ASSERT_EQ(r.statusCode(), 1) << r.toString();
        Bytes stored = readBytes(serviceFolder() / "Data.xml");
        EXPECT_EQ(stored, locked ? encryptWhole(bytesOf(text)) : bytesOf(text));
        EXPECT_EQ(service->readFileContents(path), text);
        // No temporary file is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(serviceFolder()), fs::directory_iterator{}), 1);
        EXPECT_FALSE(service->readFileContents(inService("missing.xml")).has_value());
        fs::remove(serviceFolder() / "Data.xml");
    }
    auto locked = makeService(true);
    writeTextFile(serviceFolder() / "plain.xml", "not encrypted at all!!!!!!!!!!!");
    EXPECT_FALSE(locked->readFileContents(inService("plain.xml")).has_value());
}

// A large text written and compared in pieces, across the service's buffer
// of a mebibyte, gets the bytes of one whole write, and a text that differs
// anywhere (or is longer or shorter) is told apart.
TEST_F(HostServiceFilesTest, TextsInPiecesAreWrittenAndComparedAsOneWholeText) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    std::string text(2 * kMiB + 4099, ' ');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>("<a>&\xC3\xA9"[i % 6]);
    // The same text cut in different ways.
    struct Cut {
        const char* why;
        std::vector<std::size_t> sizes;  // the last piece takes the rest
    };
    const std::vector<Cut> cuts = {
        {"one piece", {}},
        {"small pieces", {1, 15, 16, 17, 4096}},
        {"a piece of exactly the buffer", {kMiB}},
        {"a piece just below the buffer after a byte", {1, kMiB - 1}},
        {"empty pieces between", {0, 7, 0, kMiB + 3, 0}},
    };
    const auto piecesOf = [](const std::string& whole, const std::vector<std::size_t>& sizes) {
        TextPieces pieces;
        pieces.size = whole.size();
        pieces.each = [&whole, sizes](const TextPieces::Put& put) {
            std::string_view rest(whole);
            for (std::size_t size : sizes) {
                put(rest.substr(0, size));
                rest.remove_prefix(std::min(size, rest.size()));
            }
            put(rest);
        };
        return pieces;
    };
    for (bool locked : {false, true}) {
        auto service = makeService(locked);
        const std::string path = inService("large.htm");
        ASSERT_EQ(service->replaceFileContents(path, text).statusCode(), 1);
        const Bytes whole = readBytes(serviceFolder() / "large.htm");
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(std::string(cut.why) + (locked ? ", protected" : ", plain"));
            EXPECT_TRUE(service->holdsContents(path, piecesOf(text, cut.sizes)));
            fs::remove(serviceFolder() / "large.htm");
            ASSERT_EQ(service->replaceFileContents(path, piecesOf(text, cut.sizes)).statusCode(), 1);
            EXPECT_EQ(readBytes(serviceFolder() / "large.htm"), whole);
        }
        EXPECT_EQ(service->readFileContents(path), text);
        // One byte changed at the start, at the buffer's edge and at the
        // end; a byte more, a byte less, a block more.
        for (std::size_t at : {std::size_t{0}, kMiB - 1, kMiB, text.size() - 1}) {
            std::string other = text;
            other[at] = 'x';
            EXPECT_FALSE(service->holdsContents(path, piecesOf(other, {kMiB / 2}))) << at;
        }
        for (const std::string& other : {text + "x", text.substr(0, text.size() - 1), text + std::string(16, 'x')})
            EXPECT_FALSE(service->holdsContents(path, piecesOf(other, {}))) << other.size();
        fs::remove(serviceFolder() / "large.htm");
    }
}

// ---- mount point changes ----

TEST_F(HostServiceFilesTest, MountPointNotification) {
    auto service = makeService(false);
    std::vector<std::string> lines;
    ScopedConsoleSink sink([&](const std::string& line) { lines.push_back(line); });
    const std::string renamed = (tmp / "renamed-drive").string();

    // Still reachable where it was: nothing changes.
    KTNotificationController::postServiceNotification(
        kUSBDeviceMountPointChanged, nullptr, NotificationInfo::Dictionary{{"disk2s1", NotificationInfo(renamed)}});
    EXPECT_EQ(service->mountpoint(), mountPoint().string());

    // Renamed: the service follows the drive and paths are rebased onto it.
    fs::rename(mountPoint(), renamed);
    MountedFolder mountedAgain(renamed);
    KTNotificationController::postServiceNotification(
        kUSBDeviceMountPointChanged, nullptr, NotificationInfo::Dictionary{{"disk2s1", NotificationInfo(renamed)}});
    EXPECT_EQ(service->mountpoint(), renamed);
    EXPECT_EQ(lines, std::vector<std::string>{"Mount point change successfully done after device was renamed!"});
    EXPECT_EQ(service->createDirectory(inService("NewAlbum")).statusCode(), 1);
    EXPECT_TRUE(fs::is_directory(fs::path(renamed) / "Stratoharbor" / "Picasa" / "NewAlbum"));

    // An empty value changes nothing either.
    KTNotificationController::postServiceNotification(kUSBDeviceMountPointChanged, nullptr,
                                                      NotificationInfo::Dictionary{{"disk2s1", NotificationInfo("")}});
    EXPECT_EQ(service->mountpoint(), renamed);

    // A destroyed service is no longer an observer.
    service.reset();
    KTNotificationController::postServiceNotification(
        kUSBDeviceMountPointChanged, nullptr, NotificationInfo::Dictionary{{"disk2s1", NotificationInfo(renamed)}});
}

}  // namespace

// Closed item files are synced together, by syncWrites, right before their
// rows commit: it answers true when there is nothing to sync, and false (the
// commit must not happen) once the drive that holds the unsynced files went,
// until a later sync of the attached drive succeeds.
TEST_F(HostServiceFilesTest, WritesAreSyncedTogetherAndNotWhenTheDriveWent) {
    auto service = makeService(false);
    EXPECT_TRUE(service->syncWrites()) << "nothing written";

    auto record = create(*service, inService("a.jpg"));
    ASSERT_TRUE(record);
    ASSERT_EQ(write(*service, record, randomBytes(5000, 3)).statusCode(), 1);
    ASSERT_EQ(service->closeFile(record->handle()).statusCode(), 1);

    MountTable::withdrawMounted(mountPoint());
    EXPECT_FALSE(service->syncWrites()) << "the drive is gone";
    MountTable::declareMounted(mountPoint());
    EXPECT_TRUE(service->syncWrites());
}

// FAT and exFAT (type injected: the machine cannot mount them) replace a file
// by rename in steps a crash can cut apart: the old copy is kept aside until
// the new one is in place, and the next look at the file settles what a
// crash left.
TEST_F(HostServiceFilesTest, OnFatDrivesAReplacedFileIsKeptAsideUntilItsSuccessorIsInPlace) {
    enum class Look { Exists, Read, Replace };
    struct Case {
        const char* what;
        std::uint64_t fileSystem;
        std::optional<std::string> file;  // Data.xml as the crash left it
        std::optional<std::string> kept;  // the copy kept aside
        Look look;
        std::string expected;  // Data.xml afterwards
        bool keptStays;
    };
    constexpr std::uint64_t fat = DriveFileSystem::kMsdosSuperMagic;
    constexpr std::uint64_t exfat = DriveFileSystem::kExfatSuperMagic;
    constexpr std::uint64_t ext4 = 0xEF53;
    const std::vector<Case> cases = {
        {"cut after moving the old aside: put back", fat, std::nullopt, "old", Look::Exists, "old", false},
        {"cut after moving the old aside: read", exfat, std::nullopt, "old", Look::Read, "old", false},
        {"cut after the new took its place", fat, "new", "old", Look::Read, "new", false},
        {"a replace after a cut", exfat, std::nullopt, "old", Look::Replace, "newer", false},
        {"plain replace", fat, "old", std::nullopt, Look::Replace, "newer", false},
        {"other file systems are left alone", ext4, "new", "old", Look::Read, "new", true},
    };
    const fs::path data = serviceFolder() / "Album" / "Data.xml";
    const fs::path kept = serviceFolder() / "Album" / ".Data.xml.sh-kept";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDriveTypeQuery fileSystem(
            [&c](const std::string&) { return std::optional<std::uint64_t>(c.fileSystem); });
        fs::remove_all(serviceFolder() / "Album");
        fs::create_directories(serviceFolder() / "Album");
        if (c.file) writeTextFile(data, *c.file);
        if (c.kept) writeTextFile(kept, *c.kept);
        auto service = makeService(false);
        switch (c.look) {
            case Look::Exists:
                EXPECT_TRUE(service->isFileExists(data.string()));
                break;
            case Look::Read:
                EXPECT_EQ(service->readFileContents(data.string()), std::optional<std::string>(c.expected));
                break;
            case Look::Replace:
                EXPECT_EQ(service->replaceFileContents(data.string(), "newer").statusCode(), 1);
                break;
        }
        EXPECT_EQ(readTextFile(data), c.expected);
        EXPECT_EQ(fs::exists(kept), c.keptStays);
        // Nothing else is left beside the catalogue.
        std::size_t entries = 0;
        for (const auto& entry : fs::directory_iterator(serviceFolder() / "Album")) entries += entry.exists() ? 1 : 0;
        EXPECT_EQ(entries, c.keptStays ? 2u : 1u);
    }
}

// An item file that replaces an earlier one takes the same order on FAT and
// exFAT (type injected). The steps of a real replace are recorded, every
// state a crash could leave between them is rebuilt in a real folder, and a
// look at the file finds the earlier or the new file whole.
TEST_F(HostServiceFilesTest, EveryCrashPointOfAnItemReplaceLeavesTheEarlierOrTheNewFile) {
    struct Case {
        const char* what;
        std::uint64_t fileSystem;
        bool renameIsAtomic;
        bool keepsAside;
    };
    const std::vector<Case> cases = {
        {"FAT", DriveFileSystem::kMsdosSuperMagic, false, true},
        {"exFAT", DriveFileSystem::kExfatSuperMagic, false, true},
        {"ext4 keeps the plain rename", 0xEF53, true, false},
    };
    const fs::path album = serviceFolder() / "Album";
    const std::string earlier = "the earlier backup";
    const std::string fresh = "the new photo, whole and longer";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedDriveTypeQuery fileSystem(
            [&c](const std::string&) { return std::optional<std::uint64_t>(c.fileSystem); });
        fs::remove_all(album);
        fs::create_directories(album);
        writeTextFile(album / "photo.jpg", earlier);
        auto service = makeService(false);
        const auto steps = folder_steps::stepsOf(album, [&] {
            auto record = create(*service, inService("Album/photo.jpg"));
            ASSERT_TRUE(record);
            ASSERT_EQ(write(*service, record, bytesOf(fresh), false).statusCode(), 1);
            ASSERT_EQ(service->closeFile(record->handle()).statusCode(), 1);
        });
        EXPECT_EQ(readTextFile(album / "photo.jpg"), fresh);
        EXPECT_EQ(folder_steps::movedTo(steps, ".photo.jpg.sh-kept"), c.keepsAside);

        const auto states = folder_steps::crashStates({{"photo.jpg", earlier}}, steps, fresh, c.renameIsAtomic);
        for (std::size_t i = 0; i < states.size(); ++i) {
            SCOPED_TRACE("crash point " + std::to_string(i));
            fs::remove_all(album);
            fs::create_directories(album);
            for (const auto& [name, text] : states[i]) writeTextFile(album / name, text);
            auto look = makeService(false);
            const auto found = look->readFileContents(inService("Album/photo.jpg"));
            EXPECT_TRUE(found == earlier || found == fresh) << found.value_or("(no file)");
        }
    }
}

// Long names that differ only at their end (an item and its numbered twin)
// keep their earlier copies apart on FAT (type injected): settling one
// never takes the copy the other's cut replace left.
TEST_F(HostServiceFilesTest, LongTwinNamesKeepTheirEarlierCopiesApart) {
    ScopedDriveTypeQuery fat(
        [](const std::string&) { return std::optional<std::uint64_t>(DriveFileSystem::kMsdosSuperMagic); });
    const fs::path album = serviceFolder() / "Album";
    const std::string stem(230, 'n');
    const std::string first = stem + ".eml";
    const std::string twin = stem + "(2).eml";
    fs::create_directories(album);
    writeTextFile(album / first, "first, earlier");
    writeTextFile(album / twin, "twin");
    auto service = makeService(false);
    // A real replace shows the name the earlier file waits under.
    const auto steps = folder_steps::stepsOf(album, [&] {
        auto record = create(*service, inService("Album/" + first));
        ASSERT_TRUE(record);
        ASSERT_EQ(write(*service, record, bytesOf("first, new"), false).statusCode(), 1);
        ASSERT_EQ(service->closeFile(record->handle()).statusCode(), 1);
    });
    std::string kept;
    for (const auto& step : steps)
        if (step.kind == folder_steps::Step::Moved && step.name == first) kept = step.to;
    ASSERT_FALSE(kept.empty());
    EXPECT_LE(kept.size(), 255u);

    // A crash right after that move leaves the first file under its kept
    // name alone.
    fs::rename(album / first, album / kept);
    auto look = makeService(false);
    EXPECT_TRUE(look->isFileExists(inService("Album/" + twin)));
    EXPECT_EQ(look->readFileContents(inService("Album/" + first)), std::optional<std::string>("first, new"));
    EXPECT_EQ(readTextFile(album / twin), "twin");
}

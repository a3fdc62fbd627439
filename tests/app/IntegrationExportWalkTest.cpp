// The export walk over a drive protected by a device password, as the e2e
// program wrote it, compared with the same backup on an unprotected drive,
// and with the drive or the destination spoilt in the ways users meet.
#include "DeviceViewsDrives.h"

#include "appcore/ExportWalk.h"
#include "common/KTSecurity.h"
#include "platform/Console.h"
#include "PlatformSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using dvtest::PicasaDrives;
namespace fs = std::filesystem;

namespace {

// Runs the walk as the page would, recording what it tells.
struct Walker {
    std::atomic<bool> cancel{false};
    std::vector<int> codes;
    int folderAlerts = 0;
    std::vector<int> progress;
    std::function<void(int)> onProgress;
    std::function<bool(const fs::path&, const fs::path&, const std::string&)> decrypt;

    bool run(const fs::path& source, const fs::path& destination, const std::string& cek) {
        ExportWalk::Callbacks callbacks;
        callbacks.progress = [this](int files, const std::string&) {
            progress.push_back(files);
            if (onProgress) onProgress(files);
        };
        callbacks.publish = [this](int code, const std::string&, const std::exception*) { codes.push_back(code); };
        callbacks.folderAlert = [this] { ++folderAlerts; };
        callbacks.decrypt = decrypt;
        walk = std::make_unique<ExportWalk>(source, destination, cek, cancel, callbacks);
        return walk->exportContents();
    }
    std::unique_ptr<ExportWalk> walk;
};

// Relative path -> bytes of every file below the folder.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& file : e2e::filesBelow(root)) out[fs::relative(file, root).string()] = e2e::readAll(file);
    return out;
}

bool isPageFile(const std::string& relative) {
    const std::string name = fs::path(relative).filename().string();
    return name == "index.htm" || name == "Data.xml" || name == "clone.htm" || name == "stats.txt" ||
           name.front() == '.';
}

// The item files (not pages, catalogues, statistics or the core's hidden
// files) of a tree.
std::map<std::string, std::string> items(const std::map<std::string, std::string>& all) {
    std::map<std::string, std::string> out;
    for (const auto& [path, bytes] : all)
        if (!isPageFile(path)) out[path] = bytes;
    return out;
}

// The drive file whose decoded name is `name`, in a folder whose decoded name is `folder`.
fs::path encodedFile(const fs::path& root, const std::string& folder, const std::string& name) {
    for (const auto& file : e2e::filesBelow(root)) {
        auto n = ExportWalk::decodedName(file.filename(), false);
        auto f = ExportWalk::decodedName(file.parent_path().filename(), true);
        if (n && f && *n == name && *f == folder) return file;
    }
    return {};
}

std::string encode(const std::string& name) {
    return KTSecurity::sharedInstance().pathToBase64String(name).value_or("");
}

class IntegrationExportWalk : public ::testing::Test {
protected:
    void SetUp() override {
        drives = PicasaDrives::shared();
        ASSERT_NE(drives, nullptr) << "no e2e drives";
        PicasaDrives::copyDrive(drives->protectedDrive(), drive);
        fs::create_directories(chosen);
    }
    fs::path source() const { return drive / "Stratoharbor" / PicasaDrives::folderName(); }
    fs::path destination() const { return chosen / PicasaDrives::folderName(); }
    fs::path plainService() const { return drives->plainDrive() / "Stratoharbor" / PicasaDrives::folderName(); }
    std::string albumTitle(int i) const { return drives->standIn().albums().at(i).title; }
    // The exported items of one album, against the unprotected drive's.
    void expectAlbumExported(int i) {
        SCOPED_TRACE("album " + albumTitle(i));
        const auto want = items(tree(plainService() / albumTitle(i)));
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(items(tree(destination() / albumTitle(i))), want);
    }

    PicasaDrives* drives = nullptr;
    TempDir work;
    fs::path drive = work / "drive";
    fs::path chosen = work / "chosen";
    Walker walker;
};

}  // namespace

TEST_F(IntegrationExportWalk, ExportEqualsTheUnprotectedBackup) {
    ASSERT_TRUE(walker.run(source(), destination(), drives->cek()));
    EXPECT_TRUE(walker.codes.empty());

    const auto exported = tree(destination());
    const auto plain = tree(plainService());
    EXPECT_EQ(items(exported), items(plain));
    EXPECT_FALSE(items(exported).empty());
    // Each folder with a catalogue on the plain drive has one here, and its
    // page with the byte-order mark.
    int pages = 0;
    for (const auto& [path, bytes] : plain) {
        const auto name = fs::path(path).filename();
        if (name == "Data.xml") {
            ASSERT_TRUE(exported.count(path)) << path;
            EXPECT_NE(exported.at(path).find("<ItemData"), std::string::npos) << path;
        }
        if (name == "index.htm") {
            ++pages;
            ASSERT_TRUE(exported.count(path)) << path;
            EXPECT_EQ(exported.at(path).substr(0, 3), "\xEF\xBB\xBF") << path;
        }
    }
    EXPECT_GT(pages, 0);
    for (const auto& [path, bytes] : exported) EXPECT_NE(fs::path(path).filename(), "stats.txt") << path;
    // The scripts and styles lie beside the exported folder, as on the drive.
    EXPECT_EQ(tree(chosen / "Settings" / "Resources"), tree(drive / "Stratoharbor" / "Settings" / "Resources"));
    EXPECT_FALSE(tree(chosen / "Settings" / "Resources").empty());

    // Counted: every item file, at its size on the drive.
    std::uint64_t bytes = 0;
    int count = 0;
    for (const auto& file : e2e::filesBelow(source())) {
        const auto name = ExportWalk::decodedName(file.filename(), false);
        if (!name || *name == "index.htm" || *name == "Data.xml" || file.filename() == "stats.txt") continue;
        ++count;
        bytes += fs::file_size(file);
    }
    EXPECT_EQ(walker.walk->noOfFiles(), count);
    EXPECT_EQ(walker.walk->fileSize(), bytes);
    ASSERT_EQ(walker.progress.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(walker.progress.back(), count);
}

// Statistics files in every folder are left behind without ending any folder.
TEST_F(IntegrationExportWalk, StatisticsFilesNeverEndTheirFolder) {
    for (const auto& e : fs::recursive_directory_iterator(source()))
        if (e.is_directory()) e2e::writeAll(e.path() / "stats.txt", "IMAGES.SIZE=1;");
    ASSERT_TRUE(walker.run(source(), destination(), drives->cek()));
    EXPECT_TRUE(walker.codes.empty());
    EXPECT_EQ(items(tree(destination())), items(tree(plainService())));
    for (const auto& file : e2e::filesBelow(destination())) EXPECT_NE(file.filename(), "stats.txt") << file;
}

TEST_F(IntegrationExportWalk, SecondExportOverwritesFilesAndKeepsTheResources) {
    ASSERT_TRUE(walker.run(source(), destination(), drives->cek()));
    const fs::path style = chosen / "Settings" / "Resources" / "mine.css";
    e2e::writeAll(style, "kept");
    const auto anyItem = items(tree(destination())).begin()->first;
    e2e::writeAll(destination() / anyItem, "stale");
    Walker again;
    ASSERT_TRUE(again.run(source(), destination(), drives->cek()));
    EXPECT_EQ(items(tree(destination())), items(tree(plainService())));
    EXPECT_EQ(e2e::readAll(style), "kept");
}

// A chosen folder named like the statistics file exports everything: the
// statistics are known by the drive entry's own name.
TEST_F(IntegrationExportWalk, ChosenFolderNamedStatsTxtStillExports) {
    const fs::path statsChosen = chosen / "stats.txt";
    fs::create_directories(statsChosen);
    ASSERT_TRUE(walker.run(source(), statsChosen / PicasaDrives::folderName(), drives->cek()));
    EXPECT_TRUE(walker.codes.empty());
    EXPECT_EQ(items(tree(statsChosen / PicasaDrives::folderName())), items(tree(plainService())));
}

// A decoded name containing "stats.txt" is exported and does not end its folder.
TEST_F(IntegrationExportWalk, DecodedNameHoldingStatsTxtIsExported) {
    const fs::path photo = encodedFile(source(), albumTitle(0), drives->standIn().albums()[0].items[0].title);
    ASSERT_FALSE(photo.empty());
    fs::copy_file(photo, photo.parent_path() / (encode("my stats.txt notes") + ".jpg"));
    ASSERT_TRUE(walker.run(source(), destination(), drives->cek()));
    EXPECT_TRUE(walker.codes.empty());
    const fs::path extra = destination() / albumTitle(0) / "my stats.txt notes.jpg";
    EXPECT_EQ(e2e::readAll(extra),
              e2e::readAll(destination() / albumTitle(0) / drives->standIn().albums()[0].items[0].title));
    fs::remove(extra);
    expectAlbumExported(0);
}

TEST_F(IntegrationExportWalk, DriveRemovedAfterTheFirstFileIsReportedOnceAndStops) {
    walker.onProgress = [this](int files) {
        if (files == 1) fs::remove_all(drive);
    };
    walker.run(source(), destination(), drives->cek());
    EXPECT_EQ(walker.codes, std::vector<int>{ExportWalk::kDriveGone});
    EXPECT_TRUE(walker.walk->driveGone());
    EXPECT_EQ(walker.walk->noOfFiles(), 1);
}

TEST_F(IntegrationExportWalk, EntryVanishingWhileTheDriveStaysIsSkipped) {
    // Every file after the first one of its album goes; the rest go on.
    const fs::path album =
        encodedFile(source(), albumTitle(0), drives->standIn().albums()[0].items[0].title).parent_path();
    walker.onProgress = [&](int files) {
        if (files != 1) return;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(album, ec))
            if (e.is_regular_file() && !fs::exists(destination() / albumTitle(0) /
                                                   ExportWalk::decodedName(e.path().filename(), false).value_or("")))
                fs::remove(e.path(), ec);
    };
    walker.run(source(), destination(), drives->cek());
    EXPECT_TRUE(walker.codes.empty());
    EXPECT_FALSE(walker.walk->driveGone());
}

TEST_F(IntegrationExportWalk, TruncatedCipherFileFailsItsFolderOnly) {
    const auto album = drives->standIn().albums()[0];  // a copy: albums() answers a new list
    const fs::path photo = encodedFile(source(), album.title, album.items[0].title);
    ASSERT_FALSE(photo.empty());
    fs::resize_file(photo, fs::file_size(photo) - 5);
    walker.run(source(), destination(), drives->cek());
    EXPECT_EQ(std::count(walker.codes.begin(), walker.codes.end(), ExportWalk::kNotDecrypted), 1);
    EXPECT_EQ(walker.codes.size(), 1u);
    EXPECT_FALSE(fs::exists(destination() / album.title / album.items[0].title));
    expectAlbumExported(1);
    EXPECT_TRUE(fs::is_directory(chosen / "Settings" / "Resources"));
}

// Files of several read blocks: a whole one exports byte for byte; one cut
// short by a cipher block fails with code 26 and leaves no file, under its
// name or a temporary one.
TEST_F(IntegrationExportWalk, MultiBlockFilesExportWholeOrNotAtAll) {
    const auto& albums = drives->standIn().albums();
    ASSERT_GE(albums.size(), 2u);
    std::mt19937 gen(7);
    // Above 16 in every byte, so the cut file cannot end in valid padding.
    std::string large(3 * KTSecurity::kFileDecryptionBlock + 21, '\0');
    for (auto& c : large) c = static_cast<char>(static_cast<std::uint8_t>(gen()) | 0x20);
    auto cipher =
        KTSecurity::sharedInstance().encryptedDataV2(Crypto::toBytes(large), std::nullopt, drives->cek(), 128, 1);
    ASSERT_TRUE(cipher.has_value());
    const fs::path whole = encodedFile(source(), albums[0].title, albums[0].items[0].title);
    const fs::path cut = encodedFile(source(), albums[1].title, albums[1].items[0].title);
    ASSERT_FALSE(whole.empty());
    ASSERT_FALSE(cut.empty());
    e2e::writeAll(whole, Crypto::toString(*cipher));
    cipher->resize(cipher->size() - 16);
    e2e::writeAll(cut, Crypto::toString(*cipher));

    walker.run(source(), destination(), drives->cek());
    EXPECT_EQ(walker.codes, std::vector<int>{ExportWalk::kNotDecrypted});
    const std::string exported = e2e::readAll(destination() / albums[0].title / albums[0].items[0].title);
    EXPECT_EQ(exported.size(), large.size());
    EXPECT_TRUE(exported == large);
    EXPECT_FALSE(fs::exists(destination() / albums[1].title / albums[1].items[0].title));
    for (const auto& file : e2e::filesBelow(chosen)) EXPECT_NE(file.extension(), ".tmp") << file;
}

TEST_F(IntegrationExportWalk, FileWhereAFolderMustGoAlertsAndOtherAlbumsGoOn) {
    e2e::writeAll(destination() / albumTitle(0), "in the way");
    walker.run(source(), destination(), drives->cek());
    EXPECT_GE(walker.folderAlerts, 1);
    EXPECT_TRUE(walker.codes.empty());
    EXPECT_EQ(e2e::readAll(destination() / albumTitle(0)), "in the way");
    expectAlbumExported(1);
}

TEST_F(IntegrationExportWalk, HostileNamesFailAtTheirEntryAndNothingLeavesTheFolder) {
    const auto album = drives->standIn().albums()[0];  // a copy: albums() answers a new list
    const fs::path photo = encodedFile(source(), album.title, album.items[0].title);
    ASSERT_FALSE(photo.empty());
    // A folder "..", a folder "a/b" encoded, and a folder holding a file whose
    // name would climb out, each with a real cipher file inside.
    const fs::path dotdot = source() / encode("..");
    const fs::path slash = source() / "YS9i";  // "a/b"
    const fs::path inner = source() / encode("inner");
    for (const auto& folder : {dotdot, slash, inner}) fs::create_directories(folder);
    fs::copy_file(photo, dotdot / (encode("escaped") + ".jpg"));
    fs::copy_file(photo, slash / (encode("escaped") + ".jpg"));
    fs::copy_file(photo, inner / "YS9i.jpg");  // decodes to "a/b"
    fs::copy_file(photo, inner / "!!not base64!!.jpg");
    ASSERT_TRUE(walker.run(source(), destination(), drives->cek()));
    // Both bad folders fail at their entry; the inner folder stops at its first bad file.
    EXPECT_EQ(std::count(walker.codes.begin(), walker.codes.end(), ExportWalk::kCannotWrite), 3);
    EXPECT_EQ(walker.codes.size(), 3u);
    std::set<std::string> outside;
    for (const auto& e : fs::recursive_directory_iterator(work.path()))
        if (e.is_regular_file() && e.path().filename().string().find("escaped") != std::string::npos)
            outside.insert(e.path().string());
    EXPECT_TRUE(outside.empty()) << *outside.begin();
    for (const auto& file : e2e::filesBelow(chosen))
        EXPECT_TRUE(fs::relative(file, chosen).string().rfind("..", 0) != 0) << file;
    expectAlbumExported(0);
    expectAlbumExported(1);
}

// The core's hidden files beside the items (a catalogue's journal, a
// damaged catalogue kept aside after a repair, a temporary) stay on the
// drive and stop nothing.
TEST_F(IntegrationExportWalk, TheCoresHiddenFilesStayBehindAndStopNothing) {
    for (const auto& e : fs::recursive_directory_iterator(source())) {
        if (!e.is_directory()) continue;
        for (const char* hidden : {".Data-journal", ".Data-damaged-20200101-000000", ".photo.jpg.0123456789ab.tmp"})
            e2e::writeAll(e.path() / hidden, "bytes of the core's own");
    }
    ASSERT_TRUE(walker.run(source(), destination(), drives->cek()));
    EXPECT_TRUE(walker.codes.empty());
    for (const auto& file : e2e::filesBelow(destination())) EXPECT_NE(file.filename().string().front(), '.') << file;
    expectAlbumExported(0);
    expectAlbumExported(1);
}

TEST_F(IntegrationExportWalk, CancelStopsAtTheNextEntryAndStillCopiesTheResources) {
    walker.onProgress = [this](int files) {
        if (files == 2) walker.cancel = true;
    };
    ASSERT_TRUE(walker.run(source(), destination(), drives->cek()));
    EXPECT_EQ(walker.walk->noOfFiles(), 2);
    EXPECT_EQ(items(tree(destination())).size(), 2u);
    EXPECT_TRUE(walker.codes.empty());
    EXPECT_TRUE(fs::is_directory(chosen / "Settings" / "Resources"));
}

TEST_F(IntegrationExportWalk, ExceptionWhileExportingAFileFailsThatFolderOnly) {
    const std::string victim = drives->standIn().albums()[0].items[1].title;
    walker.decrypt = [&](const fs::path& s, const fs::path& d, const std::string& cek) {
        if (d.filename() == victim && d.parent_path().filename() == albumTitle(0))
            throw std::runtime_error("disk said no");
        return KTSecurity::sharedInstance().decryptFileV2(s, d, std::nullopt, cek, 128);
    };
    ASSERT_TRUE(walker.run(source(), destination(), drives->cek()));
    EXPECT_EQ(walker.codes, std::vector<int>{ExportWalk::kCannotWrite});
    EXPECT_FALSE(fs::exists(destination() / albumTitle(0) / victim));
    expectAlbumExported(1);
}

TEST_F(IntegrationExportWalk, ExceptionEscapingTheWalkIsPublishedAndSkipsTheResources) {
    walker.decrypt = [](const fs::path&, const fs::path&, const std::string&) -> bool { throw 42; };
    EXPECT_FALSE(walker.run(source(), destination(), drives->cek()));
    EXPECT_EQ(walker.codes, std::vector<int>{ExportWalk::kCannotWrite});
    EXPECT_FALSE(fs::exists(chosen / "Settings" / "Resources"));
}

TEST_F(IntegrationExportWalk, PasswordCheckAnswersByKeyStore) {
    const std::string mount = drive.string();
    EXPECT_EQ(ExportWalk::passwordFailureCode(mount, dvtest::kDrivePassword), 0);
    EXPECT_EQ(ExportWalk::passwordFailureCode(mount, "wrong"), ExportWalk::kWrongPassword);
    EXPECT_EQ(ExportWalk::passwordFailureCode(mount, ""), ExportWalk::kWrongPassword);
    fs::remove(drive / "Stratoharbor" / "Settings" / "KeyStore.xml");
    EXPECT_EQ(ExportWalk::passwordFailureCode(mount, dvtest::kDrivePassword), ExportWalk::kNotDecrypted);
}

// The entry without windows checks the password and the destination first.
TEST_F(IntegrationExportWalk, WholeExportWithoutWindows) {
    std::atomic<bool> cancel{false};
    std::vector<int> codes;
    int files = 0;
    ExportWalk::Callbacks callbacks;
    callbacks.publish = [&](int code, const std::string&, const std::exception*) { codes.push_back(code); };
    callbacks.progress = [&](int n, const std::string&) { files = n; };
    const std::string mount = drive.string();
    const std::string folder = PicasaDrives::folderName();
    struct Case {
        std::string name;
        fs::path destination;
        std::string password;
        int code;
    };
    const Case cases[] = {
        {"wrong password", chosen, "nope", ExportWalk::kWrongPassword},
        {"inside the product folder", drive / "Stratoharbor", dvtest::kDrivePassword, ExportWalk::kCannotWrite},
        {"right password", chosen, dvtest::kDrivePassword, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExportWalk::exportService(mount, folder, drives->cek(), c.destination, c.password, cancel, callbacks),
                  c.code);
        EXPECT_EQ(items(tree(destination())).empty(), c.code != 0);
    }
    EXPECT_TRUE(codes.empty());
    EXPECT_EQ(static_cast<std::size_t>(files), items(tree(destination())).size());
    EXPECT_EQ(items(tree(destination())), items(tree(plainService())));
}

// The console gets one line per folder that exported files, with the running
// totals, not lines for every file.
TEST_F(IntegrationExportWalk, ConsoleGetsALinePerFolderNotPerFile) {
    std::vector<std::string> lines;
    bool done = false;
    {
        ScopedConsoleSink sink([&](const std::string& line) { lines.push_back(line); });
        done = walker.run(source(), destination(), drives->cek());
    }
    ASSERT_TRUE(done);
    std::set<std::string> folders;
    for (const auto& [path, bytes] : items(tree(destination())))
        folders.insert((destination() / fs::path(path).parent_path()).string());
    ASSERT_GT(walker.walk->noOfFiles(), static_cast<int>(folders.size()));
    ASSERT_EQ(lines.size(), folders.size());
    for (const auto& folder : folders)
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& line) { return line.rfind("FOLDER : " + folder + " ||", 0) == 0; }),
            1)
            << folder;
    EXPECT_NE(lines.back().find("Files : " + std::to_string(walker.walk->noOfFiles()) + " ||"), std::string::npos)
        << lines.back();
}

// The walk knows a folder it made, but one taken away while its files are
// exported is made again and the export goes on.
TEST_F(IntegrationExportWalk, DestinationFolderRemovedWhileExportingIsMadeAgain) {
    walker.onProgress = [this](int files) {
        if (files == 1) fs::remove_all(destination());
    };
    ASSERT_TRUE(walker.run(source(), destination(), drives->cek()));
    EXPECT_TRUE(walker.codes.empty());
    const auto want = items(tree(plainService()));
    const auto exported = items(tree(destination()));
    EXPECT_EQ(exported.size(), want.size() - 1);  // all but the first file, removed with its folder
    for (const auto& [path, bytes] : exported) EXPECT_TRUE(want.count(path) && want.at(path) == bytes) << path;
}

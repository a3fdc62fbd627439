// Whole backups onto a real exFAT stick: an image formatted exFAT and mounted
// through FUSE (as a machine without the exFAT kernel module mounts a stick),
// written by the e2e program with the real Picasa and Google Docs modules
// from the loopback stand-ins. Their titles differ only in case, some only in
// their Base64 (the form a protected drive stores names in: "Paris" and
// "PaXis"), and carry characters exFAT refuses; album titles too. Every item
// must land in a file of its own and every album in a folder of its own, on a
// plain and a protected drive; a run killed midway and a plain rerun must
// leave the stick as one uninterrupted run does.
//
// Needs root, /dev/fuse, exfat-fuse, exfatprogs and free loop devices; skipped
// with the reason otherwise.
#include "E2eSupport.h"
#include "ExfatDriveImage.h"
#include "GoogleDocsE2eSupport.h"
#include "KillSupport.h"

#include "common/KTSecurity.h"
#include "platform/MountTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace e2e;

namespace {

const std::string kPassword = "drive password 1";

// The plain name of a drive entry: on a protected drive the encoded part
// decoded (a file's extension is kept in clear).
std::string plainName(const fs::path& name, bool protectedDrive) {
    if (!protectedDrive) return name.string();
    const KTSecurity& security = KTSecurity::sharedInstance();
    if (auto whole = security.pathFromBase64String(name.string())) return *whole;
    if (auto stem = security.pathFromBase64String(name.stem().string())) return *stem + name.extension().string();
    return "?" + name.string();
}

bool isCatalogue(const std::string& plain) {
    return plain == "Data.xml" || plain == "index.htm" || plain == "clone.htm" || plain == "stats.txt";
}

// Bytes as a test message can show them: their first line, size and hash.
std::string label(const std::string& bytes) {
    const std::string firstLine = bytes.substr(0, std::min<std::size_t>(bytes.find('\n'), 60));
    std::string shown;
    for (char c : firstLine) shown += (c >= 0x20 && c < 0x7F) ? c : '.';
    return shown + " (" + std::to_string(bytes.size()) + " bytes, " + std::to_string(std::hash<std::string>{}(bytes)) +
           ")";
}

// Every regular file directly in the folder, catalogues left out, with its
// plain bytes (decrypted on a protected drive), as labels.
std::multiset<std::string> itemBytesIn(const fs::path& folder, bool protectedDrive, const std::string& cek) {
    std::multiset<std::string> out;
    TempDir clear;
    int n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // stats.txt stays in clear on a protected drive.
        if (!entry.is_regular_file() || isCatalogue(entry.path().filename().string()) ||
            isCatalogue(plainName(entry.path().filename(), protectedDrive)))
            continue;
        if (entry.path().filename().string().front() == '.') continue;
        if (!protectedDrive) {
            out.insert(label(readAll(entry.path())));
            continue;
        }
        const fs::path plain = clear / std::to_string(++n);
        if (KTSecurity::sharedInstance().decryptFileV2(entry.path(), plain, std::nullopt, cek, 128))
            out.insert(label(readAll(plain)));
        else
            out.insert("undecryptable " + entry.path().string());
    }
    return out;
}

std::vector<fs::path> foldersIn(const fs::path& folder) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory()) out.push_back(entry.path());
    return out;
}

std::string listing(const fs::path& drive, bool protectedDrive) {
    std::string text;
    for (const auto& file : filesBelow(drive / "Stratoharbor")) {
        std::string plain;
        for (const auto& part : fs::relative(file, drive)) plain += "/" + plainName(part, protectedDrive);
        text += fs::relative(file, drive).string() + " -> " + plain + "\n";
    }
    return text;
}

PicasaStandIn::Options caseBlindAlbums() {
    PicasaStandIn::Options o;
    o.albums = 5;
    o.photosPerAlbum = 14;  // the first album: every untidy title
    o.pageSize = 4;
    o.untidyTitles = true;
    o.albumTitles = {"Summer  ", "SUMMER", "Paris", "PaXis", "Live? <2012>: \"Best\" *|"};
    o.bodyBytes = 20000;  // five pieces of 4 KiB
    return o;
}

class IntegrationExfatDriveE2e : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);  // a killed program's connections go away mid-body
        ExfatDriveImage probe(work / "probe.img", 1 << 20);
        if (auto reason = probe.skipReason()) GTEST_SKIP() << *reason;
        setenv("STRATOHARBOR_E2E_TIMEOUT", "180", 1);
    }

    // A fresh exFAT stick mounted at work/<name>; empty when it could not be
    // mounted (noFreeLoop then tells why).
    fs::path mountStick(const std::string& name) {
        auto stick = std::make_unique<ExfatDriveImage>(work / (name + ".img"), 96u << 20);
        const fs::path mount = work / name;
        if (!stick->mountAt(mount)) {
            noFreeLoop = stick->noFreeLoopDevice();
            mountOutput = stick->output();
            return {};
        }
        EXPECT_TRUE(MountTable::isMountPoint(mount));
        sticks.push_back(std::move(stick));
        return mount;
    }

    bool noFreeLoop = false;
    std::string mountOutput;
    AppCopy app;
    TempDir work;
    // After work: unmounted and detached before its folder goes.
    std::vector<std::unique_ptr<ExfatDriveImage>> sticks;
};

#define MOUNT_STICK(var, name)                                             \
    const fs::path var = mountStick(name);                                 \
    if (var.empty()) {                                                     \
        if (noFreeLoop) GTEST_SKIP() << "no free loop device";             \
        FAIL() << "the exFAT image could not be mounted: " << mountOutput; \
    }

class IntegrationExfatPicasa : public IntegrationExfatDriveE2e {
protected:
    void SetUp() override {
        IntegrationExfatDriveE2e::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(app.hasPicasa()) << "the Picasa bundle is not in the built application folder";
        standIn = std::make_unique<PicasaStandIn>(account);
        standIn->start();
        app.pointAt(*standIn);
        cek = pluginSetting(app.picasaConfig(), "plugin.CEK");
    }

    RunResult run(const fs::path& drive, const std::string& password) {
        return runBackup(app, drive, account, password, work.path());
    }

    // Each album in a folder of its own holding its photos, each in a file of
    // its own with the served bytes, and a folder with their thumbnails and
    // the album's cover.
    void expectEveryAlbumAndPhotoApart(const fs::path& drive, bool protectedDrive) {
        fs::path service;
        // The product's folders are named in clear on every drive.
        for (const auto& folder : foldersIn(drive / "Stratoharbor"))
            if (folder.filename() != "Settings") service = folder;
        ASSERT_FALSE(service.empty());
        std::vector<std::pair<std::multiset<std::string>, std::multiset<std::string>>> held;
        for (const auto& folder : foldersIn(service)) {
            std::multiset<std::string> thumbnails;
            for (const auto& inner : foldersIn(folder)) {
                const auto more = itemBytesIn(inner, protectedDrive, cek);
                thumbnails.insert(more.begin(), more.end());
            }
            held.emplace_back(itemBytesIn(folder, protectedDrive, cek), thumbnails);
        }
        EXPECT_EQ(held.size(), standIn->albums().size()) << "album folders";
        for (const auto& album : standIn->albums()) {
            SCOPED_TRACE("album '" + album.title + "'");
            std::multiset<std::string> photos, thumbnails{label(standIn->coverBody(album.id))};
            for (const auto& item : album.items) {
                if (item.video()) continue;
                photos.insert(label(standIn->mediaBody(album.id, item.id)));
                thumbnails.insert(label(standIn->thumbnailBody(album.id, item.id)));
            }
            const bool found = std::find(held.begin(), held.end(), std::make_pair(photos, thumbnails)) != held.end();
            EXPECT_TRUE(found) << "no folder holds exactly the album's " << photos.size() << " photos and "
                               << thumbnails.size() << " thumbnails";
        }
        if (HasFailure()) ADD_FAILURE() << "the stick holds:\n" << listing(drive, protectedDrive);
    }

    PicasaStandIn::Options account = caseBlindAlbums();
    std::unique_ptr<PicasaStandIn> standIn;
    std::string cek;
};

TEST_F(IntegrationExfatPicasa, EveryAlbumAndPhotoKeepsAFileOfItsOwnPlainAndProtected) {
    for (const std::string& password : {std::string(), kPassword}) {
        SCOPED_TRACE(password.empty() ? "plain stick" : "protected stick");
        MOUNT_STICK(drive, password.empty() ? "plain" : "protected");
        standIn->clearRequests();
        const RunResult first = run(drive, password);
        EXPECT_EQ(first.exitCode, 0) << first.output;
        EXPECT_NE(first.output.find("status=1"), std::string::npos) << first.output;
        expectEveryAlbumAndPhotoApart(drive, !password.empty());
        if (password.empty()) {
            EXPECT_EQ(entriesWithoutTheirFile(drive / "Stratoharbor"), "");
        }
        EXPECT_EQ(hiddenNamesBelow(drive / "Stratoharbor"), "");

        // The rerun finds everything in place: nothing is fetched again.
        const DriveState before = stateOf(drive);
        standIn->clearRequests();
        const RunResult second = run(drive, password);
        EXPECT_EQ(second.exitCode, 0) << second.output;
        EXPECT_TRUE(standIn->requestsUnder(PicasaStandIn::kMediaPrefix).empty())
            << standIn->requestsUnder(PicasaStandIn::kMediaPrefix).size() << " photos fetched again";
        EXPECT_EQ(differences(before, stateOf(drive)), "");
    }
}

// Killed half-way through the second album, then rerun: the stick
// holds what one uninterrupted run onto another stick leaves.
TEST_F(IntegrationExfatPicasa, AKilledRunAndARerunLeaveTheProtectedStickAsOneRun) {
    MOUNT_STICK(reference, "reference");
    ASSERT_EQ(run(reference, kPassword).exitCode, 0);
    const DriveState expected = stateOf(reference);
    ASSERT_FALSE(expected.files.empty());

    MOUNT_STICK(drive, "killed");
    // Answers: the first album's cover, its photos and thumbnails (14 of
    // each), then the second album's: from answer 30 on, the first that is
    // half sent (a photo half-way, a thumbnail, one piece, as it begins).
    auto kill = std::make_shared<KillSwitch>();
    standIn->setMediaProgress([kill](int answer, std::size_t sent, std::size_t size) {
        if (answer >= 30 && sent + 4096 > size / 2) kill->now();
    });
    const fs::path services = work / "services-killed.txt";
    writeAll(services,
             "protected\t" + kPassword + "\nservice\tPicasa\t" + account.accountId + "\t" + account.password + "\n");
    const pid_t child =
        startProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()}, work / "killed.txt");
    kill->child = child;
    EXPECT_EQ(waitFor(child), -SIGKILL) << readAll(work / "killed.txt");
    standIn->setMediaProgress({});
    ASSERT_TRUE(kill->done) << "the run ended before it was killed";

    const RunResult rerun = run(drive, kPassword);
    EXPECT_EQ(rerun.exitCode, 0) << rerun.output;
    EXPECT_EQ(differences(expected, stateOf(drive)), "");
    expectEveryAlbumAndPhotoApart(drive, true);
}

// An album renamed at the service and given a photo: the update run is
// killed as the album's folder rename returns, before its rows follow. The
// rerun finishes the rename: the stick holds what one uninterrupted update
// leaves on another, plain and protected.
TEST_F(IntegrationExfatPicasa, AKillBetweenAnAlbumsFolderRenameAndItsRowsAndARerunLeaveTheStickAsOneUpdate) {
    const auto albums = standIn->albums();
    for (const std::string& password : {std::string(), kPassword}) {
        SCOPED_TRACE(password.empty() ? "plain stick" : "protected stick");
        const std::string kind = password.empty() ? "plain" : "protected";
        MOUNT_STICK(reference, "rename-reference-" + kind);
        MOUNT_STICK(drive, "rename-killed-" + kind);
        standIn->renameAlbum(albums[0].id, albums[0].title);
        ASSERT_EQ(run(reference, password).exitCode, 0);
        ASSERT_EQ(run(drive, password).exitCode, 0);
        standIn->renameAlbum(albums[0].id, "Renamed album");
        PicasaStandIn::Item added = albums[0].items[0];
        added.id += password.empty() ? "8" : "9";
        added.title = "added after the rename.jpg";
        standIn->addItem(albums[0].id, added);

        ASSERT_EQ(run(reference, password).exitCode, 0);
        const DriveState expected = stateOf(reference);
        const fs::path services = work / "services-renamed.txt";
        writeAll(services, (password.empty() ? std::string() : "protected\t" + password + "\n") + "service\tPicasa\t" +
                               account.accountId + "\t" + account.password + "\n");
        {
            const KillAfterFolderRename kill(1);
            const pid_t child = startProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()},
                                             work / "killed.txt");
            EXPECT_EQ(waitFor(child), -SIGKILL) << readAll(work / "killed.txt");
        }
        const RunResult rerun = run(drive, password);
        EXPECT_EQ(rerun.exitCode, 0) << rerun.output;
        EXPECT_EQ(differences(expected, stateOf(drive)), "");
        expectEveryAlbumAndPhotoApart(drive, !password.empty());
    }
}

class IntegrationExfatGoogleDocs : public IntegrationExfatDriveE2e {
protected:
    void SetUp() override {
        IntegrationExfatDriveE2e::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(hasGoogleDocs(app)) << "the Google Docs bundle is not in the built application folder";
        GoogleDocsStandIn::Options options;
        options.bodyBytes = 20000;
        options.exportPause = std::chrono::milliseconds(5);
        standIn = std::make_unique<GoogleDocsStandIn>(options);
        standIn->start();
        pointGoogleDocsAt(app, *standIn);
        cek = pluginSetting(googleDocsConfig(app), "plugin.CEK");
    }

    RunResult run(const fs::path& drive, const std::string& password) {
        return runGoogleDocsBackup(app, drive, "docs.user@example.com", "p&ss=w+rd%1", password, work.path());
    }
    std::size_t exports() const { return standIn->requestsUnder(GoogleDocsStandIn::kExportPath).size(); }

    // Every document in a file of its own in the service folder, with the
    // served bytes.
    void expectEveryDocumentApart(const fs::path& drive, bool protectedDrive) {
        fs::path service;
        // The product's folders are named in clear on every drive.
        for (const auto& folder : foldersIn(drive / "Stratoharbor"))
            if (folder.filename() != "Settings") service = folder;
        ASSERT_FALSE(service.empty());
        std::multiset<std::string> expected;
        for (const auto& d : standIn->documents()) expected.insert(label(standIn->exportBody(d.id)));
        EXPECT_EQ(itemBytesIn(service, protectedDrive, cek), expected);
        if (HasFailure()) ADD_FAILURE() << "the stick holds:\n" << listing(drive, protectedDrive);
    }

    std::unique_ptr<GoogleDocsStandIn> standIn;
    std::string cek;
};

TEST_F(IntegrationExfatGoogleDocs, EveryDocumentKeepsAFileOfItsOwnPlainAndProtected) {
    for (const std::string& password : {std::string(), kPassword}) {
        SCOPED_TRACE(password.empty() ? "plain stick" : "protected stick");
        MOUNT_STICK(drive, password.empty() ? "plain" : "protected");
        const RunResult first = run(drive, password);
        EXPECT_EQ(first.exitCode, 0) << first.output;
        EXPECT_NE(first.output.find("status=1"), std::string::npos) << first.output;
        expectEveryDocumentApart(drive, !password.empty());

        const DriveState before = stateOf(drive);
        standIn->clearRequests();
        const RunResult second = run(drive, password);
        EXPECT_EQ(second.exitCode, 0) << second.output;
        EXPECT_EQ(exports(), 0u) << "documents fetched again";
        EXPECT_EQ(differences(before, stateOf(drive)), "");
    }
}

// Killed while the sixth export streams, then rerun: the stick holds what one
// uninterrupted run onto another stick leaves.
TEST_F(IntegrationExfatGoogleDocs, AKilledRunAndARerunLeaveTheProtectedStickAsOneRun) {
    MOUNT_STICK(reference, "reference");
    ASSERT_EQ(run(reference, kPassword).exitCode, 0);
    const DriveState expected = stateOf(reference);
    ASSERT_FALSE(expected.files.empty());

    MOUNT_STICK(drive, "killed");
    standIn->clearRequests();
    const fs::path services = work / "services-killed.txt";
    writeAll(services, "protected\t" + kPassword + "\nservice\tGoogle Docs\tdocs.user@example.com\tp&ss=w+rd%1\n");
    const pid_t child =
        startProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()}, work / "killed.txt");
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (exports() < 6 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(child, SIGKILL);
    EXPECT_EQ(waitFor(child), -SIGKILL) << readAll(work / "killed.txt");

    const RunResult rerun = run(drive, kPassword);
    EXPECT_EQ(rerun.exitCode, 0) << rerun.output;
    EXPECT_EQ(differences(expected, stateOf(drive)), "");
    expectEveryDocumentApart(drive, true);
}

}  // namespace

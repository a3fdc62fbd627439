// The run's catalogue of the device file service on real temp-folder drives:
// entries kept in memory and journaled, Data.xml and the pages rewritten when
// the new entries reach a share of the folder, journals of interrupted runs
// replayed. The files must end with the bytes that rewriting everything for
// every entry gives.
#include "common/HostService.h"

#include "common/DataXmlDocument.h"
#include "common/IndexPageRenderer.h"
#include "common/KTSecurity.h"
#include "CommonSeams.h"
#include "DataXmlTestReader.h"
#include "MountedFolder.h"
#include "PageText.h"
#include "platform/AppPaths.h"
#include "platform/Crypto.h"
#include "platform/VolumeSpace.h"
#include "PlatformSeams.h"
#include "ProcessStatus.h"
#include "TempDir.h"
#include "TestClock.h"
#include "utility/ExportData.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kCEK = "5B0E2C7A-1D3F-4A8B-9C6D-E2F1A0B9C8D7";

std::string templatePath() { return (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string(); }

// The write every entry got before the catalogue: read Data.xml from the
// drive, merge, write it and rebuild the pages from the merged text.
KTResult referenceWrite(HostService& service, const std::string& path, const std::string& entryText) {
    if (!service.isFileExists(path)) service.replaceFileContents(path, std::string(DataXmlDocument::kNewFileText));
    KTResult failed;
    failed.setStatusCode(0);
    std::optional<std::string> text = service.readFileContents(path);
    if (!text) return failed;
    std::optional<DataXmlDocument> doc = DataXmlDocument::parse(*text, nullptr);
    if (!doc || !doc->mergeEntry(entryText, nullptr)) return failed;
    const std::string merged = doc->toString();
    KTResult written = service.replaceFileContents(path, merged);
    if (written.statusCode() != 1) return written;
    std::optional<std::string> type = doc->templateType();
    if (!type) return written;
    std::ifstream in(templatePath(), std::ios::binary);
    const std::string templateText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string page =
        pageText(templateText, merged, path, service.mountpoint(), IndexPageRenderer::rowForTemplateType(*type));
    std::vector<std::string> names{"index"};
    if (IndexPageRenderer::hasClonePage(*type)) names.push_back("clone");
    const std::string folder = path.substr(0, path.rfind('/'));
    for (std::string name : names) {
        if (service.isDeviceLocked()) name = *KTSecurity::sharedInstance().pathToBase64String(name);
        KTResult pageWritten = service.replaceFileContents(folder + "/" + name + ".htm", page);
        if (pageWritten.statusCode() != 1) return pageWritten;
    }
    return written;
}

// Every file below the folder by its relative path, with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& top) {
    std::map<std::string, std::string> out;
    for (const auto& item : fs::recursive_directory_iterator(top)) {
        if (item.is_regular_file()) out[item.path().lexically_relative(top).string()] = readTextFile(item.path());
    }
    return out;
}

std::string media(const std::string& id, const std::string& name) {
    return "<entry id=\"" + id + "\" template=\"Media\">\n  <physicalFileName><![CDATA[" + id +
           ".jpg]]></physicalFileName>\n\t<name><![CDATA[" + name + "]]></name>\n  <tags> </tags>\n</entry>";
}

struct Step {
    std::string folder;  // below the service folder ("" for the service folder itself)
    std::string entry;
};

// Two folders written alternately, as a photo service writes an album and
// its own folder: blanks inside entries, CDATA, character references,
// non-ASCII text, ids replaced (the first entry too, once by an entry that
// leaves the folder without a template type), entries without id; enough
// entries for the album to be rewritten in the middle of the run.
std::vector<Step> mixedSteps() {
    std::vector<Step> steps;
    for (int i = 0; i < 72; ++i) {
        steps.push_back({"Album", media("p" + std::to_string(i), "Zürich 東京 &amp; <b> #" + std::to_string(i))});
        steps.push_back({"", "<entry id=\"album\" template=\"Folder\" items=\"" + std::to_string(i + 1) +
                                 "\">\n<name>Album &#233;t&#xE9;</name>\n<latestUpdatedItem><![CDATA[p" +
                                 std::to_string(i) + "]]></latestUpdatedItem>\n</entry>"});
    }
    steps.push_back({"Album", media("p3", "replaced")});
    steps.push_back({"Album", "<entry template=\"Media\"><name>no id</name></entry>"});
    steps.push_back({"Album", "<entry template=\"Media\"><name>no id</name></entry>"});
    steps.push_back({"Other", "<entry id=\"o1\" template=\"File\" x=\"a&#10;b\"><name>first</name></entry>"});
    steps.push_back({"Other", "<entry id=\"o2\"><name>no template</name></entry>"});
    steps.push_back({"Other", "<entry id=\"o3\" template=\"File\"><name>third</name></entry>"});
    // The first entry goes to the end: the one without a template type
    // becomes first, and the page keeps what it last showed.
    steps.push_back({"Other", "<entry id=\"o1\" template=\"File\"><name>moved</name></entry>"});
    steps.push_back({"Album", media("p0", "first one replaced")});
    steps.push_back({"Mail", "<entry id=\"m1\" template=\"GMailMessage\"><subject> </subject></entry>"});
    steps.push_back({"Mail", "<entry id=\"m2\" template=\"GMailMessage\">\n\n<subject>x</subject>\n</entry>"});
    return steps;
}

class Drive {
public:
    explicit Drive(bool locked) : m_locked(locked) {
        fs::create_directories(serviceFolder());
        for (const char* name : {"Album", "Other", "Mail"}) fs::create_directories(folderOf(name));
    }
    std::shared_ptr<HostService> service() const {
        return std::make_shared<HostService>(kCEK, m_temp.path().string(), m_locked, templatePath());
    }
    fs::path serviceFolder() const { return m_temp / "Stratoharbor" / "Picasa"; }
    fs::path folderOf(const std::string& folder) const {
        if (folder.empty()) return serviceFolder();
        return serviceFolder() / (m_locked ? *KTSecurity::sharedInstance().pathToBase64String(folder) : folder);
    }
    std::string dataPath(const std::string& folder) const {
        return (folderOf(folder) / (m_locked ? "RGF0YQ==.xml" : "Data.xml")).string();
    }
    fs::path journal(const std::string& folder) const {
        return folderOf(folder) / (m_locked ? ".RGF0YQ==-journal" : ".Data-journal");
    }
    std::string plain(const fs::path& file) const {
        const std::string raw = readTextFile(file);
        if (!m_locked) return raw;
        auto text = KTSecurity::sharedInstance().decryptedDataV2(Crypto::toBytes(raw), std::nullopt, kCEK, 128, 1);
        return text ? Crypto::toString(*text) : "<does not decrypt>";
    }
    std::map<std::string, std::string> files() const { return filesBelow(serviceFolder()); }

private:
    bool m_locked;
    TempDir m_temp;
    MountedFolder m_mounted{m_temp.path()};
};

class DataXmlCatalogue : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { m_recheckDelaySeam.emplace(0ms); }
    void TearDown() override {
        m_recheckDelaySeam.reset();
        m_volumeSpaceQuerySeam.reset();
    }
    bool locked() const { return GetParam(); }

    // The reference drive after the steps, written entry by entry.
    std::map<std::string, std::string> referenceFiles(const std::vector<Step>& steps) {
        Drive reference(locked());
        auto service = reference.service();
        for (const auto& step : steps) {
            EXPECT_EQ(referenceWrite(*service, reference.dataPath(step.folder), step.entry).statusCode(), 1);
        }
        return reference.files();
    }

    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    ScopedClock clockScope{clock};

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
    std::optional<ScopedVolumeSpaceQuery> m_volumeSpaceQuerySeam;
};

INSTANTIATE_TEST_SUITE_P(Drives, DataXmlCatalogue, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Protected" : "Unprotected"; });

}  // namespace

TEST_P(DataXmlCatalogue, TheRunEndsWithTheBytesOfAPerEntryRewrite) {
    const auto steps = mixedSteps();
    // However far apart the writes come.
    for (auto spacing : {0ms, 300ms, 1000ms}) {
        Drive drive(locked());
        auto service = drive.service();
        for (const auto& step : steps) {
            clock->advance(spacing);
            KTResult result = service->writeDataFile(drive.dataPath(step.folder), step.entry, step.entry.size());
            ASSERT_EQ(result.statusCode(), 1) << result.toString();
        }
        ASSERT_EQ(service->flushDataFiles().statusCode(), 1);
        // Same files, same bytes, and no journal left.
        EXPECT_EQ(drive.files(), referenceFiles(steps)) << spacing.count() << " ms apart";
    }
}

TEST_P(DataXmlCatalogue, RewritesWhenNewEntriesReachAShareOfTheFolderAndWhenTheRunLeavesIt) {
    Drive drive(locked());
    const std::string album = drive.dataPath("Album");
    // The album holds 400 entries before the run.
    std::string seeded(DataXmlDocument::kNewFileText);
    std::string entries;
    std::vector<std::pair<std::string, std::string>> expected;
    for (int i = 0; i < 400; ++i) {
        const std::string id = "s" + std::to_string(i);
        entries += media(id, id);
        expected.emplace_back(id, id);
    }
    seeded.insert(seeded.find("</ItemData>"), entries);
    auto service = drive.service();
    ASSERT_EQ(service->replaceFileContents(album, seeded).statusCode(), 1);

    struct Step {
        const char* why;
        std::string folder;
        int entries;
        std::size_t onDrive;  // entries in the folder's Data.xml afterwards
        bool journal;         // the folder's journal afterwards
    };
    const std::vector<Step> steps = {
        {"the folder's first entry of the run is written at once", "Album", 1, 401, false},
        {"an hour later, 400 new entries stay below the 401 it held", "Album", 400, 401, true},
        {"the 401st reaches it", "Album", 1, 802, false},
        {"801 stay below 802", "Album", 801, 802, true},
        {"the service folder is above the album: the run has not left it", "", 1, 1, false},
        {"the 802nd reaches 802", "Album", 1, 1604, false},
        {"a new folder's first entry", "Other", 1, 1, false},
        {"a small folder waits for at least 64 new entries", "Other", 63, 1, true},
        {"the 64th", "Other", 1, 65, false},
        {"back in the album, the run has left the other folder", "Album", 3, 1605, true},
    };
    int next = 0;
    for (const auto& step : steps) {
        clock->advance(std::chrono::hours(1));
        const std::string path = drive.dataPath(step.folder);
        for (int i = 0; i < step.entries; ++i) {
            const std::string id = "n" + std::to_string(next++);
            ASSERT_EQ(service->writeDataFile(path, media(id, id), 0).statusCode(), 1) << step.why;
            if (step.folder == "Album") expected.emplace_back(id, id);
        }
        EXPECT_EQ(dataXmlEntries(drive.plain(path)).size(), step.onDrive) << step.why;
        EXPECT_EQ(fs::exists(drive.journal(step.folder)), step.journal) << step.why;
    }
    EXPECT_EQ(dataXmlEntries(drive.plain(drive.dataPath("Other"))).size(), 65u);
    EXPECT_FALSE(fs::exists(drive.journal("Other")));

    // Killed between two rewrites: the journal holds what Data.xml lacks,
    // and the next run loses none of it.
    service.reset();
    auto rerun = drive.service();
    rerun->replayDataFileJournals(drive.serviceFolder().string());
    EXPECT_FALSE(fs::exists(drive.journal("Album")));
    EXPECT_EQ(dataXmlEntries(drive.plain(album)), expected);
}

TEST_P(DataXmlCatalogue, AJournalLeftByAKilledRunIsReplayedWithItsIdsReplaced) {
    Drive drive(locked());
    const std::string album = drive.dataPath("Album");
    // The service folder is above the album: both stay open in one run.
    const std::string other = drive.dataPath("");
    {
        // The "killed" run: entries journaled, the service gone without the
        // end of the run.
        auto killed = drive.service();
        for (const auto& id : {"k1", "k2", "k3"})
            ASSERT_EQ(killed->writeDataFile(album, media(id, id), 0).statusCode(), 1);
        for (const auto& id : {"o1", "o2"}) ASSERT_EQ(killed->writeDataFile(other, media(id, id), 0).statusCode(), 1);
    }
    EXPECT_EQ(dataXmlEntries(drive.plain(album)).size(), 1u);
    ASSERT_TRUE(fs::exists(drive.journal("Album")));
    ASSERT_TRUE(fs::exists(drive.journal("")));
    // A record cut short by the kill costs only that record.
    {
        std::ofstream tail(drive.journal("Album"), std::ios::binary | std::ios::app);
        tail << "E 999 00";
    }

    auto rerun = drive.service();
    // Opening the album replays it; the rerun's entry replaces k2.
    ASSERT_EQ(rerun->writeDataFile(album, media("k2", "again"), 0).statusCode(), 1);
    EXPECT_FALSE(fs::exists(drive.journal("Album")));
    // A folder the rerun does not write to is replayed at the start of it.
    rerun->replayDataFileJournals(drive.serviceFolder().string());
    EXPECT_FALSE(fs::exists(drive.journal("")));
    ASSERT_EQ(rerun->flushDataFiles().statusCode(), 1);

    EXPECT_EQ(dataXmlEntries(drive.plain(album)),
              (std::vector<std::pair<std::string, std::string>>{{"k1", "k1"}, {"k3", "k3"}, {"k2", "again"}}));
    EXPECT_EQ(drive.files(), referenceFiles({{"Album", media("k1", "k1")},
                                             {"Album", media("k2", "k2")},
                                             {"Album", media("k3", "k3")},
                                             {"", media("o1", "o1")},
                                             {"", media("o2", "o2")},
                                             {"Album", media("k2", "again")}}));
}

// The start of a run walks the service folder once: the temporaries' sweep
// lists what stays, and the journals are replayed from that listing, also
// when one of them went meanwhile.
TEST_P(DataXmlCatalogue, JournalsAreReplayedFromTheListingTheTemporariesSweepMade) {
    Drive drive(locked());
    const std::string album = drive.dataPath("Album");
    const std::string top = drive.dataPath("");
    {
        auto killed = drive.service();
        for (const auto& id : {"k1", "k2"}) ASSERT_EQ(killed->writeDataFile(album, media(id, id), 0).statusCode(), 1);
        for (const auto& id : {"o1", "o2"}) ASSERT_EQ(killed->writeDataFile(top, media(id, id), 0).statusCode(), 1);
    }
    ASSERT_TRUE(fs::exists(drive.journal("Album")));
    ASSERT_TRUE(fs::exists(drive.journal("")));
    const fs::path leftover = drive.folderOf("Album") / ".photo.jpg.0123456789ab.tmp";
    std::ofstream(leftover) << "cut";

    auto rerun = drive.service();
    HostService::FolderListing listing;
    EXPECT_EQ(rerun->removeStaleTemporaries(drive.serviceFolder().string(), std::nullopt, &listing), 1);
    EXPECT_FALSE(fs::exists(leftover));
    std::vector<std::string> listed;
    for (const std::string& relative : listing.files) listed.push_back((drive.serviceFolder() / relative).string());
    for (const fs::path& file : {drive.journal("Album"), drive.journal("")})
        EXPECT_NE(std::find(listed.begin(), listed.end(), file.string()), listed.end()) << file;
    EXPECT_EQ(std::find(listed.begin(), listed.end(), leftover.string()), listed.end());

    // The album's journal went before the sweep (its folder was opened).
    ASSERT_EQ(rerun->writeDataFile(album, media("k3", "k3"), 0).statusCode(), 1);
    EXPECT_FALSE(fs::exists(drive.journal("Album")));
    rerun->replayDataFileJournals(drive.serviceFolder().string(), &listing);
    EXPECT_FALSE(fs::exists(drive.journal("")));
    ASSERT_EQ(rerun->flushDataFiles().statusCode(), 1);
    EXPECT_EQ(dataXmlEntries(drive.plain(album)),
              (std::vector<std::pair<std::string, std::string>>{{"k1", "k1"}, {"k2", "k2"}, {"k3", "k3"}}));
    EXPECT_EQ(dataXmlEntries(drive.plain(top)),
              (std::vector<std::pair<std::string, std::string>>{{"o1", "o1"}, {"o2", "o2"}}));
}

TEST_P(DataXmlCatalogue, AJournalAlreadyWrittenIntoDataXmlIsDropped) {
    Drive drive(locked());
    const std::string album = drive.dataPath("Album");
    const fs::path kept = drive.folderOf("") / "kept-journal";
    {
        auto service = drive.service();
        ASSERT_EQ(service->writeDataFile(album, media("a", "A"), 0).statusCode(), 1);
        ASSERT_EQ(service->writeDataFile(album, media("b", "B"), 0).statusCode(), 1);
        ASSERT_EQ(service->writeDataFile(album, media("a", "A2"), 0).statusCode(), 1);
        fs::copy_file(drive.journal("Album"), kept);
        ASSERT_EQ(service->flushDataFiles().statusCode(), 1);
    }
    // Stopped between the rewrite and the journal's removal.
    fs::rename(kept, drive.journal("Album"));
    const auto before = drive.files();

    auto rerun = drive.service();
    rerun->replayDataFileJournals(drive.serviceFolder().string());
    EXPECT_FALSE(fs::exists(drive.journal("Album")));
    auto after = before;
    after.erase(drive.journal("Album").lexically_relative(drive.serviceFolder()).string());
    EXPECT_EQ(drive.files(), after);
    EXPECT_EQ(dataXmlEntries(drive.plain(album)),
              (std::vector<std::pair<std::string, std::string>>{{"b", "B"}, {"a", "A2"}}));
}

TEST_P(DataXmlCatalogue, ADriveGoneOrFullRefusesTheNextEntry) {
    {
        Drive drive(locked());
        auto service = drive.service();
        ASSERT_EQ(service->writeDataFile(drive.dataPath("Album"), media("a", "A"), 0).statusCode(), 1);
        ASSERT_EQ(service->writeDataFile(drive.dataPath("Album"), media("b", "B"), 0).statusCode(), 1);
        m_volumeSpaceQuerySeam.emplace([](const fs::path&) {
            return std::optional<VolumeInfo>(VolumeInfo{1'000'000'000, 0});
        });
        KTResult full = service->writeDataFile(drive.dataPath("Album"), media("c", "C"), 0);
        EXPECT_EQ(full.statusCode(), -1);
        EXPECT_EQ(full.errorMessage().rfind("154_", 0), 0u) << full.errorMessage();
        m_volumeSpaceQuerySeam.reset();
    }
    Drive drive(locked());
    auto service = drive.service();
    ASSERT_EQ(service->writeDataFile(drive.dataPath("Album"), media("a", "A"), 0).statusCode(), 1);
    ASSERT_EQ(service->writeDataFile(drive.dataPath("Album"), media("b", "B"), 0).statusCode(), 1);
    fs::remove_all(service->mountpoint());
    KTResult gone = service->writeDataFile(drive.dataPath("Album"), media("c", "C"), 0);
    EXPECT_EQ(gone.statusCode(), -1);
    EXPECT_EQ(gone.errorMessage().rfind("153_", 0), 0u) << gone.errorMessage();
    EXPECT_NE(service->flushDataFiles().statusCode(), 1);
    EXPECT_FALSE(fs::exists(service->mountpoint()));
}

TEST_P(DataXmlCatalogue, TheJournalIsNotCountedByTheExportWalk) {
    Drive drive(locked());
    auto service = drive.service();
    ASSERT_EQ(service->writeDataFile(drive.dataPath("Album"), media("a", "A"), 0).statusCode(), 1);
    const std::int64_t withoutJournal = ExportData().getSize(drive.serviceFolder(), "", true);
    ASSERT_EQ(service->writeDataFile(drive.dataPath("Album"), media("b", "B"), 0).statusCode(), 1);
    ASSERT_TRUE(fs::exists(drive.journal("Album")));
    EXPECT_GT(fs::file_size(drive.journal("Album")), 0u);
    EXPECT_EQ(ExportData().getSize(drive.serviceFolder(), "", true), withoutJournal);
}

// The drive is synced before a commit only while some journal holds entries
// its folder's Data.xml lacks on the drive, or item files were closed: a
// journal rewritten into a synced Data.xml needs no second sync.
TEST_P(DataXmlCatalogue, ASyncIsMadeOnlyForWhatNoSyncedRewriteHolds) {
    Drive drive(locked());
    auto service = drive.service();
    const std::string album = drive.dataPath("Album");
    // The syncs the commit's syncWrites adds to those the rewrites made.
    const auto syncAndCount = [&] {
        const std::size_t before = service->syncsMade();
        EXPECT_TRUE(service->syncWrites());
        return service->syncsMade() - before;
    };
    EXPECT_EQ(syncAndCount(), 0u) << "nothing written";
    // The run's first entry is rewritten (and synced) at once.
    ASSERT_EQ(service->writeDataFile(album, media("a1", "one"), 0).statusCode(), 1);
    EXPECT_EQ(syncAndCount(), 0u) << "the first entry is in the synced Data.xml";
    // The next one is only journaled: the drive is synced for it, once.
    ASSERT_EQ(service->writeDataFile(album, media("a2", "two"), 0).statusCode(), 1);
    ASSERT_TRUE(fs::exists(drive.journal("Album")));
    EXPECT_EQ(syncAndCount(), 1u) << "a journaled entry";
    EXPECT_EQ(syncAndCount(), 0u) << "nothing new";
    // Journaled, then rewritten at the end of the run before the sync.
    ASSERT_EQ(service->writeDataFile(album, media("a3", "three"), 0).statusCode(), 1);
    ASSERT_EQ(service->flushDataFiles().statusCode(), 1);
    EXPECT_EQ(syncAndCount(), 0u) << "the journal was rewritten into a synced Data.xml";
    // Journaled in two folders within a second of the last rewrite: synced.
    ASSERT_EQ(service->writeDataFile(album, media("a4", "four"), 0).statusCode(), 1);
    ASSERT_EQ(service->writeDataFile(album, media("a5", "five"), 0).statusCode(), 1);
    ASSERT_TRUE(fs::exists(drive.journal("Album")));
    ASSERT_EQ(service->writeDataFile(drive.dataPath(""), media("s1", "root"), 0).statusCode(), 1);
    ASSERT_TRUE(fs::exists(drive.journal(""))) << "the service folder's first entry waits for the next batch";
    EXPECT_EQ(syncAndCount(), 1u) << "neither journal was rewritten";
    // A second later the next entry brings the batch: its sync covers the
    // album's journal too.
    clock->advance(1s);
    ASSERT_EQ(service->writeDataFile(drive.dataPath(""), media("s2", "root two"), 0).statusCode(), 1);
    ASSERT_FALSE(fs::exists(drive.journal("")));
    ASSERT_TRUE(fs::exists(drive.journal("Album")));
    EXPECT_EQ(syncAndCount(), 0u) << "the batch's sync took the album's journal with it";
    // An item file closed.
    KTResult created = service->createFile((drive.folderOf("Album") / "item.bin").string());
    ASSERT_EQ(created.statusCode(), 1);
    auto record = std::make_shared<FileHandle>(std::any_cast<PlatformFileHandle>(created.extra()),
                                               (drive.folderOf("Album") / "item.bin").string());
    const Crypto::Bytes bytes(100, 7);
    KTResult written = service->writeFileV2(record, bytes, static_cast<std::int64_t>(bytes.size()), true, nullptr);
    ASSERT_EQ(written.statusCode(), 1);
    record = std::any_cast<std::shared_ptr<FileHandle>>(written.extra());
    ASSERT_EQ(service->closeFile(record->handle()).statusCode(), 1);
    EXPECT_EQ(syncAndCount(), 1u) << "an item file";
    // The entries all reached their Data.xml.
    ASSERT_EQ(service->flushDataFiles().statusCode(), 1);
    EXPECT_EQ(dataXmlEntries(drive.plain(album)).size(), 5u);
}

// A run that writes a folder's entries again unchanged (a rerun that found
// nothing new) leaves its Data.xml and page as the drive holds them: they
// are not replaced, and nothing needs syncing for them. A changed entry, or
// a page gone, is written as before.
TEST_P(DataXmlCatalogue, EntriesWrittenAgainUnchangedLeaveTheFilesAlone) {
    Drive drive(locked());
    const std::string album = drive.dataPath("Album");
    const fs::path data = album;
    const fs::path page = drive.folderOf("Album") / (locked() ? "aW5kZXg=.htm" : "index.htm");
    // A second name for a file, outside the service folder: a file left
    // alone keeps both names, a file replaced by rename leaves the second
    // one behind (inode numbers may be handed out again, links may not).
    const fs::path keptRoot = drive.serviceFolder().parent_path().parent_path();
    const auto keep = [&](const fs::path& file, const char* name) {
        fs::remove(keptRoot / name);
        fs::create_hard_link(file, keptRoot / name);
    };
    const auto links = [](const fs::path& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? st.st_nlink : 0;
    };
    const auto run = [&](const std::vector<std::pair<std::string, std::string>>& entries) {
        auto service = drive.service();
        for (const auto& [id, name] : entries)
            EXPECT_EQ(service->writeDataFile(album, media(id, name), 0).statusCode(), 1);
        EXPECT_EQ(service->flushDataFiles().statusCode(), 1);
        EXPECT_TRUE(service->syncWrites());
        return service->syncsMade();
    };
    const std::vector<std::pair<std::string, std::string>> entries = {{"p1", "one"}, {"p2", "two"}, {"p3", "three"}};
    run(entries);
    ASSERT_TRUE(fs::exists(page));
    const auto files = drive.files();
    keep(data, "kept-data");
    keep(page, "kept-page");

    EXPECT_EQ(run(entries), 0u) << "the same entries again";
    EXPECT_EQ(drive.files(), files);
    EXPECT_EQ(links(data), 2u) << "Data.xml left alone";
    EXPECT_EQ(links(page), 2u) << "the page left alone";
    EXPECT_FALSE(fs::exists(drive.journal("Album")));

    // One entry changed: both files are replaced with the new text.
    run({{"p1", "one"}, {"p2", "renamed"}, {"p3", "three"}});
    EXPECT_EQ(links(data), 1u) << "Data.xml replaced";
    EXPECT_EQ(links(page), 1u) << "the page replaced";
    EXPECT_NE(drive.plain(album).find("renamed"), std::string::npos);
    // The page gone, the same entries again: the page is written back.
    const auto afterChange = drive.files();
    fs::remove(page);
    run({{"p1", "one"}, {"p2", "renamed"}, {"p3", "three"}});
    EXPECT_EQ(drive.files(), afterChange);
}

// A large folder of mail (two pages, each larger than the catalogue's text)
// is written out beside its text with buffers, not with its pages built in
// memory, on either kind of drive; the pages still get the whole bytes.
TEST_P(DataXmlCatalogue, ALargeFolderIsWrittenOutWithoutItsPagesInMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
#else
    Drive drive(locked());
    const std::string mail = drive.dataPath("Mail");
    const auto entry = [](int n) {
        return "<entry id=\"m" + std::to_string(n) + "\" template=\"GMailMessage\"><subject><![CDATA[it's <b>" +
               std::to_string(n) + "</b>]]></subject></entry>";
    };
    int seededEntries = 0;
    {
        std::string seeded(DataXmlDocument::kNewFileText);
        std::string entries;
        for (; entries.size() < 16u << 20; ++seededEntries) entries += entry(seededEntries);
        seeded.insert(seeded.find("</ItemData>"), entries);
        ASSERT_EQ(drive.service()->replaceFileContents(mail, seeded).statusCode(), 1);
    }
    const auto figures = measuredInChild([&]() -> std::optional<std::pair<long, long>> {
        auto service = drive.service();
        // The first entry opens the folder (its text is read) and is
        // written out at once; the second waits for the end of the run.
        if (service->writeDataFile(mail, entry(-1), 0).statusCode() != 1) return std::nullopt;
        if (service->writeDataFile(mail, entry(-2), 0).statusCode() != 1) return std::nullopt;
        if (!resetPeakRss()) return std::nullopt;
        const long before = statusKiB("VmRSS");
        if (service->flushDataFiles().statusCode() != 1) return std::nullopt;
        const long after = statusKiB("VmHWM");
        if (before <= 0 || after <= 0) return std::nullopt;
        return std::pair<long, long>(after - before, 0);
    });
    ASSERT_TRUE(figures) << "the measured run failed";

    const std::string text = drive.plain(mail);
    EXPECT_EQ(dataXmlEntries(text).size(), static_cast<std::size_t>(seededEntries + 2));
    std::ifstream in(templatePath(), std::ios::binary);
    const std::string templateText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string page = pageText(templateText, text, mail, drive.service()->mountpoint(),
                                      IndexPageRenderer::rowForTemplateType("gmailmessage"));
    for (std::string name : {"index", "clone"}) {
        if (locked()) name = *KTSecurity::sharedInstance().pathToBase64String(name);
        EXPECT_TRUE(drive.plain(drive.folderOf("Mail") / (name + ".htm")) == page) << name;
    }
    const long pageKiB = static_cast<long>(page.size() / 1024);
    RecordProperty("grownKiB", std::to_string(figures->first));
    ASSERT_GT(pageKiB, 16 * 1024);
    // Before, both pages were held at once, and the bytes they came from.
    EXPECT_LT(figures->first, pageKiB / 4) << "grew by " << figures->first << " KiB; page of " << pageKiB << " KiB";
#endif
}

// A run through many folders, a few entries each (album after album): the
// catalogue's syncs follow the seconds the run takes, not the folders it
// touches. Commits come once a second, as the grouped rows make them.
TEST_P(DataXmlCatalogue, ARunThroughManyFoldersSyncsByTheSecondNotByTheFolder) {
    struct Case {
        int folders;
        int entries;
    };
    constexpr auto kSpacing = 10ms;
    for (const Case& run : {Case{80, 4}, Case{20, 16}, Case{320, 1}}) {
        SCOPED_TRACE(std::to_string(run.folders) + " folders of " + std::to_string(run.entries));
        Drive drive(locked());
        auto service = drive.service();
        Clock::SteadyTime lastCommit = Clock::steady();
        for (int f = 0; f < run.folders; ++f) {
            const std::string name = "Album " + std::to_string(f);
            fs::create_directories(drive.folderOf(name));
            for (int e = 0; e < run.entries; ++e) {
                clock->advance(kSpacing);
                const std::string id = std::to_string(f) + "-" + std::to_string(e);
                ASSERT_EQ(service->writeDataFile(drive.dataPath(name), media(id, id), 0).statusCode(), 1);
                if (Clock::steady() - lastCommit >= 1s) {
                    ASSERT_TRUE(service->syncWrites());
                    lastCommit = Clock::steady();
                }
            }
        }
        ASSERT_EQ(service->flushDataFiles().statusCode(), 1);
        ASSERT_TRUE(service->syncWrites());
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(run.folders * run.entries * kSpacing).count();
        // A second holds at most one batch (two syncs) and one commit; the
        // run's first batch and its end add theirs.
        EXPECT_LE(service->syncsMade(), static_cast<std::size_t>(3 * (seconds + 2)));
        for (int f = 0; f < run.folders; ++f) {
            const std::string name = "Album " + std::to_string(f);
            EXPECT_EQ(dataXmlEntries(drive.plain(drive.dataPath(name))).size(), static_cast<std::size_t>(run.entries))
                << name;
            EXPECT_FALSE(fs::exists(drive.journal(name))) << name;
        }
    }
}

// Killed at a step of a batch (as a temporary is made, as a file takes its
// name, as a journal goes), a run leaves a drive on which the next run reads
// back every entry the killed one was given, with no journal or temporary
// left over.
TEST_P(DataXmlCatalogue, AKillAtAnyStepOfABatchLosesNoEntry) {
    struct Point {
        const char* what;
        std::uint32_t mask;
        std::string suffix;  // of the file's name
        int nth;
    };
    const std::vector<Point> points = {
        {"as the first temporary is made", IN_CREATE, ".tmp", 1},
        {"as a later batch's temporary is made", IN_CREATE, ".tmp", 9},
        {"as the first file takes its name", IN_MOVED_TO, "", 1},
        {"as a later file takes its name", IN_MOVED_TO, "", 8},
        {"as the first journal goes", IN_DELETE, std::string(HostService::kJournalSuffix), 1},
        {"as a later journal goes", IN_DELETE, std::string(HostService::kJournalSuffix), 5},
    };
    for (const Point& point : points) {
        SCOPED_TRACE(point.what);
        Drive drive(locked());
        std::vector<std::string> names;
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        for (int f = 0; f < 12; ++f) {
            names.push_back("Album " + std::to_string(f));
            fs::create_directories(drive.folderOf(names.back()));
            ASSERT_GE(
                ::inotify_add_watch(watch, drive.folderOf(names.back()).c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE),
                0);
        }
        int acks[2];
        ASSERT_EQ(::pipe2(acks, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The run: each entry it was given is told to the test.
            ::close(acks[0]);
            auto service = drive.service();
            for (const std::string& name : names) {
                for (int e = 0; e < 6; ++e) {
                    clock->advance(150ms);
                    const std::string id = name + "#" + std::to_string(e);
                    if (service->writeDataFile(drive.dataPath(name), media(id, id), 0).statusCode() != 1) ::_exit(2);
                    const std::string line = id + "\n";
                    if (::write(acks[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(3);
                }
            }
            ::_exit(service->flushDataFiles().statusCode() == 1 ? 0 : 4);
        }
        ::close(acks[1]);
        int seen = 0;
        bool killed = false;
        bool ended = false;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!killed && !ended && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{watch, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) {
                ended = ::waitpid(child, &status, WNOHANG) == child;
                continue;
            }
            alignas(inotify_event) char events[8192];
            const ssize_t got = ::read(watch, events, sizeof events);
            for (ssize_t at = 0; at < got && !killed;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                const std::string name = event->len ? event->name : "";
                if ((event->mask & point.mask) && name.size() >= point.suffix.size() &&
                    name.compare(name.size() - point.suffix.size(), point.suffix.size(), point.suffix) == 0 &&
                    ++seen == point.nth) {
                    ::kill(child, SIGKILL);
                    killed = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (!ended) {
            if (!killed) ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        ::close(watch);
        EXPECT_TRUE(killed) << "the run ended before the point, status " << status;
        std::string given;
        char buffer[4096];
        for (ssize_t n; (n = ::read(acks[0], buffer, sizeof buffer)) > 0;)
            given.append(buffer, static_cast<std::size_t>(n));
        ::close(acks[0]);
        // The first batch comes with the run's first entry.
        if (point.nth > 1) {
            EXPECT_FALSE(given.empty());
        }

        // The next run's start: leftovers swept, journals replayed.
        auto rerun = drive.service();
        rerun->removeStaleTemporaries(drive.serviceFolder().string());
        rerun->replayDataFileJournals(drive.serviceFolder().string());
        std::map<std::string, std::set<std::string>> onDrive;
        for (const std::string& name : names) {
            EXPECT_FALSE(fs::exists(drive.journal(name))) << name;
            if (!fs::exists(drive.dataPath(name))) continue;
            for (const auto& [id, text] : dataXmlEntries(drive.plain(drive.dataPath(name)))) onDrive[name].insert(id);
        }
        std::istringstream lines(given);
        for (std::string id; std::getline(lines, id);) {
            const std::string name = id.substr(0, id.find('#'));
            EXPECT_EQ(onDrive[name].count(id), 1u) << id << " lost";
        }
        for (const auto& [file, bytes] : drive.files()) {
            EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
        }
    }
}

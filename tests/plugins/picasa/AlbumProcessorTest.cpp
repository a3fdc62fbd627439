// The album processor over the real channel and device file service on a
// temp drive, with a real item database and feeds from a loopback server.
#include "AlbumProcessorTestFixture.h"
#include "OpenChannel.h"

#include "plugins/picasa/core/AlbumProcessor.h"
#include "plugins/picasa/core/DownloadPhotoListActivity.h"
#include "plugins/picasa/core/FeedPaging.h"
#include "plugins/picasa/core/PicasaHttp.h"

#include "plugincore/FeedSaxParser.h"
#include "plugincore/HttpConnections.h"
#include "SqliteFileCounter.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::HttpConnections;
using Kelvoda_Plugin_Picasa::Album;
using Kelvoda_Plugin_Picasa::AlbumProcessor;
using Kelvoda_Plugin_Picasa::DownloadPhotoListActivity;
using Kelvoda_Plugin_Picasa::FeedPaging;
using Kelvoda_Plugin_Picasa::PicasaHttp;
using namespace picasa_test;

namespace {

// Keeps the fraction of the second in the text, so photos whose dates differ by less than a second
// still compare as different strings.
std::string isoText(const Poco::DateTime& time) {
    return Poco::DateTimeFormatter::format(time, Poco::DateTimeFormat::ISO8601_FRAC_FORMAT);
}

// An album is given as id, title, update date and photos, a photo as id, title and update date.
// The ids return in the request paths that the tests count: /data/albumid/100, /cover/100 and
// /img/p1.
const ServedAlbum kHoliday{
    "100",
    "Holiday",
    "2021-03-01T10:00:00.000Z",
    {{"p1", "beach.jpg", "2021-02-01T10:00:00.000Z"}, {"p2", "dunes.jpg", "2021-02-02T10:00:00.000Z"}}};
const ServedAlbum kGarden{
    "200", "Garden", "2021-03-02T10:00:00.000Z", {{"g1", "rose.jpg", "2021-02-05T10:00:00.000Z"}}};

// Drives the processor as one backup run over a list of served albums. Each call of runProcessor
// builds a new processor on the same database and drive, so whatever a second run knows of the
// first comes from the rows and files the first one left.
class AlbumProcessorTest : public PicasaDriveTest {
protected:
    // The list is keyed by update date. A multimap keeps two albums that share a date, where a
    // plain map would drop one of them.
    std::multimap<Poco::DateTime, Album> listOf(const std::vector<ServedAlbum>& servedAlbums) {
        std::multimap<Poco::DateTime, Album> albums;
        for (const auto& s : servedAlbums) albums.emplace(isoTime(s.updated), albumRecord(s));
        return albums;
    }
    // As the run does it: within the run's channel, which the processor
    // leaves as it found it.
    void runProcessor(const std::vector<ServedAlbum>& servedAlbums) {
        const OpenChannel channel;
        // The address is noted before the run and compared while the channel object is still in
        // scope. The null check in the comparison matters: without it, a channel that never opened
        // would count as kept, since null equals null.
        const auto* const opened = g_pChannelServer.load().get();
        AlbumProcessor processor;
        processor.initialize(dbPath, "token-1", dataUrl);
        processor.processAlbum(listOf(servedAlbums), isoTime("2000-01-01T00:00:00.000Z"));
        channelKept = opened != nullptr && g_pChannelServer.load().get() == opened;
    }
    bool channelKept = false;
    std::string serviceDataXml() { return readTextFile(drive.at("Data.xml")); }
};

TEST_F(AlbumProcessorTest, NewAlbumGetsFolderThumbnailFolderRowPhotosCoverAndEntry) {
    serve(kHoliday);
    runProcessor({kHoliday});

    EXPECT_EQ(folders(drive.root), std::vector<std::string>{"Holiday"});
    // The thumbnail folder's name is not known to the test, so it is read from the drive. The
    // assertion on exactly one folder has to come first, because the next line indexes the list.
    const auto thumbFolders = folders(drive.at("Holiday"));
    ASSERT_EQ(thumbFolders.size(), 1u);
    const fs::path thumbs = drive.at("Holiday/" + thumbFolders[0]);
    EXPECT_TRUE(fs::exists(thumbs / "100.png")) << "cover saved as the album id with the picture's kind";
    EXPECT_TRUE(fs::exists(drive.at("Holiday/beach.jpg")));
    EXPECT_TRUE(fs::exists(drive.at("Holiday/dunes.jpg")));

    EXPECT_EQ(column("ItemType", "ItemId", "100"), std::vector<std::string>{"PicasaFolder"});
    EXPECT_EQ(column("ItemName", "ItemId", "100"), std::vector<std::string>{"Holiday"});
    EXPECT_EQ(column("DerivedItemName", "ItemId", "100"), std::vector<std::string>{"Holiday"});
    // The album's own row has the fixed container id "Picasa_ID", not an album id. Queries by
    // OriginalContainerId "100" in later tests therefore return photo rows only.
    EXPECT_EQ(column("OriginalContainerId", "ItemId", "100"), std::vector<std::string>{"Picasa_ID"});

    const std::string xml = serviceDataXml();
    EXPECT_NE(xml.find("id=\"100\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("Holiday/" + thumbFolders[0] + "/100.png"), std::string::npos)
        << "cover reference after the cover was fetched: " << xml;
    EXPECT_NE(xml.find("<![CDATA[2]]>"), std::string::npos) << "two photos recorded: " << xml;
    EXPECT_EQ(server.count("/cover/100"), 1) << "one cover per album and run";
    EXPECT_TRUE(channelKept) << "the run's channel is the run's to close";
}

TEST_F(AlbumProcessorTest, EmptyAlbumCreatesNothing) {
    ServedAlbum empty{"300", "Empty", "2021-03-01T10:00:00.000Z", {}};
    serve(empty);
    runProcessor({empty});
    EXPECT_TRUE(folders(drive.root).empty());
    EXPECT_TRUE(column("ItemId", "ItemId", "300").empty());
    // No request for the photo list shows that the album is passed over on the strength of its
    // record alone, before its feed is asked for.
    EXPECT_EQ(server.count("/data/albumid/300"), 0);
    EXPECT_EQ(serviceDataXml().find("id=\"300\""), std::string::npos);
}

TEST_F(AlbumProcessorTest, TitleTakenByAnotherAlbumGetsAUniqueFolder) {
    serve(kHoliday);
    // The twin has another id and a later date but the same title, so the first album holds the
    // plain folder name and this one has to take "Holiday(1)".
    ServedAlbum twin{"101", "Holiday", "2021-03-03T10:00:00.000Z", {{"t1", "other.jpg", "2021-02-03T10:00:00.000Z"}}};
    serve(twin);
    runProcessor({kHoliday, twin});

    EXPECT_EQ(folders(drive.root), (std::vector<std::string>{"Holiday", "Holiday(1)"}));
    // ItemName keeps the title as the service gives it and DerivedItemName holds the folder really
    // used. The two differ only when the title could not be taken as it stands, here "Holiday"
    // against "Holiday(1)".
    EXPECT_EQ(column("ItemName", "ItemId", "101"), std::vector<std::string>{"Holiday"});
    EXPECT_EQ(column("DerivedItemName", "ItemId", "101"), std::vector<std::string>{"Holiday(1)"});
    EXPECT_TRUE(fs::exists(drive.at("Holiday(1)/other.jpg")));
    EXPECT_FALSE(fs::exists(drive.at("Holiday/other.jpg")));
}

TEST_F(AlbumProcessorTest, SecondRunFetchesNoPhotoAgainButRewritesCoverAndEntry) {
    serve(kHoliday);
    runProcessor({kHoliday});
    ASSERT_EQ(server.count("/img/p1"), 1);
    runProcessor({kHoliday});

    // Request counts add up over both runs: 1 for a photo means the second run did not ask for it,
    // and 2 for the cover means one request in each run.
    EXPECT_EQ(server.count("/img/p1"), 1);
    EXPECT_EQ(server.count("/img/p2"), 1);
    EXPECT_EQ(server.count("/cover/100"), 2) << "cover fetched again once per run";
    EXPECT_EQ(folders(drive.root), std::vector<std::string>{"Holiday"});
    EXPECT_EQ(column("ItemId", "ItemType", "PicasaFolder").size(), 1u) << "no second album row";
}

// A rerun with nothing new leaves the service folder's catalogue and page
// alone: each album's entry is written at once in the form the album ends
// with. A second name outside the folder stays with a file left alone, and
// is parted from one written anew.
TEST_F(AlbumProcessorTest, ARerunWithNothingNewLeavesTheServiceCatalogueAlone) {
    serve(kHoliday);
    serve(kGarden);
    runProcessor({kHoliday, kGarden});
    const std::string before = serviceDataXml();
    TempDir names;
    // Hard links cannot cross file systems, so this temp folder has to be on the same volume as
    // the drive. Each file then counts two names, and a file replaced by a new one would count
    // only one.
    for (const char* file : {"Data.xml", "index.htm"}) fs::create_hard_link(drive.at(file), names / file);

    runProcessor({kHoliday, kGarden});
    EXPECT_EQ(server.count("/img/p1"), 1);
    EXPECT_EQ(server.count("/cover/100"), 2) << "the cover is still fetched once per run";
    for (const char* file : {"Data.xml", "index.htm"})
        EXPECT_EQ(fs::hard_link_count(drive.at(file)), 2u) << file << " was written anew";
    EXPECT_EQ(serviceDataXml(), before);

    // An album with a new photo still gets its entry written anew.
    ServedAlbum added = kHoliday;
    // Both the photo list and the album's own date change, as they would after an upload. The
    // rewritten catalogue then parts from its second name, and its link count falls from 2 to 1.
    added.photos.push_back({"p3", "shells.jpg", "2021-04-02T10:00:00.000Z"});
    added.updated = "2021-04-02T10:00:00.000Z";
    serve(added);
    runProcessor({added, kGarden});
    EXPECT_EQ(fs::hard_link_count(drive.at("Data.xml")), 1u);
    EXPECT_NE(serviceDataXml().find("shells"), std::string::npos);
}

// An album page sent ahead is read by libxml2 on the read-ahead thread once
// it is whole; its turn takes that recording, which gives the photos a direct
// read of the page gives.
TEST_F(AlbumProcessorTest, AnAlbumPageSentAheadIsRecordedAndGivesThePhotosOfADirectRead) {
    serve(kHoliday);
    const std::string url = DownloadPhotoListActivity::firstPageUrl(dataUrl, kHoliday.id);
    HttpConnections::Run run(PicasaHttp::connections());
    ASSERT_TRUE(FeedPaging::expect(url, "token-1"));
    // The whole page held ahead, and a moment for the recording.
    const std::size_t size = photoFeed(server.origin(), kHoliday.photos).size();
    // The byte count shows only that the page has arrived, not that it has been parsed, hence the
    // fixed pause after the loop. When the deadline passes the loop just ends, and it is left to
    // the assertions below to fail.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (PicasaHttp::connections().bytesReadAhead() < size && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::string body;
    std::shared_ptr<const Kelvoda_Plugin_Core::RecordedFeedPage> recorded;
    ASSERT_EQ(FeedPaging::get(Poco::URI(url), "token-1", body, &recorded), 200);
    ASSERT_NE(recorded, nullptr);
    // One request in total proves that get took the page sent ahead and did not ask for it a
    // second time.
    EXPECT_EQ(server.count("/data/albumid/" + kHoliday.id), 1);

    // Reads the same body with or without a recording, each time into a new activity so that
    // nothing carries over. Every photo is flattened to one string of key, title, paths and date,
    // so a difference in any of these fails the comparison.
    const auto photosOf = [&](const Kelvoda_Plugin_Core::RecordedFeedPage* page) {
        DownloadPhotoListActivity list;
        list.setData(kHoliday.id, "token-1", dataUrl, isoTime("2000-01-01T00:00:00.000Z"), albumRecord(kHoliday));
        list.parseDataV2(body, page);
        std::vector<std::string> photos;
        for (const auto& [key, photo] : list.fetchedPhotos())
            photos.push_back(key + " " + photo.getPhotoTitle() + " " + photo.getImagePath() + " " +
                             photo.getThumbnailUrl() + " " + isoText(photo.getUpdatedDateTime()));
        return photos;
    };
    const auto direct = photosOf(nullptr);
    // Without this check two empty lists would pass as equal.
    EXPECT_EQ(direct.size(), kHoliday.photos.size());
    EXPECT_EQ(photosOf(recorded.get()), direct);
}

TEST_F(AlbumProcessorTest, EditedPhotoIsFetchedAgainUnchangedIsNot) {
    serve(kHoliday);
    runProcessor({kHoliday});
    ServedAlbum edited = kHoliday;
    // The photo's date and the album's date both move. Serving as "v2" changes the picture bytes,
    // and the file is expected to hold the body made from id and version, "p2v2", so the check
    // covers the stored content as well as the request count.
    edited.photos[1].updated = "2021-04-01T10:00:00.000Z";
    edited.updated = "2021-04-01T10:00:00.000Z";
    serve(edited, "v2");
    runProcessor({edited});

    EXPECT_EQ(server.count("/img/p1"), 1);
    EXPECT_EQ(server.count("/img/p2"), 2);
    EXPECT_EQ(readTextFile(drive.at("Holiday/dunes.jpg")), jpegBody("p2v2"));
}

TEST_F(AlbumProcessorTest, RenamedAlbumMovesFolderAndRowsWithoutFetchingPhotosAgain) {
    serve(kHoliday);
    runProcessor({kHoliday});
    ServedAlbum renamed = kHoliday;
    renamed.title = "Summer";
    renamed.updated = "2021-05-01T10:00:00.000Z";
    serve(renamed);
    runProcessor({renamed});

    EXPECT_EQ(folders(drive.root), std::vector<std::string>{"Summer"});
    EXPECT_TRUE(fs::exists(drive.at("Summer/beach.jpg")));
    EXPECT_EQ(column("ItemName", "ItemId", "100"), std::vector<std::string>{"Summer"});
    EXPECT_EQ(column("DerivedItemName", "ItemId", "100"), std::vector<std::string>{"Summer"});
    // The two values are the rows of the two photos. They must follow the folder's new name, or
    // the rows would point into a folder that is no longer there.
    EXPECT_EQ(column("DerivedContainerName", "OriginalContainerId", "100"),
              (std::vector<std::string>{"Summer", "Summer"}));
    EXPECT_EQ(server.count("/img/p1"), 1) << "a rename does not download the photos again";
    EXPECT_EQ(server.count("/img/p2"), 1);
    const std::string xml = serviceDataXml();
    EXPECT_NE(xml.find("Summer/"), std::string::npos) << xml;
}

// A run killed between the folder's rename and its rows left the folder
// under the new name and the rows on the old one: the next run finishes the
// rename, and the album's new photo is stored in it.
TEST_F(AlbumProcessorTest, ARenameCutShortAfterItsFolderIsFinishedByTheNextRun) {
    serve(kHoliday);
    runProcessor({kHoliday});
    // Renaming the folder by hand while the rows still say "Holiday" sets up the state of the
    // interrupted run. The old folder is missing but one with the new title exists, which is what
    // tells this case from a folder that is simply lost.
    fs::rename(drive.at("Holiday"), drive.at("Summer"));
    ServedAlbum renamed = kHoliday;
    renamed.title = "Summer";
    renamed.updated = "2021-05-01T10:00:00.000Z";
    renamed.photos.push_back({"p3", "shells.jpg", "2021-04-30T10:00:00.000Z"});
    serve(renamed);
    runProcessor({renamed});

    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(folders(drive.root), std::vector<std::string>{"Summer"});
    EXPECT_EQ(readTextFile(drive.at("Summer/shells.jpg")), jpegBody("p3v1")) << "the album's new photo";
    EXPECT_EQ(column("ItemName", "ItemId", "100"), std::vector<std::string>{"Summer"});
    EXPECT_EQ(column("DerivedItemName", "ItemId", "100"), std::vector<std::string>{"Summer"});
    // Two rows were moved from the old name and the third belongs to the new photo, stored under
    // the new name from the start.
    EXPECT_EQ(column("DerivedContainerName", "OriginalContainerId", "100"),
              (std::vector<std::string>{"Summer", "Summer", "Summer"}));
    EXPECT_EQ(server.count("/img/p1"), 1) << "the photos already stored are not fetched again";
    EXPECT_EQ(server.count("/img/p2"), 1);
    const std::string xml = serviceDataXml();
    EXPECT_NE(xml.find("Summer/"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("Holiday"), std::string::npos) << xml;
}

// A folder that cannot follow its album's new title is the backup's error,
// and the album is left as it stands for the next run.
struct UnfinishableRename {
    const char* what;
    std::function<void(const fs::path&)> before;
};
// Lets GoogleTest print the case by its text; without it the parameter would be shown as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const UnfinishableRename& c) { return out << c.what; }

class AlbumRenameFailureTest : public AlbumProcessorTest, public ::testing::WithParamInterface<UnfinishableRename> {};

TEST_P(AlbumRenameFailureTest, ARenameThatCannotBeMadeIsRecorded) {
    serve(kHoliday);
    runProcessor({kHoliday});
    // With no error recorded up to here, the one found at the end must come from the second run.
    ASSERT_EQ(recordedError(), 0);
    GetParam().before(drive.root);
    ServedAlbum renamed = kHoliday;
    // Only the title changes and the update date stays, so the rename has to be noticed from the
    // title alone.
    renamed.title = "Summer";
    serve(renamed);
    runProcessor({renamed});

    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    EXPECT_EQ(code, 511);
    EXPECT_NE(text.find("album Holiday"), std::string::npos) << text;
    EXPECT_NE(text.find("Summer"), std::string::npos) << text;
    // The row still has the old name, so the next run can again see that the title and the folder
    // differ.
    EXPECT_EQ(column("DerivedItemName", "ItemId", "100"), std::vector<std::string>{"Holiday"});
}

// In the first case neither the old nor the new folder exists, so there is nothing to move or to
// take over. In the second the old folder is intact, but its new name is taken by a file.
INSTANTIATE_TEST_SUITE_P(
    Cases, AlbumRenameFailureTest,
    ::testing::Values(UnfinishableRename{"the folder is gone",
                                         [](const fs::path& root) { fs::remove_all(root / "Holiday"); }},
                      UnfinishableRename{"a stray file holds the new name",
                                         [](const fs::path& root) { std::ofstream(root / "Summer") << "x"; }}));

TEST_F(AlbumProcessorTest, FailedRenameOfRowsPutsTheFolderBack) {
    serve(kHoliday);
    runProcessor({kHoliday});
    // Row updates fail while the lookups still work.
    execute("CREATE TRIGGER refuse BEFORE UPDATE ON backupmetadata BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The trigger aborts updates only, so the album is still found and its new title noticed
    // before the rows refuse to change.
    ServedAlbum renamed = kHoliday;
    renamed.title = "Summer";
    serve(renamed);
    runProcessor({renamed});

    // The folder on the drive and the rows must agree after a failure. If the folder kept the new
    // name, the rows would lead to a place that does not exist.
    EXPECT_EQ(folders(drive.root), std::vector<std::string>{"Holiday"});
    EXPECT_EQ(column("DerivedItemName", "ItemId", "100"), std::vector<std::string>{"Holiday"});
    EXPECT_EQ(column("DerivedContainerName", "OriginalContainerId", "100"),
              (std::vector<std::string>{"Holiday", "Holiday"}))
        << "album and photo rows unchanged together";
    EXPECT_NE(recordedError(), 0);
}

TEST_F(AlbumProcessorTest, FailedLookupIsAnErrorAndNeverADuplicate) {
    serve(kHoliday);
    runProcessor({kHoliday});
    // The count is taken before the table is hidden, so the later check holds however many covers
    // the first run fetched.
    const int coverFetches = server.count("/cover/100");
    // Every lookup now fails: the album must not be taken for a new one.
    execute("ALTER TABLE backupmetadata RENAME TO hidden");
    runProcessor({kHoliday});

    // A failed lookup taken for "not found" would treat the album as new, and since its folder
    // name is in use it would get a second one such as "Holiday(1)".
    EXPECT_EQ(folders(drive.root), std::vector<std::string>{"Holiday"}) << "no second folder for a known album";
    EXPECT_EQ(server.count("/img/p1"), 1);
    EXPECT_EQ(server.count("/cover/100"), coverFetches);
    EXPECT_NE(recordedError(), 0) << "the failed lookup is recorded as the backup's error";
}

TEST_F(AlbumProcessorTest, AlbumFolderThatCannotBeCreatedIsTheBackupsError) {
    serve(kHoliday);
    serve(kGarden);
    // A file stands where the album's folder would go.
    writeTextFile(drive.at("Holiday"), "not a folder");
    runProcessor({kHoliday, kGarden});

    // Checked after the second album has gone through, so a later success must not wipe out the
    // error of the earlier one.
    EXPECT_NE(recordedError(), 0) << "the album's photos were skipped: the run must not end as a success";
    EXPECT_TRUE(column("ItemId", "ItemId", "100").empty());
    EXPECT_EQ(server.count("/img/p1"), 0);
    EXPECT_TRUE(fs::exists(drive.at("Garden/rose.jpg"))) << "the next album is still backed up";
}

TEST_F(AlbumProcessorTest, StopBeforeTheRunLooksAtNoAlbum) {
    serve(kHoliday);
    // Passing true here asks the backup to stop. It is set before the run starts, so not even one
    // request may reach the server.
    HostServiceUsageParams::getInstance()->setBackupState(true);
    runProcessor({kHoliday});
    EXPECT_TRUE(folders(drive.root).empty());
    EXPECT_EQ(server.total(), 0);
    EXPECT_TRUE(channelKept);
}

TEST_F(AlbumProcessorTest, StopDuringThePhotoListEndsBothLoops) {
    serve(kHoliday);
    serve(kGarden);
    // The stop is raised while the first album's photo list is being served. By then its folder
    // has been made, so "Holiday" exists, but neither loop may go on: no photo of this album is
    // fetched and the next album's list is not requested.
    server.setHook([](const std::string& path) {
        if (path == "/data/albumid/100") HostServiceUsageParams::getInstance()->setBackupState(true);
    });
    runProcessor({kHoliday, kGarden});

    EXPECT_EQ(folders(drive.root), std::vector<std::string>{"Holiday"}) << "the later album is not looked at";
    EXPECT_EQ(server.count("/img/p1"), 0);
    EXPECT_EQ(server.count("/data/albumid/200"), 0);
    EXPECT_TRUE(channelKept);
}

TEST_F(AlbumProcessorTest, FailedPhotoListDoesNotStopTheNextAlbum) {
    serve(kHoliday);
    serve(kGarden);
    // Set after serve so that it replaces the good answer for this one path; the other paths of
    // the album still work.
    server.set("/data/albumid/100", {500, "broken"});
    runProcessor({kHoliday, kGarden});

    EXPECT_EQ(server.count("/data/albumid/100"), 2) << "tried as often as the retry setting allows";
    EXPECT_TRUE(files(drive.at("Holiday")).empty());
    EXPECT_EQ(serviceDataXml().find("id=\"100\""), std::string::npos) << "no photo: no entry";
    EXPECT_TRUE(fs::exists(drive.at("Garden/rose.jpg")));
    EXPECT_NE(serviceDataXml().find("id=\"200\""), std::string::npos);
}

TEST_F(AlbumProcessorTest, MediaEntryCountsRecordedRowsAndLeavesCoverOutWithoutExtension) {
    serve(kHoliday);
    runProcessor({kHoliday});
    // Held in an optional so that the channel can be closed by hand before the catalogue is read
    // below, while the processor still needs it open.
    std::optional<OpenChannel> channel(std::in_place);
    AlbumProcessor processor;
    processor.initialize(dbPath, "", "");
    Album album = albumRecord(kHoliday);  // image extension empty: no cover fetched
    Kelvoda_Plugin_Picasa::Photo photo;
    photo.setPhotoTitle("latest.jpg");
    photo.setUpdatedDateTime(Poco::DateTime(2021, 7, 4, 9, 30));
    // This processor has handled no album, so the photo count of 2 expected below can only come
    // from the rows of the earlier run. That run also wrote a cover reference, so its absence
    // afterwards shows that the album's entry is replaced, not added to.
    processor.writeMediaXML(album, photo);
    channel.reset();

    const std::string xml = serviceDataXml();
    EXPECT_EQ(xml.find("100.png"), std::string::npos) << xml;
    // Month and day are written without leading zeros: 4 July 2021 becomes 7/4/2021.
    EXPECT_NE(xml.find("<![CDATA[7/4/2021]]>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<![CDATA[latest.jpg]]>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<![CDATA[2]]>"), std::string::npos) << "rows recorded in the album's folder: " << xml;
}

// A rerun with nothing new reads the item database through one connection,
// with a few statements per album (the album's photo rows in one of them):
// its database work grows with the albums, not with every photo. (Each
// lookup used to open the file and scan the whole table: a quarter of the
// account made a sixteenth of the reads; later each photo still had a
// statement of its own.)
TEST_F(AlbumProcessorTest, ARerunWithNothingNewOpensTheDatabaseOnceAndReadsInProportionToTheAccount) {
    const auto albumOf = [](const std::string& id, int photos) {
        ServedAlbum album{id, "Album " + id, "2021-03-01T10:00:00.000Z", {}};
        for (int i = 0; i < photos; ++i) {
            album.photos.push_back(
                {id + "-" + std::to_string(i), "photo " + std::to_string(i) + ".jpg", "2021-02-01T10:00:00.000Z"});
        }
        return album;
    };
    // The small album has 40 photos and the large one 120, so both together list 160, four times
    // the small account.
    const int photos = 40;
    const ServedAlbum small = albumOf("300", photos);
    const ServedAlbum large = albumOf("400", 3 * photos);
    serve(small);
    serve(large);

    SqliteFileCounter counter;
    struct Cost {
        long opens;
        long reads;
    };
    // The first run brings the database and drive up to date and is not counted. The counters are
    // reset in between, so the cost is that of the second run alone, which finds nothing new.
    const auto rerun = [&](const std::vector<ServedAlbum>& account) {
        runProcessor(account);
        SqliteFileCounter::reset();
        runProcessor(account);
        return Cost{SqliteFileCounter::openCount(), SqliteFileCounter::readCount()};
    };
    const Cost one = rerun({small});
    const Cost four = rerun({small, large});
    ASSERT_EQ(server.count("/img/300-0"), 1) << "nothing fetched again";
    ASSERT_EQ(column("ItemId", "OriginalContainerId", "400").size(), 3u * photos);

    EXPECT_EQ(one.opens, 1);
    EXPECT_EQ(four.opens, 1);
    // Guards the upper limits below: a counter that saw nothing would report 0 and pass them both.
    EXPECT_GT(one.reads, 0) << "the counter sees the run's statements";
    // With 160 photos listed, one statement for each would give at least 160 reads, well over the
    // limit of 40.
    EXPECT_LT(four.reads, photos) << "one statement per album, not one per listed photo";
    // The account grows fourfold, so five times the reads allows proportional growth with some
    // room. Work that grew with the square of the size would come to about sixteen times and fail.
    EXPECT_LE(four.reads, 5 * one.reads) << one.reads << " reads at " << photos << " photos";
}

// A rerun fetches exactly the photos whose rows do not match the listing,
// whatever album they are in: edited ones, new ones, and those whose row was
// rebuilt from the catalogues (no update date, no album id); the others keep
// their files.
struct RerunCase {
    // Also used as the suffix of the test's name, so it must be unique among the cases and made of
    // letters and digits only.
    const char* name;
    // Changes the listing before the second run; left empty when the service side stays as it was.
    std::function<void(std::vector<ServedAlbum>&)> atTheService;
    // Rows are addressed by photo id, underscore and album id: 'g2_200' is photo g2 of album 200.
    const char* onTheDrive;  // SQL run on the item database before the rerun; "" for none
    // Ids of the photos expected to be requested again, in whatever order, since the test sorts
    // them.
    std::vector<std::string> fetched;
};

void PrintTo(const RerunCase& c, std::ostream* os) { *os << c.name; }

class AlbumRerunTest : public AlbumProcessorTest, public ::testing::WithParamInterface<RerunCase> {};

TEST_P(AlbumRerunTest, FetchesExactlyThePhotosThatChangedOrLostTheirDate) {
    const RerunCase& c = GetParam();
    const std::vector<ServedAlbum> account = {
        {"100",
         "Holiday",
         "2021-03-01T10:00:00.000Z",
         {{"p1", "beach.jpg", "2021-02-01T10:00:00.000Z"},
          {"p2", "dunes.jpg", "2021-02-02T10:00:00.000Z"},
          {"p3", "pier.jpg", "2021-02-03T10:00:00.000Z"}}},
        {"200",
         "Garden",
         "2021-03-02T10:00:00.000Z",
         {{"g1", "rose.jpg", "2021-02-05T10:00:00.000Z"}, {"g2", "tulip.jpg", "2021-02-06T10:00:00.000Z"}}}};
    for (const auto& album : account) serve(album);
    runProcessor(account);
    ASSERT_EQ(column("ItemId", "ItemType", "PicasaPhoto").size(), 5u);

    std::vector<ServedAlbum> listed = account;
    if (c.atTheService) c.atTheService(listed);
    // Every picture is now served with new bytes, including those that must not be fetched. A
    // file's content therefore tells which run stored it.
    for (const auto& album : listed) serve(album, "v2");
    if (*c.onTheDrive) execute(c.onTheDrive);
    // Taken after the listing was changed, so a photo added by the case is in the map too, with a
    // count of 0. The map is ordered by id, which is why the expected ids are sorted before the
    // comparison: "p2", "g1" becomes "g1", "p2".
    std::map<std::string, int> before;
    for (const auto& album : listed)
        for (const auto& p : album.photos) before[p.id] = server.count("/img/" + p.id);
    runProcessor(listed);

    std::vector<std::string> fetched;
    for (const auto& [id, count] : before)
        if (server.count("/img/" + id) != count) fetched.push_back(id);
    std::vector<std::string> expected = c.fetched;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fetched, expected);
    EXPECT_EQ(recordedError(), 0);
    for (const auto& album : listed)
        for (const auto& p : album.photos) {
            const bool again = std::count(expected.begin(), expected.end(), p.id) != 0;
            // Each file is looked up under its own title, so a photo fetched again must replace
            // its old file and not be stored beside it under another name.
            EXPECT_EQ(readTextFile(drive.at(album.title + "/" + p.title)), jpegBody(p.id + (again ? "v2" : "v1")))
                << p.id;
        }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AlbumRerunTest,
    ::testing::Values(RerunCase{"NothingNew", {}, "", {}},
                      RerunCase{"OnePhotoEditedInEachAlbum",
                                [](std::vector<ServedAlbum>& albums) {
                                    // Only the photos' dates move and the albums keep theirs, so
                                    // an unchanged album date must not be taken as proof that its
                                    // photos are unchanged.
                                    albums[0].photos[1].updated = "2021-04-01T10:00:00.000Z";
                                    albums[1].photos[0].updated = "2021-04-02T10:00:00.000Z";
                                },
                                "",
                                {"p2", "g1"}},
                      RerunCase{"PhotoAdded",
                                [](std::vector<ServedAlbum>& albums) {
                                    albums[0].photos.push_back({"p4", "cliff.jpg", "2021-04-03T10:00:00.000Z"});
                                },
                                "",
                                {"p4"}},
                      // A damaged catalogue's entry rebuilt from the row:
                      // the row loses its update date, so the photo is sent
                      // again whole.
                      RerunCase{"EntryRebuiltFromItsRow",
                                {},
                                "UPDATE backupmetadata SET ItemUpdatedOn = '' WHERE ItemID = 'g2_200'",
                                {"g2"}},
                      // As the rebuild writes a row: its id twice, names and
                      // folder, every other column empty.
                      RerunCase{"RowRebuiltFromTheCatalogues",
                                {},
                                "UPDATE backupmetadata SET OriginalItemId = ItemID, OriginalContainerId = '', "
                                "ItemType = '', ItemCreatedOn = '', ItemUpdatedOn = '', MetaDataHash = '', "
                                "ImageExtension = '' WHERE ItemID = 'p3_100'",
                                {"p3"}}),
    [](const ::testing::TestParamInfo<RerunCase>& info) { return std::string(info.param.name); });

}  // namespace

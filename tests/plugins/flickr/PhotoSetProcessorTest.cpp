// Whole sets through the processor: folders, rows and entries follow the
// service; a rerun fetches nothing; renames, edits and unsafe titles.
#include "FlickrTestFixture.h"
#include "OpenChannel.h"

#include "plugins/flickr/core/DownloadPhotoSetListActivity.h"
#include "plugins/flickr/core/PhotoSetProcessor.h"

#include "SqliteFileCounter.h"
#include "TempDir.h"
#include "TestClock.h"

#include <Poco/DateTime.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using namespace Kelvoda_Plugin_Flickr;
using flickr_test::FlickrDriveTest;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
namespace fs = std::filesystem;

namespace {

class PhotoSetProcessorTest : public FlickrDriveTest {
protected:
    void backup(const std::string& media = "all") {
        DownloadPhotoSetListActivity list;
        list.setData(standIn().dataUrl(), token(), key(), secret(), Poco::DateTime(2001, 1, 1), media);
        list.runActivity();
        ASSERT_TRUE(list.getDataTypeBackupStatus());
        std::string unused;
        const OpenChannel channel;
        PhotoSetProcessor processor(unused);
        processor.initialize(dbPath, token(), key(), secret(), standIn().dataUrl(), media);
        processor.processPhotoSet(list.getPhotoSets(), Poco::DateTime(2001, 1, 1));
    }
};

TEST_F(PhotoSetProcessorTest, FirstRunStoresEverySetAndTheItemsInNoSetAndASecondFetchesNoMedia) {
    backup();
    EXPECT_EQ(recordedError(), 0);
    const auto sets = standIn().sets();
    const auto loose = standIn().looseItems();
    EXPECT_EQ(entries(root), (std::vector<std::string>{"Data.xml", "Photo 1.jpg", "Photo 2.png", "Set 1", "Set 2",
                                                       thumbs(), "index.htm", "stats.txt"}));
    EXPECT_EQ(readTextFile(at("Photo 2.png")), standIn().mediaBody("", loose[1].id));
    EXPECT_EQ(entries(at(thumbs())).size(), 2u);
    for (const auto& set : sets) {
        EXPECT_EQ(entries(at(set.title)), (std::vector<std::string>{"Clip 3.mp4", "Data.xml", "Photo 1.jpg",
                                                                    "Photo 2.png", thumbs(), "index.htm"}))
            << set.title;
        EXPECT_EQ(column("ItemType", "ItemID", set.id), std::vector<std::string>{"FlickrFolder"});
        EXPECT_EQ(column("DerivedItemName", "OriginalContainerId", set.id).size(), 3u);
    }
    EXPECT_EQ(column("ItemType", "ItemID", "Anonymous"), std::vector<std::string>{"FlickrFolder"});
    const std::string data = readTextFile(at("Data.xml"));
    EXPECT_NE(data.find(sets[0].id), std::string::npos);
    EXPECT_EQ(data.find("\"Anonymous\""), std::string::npos) << "no entry for the items in no set";
    // The cover's thumbnail is the set's cover image.
    EXPECT_NE(data.find("Photo 1_" + sets[0].primary() + "_" + sets[0].id + ".jpg"), std::string::npos) << data;
    EXPECT_EQ(standIn().badSignatures(), 0);

    const int rows = rowCount();
    standIn().clearRequests();
    backup();
    EXPECT_EQ(standIn().mediaRequests(), 0u) << "a second run downloads no media";
    EXPECT_EQ(rowCount(), rows);
    EXPECT_FALSE(standIn().requestsFor("flickr.photosets.getPhotos").empty()) << "the lists are read again";
    EXPECT_TRUE(standIn().requestsFor("flickr.photos.getSizes").empty()) << "no sizes for items stored unchanged";
}

TEST_F(PhotoSetProcessorTest, RenamedSetRenamesItsFolderAndRowsAndEditedItemReplacesItsCopy) {
    backup();
    const auto sets = standIn().sets();
    standIn().renameSet(sets[0].id, "Holiday");
    standIn().changeItem(sets[1].id, sets[1].items[0].id);
    standIn().clearRequests();
    backup();
    EXPECT_FALSE(fs::exists(at("Set 1")));
    EXPECT_EQ(entries(at("Holiday")).size(), 6u);
    EXPECT_EQ(column("DerivedItemName", "ItemID", sets[0].id), std::vector<std::string>{"Holiday"});
    EXPECT_EQ(column("ItemName", "ItemID", sets[0].id), std::vector<std::string>{"Holiday"});
    EXPECT_EQ(column("DerivedContainerName", "OriginalContainerId", sets[0].id),
              (std::vector<std::string>{"Holiday", "Holiday", "Holiday"}));
    EXPECT_EQ(readTextFile(at("Set 2/Photo 1.jpg")), standIn().mediaBody(sets[1].id, sets[1].items[0].id));
    EXPECT_EQ(standIn().mediaRequests(), 2u) << "only the edited item's media and thumbnail";
    const std::string data = readTextFile(at("Data.xml"));
    EXPECT_NE(data.find("Holiday"), std::string::npos);
}

// A run killed between the folder's rename and its rows left the folder
// under the new name and the rows on the old one: the next run finishes the
// rename, stores the set's new item there and its entry names the folder.
TEST_F(PhotoSetProcessorTest, ARenameCutShortAfterItsFolderIsFinishedByTheNextRun) {
    backup();
    auto sets = standIn().sets();
    fs::rename(at(sets[0].title), at("Holiday"));
    sets[0].title = "Holiday";
    FlickrStandIn::Item added = sets[0].items[0];
    added.id += "7";
    added.title = "Added later";
    sets[0].items.push_back(added);
    standIn().setSets(sets);
    standIn().clearRequests();
    backup();

    EXPECT_EQ(recordedError(), 0);
    EXPECT_FALSE(fs::exists(at("Set 1")));
    EXPECT_EQ(readTextFile(at("Holiday/Added later.jpg")), standIn().mediaBody(sets[0].id, added.id));
    EXPECT_EQ(column("DerivedItemName", "ItemID", sets[0].id), std::vector<std::string>{"Holiday"});
    EXPECT_EQ(column("DerivedContainerName", "OriginalContainerId", sets[0].id),
              (std::vector<std::string>{"Holiday", "Holiday", "Holiday", "Holiday"}));
    EXPECT_EQ(standIn().mediaRequests(), 2u) << "only the new item's media and thumbnail";
    const std::string data = readTextFile(at("Data.xml"));
    EXPECT_NE(data.find("<physicalFileName><![CDATA[Holiday]]>"), std::string::npos) << data;
    EXPECT_EQ(data.find("Set 1"), std::string::npos) << data;
}

// A set whose folder cannot follow its new title is the backup's error.
TEST_F(PhotoSetProcessorTest, ARenameThatCannotBeMadeIsRecorded) {
    backup();
    const auto sets = standIn().sets();
    fs::remove_all(at(sets[0].title));
    standIn().renameSet(sets[0].id, "Holiday");
    backup();
    std::string text;
    EXPECT_EQ(recordedError(&text), 511);
    EXPECT_NE(text.find("photo set " + sets[0].title), std::string::npos) << text;
    EXPECT_NE(text.find("Holiday"), std::string::npos) << text;
    EXPECT_EQ(column("DerivedItemName", "ItemID", sets[0].id), std::vector<std::string>{sets[0].title});
}

// A set's row is dated when the run made, then renamed, its folder: now, as
// the process's clock says.
TEST_F(PhotoSetProcessorTest, ASetsRowIsDatedByTheClock) {
    const auto dateOf = [](const Poco::DateTime& date) {
        return SHDate(std::chrono::milliseconds(date.timestamp().epochMicroseconds() / 1000));
    };
    const Poco::DateTime made(2030, 3, 4, 9, 30, 0);
    const Poco::DateTime renamed(2030, 3, 5, 16, 45, 0);
    const PinnedWallTime now{dateOf(made)};
    Kelvoda_Plugin_Core::DbInterface dates;
    backup();
    const auto sets = standIn().sets();
    EXPECT_EQ(column("ItemUpdatedOn", "ItemID", sets[0].id), std::vector<std::string>{dates.convertToString(made)});
    EXPECT_EQ(column("ItemCreatedOn", "ItemID", sets[0].id), std::vector<std::string>{dates.convertToString(made)});
    now.clock->set(dateOf(renamed));
    standIn().renameSet(sets[0].id, "Holiday");
    backup();
    EXPECT_EQ(column("ItemUpdatedOn", "ItemID", sets[0].id), std::vector<std::string>{dates.convertToString(renamed)});
}

TEST_F(PhotoSetProcessorTest, UnsafeAndUntidyTitlesStayInsideTheirFolders) {
    FlickrStandIn::Options options;
    options.itemsPerSet = 7;
    options.sets = 3;
    options.looseItems = 3;
    options.untidyTitles = true;
    const FlickrStandIn untidy(options);  // its data only
    auto sets = untidy.sets();
    sets[0].items.back().ext = "jpg";  // all photos but one video
    sets[0].items[5].ext = "mp4";
    sets[0].title = "a/../../b";
    standIn().setSets(sets);
    standIn().setLooseItems(untidy.looseItems());
    backup();
    EXPECT_EQ(recordedError(), 0);
    // The run's lock file is the only thing beside the service folders.
    EXPECT_EQ(entries(drive.product), (std::vector<std::string>{".lock-Flickr", "Flickr", "Picasa", "Settings"}))
        << "nothing beside the service folders";
    EXPECT_TRUE(fs::is_directory(at("a_.._.._b")));
    EXPECT_TRUE(fs::is_directory(at("__"))) << "a set titled \"..\"";
    const auto names = entries(at("a_.._.._b"));
    EXPECT_EQ(names.size(), 10u) << testing::PrintToString(names);  // 7 items, Data.xml, thumbnails, index
    EXPECT_EQ(column("DerivedItemName", "OriginalContainerId", sets[0].id).size(), 7u);
    for (const auto& name : column("DerivedItemName", "OriginalContainerId", sets[0].id)) {
        EXPECT_LE(name.size(), 255u);
        EXPECT_EQ(name.find('/'), std::string::npos);
    }
    const auto derived = column("DerivedItemName", "OriginalContainerId", sets[0].id);
    EXPECT_NE(std::find(derived.begin(), derived.end(), "dup(1).jpg"), derived.end())
        << testing::PrintToString(derived);
    // Titles that would name hidden files and a hidden folder: none is.
    EXPECT_TRUE(fs::is_directory(at("_.hidden"))) << "a set titled \".hidden\"";
    const auto loose = untidy.looseItems();
    EXPECT_EQ(column("DerivedItemName", "ItemID", loose[1].id + "_Anonymous"),
              std::vector<std::string>{"_.hidden." + loose[1].ext});
    EXPECT_EQ(column("DerivedItemName", "ItemID", loose[2].id + "_Anonymous"),
              std::vector<std::string>{"_.._.._escape." + loose[2].ext});
    for (const auto& file : fs::recursive_directory_iterator(root))
        EXPECT_NE(file.path().filename().string().front(), '.') << file.path();
}

// Items the service lists without a title are named after their ids: a
// visible name of each item's own, the one its file, entry and row carry.
TEST_F(PhotoSetProcessorTest, UntitledItemsAreStoredUnderTheirIdsAsTheirEntriesAndRowsSay) {
    auto sets = standIn().sets();
    for (auto& item : sets[0].items) item.title = "";  // a JPEG (the cover), a PNG and a video
    auto loose = standIn().looseItems();
    loose[0].title = "";
    standIn().setSets(sets);
    standIn().setLooseItems(loose);
    backup();
    EXPECT_EQ(recordedError(), 0);

    const auto& items = sets[0].items;
    const std::string folder = sets[0].title;
    EXPECT_EQ(entries(at(folder)), (std::vector<std::string>{items[0].id + ".jpg", items[1].id + ".png",
                                                             items[2].id + ".mp4", "Data.xml", thumbs(), "index.htm"}));
    const std::string data = readTextFile(at(folder + "/Data.xml"));
    for (const auto& item : items) {
        SCOPED_TRACE(item.id);
        const std::string stored = item.id + "." + item.ext;
        EXPECT_EQ(readTextFile(at(folder + "/" + stored)), standIn().mediaBody(sets[0].id, item.id));
        EXPECT_NE(data.find("<physicalFileName><![CDATA[" + stored + "]]>"), std::string::npos) << data;
        // The row names the file as it is stored, the extension of its
        // content (a PNG original's too) as the entry does.
        EXPECT_EQ(column("DerivedItemName", "ItemID", item.id + "_" + sets[0].id), std::vector<std::string>{stored});
    }
    EXPECT_EQ(readTextFile(at(loose[0].id + ".jpg")), standIn().mediaBody("", loose[0].id));
    for (const auto& file : fs::recursive_directory_iterator(root))
        EXPECT_NE(file.path().filename().string().front(), '.') << file.path();

    standIn().clearRequests();
    backup();
    EXPECT_EQ(standIn().mediaRequests(), 0u) << "a second run finds every untitled item stored";
}

TEST_F(PhotoSetProcessorTest, ItemThatBecameAVideoReplacesThePhotoItWas) {
    backup();
    const auto set = standIn().sets()[0];
    const std::string id = set.items[1].id;  // "Photo 2", a PNG photo
    standIn().changeItemType(set.id, id, "mp4");
    backup();
    const auto names = entries(at(set.title));
    EXPECT_EQ(std::count(names.begin(), names.end(), "Photo 2.png"), 0) << testing::PrintToString(names);
    for (const auto& name : names) {
        EXPECT_EQ(name.find("_Old"), std::string::npos) << name;
        EXPECT_EQ(name.find("_old"), std::string::npos) << name;
    }
    // The video lies under the name its row gives.
    const auto derived = column("DerivedItemName", "ItemID", id + "_" + set.id);
    ASSERT_EQ(derived.size(), 1u);
    EXPECT_EQ(fs::path(derived[0]).extension(), ".mp4");
    EXPECT_EQ(readTextFile(at(set.title + "/" + derived[0])), standIn().mediaBody(set.id, id));
    EXPECT_EQ(column("ItemType", "ItemID", id + "_" + set.id), std::vector<std::string>{"FlickrVideo"});
    int thumbnails = 0;
    for (const auto& name : entries(at(set.title + "/" + thumbs())))
        if (name.find("_" + id + "_") != std::string::npos) ++thumbnails;
    EXPECT_EQ(thumbnails, 1) << "the photo's thumbnail went with it";
}

TEST_F(PhotoSetProcessorTest, StopDuringTheItemsEndsAtTheNextItemAndStartsNoFurtherSet) {
    // The stop comes while the first item's media is asked for.
    standIn().setRequestHook([](const FlickrStandIn::Request& r) {
        if (r.path.rfind("/media/", 0) == 0) HostServiceUsageParams::getInstance()->setBackupState(true);
    });
    backup();
    standIn().setRequestHook({});
    EXPECT_EQ(standIn().mediaRequests(), 1u) << "the stopped transfer asks nothing more";
    const auto sets = standIn().sets();
    EXPECT_TRUE(fs::exists(at(sets[0].title))) << "the first set was settled before its items";
    EXPECT_FALSE(fs::exists(at(sets[1].title))) << "no later set is started";
    EXPECT_EQ(column("ItemID", "OriginalContainerId", sets[0].id).size(), 0u) << "no item was stored";
}

TEST_F(PhotoSetProcessorTest, StopWhileSizesAreAskedForAsksForNoFurtherSizes) {
    auto sets = standIn().sets();
    sets[0].items.clear();
    for (int i = 0; i < 20; ++i) {
        FlickrStandIn::Item item;
        item.id = "6000" + std::to_string(i);
        item.title = "p" + std::to_string(i);
        item.ext = "jpg";
        item.updated = 1300000000 + i;
        sets[0].items.push_back(item);
    }
    standIn().setSets(sets);
    // The stop comes while the second item's sizes are asked for.
    int sizes = 0;
    standIn().setRequestHook([&sizes](const FlickrStandIn::Request& r) {
        if (r.method == "flickr.photos.getSizes" && ++sizes == 2)
            HostServiceUsageParams::getInstance()->setBackupState(true);
    });
    backup();
    standIn().setRequestHook({});
    EXPECT_EQ(standIn().requestsFor("flickr.photos.getSizes").size(), 2u) << "no size request after the stop";
    EXPECT_FALSE(fs::exists(at(sets[1].title))) << "no later set is started";
}

// A set's sizes are all asked for before its first media request: a REST
// request sent while media are on their way would wait behind them.
TEST_F(PhotoSetProcessorTest, ASetsSizesAreAskedForBeforeItsFirstMedia) {
    backup();
    ASSERT_EQ(recordedError(), 0);
    std::map<std::string, std::string> setOf;  // item id -> the set key media paths name
    for (const auto& set : standIn().sets())
        for (const auto& item : set.items) setOf[item.id] = set.id;
    for (const auto& item : standIn().looseItems()) setOf[item.id] = "none";
    std::map<std::string, std::size_t> lastSizes;
    std::map<std::string, std::size_t> firstMedia;
    const auto requests = standIn().requests();
    for (std::size_t at = 0; at < requests.size(); ++at) {
        const auto& r = requests[at];
        if (r.method == "flickr.photos.getSizes") {
            lastSizes[setOf.at(r.param("photo_id"))] = at;
        } else if (r.method.empty()) {
            // "/media/<set>/<item>/..." or "/thumb/<set>/<item>/..."
            const std::size_t from = r.path.find('/', 1) + 1;
            firstMedia.emplace(r.path.substr(from, r.path.find('/', from) - from), at);
        }
    }
    ASSERT_EQ(lastSizes.size(), 3u) << "two sets and the items in no set";
    for (const auto& [set, at] : lastSizes) {
        ASSERT_EQ(firstMedia.count(set), 1u) << set;
        EXPECT_LT(at, firstMedia.at(set)) << set;
    }
}

// Sizes that fail are asked for once, are the run's one error and leave only
// that item out.
TEST_F(PhotoSetProcessorTest, SizesThatFailAreAskedForOnceAndLeaveOnlyThatItemOut) {
    const auto sets = standIn().sets();
    const FlickrStandIn::Item& second = sets[0].items[1];
    standIn().setSizesStatus(second.id, 404);
    backup();
    EXPECT_EQ(recordedError(), 501);
    std::size_t asked = 0;
    for (const auto& r : standIn().requestsFor("flickr.photos.getSizes")) asked += r.param("photo_id") == second.id;
    EXPECT_EQ(asked, 1u);
    EXPECT_FALSE(fs::exists(at(sets[0].title + "/" + second.storedName())));
    EXPECT_TRUE(fs::exists(at(sets[0].title + "/" + sets[0].items[0].storedName())));
    EXPECT_TRUE(fs::exists(at(sets[0].title + "/" + sets[0].items[2].storedName())));

    // Once the service answers, a rerun fetches that item alone.
    standIn().setSizesStatus(second.id, 200);
    standIn().clearRequests();
    backup();
    const auto sizes = standIn().requestsFor("flickr.photos.getSizes");
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].param("photo_id"), second.id);
    EXPECT_EQ(readTextFile(at(sets[0].title + "/" + second.storedName())), standIn().mediaBody(sets[0].id, second.id));
}

// A rerun with nothing new reads the rows of each set in one statement: its
// reads grow with the sets, not with every listed item.
TEST_F(PhotoSetProcessorTest, ARerunReadsEachSetsRowsInOneStatementNotOnePerItem) {
    const auto rerunReads = [&](int itemsPerSet) {
        FlickrStandIn::Options options;
        options.itemsPerSet = itemsPerSet;
        const FlickrStandIn account(options);  // its data only
        standIn().setSets(account.sets());
        standIn().setLooseItems({});
        execute("DELETE FROM backupmetadata");
        backup();
        standIn().clearRequests();
        SqliteFileCounter counter;
        backup();
        EXPECT_EQ(standIn().mediaRequests(), 0u) << itemsPerSet << " items per set: nothing fetched again";
        return SqliteFileCounter::readCount();
    };
    const long few = rerunReads(4);
    const long many = rerunReads(40);
    EXPECT_GT(few, 0) << "the counter sees the run's statements";
    EXPECT_LT(many, 40) << "not one statement per listed item";
    EXPECT_LE(many, few + 4) << few << " reads at 4 items per set";
}

// A rerun fetches exactly the items whose rows do not match the listing: an
// edited one and a new one among unchanged ones, and those whose rows the
// set's one lookup leaves to a lookup of their own (a row rebuilt from the
// catalogues has no set; an id held by two rows cannot be told apart and is
// skipped as a failed lookup, as the single lookup does).
struct RerunCase {
    const char* name;
    std::function<void(std::vector<FlickrStandIn::Set>&)> atTheService;
    const char* onTheDrive;            // SQL run on the item database before the rerun; "" for none
    std::vector<std::string> fetched;  // item ids (without set) whose media is asked for again
    bool failed;                       // the run records an error
};

void PrintTo(const RerunCase& c, std::ostream* os) { *os << c.name; }

class FlickrRerunTest : public PhotoSetProcessorTest, public ::testing::WithParamInterface<RerunCase> {};

TEST_P(FlickrRerunTest, FetchesExactlyTheItemsWhoseRowsDoNotMatch) {
    const RerunCase& c = GetParam();
    standIn().setLooseItems({});
    backup();
    ASSERT_EQ(recordedError(), 0);
    const int rows = rowCount();

    std::vector<FlickrStandIn::Set> listed = standIn().sets();
    if (c.atTheService) c.atTheService(listed);
    standIn().setSets(listed);
    if (*c.onTheDrive) execute(c.onTheDrive);
    const std::vector<std::string> before = column("ItemUpdatedOn", "ItemType", "FlickrPhoto");
    standIn().clearRequests();
    Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->setErrorDetails(0, "");
    backup();

    std::set<std::string> fetched;
    for (const auto& r : standIn().requests()) {
        std::vector<std::string> parts;
        std::size_t start = 1;
        for (std::size_t end = r.path.find('/', start); end != std::string::npos; end = r.path.find('/', start)) {
            parts.push_back(r.path.substr(start, end - start));
            start = end + 1;
        }
        if (parts.size() == 3 && parts[0] == "media") fetched.insert(parts[2]);
    }
    EXPECT_EQ(fetched, std::set<std::string>(c.fetched.begin(), c.fetched.end()));
    EXPECT_EQ(standIn().mediaRequests(), 2 * c.fetched.size()) << "media and thumbnail of each, nothing else";
    std::multiset<std::string> sized;
    for (const auto& r : standIn().requestsFor("flickr.photos.getSizes")) sized.insert(r.param("photo_id"));
    EXPECT_EQ(sized, std::multiset<std::string>(c.fetched.begin(), c.fetched.end()))
        << "sizes are asked for once for each item fetched, for no other";
    EXPECT_EQ(recordedError() != 0, c.failed);
    for (const auto& set : listed) {
        for (const auto& item : set.items) {
            const std::string id = item.id + "_" + set.id;
            const auto names = column("DerivedItemName", "ItemID", id);
            if (names.size() != 1) continue;  // an id held twice: left as it was
            // A photo lies under the type its content has, a video under its name.
            const std::string type = column("MetaDataHash", "ItemID", id)[0];
            const fs::path file = type.empty() ? fs::path(names[0]) : fs::path(names[0]).replace_extension(type);
            EXPECT_EQ(readTextFile(at(set.title + "/" + file.string())), standIn().mediaBody(set.id, item.id))
                << item.id;
        }
    }
    const bool added = std::count(c.fetched.begin(), c.fetched.end(), "added") != 0;
    EXPECT_EQ(rowCount(), rows + (added ? 1 : 0) + (*c.onTheDrive && std::string(c.onTheDrive).find("INSERT") == 0));
}

// The SQL of a case names items of the first set ("72157600000000001").
INSTANTIATE_TEST_SUITE_P(
    Changes, FlickrRerunTest,
    ::testing::Values(
        RerunCase{"NothingNew", {}, "", {}, false},
        RerunCase{"OneEditedAndOneNewAmongUnchanged",
                  [](std::vector<FlickrStandIn::Set>& sets) {
                      sets[1].items[1].updated += 3600;
                      sets[1].items[1].version = 1;
                      FlickrStandIn::Item added = sets[0].items[0];
                      added.id = "added";
                      added.title = "Added";
                      added.updated += 7200;
                      sets[0].items.push_back(added);
                  },
                  "",
                  {"52001001", "added"},
                  false},
        // As the rebuild writes a row: ids, names and folder, every other
        // column empty; the item is fetched again whole.
        RerunCase{"RowRebuiltFromTheCatalogues",
                  {},
                  "UPDATE backupmetadata SET OriginalItemId = ItemID, OriginalContainerId = '', ItemType = '', "
                  "ItemCreatedOn = '', ItemUpdatedOn = '', MetaDataHash = '', ImageExtension = '' "
                  "WHERE ItemID = '51001000_72157600000000001'",
                  {"51001000"},
                  false},
        RerunCase{"IdHeldByTwoRowsOfTheSet",
                  {},
                  "INSERT INTO backupmetadata SELECT * FROM backupmetadata WHERE ItemID = '51001001_72157600000000001'",
                  {},
                  true},
        RerunCase{"IdHeldByARowOfTheSetAndOneOutsideIt",
                  {},
                  "INSERT INTO backupmetadata (ItemID, ItemName, ItemUpdatedOn) "
                  "VALUES ('51001001_72157600000000001', 'Photo 2.png', '')",
                  {},
                  true}),
    [](const ::testing::TestParamInfo<RerunCase>& info) { return std::string(info.param.name); });

}  // namespace

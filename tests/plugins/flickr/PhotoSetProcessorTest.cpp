// Whole sets through the processor: folders, rows and entries follow the
// service; a rerun fetches nothing; renames, edits and unsafe titles.
#include "FlickrTestFixture.h"

#include "plugins/flickr/core/DownloadPhotoSetListActivity.h"
#include "plugins/flickr/core/PhotoSetProcessor.h"

#include "TempDir.h"

#include <Poco/DateTime.h>

#include <algorithm>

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
    EXPECT_FALSE(standIn().requestsFor("flickr.photos.getSizes").empty()) << "lists and sizes are read again";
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

TEST_F(PhotoSetProcessorTest, UnsafeAndUntidyTitlesStayInsideTheirFolders) {
    FlickrStandIn::Options options;
    options.itemsPerSet = 7;
    options.untidyTitles = true;
    const FlickrStandIn untidy(options);  // its data only
    auto sets = untidy.sets();
    sets[0].items.back().ext = "jpg";  // all photos but one video
    sets[0].items[5].ext = "mp4";
    sets[0].title = "a/../../b";
    standIn().setSets(sets);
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

}  // namespace

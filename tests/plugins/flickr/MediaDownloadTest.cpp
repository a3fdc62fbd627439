// One item onto a temp drive through the real channel: media, thumbnail,
// Data.xml entry and row; edits, and transfers over redirects and cut bodies.
#include "FlickrTestFixture.h"
#include "OpenChannel.h"

#include "plugins/flickr/core/DownloadPhotoListActivity.h"
#include "plugins/flickr/core/MediaDownloadActivity.h"
#include "plugins/flickr/core/PhotoSetProcessor.h"

#include "TempDir.h"

#include <Poco/DateTime.h>
#include <Poco/URIStreamOpener.h>

#include <malloc.h>

#include <optional>

using namespace Kelvoda_Plugin_Flickr;
using flickr_test::FlickrDriveTest;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
namespace fs = std::filesystem;

namespace {

class MediaDownloadTest : public FlickrDriveTest {
protected:
    // The set's record as the set list gives it, its folder made.
    PhotoSet prepareSet(const FlickrStandIn::Set& served) {
        PhotoSet set;
        set.setPhotoSetID(served.id);
        set.setTitle(served.title);
        set.setResourceTitle(served.title);
        set.setCoverImageID(served.primary());
        set.setNumberOfPhotos(static_cast<int>(served.items.size()));
        std::string unused;
        const OpenChannel channel;
        PhotoSetProcessor processor(unused);
        processor.initialize(dbPath, "", "", "", "", "");
        EXPECT_EQ(processor.isNewPhotoSet(set, ""), PhotoSetProcessor::kNewSetCreated);
        return set;
    }
    // The set's items as the photo list reads them, with their sizes, by raw id.
    std::map<std::string, Photo> listed(const PhotoSet& set) {
        DownloadPhotoListActivity list;
        list.setData(set.getPhotoSetID(), set, token(), key(), secret(), standIn().dataUrl(),
                     Poco::DateTime(2001, 1, 1), "all");
        list.runActivity();
        std::map<std::string, Photo> byRawId;
        for (const auto& [id, photo] : list.photoMap()) {
            Photo completed = photo;
            EXPECT_TRUE(list.completeSizes(completed)) << id;
            byRawId[completed.getRawPhotoID()] = completed;
        }
        return byRawId;
    }
    // Runs one activity as the processor does; answers the cover name.
    // Within a run's channel: the activity leaves it open, the run's end
    // (here the guard's) closes it.
    std::string store(const PhotoSet& set, const Photo& photo, bool edited = false, bool titleChanged = false) {
        std::optional<OpenChannel> channel(std::in_place);
        const auto* const opened = g_pChannelServer.load().get();
        MediaDownloadActivity activity;
        activity.registerFactory();
        activity.initialize(dbPath);
        activity.setData(set, photo, edited, titleChanged, edited);
        activity.runActivity();
        activity.tearDown();
        EXPECT_EQ(g_pChannelServer.load().get(), opened) << "the run's channel is the run's to close";
        channel.reset();
        return activity.getCoverImageName();
    }
    std::string read(const std::string& relative) { return readTextFile(at(relative)); }
};

// Every set's run registers the stream factory again: only the first
// registration may keep memory. (Under AddressSanitizer the allocator is not
// glibc's and its leak check covers this instead.)
TEST(MediaDownloadActivityFactoryTest, RegisteringAgainKeepsNoMemory) {
    MediaDownloadActivity().registerFactory();
    EXPECT_TRUE(Poco::URIStreamOpener::defaultOpener().supportsScheme("http"));
    constexpr int kRuns = 1000;
    const auto before = ::mallinfo2().uordblks;
    for (int i = 0; i < kRuns; ++i) MediaDownloadActivity().registerFactory();
    const auto after = ::mallinfo2().uordblks;
    // A lost factory is well over 16 bytes; allow for unrelated churn.
    EXPECT_LT(after, before + 16 * kRuns) << "grew by " << (after - before) << " bytes";
}

TEST_F(MediaDownloadTest, NewItemsLandWithThumbnailEntryAndRow) {
    const FlickrStandIn::Set served = standIn().sets()[0];  // jpg (cover), png, mp4
    PhotoSet set = prepareSet(served);
    auto items = listed(set);
    ASSERT_EQ(items.size(), 3u);

    const FlickrStandIn::Item& png = served.items[1];
    const Photo& pngPhoto = items.at(png.id);
    EXPECT_EQ(store(set, pngPhoto), "") << "not the cover";
    const std::string pngId = png.id + "_" + served.id;
    // The name keeps its listed base; the type its content has, in the
    // file's name and the row's alike.
    EXPECT_EQ(read("Set 1/Photo 2.png"), standIn().mediaBody(served.id, png.id));
    EXPECT_EQ(read("Set 1/" + thumbs() + "/Photo 2_" + pngId + ".png"), standIn().thumbnailBody(served.id, png.id));
    EXPECT_EQ(column("DerivedItemName", "ItemID", pngId), std::vector<std::string>{"Photo 2.png"});
    EXPECT_EQ(column("ItemName", "ItemID", pngId), std::vector<std::string>{"Photo 2.jpg"});
    EXPECT_EQ(column("OriginalItemId", "ItemID", pngId), std::vector<std::string>{png.id});
    EXPECT_EQ(column("ItemType", "ItemID", pngId), std::vector<std::string>{"FlickrPhoto"});
    EXPECT_EQ(column("ImageExtension", "ItemID", pngId), std::vector<std::string>{"png"});
    const std::string setData = read("Set 1/Data.xml");
    EXPECT_NE(setData.find(pngId), std::string::npos) << setData;
    EXPECT_NE(setData.find("Photo 2.png"), std::string::npos) << setData;
    EXPECT_NE(read("Data.xml").find(served.id), std::string::npos) << "the set's folder entry";

    const FlickrStandIn::Item& clip = served.items[2];
    store(set, items.at(clip.id));
    const std::string clipId = clip.id + "_" + served.id;
    EXPECT_EQ(read("Set 1/Clip 3.mp4"), standIn().mediaBody(served.id, clip.id));
    EXPECT_TRUE(fs::exists(at("Set 1/" + thumbs() + "/Clip 3_" + clipId + ".jpg")));
    EXPECT_EQ(column("ItemType", "ItemID", clipId), std::vector<std::string>{"FlickrVideo"});

    // The cover names itself.
    EXPECT_EQ(store(set, items.at(served.items[0].id)), "Photo 1.jpg");
}

TEST_F(MediaDownloadTest, EditedItemReplacesItsEarlierCopyUnderTheSameName) {
    const FlickrStandIn::Set served = standIn().sets()[0];
    PhotoSet set = prepareSet(served);
    const std::string id = served.items[1].id;
    store(set, listed(set).at(id));
    const std::string before = read("Set 1/Photo 2.png");

    standIn().changeItem(served.id, id);
    const Photo changed = listed(set).at(id);
    store(set, changed, true, false);
    EXPECT_EQ(read("Set 1/Photo 2.png"), standIn().mediaBody(served.id, id));
    EXPECT_NE(read("Set 1/Photo 2.png"), before);
    EXPECT_EQ(entries(at("Set 1")), (std::vector<std::string>{"Data.xml", "Photo 2.png", thumbs(), "index.htm"}))
        << "no _Old copy is left";
    EXPECT_EQ(entries(at("Set 1/" + thumbs())).size(), 1u);
    Kelvoda_Plugin_Core::DbInterface db;
    EXPECT_EQ(column("ItemUpdatedOn", "ItemID", id + "_" + served.id),
              std::vector<std::string>{db.convertToString(changed.getUpdatedDateTime())});
}

TEST_F(MediaDownloadTest, EditedItemWhoseTransferFailsKeepsItsPreviousFilesUnderTheirNames) {
    const FlickrStandIn::Set served = standIn().sets()[0];
    PhotoSet set = prepareSet(served);
    const std::string id = served.items[1].id;
    const std::string thumbnail = "Set 1/" + thumbs() + "/Photo 2_" + id + "_" + served.id + ".png";
    store(set, listed(set).at(id));
    const std::string media = read("Set 1/Photo 2.png");
    const std::string thumb = read(thumbnail);
    const auto rowBefore = column("ItemUpdatedOn", "ItemID", id + "_" + served.id);

    standIn().changeItem(served.id, id);
    Photo changed = listed(set).at(id);
    const std::string missing = standIn().origin() + "/thumb/none/missing/0";
    // First the thumbnail's transfer fails, then the media's.
    for (const bool thumbnailFails : {true, false}) {
        Photo attempt = changed;
        if (thumbnailFails) {
            attempt.setThumbnailUrl(missing);
        } else {
            attempt.setImagePath(missing);
        }
        store(set, attempt, true, false);
        EXPECT_EQ(read("Set 1/Photo 2.png"), media) << thumbnailFails;
        EXPECT_EQ(read(thumbnail), thumb) << thumbnailFails << ": the row names the previous thumbnail";
        EXPECT_EQ(entries(at("Set 1")), (std::vector<std::string>{"Data.xml", "Photo 2.png", thumbs(), "index.htm"}))
            << thumbnailFails;
        EXPECT_EQ(entries(at("Set 1/" + thumbs())).size(), 1u) << thumbnailFails;
        EXPECT_EQ(column("ItemUpdatedOn", "ItemID", id + "_" + served.id), rowBefore) << thumbnailFails;
    }
}

// The previous copy goes once the new files stand, before the row follows.
// A run cut short at the row's update (here the update fails, as the
// database refuses it) leaves the new files, no copy aside, and the row on
// the previous version; the next run stores the item again.
TEST_F(MediaDownloadTest, EditedItemWhoseRowCannotFollowLeavesNoCopyAsideAndIsStoredAgain) {
    const FlickrStandIn::Set served = standIn().sets()[0];
    PhotoSet set = prepareSet(served);
    const std::string id = served.items[1].id;
    const std::string rowId = id + "_" + served.id;
    store(set, listed(set).at(id));
    const auto rowBefore = column("ItemUpdatedOn", "ItemID", rowId);
    standIn().changeItem(served.id, id);
    const Photo changed = listed(set).at(id);
    {
        Poco::Data::Session session("SQLite", dbPath);
        session << "CREATE TRIGGER cut BEFORE UPDATE ON backupmetadata BEGIN SELECT RAISE(ABORT, 'cut'); END",
            Poco::Data::Keywords::now;
    }
    store(set, changed, true, false);
    EXPECT_EQ(read("Set 1/Photo 2.png"), standIn().mediaBody(served.id, id));
    EXPECT_EQ(entries(at("Set 1")), (std::vector<std::string>{"Data.xml", "Photo 2.png", thumbs(), "index.htm"}))
        << "a copy stays aside";
    EXPECT_EQ(entries(at("Set 1/" + thumbs())).size(), 1u);
    EXPECT_EQ(column("ItemUpdatedOn", "ItemID", rowId), rowBefore);
    {
        Poco::Data::Session session("SQLite", dbPath);
        session << "DROP TRIGGER cut", Poco::Data::Keywords::now;
    }
    store(set, changed, true, false);
    EXPECT_EQ(read("Set 1/Photo 2.png"), standIn().mediaBody(served.id, id));
    EXPECT_EQ(entries(at("Set 1")), (std::vector<std::string>{"Data.xml", "Photo 2.png", thumbs(), "index.htm"}));
    EXPECT_NE(column("ItemUpdatedOn", "ItemID", rowId), rowBefore);
}

TEST_F(MediaDownloadTest, TransferFollowsSafeRedirectsAndRefusesCutOrUnsafeBodies) {
    const FlickrStandIn::Item loose = standIn().looseItems()[0];
    PhotoSet set;
    set.setPhotoSetID(PhotoSet::kAnonymous);
    Photo photo;
    photo.setPhotoID(loose.id + "_Anonymous");
    // A file not stored after the last attempt is an error of the run, whose
    // text names the file and why.
    struct Case {
        const char* name;
        std::function<void(FlickrStandIn&)> arrange;
        bool plainUrl;
        int result;
        const char* reason;
    };
    using R = FlickrStandIn::Redirect;
    const std::string id = loose.id;
    const Case cases[] = {
        {"plain answer", [](FlickrStandIn&) {}, false, MediaDownloadActivity::kStored, ""},
        {"302 to https", [](FlickrStandIn& s) { s.setRedirect(R::ToHttps); }, false, MediaDownloadActivity::kStored,
         ""},
        {"self redirect", [](FlickrStandIn& s) { s.setRedirect(R::Self); }, false, MediaDownloadActivity::kNotStored,
         "redirected more than 4 times"},
        {"https to http", [](FlickrStandIn& s) { s.setRedirect(R::ToHttp); }, false, MediaDownloadActivity::kNotStored,
         "from https to plain http"},
        {"short body", [](FlickrStandIn& s) { s.setShortBodies(true); }, false, MediaDownloadActivity::kNotStored,
         "The answer ended after 163 of its 164 bytes"},
        {"lasting 500", [&id](FlickrStandIn& s) { s.setMediaStatus(id, 500); }, false,
         MediaDownloadActivity::kNotStored, "The server answered 500 Internal Server Error"},
        {"lasting 404", [&id](FlickrStandIn& s) { s.setMediaStatus(id, 404); }, false,
         MediaDownloadActivity::kNotStored, "The server answered 404 Not Found"},
        {"no content length", [](FlickrStandIn& s) { s.setNoContentLength(true); }, false,
         MediaDownloadActivity::kStored, ""},
        {"plain http media", [](FlickrStandIn&) {}, true, MediaDownloadActivity::kStored, ""},
    };
    for (const Case& c : cases) {
        resetStandIn();
        HostServiceUsageParams::getInstance()->setErrorDetails(0, "");
        c.arrange(standIn());
        fs::remove(at("item.jpg"));
        const std::string url =
            (c.plainUrl ? standIn().httpOrigin() : standIn().origin()) + "/media/none/" + loose.id + "/0";
        std::optional<OpenChannel> channel(std::in_place);
        MediaDownloadActivity activity;
        activity.initialize(dbPath);
        activity.setData(set, photo, false, false, false);
        EXPECT_EQ(activity.tryDownload(url, "item.jpg", false), c.result) << c.name;
        activity.tearDown();
        channel.reset();
        const bool stored = c.result == MediaDownloadActivity::kStored;
        const std::string name = fs::exists(at("item.png")) ? "item.png" : "item.jpg";
        EXPECT_EQ(fs::exists(at(name)), stored) << c.name << ": " << testing::PrintToString(entries(root));
        if (stored) {
            EXPECT_EQ(read(name), standIn().mediaBody("", loose.id)) << c.name;
        }
        std::string text;
        const int code = recordedError(&text);
        EXPECT_EQ(code != 0, !stored) << c.name << ": " << text;
        if (!stored) {
            // The file (no title was listed), the host asked and what answered.
            EXPECT_EQ(text.rfind("The photo \"item.jpg\"", 0), 0u) << c.name << ": " << text;
            EXPECT_NE(text.find(" from " + standIn().origin().substr(8) + ": "), std::string::npos)
                << c.name << ": " << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << c.name << ": " << text;
        }
        fs::remove(at(name));
        bool plainRedirectFollowed = false;
        for (const auto& r : standIn().requests()) plainRedirectFollowed |= (!r.https && r.path.rfind("/r/", 0) == 0);
        EXPECT_FALSE(plainRedirectFollowed) << c.name;
    }
    // A self redirect ends each attempt after five requests.
    resetStandIn();
    standIn().setRedirect(FlickrStandIn::Redirect::Self);
    const OpenChannel channel;
    MediaDownloadActivity activity;
    activity.initialize(dbPath);
    activity.setData(set, photo, false, false, false);
    activity.tryDownload(standIn().origin() + "/media/none/" + loose.id + "/0", "item.jpg", false);
    activity.tearDown();
    EXPECT_EQ(standIn().mediaRequests(), 10u) << "two attempts of five requests";
}

// A video is stored as what it is: its original when the service gives one,
// else its largest encoding, named after the type it was fetched as; its
// entry and row name that file. The Flash player is never asked for.
TEST_F(MediaDownloadTest, VideoIsItsOriginalOrItsLargestEncodingNamedAfterWhatWasFetched) {
    const FlickrStandIn::Set first = standIn().sets()[0];
    struct Case {
        const char* original;
        const char* label;  // the encoding stored
        const char* stored;
    };
    const Case cases[] = {
        {"", "HD MP4", "Clip 3.mp4"}, {"mp4", "Video Original", "Clip 3.mp4"}, {"mov", "Video Original", "Clip 3.mov"}};
    std::vector<FlickrStandIn::Set> sets;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        FlickrStandIn::Set set = first;
        set.id += std::to_string(i);
        set.title = "Case " + std::to_string(i);
        // Items of their own: an item's sizes are the same in every set.
        for (auto& item : set.items) item.id += std::to_string(i);
        set.items.back().original = cases[i].original;
        sets.push_back(set);
    }
    standIn().setSets(sets);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.stored + std::string(" from ") + c.label);
        const FlickrStandIn::Set& served = sets[i];
        PhotoSet set = prepareSet(served);
        const FlickrStandIn::Item& clip = served.items.back();
        store(set, listed(set).at(clip.id));
        const std::string clipId = clip.id + "_" + served.id;
        EXPECT_EQ(read(served.title + "/" + c.stored), standIn().videoBody(served.id, clip.id, c.label));
        EXPECT_EQ(read(served.title + "/" + c.stored), standIn().mediaBody(served.id, clip.id));
        EXPECT_EQ(column("DerivedItemName", "ItemID", clipId), std::vector<std::string>{c.stored});
        const std::string data = read(served.title + "/Data.xml");
        EXPECT_NE(data.find("<physicalFileName><![CDATA[" + std::string(c.stored) + "]]>"), std::string::npos) << data;
        EXPECT_EQ(entries(at(served.title)), (std::vector<std::string>{c.stored, "Data.xml", thumbs(), "index.htm"}));
    }
    for (const auto& r : standIn().requests()) EXPECT_EQ(r.path.find(".swf"), std::string::npos) << r.path;
    EXPECT_EQ(recordedError(), 0);
}

// Whatever the sizes name, an answer that is the Flash player is not the
// video: nothing is stored, and the run says why.
TEST_F(MediaDownloadTest, AnswerThatIsTheFlashPlayerIsNeverStoredAsTheVideo) {
    const FlickrStandIn::Set served = standIn().sets()[0];
    PhotoSet set = prepareSet(served);
    const FlickrStandIn::Item& clip = served.items.back();
    Photo video = listed(set).at(clip.id);
    video.setImagePath(standIn().origin() + "/apps/video/player?photo_id=" + clip.id);
    store(set, video);
    for (const auto& name : entries(at(served.title))) EXPECT_NE(name.rfind("Clip 3", 0), 0u) << name;
    EXPECT_EQ(column("DerivedItemName", "ItemID", clip.id + "_" + served.id), std::vector<std::string>{});
    std::string text;
    EXPECT_EQ(recordedError(&text), 502);
    EXPECT_NE(text.find("Flash player"), std::string::npos) << text;
    EXPECT_NE(text.find("Clip 3.mp4"), std::string::npos) << text;
}

// A video whose sizes name nothing but the player is not stored, and the
// run says so instead of passing for complete.
TEST_F(MediaDownloadTest, VideoWithoutASourceIsReportedNotDropped) {
    const FlickrStandIn::Set served = standIn().sets()[0];
    PhotoSet set = prepareSet(served);
    const FlickrStandIn::Item& clip = served.items.back();
    Photo video = listed(set).at(clip.id);
    video.setImagePath("");
    store(set, video);
    for (const auto& name : entries(at(served.title))) EXPECT_NE(name.rfind("Clip 3", 0), 0u) << name;
    for (const auto& r : standIn().requests()) EXPECT_EQ(r.path.rfind("/media/", 0), std::string::npos) << r.path;
    std::string text;
    EXPECT_EQ(recordedError(&text), 502);
    EXPECT_NE(text.find(clip.id), std::string::npos) << text;
}

}  // namespace

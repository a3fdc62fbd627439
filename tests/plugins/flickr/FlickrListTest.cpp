// The set list, the photo lists and the sizes replies against the loopback
// stand-in: signatures it accepts, paging, retries and failures.
#include "FlickrTestFixture.h"

#include "plugins/flickr/core/DownloadPhotoListActivity.h"
#include "plugins/flickr/core/DownloadPhotoSetListActivity.h"
#include "plugins/flickr/core/PhotoListSaxHandler.h"

#include "LoopbackTls.h"
#include "PluginCoreSeams.h"
#include "TempDir.h"

#include <Poco/DateTime.h>

using namespace Kelvoda_Plugin_Flickr;
using flickr_test::FlickrDriveTest;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {

class FlickrListTest : public FlickrDriveTest {
protected:
    // Runs a set list with the correct credentials and a from date of 1 January 2001. The activity
    // is local, so the sets are returned by value; a caller that also wants the activity's status
    // passes a pointer for it.
    std::multimap<std::string, PhotoSet> listSets(bool* status = nullptr) {
        DownloadPhotoSetListActivity activity;
        activity.setData(standIn().dataUrl(), token(), key(), secret(), Poco::DateTime(2001, 1, 1), "all");
        activity.runActivity();
        if (status) *status = activity.getDataTypeBackupStatus();
        return activity.getPhotoSets();
    }
    // The returned pointer is owned by the fixture. The next call replaces the activity and
    // destroys the old one, so neither an earlier pointer nor a reference into its photoMap() may
    // be used after it.
    DownloadPhotoListActivity* listItems(const PhotoSet& set, const std::string& media = "all",
                                         Poco::DateTime from = Poco::DateTime(2001, 1, 1)) {
        activity = std::make_unique<DownloadPhotoListActivity>();
        activity->setData(set.getPhotoSetID(), set, token(), key(), secret(), standIn().dataUrl(), from, media);
        activity->runActivity();
        return activity.get();
    }
    // Builds the record a set list would yield without asking for one. The item count matters
    // because the number of pages follows from it, and the cover id matters because the date
    // filter treats the cover by its own rule.
    static PhotoSet setRecord(const FlickrStandIn::Set& served) {
        PhotoSet set;
        set.setPhotoSetID(served.id);
        set.setTitle(served.title);
        set.setResourceTitle(served.title);
        set.setCoverImageID(served.primary());
        set.setNumberOfPhotos(static_cast<int>(served.items.size()));
        return set;
    }
    // The reserved id selects the listing of items that belong to no set. No item count is given,
    // so that listing has to find its end from the pages themselves.
    static PhotoSet anonymous() {
        PhotoSet set;
        set.setPhotoSetID(PhotoSet::kAnonymous);
        set.setTitle(PhotoSet::kAnonymous);
        return set;
    }
    // Ids are the prefix followed by the index, so they are unique within one call, and update
    // times lie one second apart. A count of zero gives an empty list.
    static std::vector<FlickrStandIn::Item> items(const std::string& prefix, int count) {
        std::vector<FlickrStandIn::Item> out;
        for (int i = 0; i < count; ++i) {
            FlickrStandIn::Item item;
            item.id = prefix + std::to_string(i);
            item.title = "p" + std::to_string(i);
            item.ext = "jpg";
            item.updated = 1300000000 + i;
            out.push_back(item);
        }
        return out;
    }

    // Keeps the latest photo list alive for the pointer that listItems() hands out.
    std::unique_ptr<DownloadPhotoListActivity> activity;
};

TEST_F(FlickrListTest, SetListGivesEverySetWithItsCountAndTheAnonymousSet) {
    auto served = standIn().sets();
    served[0].videosFirst = true;  // "videos" before "photos": the count is the same
    // An XML parser may hand over the text around an entity in several pieces; a title taken from
    // one piece alone would come out shorter than this.
    served[0].title = "Trip &amp; more";
    standIn().setSets(served);

    bool status = false;
    const auto sets = listSets(&status);
    EXPECT_TRUE(status);
    // Two served sets plus the Anonymous one, which is added to whatever the service lists.
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets.count(PhotoSet::kAnonymous), 1u);
    for (const auto& s : served) {
        ASSERT_EQ(sets.count(s.id), 1u) << s.id;
        const PhotoSet& set = sets.find(s.id)->second;
        EXPECT_EQ(set.getNumberOfPhotos(), 3) << "photos plus videos, in either order";
        EXPECT_EQ(set.getCoverImageID(), s.primary());
        EXPECT_EQ(set.getDescription(), s.description);
    }
    EXPECT_EQ(sets.find(served[0].id)->second.getTitle(), "Trip &amp; more") << "the whole text of the element";
    EXPECT_EQ(standIn().badSignatures(), 0);
    ASSERT_EQ(standIn().requestsFor("flickr.photosets.getList").size(), 1u);
    // The signature is an MD5 digest in hexadecimal, hence 32 characters.
    EXPECT_EQ(standIn().requestsFor("flickr.photosets.getList")[0].param("api_sig").size(), 32u);
}

TEST_F(FlickrListTest, SetListFailuresEndAsTheirKindAsks) {
    struct Case {
        const char* name;
        int listStatus;
        // Empty stands for the fixture's correct secret; any other text is used as it is to sign
        // the request.
        std::string secret;
        // A true status does not mean the list succeeded: the 401 and the refused signature both
        // leave it true and show themselves through the stop flag and the recorded error.
        bool expectStatus;
        int expectCode;
        bool expectStopped;
        std::size_t expectRequests;
        std::size_t expectSets;
    };
    const Case cases[] = {
        // 401: recorded as a configuration error, the backup stops before a retry.
        {"401", 401, "", true, 503, true, 1, 0},
        // 500 on every attempt: the status falls, a network error is
        // recorded, nothing stops.
        {"500", 500, "", false, 502, false, 2, 0},
        // A signature the service refuses: "Invalid Auth Token", the answer's sets (none) and Anonymous.
        {"bad signature", 200, "wrong-secret", true, 503, true, 1, 1},
    };
    for (const Case& c : cases) {
        // The stop flag lives in this shared instance. Without a release, the stop raised by the
        // 401 case would still be set when the 500 case expects none.
        HostServiceUsageParams::release();
        auto* params = HostServiceUsageParams::getInstance();
        // Two attempts make the retry visible: the 500 case sends two requests, while the cases
        // that stop the backup send one although a second would be allowed.
        params->setRetryAttempts("2");
        standIn().setListStatus(c.listStatus);
        standIn().clearRequests();
        DownloadPhotoSetListActivity list;
        list.setData(standIn().dataUrl(), token(), key(), c.secret.empty() ? secret() : c.secret,
                     Poco::DateTime(2001, 1, 1), "all");
        list.runActivity();
        std::string text;
        EXPECT_EQ(list.getDataTypeBackupStatus(), c.expectStatus) << c.name;
        EXPECT_EQ(recordedError(&text), c.expectCode) << c.name << ": " << text;
        EXPECT_EQ(params->isBackupStopped(), c.expectStopped) << c.name;
        EXPECT_EQ(standIn().requestsFor("flickr.photosets.getList").size(), c.expectRequests) << c.name;
        EXPECT_EQ(list.getPhotoSets().size(), c.expectSets) << c.name;
        // The refused signature arrives inside a reply with HTTP status 200, so the text that
        // quotes the response status is expected of the two HTTP failures only.
        if (c.listStatus != 200) {
            EXPECT_NE(text.find("UNABLE TO DOWNLOAD PHOTOSET. Response Status - " + std::to_string(c.listStatus)),
                      std::string::npos)
                << c.name << ": " << text;
        }
    }
}

TEST_F(FlickrListTest, PeerFromAnUntrustedAuthorityIsRefused) {
    // Another authority than the stand-in's: the connection must fail, and
    // the token never reaches the peer.
    TempDir otherCa;
    makeTestCertificates(otherCa.path(), "Other Test CA");
    bool status = true;
    // The lambda bounds the life of the foreign authority: the list runs while it is in force, and
    // the scoped object is destroyed before the checks below begin.
    const auto sets = [&] {
        ScopedCaFile<FlickrHttp> otherAuthority((otherCa.path() / "ca.pem").string(), standIn().caFile().string());
        return listSets(&status);
    }();
    // Refused as a failed list, or as an error that stops the backup.
    EXPECT_TRUE(!status || HostServiceUsageParams::getInstance()->isBackupStopped());
    EXPECT_TRUE(sets.empty());
    EXPECT_TRUE(standIn().requests().empty()) << "no request got through";
    std::string text;
    EXPECT_NE(recordedError(&text), 0);
    EXPECT_EQ(text.find(token()), std::string::npos) << "the token is never part of an error text";
}

TEST_F(FlickrListTest, SetPageCountFollowsTheListedItemCount) {
    FlickrStandIn::Set big;
    big.id = "72157600000000777";
    big.title = "Big";
    // One item more than two full pages of 500. A page count that rounded down would ask for two
    // pages and lose the last item.
    big.items = items("77", 1001);
    standIn().setSets({big});
    const auto sets = listSets();
    ASSERT_EQ(sets.count(big.id), 1u);
    EXPECT_EQ(sets.find(big.id)->second.getNumberOfPhotos(), 1001);

    // The record passed on is the one the set list produced, so the count read there is what
    // drives the paging here. The pages are numbered from 1, which makes the third request page 3.
    DownloadPhotoListActivity* list = listItems(sets.find(big.id)->second);
    const auto pages = standIn().requestsFor("flickr.photosets.getPhotos");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].param("page"), "3");
    EXPECT_EQ(pages[0].param("photoset_id"), big.id);
    EXPECT_EQ(pages[0].param("extras"), FlickrHttp::kExtras);
    EXPECT_EQ(list->getPhotos().size(), 1001u);
    EXPECT_EQ(standIn().requestsFor("flickr.photos.getSizes").size(), 0u)
        << "the list asks for no sizes: only an item that is fetched needs them";
    EXPECT_EQ(standIn().badSignatures(), 0);
}

TEST_F(FlickrListTest, AnonymousRetryAfterAFailedPageListsEveryPageAgain) {
    // 250 items in no set, 100 a page: pages 1-3 list them, page 4 adds none.
    standIn().setLooseItems(items("99", 250));
    // Page 3 fails once and then works. A second attempt that carried on at page 4 would meet an
    // empty page and end with 200 items and no sign of the loss, so the retry has to start again
    // at page 1.
    standIn().failLoosePage(3, 1);
    DownloadPhotoListActivity* list = listItems(anonymous());
    EXPECT_EQ(list->getPhotos().size(), 250u) << "the retry must reach page 3 again";
    const auto pages = standIn().requestsFor("flickr.photos.getNotInSet");
    // Attempt 1: pages 1, 2, 3 (fails). Attempt 2: pages 1, 2, 3, 4.
    ASSERT_EQ(pages.size(), 7u);
    EXPECT_EQ(pages.back().param("page"), "4");
    EXPECT_EQ(recordedError(), 0) << "the failure of the first attempt is not the run's error";
}

TEST_F(FlickrListTest, AnonymousWithNothingOrOnePageStopsAtTheFirstEmptyPage) {
    // Each pair is an item count and the requests it takes. With 100 items a page, 0 items need
    // one request, 100 need a full page and an empty one, and 101 need pages of 100, 1 and 0. A
    // short page does not end the listing; an empty one does.
    const std::pair<int, std::size_t> cases[] = {{0, 1}, {100, 2}, {101, 3}};
    for (const auto& [count, requests] : cases) {
        standIn().setLooseItems(items("98", count));
        standIn().clearRequests();
        DownloadPhotoListActivity* list = listItems(anonymous());
        EXPECT_EQ(standIn().requestsFor("flickr.photos.getNotInSet").size(), requests) << count;
        EXPECT_EQ(list->getPhotos().size(), static_cast<std::size_t>(count));
    }
}

// A page without new items normally marks the end, but here it holds items that are already known.
// The listing stops after that second request with 100 of 150 items, and the recorded error is
// what tells a cut listing from a complete one.
TEST_F(FlickrListTest, AnonymousPagesThatRepeatTheFirstAreTheRunsError) {
    // 150 items, 100 a page: page 2 answered as page 1 adds nothing new, yet
    // the listing is cut short, not complete.
    standIn().setLooseItems(items("97", 150));
    standIn().setRepeatLoosePage(true);
    DownloadPhotoListActivity* list = listItems(anonymous());
    standIn().setRepeatLoosePage(false);
    EXPECT_EQ(standIn().requestsFor("flickr.photos.getNotInSet").size(), 2u);
    EXPECT_EQ(list->getPhotos().size(), 100u);
    EXPECT_NE(recordedError(), 0);
}

TEST_F(FlickrListTest, PhotoListReadsItemsAndTheirSizesAreAskedForOnePerItem) {
    auto served = standIn().sets();
    // Every single space separates two tags. This text holds three spaces and so gives four
    // entries: a, an empty one, b, and an empty one at the end.
    served[0].items[0].tags = "a  b ";
    // The line breaks and blanks around the word must be trimmed away, leaving word alone.
    served[0].items[0].description = "\n  word  \n";
    served[0].items[1].description = "\n";
    standIn().setSets(served);
    // The 404 is set before the list runs, and the list still has to hold all three items without
    // an error. The failure shows only when completeSizes() asks for this one item.
    standIn().setSizesStatus(served[0].items[1].id, 404);

    DownloadPhotoListActivity* list = listItems(setRecord(served[0]));
    const auto& map = list->photoMap();
    ASSERT_EQ(map.size(), 3u) << "every listed item";
    EXPECT_TRUE(standIn().requestsFor("flickr.photos.getSizes").empty()) << "the list asks for no sizes";
    EXPECT_EQ(recordedError(), 0);

    // completeSizes() fills in the photo it is given, so a copy is taken from the map. The key
    // joins the item id and the set id, which keeps the same item apart when it is listed in
    // different sets.
    Photo failed = map.at(served[0].items[1].id + "_" + served[0].id);
    EXPECT_FALSE(list->completeSizes(failed)) << "the item whose sizes failed is left out";
    std::string text;
    EXPECT_EQ(recordedError(&text), 501);
    EXPECT_NE(text.find("Exception occurred in getPhotoInformation() : "), std::string::npos) << text;

    Photo first = map.at(served[0].items[0].id + "_" + served[0].id);
    EXPECT_EQ(first.getRawPhotoID(), served[0].items[0].id);
    EXPECT_EQ(first.getPhotoSetID(), served[0].id);
    EXPECT_EQ(first.getPhotoSet().getPhotoSetID(), served[0].id);
    EXPECT_EQ(first.getPhotoTitle(), served[0].items[0].title + ".jpg");
    EXPECT_EQ(first.getTags(), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(first.getDescription(), "word");
    EXPECT_EQ(first.getUpdatedDateTime(), Poco::DateTime(Poco::Timestamp::fromEpochTime(served[0].items[0].updated)));
    EXPECT_EQ(first.getTakenDateTime(), Poco::DateTime(2011, 3, 5, 21, 7, 0));
    EXPECT_TRUE(first.getImagePath().empty()) << "the list names no media address";
    // The sizes reply supplies the media address, the thumbnail address and the dimensions; the
    // image path was empty until this call. The id checked below must come through unchanged.
    ASSERT_TRUE(list->completeSizes(first));
    EXPECT_NE(first.getImagePath().find("/media/"), std::string::npos);
    EXPECT_NE(first.getThumbnailUrl().find("/thumb/"), std::string::npos);
    EXPECT_EQ(first.getWidth(), 500);
    EXPECT_EQ(first.getPhotoID(), served[0].items[0].id + "_" + served[0].id) << "only the sizes change";
    const auto sizes = standIn().requestsFor("flickr.photos.getSizes");
    // One request for the item that failed and one for this item, in that order; the 404 was not
    // asked for again.
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes[1].param("photo_id"), served[0].items[0].id) << "the service's own id is asked for";
    EXPECT_EQ(standIn().badSignatures(), 0);

    const Photo& video = map.at(served[0].items[2].id + "_" + served[0].id);
    EXPECT_EQ(video.getMediaType(), "video");
    EXPECT_EQ(video.getPhotoTitle(), served[0].items[2].title + ".mp4");
    // The two lists share the map's three items by media type: one video and two photos.
    EXPECT_EQ(list->getVideos().size(), 1u);
    EXPECT_EQ(list->getPhotos().size(), 2u);
}

// Feeds sizes replies straight to the parser, with no server involved. For a video, the widest
// choice among usable encodings wins whatever the order; entries without a source, the Video
// Player and Flash files are passed over. In the long case the 1920 by 1080 original has no
// source, so HD MP4 at 1280 by 720 is taken.
TEST_F(FlickrListTest, SizeChoiceDependsOnLabelAndMediaType) {
    const auto reply = [](const std::string& sizes) { return "<rsp stat=\"ok\"><sizes>" + sizes + "</sizes></rsp>"; };
    const auto size = [](const std::string& label, const std::string& source, const std::string& extra = "") {
        return "<size label=\"" + label + "\" source=\"" + source + "\" " + extra + "/>";
    };
    const std::string wh = "width=\"4\" height=\"3\"";
    // The media attribute marks an entry as an encoding even when its label is unknown. In the
    // last case an entry labelled 700 measures 9 by 9 but lacks the attribute, so the Site MP4 of
    // 4 by 3 is chosen.
    const auto video = [](int width, int height) {
        return "width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\" media=\"video\"";
    };
    struct Case {
        const char* name;
        std::string media;
        std::string sizes;
        std::string image;
        std::string thumb;
        int width;
    };
    // For photos the order of the entries counts: a Thumbnail listed after Large replaces the
    // image path, and the width stays 4 because the thumbnail names none. An Original without a
    // source leaves the Medium path in place, and a Square is ignored. Without a media type
    // nothing is filled in at all.
    const Case cases[] = {
        {"photo thumb and medium", "photo", size("Thumbnail", "t") + size("Medium", "m", wh), "m", "t", 4},
        {"photo thumb after large", "photo", size("Large", "l", wh) + size("Thumbnail", "t"), "t", "t", 4},
        {"photo original without source", "photo", size("Medium", "m", wh) + size("Original", "", wh), "m", "", 4},
        {"photo only other labels", "photo", size("Square", "s", wh), "", "", 0},
        {"video thumbnail only", "video", size("Thumbnail", "t"), "", "t", 0},
        {"video site mp4", "video", size("Thumbnail", "t") + size("Site MP4", "v", wh), "v", "t", 4},
        {"video ignores medium", "video", size("Medium", "m", wh), "", "", 0},
        {"no media type", "", size("Thumbnail", "t") + size("Medium", "m", wh), "", "", 0},
        // A video's sizes as the service lists them: the largest encoding,
        // whatever its label and place, never the player listed last.
        {"video as listed", "video",
         size("Thumbnail", "t") + size("Site MP4", "s", video(640, 360)) + size("HD MP4", "h", video(1280, 720)) +
             size("Mobile MP4", "m", video(480, 270)) + size("700", "7", video(700, 394)) +
             size("360p", "3", video(640, 360)) + size("iphone_wifi", "i", video(640, 360)) +
             size("Video Original", "", video(1920, 1080)) + size("Video Player", "p.swf", video(640, 360)),
         "h", "t", 1280},
        {"video original first", "video",
         size("Video Original", "o", video(1920, 1080)) + size("HD MP4", "h", video(1280, 720)) +
             size("Video Player", "p.swf", video(1920, 1080)),
         "o", "", 1920},
        {"video player only", "video", size("Thumbnail", "t") + size("Video Player", "p", video(640, 360)), "", "t", 0},
        {"video flash file under another label", "video",
         size("Site MP4", "s", video(640, 360)) + size("1080p", "https://x/stewart.SWF?v=1", video(1920, 1080)), "s",
         "", 640},
        {"video without media attributes", "video",
         size("Site MP4", "s", wh) + size("700", "7", "width=\"9\" height=\"9\""), "s", "", 4},
    };
    for (const Case& c : cases) {
        // A new photo for each case, since fields that a reply does not set keep their earlier
        // values and could make a later case pass.
        Photo photo;
        photo.setMediaType(c.media);
        PhotoListSaxHandler::parsePhotoInformationV2(reply(c.sizes), photo);
        EXPECT_EQ(photo.getImagePath(), c.image) << c.name;
        EXPECT_EQ(photo.getThumbnailUrl(), c.thumb) << c.name;
        EXPECT_EQ(photo.getWidth(), c.width) << c.name;
    }
    Photo photo;
    photo.setMediaType("photo");
    // The thumbnails in the table carry no dimensions and still parse, whereas a Large entry must
    // name both width and height.
    EXPECT_THROW(
        PhotoListSaxHandler::parsePhotoInformationV2(reply("<size label=\"Large\" source=\"l\" width=\"4\"/>"), photo),
        Poco::Exception)
        << "a missing height is a parse error";
}

TEST_F(FlickrListTest, VideoIsListedWithItsOriginalOrItsLargestEncodingAndUntitledItemsWithTheirIds) {
    auto served = standIn().sets();
    served[0].items[0].title = "";  // a photo without a title
    served[0].items[2].title = "";  // a video without a title
    // Only the second set's video has an original, so one pass of the loop expects the original
    // and the other the largest encoding.
    served[1].items[2].original = "mov";
    standIn().setSets(served);
    for (const FlickrStandIn::Set& set : served) {
        SCOPED_TRACE(set.title);
        DownloadPhotoListActivity* list = listItems(setRecord(set));
        const auto& map = list->photoMap();
        ASSERT_EQ(map.size(), 3u);
        const FlickrStandIn::Item& clip = set.items[2];
        Photo video = map.at(clip.id + "_" + set.id);
        ASSERT_TRUE(list->completeSizes(video));
        const bool original = !clip.original.empty();
        // Compares the last path segment, from the final slash on: /orig with 1920 by 1080 for the
        // video that has an original, /hd with 1280 by 720 for the other.
        EXPECT_EQ(video.getImagePath().substr(video.getImagePath().rfind('/')), original ? "/orig" : "/hd");
        EXPECT_EQ(video.getWidth(), original ? 1920 : 1280);
        EXPECT_EQ(video.getHeight(), original ? 1080 : 720);
        // The listed name ends in .mp4 even for the video whose original is a mov. An item without
        // a title takes its service id as the name, followed by the same extension.
        EXPECT_EQ(video.getPhotoTitle(), (clip.title.empty() ? clip.id : clip.title) + ".mp4");
        const FlickrStandIn::Item& first = set.items[0];
        EXPECT_EQ(map.at(first.id + "_" + set.id).getPhotoTitle(),
                  (first.title.empty() ? first.id : first.title) + ".jpg");
    }
    EXPECT_EQ(recordedError(), 0);
}

// Filters one set by media type and date. The cover is kept although it is older than the date
// when other items remain, but is dropped when it would stand alone; a media type that matches
// nothing leaves no items.
TEST_F(FlickrListTest, SortKeepsNewItemsByMediaAndTheCoverByItsOwnRule) {
    // Items updated at 1299300000 + i; the from date falls between item 0 and 1.
    const Poco::DateTime from(Poco::Timestamp::fromEpochTime(1299300000));
    auto served = standIn().sets();
    FlickrStandIn::Set set = served[0];  // items: photo (cover), photo, video
    set.items[0].updated = 1299200000;   // the cover is older than the date
    standIn().setSets({set});
    const struct {
        const char* media;
        std::size_t photos;
        std::size_t videos;
    } cases[] = {
        {"all", 2, 1},  // the old cover joins the newer photo
        {"photo", 2, 0},
        {"video", 0, 1},  // the cover alone, older than the date, is dropped
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        DownloadPhotoListActivity* list = listItems(setRecord(set), c.media, from);
        EXPECT_EQ(list->getPhotos().size(), c.photos) << c.media;
        EXPECT_EQ(list->getVideos().size(), c.videos) << c.media;
    }
    // The cover exactly at the date stays when it is alone.
    DownloadPhotoListActivity* list =
        listItems(setRecord(set), "video", Poco::DateTime(Poco::Timestamp::fromEpochTime(1299300000)));
    EXPECT_EQ(list->getPhotos().size(), 0u);
    // The cover's time now equals the from date exactly. With the empty media type no other item
    // gets through, so the single photo expected below can only be the cover.
    set.items[0].updated = 1299300000;
    standIn().setSets({set});
    list = listItems(setRecord(set), "", Poco::DateTime(Poco::Timestamp::fromEpochTime(1299300000)));
    EXPECT_EQ(list->getPhotos().size(), 1u) << "not strictly older: kept";
}

}  // namespace

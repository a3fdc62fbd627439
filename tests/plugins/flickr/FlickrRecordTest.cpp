// Records, signatures, request targets and the small decision rules, as
// tables of cases.
#include "FlickrStandIn.h"
#include "plugins/flickr/core/DownloadPhotoListActivity.h"
#include "plugins/flickr/core/FlickrBackupRun.h"
#include "plugins/flickr/core/FlickrHttp.h"
#include "plugins/flickr/core/Photo.h"
#include "plugins/flickr/core/PhotoSet.h"
#include "plugins/flickr/core/PhotoSetProcessor.h"
#include "TestClock.h"

#include <Poco/URI.h>

#include <gtest/gtest.h>

using namespace Kelvoda_Plugin_Flickr;

// Spaces are trimmed from both ends, but a tab or newline there becomes an underscore instead, so
// "\tTab\n" gives "_Tab_". A title of nothing but spaces keeps them rather than ending up empty,
// and ".." becomes "__", so no title can name the parent folder.
TEST(FlickrRecordTest, TitlesAreNormalisedOnceWhateverSetterTheyPassThrough) {
    const struct {
        std::string given;
        std::string stored;
    } cases[] = {
        {"Trip: a/b #1", "Trip_ a_b _1"},
        {"  two blanks  ", "two blanks"},
        {"   ", "   "},
        {"", ""},
        {"\tTab\n", "_Tab_"},  // control characters never reach a name
        {"..", "__"},
    };
    for (const auto& c : cases) {
        PhotoSet set;
        set.setTitle(c.given);
        set.setResourceTitle(c.given);
        Photo photo;
        photo.setPhotoTitle(c.given);
        EXPECT_EQ(set.getTitle(), c.stored) << c.given;
        EXPECT_EQ(set.getResourceTitle(), c.stored) << c.given;
        EXPECT_EQ(photo.getPhotoTitle(), c.stored) << c.given;
        // Titles are handed from record to record, so a stored title may meet a setter again;
        // "Trip_ a_b _1" has to come back as it is.
        photo.setPhotoTitle(photo.getPhotoTitle());
        EXPECT_EQ(photo.getPhotoTitle(), c.stored) << "normalising twice changes nothing";
    }
}

TEST(FlickrRecordTest, InitializeKeepsTheEmbeddedSetAndCloneCopiesEveryField) {
    PhotoSet set;
    set.setPhotoSetID("72");
    Photo photo;
    photo.setPhotoSet(set);
    photo.setPhotoID("9_72");
    // setTags adds to the list rather than replacing it, and an empty tag still takes a place:
    // these two calls leave {"a", ""}.
    photo.setTags("a");
    photo.setTags("");
    photo.setImageExtension("png");
    photo.setDescription("d");
    EXPECT_EQ(photo.getTags(), (std::vector<std::string>{"a", ""}));

    Photo copy;
    copy.Clone(photo);
    EXPECT_EQ(copy.getPhotoSet().getPhotoSetID(), "72");
    EXPECT_EQ(copy.getImageExtension(), "png");
    EXPECT_EQ(copy.getDescription(), "d");
    EXPECT_EQ(copy.getTags(), photo.getTags());

    // Initialize clears the photo's own values but leaves the set given earlier, so a caller may
    // set the photo set once and then reuse the record.
    photo.Initialize();
    EXPECT_EQ(photo.getPhotoSet().getPhotoSetID(), "72");
    EXPECT_EQ(photo.getPhotoID(), "");
    EXPECT_TRUE(photo.getTags().empty());
    // The clock is not pinned here, so the three dates have to share one reading; separate
    // readings could differ by a fraction of a second.
    EXPECT_EQ(photo.getUploadDateTime(), photo.getUpdatedDateTime());
    EXPECT_EQ(photo.getUpdatedDateTime(), photo.getTakenDateTime());
    // Nothing has been set on these temporaries, so the zeros must come from construction alone.
    EXPECT_EQ(PhotoSet().getNumberOfPhotos(), 0);
    EXPECT_EQ(Photo().getWidth(), 0);
}

// A photo record made anew is dated now, as the process's clock says.
TEST(FlickrRecordTest, ANewPhotoIsDatedByTheClock) {
    const Poco::DateTime now(2012, 5, 6, 7, 8, 9);
    // Poco counts in microseconds and SHDate is given milliseconds, hence the division; the chosen
    // time is a whole second, so nothing is lost. The pin must still be in scope when Initialize
    // reads the clock.
    const PinnedWallTime pinned{SHDate(std::chrono::milliseconds(now.timestamp().epochMicroseconds() / 1000))};
    Photo photo;
    photo.Initialize();
    EXPECT_EQ(photo.getUploadDateTime(), now);
    EXPECT_EQ(photo.getUpdatedDateTime(), now);
    EXPECT_EQ(photo.getTakenDateTime(), now);
}

TEST(FlickrRecordTest, SignatureIsTheMd5OfSecretAndSortedNamesAndPlainValues) {
    // Deliberately out of order: sorted by name, these are api_key, auth_token, method.
    const std::vector<RequestParameter> listParams{
        {"method", "flickr.photosets.getList"}, {"auth_token", "tok"}, {"api_key", "key"}};
    const struct {
        const char* name;
        std::string secret;
        std::vector<RequestParameter> params;
    } cases[] = {
        {"set list", "sec", listParams},
        {"other secret", "sec2", listParams},
        {"sizes", "sec", {{"photo_id", "123"}, {"method", "flickr.photos.getSizes"}, {"api_key", "key"}}},
        {"extras with blanks and commas", "sec", {{"extras", FlickrHttp::kExtras}, {"page", "2"}}},
        {"no parameters", "sec", {}},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> asMap(c.params.begin(), c.params.end());
        // The stand-in's own MD5 (Poco) agrees with the plug-in's (OpenSSL).
        EXPECT_EQ(FlickrHttp::signature(c.secret, c.params), FlickrStandIn::sign(c.secret, asMap)) << c.name;
        std::vector<RequestParameter> reversed(c.params.rbegin(), c.params.rend());
        EXPECT_EQ(FlickrHttp::signature(c.secret, reversed), FlickrHttp::signature(c.secret, c.params))
            << c.name << ": the order given does not matter";
    }
    // A known digest: md5("secapi_keykeyauth_tokentokmethodflickr.photosets.getList").
    EXPECT_EQ(FlickrHttp::signature("sec", listParams),
              FlickrStandIn::sign("sec",
                                  {{"api_key", "key"}, {"auth_token", "tok"}, {"method", "flickr.photosets.getList"}}));
    EXPECT_NE(FlickrHttp::signature("sec", listParams), FlickrHttp::signature("sec2", listParams));
    EXPECT_EQ(FlickrHttp::signature("", {}), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(FlickrRecordTest, RequestTargetDropsTheConfiguredQueryAndFormEncodesValues) {
    // The query and fragment are here to be dropped: only the path is kept, followed by the
    // method, the parameters in the order given, and the signature last.
    const Poco::URI url("https://api.example:8443/services/rest/?format=json#frag");
    EXPECT_EQ(
        FlickrHttp::requestTarget(url, "flickr.photosets.getList", {{"api_key", "k1"}, {"auth_token", "t-1"}}, "abc"),
        "/services/rest/?method=flickr.photosets.getList&api_key=k1&auth_token=t-1&api_sig=abc");
    // Each comma and blank in the extras becomes "%2C+" in the target, while the signature is
    // taken over the plain text. Signing the encoded form would give a different digest.
    EXPECT_EQ(FlickrHttp::requestTarget(url, "m", {{"extras", FlickrHttp::kExtras}}, "s"),
              "/services/rest/?method=m&extras=date_upload%2C+last_update%2C+date_taken%2C+media%2C+url_m%2C+url_o%2C+"
              "url_t%2C+tags%2C+description&api_sig=s");
    // A value cannot add a parameter of its own.
    EXPECT_EQ(FlickrHttp::requestTarget(url, "m", {{"photo_id", "1&method=x"}}, "s"),
              "/services/rest/?method=m&photo_id=1%26method%3Dx&api_sig=s");
}

// The count rounds up and is never below one: 500 items fit one page, 501 need two, and an empty
// set still has one page.
TEST(FlickrRecordTest, PageCountAssumesFiveHundredItemsAPage) {
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {500, 1}, {501, 2}, {1000, 2}, {1001, 3}, {1500, 3}};
    for (const auto& [items, pages] : cases) EXPECT_EQ(DownloadPhotoListActivity::pageCount(items), pages) << items;
}

// The match is case-sensitive and takes everything after the first dot, so "a.b.mov" is judged by
// "b.mov" and is no video. A name without a dot is none either, while ".avi" counts although
// nothing precedes the dot.
TEST(FlickrRecordTest, IsVideoReadsTheTextAfterTheFirstDot) {
    const std::pair<const char*, bool> cases[] = {
        {"clip.mov", true}, {"x.m2ts", true},        {"a.3gp", true},    {"clip.MOV", false},  {"a.b.mov", false},
        {"clip", false},    {"clip.mp4.jpg", false}, {"clip.mp4", true}, {"photo.jpg", false}, {".avi", true},
    };
    for (const auto& [title, video] : cases) EXPECT_EQ(PhotoSetProcessor::isVideo(title), video) << title;
}

// A type counts only with its closing semicolon and exact case, so "Images;Videos" selects photos
// alone. The order is free, and a selection with no known type gives an empty string, not "all".
TEST(FlickrRecordTest, MediaToBackupFollowsTheSelectedTypesExactly) {
    const std::pair<const char*, const char*> cases[] = {
        {"Images;", "photo"},
        {"Videos;", "video"},
        {"Images;Videos;", "all"},
        {"Videos;Images;", "all"},
        {"images;", ""},
        {"Music;", ""},
        {"", ""},
        {"Images;Videos", "photo"},
    };
    for (const auto& [types, media] : cases) EXPECT_EQ(FlickrBackupRun::mediaToBackup(types), media) << types;
}

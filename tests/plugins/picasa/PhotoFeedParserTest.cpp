/*
 * Feeds hand-written Atom photo feeds through FeedPaging::parsePage into a PhotoListSaxHandler and
 * checks the photo map and next-page link that come out. The tests build XML with photoFeed, often
 * around photoEntry, and hand it to parse, which creates a new handler per call, so no photo
 * carries over from one case to the next. Photos are looked up by a key made of the photo id, an
 * underscore and the album id, such as "P77_A1". The log file is the one state shared between
 * tests.
 */
#include "plugins/picasa/core/FeedPaging.h"
#include "plugins/picasa/core/PhotoListSaxHandler.h"

#include "plugincore/DevLogger.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Picasa::Album;
using Kelvoda_Plugin_Picasa::FeedPaging;
using Kelvoda_Plugin_Picasa::Photo;
using Kelvoda_Plugin_Picasa::PhotoListSaxHandler;

namespace {

// Declares the gphoto and media prefixes once on the root, so the fragments passed in can use them
// without declaring them again.
std::string photoFeed(const std::string& body) {
    return "<?xml version='1.0' encoding='UTF-8'?>"
           "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:gphoto='http://schemas.google.com/photos/2007' "
           "xmlns:media='http://search.yahoo.com/mrss/' xmlns:exif='http://schemas.google.com/photos/exif/2007'>" +
           body + "</feed>";
}

// Title and extra are pasted in unescaped, so callers write entities themselves, as in "Tom
// &amp;amp; Jerry.jpg". The extra markup lands as a direct child of the entry, after its id.
std::string photoEntry(const std::string& id, const std::string& title, const std::string& extra = {}) {
    return "<entry><published>2012-02-03T04:05:06.000Z</published><updated>2012-05-06T07:08:09.000Z</updated>"
           "<title type='text'>" +
           title + "</title><gphoto:id>" + id + "</gphoto:id>" + extra + "</entry>";
}

// The two dates differ from each other and from the 2012 dates in the entries, so a test can tell
// which album date a photo fell back to.
Album albumWithDates() {
    Album album;
    album.setAlbumID("A1");
    album.setPublishedDateTime(Poco::DateTime(2001, 1, 1, 1, 1, 1));
    album.setUpdatedDateTime(Poco::DateTime(2002, 2, 2, 2, 2, 2));
    return album;
}

// Holds its own photo map and link, because the handler they come from ends with parse.
struct Parsed {
    std::map<std::string, Photo> photos;
    std::string next;
};

// An exception from the parse passes straight through to the caller, which then gets no partial
// photo list.
Parsed parse(const std::string& text, const std::string& albumId = "A1") {
    PhotoListSaxHandler handler(albumId, albumWithDates());
    // One handler fills both pointer arguments, so the photos and the next link can be read from
    // the same object afterwards.
    FeedPaging::parsePage(text, &handler, &handler);
    return {handler.getPhotos(), handler.nextBatchUrl()};
}

// Returns the whole log, or an empty string if the file can't be opened. Nothing is cleared first,
// so callers should search for text that no other test logs.
std::string readLog() {
    std::ifstream in(DevLogger::logFilePath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(PhotoFeedParser, ReadsEveryFieldAndFormsThePhotoKey) {
    const auto parsed = parse(photoFeed(
        "<entry><published>2012-02-03T04:05:06.000Z</published><updated>2012-05-06T07:08:09.000Z</updated>"
        "<title type='text'>IMG_0001.JPG</title><gphoto:id>P77</gphoto:id><gphoto:access>public</gphoto:access>"
        "<gphoto:width>1600</gphoto:width><gphoto:height>1200</gphoto:height>"
        "<media:group><media:content url='http://img/full.jpg' type='image/jpeg'/>"
        "<media:description type='plain'>Sunset</media:description><media:keywords>beach, sea</media:keywords>"
        "<media:thumbnail url='http://img/t1.jpg'/></media:group></entry>"));
    // Size and key are asserted, not just expected, because at() below would throw on a missing
    // key.
    ASSERT_EQ(parsed.photos.size(), 1u);
    ASSERT_EQ(parsed.photos.count("P77_A1"), 1u);
    const Photo& p = parsed.photos.at("P77_A1");
    EXPECT_EQ(p.getPhotoID(), "P77_A1");
    EXPECT_EQ(p.getAlbumID(), "A1");
    EXPECT_EQ(p.getPhotoTitle(), "IMG_0001.JPG");
    EXPECT_EQ(p.getAccess(), "public");
    EXPECT_EQ(p.getWidth(), 1600);
    EXPECT_EQ(p.getHeight(), 1200);
    // The suffix doesn't come from the width element: entries without a width get the same
    // "?imgmax=1600" in the thumbnail and content test.
    EXPECT_EQ(p.getImagePath(), "http://img/full.jpg?imgmax=1600");
    EXPECT_EQ(p.getThumbnailUrl(), "http://img/t1.jpg");
    EXPECT_EQ(p.getDescription(), "Sunset");
    EXPECT_EQ(p.getPublishedDateTime(), Poco::DateTime(2012, 2, 3, 4, 5, 6));
    EXPECT_EQ(p.getUpdatedDateTime(), Poco::DateTime(2012, 5, 6, 7, 8, 9));
    // Keywords are split at the comma alone, so the blank after it stays part of the second tag.
    EXPECT_EQ(p.getTags(), (std::vector<std::string>{"beach", " sea"}));
    // The parser leaves both extensions empty, even though the content element gives a type of
    // image/jpeg.
    EXPECT_TRUE(p.getImageExtension().empty());
    EXPECT_TRUE(p.getThumbnailImageExtension().empty());
}

TEST(PhotoFeedParser, VideoTest) {
    struct Case {
        std::string name;
        bool video;
    };
    // Case is ignored, but the name must hold exactly one dot: ".mp4" counts as video while
    // "name.word.mp4" doesn't. A trailing blank also spoils the match.
    const std::vector<Case> cases = {
        {"clip.MP4", true}, {"clip.mov", true},       {"a.3GP", true},      {"x.m2ts", true}, {"x.M2T", true},
        {"x.mmv", true},    {"x.wmv", true},          {"x.asf", true},      {"x.avi", true},  {"x.mpg", true},
        {".mp4", true},     {"name.word.mp4", false}, {"photo.jpg", false}, {"nodot", false}, {"", false},
        {"x.mp4 ", false},  {"x.mpeg", false},        {"x.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PhotoListSaxHandler::isVideo(c.name), c.video);
    }
}

TEST(PhotoFeedParser, VideosAreLeftOutOfTheList) {
    // Entries 1 and 4 are dropped as videos. Entry 2 stays in spite of its mp4 ending, because its
    // name has two dots.
    const auto parsed = parse(photoFeed(photoEntry("1", "movie.AVI") + photoEntry("2", "holiday.trip.mp4") +
                                        photoEntry("3", "nodot") + photoEntry("4", ".mov")));
    EXPECT_EQ(parsed.photos.count("1_A1"), 0u);
    EXPECT_EQ(parsed.photos.count("2_A1"), 1u);
    EXPECT_EQ(parsed.photos.count("3_A1"), 1u);
    EXPECT_EQ(parsed.photos.count("4_A1"), 0u);
}

TEST(PhotoFeedParser, KeywordsTable) {
    struct Case {
        const char* name;
        std::string xml;
        std::vector<std::string> tags;
    };
    // An empty element gives no tags at all, yet an empty piece beside a comma is kept: "a,b,"
    // yields "a", "b" and "". Entities are decoded before the comparison, so "R&amp;amp;D" is one
    // tag.
    const std::vector<Case> cases = {
        {"comma and blank", "<media:keywords>one, two</media:keywords>", {"one", " two"}},
        {"empty element", "<media:keywords></media:keywords>", {}},
        {"self-closed element", "<media:keywords/>", {}},
        {"trailing comma", "<media:keywords>a,b,</media:keywords>", {"a", "b", ""}},
        {"two commas", "<media:keywords>a,,b</media:keywords>", {"a", "", "b"}},
        {"entity in a tag", "<media:keywords>R&amp;D,x</media:keywords>", {"R&D", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(photoFeed(photoEntry("1", "p.jpg", c.xml)));
        EXPECT_EQ(parsed.photos.at("1_A1").getTags(), c.tags);
    }
}

TEST(PhotoFeedParser, FirstThumbnailAndLastContentWin) {
    // A later content element replaces the earlier one, while only the first thumbnail of an entry
    // is taken. The second entry's thumbnail stands outside a media:group and still counts.
    const auto parsed = parse(photoFeed(
        photoEntry("1", "p.jpg",
                   "<media:group><media:content url='http://img/c1.jpg'/><media:content url='http://img/c2.jpg'/>"
                   "<media:thumbnail url='http://img/t1.jpg'/><media:thumbnail url='http://img/t2.jpg'/>"
                   "<media:thumbnail url='http://img/t3.jpg'/></media:group>") +
        // The next entry starts afresh: its first thumbnail counts again.
        photoEntry("2", "q.jpg", "<media:thumbnail url='http://img/u1.jpg'/>")));
    EXPECT_EQ(parsed.photos.at("1_A1").getImagePath(), "http://img/c2.jpg?imgmax=1600");
    EXPECT_EQ(parsed.photos.at("1_A1").getThumbnailUrl(), "http://img/t1.jpg");
    EXPECT_EQ(parsed.photos.at("2_A1").getThumbnailUrl(), "http://img/u1.jpg");
}

TEST(PhotoFeedParser, UnreadableDatesFallBackToTheAlbumsAndAreLogged) {
    const auto parsed = parse(
        photoFeed("<entry><published>not-a-date-xyz</published><updated>never-ever-abc</updated><title>p.jpg</title>"
                  "<gphoto:id>5</gphoto:id></entry>"));
    const Photo& p = parsed.photos.at("5_A1");
    // Each date falls back to its own counterpart: published to the album's published date,
    // updated to its updated date.
    EXPECT_EQ(p.getPublishedDateTime(), Poco::DateTime(2001, 1, 1, 1, 1, 1));
    EXPECT_EQ(p.getUpdatedDateTime(), Poco::DateTime(2002, 2, 2, 2, 2, 2));
    const std::string log = readLog();
    EXPECT_NE(log.find("Published : not-a-date-xyz"), std::string::npos);
    EXPECT_NE(log.find("Updated : never-ever-abc"), std::string::npos);
}

TEST(PhotoFeedParser, TitlesDescriptionsAndIds) {
    // Five entries collapse to three keys. The second entry with id 1 doesn't replace the first,
    // and the two without an id share the key "_A1", where "noid1.jpg" stays.
    const auto parsed =
        parse(photoFeed(photoEntry("1", "Tom &amp; Jerry.jpg", "<media:description>l1\nl2\nl3</media:description>") +
                        photoEntry("1", "second-with-same-id.jpg") + "<entry><title>noid1.jpg</title></entry>" +
                        "<entry><title>noid2.jpg</title></entry>" + photoEntry("2", "a/b:c.jpg")));
    EXPECT_EQ(parsed.photos.at("1_A1").getPhotoTitle(), "Tom & Jerry.jpg");
    EXPECT_EQ(parsed.photos.at("1_A1").getDescription(), "l1\nl2\nl3");
    ASSERT_EQ(parsed.photos.count("_A1"), 1u);
    EXPECT_EQ(parsed.photos.at("_A1").getPhotoTitle(), "noid1.jpg");
    // A title is only ever one path component.
    EXPECT_EQ(parsed.photos.at("2_A1").getPhotoTitle().find('/'), std::string::npos);
}

TEST(PhotoFeedParser, NextLinkRules) {
    struct Case {
        const char* name;
        std::string body;
        std::string expectedNext;
    };
    // Only a feed-level link whose first attribute is "next" and which has more attributes
    // supplies the URL. In the fourth case "next" appears in type and href, but rel comes first
    // and says "alternate", so the result is empty.
    const std::vector<Case> cases = {
        {"none", photoEntry("1", "p.jpg"), ""},
        {"rel type href", "<link rel='next' type='application/atom+xml' href='http://h/p?start-index=2'/>",
         "http://h/p?start-index=2"},
        {"inside an entry", photoEntry("1", "p.jpg", "<link rel='next' type='t' href='http://h/in'/>"), ""},
        {"first attribute not next", "<link rel='alternate' type='next' href='next'/>", ""},
        {"one attribute only", "<link rel='next'/>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(photoFeed(c.body)).next, c.expectedNext);
    }
}

TEST(PhotoFeedParser, NonIntegerSizeEndsTheParse) {
    // Text after the digits and an empty element both throw. Leaving the size out is fine, as the
    // entries in other tests show.
    EXPECT_THROW(parse(photoFeed(photoEntry("1", "p.jpg", "<gphoto:width>12px</gphoto:width>"))), Poco::Exception);
    EXPECT_THROW(parse(photoFeed(photoEntry("1", "p.jpg", "<gphoto:height></gphoto:height>"))), Poco::Exception);
}

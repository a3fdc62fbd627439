// The value records and the list parsers that fill them.
#include "plugins/facebook/core/AlbumListSaxHandler.h"
#include "plugins/facebook/core/FqlRequest.h"
#include "plugins/facebook/core/MediaRecords.h"
#include "plugins/facebook/core/PhotoListSaxHandler.h"
#include "TestClock.h"

#include <Poco/Exception.h>
#include <Poco/Timestamp.h>

#include <gtest/gtest.h>

#include <map>

using namespace Kelvoda_Plugin_Facebook;

namespace {

// Builds one album record. nameXml and extra go in as raw XML, so a caller escapes markup itself
// (&amp;amp; for an ampersand) and can add further elements. The times and the size are the same
// for all albums, which lets a test expect 4 photos and a modified time of 1300000600 whatever the
// id.
std::string albumXml(const std::string& aid, const std::string& nameXml, const std::string& extra = "") {
    return "<album><aid>" + aid + "</aid><cover_pid>c" + aid + "</cover_pid><name>" + nameXml +
           "</name><created>1300000000</created><modified>1300000600</modified><size>4</size>" + extra +
           "<modified_major>1</modified_major></album>";
}

// Items are joined in unescaped, so several records can simply be added together before the call.
std::string page(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><fql_query_response xmlns=\"http://api.facebook.com/1.0/\" "
           "list=\"true\">" +
           items + "</fql_query_response>";
}

}  // namespace

// A copy takes the whole record, while Clone takes the id but leaves the receiver's own
// coverImageFound and image extension as they were.
TEST(FacebookRecords, CloneAndCopyTreatTheRunFieldsDifferently) {
    Album album;
    album.Initialize();
    album.setID("1");
    album.setCoverImageFound(true);
    Album copy = album;
    EXPECT_TRUE(copy.coverImageFound());
    Album cloned;
    // Set to false by hand because this record was never initialized; the check after Clone then
    // does not depend on a default.
    cloned.setCoverImageFound(false);
    cloned.Clone(album);
    EXPECT_FALSE(cloned.coverImageFound());
    EXPECT_EQ(cloned.getID(), "1");

    Photo photo;
    photo.Initialize();
    photo.setImageExtension("png");
    // setTags appends and does not look for duplicates: the same name given twice is held twice.
    photo.setTags("Ann");
    photo.setTags("Ann");
    EXPECT_EQ(photo.getTags().size(), 2u);
    Photo receiver;
    receiver.setImageExtension("gif");
    receiver.Clone(photo);
    EXPECT_EQ(receiver.getImageExtension(), "gif");
    EXPECT_EQ(Photo(photo).getImageExtension(), "png");
    // Initialize on a record already in use must empty it; tags left over would pass to the next
    // photo read into it.
    photo.Initialize();
    EXPECT_TRUE(photo.getTags().empty());
    EXPECT_EQ(photo.getCreatedDateTime(), photo.getModifiedDateTime());

    // The setter replaces the slash and the colon but keeps the final dot. The parser goes
    // further: in the next parser test "2011." comes out as "2011_".
    album.setName("a/b:c.");
    EXPECT_EQ(album.getName(), "a_b_c.");
}

// A record made anew is dated now, as the process's clock says.
TEST(FacebookRecords, ANewRecordIsDatedByTheClock) {
    // A whole second, so dividing the microseconds by 1000 loses nothing and the dates can be
    // compared exactly.
    const Poco::DateTime now(2012, 5, 6, 7, 8, 9);
    // Has to stand before the first Initialize, and stays in scope to the end of the test so that
    // both records read the same time.
    const PinnedWallTime pinned{SHDate(std::chrono::milliseconds(now.timestamp().epochMicroseconds() / 1000))};
    Album album;
    album.Initialize();
    EXPECT_EQ(album.getCreatedDateTime(), now);
    EXPECT_EQ(album.getModifiedDateTime(), now);
    Photo photo;
    photo.Initialize();
    EXPECT_EQ(photo.getCreatedDateTime(), now);
    EXPECT_EQ(photo.getModifiedDateTime(), now);
}

TEST(FacebookAlbumParser, GathersSplitTextAndKeepsTheFirstOfAnId) {
    AlbumListSaxHandler handler;
    // A SAX parser may hand over the text around an entity such as &amp;amp; in several calls, so
    // the handler has to join the pieces. The third record repeats id 1, and its name must not
    // replace the first.
    handler.parse(page(albumXml("1", "Holiday &amp; Trip / 2011.", "<description>Sun &amp; sea</description>") +
                       albumXml("2", "Second", "<description>\n</description>") + albumXml("1", "Duplicate")));
    const auto albums = handler.getAlbumList();
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_EQ(albums.at("1").getName(), "Holiday & Trip _ 2011_");
    EXPECT_EQ(albums.at("1").getResourceName(), "Holiday & Trip _ 2011_");
    EXPECT_EQ(albums.at("1").getDescription(), "Sun & sea");
    // A description that holds only a line feed counts as empty.
    EXPECT_EQ(albums.at("2").getDescription(), "");
    EXPECT_EQ(albums.at("1").getNumberOfPhotos(), 4);
    EXPECT_EQ(albums.at("1").getModifiedDateTime(), Poco::DateTime(Poco::Timestamp::fromEpochTime(1300000600)));
    EXPECT_FALSE(handler.nextAlbumSetPresent());
    EXPECT_FALSE(handler.errorResponse());
}

TEST(FacebookAlbumParser, AFullPageAsksForTheNext) {
    // With 501 records the last id is 500 % 500 = 0, a repeat, so the page holds 500 distinct
    // albums but 501 records. No next page is expected there, which shows that records are counted
    // and not distinct ids.
    for (const int count : {499, 500, 501}) {
        std::string items;
        for (int i = 0; i < count; ++i) items += albumXml(std::to_string(i % 500), "A");
        AlbumListSaxHandler handler;
        handler.parse(page(items));
        EXPECT_EQ(handler.nextAlbumSetPresent(), count == 500) << count;
    }
}

TEST(FacebookAlbumParser, BadNumbersAndBadXmlFailThePage) {
    // A size that is no number, a number with a letter after it, and a document that ends with its
    // elements open. Each must throw, so that half a page is not taken for a whole one.
    for (const std::string& body : {page("<album><aid>1</aid><size>many</size></album>"),
                                    page("<album><aid>1</aid><modified>-5x</modified></album>"),
                                    std::string("<fql_query_response><album><aid>1</aid>")}) {
        AlbumListSaxHandler handler;
        EXPECT_THROW(handler.parse(body), Poco::Exception) << body;
    }
    // An error answer is well-formed XML, so parse returns normally and the caller has to ask
    // errorResponse.
    AlbumListSaxHandler handler;
    handler.parse("<?xml version=\"1.0\"?><error_response><error_code>190</error_code></error_response>");
    EXPECT_TRUE(handler.errorResponse());
    EXPECT_TRUE(handler.getAlbumList().empty());
}

TEST(FacebookPhotoParser, KeysPhotosByPidAndAlbum) {
    PhotoListSaxHandler handler;
    handler.parse(
        page("<photo><pid>7</pid><aid>1</aid><src_big>https://h/x?a=1&amp;b=2</src_big>"
             "<src_big_height>480</src_big_height><src_big_width>640</src_big_width>"
             "<caption>\n</caption><modified>1300000000</modified></photo>"
             "<photo><pid>8</pid><aid>1</aid><caption>Fête</caption></photo>"));
    const auto photos = handler.getPhotoList();
    ASSERT_EQ(photos.size(), 2u);
    // The result is the number of records read, not a yes or no as with the albums.
    EXPECT_EQ(handler.nextPhotoSetPresent(), 2);
    // The key is the photo id, an underscore and the album id, while getResourceID keeps the bare
    // photo id.
    const Photo& p = photos.at("7_1");
    EXPECT_EQ(p.getResourceID(), "7");
    EXPECT_EQ(p.getURL(), "https://h/x?a=1&b=2");
    EXPECT_EQ(p.getHeight(), 480);
    EXPECT_EQ(p.getWidth(), 640);
    EXPECT_EQ(p.getCaption(), "");
    EXPECT_EQ(photos.at("8_1").getCaption(), "Fête");
}

TEST(FacebookFql, SplicedValuesAreEncodedAndListsBatched) {
    EXPECT_EQ(FqlRequest::encode("1234_5678"), "1234_5678");
    // The apostrophe, spaces, equals sign and ampersand are all escaped. A bare ampersand would
    // end the query parameter, and a bare apostrophe would close the quoted value.
    EXPECT_EQ(FqlRequest::encode("1' OR 1=1&x"), "1%27%20OR%201%3D1%26x");
    EXPECT_EQ(FqlRequest::quotedList({"1", "2"}, "\""), "\"1\",\"2\"");
    EXPECT_EQ(FqlRequest::quotedList({}, "\""), "");
    // Only the path of the address is kept: host, port, its own query and the fragment are
    // dropped. The query text is appended as given, so it must already be encoded, while the token
    // is encoded here.
    EXPECT_EQ(FqlRequest::target("https://h:8443/method/fql.query?x=1#f", "?query=A", "to ken"),
              "/method/fql.query?query=A&access_token=to%20ken&format=xml");
    // 450 ids split into 200, 200 and 50, and the order is kept, so the last group ends with 449.
    std::vector<std::string> ids(450);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = std::to_string(i);
    const auto groups = FqlRequest::batches(ids);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].size(), 200u);
    EXPECT_EQ(groups[2].size(), 50u);
    EXPECT_EQ(groups[2].back(), "449");
}

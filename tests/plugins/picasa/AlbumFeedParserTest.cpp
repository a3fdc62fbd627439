/*
 * Checks how the text of an album feed becomes albums, keyed by their id, and the address of the
 * next page. Small builders put a feed together as a string, and parse runs it through FeedPaging
 * with a new AlbumSaxHandler, so nothing carries over from one parse to the next and no network is
 * needed. The tests cover field values, the choice of the next link, cleaning of titles, repeated
 * or missing ids and default values. The last ones expect bad values and broken XML to surface as
 * Poco exceptions.
 */
#include "plugins/picasa/core/AlbumSaxHandler.h"
#include "plugins/picasa/core/FeedPaging.h"

#include <Poco/DateTime.h>
#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <string>

using Kelvoda_Plugin_Picasa::Album;
using Kelvoda_Plugin_Picasa::AlbumSaxHandler;
using Kelvoda_Plugin_Picasa::FeedPaging;

namespace {

// Wraps the body in a feed root that declares the prefixes used by the entries. The feed has an id
// of its own outside any entry, which must not become an album. The body goes in unescaped, so
// callers write entities themselves and can also pass broken XML.
std::string albumFeed(const std::string& body) {
    return "<?xml version='1.0' encoding='UTF-8'?>"
           "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:gphoto='http://schemas.google.com/photos/2007' "
           "xmlns:media='http://search.yahoo.com/mrss/' xmlns:openSearch='http://a9.com/-/spec/opensearch/1.1/'>"
           "<id>http://picasaweb.example/data/feed/api/user/default</id>" +
           body + "</feed>";
}

std::string albumEntry(const std::string& id, const std::string& title, const std::string& extra = {}) {
    return "<entry><id>http://x/" + id +
           "</id><published>2010-01-02T03:04:05.000Z</published>"
           "<updated>2011-06-07T08:09:10.000Z</updated><title type='text'>" +
           title +
           "</title>"
           "<gphoto:id>" +
           id + "</gphoto:id><gphoto:numphotos>3</gphoto:numphotos>" + extra + "</entry>";
}

struct Parsed {
    std::map<std::string, Album> albums;
    std::string next;
};

// One handler object fills both handler arguments of parsePage. The results are stored by value
// and outlive it, while an exception from the parser goes straight to the caller, so no partly
// read albums come back.
Parsed parse(const std::string& text) {
    AlbumSaxHandler handler;
    FeedPaging::parsePage(text, &handler, &handler);
    return {handler.getAlbums(), handler.nextBatchUrl()};
}

}  // namespace

TEST(AlbumFeedParser, ReadsEveryFieldOfAnEntry) {
    // This entry has no plain id element, so the key "5001" can only come from gphoto:id.
    const auto parsed = parse(
        albumFeed("<entry><published>2010-01-02T03:04:05.000Z</published><updated>2011-06-07T08:09:10+02:00</updated>"
                  "<title type='text'>Summer</title><gphoto:id>5001</gphoto:id><gphoto:numphotos>42</gphoto:numphotos>"
                  "<media:group><media:description type='plain'>At the lake</media:description>"
                  "<media:thumbnail url='http://img.example/c.jpg' height='160' width='160'/></media:group></entry>"));
    ASSERT_EQ(parsed.albums.size(), 1u);
    const Album& a = parsed.albums.at("5001");
    EXPECT_EQ(a.getAlbumID(), "5001");
    EXPECT_EQ(a.getTitle(), "Summer");
    EXPECT_EQ(a.getResourceTitle(), "Summer");
    EXPECT_EQ(a.getNumberOfPhotos(), 42);
    EXPECT_EQ(a.getDescription(), "At the lake");
    EXPECT_EQ(a.getCoverImageURL(), "http://img.example/c.jpg");
    EXPECT_EQ(a.getPublishedDateTime(), Poco::DateTime(2010, 1, 2, 3, 4, 5));
    // The time-zone differential is dropped: the time stays as written.
    EXPECT_EQ(a.getUpdatedDateTime(), Poco::DateTime(2011, 6, 7, 8, 9, 10));
    // The entry says nothing about rights or image extension, so both stay empty instead of
    // getting a made-up value.
    EXPECT_TRUE(a.getRights().empty());
    EXPECT_TRUE(a.getImageExtension().empty());
    EXPECT_TRUE(parsed.next.empty());
}

TEST(AlbumFeedParser, NextLinkRules) {
    struct Case {
        const char* name;
        std::string body;
        std::string expectedNext;
    };
    // A link counts only outside entries, with rel='next' as its first attribute and the address
    // in third place. The same attributes in another order, or just rel and href, give no next
    // page. The value of type does not matter, as 't' is accepted, and a second matching link
    // replaces the first.
    const std::vector<Case> cases = {
        {"none", albumEntry("1", "A"), ""},
        {"rel type href",
         "<link rel='next' type='application/atom+xml' href='http://h/feed?start-index=3'/>" + albumEntry("1", "A"),
         "http://h/feed?start-index=3"},
        {"inside an entry is ignored",
         "<entry><link rel='next' type='application/atom+xml' href='http://h/in-entry'/><gphoto:id>1</gphoto:id>"
         "</entry>",
         ""},
        {"first attribute not next", "<link type='application/atom+xml' rel='next' href='http://h/wrong-order'/>", ""},
        {"later of two wins",
         "<link rel='next' type='t' href='http://h/one'/><link rel='next' type='t' href='http://h/two'/>",
         "http://h/two"},
        {"next with too few attributes", "<link rel='next' href='http://h/short'/>", ""},
        {"other rel", "<link rel='self' type='application/atom+xml' href='http://h/self'/>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(albumFeed(c.body)).next, c.expectedNext);
    }
}

TEST(AlbumFeedParser, TitlesAndTextsTable) {
    struct Case {
        const char* name;
        std::string titleXml;
        std::string expected;
    };
    // In "a:b/c.d " the colon, slash and dot each become an underscore and the trailing blank is
    // dropped, giving "a_b_c_d". The third row has eight replaced characters between x and y,
    // hence eight underscores: runs are not merged. Entities are decoded before the replacement,
    // so &quot; counts as one character. A SAX parser may deliver text around an entity in several
    // pieces, which must be joined for "Tom & Jerry" to stay whole.
    const std::vector<Case> cases = {
        {"reserved characters and trailing blank", "a:b/c.d ", "a_b_c_d"},
        {"entity for ampersand stays whole", "Tom &amp; Jerry", "Tom & Jerry"},
        {"quote, star, question mark, pipe, hash", "x&quot;*?|#&lt;&gt;\\y", "x________y"},
        {"apostrophe and semicolon kept", "it's; fine", "it's; fine"},
        {"non-ASCII kept", "K\xC3\xB6ln \xE6\x97\xA5\xE6\x9C\xAC", "K\xC3\xB6ln \xE6\x97\xA5\xE6\x9C\xAC"},
        {"leading blanks trimmed", "   spaced", "spaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse(albumFeed(albumEntry("9", c.titleXml)));
        ASSERT_EQ(parsed.albums.count("9"), 1u);
        EXPECT_EQ(parsed.albums.at("9").getTitle(), c.expected);
        EXPECT_EQ(parsed.albums.at("9").getResourceTitle(), c.expected);
    }
}

TEST(AlbumFeedParser, MultiLineDescriptionAndSecondThumbnail) {
    const auto parsed = parse(albumFeed(albumEntry(
        "7", "T",
        "<media:group><media:description>line one\nline two\r\nline three</media:description>"
        "<media:thumbnail url='http://img/first.jpg'/><media:thumbnail url='http://img/second.jpg'/></media:group>")));
    const Album& a = parsed.albums.at("7");
    // XML parsers turn a carriage return plus line feed into a single line feed, so the second
    // break comes out like the first.
    EXPECT_EQ(a.getDescription(), "line one\nline two\nline three");
    // Each thumbnail overwrites the one before, so the last address is kept.
    EXPECT_EQ(a.getCoverImageURL(), "http://img/second.jpg");
}

TEST(AlbumFeedParser, DuplicateAndMissingIds) {
    const auto parsed = parse(albumFeed(albumEntry("1", "First") + albumEntry("1", "Second") +
                                        "<entry><title>NoId1</title></entry><entry><title>NoId2</title></entry>"));
    // Four entries give two albums. The first entry with an id wins, so "Second" is dropped, and
    // entries without an id share the empty key, where the same rule keeps NoId1.
    ASSERT_EQ(parsed.albums.size(), 2u);
    EXPECT_EQ(parsed.albums.at("1").getTitle(), "First");
    ASSERT_EQ(parsed.albums.count(""), 1u);
    EXPECT_EQ(parsed.albums.at("").getTitle(), "NoId1");
}

TEST(AlbumFeedParser, EntryWithoutDatesKeepsTheMomentItStarted) {
    // A default-constructed DateTime is the current time, so these two enclose the moment of the
    // parse.
    const Poco::DateTime before;
    const auto parsed = parse(albumFeed("<entry><gphoto:id>3</gphoto:id></entry>"));
    const Poco::DateTime after;
    const Album& a = parsed.albums.at("3");
    // Timespan(1, 0) is one second and no microseconds; both bounds are widened by it, so a small
    // difference in clock precision does not fail the test.
    EXPECT_GE(a.getUpdatedDateTime(), before - Poco::Timespan(1, 0));
    EXPECT_LE(a.getUpdatedDateTime(), after + Poco::Timespan(1, 0));
    EXPECT_EQ(a.getNumberOfPhotos(), 0);
}

TEST(AlbumFeedParser, UnconvertibleValuesEndTheParse) {
    struct Case {
        const char* name;
        std::string entry;
    };
    // Each entry has a valid id, so only the one bad value can cause the failure. "2011-99-99" has
    // the shape of a date but no such month or day, and "12a" must not be read as 12.
    const std::vector<Case> cases = {
        {"published not a date", "<entry><gphoto:id>1</gphoto:id><published>yesterday</published></entry>"},
        {"updated not a date", "<entry><gphoto:id>1</gphoto:id><updated>2011-99-99</updated></entry>"},
        {"photo count with a letter",
         "<entry><gphoto:id>1</gphoto:id><gphoto:numphotos>12a</gphoto:numphotos></entry>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(parse(albumFeed(c.entry)), Poco::Exception);
    }
}

TEST(AlbumFeedParser, MalformedXmlAndExternalEntitiesAreRefused) {
    // The gphoto:id element is still open when the entry closes, so the document is not
    // well-formed.
    EXPECT_THROW(parse(albumFeed("<entry><gphoto:id>1</entry>")), Poco::Exception);
    // An external entity must not pull a local file into the album title.
    const std::string withEntity =
        "<?xml version='1.0'?><!DOCTYPE feed [<!ENTITY x SYSTEM 'file:///etc/hostname'>]>"
        "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:gphoto='http://schemas.google.com/photos/2007'>"
        "<entry><gphoto:id>1</gphoto:id><title>&x;</title></entry></feed>";
    // Two outcomes pass: the parser refuses the document, or it reads the album and leaves the
    // title empty. Any text in the title means the entity was expanded.
    try {
        const auto parsed = parse(withEntity);
        // Without this check, at() on a missing album would throw std::out_of_range, which the
        // Poco handler below does not catch.
        if (parsed.albums.count("1") != 0) {
            EXPECT_EQ(parsed.albums.at("1").getTitle(), "");
        }
    } catch (const Poco::Exception&) {
        SUCCEED();  // refusing the document is as good
    }
}

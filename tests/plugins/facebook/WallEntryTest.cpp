// The wall post's Data.xml entry: links per medium kind, counts, the text
// rules, and the album walk that tells whether a post is already linked.
#include "FacebookTestSupport.h"
#include "plugins/facebook/core/AttachmentDownloadActivity.h"
#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/WallMessageProcessor.h"

#include <gtest/gtest.h>

#include <regex>

using namespace Kelvoda_Plugin_Facebook;
using facebook_test::Fixture;

namespace {

// Checks the text of a wall post's catalogue entry without running a whole backup. Seeded puts
// rows into the Fixture's database, entryFor() has a fresh WallMessageProcessor on that same
// database turn a post into its entry, and attachmentTags() and field() take the entry apart for
// comparison. The rows must be there before entryFor() is called, because folder names and
// extensions in the links come from them. The last two tests leave the entry aside and call the
// album walk and the photo address helper directly.
std::string token(const char* key) { return Fixture::params().getValue(key); }

// The lazy group with an explicit line feed lets a value span lines, since a dot does not match
// one, and stops at the first closing tag. Only the first match is returned. "<missing>" keeps an
// absent element apart from an empty one.
std::string field(const std::string& text, const std::string& name) {
    const std::regex re("<" + name + "><!\\[CDATA\\[((?:.|\\n)*?)\\]\\]></" + name + ">");
    std::smatch m;
    return std::regex_search(text, m, re) ? m[1].str() : std::string("<missing>");
}

// Returns the pieces in document order, each with its opening tag and without its closing one, so
// field() can search one attachment alone. Without a closing tag the piece would run to the end of
// the entry.
std::vector<std::string> attachmentTags(const std::string& entry) {
    std::vector<std::string> out;
    for (std::size_t at = entry.find("<attachment>"); at != std::string::npos;
         at = entry.find("<attachment>", at + 1)) {
        out.push_back(entry.substr(at, entry.find("</attachment>", at) - at));
    }
    return out;
}

WallMessageStreamMedia medium(const std::string& type, const std::string& owner) {
    WallMessageStreamMedia m;
    m.setType(type);
    m.setOwner(owner);
    return m;
}

FacebookStandIn::Options wallUsers() {
    FacebookStandIn::Options options;
    options.wall = true;
    return options;
}

// The rows stand for what earlier downloads would have stored. Ids and extensions differ from row
// to row, so a link built from the wrong row shows up in the expected text.
struct Seeded {
    explicit Seeded(Fixture& f) {
        // This must be the Fixture's own database file, as entryFor() opens the same path.
        db.setConnectionString(f.dbPath);
        const Poco::DateTime when(2011, 3, 1);
        const auto row = [&](const std::string& id, const std::string& derived, const std::string& ext) {
            db.createEntryV2(id, derived, "c", derived, "c", id, "c_ID", when, when, "FacebookPhotos", "false", "", "",
                             ext);
        };
        // An album row gives the folder name and a photo row the file name and extension: rows 77
        // and 5_77 together make "Album Folder/5.png".
        row("77", "Album Folder", "");
        row("5_77", "5", "png");
        row("9_8_WA", "9", "gif");
        row("v1", "v1.mp4", "jpg");
        row("200", "NA", "bmp");
        row(db.createHashValue("https://t/thumb.jpg"), "NA", "jpg");
    }
    FacebookDbInterface db;
};

// The post is taken by value, so whatever the processor does to it stays out of the caller's copy.
std::string entryFor(Fixture& f, WallMessageResources post) {
    WallMessageProcessor processor;
    processor.initialize(f.standIn.dataUrl(), f.dbPath, f.standIn.token(), "", Poco::DateTime(2001, 1, 1));
    return processor.writeWallDataXML(post);
}

}  // namespace

TEST(FacebookWallEntry, AttachmentLinksPerMediumKind) {
    Fixture f(wallUsers());
    Seeded seeded(f);
    const std::string images = token("ImagesKey"), videos = token("VideosKey"), thumb = token("ThumbnailKey"),
                      resources = token("ResourcesKey");

    // This photo counts as the owner's because its owner equals the post's source id, 1000. Its
    // ids lose "_WA" on the way to the rows: 77_WA finds row 77, and 5_77_WA finds row 5_77.
    WallMessageStreamMedia ownPhoto = medium("photo", "1000");
    ownPhoto.setAlbumID("77_WA");
    ownPhoto.setResourcePhotoID("5");
    ownPhoto.setPhotoID("5_77_WA");
    // Another user's photo keeps its suffix: row 9_8_WA supplies the extension gif, and the links
    // become 9_8_WA_b.gif and 9_8_WA_t.gif in the resources folder.
    WallMessageStreamMedia otherPhoto = medium("photo", "3003");
    otherPhoto.setPhotoID("9_8_WA");
    WallMessageStreamMedia ownVideo = medium("video", "1000");
    ownVideo.setResourcePhotoID("v1");
    ownVideo.setVideoLength("0:42");
    // A foreign video is linked by its web address, with the ampersand escaped. Its thumbnail is
    // found under the hash of the thumbnail address.
    WallMessageStreamMedia otherVideo = medium("video", "3004");
    otherVideo.setExternalVideoDisplayURL("https://y/watch?v=a&b");
    otherVideo.setVideoThumbnailURL("https://t/thumb.jpg");
    WallMessageStreamMedia link = medium("link", "NA");
    link.setPhotoID("200");
    // The address already contains an escaped ampersand and is escaped once more, so "&amp;" is
    // expected as "&amp;amp;".
    link.setLinkHREF("https://l/?a=1&amp;b=2");
    WallMessageStreamMedia other = medium("swf", "NA");

    const struct {
        const char* name;
        WallMessageStreamMedia media;
        std::string source, thumbnail, videoLength;
    } cases[] = {
        {"own photo", ownPhoto, "../" + images + "/Album Folder/5.png",
         "../" + images + "/Album Folder/" + thumb + "/5.png", ""},
        {"other's photo", otherPhoto, resources + "/9_8_WA_b.gif", resources + "/9_8_WA_t.gif", ""},
        {"own video", ownVideo, "../" + videos + "/v1.mp4", "../" + videos + "/" + thumb + "/v1.jpg", "0:42"},
        {"other's video", otherVideo, "https://y/watch?v=a&amp;b",
         resources + "/" + seeded.db.createHashValue("https://t/thumb.jpg") + ".jpg", ""},
        {"link", link, "https://l/?a=1&amp;amp;b=2", resources + "/200.bmp", ""},
        // A kind that sets no link keeps none of the medium before it.
        {"other kind", other, "", "", ""},
    };
    WallMessageResources post;
    post.setPostID("1000_1");
    post.setSourceID("1000");
    post.setActorID("1000");
    // Media go in by table order, so attachment i of the entry belongs to case i.
    for (const auto& c : cases) post.setWallMedia(c.media);
    const std::string entry = entryFor(f, post);
    const auto tags = attachmentTags(entry);
    // The loop below indexes cases by the number of attachments, so a differing count has to stop
    // the test first.
    ASSERT_EQ(tags.size(), std::size(cases));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        EXPECT_EQ(field(tags[i], "source"), cases[i].source) << cases[i].name;
        EXPECT_EQ(field(tags[i], "thumbnail"), cases[i].thumbnail) << cases[i].name;
        EXPECT_EQ(field(tags[i], "videoLength"), cases[i].videoLength) << cases[i].name;
        EXPECT_EQ(field(tags[i], "type"), cases[i].media.getType()) << cases[i].name;
    }
    EXPECT_EQ(field(entry, "totalImages"), "2");
    // Two videos go in and 1 is expected, while both photos count as images. The medium of type
    // swf adds to none of the three totals.
    EXPECT_EQ(field(entry, "totalVideos"), "1");
    EXPECT_EQ(field(entry, "totalLinks"), "1");
    EXPECT_EQ(field(entry, "sourceLink"), "../" + images + "/Album Folder");
    // The post carries ids only, so the names have to be looked up: 1000 gives "Wall Owner" and
    // the photo's owner 3003 "Photographer".
    EXPECT_EQ(field(entry, "actorName"), "Wall Owner");
    EXPECT_EQ(field(tags[1], "ownerName"), "Photographer");
}

TEST(FacebookWallEntry, TextRulesAndThePostWithoutMedia) {
    Fixture f(wallUsers());
    const struct {
        const char* name;
        std::string message, caption, description, href, attachmentName;
        std::string wantMessage, wantCaption, wantDescription, wantSource;
        std::size_t tags;
    } cases[] = {
        {"line feed", "a\nb", "a\nb", "a\nb", "https://h?x=1&y=2", "N", "a~~b", "a~~b", "a~~b", "https://h?x=1&amp;y=2",
         1},
        {"carriage return and line feed", "a\r\nb", "a\r\nb", "a\r\nb", "", "N", "a~~~~b", "a~~b", "a~~~~b", "", 1},
        {"no attachment name", "m", "c", "d", "https://h", "", "m", "<missing>", "<missing>", "<missing>", 0},
        {"hostile text", "]]> <script>x</script> ../..", "", "", "", "N", "]]> <script>x</script> ../..", "", "", "",
         1},
    };
    // Line breaks become "~~", but the fields differ for a carriage return with a line feed:
    // message and description expect "a~~~~b", a pair of tildes for each character, and the
    // caption "a~~b".
    for (const auto& c : cases) {
        WallMessageResources post;
        post.setPostID("1000_9");
        post.setSourceID("1000");
        post.setActorID("1000");
        post.setMessage(c.message);
        post.setAttachmentName(c.attachmentName);
        post.setAttachementCaption(c.caption);
        post.setAttachementdescription(c.description);
        post.setPostHrefURL(c.href);
        const std::string entry = entryFor(f, post);
        // The CDATA split of "]]>" reads back as the text itself.
        std::string message = field(entry, "message");
        // The writer splits "]]>" across two CDATA sections, and field() returns that raw text, so
        // the seam is removed before comparing.
        message = std::regex_replace(message, std::regex("\\]\\]\\]\\]><!\\[CDATA\\[>"), "]]>");
        EXPECT_EQ(message, c.wantMessage) << c.name;
        const auto tags = attachmentTags(entry);
        ASSERT_EQ(tags.size(), c.tags) << c.name;
        // Without an attachment name the entry has no attachment element, so there is nothing
        // further to read in that case.
        if (tags.empty()) continue;
        // An attachment that has a name but no medium is still written, with the type "Other".
        EXPECT_EQ(field(tags[0], "type"), "Other") << c.name;
        EXPECT_EQ(field(tags[0], "caption"), c.wantCaption) << c.name;
        EXPECT_EQ(field(tags[0], "description"), c.wantDescription) << c.name;
        EXPECT_EQ(field(tags[0], "source"), c.wantSource) << c.name;
    }
    // Ampersands are escaped without a look at what follows, so one that already begins an entity
    // is escaped again.
    EXPECT_EQ(WallMessageProcessor::normalizeURL("a&amp;b&c"), "a&amp;amp;b&amp;c");
    // Only the line feed is replaced; the carriage return stays in the text.
    EXPECT_EQ(WallMessageProcessor::replaceLineFeed("a\r\nb\nc"), "a\r~~b~~c");
    EXPECT_EQ(WallMessageProcessor::withoutSuffix("12_WA", "_WA"), "12");
    // An empty text is shorter than the suffix and must come back empty.
    EXPECT_EQ(WallMessageProcessor::withoutSuffix("", "_WA"), "");
    EXPECT_EQ(WallMessageProcessor::withoutSuffix("clip.mp4", ".mp4"), "clip");
}

TEST(FacebookWallEntry, AlbumWalkComparesWholePostIds) {
    const struct {
        const char* name;
        std::string storedWallIds;  // the album row's WallID (empty: no row)
        std::string postId;
        int result;
        std::size_t albumQueries;
    } cases[] = {
        {"already linked", "12", "12", 1, 0},
        {"linked among others", "4123;12", "12", 1, 0},
        {"an id that only contains the post id", "4123", "12", 0, 1},
        {"a longer id with the post id at its start", "123", "12", 0, 1},
        {"no row", "", "12", 0, 1},
    };
    for (const auto& c : cases) {
        FacebookStandIn::Options options;
        options.albums = 1;
        options.photosPerAlbum = 1;
        Fixture f(options);
        const std::string aid = f.standIn.albums()[0].aid;
        // An empty entry in the table means that no album row is stored at all, which must lead to
        // the same query as a row without the post.
        if (!c.storedWallIds.empty()) {
            FacebookDbInterface db;
            db.setConnectionString(f.dbPath);
            const Poco::DateTime when(2011, 3, 1);
            // The row keeps the last id's ";" itself (createEntryV2 adds one).
            db.createEntryV2(aid, "Album 1", "p", "Album 1", "p", aid, "p_ID", when, when, "FacebookAlbum", "true",
                             c.storedWallIds, "", "");
        }
        WallMessageProcessor processor;
        processor.initialize(f.standIn.dataUrl(), f.dbPath, f.standIn.token(), "", Poco::DateTime(2001, 1, 1));
        WallMessageResources post;
        post.setPostID(c.postId);
        // 1 means the album row already names the post and the service is not asked; 0 comes with
        // one album query. "4123" and "123" both contain "12", so a plain substring search would
        // wrongly report them as linked.
        EXPECT_EQ(processor.processWallAlbum(aid + "_WA", Poco::DateTime(2001, 1, 1), post), c.result) << c.name;
        const auto queries = f.standIn.queries("album");
        ASSERT_EQ(queries.size(), c.albumQueries) << c.name;
        if (!queries.empty()) {
            // The walk is called with "_WA" on the id, but the query must hold the bare album id.
            EXPECT_NE(queries[0].query.find("WHERE aid =\"" + aid + "\""), std::string::npos) << queries[0].query;
        }
    }
}

TEST(FacebookWallEntry, VariantAddressesOfAPhotoSource) {
    const struct {
        std::string source, large, small;
    } cases[] = {
        {"https://x/a/123_s.jpg", "https://x/a/123_b.jpg", "https://x/a/123_t.jpg"},
        {"https://x/a/123s.jpg", "https://x/a/123s.jpg", "https://x/a/123s.jpg"},
        {"https://x/a_", "https://x/a_b", "https://x/a_t"},
        {"https://x/a_1_s.png", "https://x/a_1_b.png", "https://x/a_1_t.png"},
    };
    for (const auto& c : cases) {
        // What changes is the letter after the last underscore: a_1_s.png becomes a_1_b.png. An
        // address without an underscore comes back unchanged, and one that ends in an underscore
        // gets the letter appended.
        EXPECT_EQ(AttachmentDownloadActivity::variantUrl(c.source, 'b'), c.large) << c.source;
        EXPECT_EQ(AttachmentDownloadActivity::variantUrl(c.source, 't'), c.small) << c.source;
    }
}

// Whole wall runs of the core against the stand-in's wall: the post files,
// their entries, the pictures around them, the rows; a second run that
// writes nothing; a changed post written alone; failures that count.
#include "FacebookTestSupport.h"
#include "plugins/facebook/core/FacebookDbInterface.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/NodeList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

using facebook_test::Fixture;

namespace {

const std::string kWall = "Wall Posts";
const std::string kResources = "Wall Posts/Resources";

// The counts are kept this small because the first test expects exactly one album row and reads it
// through album.begin().
FacebookStandIn::Options wallOptions() {
    FacebookStandIn::Options options;
    options.albums = 1;
    options.photosPerAlbum = 2;
    options.videos = 1;
    options.wall = true;
    return options;
}

// Two of the expected picture names are the hash of the picture's address, so they are computed
// with the same createHashValue() the plugin offers. It works on an interface that was given no
// connection string.
std::string md5(const std::string& text) {
    return Kelvoda_Plugin_Facebook::FacebookDbInterface().createHashValue(text);
}

// The rows of a type by item id: WallID and ImageExtension.
std::map<std::string, std::pair<std::string, std::string>> rowsById(Fixture& f, const std::string& type) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    // A later row with the same id replaces the earlier one, so the size of the result counts
    // distinct ids, not rows.
    for (const auto& row : f.rows(type)) out[row[0]] = {row[8], row[10]};
    return out;
}

}  // namespace

TEST(FacebookWallRun, FirstRunWritesPostsPicturesAndRowsAndSecondRunWritesNothing) {
    Fixture f(wallOptions());
    ASSERT_EQ(f.run("WallMessages;"), 1) << f.recordedError().second;
    const auto files = f.files();

    // Kept posts: status, own photo, shared things, own video, foreign video,
    // event; the two-link post and the empty one are not.
    for (const auto& post : f.standIn.wallPosts()) {
        const bool kept = post.postId != "1000_2006" && post.postId != "1000_2007";
        const std::string path = kWall + "/" + post.postId + ".xml";
        // Dropped posts are checked too: their file must be absent, not just empty. The assertion
        // also guards the files.at(path) below, which throws on a missing path.
        ASSERT_EQ(files.count(path), kept ? 1u : 0u) << path;
        if (!kept) continue;
        // The post's own document, readable as XML, holding its post.
        Poco::XML::DOMParser parser;
        // parseString() throws on text that is not well formed, which fails the test. The caller
        // owns the returned document and the node list, so both are held in an AutoPtr.
        Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(files.at(path));
        Poco::AutoPtr<Poco::XML::NodeList> ids = document->getElementsByTagName("post_id");
        // Exactly one post_id proves that the file was cut to a single post and holds nothing of
        // its neighbours in the stream answer.
        ASSERT_EQ(ids->length(), 1u);
        EXPECT_EQ(ids->item(0)->innerText(), post.postId);
    }
    const auto posts = rowsById(f, "FacebookWallMessage");
    ASSERT_EQ(posts.size(), 6u);
    // WallID is a list in which an id is closed by a semicolon, so a post's own row holds its id
    // as "1000_2001;".
    for (const auto& [id, row] : posts) EXPECT_EQ(row.first, id + ";") << id;

    // The pictures around the posts, each with the served bytes.
    const std::map<std::string, std::string> pictures = {
        {"1000.jpg", "u1000.jpg"},
        {"3001.png", "u3001.png"},
        {"3002.gif", "u3002.gif"},
        {"3003.jpg", "u3003.jpg"},
        {"9001_9900_WA_b.jpg", "9001_b.jpg"},
        {"9001_9900_WA_t.jpg", "9001_t.jpg"},
        {"2003.png", "link_2003.png"},
        {md5(f.standIn.extraUrl("fv_2005.jpg")) + ".jpg", "fv_2005.jpg"},
        {md5(f.standIn.extraUrl("icon_status.gif")) + ".gif", "icon_status.gif"},
    };
    // The left name is the stored one, the right name the one served. A user's picture is stored
    // under the user id, a link picture under the part of the post id after the underscore
    // (1000_2003 gives 2003.png), and a picture known only by its address under the hash of that
    // address.
    for (const auto& [stored, served] : pictures) {
        const std::string path = kResources + "/" + stored;
        ASSERT_EQ(files.count(path), 1u) << path;
        EXPECT_EQ(files.at(path), f.standIn.extraBody(served)) << path;
    }
    const auto wallPhotos = rowsById(f, "FacebookWallPhoto");
    EXPECT_EQ(wallPhotos.at("3001").first, "1000_2002;");
    EXPECT_EQ(wallPhotos.at("3001").second, "png");
    EXPECT_EQ(wallPhotos.at("3002").second, "gif");
    // The row's id carries no variant letter, although the photo is stored as two files,
    // 9001_9900_WA_b.jpg and 9001_9900_WA_t.jpg.
    EXPECT_EQ(wallPhotos.at("9001_9900_WA").first, "1000_2003;");
    // The picture of user 1000 is bound to no post, so its WallID stays empty, without even a
    // semicolon.
    EXPECT_EQ(wallPhotos.at("1000").first, "");
    // The owner's album and video came in through their posts.
    const auto album = rowsById(f, "FacebookAlbum");
    ASSERT_EQ(album.size(), 1u);
    EXPECT_EQ(album.begin()->second.first, "1000_2002;");
    const auto video = rowsById(f, "FacebookWallVideo");
    ASSERT_EQ(video.count("7000001"), 1u);
    EXPECT_EQ(video.at("7000001").first, "1000_2004;");
    // The video file lies in the Videos folder beside the wall folder, not among the wall's
    // resources.
    EXPECT_EQ(files.at("Videos/7000001.mp4"), f.standIn.videoBody("7000001"));

    // One entry per post; the service folder's summary names the wall.
    const std::string data = files.at(kWall + "/Data.xml");
    const std::regex entryStart("<entry id=");
    // A default-built sregex_iterator is the end mark, so the distance is the number of matches.
    // The pattern fits opening tags only, which makes it one match per entry.
    EXPECT_EQ(std::distance(std::sregex_iterator(data.begin(), data.end(), entryStart), std::sregex_iterator()), 6);
    EXPECT_NE(files.at("Data.xml").find("WallMessages"), std::string::npos);
    EXPECT_NE(files.at(kResources + "/Data.xml").find("<entry id=\"3001\""), std::string::npos);

    // Nothing new at the service: no picture, no file, no row.
    const int media = f.standIn.mediaRequests();
    const auto rows = f.rows();
    ASSERT_EQ(f.run("WallMessages;"), 1) << f.recordedError().second;
    // The count is compared with the one taken before the second run, so a single repeated picture
    // request fails here even if it would store the same bytes.
    EXPECT_EQ(f.standIn.mediaRequests(), media);
    // The maps hold contents as well as paths, so a Data.xml that was rewritten with other bytes
    // would be noticed too.
    EXPECT_EQ(f.files(), files);
    EXPECT_EQ(f.rows(), rows);
}

// The pictures' catalogue names each one as it is stored: a GIF icon, a PNG
// or GIF picture of a friend, the large and small variants of a photo.
TEST(FacebookWallRun, EveryPictureEntryNamesItsStoredFile) {
    Fixture f(wallOptions());
    ASSERT_EQ(f.run("WallMessages;"), 1) << f.recordedError().second;
    const auto files = f.files();
    const std::string data = files.at(kResources + "/Data.xml");
    // The group takes the text between the CDATA marks up to the first closing bracket, which is
    // enough for names made of ids, hashes and extensions.
    const std::regex named("<physicalFileName><!\\[CDATA\\[([^\\]]*)\\]\\]></physicalFileName>");
    std::set<std::string> entries;
    for (auto it = std::sregex_iterator(data.begin(), data.end(), named); it != std::sregex_iterator(); ++it)
        entries.insert((*it)[1].str());
    std::set<std::string> stored;
    for (const auto& [path, bytes] : files) {
        const std::string leaf = path.substr(path.rfind('/') + 1);
        // The large variant is left out on purpose: a photo with two files has one catalogue name,
        // so 9001_9900_WA_t.jpg must be listed and 9001_9900_WA_b.jpg must not. The two page files
        // of the folder are no pictures.
        if (path.rfind(kResources + "/", 0) == 0 && leaf != "Data.xml" && leaf != "index.htm" &&
            leaf.find("_b.") == std::string::npos)
            stored.insert(leaf);
    }
    // Comparing whole sets checks both directions: a catalogue name without a file fails, and so
    // does a stored picture without a catalogue name.
    EXPECT_EQ(entries, stored) << data;
    EXPECT_EQ(entries.count(md5(f.standIn.extraUrl("icon_status.gif")) + ".gif"), 1u) << data;
    EXPECT_EQ(entries.count("3002.gif"), 1u) << data;
}

// The proof has two halves: the files of the other posts keep their bytes, and of the post rows
// only the changed one differs in column 11.
TEST(FacebookWallRun, ChangedPostIsWrittenAlone) {
    Fixture f(wallOptions());
    ASSERT_EQ(f.run("WallMessages;"), 1) << f.recordedError().second;
    const auto before = f.files();
    const auto rowsBefore = f.rows("FacebookWallMessage");
    f.standIn.changePost("1000_2003");
    ASSERT_EQ(f.run("WallMessages;"), 1) << f.recordedError().second;
    const auto after = f.files();
    for (const auto& [path, bytes] : before) {
        // rfind() with position 0 is a prefix test. Files outside the wall folder and files that
        // are not XML, such as pictures, are passed over.
        if (path.rfind(kWall + "/", 0) != 0 || path.find(".xml") == std::string::npos) continue;
        // The changed post is checked on its own below, and the Data.xml files are left out
        // because the catalogue holds the changed post's entry as well.
        if (path == kWall + "/1000_2003.xml" || path.find("Data.xml") != std::string::npos) continue;
        EXPECT_EQ(after.at(path), bytes) << path;
    }
    EXPECT_NE(after.at(kWall + "/1000_2003.xml").find("(edited)"), std::string::npos);
    const auto rowsAfter = f.rows("FacebookWallMessage");
    // An edit must replace the post's row rather than add a second one. The equal size also keeps
    // the indexing below within both lists.
    ASSERT_EQ(rowsAfter.size(), rowsBefore.size());
    for (std::size_t i = 0; i < rowsAfter.size(); ++i) {
        // Both sides are booleans, so this says "changed if and only if it is 1000_2003" and
        // catches an untouched post that was written again. Rows are paired by position, which
        // needs f.rows() to return them in the same order both times.
        EXPECT_EQ(rowsAfter[i][11] != rowsBefore[i][11], rowsAfter[i][0] == "1000_2003") << rowsAfter[i][0];
    }
}

TEST(FacebookWallRun, PictureMissingAfterEveryAttemptFailsTheRun) {
    const struct {
        const char* name;
        FacebookStandIn::WallPost post;
        const char* prefix;
    } cases[] = {
        {"link picture",
         {"1000_1",
          "3005",
          "3005",
          "",
          "",
          1300010000,
          1300010050,
          {{"link", "", "", "", "", "https://example.com", "l.png", ""}},
          {},
          -1,
          {},
          "",
          "",
          "",
          "",
          "",
          ""},
         "The picture 1 of wall post 1000_1 from 127.0.0.1:"},
        {"commenter's picture",
         {"1000_2",
          "3005",
          "3005",
          "hello",
          "",
          1300010000,
          1300010050,
          {},
          {{"c1", "3001", "hi", 1300010060}},
          -1,
          {},
          "",
          "",
          "",
          "",
          "",
          ""},
         "The picture of user 3001 (who commented on wall post 1000_2) from 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        // A Fixture per case keeps the recorded error and the posts of one case out of the next.
        Fixture f(wallOptions());
        f.standIn.setWallPosts({c.post});
        f.standIn.setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::Status404);
        EXPECT_EQ(f.run("WallMessages;"), 511) << c.name;
        // The picture, the post, the host and what answered there.
        EXPECT_EQ(f.recordedError().second,
                  c.prefix + std::to_string(f.standIn.port()) + ": NetworkException: The server answered 404 Not Found")
            << c.name;
    }
}

TEST(FacebookWallRun, LikePicturesFollowNoRedirectCommentPicturesDo) {
    Fixture f(wallOptions());
    // One post carries both kinds of picture: user 3001 commented and user 3002 liked. The same
    // redirect setting therefore meets both paths in one run.
    FacebookStandIn::WallPost post{
        "1000_3", "",       "", "liked", "", 1300010000, 1300010050, {}, {{"c1", "3001", "hi", 1300010060}},
        -1,       {"3002"}, "", "",      "", "",         "",         ""};
    f.standIn.setWallPosts({post});
    f.standIn.setRedirects(1);
    EXPECT_EQ(f.run("WallMessages;"), 511);
    EXPECT_EQ(f.recordedError().second, "The picture of user 3002 (who liked wall post 1000_3) from 127.0.0.1:" +
                                            std::to_string(f.standIn.port()) +
                                            ": NetworkException: The server answered 302 Found, a redirect, which "
                                            "is not followed here");
    const auto files = f.files();
    // The commenter's picture arrives although the run as a whole returns 511, so one failing
    // picture does not undo the other.
    EXPECT_EQ(files.at(kResources + "/3001.png"), f.standIn.extraBody("u3001.png"));
    EXPECT_EQ(files.count(kResources + "/3002.gif"), 0u);
    // The like picture is asked for over TLS at the stand-in's own port.
    f.standIn.setRedirects(0);
    // The same Fixture runs again without redirects: the failed run must not have marked the like
    // picture as done, or it would stay missing.
    ASSERT_EQ(f.run("WallMessages;"), 1) << f.recordedError().second;
    EXPECT_EQ(f.files().at(kResources + "/3002.gif"), f.standIn.extraBody("u3002.gif"));
}

TEST(FacebookWallRun, PostWhoseEntryIsNotStoredIsDeletedAndWrittenNextRun) {
    Fixture f(wallOptions());
    // A folder where the wall's Data.xml goes: no entry can be stored.
    std::filesystem::create_directories(f.drive.root + "/" + kWall + "/Data.xml");
    f.run("WallMessages;");
    // The result of the run is not looked at; what counts is that no post file and no row is left
    // to pass for a finished post.
    for (const auto& [path, bytes] : f.files()) {
        EXPECT_FALSE(path.rfind(kWall + "/1000_", 0) == 0) << path;
    }
    EXPECT_TRUE(f.rows("FacebookWallMessage").empty());

    // remove() deletes only an empty directory and throws on a filled one, so this line also shows
    // that nothing was put inside it.
    std::filesystem::remove(f.drive.root + "/" + kWall + "/Data.xml");
    ASSERT_EQ(f.run("WallMessages;"), 1) << f.recordedError().second;
    EXPECT_EQ(f.rows("FacebookWallMessage").size(), 6u);
    EXPECT_EQ(f.files().count(kWall + "/1000_2001.xml"), 1u);
}

TEST(FacebookWallRun, HostilePostIdsAndTextsStayInsideTheWallFolder) {
    Fixture f(wallOptions());
    FacebookStandIn::WallPost post{"../../escape",
                                   "",
                                   "",
                                   "]]> <script>alert(1)</script> ../..",
                                   "",
                                   1300010000,
                                   1300010050,
                                   {},
                                   {},
                                   -1,
                                   {},
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   ""};
    f.standIn.setWallPosts({post});
    ASSERT_EQ(f.run("WallMessages;"), 1) << f.recordedError().second;
    std::size_t postFiles = 0;
    // The walk starts at the mount, not at the wall folder, so a file that followed the "../../"
    // of the id to a place above would be found as well.
    for (const auto& e : std::filesystem::recursive_directory_iterator(f.drive.mount)) {
        const std::string path = e.path().string();
        if (path.find("escape") == std::string::npos) continue;
        ++postFiles;
        EXPECT_EQ(path.rfind(f.drive.root + "/" + kWall + "/", 0), 0u) << path;
    }
    // Without this count the loop would also pass if no file had been written. One match means the
    // post was stored once, under a name that still contains "escape".
    EXPECT_EQ(postFiles, 1u);
    // The message reads back as the text it was.
    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(f.files().at(kWall + "/Data.xml"));
    Poco::AutoPtr<Poco::XML::NodeList> messages = document->getElementsByTagName("message");
    ASSERT_EQ(messages->length(), 1u);
    // A CDATA section cannot contain "]]>", so the writer has to split it. innerText() joins the
    // pieces again and must give the original message.
    EXPECT_EQ(messages->item(0)->innerText(), "]]> <script>alert(1)</script> ../..");
}

TEST(FacebookWallRun, IdsSplicedIntoQueriesAreEncoded) {
    FacebookStandIn::Options options = wallOptions();
    options.albums = 0;
    options.videos = 0;
    Fixture f(options);
    // The quotes, brackets and blanks would end the quoted value in a query. Percent-encoded, the
    // id becomes 1%27%29%20OR%20%28%271, the text looked for in the user queries below.
    const std::string hostile = "1') OR ('1";
    FacebookStandIn::WallPost post{"1000_7",
                                   hostile,
                                   hostile,
                                   "hostile ids",
                                   "",
                                   1300010000,
                                   1300010050,
                                   {{"photo", "5", "7\" OR \"1", "1000", "", "", "", ""},
                                    {"video", "", "", "1000", "", "", "", "https://v/watch?v=x y"}},
                                   {},
                                   -1,
                                   {},
                                   "",
                                   "",
                                   "",
                                   "",
                                   "",
                                   ""};
    f.standIn.setWallPosts({post});
    // The result is ignored because only the requests that were sent matter here.
    f.run("WallMessages;");
    const struct {
        const char* table;
        std::string encoded;
    } cases[] = {
        {"user", "1%27%29%20OR%20%28%271"},  // the name and the picture lookups
        {"album", "7%22%20OR%20%221"},       // the album of the owner's photo
        {"video", "x%20y"},                  // the owner's video's title
    };
    for (const auto& c : cases) {
        const auto queries = f.standIn.queries(c.table);
        // One matching query per table is enough, since a table may be asked for other ids too.
        // The raw target is searched because it still shows the encoding.
        const bool found = std::any_of(queries.begin(), queries.end(), [&](const FacebookStandIn::Request& q) {
            return q.rawTarget.find(c.encoded) != std::string::npos;
        });
        EXPECT_TRUE(found) << c.table;
    }
    // The opposite check covers the requests to every table: neither unencoded form may appear in
    // a target.
    for (const auto& request : f.standIn.requests()) {
        EXPECT_EQ(request.rawTarget.find("') OR ('"), std::string::npos) << request.rawTarget;
        EXPECT_EQ(request.rawTarget.find("\" OR \""), std::string::npos) << request.rawTarget;
    }
}

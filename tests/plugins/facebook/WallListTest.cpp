// The wall post list: how the stream answer is cut into posts, which posts
// are kept, what each record holds, and the request against the stand-in.
#include "FacebookTestSupport.h"
#include "plugins/facebook/core/DownloadWallMessageListActivity.h"

#include <Poco/ThreadPool.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Facebook;
using facebook_test::Fixture;

namespace {

// Feeds hand-built stream answers to DownloadWallMessageListActivity and checks the posts it
// keeps. The helpers nest into one another: photo() goes into media(), that into post(), and
// post() into answer(), which adds the root element. keep() then parses, sorts and returns the
// kept posts without a request. Only the last test starts the activity itself, waits for its
// thread and reads the result from the same getter.
std::string answer(const std::string& posts) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fql_query_response xmlns=\"http://api.facebook.com/1.0/\" "
           "list=\"true\">" +
           posts + "</fql_query_response>";
}

// The update time is a parameter because it decides whether a post is newer than the since date.
// Source and actor are both 1000, and inner may hold several elements, or none.
std::string post(const std::string& id, const std::string& inner, long updated = 1300000100) {
    return "<stream_post><post_id>" + id + "</post_id><source_id>1000</source_id><updated_time>" +
           std::to_string(updated) + "</updated_time><created_time>1300000000</created_time><actor_id>1000</actor_id>" +
           inner + "</stream_post>";
}

// extra lands inside the photo element, which is where owner and width are read from.
std::string photo(const std::string& pid, const std::string& aid, const std::string& extra = "") {
    return "<stream_media><alt>a photo</alt><type>photo</type><src>https://x/" + pid + "_s.jpg</src><photo><aid>" +
           aid + "</aid><pid>" + pid + "</pid>" + extra + "</photo></stream_media>";
}

std::string media(const std::string& items) { return "<attachment><media>" + items + "</media></attachment>"; }

// The posts the list keeps from the answer, by post id.
std::map<std::string, WallMessageResources> keep(const std::string& text,
                                                 Poco::DateTime since = Poco::DateTime(0, 1, 1)) {
    DownloadWallMessageListActivity list;
    // No address, token or database is needed, as nothing is requested. The default since date
    // lies in year 0, so no post is dropped for its age.
    list.setData("", "", "", since);
    // parseStreamPosts() only cuts the text into posts; sortWallMessages() selects among them and
    // fills the list that the getter returns.
    list.sortWallMessages(list.parseStreamPosts(text));
    return list.getWallMessageList();
}

}  // namespace

TEST(FacebookWallList, SelectionAndCountsFollowTheMedia) {
    Fixture f;
    const std::string link =
        "<stream_media><type>link</type><href>https://l</href><src>https://l.png</src></stream_media>";
    // Without a src this link has no picture, and the medium is dropped from the record.
    const std::string bareLink = "<stream_media><type>link</type><href>https://l</href></stream_media>";
    const struct {
        const char* name;
        std::string inner;
        bool kept;
        int photos, videos, links;
        std::size_t media;
    } cases[] = {
        {"status only", "<message>hi</message>", true, 0, 0, 0, 0},
        {"nothing at all", "<message></message>", false, 0, 0, 0, 0},
        {"two links", "<message>x</message>" + media(link + link), false, 0, 0, 2, 2},
        {"photo and link", media(photo("5", "7") + link), true, 1, 0, 1, 2},
        // Counted, but dropped before the counts reach the post.
        {"link without picture", "<message>m</message>" + media(bareLink), true, 0, 0, 0, 0},
        {"link without picture, no message", media(bareLink), false, 0, 0, 1, 0},
        {"other kind", media("<stream_media><type>swf</type></stream_media>"), true, 0, 0, 0, 1},
    };
    // A post of links alone is dropped even with a message, while one photo beside the link keeps
    // it. A medium of another kind keeps a post without a message. A link without picture leaves a
    // plain status, so the message decides: with one the post stays with zero counts, without one
    // it goes.
    for (const auto& c : cases) {
        const auto kept = keep(answer(post("100_200", c.inner)));
        ASSERT_EQ(kept.count("100_200"), c.kept ? 1u : 0u) << c.name;
        // A dropped post has no record whose counts could be read, and kept.at() would throw.
        if (!c.kept) continue;
        const WallMessageResources& p = kept.at("100_200");
        EXPECT_EQ(p.photoCount(), c.photos) << c.name;
        EXPECT_EQ(p.videoCount(), c.videos) << c.name;
        EXPECT_EQ(p.getLinkCount(), c.links) << c.name;
        EXPECT_EQ(p.getWallMedia().size(), c.media) << c.name;
    }
}

TEST(FacebookWallList, MediaIdsOwnersAndCarriedValues) {
    Fixture f;
    // The video has no id element; its id is what follows "v=" in the display address. After the
    // XML is read this is "abc&x=1".
    const std::string video =
        "<stream_media><type>video</type><src>https://t/v.jpg</src><video><display_url>https://v/watch?v=abc&amp;x=1"
        "</display_url><source_url>https://v/src.mp4</source_url></video></stream_media>";
    const std::string link =
        "<stream_media><type>link</type><href>https://l?a=1</href><src>https://l.png</src>"
        "</stream_media>";
    // The order matters: the second photo comes after a photo with owner and width and after a
    // video without them, so carried values can be told apart.
    const auto kept = keep(
        answer(post("100_200", "<message>m</message>" + media(photo("5", "7", "<owner>1000</owner><width>640</width>") +
                                                              video + photo("6", "8") + link))));
    ASSERT_EQ(kept.size(), 1u);
    const auto& items = kept.at("100_200").getWallMedia();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].getAlbumID(), "7_WA");
    EXPECT_EQ(items[0].getResourcePhotoID(), "5");
    // The id joins photo, album and suffix: pid 5 and aid 7 give "5_7_WA". The bare pid stays
    // available as the resource id.
    EXPECT_EQ(items[0].getPhotoID(), "5_7_WA");
    EXPECT_EQ(items[0].getOwner(), "1000");
    EXPECT_EQ(items[1].getPhotoID(), "abc&x=1");
    EXPECT_EQ(items[1].getResourcePhotoID(), "abc&x=1");
    // The missing owner becomes "NA" for a video rather than the 1000 of the photo before it.
    EXPECT_EQ(items[1].getOwner(), "NA");
    EXPECT_EQ(items[1].getVideoThumbnailURL(), "https://t/v.jpg");
    EXPECT_EQ(items[1].getSource(), "https://v/src.mp4");
    // The second photo has no width or owner of its own: the values before stay.
    EXPECT_EQ(items[2].getPhotoID(), "6_8_WA");
    EXPECT_EQ(items[2].getWidth(), "640");
    // The width passes from the first photo across the video, which has none. The owner was set to
    // "NA" by the video, so that is the value that stays.
    EXPECT_EQ(items[2].getOwner(), "NA");
    // A link has no id of its own and takes the part of the post id after the underscore: 100_200
    // gives 200.
    EXPECT_EQ(items[3].getPhotoID(), "200");
    EXPECT_EQ(items[3].getLinkHREF(), "https://l?a=1");
}

TEST(FacebookWallList, CommentsLikesTargetAndAttachmentTexts) {
    Fixture f;
    const std::string comment = "<comment><fromid>31</fromid><time>1300000500</time><text>t</text><id>c</id></comment>";
    const struct {
        const char* name;
        std::string inner;
        std::size_t comments;
        std::string likeUid;  // empty: no like
    } cases[] = {
        {"count 0 with two comments", "<comments><count>0</count>" + comment + comment + "</comments>", 0, ""},
        {"count 1 with three comments", "<comments><count>1</count>" + comment + comment + comment + "</comments>", 3,
         ""},
        {"no count", "<comments>" + comment + "</comments>", 0, ""},
        {"likes 3, one friends element with two uids",
         "<likes><count>3</count><friends><uid>41</uid><uid>42</uid></friends></likes>", 0, "41"},
        {"likes 0", "<likes><count>0</count><friends><uid>41</uid></friends></likes>", 0, ""},
    };
    // The comment count opens the list but does not limit it: count 1 with three comments yields
    // three, while count 0 or no count yields none. For likes, a friends element gives one entry
    // with its first uid, so 41 is kept and 42 is not.
    for (const auto& c : cases) {
        const auto kept = keep(answer(post("1_2", "<message>m</message>" + c.inner)));
        ASSERT_EQ(kept.size(), 1u) << c.name;
        const auto& p = kept.at("1_2");
        EXPECT_EQ(p.getWallComments().size(), c.comments) << c.name;
        if (c.comments > 0) {
            EXPECT_EQ(p.getWallComments()[0].getFromID(), "31");
        }
        const auto likes = p.getWallLikes();
        EXPECT_EQ(likes.size(), c.likeUid.empty() ? 0u : 1u) << c.name;
        if (!likes.empty()) {
            EXPECT_EQ(likes[0].getUID(), c.likeUid) << c.name;
        }
    }

    const auto status = keep(answer(post("1_3",
                                         "<target_id></target_id><message>m</message><attachment><name>N</name>"
                                         "<caption>C</caption><description>D</description><href>https://h"
                                         "</href><icon>https://i.gif</icon></attachment>")));
    const auto& p = status.at("1_3");
    // The target element is present but empty, and the getter then gives 1000, the id used for
    // both source and actor.
    EXPECT_EQ(p.getTargetID(), "1000");
    EXPECT_EQ(p.getAttachmentName(), "N");
    EXPECT_EQ(p.getAttachmentCaption(), "C");
    EXPECT_EQ(p.getAttachmentDescription(), "D");
    EXPECT_EQ(p.getPostHrefURL(), "https://h");
    EXPECT_EQ(p.getIconURL(), "https://i.gif");
}

TEST(FacebookWallList, SinceDuplicatesCutOffPostsAndThePostDocument) {
    Fixture f;
    // The since date is made with the class's own localDate(), so it equals the update time of
    // post 1_1 to the second.
    const Poco::DateTime since = DownloadWallMessageListActivity::localDate("1300000100");
    const std::string text = answer(post("1_1", "<message>first</message>", 1300000100) +
                                    post("1_2", "<message>later</message>", 1300000101) +
                                    post("1_2", "<message>again</message>", 1300000200));
    const auto kept = keep(text, since);
    // Updated exactly at the since date: not kept; the first of two ids stays.
    ASSERT_EQ(kept.size(), 1u);
    // The record with the newer update time comes second and is ignored: the first record of an id
    // wins, not the latest.
    EXPECT_EQ(kept.at("1_2").getMessage(), "later");
    // The stored document must come from the first 1_2 as well; mixing in text of the second would
    // make the two differ.
    EXPECT_EQ(kept.at("1_2").getInnerXML(),
              DownloadWallMessageListActivity::postDocument(post("1_2", "<message>later</message>", 1300000101)));

    // An answer that ends inside its last post is malformed as a whole: the
    // attempt fails (and is tried again) rather than keep part of the wall.
    const std::string whole = answer(post("1_4", "<message>a</message>") + post("1_5", "<message>b</message>"));
    DownloadWallMessageListActivity list;
    list.setData("", "", "", Poco::DateTime(0, 1, 1));
    // Cutting 60 characters removes both closing tags (35), the message element (20) and 5
    // characters of the actor's end tag, so the text ends in "</acto". Post 1_4 is complete, yet
    // it is not returned either.
    EXPECT_THROW(list.parseStreamPosts(whole.substr(0, whole.size() - 60)), Poco::Exception);
}

// Tags of a post written with blanks before their ">", as XML allows: each
// post is still kept, in a document of its own.
TEST(FacebookWallList, EachPostKeepsItsOwnDocumentWhateverBlanksItsTagsHold) {
    Fixture f;
    struct Case {
        const char* what;
        std::string open, close;
    };
    const std::vector<Case> cases = {
        {"plain tags", "<stream_post>", "</stream_post>"},
        {"a line feed before the end tag's >", "<stream_post>", "</stream_post\n>"},
        {"blanks in both tags", "<stream_post \t>", "</stream_post\r\n >"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Writes a post with the case's own tags. The new opening tag may change the length, so
        // the end tag is located afterwards, from the current size.
        const auto written = [&c](const std::string& id, const std::string& message) {
            std::string text = post(id, "<message>" + message + "</message>");
            text.replace(0, std::string("<stream_post>").size(), c.open);
            text.replace(text.size() - std::string("</stream_post>").size(), std::string::npos, c.close);
            return text;
        };
        const auto kept = keep(answer(written("1_1", "first") + "\n" + written("1_2", "second")));
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept.at("1_1").getMessage(), "first");
        EXPECT_EQ(kept.at("1_2").getMessage(), "second");
        // The document is compared with one made from the post as written, blanks included, so the
        // cut must end exactly behind the ">" and take nothing of the line feed or the post that
        // follows.
        EXPECT_EQ(kept.at("1_1").getInnerXML(), DownloadWallMessageListActivity::postDocument(written("1_1", "first")));
        EXPECT_EQ(kept.at("1_2").getInnerXML(),
                  DownloadWallMessageListActivity::postDocument(written("1_2", "second")));
    }
}

TEST(FacebookWallList, RequestAgainstTheStandInAndTheErrorAnswer) {
    FacebookStandIn::Options options;
    options.wall = true;
    {
        Fixture f(options);
        DownloadWallMessageListActivity list;
        list.setData(f.standIn.dataUrl(), f.standIn.token(), f.dbPath, Poco::DateTime(2001, 1, 1));
        list.start();
        // start() works on a thread of the default pool, so the list may be read only after
        // joinAll() has waited for it.
        Poco::ThreadPool::defaultPool().joinAll();
        list.stop();
        const auto posts = list.getWallMessageList();
        EXPECT_EQ(posts.size(), 6u);
        const auto queries = f.standIn.queries("stream");
        ASSERT_EQ(queries.size(), 1u);
        // 978307200 is the start of 2001 in UTC as Unix seconds, so the since date given to
        // setData() has to reach the query.
        EXPECT_NE(queries[0].query.find("WHERE source_id = me() AND created_time >= 978307200"), std::string::npos);
        EXPECT_EQ(queries[0].token, f.standIn.token());
        EXPECT_NE(list.getWallMessageResponse().find("<stream_post>"), std::string::npos);
    }
    {
        Fixture f(options);
        f.standIn.setFault(FacebookStandIn::Kind::Stream, FacebookStandIn::Fault::ErrorResponse);
        DownloadWallMessageListActivity list;
        list.setData(f.standIn.dataUrl(), f.standIn.token(), f.dbPath, Poco::DateTime(0, 1, 1));
        list.start();
        Poco::ThreadPool::defaultPool().joinAll();
        list.stop();
        EXPECT_TRUE(list.getWallMessageList().empty());
        // An error answer from the service is final: one request and no second attempt, in
        // contrast to the cut-off answer below. It also stops the backup through the shared
        // parameters.
        EXPECT_EQ(f.standIn.queries("stream").size(), 1u);
        EXPECT_NE(f.standIn.queries("stream")[0].query.find("me()"), std::string::npos);
        EXPECT_EQ(f.recordedError().first, 503);
        EXPECT_EQ(f.recordedError().second, "Invalid Auth Token");
        EXPECT_TRUE(Fixture::params().isBackupStopped());
    }
    {
        Fixture f(options);
        f.standIn.setStreamCutOff(true);
        DownloadWallMessageListActivity list;
        list.setData(f.standIn.dataUrl(), f.standIn.token(), f.dbPath, Poco::DateTime(0, 1, 1));
        list.start();
        Poco::ThreadPool::defaultPool().joinAll();
        list.stop();
        EXPECT_TRUE(list.getWallMessageList().empty());
        // A cut-off answer is worth another attempt, so the request goes out three times before
        // the error is recorded.
        EXPECT_EQ(f.standIn.queries("stream").size(), 3u);
        // Only the beginning of the text is compared; the rest is the detail of the exception and
        // is left open.
        EXPECT_EQ(f.recordedError().second.rfind("Exception occurred in getWallMessageList(): ", 0), 0u)
            << f.recordedError().second;
    }
}

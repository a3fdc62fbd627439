// Pure rules: file names, thumbnail names, the list text, the download
// title, the feed's page parse and the web session's script literals.
#include "plugins/youtube/core/DownloadVideoListActivity.h"
#include "plugins/youtube/core/YoutubeNames.h"
#include "plugins/youtube/facade/YoutubePlugin.h"
#include "plugins/youtube/facade/YoutubeWebSession.h"

#include "plugincore/HostServiceUsageParams.h"

#include <gtest/gtest.h>

namespace {

using namespace Kelvoda_Plugin_Youtube;

// The extension is added unless the title already ends in exactly ".mp4" or ".MP4". Mixed case
// does not count, so "Trip.Mp4" becomes "Trip.Mp4.mp4", and an empty title still gives ".mp4".
TEST(YoutubeNames, FileNameExtensionRule) {
    const struct {
        const char* title;
        const char* name;
    } cases[] = {{"Trip", "Trip.mp4"},
                 {"Trip.mp4", "Trip.mp4"},
                 {"Trip.MP4", "Trip.MP4"},
                 {"Trip.Mp4", "Trip.Mp4.mp4"},
                 {"Trip.2011.mov", "Trip.2011.mov.mp4"},
                 {"", ".mp4"}};
    for (const auto& c : cases) EXPECT_EQ(YoutubeNames::withMp4Extension(c.title), c.name) << c.title;
}

// The thumbnail name swaps whatever follows the last dot for ".jpg", so "Trip.2011.mp4" gives
// "Trip.2011.jpg", and a name without a dot just gains it. The drive name keeps the extension's
// case and adds ".mp4" only where there is none.
TEST(YoutubeNames, ThumbnailAndDriveNames) {
    const struct {
        const char* file;
        const char* thumbnail;
        const char* drive;
    } cases[] = {{"Trip.2011.mp4", "Trip.2011.jpg", "Trip.2011.mp4"},
                 {"a.b.mp4", "a.b.jpg", "a.b.mp4"},
                 {"NoDot", "NoDot.jpg", "NoDot.mp4"},
                 // The file carries the name its entry and row give it.
                 {"Clip.MP4", "Clip.jpg", "Clip.MP4"},
                 {"Clip(1).MP4", "Clip(1).jpg", "Clip(1).MP4"},
                 {"Clip.Mp4", "Clip.jpg", "Clip.Mp4"}};
    for (const auto& c : cases) {
        EXPECT_EQ(YoutubeNames::thumbnailName(c.file), c.thumbnail) << c.file;
        EXPECT_EQ(YoutubePlugin::driveFileName(c.file, false), c.drive) << c.file;
    }
    // A protected drive holds the Base64 form, still followed by ".mp4".
    const std::string locked = YoutubePlugin::driveFileName("Clip.mp4", true);
    EXPECT_EQ(locked.substr(locked.size() - 4), ".mp4");
    EXPECT_EQ(locked.find("Clip"), std::string::npos);
    // Only the part before the extension is encoded. "Clip.mp4" and "Clip.MP4" therefore share the
    // same encoded stem and differ in their last four characters alone.
    const std::string lockedUpper = YoutubePlugin::driveFileName("Clip.MP4", true);
    EXPECT_EQ(lockedUpper, locked.substr(0, locked.size() - 4) + ".MP4");
}

// Entries are separated by ";" and an id is split from its name at "|". The empty pieces made by
// ";;" and by the closing ";" are dropped, while "c3|" stays as an id with an empty name.
TEST(YoutubeNames, ListTextSplitsIntoIdsAndNames) {
    const auto entries = YoutubeNames::splitList("a1|One.mp4;;b-2|Two.mp4;c3|;");
    // The checks below index up to entries[2], so a wrong count has to end the test here.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], std::make_pair(std::string("a1"), std::string("One.mp4")));
    EXPECT_EQ(entries[1].first, "b-2");
    EXPECT_EQ(entries[2], std::make_pair(std::string("c3"), std::string()));
}

// Each character that is no letter or digit turns into one space, counted in characters and not in
// bytes. The two bytes of "\xC3\x84" are one letter and stay; the three bytes of "\xE2\x80\x93"
// are one dash and give a single space.
TEST(YoutubeNames, DownloadTitleKeepsItsLengthInCharacters) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"Trip (2011)!", "Trip  2011  "},
                 {"a--b", "a  b"},
                 {"\xC3\x84rger!", "\xC3\x84rger "},
                 {"\xE2\x80\x93x", " x"}};
    for (const auto& c : cases) EXPECT_EQ(YoutubeNames::blankNonAlphanumerics(c.in), c.out) << c.in;
}

// Quotes, backslashes and line breaks would end or break the literal. "<" is written as \x3C so
// that "</script>" cannot close a surrounding script element, and U+2028 is escaped because older
// JavaScript engines treat it as a line end inside a string.
TEST(YoutubeWebSessionScripts, ValuesCannotLeaveTheirStringLiteral) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"plain", "'plain'"},
                 {"it's", "'it\\'s'"},
                 {"a\\b", "'a\\\\b'"},
                 {"\"q\"", "'\\\"q\\\"'"},
                 {"line\nnext", "'line\\nnext'"},
                 {"</script>", "'\\x3C/script>'"},
                 {"tab\t", "'tab\\x09'"},
                 {"sep\xE2\x80\xA8", "'sep\\u2028'"}};
    for (const auto& c : cases) EXPECT_EQ(YoutubeWebSession::jsString(c.in), c.out) << c.in;
}

// The address to continue to is itself a query value, so it is percent-encoded whole. Its inner
// next=/ is encoded twice: "/" becomes "%2F", then "%252F".
TEST(YoutubeWebSessionScripts, SignInPageNamesTheSiteToContinueTo) {
    YoutubeWebSession::Settings settings;
    settings.signInOrigin = "https://accounts.example";
    settings.siteHostOrigin = "https://www.site.example";
    EXPECT_EQ(YoutubeWebSession::signInPage(settings),
              "https://accounts.example/ServiceLogin?uilel=3&service=youtube&passive=true&continue="
              "https%3A%2F%2Fwww.site.example%2Fsignin%3Faction_handle_signin%3Dtrue%26nomobiletemp%3D1%26hl%3Den_US"
              "%26next%3D%252F&hl=en_US&ltmpl=sso");
}

// Wraps the parts in a feed that declares the prefixes the entries use, since a namespace-aware
// parser rejects an undeclared one. Links come before entries.
std::string feed(const std::string& links, const std::string& entries) {
    return "<?xml version='1.0'?><feed xmlns='http://www.w3.org/2005/Atom' xmlns:media='m' xmlns:yt='y' "
           "xmlns:app='a'>" +
           links + entries + "</feed>";
}

// extra lands right after the first title, so passing another title element makes an entry with
// two. The two times use different zones on purpose: Z and +02:00.
std::string entry(const std::string& id, const std::string& extra = {}) {
    return "<entry><published>2011-03-07T10:00:00.000Z</published><updated>2011-03-07T12:30:00+02:00</updated>"
           "<title>My: clip?</title>" +
           extra +
           "<media:group><media:description>About</media:description><media:keywords>a, b,c</media:keywords>"
           "<media:thumbnail url='http://t/1.jpg'/><yt:duration seconds='5'/><yt:videoid>" +
           id + "</yt:videoid></media:group></entry>";
}

TEST(YoutubeFeedPage, EntriesAndNextLink) {
    // Releases the shared settings first, so values set in them by an earlier test do not reach
    // this parse.
    Kelvoda_Plugin_Core::HostServiceUsageParams::release();
    DownloadVideoListActivity::VideosById videos;
    std::string next;
    DownloadVideoListActivity::parsePage(
        feed("<link rel='self' type='x' href='s'/><link rel='next' type='x' href='http://n/2'/>",
             entry("v1") + entry("v1", "<title>Dup</title>") + entry("")),
        videos, next);
    EXPECT_EQ(next, "http://n/2");
    // Three entries leave two videos: both "v1" entries share one key, and the entry without an id
    // is kept under the empty key.
    ASSERT_EQ(videos.size(), 2u);
    const Video& v = videos.at("v1");
    // The colon and the question mark become underscores. "Dup" must not appear, neither from the
    // repeated entry nor as that entry's second title.
    EXPECT_EQ(v.getVideoTitle(), "My_ clip_");
    EXPECT_EQ(v.getResourceVideoTitle(), "My_ clip_");
    EXPECT_EQ(v.getDescription(), "About");
    // Keywords are cut at the commas and not trimmed, so the blank stays in " b".
    EXPECT_EQ(v.getTags(), (std::vector<std::string>{"a", " b", "c"}));
    EXPECT_EQ(v.getVideoThumbnailURL(), "http://t/1.jpg");
    // The updated time is converted to UTC by its zone.
    EXPECT_EQ(v.getUpdatedDateTime(), Poco::DateTime(2011, 3, 7, 10, 30, 0));
    EXPECT_EQ(v.getPublishedDateTime(), Poco::DateTime(2011, 3, 7, 10, 0, 0));
    EXPECT_EQ(videos.count(""), 1u);
}

// The link is matched by attribute position: rel has to be first and href third. A link with the
// right attributes in another order, or with only two of them, counts as no next page.
TEST(YoutubeFeedPage, NextLinkNeedsRelFirstAndHrefThird) {
    const struct {
        const char* link;
        const char* next;
    } cases[] = {{"<link rel='next' type='x' href='h'/>", "h"},
                 {"<link rel='next' href='h' type='x'/>", ""},
                 {"<link rel='next' href='h'/>", ""},
                 {"<link type='x' rel='next' href='h'/>", ""}};
    for (const auto& c : cases) {
        DownloadVideoListActivity::VideosById videos;
        // Starting from "old" shows that parsePage empties next when it finds no link; a value
        // left from the page before would make a caller ask for it again.
        std::string next = "old";
        DownloadVideoListActivity::parsePage(feed(c.link, ""), videos, next);
        EXPECT_EQ(next, c.next) << c.link;
    }
}

TEST(YoutubeFeedPage, BadPagesThrow) {
    for (const std::string& text :
         {std::string("not xml"), feed("", "<entry><updated>yesterday</updated></entry>"),
          std::string("<!DOCTYPE f [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><feed><entry><title>&x;</title></entry>"
                      "</feed>")}) {
        DownloadVideoListActivity::VideosById videos;
        std::string next;
        bool threw = false;
        // Only Poco exceptions are caught, so any other type leaving parsePage fails the test.
        try {
            DownloadVideoListActivity::parsePage(text, videos, next);
        } catch (const Poco::Exception&) {
            threw = true;
        }
        // An outside entity is never read: either the page fails or the title stays empty.
        if (!threw) {
            // On Unix systems /etc/passwd holds a line for root, so that word in a title would
            // show that the entity had been filled in from the file.
            for (const auto& [id, v] : videos) EXPECT_EQ(v.getVideoTitle().find("root"), std::string::npos);
        } else {
            // A page that fails must not leave part of its entries in the map.
            EXPECT_TRUE(videos.empty());
        }
    }
}

}  // namespace

// The FQL request and the list activities against the loopback stand-in:
// what goes out, how failures are retried and recorded, paging and batches.
#include "FacebookTestSupport.h"
#include "PluginCoreSeams.h"
#include "plugins/facebook/core/DownloadAlbumListActivity.h"
#include "plugins/facebook/core/DownloadPhotoListActivityV2.h"
#include "plugins/facebook/core/DownloadVideoListActivityV2.h"
#include "plugins/facebook/core/FqlDocument.h"
#include "plugins/facebook/core/FqlRequest.h"
#include "plugins/facebook/core/MediaFetch.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/ThreadPool.h>

#include <gtest/gtest.h>

using namespace Kelvoda_Plugin_Facebook;
using facebook_test::Fixture;
using Fault = FacebookStandIn::Fault;
using Kind = FacebookStandIn::Kind;

namespace {

std::multimap<Poco::DateTime, Album> listAlbums(Fixture& f, Poco::DateTime since = Poco::DateTime(2001, 1, 1)) {
    DownloadAlbumListActivity list;
    list.setData(f.standIn.dataUrl(), f.standIn.token(), f.dbPath, since);
    list.m_bStatus = true;
    list.start();
    Poco::ThreadPool::defaultPool().joinAll();
    list.stop();
    return list.getAlbums();
}

// The V2 photo list takes its data URL next to last, after the database path, while the album list
// takes it first. Keep to that order when adding a call.
std::multimap<Poco::DateTime, Photo> listPhotos(Fixture& f, const FacebookStandIn::Album& album,
                                                Poco::DateTime since = Poco::DateTime(2001, 1, 1)) {
    DownloadPhotoListActivityV2 list;
    list.setData(album.aid, album.coverPid, f.standIn.token(), f.dbPath, f.standIn.dataUrl(), since);
    list.start();
    Poco::ThreadPool::defaultPool().joinAll();
    list.stop();
    return list.getPhotos();
}

}  // namespace

TEST(FacebookFqlRequest, FailedAttemptsAreRetriedWithGrowingPausesAndRecordedOnlyAtTheLast) {
    const struct {
        // The fault is served for count requests, or for every request when count is -1. With
        // BadXml and 2, the first two answers are broken and the third is good, which makes three
        // requests. With -1 the list gives up after the third.
        Fault fault;
        int count;
        int requests;
        // Three 404 answers leave an error behind, but three empty bodies leave none. In that last
        // case the empty list is the only sign of failure.
        bool recorded;
        const char* text;
    } cases[] = {
        {Fault::Status500, 1, 2, false, ""},
        {Fault::EmptyBody, 1, 2, false, ""},
        {Fault::BadXml, 2, 3, false, ""},
        {Fault::Status404, -1, 3, true,
         "Exception occurred in getAlbumList() : NetworkException: UNABLE TO "
         "DOWNLOAD ALBUM. Response Status : 404"},
        {Fault::EmptyBody, -1, 3, false, ""},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh fixture, so requests and pauses are counted from zero.
        Fixture f;
        f.standIn.setFault(Kind::Album, c.fault, c.count);
        const auto albums = listAlbums(f);
        EXPECT_EQ(f.standIn.queries("album").size(), static_cast<std::size_t>(c.requests));
        const auto pauses = f.takePauses();
        // There is one pause per request, the successful one included: a single failure gives two
        // requests and two pauses.
        ASSERT_EQ(pauses.size(), static_cast<std::size_t>(c.requests));
        // The pause grows by 1000 with each attempt, so three requests give 1000, 2000 and 3000.
        for (std::size_t i = 0; i < pauses.size(); ++i) EXPECT_EQ(pauses[i].count(), 1000 * (long long)(i + 1));
        const auto error = Fixture::recordedError();
        EXPECT_EQ(error.first != 0, c.recorded) << error.second;
        if (c.recorded) {
            EXPECT_EQ(error.second, c.text);
        }
        // Only the cases that never recover, those with a negative count, end with no albums.
        EXPECT_EQ(albums.empty(), c.count < 0);
    }
}

TEST(FacebookFqlRequest, QueryCarriesSinceClausePagingAndNoConfiguredQuery) {
    Fixture f;
    listAlbums(f, Poco::DateTime(2012, 3, 1));
    const auto sent = f.standIn.queries("album");
    ASSERT_EQ(sent.size(), 1u);
    // 1330560000 is 2012-03-01 00:00 UTC in epoch seconds, the date passed in above.
    EXPECT_NE(sent[0].query.find("modified >= 1330560000"), std::string::npos) << sent[0].query;
    EXPECT_NE(sent[0].query.find("LIMIT 500 OFFSET 0"), std::string::npos) << sent[0].query;
    // rfind() with position 0 tests for a prefix: the query has to be the first parameter of the
    // target.
    EXPECT_EQ(sent[0].rawTarget.rfind("/method/fql.query?query=", 0), 0u);
    EXPECT_NE(sent[0].rawTarget.find("&format=xml"), std::string::npos);

    // The log is emptied so that at(0) below is the query of the next call and not of the first
    // one.
    f.standIn.clearRequests();
    // A since date in year 0 stands for no limit and leaves the clause out of the query.
    listAlbums(f, Poco::DateTime(0, 1, 1));
    EXPECT_EQ(f.standIn.queries("album").at(0).query.find("modified >="), std::string::npos);
}

TEST(FacebookFqlRequest, UntrustedCertificateIsRefused) {
    Fixture f;
    FacebookHttpSettings http = FacebookHttp::settings();
    http.caFile.clear();  // the system's authorities do not know the test CA
    // The guard has to stay alive while listAlbums() connects, as the certificate file is taken
    // from these settings.
    ScopedHttpSettings<FacebookHttp> untrusted(http, FacebookHttp::settings());
    EXPECT_TRUE(listAlbums(f).empty());
    EXPECT_TRUE(f.standIn.requests().empty());
    EXPECT_NE(Fixture::recordedError().first, 0);
}

TEST(FacebookAlbumList, PagesOfFiveHundredAreFollowedAndAlbumsSortedBySince) {
    FacebookStandIn::Options options;
    options.albums = 1000;
    options.photosPerAlbum = 0;
    Fixture f(options);
    // One album modified exactly at since is left out.
    auto albums = f.standIn.albums();
    // The date is that of the eleventh album. The query's clause is inclusive, so the server
    // returns albums 10 to 999, which is 990 of them.
    const Poco::DateTime since(Poco::Timestamp::fromEpochTime(albums[10].modified));
    const auto listed = listAlbums(f, since);
    const auto sent = f.standIn.queries("album");
    // A full page of 500 leads to another request, and the shorter page of 490 ends the paging.
    ASSERT_EQ(sent.size(), 2u);  // 990 albums from since: 500, then 490
    EXPECT_NE(sent[1].query.find("OFFSET 500"), std::string::npos);
    // The server sent 990, and the list itself drops the one modified exactly at since, which
    // leaves 989.
    EXPECT_EQ(listed.size(), 989u);
    // Year 0 lies before every album's time, so the first comparison holds.
    Poco::DateTime previous(0, 1, 1);
    for (const auto& [modified, album] : listed) {
        EXPECT_GT(modified, since);
        EXPECT_GE(modified, previous);
        previous = modified;
    }
}

TEST(FacebookPhotoList, TagsComeInBatchesAndTheCoverIsAlwaysSelected) {
    FacebookStandIn::Options options;
    options.albums = 1;
    options.photosPerAlbum = 450;
    Fixture f(options);
    auto album = f.standIn.albums()[0];
    // Each tag carries its photo's pid, so a tag that ended up on the wrong photo of a batch would
    // show below.
    for (auto& photo : album.photos) photo.tags = {"Tagged " + photo.pid};
    f.standIn.setAlbums({album});
    // Since at the cover's time: the service lists it and the later photos
    // (its clause is >=); of the photos modified exactly then only the cover
    // is selected.
    const FacebookStandIn::Photo* cover = nullptr;
    // The pointer found here leads into album.photos, which must not be changed while cover is in
    // use.
    for (const auto& photo : album.photos) {
        if (photo.pid == album.coverPid) cover = &photo;
    }
    ASSERT_NE(cover, nullptr);
    const auto fromCover = listPhotos(f, album, Poco::DateTime(Poco::Timestamp::fromEpochTime(cover->modified)));
    std::size_t later = 0;
    for (const auto& photo : album.photos) later += photo.modified > cover->modified ? 1 : 0;
    // The later photos plus the cover itself. Another photo with the cover's exact time would not
    // add to the count.
    EXPECT_EQ(fromCover.size(), later + 1);
    // The map is ordered by time and nothing selected is older than the cover, so the cover comes
    // first.
    EXPECT_EQ(fromCover.begin()->second.getResourceID(), album.coverPid);

    // Without this the tag queries of the first listing would be added to the count below.
    f.standIn.clearRequests();
    const auto photos = listPhotos(f, album);
    ASSERT_EQ(photos.size(), 450u);
    // 450 photos in three queries means a batch size between 150 and 224: at 149 there would be
    // four queries, at 225 only two.
    EXPECT_EQ(f.standIn.queries("photo_tag").size(), 3u);
    for (const auto& [modified, photo] : photos) {
        ASSERT_EQ(photo.getTags().size(), 1u);
        EXPECT_EQ(photo.getTags()[0], "Tagged " + photo.getResourceID());
        EXPECT_EQ(photo.getID(), photo.getResourceID() + "_" + album.aid);
    }
    // Every request line stays short.
    for (const auto& request : f.standIn.requests()) EXPECT_LT(request.rawTarget.size(), 8000u);
}

TEST(FacebookVideoList, TitlesTagsAndErrorDocument) {
    FacebookStandIn::Options options;
    options.untidyTitles = true;
    Fixture f(options);
    DownloadVideoListActivityV2 list;
    list.setData(f.standIn.dataUrl(), f.standIn.token(), f.dbPath, Poco::DateTime(2001, 1, 1));
    list.start();
    Poco::ThreadPool::defaultPool().joinAll();
    list.stop();
    const auto videos = list.getVideos();
    ASSERT_EQ(videos.size(), 2u);
    const Video& first = videos.begin()->second;
    EXPECT_EQ(first.getID(), "7000001");
    EXPECT_EQ(first.getResourceTitle(), "7000001.mp4");  // no title: the id
    // The tag query yields ids, and the names come from the user query checked below.
    EXPECT_EQ(first.getTags(), (std::vector<std::string>{"Friend 501", "Friend 502"}));
    EXPECT_EQ(std::next(videos.begin())->second.getResourceTitle(), "Clip 2.mp4");
    // The list query asks the server to close; the user query carries the ids.
    const auto users = f.standIn.queries("user");
    // Both tagged friends are looked up in a single query.
    ASSERT_EQ(users.size(), 1u);
    EXPECT_NE(users[0].query.find("\"501\",\"502\""), std::string::npos) << users[0].query;
    EXPECT_EQ(Fixture::recordedError().first, 0);

    Fixture g;
    g.standIn.setFault(Kind::Video, Fault::ErrorResponse);
    DownloadVideoListActivityV2 refused;
    refused.setData(g.standIn.dataUrl(), g.standIn.token(), g.dbPath, Poco::DateTime(2001, 1, 1));
    refused.start();
    Poco::ThreadPool::defaultPool().joinAll();
    refused.stop();
    EXPECT_TRUE(refused.getVideos().empty());
    // The error answer has its own code, 503, which a friends run also returns when its query is
    // answered this way.
    EXPECT_EQ(Fixture::recordedError().first, 503);
    EXPECT_TRUE(Fixture::params().isBackupStopped());
}

TEST(FacebookMediaFetch, RedirectsAreBoundedAndNeverDropToHttp) {
    const struct {
        // Five redirects in a row are followed and the sixth is refused. A single hop is refused
        // as well when it leads to plain http or names no location.
        int redirects;
        bool toHttp;
        bool noLocation;
        bool fetched;
    } cases[] = {
        {1, false, false, true}, {5, false, false, true}, {6, false, false, false},
        {1, true, false, false}, {1, false, true, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.standIn.setRedirects(c.redirects);
        f.standIn.setRedirectToHttp(c.toHttp);
        f.standIn.setRedirectWithoutLocation(c.noLocation);
        const auto pid = f.standIn.albums()[0].photos[0].pid;
        const std::string url = f.standIn.origin() + "/media/photo/" + pid + "?v=0";
        std::string body;
        // Becomes true only if fetch() returns without throwing, so a refused redirect leaves it
        // false.
        bool fetched = false;
        try {
            MediaFetch::fetch(url, [&](const Poco::Net::HTTPResponse&, std::istream& in) {
                // Reading is capped at 1 << 20 bytes, one MiB.
                body = Kelvoda_Plugin_Core::HttpConnections::readBounded(in, 1 << 20);
            });
            fetched = true;
        } catch (const Poco::Exception& e) {
            // An exception is expected in the refused cases and passes silently. In the others its
            // text is reported, and the loop goes on with the remaining cases.
            if (c.fetched) ADD_FAILURE() << e.displayText();
        }
        EXPECT_EQ(fetched, c.fetched) << c.redirects << c.toHttp << c.noLocation;
        if (c.fetched) {
            EXPECT_EQ(body, f.standIn.photoBody(pid));
        }
        // No request ever went out over plain http.
        for (const auto& request : f.standIn.requests()) EXPECT_EQ(request.rawTarget.find("http:"), std::string::npos);
    }
}

// The elements of a name are those the document's own tag-name list holds,
// in the same order: nested ones, ones beside other names, the root's own
// name not counted, "*" for every element.
TEST(FacebookFqlDocument, ElementsAreTheTagNameListInDocumentOrder) {
    // Four photos: one with another nested in it, one inside an album and an empty one. An inner
    // element also bears the root's name, so that name must be found once, not twice.
    const std::string text =
        "<fql_query_response><photo><pid>1</pid><photo><pid>2</pid></photo></photo>"
        "<album><photo><pid>3</pid></photo><name>a</name></album><photo/>"
        "<fql_query_response><pid>4</pid></fql_query_response></fql_query_response>";
    const FqlDocument document(text);
    Poco::XML::DOMParser parser;
    Poco::AutoPtr<Poco::XML::Document> reference = parser.parseString(text);
    for (const std::string name : {"photo", "pid", "album", "fql_query_response", "none", "*"}) {
        SCOPED_TRACE(name);
        std::vector<std::string> expected;
        // The caller owns the list that Poco returns, and the AutoPtr releases it.
        Poco::AutoPtr<Poco::XML::NodeList> list = reference->documentElement()->getElementsByTagName(name);
        for (unsigned long i = 0; i < list->length(); ++i) {
            // Name and inner text together identify an element. For "photo" the expected entries
            // are "photo:12", "photo:2", "photo:3" and "photo:", the first holding the text of its
            // nested photo too.
            expected.push_back(list->item(i)->nodeName() + ":" + list->item(i)->innerText());
        }
        std::vector<std::string> got;
        for (Poco::XML::Element* element : document.elements(name)) {
            got.push_back(element->nodeName() + ":" + element->innerText());
        }
        EXPECT_EQ(got, expected);
    }
    // A fixed count, so the test doesn't rest on the comparison with Poco alone.
    EXPECT_EQ(document.elements("photo").size(), 4u);
}

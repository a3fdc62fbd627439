/*
 * Runs the album and photo list downloads against scripted servers on the loopback address and
 * checks what they ask for, what they keep and what they record. Small builders put together feed
 * pages, a test installs them by path, and an activity is given its address, token and start date
 * with setData() before runActivity(). Results are read from the activity, from the error in the
 * shared HostServiceUsageParams and from the server's request list. Page and size limits and the
 * authority file are process-wide settings, changed through a seam that puts them back.
 */
#include "ListDownloadTestServer.h"

#include "plugins/picasa/core/DownloadAlbumListActivity.h"
#include "plugins/picasa/core/DownloadPhotoListActivity.h"
#include "plugins/picasa/core/PicasaHttp.h"

#include "plugincore/ErrorCodes.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"

#include "PluginCoreSeams.h"
#include "TempDir.h"

#include <Poco/DateTime.h>
#include <Poco/String.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Picasa::Album;
using Kelvoda_Plugin_Picasa::DownloadAlbumListActivity;
using Kelvoda_Plugin_Picasa::DownloadPhotoListActivity;
using Kelvoda_Plugin_Picasa::PicasaHttp;
using Kelvoda_Plugin_Picasa::PicasaHttpSettings;

namespace {

// "127.0.0.1:<port>" of a server's origin, as a failure names it.
std::string hostOf(const std::string& origin) { return origin.substr(origin.find("://") + 3); }

const char* kToken = "DQAAAHtestTOKEN0123456789";

// An empty next address leaves the link out, which marks the last page. The self link is present
// on every page, so a reader that ignored the rel attribute would follow the wrong address.
std::string feed(const std::string& next, const std::string& entries) {
    std::string link;
    if (!next.empty()) link = "<link rel='next' type='application/atom+xml' href='" + next + "'/>";
    return "<?xml version='1.0' encoding='UTF-8'?><feed xmlns='http://www.w3.org/2005/Atom' "
           "xmlns:gphoto='http://schemas.google.com/photos/2007' xmlns:media='http://search.yahoo.com/mrss/'>"
           "<link rel='self' type='application/atom+xml' href='http://ignored/self'/>" +
           link + entries + "</feed>";
}

// The updated date is the one the tests vary, since filter and order depend on it; the publication
// date is the same for all albums.
std::string album(const std::string& id, const std::string& updated) {
    return "<entry><published>2010-01-01T00:00:00.000Z</published><updated>" + updated + "</updated><title>Album " +
           id + "</title><gphoto:id>" + id + "</gphoto:id><gphoto:numphotos>1</gphoto:numphotos></entry>";
}

// The title is a file name, and its extension matters: the video test relies on it.
std::string photo(const std::string& id, const std::string& title, const std::string& updated) {
    return "<entry><published>2010-01-01T00:00:00.000Z</published><updated>" + updated + "</updated><title>" + title +
           "</title><gphoto:id>" + id + "</gphoto:id><media:group><media:content url='http://img/" + id +
           ".jpg'/></media:group></entry>";
}

// Gives 0 when no error has been recorded since the parameters were released or the error was
// reset.
int recordedCode() {
    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    return code;
}

// Walks the map in key order, oldest date first. Entries with equal dates come in the order they
// were inserted, so the result also shows how ties were placed.
std::vector<std::string> ids(const std::multimap<Poco::DateTime, Album>& albums) {
    std::vector<std::string> out;
    for (const auto& [date, a] : albums) out.push_back(a.getAlbumID());
    return out;
}

class IntegrationListDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_networkProbeSeam.emplace([] { return true; });
        HostServiceUsageParams::release();
        // The setting is passed as text. It is why the failure tests expect exactly three requests
        // for a page that keeps failing.
        HostServiceUsageParams::getInstance()->setRetryAttempts("3");
        // Tests copy these settings, change one value and install the copy, so the other values
        // keep their normal setting.
        m_savedSettings = PicasaHttp::settings();
    }
    void TearDown() override {
        // Puts the HTTP settings back before the shared parameters are released, so no limit or
        // authority file of this test reaches the next one.
        m_picasaHttpSettingsSeam.reset();
        HostServiceUsageParams::release();
        m_networkProbeSeam.reset();
    }

    // The default start date lies before all dates used in these tests, so nothing is filtered
    // unless a test passes a later one.
    DownloadAlbumListActivity runAlbums(const Poco::DateTime& from = Poco::DateTime(2000, 1, 1)) {
        DownloadAlbumListActivity activity;
        activity.setData(m_server.origin() + "/feed", kToken, from);
        activity.runActivity();
        return activity;
    }

    PicasaHttpSettings m_savedSettings;
    ListDownloadTestServer m_server;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
    // Stays empty unless a test changes the settings. Calling emplace() again first destroys the
    // earlier seam, which puts its change back, and then installs the new one.
    std::optional<ScopedHttpSettings<PicasaHttp>> m_picasaHttpSettingsSeam;
};

}  // namespace

// Two pages with six albums, read with the start date 2010-01-01. "old" lies one second before it
// and "edge" exactly on it, so both drop out, while "later" is one second after it and stays.
TEST_F(IntegrationListDownloadTest, AlbumPagesAreFollowedFilteredAndOrdered) {
    m_server.set("/feed", {200, feed(m_server.origin() + "/feed/page2?start-index=3",
                                     album("b", "2011-01-01T00:00:00.000Z") + album("a", "2011-01-01T00:00:00.000Z") +
                                         album("old", "2009-12-31T23:59:59.000Z"))});
    m_server.set("/feed/page2",
                 {200, feed("", album("c", "2010-06-01T00:00:00.000Z") + album("edge", "2010-01-01T00:00:00.000Z") +
                                    album("later", "2010-01-01T00:00:01.000Z"))});
    const auto activity = runAlbums(Poco::DateTime(2010, 1, 1));
    EXPECT_TRUE(activity.getDataTypeBackupStatus());
    // fetchedAlbums() holds everything that was listed, before the date filter; getAlbums() holds
    // the four that pass it.
    EXPECT_EQ(activity.fetchedAlbums().size(), 6u);
    // Oldest change first; equal times in id order; the from date itself is out.
    EXPECT_EQ(ids(activity.getAlbums()), (std::vector<std::string>{"later", "c", "a", "b"}));

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The query of the next link has to be sent as given, because it is what selects the following
    // page.
    EXPECT_EQ(requests[1].target, "/feed/page2?start-index=3");
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        // Checked on both requests: following a next link must carry the token and version headers
        // again.
        EXPECT_EQ(r.header("Authorization"), std::string("GoogleLogin auth=") + kToken);
        EXPECT_EQ(r.header("GData-Version"), "2.0");
        EXPECT_EQ(Poco::icompare(r.header("Connection"), "close"), 0);
    }
}

TEST_F(IntegrationListDownloadTest, PagingStopsAtForeignSelfRepeatedAndBoundedLinks) {
    // "{o}" stands for the case server's origin, "{port}" for its port.
    struct Case {
        const char* name;
        // An empty next link ends the chain. The placeholders are filled in once the case's server
        // has its port.
        std::vector<std::pair<std::string, std::string>> pages;  // path -> next link
        int maxPages;
        std::size_t expectedRequests;
        bool cutShort;  // a next link was left: the listing is the run's error
    };
    // The first three links leave the origin by host, scheme or port and are not followed, which
    // keeps the token at its own server. In the cycle, "/p2" points back to the already read
    // "/feed", so two requests are made. With a bound of 3, a chain of four pages stops before
    // "/p4" and is an error, while a chain of exactly three is complete and is not.
    const std::vector<Case> cases = {
        {"another host name, same port", {{"/feed", "http://localhost:{port}/p2"}}, 100, 1, true},
        {"another scheme, same port", {{"/feed", "https://127.0.0.1:{port}/p2"}}, 100, 1, true},
        {"another port", {{"/feed", "http://127.0.0.1:1/p2"}}, 100, 1, true},
        {"points to itself", {{"/feed", "{o}/feed"}}, 100, 1, true},
        {"cycle of two", {{"/feed", "{o}/p2"}, {"/p2", "{o}/feed"}}, 100, 2, true},
        {"page bound", {{"/feed", "{o}/p2"}, {"/p2", "{o}/p3"}, {"/p3", "{o}/p4"}, {"/p4", ""}}, 3, 3, true},
        {"chain within bound", {{"/feed", "{o}/p2"}, {"/p2", "{o}/p3"}, {"/p3", ""}}, 3, 3, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PicasaHttpSettings s = m_savedSettings;
        s.maxPages = c.maxPages;
        m_picasaHttpSettingsSeam.emplace(s);
        // A new server for each case starts with an empty request list, so the counts need no
        // correction.
        ListDownloadTestServer server;
        for (const auto& [path, next] : c.pages) {
            std::string link = next;
            link = Poco::replace(link, std::string("{o}"), server.origin());
            link = Poco::replace(link, std::string("{port}"), std::to_string(server.port()));
            // Each page holds one album, numbered across all cases, so the number of albums found
            // equals the number of pages read.
            server.set(path, {200, feed(link, album("id" + std::to_string(++n), "2011-01-01T00:00:00Z")), ""});
        }
        // Clears the error of the previous case but keeps the retry setting made in SetUp.
        HostServiceUsageParams::getInstance()->setErrorDetails(0, "");
        DownloadAlbumListActivity activity;
        activity.setData(server.origin() + "/feed", kToken, Poco::DateTime(2000, 1, 1));
        activity.runActivity();
        int code = 0;
        std::string text;
        HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
        // An error has to be recorded exactly when a next link was left unread.
        EXPECT_EQ(code != 0, c.cutShort) << text;
        EXPECT_EQ(server.requests().size(), c.expectedRequests);
        // The Host header would show a link followed under another name, such as localhost, even
        // though it reaches the same server.
        for (const auto& r : server.requests())
            EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
        // A listing that was cut short still counts as a completed activity, and the albums read
        // so far are kept.
        EXPECT_TRUE(activity.getDataTypeBackupStatus());
        EXPECT_EQ(activity.getAlbums().size(), c.expectedRequests);
    }
}

TEST_F(IntegrationListDownloadTest, FailingPagesAreRetriedUpToTheSetting) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        // Left empty where no particular wording is required; the text check is then skipped.
        std::string text = {};  // what the recorded text says after the host
    };
    // Covers failures by status, by malformed XML and by content. The redirect names "/elsewhere",
    // which must never be asked for. In the case with the bad next link the album itself is
    // readable, yet the whole page is discarded. "1x" begins with a digit but is refused as a
    // number.
    const std::vector<Case> cases = {
        {"server error", {500, "oops", ""}, ": The server answered 500 Internal Server Error"},
        {"redirect is not followed", {302, "", "/elsewhere"}, ": The server answered 302 Found"},
        {"malformed page", {200, "<feed><entry></feed>", ""}},
        {"unparsable next link", {200, feed("http://[bad", album("x", "2011-01-01T00:00:00Z")), ""}},
        {"number that is not one",
         {200,
          feed("",
               "<entry><gphoto:id>1</gphoto:id><gphoto:numphotos>1x"
               "</gphoto:numphotos></entry>"),
          ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Releasing the parameters drops the recorded error and the retry setting with it, so the
        // setting has to be made again.
        HostServiceUsageParams::release();
        HostServiceUsageParams::getInstance()->setRetryAttempts("3");
        ListDownloadTestServer server;
        server.set("/feed", c.reply);
        DownloadAlbumListActivity activity;
        activity.setData(server.origin() + "/feed", kToken, Poco::DateTime(2000, 1, 1));
        activity.runActivity();
        // Three attempts at the same address, as set above; each kind of failure is retried in the
        // same way.
        EXPECT_EQ(server.countFor("/feed"), 3u);
        EXPECT_EQ(server.countFor("/elsewhere"), 0u);
        EXPECT_FALSE(activity.getDataTypeBackupStatus());
        EXPECT_TRUE(activity.getAlbums().empty());
        // Nothing from a failed page may be left over, not even in the unfiltered list.
        EXPECT_TRUE(activity.fetchedAlbums().empty());
        EXPECT_NE(recordedCode(), 0);
        if (!c.text.empty()) {
            int code = 0;
            std::string text;
            HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
            EXPECT_NE(text.find("The album list from " + hostOf(server.origin()) + c.text), std::string::npos) << text;
        }
    }
}

TEST_F(IntegrationListDownloadTest, OversizedPageFails) {
    PicasaHttpSettings s = m_savedSettings;
    // The opening tags of a feed alone are longer than 100 bytes, so any page built here exceeds
    // the limit.
    s.maxBodyBytes = 100;
    m_picasaHttpSettingsSeam.emplace(s);
    m_server.set("/feed", {200, feed("", album("a", "2011-01-01T00:00:00Z"))});
    const auto activity = runAlbums();
    EXPECT_FALSE(activity.getDataTypeBackupStatus());
    // Exceeding the size limit is treated like other page failures and uses up all attempts.
    EXPECT_EQ(m_server.countFor("/feed"), 3u);
}

// A failure on the second page must not cost what the first one gave: the run reports failure but
// keeps its album. The photo list is checked for the same rule.
TEST_F(IntegrationListDownloadTest, LaterPageFailureEndsTheChain) {
    m_server.set("/feed", {200, feed(m_server.origin() + "/p2", album("a", "2011-01-01T00:00:00Z"))});
    m_server.set("/p2", {500, "", ""});
    const auto albums = runAlbums();
    EXPECT_FALSE(albums.getDataTypeBackupStatus());
    // The album of the first page is kept, to be backed up.
    EXPECT_EQ(albums.getAlbums().size(), 1u);
    EXPECT_EQ(albums.fetchedAlbums().size(), 1u);
    // Has to be checked before the photo run below, which asks for the same "/p2" and would raise
    // the count.
    EXPECT_EQ(m_server.countFor("/p2"), 3u);

    // The photo list keeps the first page's photos.
    m_server.set("/feed/albumid/A1",
                 {200, feed(m_server.origin() + "/p2", photo("1", "x.jpg", "2011-01-01T00:00:00Z"))});
    DownloadPhotoListActivity photos;
    // The arguments differ from the album activity: the album id comes first and the feed address
    // third, and the activity adds the album's path to that address itself.
    photos.setData("A1", kToken, m_server.origin() + "/feed", Poco::DateTime(2000, 1, 1), Album());
    photos.runActivity();
    ASSERT_EQ(photos.getPhotos().size(), 1u);
    // The photo's key joins its own id and the album's: photo "1" of album "A1" becomes "1_A1".
    EXPECT_EQ(photos.getPhotos().begin()->second.getPhotoID(), "1_A1");
}

TEST_F(IntegrationListDownloadTest, RetrySettingAndStopFlag) {
    m_server.set("/feed", {200, feed("", album("a", "2011-01-01T00:00:00Z"))});
    m_server.set("/feed/albumid/A1", {200, feed("", photo("1", "x.jpg", "2011-01-01T00:00:00Z"))});

    // With zero attempts no request is made at all, and the run still reports success with an
    // empty list.
    HostServiceUsageParams::getInstance()->setRetryAttempts("0");
    auto albums = runAlbums();
    EXPECT_TRUE(albums.getDataTypeBackupStatus());
    EXPECT_TRUE(albums.getAlbums().empty());
    EXPECT_EQ(m_server.requests().size(), 0u);

    HostServiceUsageParams::getInstance()->setRetryAttempts("3");
    // Raises the stop flag. With attempts restored to 3, the missing requests below are due to the
    // flag and not to the retry setting.
    HostServiceUsageParams::getInstance()->setBackupState(true);
    albums = runAlbums();
    EXPECT_TRUE(albums.getDataTypeBackupStatus());
    EXPECT_TRUE(albums.getAlbums().empty());
    DownloadPhotoListActivity photos;
    photos.setData("A1", kToken, m_server.origin() + "/feed", Poco::DateTime(2000, 1, 1), Album());
    photos.runActivity();
    EXPECT_TRUE(photos.getPhotos().empty());
    // Covers both runs made with the flag up, the album list and the photo list.
    EXPECT_EQ(m_server.requests().size(), 0u);
}

// Four photos with the start date 2010-01-01: "clip.MOV" is left out in spite of its upper-case
// extension, and "old.jpg" because of its date. The other two come in date order, so photo 3
// precedes photo 1.
TEST_F(IntegrationListDownloadTest, PhotoListAddressVideosAndFilter) {
    m_server.set("/feed/albumid/42", {200, feed("", photo("1", "a.jpg", "2011-01-02T00:00:00Z") +
                                                        photo("2", "clip.MOV", "2011-01-03T00:00:00Z") +
                                                        photo("3", "b.jpg", "2011-01-01T00:00:00Z") +
                                                        photo("4", "old.jpg", "2009-01-01T00:00:00Z"))});
    Album a;
    a.setAlbumID("42");
    DownloadPhotoListActivity activity;
    activity.setData("42", kToken, m_server.origin() + "/feed", Poco::DateTime(2010, 1, 1), a);
    activity.runActivity();
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The address is the feed address plus "/albumid/", the id and the fixed query; the server
    // script is matched by the path without it.
    EXPECT_EQ(requests[0].target, "/feed/albumid/42?imgmax=d");
    EXPECT_EQ(requests[0].header("Authorization"), std::string("GoogleLogin auth=") + kToken);
    std::vector<std::string> keys;
    for (const auto& [date, p] : activity.getPhotos()) keys.push_back(p.getPhotoID());
    EXPECT_EQ(keys, (std::vector<std::string>{"3_42", "1_42"}));
    // One of the four entries is missing from the fetched list and two from the final one, so the
    // two lists must not be mixed up.
    EXPECT_EQ(activity.fetchedPhotos().size(), 3u);
}

// A photo list that fails in all three attempts leaves an empty result and one recorded error that
// names the album and the server.
TEST_F(IntegrationListDownloadTest, PhotoListErrorIsRecordedOnTheLastAttempt) {
    m_server.set("/feed/albumid/A1", {500, "", ""});
    DownloadPhotoListActivity activity;
    // The default-made Album has no title, which is why the expected text has empty quotes; the id
    // in it comes from the first argument.
    activity.setData("A1", kToken, m_server.origin() + "/feed", Poco::DateTime(2000, 1, 1), Album());
    activity.runActivity();
    EXPECT_TRUE(activity.getPhotos().empty());
    EXPECT_EQ(m_server.countFor("/feed/albumid/A1"), 3u);
    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    EXPECT_EQ(code, 501);
    // The album and the host, and what answered there.
    EXPECT_NE(text.find("The photo list of album \"\" (id A1) from " + hostOf(m_server.origin()) +
                        ": The server answered 500 Internal Server Error"),
              std::string::npos)
        << text;
}

// An address that cannot be parsed at the start throws out of runActivity(), unlike an unparsable
// next link, which is handled as a failed page and retried.
TEST_F(IntegrationListDownloadTest, UnparsableFirstAddressReachesTheCaller) {
    DownloadAlbumListActivity activity;
    activity.setData("http://[bad", kToken, Poco::DateTime(2000, 1, 1));
    EXPECT_THROW(activity.runActivity(), Poco::Exception);
}

TEST_F(IntegrationListDownloadTest, HttpsFeedIsVerifiedAgainstTheConfiguredAuthority) {
    TempDir dir;
    // Two separate authorities: the server's certificate comes from the first, so switching caFile
    // to the second makes the same server unacceptable.
    ListDownloadTestCa trusted(dir.path(), "trusted");
    ListDownloadTestCa other(dir.path(), "other");
    ASSERT_TRUE(trusted.ok && other.ok) << "openssl could not make the test CA";
    ListDownloadTestServer server(trusted.serverKey, trusted.serverCert);
    server.set("/feed", {200, feed("", album("a", "2011-01-01T00:00:00Z"))});

    PicasaHttpSettings s = m_savedSettings;
    s.caFile = trusted.caFile;
    m_picasaHttpSettingsSeam.emplace(s);
    DownloadAlbumListActivity good;
    good.setData(server.origin() + "/feed", kToken, Poco::DateTime(2000, 1, 1));
    good.runActivity();
    EXPECT_TRUE(good.getDataTypeBackupStatus());
    EXPECT_EQ(good.getAlbums().size(), 1u);
    // The one request of the accepted run; the check at the end expects the count to be unchanged.
    EXPECT_EQ(server.requests().size(), 1u);

    // A server whose certificate does not chain to the configured authority
    // never sees the request, so the token is not sent; a certificate
    // failure ends the backup (355), with no further attempt.
    s.caFile = other.caFile;
    // Replaces the seam of the first run, so the second download reads the other authority file.
    m_picasaHttpSettingsSeam.emplace(s);
    DownloadAlbumListActivity bad;
    bad.setData(server.origin() + "/feed", kToken, Poco::DateTime(2000, 1, 1));
    bad.runActivity();
    EXPECT_TRUE(bad.getAlbums().empty());
    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    EXPECT_EQ(code, Kelvoda_Plugin_Core::ErrorCode::kNetCertificate) << text;
    EXPECT_NE(text.find("unable to get local issuer certificate"), std::string::npos) << text;
    // The certificate failure raises the stop flag, so the rest of a backup does not go on
    // contacting this server.
    EXPECT_TRUE(HostServiceUsageParams::getInstance()->isBackupStopped());
    // Still the single request from the first run: the refused connection never got as far as
    // sending one.
    EXPECT_EQ(server.requests().size(), 1u);
}

// The stand-in itself, through a verifying TLS client: what the e2e tests
// rely on it to serve and to record.
#include "PicasaStandIn.h"
#include "TempDir.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLException.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

using namespace Poco::Net;

namespace {

// One answer as the client saw it. The declared length is kept apart from the body, so a body cut
// short shows as fewer bytes than were announced; it stays -1 when the answer carries no
// Content-Length.
struct Reply {
    int status = 0;
    std::string body;
    std::streamsize declared = -1;
};

// gtest builds a new fixture for each test, so a switch one test leaves on does not reach the
// next.
class IntegrationPicasaStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        standIn.start();
        context =
            new Context(Context::TLS_CLIENT_USE, "", "", standIn.caFile().string(), Context::VERIFY_STRICT, 9, false);
    }

    // Sends one request over its own new TLS connection and reads the answer to its end. Poco's
    // exceptions for a failed connection or handshake pass through to the caller, which the check
    // on a stopped server relies on.
    Reply get(const std::string& url, const std::string& auth = {}, const std::string& method = "GET",
              const std::string& body = {}) {
        Poco::URI uri(url);
        HTTPSClientSession session(uri.getHost(), uri.getPort(), context);
        // The query must go along with the path: the feeds' start-index and imgmax travel in it.
        HTTPRequest request(method, uri.getPathEtc(), HTTPMessage::HTTP_1_1);
        if (!auth.empty()) request.set("Authorization", auth);
        // The headers leave with sendRequest, so type and length have to be set before it.
        if (!body.empty()) {
            request.setContentType("application/x-www-form-urlencoded");
            request.setContentLength(static_cast<std::streamsize>(body.size()));
        }
        session.sendRequest(request) << body;
        HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        Reply reply;
        reply.status = response.getStatus();
        reply.declared = response.getContentLength();
        std::ostringstream text;
        // A connection that ends early just ends the copy, leaving a short body for the caller to
        // compare with the declared length.
        Poco::StreamCopier::copyStream(in, text);
        reply.body = text.str();
        return reply;
    }
    // Takes the token from default options, which works because threeAlbums() changes nothing but
    // the number of albums.
    std::string auth() const { return "GoogleLogin auth=" + PicasaStandIn::Options{}.token; }

    // Three albums at two per page give a first page with a next link and a last page without one.
    static PicasaStandIn::Options threeAlbums() {
        PicasaStandIn::Options o;
        o.albums = 3;
        return o;
    }
    PicasaStandIn standIn{threeAlbums()};
    Context::Ptr context;
};

TEST_F(IntegrationPicasaStandIn, SignInTakesTheEncodedFormAndRejectsOnRequest) {
    PicasaStandIn::Options o;
    // The password holds characters that mean something in a form body, so they are sent as %26,
    // %3D, %2B and %25 for &, =, + and %.
    const std::string form = "accountType=HOSTED_OR_GOOGLE&Email=" + o.accountId +
                             "&Passwd=p%26ss%3Dw%2Brd%251&service=lh2&source=Veltrano-KTRV-1.0";
    auto ok = get(standIn.authUrl(), {}, "POST", form);
    EXPECT_EQ(ok.status, 200);
    EXPECT_NE(ok.body.find("\nAuth=" + o.token + "\n"), std::string::npos);

    auto raw = get(standIn.authUrl(), {}, "POST",
                   "accountType=HOSTED_OR_GOOGLE&Email=" + o.accountId + "&Passwd=" + o.password + "&service=lh2");
    EXPECT_EQ(raw.status, 403) << "an unencoded password does not decode to the typed one";

    // The form is the one just accepted, so this 403 can only come from the switch.
    standIn.setRejectSignIn(true);
    auto refused = get(standIn.authUrl(), {}, "POST", form);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.body, "Error=BadAuthentication\n");

    // Refused sign-ins are recorded too, in order of arrival, and the body is kept as sent, still
    // encoded.
    auto log = standIn.requestsUnder(PicasaStandIn::kSignInPath);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].body, form);
}

TEST_F(IntegrationPicasaStandIn, FeedsArePagedAtomInTheServiceShape) {
    EXPECT_EQ(get(standIn.dataUrl()).status, 401) << "feeds need the token";
    auto page1 = get(standIn.dataUrl(), auth());
    ASSERT_EQ(page1.status, 200);
    const std::string& x = page1.body;
    EXPECT_NE(x.find("<?xml version='1.0' encoding='UTF-8'?>"), std::string::npos);
    // start-index counts from 1: the first page holds albums 1 and 2, so the next one starts at 3.
    EXPECT_NE(x.find("<link rel='next' type='application/atom+xml' href='" + standIn.dataUrl() + "?start-index=3'/>"),
              std::string::npos);
    EXPECT_NE(x.find("<gphoto:numphotos>4</gphoto:numphotos>"), std::string::npos);  // three photos and a video
    EXPECT_NE(x.find("<title>Family &amp; Friends</title>"), std::string::npos);
    EXPECT_NE(x.find("<media:thumbnail url='"), std::string::npos);

    // Two albums per page: the second page holds the third album and ends the list.
    auto page2 = get(standIn.dataUrl() + "?start-index=3", auth());
    EXPECT_NE(page2.body.find("<gphoto:id>" + standIn.albums().at(2).id + "</gphoto:id>"), std::string::npos);
    EXPECT_EQ(page2.body.find("rel='next'"), std::string::npos);

    const auto album = standIn.albums().at(0);
    const std::string feed = standIn.dataUrl() + "/albumid/" + album.id + "?imgmax=d";
    auto photos1 = get(feed, auth());
    ASSERT_EQ(photos1.status, 200);
    // This feed's address already has a query, so the start index is appended with an ampersand,
    // written &amp; inside the XML attribute. The request for page two below uses the plain
    // character.
    EXPECT_NE(photos1.body.find("href='" + feed + "&amp;start-index=3'"), std::string::npos);
    EXPECT_NE(photos1.body.find("<gphoto:id>" + album.items[0].id + "</gphoto:id>"), std::string::npos);
    auto photos2 = get(feed + "&start-index=3", auth());
    EXPECT_NE(photos2.body.find("<title>clip.mp4</title>"), std::string::npos);

    // A next link that leads back to its own page would keep a client that follows it blindly
    // going round for ever.
    standIn.setSelfNextLink(true);
    EXPECT_NE(get(standIn.dataUrl(), auth())
                  .body.find("rel='next' type='application/atom+xml' href='" + standIn.dataUrl() + "'"),
              std::string::npos);
    // Switched off first, so that the foreign link is checked on its own.
    standIn.setSelfNextLink(false);
    standIn.setForeignNextLink(true);
    EXPECT_NE(get(standIn.dataUrl(), auth()).body.find("href='https://localhost:"), std::string::npos);
}

TEST_F(IntegrationPicasaStandIn, MediaBodiesAreRealFilesOfTheirType) {
    struct Magic {
        const char* ext;
        // A std::string with an explicit length, because a head may contain zero bytes; built from
        // a plain C string, the mp4 head would be empty and match any body.
        std::string head;
    };
    const std::vector<Magic> magics = {{"jpg", std::string("\xFF\xD8\xFF", 3)},
                                       {"png", std::string("\x89PNG\r\n\x1a\n", 8)},
                                       {"gif", "GIF89a"},
                                       {"bmp", "BM"},
                                       {"mp4", std::string("\0\0\0\x1c"
                                                           "ftyp",
                                                           8)}};
    int seen = 0;
    for (const auto& album : standIn.albums()) {
        for (const auto& item : album.items) {
            for (const auto& m : magics) {
                if (item.ext != m.ext) continue;
                ++seen;
                SCOPED_TRACE(item.title);
                auto reply = get(standIn.origin() + PicasaStandIn::kMediaPrefix + album.id + "/" + item.id + "/" +
                                 item.title + "?imgmax=1600");
                ASSERT_EQ(reply.status, 200);
                EXPECT_EQ(reply.body.compare(0, m.head.size(), m.head), 0);
                EXPECT_EQ(reply.body, standIn.mediaBody(album.id, item.id));
                if (item.ext == "jpg") {
                    EXPECT_EQ(reply.body.substr(reply.body.size() - 2), "\xFF\xD9");
                }
            }
        }
    }
    // Three albums of four items make 12. An item whose extension is not in the table is skipped
    // above without a failure and shows only in this count.
    EXPECT_EQ(seen, 3 * 4);

    // A change gives new bytes and a later updated time.
    const auto album = standIn.albums().at(0);
    // Copies taken before the change, so the old times are still there to compare with.
    const auto before = album.items[0];
    const std::string oldBody = standIn.mediaBody(album.id, before.id);
    standIn.changeItem(album.id, before.id);
    const auto after = standIn.albums().at(0).items[0];
    EXPECT_NE(standIn.mediaBody(album.id, before.id), oldBody);
    EXPECT_GT(after.updated, before.updated);
    EXPECT_GT(standIn.albums().at(0).updated, album.updated);
}

TEST_F(IntegrationPicasaStandIn, BodiesArePaddedToTheAskedSize) {
    PicasaStandIn::Options o;
    o.bodyBytes = 50 * 1024;
    // Never started: mediaBody() is asked directly, without a request.
    PicasaStandIn big(o);
    for (const auto& album : big.albums())
        for (const auto& item : album.items) {
            const auto size = big.mediaBody(album.id, item.id).size();
            // For 50 * 1024 = 51200 bytes asked, 51136 to 51264 pass.
            EXPECT_GE(size, o.bodyBytes - 64) << item.title;
            EXPECT_LE(size, o.bodyBytes + 64) << item.title;
        }
}

TEST_F(IntegrationPicasaStandIn, SwitchesBreakTheAnswersAsAsked) {
    const auto album = standIn.albums().at(0);
    const auto item = album.items.at(0);
    const std::string url =
        standIn.origin() + PicasaStandIn::kMediaPrefix + album.id + "/" + item.id + "/" + item.title;

    standIn.setFail500(PicasaStandIn::Kind::Media, true);
    EXPECT_EQ(get(url).status, 500);
    standIn.setFail500(PicasaStandIn::Kind::Media, false);

    standIn.setTruncateBodies(true);
    auto cut = get(url);
    EXPECT_EQ(cut.status, 200);
    // The answer still announces the full length; only the bytes sent fall short.
    EXPECT_EQ(cut.declared, static_cast<std::streamsize>(standIn.mediaBody(album.id, item.id).size()));
    EXPECT_LT(cut.body.size(), static_cast<std::size_t>(cut.declared));
    standIn.setTruncateBodies(false);

    // The server goes away after the counted answers and comes back on the same port.
    const int port = standIn.port();
    // Counting starts here: the two media requests made earlier in this test must not use up the
    // two allowed.
    standIn.setStopAfterMediaRequests(2);
    EXPECT_EQ(get(url).status, 200);
    EXPECT_EQ(get(url).status, 200);
    for (int i = 0; i < 200 && standIn.running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(standIn.running());
    EXPECT_THROW(get(url), Poco::Exception);
    // The limit is lifted before the restart, so that it cannot stop the server again.
    standIn.setStopAfterMediaRequests(-1);
    standIn.start();
    // The port must stay the same, since addresses built before the stop, such as url, are used
    // again.
    EXPECT_EQ(standIn.port(), port);
    EXPECT_EQ(get(url).status, 200);

    // Every request is in the log with its headers.
    auto log = standIn.requestsUnder(PicasaStandIn::kMediaPrefix);
    // Five answers: the 500, the cut one, the two counted ones and the one after the restart. The
    // log therefore has to outlive the stop.
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].host, "127.0.0.1:" + std::to_string(port));
}

TEST_F(IntegrationPicasaStandIn, ClientsWithoutTheTestCaAreRefused) {
    Context::Ptr systemOnly = new Context(Context::TLS_CLIENT_USE, "", "", "", Context::VERIFY_STRICT, 9, true);
    Poco::URI uri(standIn.dataUrl());
    HTTPSClientSession session(uri.getHost(), uri.getPort(), systemOnly);
    HTTPRequest request(HTTPRequest::HTTP_GET, uri.getPath(), HTTPMessage::HTTP_1_1);
    // The handshake happens while the request is being sent, so the refusal appears here and no
    // answer is read.
    EXPECT_THROW(session.sendRequest(request), Poco::Exception);
}

}  // namespace

// The file download handler: its header rules as tables, and real transfers
// from the loopback stand-in with its events delivered on a main loop.
#include "OversizedBody.h"
#include "YouTubeStandIn.h"

#include "platform/FileDownloadHandler.h"
#include "platform/MainThread.h"
#include "platform/WebView.h"
#include "PlatformSeams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

namespace {

// The total after the slash of Content-Range wins over Content-Length: "bytes 500-999/1000" with a
// length of 500 gives 1000, the whole file and not the part sent. The answer is -1 when no total
// is known, be it for lack of headers or for a "*" in place of the total. The lower-case row shows
// that the case of a header name does not matter.
TEST(FileDownloadHandlerRules, ExpectedLengthFromTheHeaders) {
    const struct {
        std::map<std::string, std::string> headers;
        // Signed and 64 bits wide, for the -1 and for large files: 17179869184 is 2^34, past any
        // 32-bit integer, and 16777217 is 2^24 + 1, the first whole number a 32-bit float cannot
        // hold.
        std::int64_t expected;
    } cases[] = {
        {{{"Content-Length", "1000"}}, 1000},
        {{{"Content-Range", "bytes 500-999/1000"}, {"Content-Length", "500"}}, 1000},
        {{{"content-length", "17179869184"}}, 17179869184LL},  // 16 GiB: no float rounding
        {{{"Content-Length", "16777217"}}, 16777217},
        {{}, -1},
        {{{"Content-Range", "bytes 0-9/*"}}, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(FileDownloadHandler::expectedLength(c.headers), c.expected);
}

// What follows the semicolon and the blanks around the type are left out, then the whole type must
// match. A mere prefix test would wrongly take "text/htmlx" for HTML.
TEST(FileDownloadHandlerRules, HtmlContentTypeIgnoresParametersAndCase) {
    const struct {
        const char* type;
        bool html;
    } cases[] = {{"text/html", true},  {"text/html; charset=utf-8", true},
                 {"TEXT/HTML", true},  {" text/html ;x=y", true},
                 {"video/mp4", false}, {"text/htmlx", false},
                 {"", false}};
    for (const auto& c : cases) EXPECT_EQ(FileDownloadHandler::isHtmlContentType(c.type), c.html) << c.type;
}

// Two things decide: the text must be HTML, with its tag in either case, and must not offer the
// download. The first two pages differ in the offer, which alone turns the answer to false.
TEST(FileDownloadHandlerRules, LimitPageIsHtmlWithoutADownloadOffer) {
    EXPECT_TRUE(FileDownloadHandler::looksLikeLimitPage("<HTML><body>limit</body></HTML>"));
    EXPECT_FALSE(FileDownloadHandler::looksLikeLimitPage("<html><body>Download MP4</body></html>"));
    EXPECT_FALSE(FileDownloadHandler::looksLikeLimitPage("\x00\x01binary"));
}

// The cookie's fields are name, value, domain, path and the secure flag, which keeps the second
// row's cookie off plain http. A leading dot on the domain is ignored for the host itself. Matches
// end at a boundary: "ite.example" is only the tail of "site.example", and "/down" is a prefix of
// "/download/x" that stops in the middle of a segment.
TEST(WebViewCookies, OnlyCookiesOfTheRequestsHostPathAndSchemeGo) {
    const struct {
        WebView::Cookie cookie;
        bool https;
        bool http;
    } cases[] = {
        {{"a", "1", "site.example", "/", false}, true, true},
        {{"a", "1", "site.example", "/", true}, true, false},
        {{"a", "1", ".site.example", "/", false}, true, true},
        {{"a", "1", "www.site.example", "/", false}, false, false},
        {{"a", "1", "ite.example", "/", false}, false, false},
        {{"a", "1", ".ite.example", "/", false}, false, false},
        {{"a", "1", "site.example", "/download", false}, true, true},
        {{"a", "1", "site.example", "/down", false}, false, false},
        {{"a", "1", "site.example", "/other", false}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cookie.domain + c.cookie.path);
        // Each cookie is tried against one host and path under both schemes, so a difference
        // between the two answers can come from the secure flag alone.
        EXPECT_EQ(WebView::cookieMatches(c.cookie, "https", "site.example", "/download/x"), c.https);
        EXPECT_EQ(WebView::cookieMatches(c.cookie, "http", "site.example", "/download/x"), c.http);
    }
}

// Keeps what a handler reports so that a test can check it afterwards. Ends are counted, not
// flagged, so a second report of the same download shows. The handler gets a plain pointer to it,
// so each test declares it before the handler and it is destroyed after it.
struct Events : FileDownloadHandlerDelegate {
    void downloadHandlerDidFinish(FileDownloadHandler&, const std::string& d, const std::optional<std::string>& name,
                                  std::int64_t expected) override {
        ++finished;
        data = d;
        fileName = name;
        expectedBytes = expected;
    }
    void downloadHandlerDidFail(FileDownloadHandler&, const std::optional<DownloadError>& e) override {
        ++failed;
        error = e;
    }
    void downloadPercentUpdated(std::int64_t bytes, std::int64_t) override {
        // The first argument is the size of this piece, not a running total, so the sum must come
        // to the size of the whole body.
        ++pieces;
        progressBytes += bytes;
    }
    int finished = 0;
    int failed = 0;
    int pieces = 0;
    std::int64_t progressBytes = 0;
    std::string data;
    std::optional<std::string> fileName;
    std::int64_t expectedBytes = 0;
    // Only the last failure's error is kept; it is empty before any failure, which is why the
    // tests assert has_value() before reading it.
    std::optional<DownloadError> error;
};

class FileDownloadHandlerTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        loop = std::make_shared<PlainMainThread>();
        // Put in place before a test builds its handler, so that the handler's events go to this
        // loop.
        m_mainThreadSeam.emplace(loop);
        session = standIn.grantSession();
        id = standIn.videos()[0].id;
    }
    void TearDown() override { m_mainThreadSeam.reset(); }

    FileDownloadHandler::Request request(const std::string& path) {
        FileDownloadHandler::Request r;
        r.url = standIn.siteOrigin() + path;
        r.fileName = "Clip 1";
        r.caFile = standIn.caFile().string();
        r.cookies = {{"LOGIN_INFO", session, "127.0.0.1", "/", true},
                     {"OTHER", "x", "localhost", "/", false},
                     {"PATHED", "y", "127.0.0.1", "/elsewhere", false}};
        return r;
    }
    // Runs the loop until the handler reported its end (or 10 s passed).
    void await(Events& events, int ends = 1) {
        // A timeout is not reported here: the wait just ends and the test's own counts then fail.
        // Cases that report more than one end must pass their number, or the wait stops at the
        // first.
        loop->runUntil([&] { return events.finished + events.failed >= ends; }, std::chrono::seconds(10));
        // Gives a surplus event time to arrive; without it, a count of exactly one would also hold
        // for a handler that reports twice.
        loop->runFor(std::chrono::milliseconds(50));
    }

    YouTubeStandIn standIn;
    std::shared_ptr<PlainMainThread> loop;
    std::string session;
    std::string id;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedMainThread> m_mainThreadSeam;
};

// Runs the same transfer with the total given in each of two headers. Name, bytes, progress sum
// and expected length must agree in both.
TEST_F(FileDownloadHandlerTransferTest, AVideoArrivesWholeWithOnlyItsMatchingCookie) {
    const struct {
        const char* name;
        YouTubeStandIn::DownloadReply reply;
    } cases[] = {{"length", YouTubeStandIn::DownloadReply::Video},
                 {"content range", YouTubeStandIn::DownloadReply::ContentRange}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.setDownloadReply(c.reply);
        // The request log outlives a case, so it is emptied for the count of one below to hold in
        // the second round too.
        standIn.clearRequests();
        Events events;
        FileDownloadHandler handler(request("/download_my_video?v=" + id), &events);
        await(events);
        EXPECT_EQ(events.finished, 1);
        EXPECT_EQ(events.failed, 0);
        EXPECT_EQ(events.data, standIn.videoBody(id));
        EXPECT_EQ(events.fileName, std::optional<std::string>("Clip 1"));
        EXPECT_EQ(events.expectedBytes, static_cast<std::int64_t>(events.data.size()));
        EXPECT_EQ(events.progressBytes, static_cast<std::int64_t>(events.data.size()));
        const auto sent = standIn.requestsTo("/download_my_video");
        ASSERT_EQ(sent.size(), 1u);
        // Compares the whole Cookie header, so an extra cookie fails the test as surely as a
        // missing one.
        EXPECT_EQ(sent[0].cookie, "LOGIN_INFO=" + session);
    }
}

// A run hands each finished download's memory to the next one: the next
// video must arrive in it alone, whatever the memory held before.
TEST_F(FileDownloadHandlerTransferTest, MemoryGivenBackHoldsOnlyTheNextVideo) {
    auto videos = standIn.videos();
    videos[0].size = 256 * 1024;
    videos[1].size = 64 * 1024;
    standIn.setVideos(videos);
    std::string memory;
    std::size_t capacity = 0;
    // Large, small, large: the second round puts 65536 bytes into memory that held 262144, where
    // anything left over would show as a longer or different body. The third shows that the same
    // memory still serves the large video.
    for (const auto& video : {videos[0], videos[1], videos[0]}) {
        SCOPED_TRACE(video.id);
        Events events;
        FileDownloadHandler::Request r = request("/download_my_video?v=" + video.id);
        r.buffer = std::move(memory);
        // The request is moved because copying it would copy the buffer too, and a copied string
        // need not keep the capacity of its source.
        FileDownloadHandler handler(std::move(r), &events);
        await(events);
        ASSERT_EQ(events.finished, 1);
        EXPECT_EQ(events.data, standIn.videoBody(video.id));
        // Taken after the finish event and handed to the next round's request, so one block
        // travels through all three handlers.
        memory = handler.takeReceivedData();
        EXPECT_EQ(memory, standIn.videoBody(video.id));
        // The larger video's memory is kept for the smaller one after it.
        EXPECT_GE(memory.capacity(), capacity);
        capacity = memory.capacity();
    }
    EXPECT_GE(capacity, std::size_t{256 * 1024});
}

TEST_F(FileDownloadHandlerTransferTest, HtmlRepliesAreNoVideo) {
    const struct {
        const char* name;
        YouTubeStandIn::DownloadReply reply;
        int failures;
        int finishes;
    } cases[] = {
        // A page with a length fails at once and then finishes without a name.
        {"html with length", YouTubeStandIn::DownloadReply::HtmlWithLength, 1, 1},
        {"html with charset", YouTubeStandIn::DownloadReply::HtmlCharset, 1, 1},
        // Without a length it fails twice: as HTML and as an incomplete reply.
        {"html without length", YouTubeStandIn::DownloadReply::Html, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.setDownloadReply(c.reply);
        Events events;
        FileDownloadHandler handler(request("/download_my_video?v=" + id), &events);
        // Each row adds up to two ends, 1 + 1 or 2 + 0, and waiting for only one could read the
        // counts too early.
        await(events, c.failures + c.finishes);
        EXPECT_EQ(events.failed, c.failures);
        EXPECT_EQ(events.finished, c.finishes);
        // The request did carry a name, so its absence is how a receiver tells this finish from
        // that of a real video.
        EXPECT_FALSE(events.fileName.has_value());
        // An HTML reply by itself is not the limit; only a page recognised as the limit page sets
        // the mark.
        EXPECT_FALSE(handler.isLimitReached());
    }
}

TEST_F(FileDownloadHandlerTransferTest, ErrorRepliesFailOnceAndAreNeverTheFile) {
    // Short text bodies with their length: before, a complete-looking reply.
    for (const int status : {403, 404, 500, 503}) {
        SCOPED_TRACE(status);
        standIn.setDownloadStatus(status);
        Events events;
        FileDownloadHandler handler(request("/download_my_video?v=" + id), &events);
        await(events);
        EXPECT_EQ(events.finished, 0);
        ASSERT_EQ(events.failed, 1);
        ASSERT_TRUE(events.error.has_value());
        EXPECT_EQ(events.error->httpStatus, status);
        // The server did answer, so the error must not read as a missing connection.
        EXPECT_NE(events.error->code, WebView::kNotConnectedToInternet);
        EXPECT_FALSE(handler.isLimitReached());
    }
    // A success status still delivers the file.
    standIn.setDownloadStatus(0);
    Events events;
    FileDownloadHandler handler(request("/download_my_video?v=" + id), &events);
    await(events);
    EXPECT_EQ(events.finished, 1);
    EXPECT_EQ(events.data, standIn.videoBody(id));
}

TEST_F(FileDownloadHandlerTransferTest, UnknownLengthLimitPageMarksTheLimit) {
    standIn.setLimitAlerts(1);
    Events events;
    FileDownloadHandler handler(request("/download_my_video?v=" + id), &events);
    // A page without a length reports two ends, as in the HTML table above, and the mark is read
    // after both.
    await(events, 2);
    EXPECT_EQ(events.finished, 0);
    EXPECT_TRUE(handler.isLimitReached());
}

// When no length was announced, the end of the data could as well be a cut connection, so the
// handler reports a failure instead of a possibly shortened file.
TEST_F(FileDownloadHandlerTransferTest, AReplyWithoutLengthIsNotTakenAsComplete) {
    standIn.setDownloadReply(YouTubeStandIn::DownloadReply::NoLength);
    Events events;
    FileDownloadHandler handler(request("/download_my_video?v=" + id), &events);
    await(events);
    EXPECT_EQ(events.finished, 0);
    EXPECT_EQ(events.failed, 1);
    EXPECT_FALSE(handler.isLimitReached());
}

TEST_F(FileDownloadHandlerTransferTest, OnlyAFileOverTheCallersBoundIsRefusedAndOnce) {
    // The bound is inclusive: a file of exactly this size passes, and one byte less in the bound
    // refuses it.
    const auto size = static_cast<std::int64_t>(standIn.videoBody(id).size());
    using Reply = YouTubeStandIn::DownloadReply;
    const struct {
        const char* name;
        Reply reply;
        int status;
        std::int64_t bound;
        // True only where the failure must carry kTooLarge. The HTML page and the error reply also
        // fail, but for their own reasons, even with a bound of 1.
        bool refused;
        int failures;
        int finishes;
    } cases[] = {
        {"length at the bound", Reply::Video, 0, size, false, 0, 1},
        {"length over the bound", Reply::Video, 0, size - 1, true, 1, 0},
        {"range total over the bound", Reply::ContentRange, 0, size - 1, true, 1, 0},
        {"no length, more bytes than the bound", Reply::NoLength, 0, size - 1, true, 1, 0},
        // Never the file, whatever their length: as without a bound.
        {"an html page over the bound", Reply::HtmlWithLength, 0, 1, false, 1, 1},
        {"an error reply over the bound", Reply::Video, 500, 1, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.setDownloadReply(c.reply);
        standIn.setDownloadStatus(c.status);
        FileDownloadHandler::Request bounded = request("/download_my_video?v=" + id);
        bounded.maxBytes = c.bound;
        Events events;
        FileDownloadHandler handler(bounded, &events);
        await(events, c.failures + c.finishes);
        EXPECT_EQ(events.failed, c.failures);
        EXPECT_EQ(events.finished, c.finishes);
        const bool tooLarge = events.error && events.error->code == FileDownloadHandler::kTooLarge;
        EXPECT_EQ(tooLarge, c.refused);
        // A refused file hands over none of its bytes.
        if (c.refused) {
            EXPECT_EQ(events.pieces, 0);
        }
        // The HTML row finishes as well, yet delivers no video, so the body is compared only for
        // the video reply.
        if (c.finishes == 1 && c.reply == Reply::Video) {
            EXPECT_EQ(events.data, standIn.videoBody(id));
        }
    }
}

TEST_F(FileDownloadHandlerTransferTest, AFileDeclaredOverTheBoundIsRefusedBeforeItsBody) {
    // The site announces 1 GiB and would send 64 MiB of it to a client that reads on.
    standIn.setDeclaredVideoLength(id, 1ull << 30);
    FileDownloadHandler::Request bounded = request("/download_my_video?v=" + id);
    // 1 MiB, against a declared 1 GiB: 1048576 is 1024 times smaller, so the header alone is
    // enough to refuse.
    bounded.maxBytes = 1 << 20;
    Events events;
    FileDownloadHandler handler(bounded, &events);
    await(events);
    ASSERT_EQ(events.failed, 1);
    ASSERT_TRUE(events.error.has_value());
    EXPECT_EQ(events.error->code, FileDownloadHandler::kTooLarge);
    EXPECT_EQ(events.finished, 0);
    EXPECT_EQ(events.pieces, 0);
    // The connection was dropped: the stand-in's answer ends with what the
    // connection held, far from all it would send.
    loop->runUntil([&] { return standIn.videoAnswersEnded(id) > 0; }, std::chrono::seconds(10));
    EXPECT_EQ(standIn.videoAnswersEnded(id), 1);
    // Some bytes may already sit in the connection's buffers when it is dropped, so the check is
    // for well under the full answer and not for zero.
    EXPECT_LT(standIn.videoBytesSent(id), OversizedBodies::kCap / 2);
    // A refusal is final: the handler does not ask for the file again.
    EXPECT_EQ(standIn.requestsTo("/download_my_video").size(), 1u);
}

TEST_F(FileDownloadHandlerTransferTest, AfterAStopNothingMoreIsReported) {
    // The delay and the 1 MiB body are there to keep the transfer going when the stop comes; a
    // finished download would prove nothing.
    standIn.setDownloadDelay(100);
    auto bigger = standIn.videos();
    bigger[0].size = 1024 * 1024;
    standIn.setVideos(bigger);
    Events events;
    FileDownloadHandler handler(request("/download_my_video?v=" + id), &events);
    // Waits for the first piece, so the stop falls in the middle of the body and not before the
    // reply.
    loop->runUntil([&] { return events.pieces >= 1; }, std::chrono::seconds(10));
    handler.forceStop();
    // Read after the stop and before the loop runs again, so an event still queued at that moment
    // would raise the count and be caught.
    const int piecesAtStop = events.pieces;
    loop->runFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(events.finished, 0);
    EXPECT_EQ(events.failed, 0);
    EXPECT_EQ(events.pieces, piecesAtStop);
}

TEST_F(FileDownloadHandlerTransferTest, UnverifiedPeerAndUnknownHostFail) {
    FileDownloadHandler::Request untrusted = request("/download_my_video?v=" + id);
    untrusted.caFile.clear();  // the system's authorities do not know the stand-in's
    Events first;
    FileDownloadHandler a(untrusted, &first);
    await(first);
    ASSERT_EQ(first.failed, 1);
    ASSERT_TRUE(first.error.has_value());
    // The host was reached but its certificate was not accepted, which must stay distinct from
    // having no connection.
    EXPECT_NE(first.error->code, WebView::kNotConnectedToInternet);
    // The certificate check comes before the HTTP request, so neither the path nor the session
    // cookie was sent.
    EXPECT_TRUE(standIn.requestsTo("/download_my_video").empty());

    FileDownloadHandler::Request unknown = request("/x");
    // The .invalid top-level domain is reserved and never resolves, so this fails at the name
    // lookup, and that failure is reported as not being connected.
    unknown.url = "http://no-such-host.invalid/x";
    Events second;
    FileDownloadHandler b(unknown, &second);
    await(second);
    ASSERT_TRUE(second.error.has_value());
    EXPECT_EQ(second.error->code, WebView::kNotConnectedToInternet);
}

}  // namespace

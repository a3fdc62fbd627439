#include "PicasaStandIn.h"

#include "LoopbackTls.h"
#include "OversizedBody.h"
#include "SampleMedia.h"
#include "StandInServer.h"

#include <Poco/Checksum.h>
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DeflatingStream.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <Poco/String.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using namespace Poco::Net;

namespace {

using sample::formDecode;
using sample::isoTime;
using sample::makeBody;
using sample::makeJpeg;
using sample::xmlEscape;

// The p-th photo's title in an album of untidy titles; JPEG content (p % 4
// == 0) is served under names without or with another extension.
std::string untidyTitle(int p, const std::string& tidy) {
    // Cases 0 and 5 give the same title twice in one album, and cases 1 and 2 differ only in case,
    // so a client that stores files by title meets a clash of both kinds.
    switch (p) {
        case 0:
            return "Test file 1";
        case 1:
            return "IMG_0002.JPG";
        case 2:
            return "img_0002.jpg";
        case 3:
            return "\xC3\x84rger \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC.jpg";
        case 4: {
            // 90 characters of three bytes each and ".jpg" make 274 bytes: more than the 255 bytes
            // many file systems allow for a name, though it is only 94 characters long.
            std::string title;
            for (int i = 0; i < 90; ++i) title += "\xE6\x97\xA5";  // 270 bytes
            return title + ".jpg";
        }
        case 5:
            return "Test file 1";
        // Names whose Base64 (their stored form on a protected drive)
        // differs only in case, and characters FAT and exFAT refuse.
        case 6:
            // "Par" encodes to "UGFy" and "PaX" to "UGFY"; the rest of the two names is equal, so
            // the encoded names collide where case is ignored. "Summer" and "SummeX" do the same
            // with "bWVy" and "bWVY".
            return "Paris.jpg";
        case 7:
            return "PaXis.jpg";
        case 8:
            return "What? <Live>: \"Best\" *|.gif";
        case 9:
            return "Summer";
        case 10:
            return "SummeX";
        // Titles that would name hidden files: a path up and out, a leading
        // dot, an extension alone.
        case 11:
            return "../../escape";
        case 12:
            return ".hidden";
        case 13:
            return ".jpg";
        default:
            return tidy;
    }
}

// An extension not listed here falls through to JPEG. media() relies on that for titles that have
// no extension.
const char* mimeOf(const std::string& ext) {
    if (ext == "png") return "image/png";
    if (ext == "gif") return "image/gif";
    if (ext == "bmp") return "image/bmp";
    if (ext == "mp4") return "video/mp4";
    return "image/jpeg";
}

}  // namespace

// Header names are compared without regard to case and the first match wins. A missing header
// gives an empty string, the same as a header sent empty.
std::string PicasaStandIn::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (Poco::icompare(key, name) == 0) return value;
    return {};
}

// --- The server ---------------------------------------------------------

class PicasaStandIn::Impl {
public:
    explicit Impl(Options o) : options(std::move(o)) {
        Poco::DateTime base(2019, 6, 1, 9, 0, 0);
        static const char* exts[] = {"jpg", "png", "gif", "bmp"};
        for (int a = 0; a < options.albums; ++a) {
            AlbumData album;
            album.id = std::to_string(5000000000000000001LL + a);
            album.title = a == 1 ? "Family & Friends" : "Album " + std::to_string(a + 1);
            // Later lines win: a title from the options replaces the default, and longAlbumTitle
            // replaces both for the second album, with a title of 317 bytes.
            if (static_cast<std::size_t>(a) < options.albumTitles.size()) album.title = options.albumTitles[a];
            if (options.longAlbumTitle && a == 1) album.title = "Family & Friends " + std::string(300, 'f');
            // Album a is published a days after the base and updated an hour later; photo p
            // follows p minutes into the album. Photo 2 of album 1 is thus published on 2 June
            // 2019 at 09:02:00 and updated at 09:02:30.
            Poco::DateTime when = base + Poco::Timespan(a, 0, 0, 0, 0);
            album.published = isoTime(when);
            album.updated = isoTime(when + Poco::Timespan(0, 1, 0, 0, 0));
            for (int p = 0; p < options.photosPerAlbum; ++p) {
                Item item;
                // Each album has a block of 100000 ids: photo 2 of album 1 gets
                // 6000000000000100003. Ids stay unique across albums as long as an album has no
                // more photos than that. Videos count from another base, so they do not meet the
                // photos.
                item.id = std::to_string(6000000000000000001LL + a * 100000LL + p);
                item.ext = exts[p % 4];
                char name[32];
                std::snprintf(name, sizeof name, "IMG_%04d.%s", p + 1, item.ext.c_str());
                item.title = name;
                if (options.untidyTitles && a == 0) item.title = untidyTitle(p, item.title);
                Poco::DateTime photoTime = when + Poco::Timespan(0, 0, p, 0, 0);
                item.published = isoTime(photoTime);
                item.updated = isoTime(photoTime + Poco::Timespan(0, 0, 0, 30, 0));
                album.items.push_back(item);
            }
            if (options.withVideo) {
                Item video;
                video.id = std::to_string(7000000000000000001LL + a);
                video.ext = "mp4";
                video.title = "clip.mp4";
                video.published = album.published;
                video.updated = album.updated;
                album.items.push_back(video);
            }
            data.push_back(album);
        }
        Poco::Net::initializeSSL();
        certDir = fs::temp_directory_path() / ("picasa-standin-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(certDir);
    }

    // The stopper thread works on this object, so it is joined before the members go; if it was
    // still waiting for serverMutex, it finds no server and returns. A thread left joinable would
    // end the process when destroyed. The folder is removed with an error code because a
    // destructor must not throw.
    ~Impl() {
        stop();
        if (stopper.joinable()) stopper.join();
        context.reset();
        std::error_code ec;
        fs::remove_all(certDir, ec);
        Poco::Net::uninitializeSSL();
    }

    // Does nothing when the server runs. Certificates are made on the first start and kept for
    // later ones, so a client that has loaded the CA file can still connect after a restart.
    void start() {
        std::lock_guard<std::mutex> lock(serverMutex);
        if (server) return;
        if (!context) {
            makeTestCertificates(certDir, "Picasa Stand-in Test CA");
            context =
                new Context(Context::SERVER_USE, (certDir / "server.key").string(), (certDir / "server.pem").string(),
                            "", Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        }
        if (wrongCertificate && !wrongContext) {
            makeServerCertificate(certDir, "other", "other.example", "DNS:other.example");
            wrongContext =
                new Context(Context::SERVER_USE, (certDir / "other.key").string(), (certDir / "other.pem").string(), "",
                            Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        }
        // boundPort is 0 on the first start, which lets the system choose a free port. Later
        // starts ask for that same port again, so URLs handed out before a stop stay valid.
        SecureServerSocket socket(SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(boundPort)), 64,
                                  wrongCertificate ? wrongContext : context);
        boundPort = socket.address().port();
        server = makeStandInServer([this](HTTPServerRequest& req, HTTPServerResponse& resp) { handle(req, resp); },
                                   pool, socket, 16, 128);
        server->start();
        // Lets handle() serve again and arms stopSoon() for another stop.
        stopRequested = false;
    }

    // Holds serverMutex to the end, so start(), running() and connectionsAccepted() wait until the
    // stop is complete. Calling it with no server running does nothing.
    void stop() {
        std::lock_guard<std::mutex> lock(serverMutex);
        if (!server) return;
        stopStandInServer(*server);
        // The server's own count goes with it, so it is added up here first; connectionsAccepted()
        // then covers restarts too.
        acceptedBefore += static_cast<std::size_t>(server->totalConnections());
        server.reset();  // closes the listening socket: connections are refused
    }

    // Asked for from within a handler, so the stop runs on a thread of its own instead of the one
    // still answering. Where several handlers reach the limit together, the exchange lets one
    // through and the others return.
    void stopSoon() {
        bool expected = false;
        if (!stopRequested.compare_exchange_strong(expected, true)) return;
        std::lock_guard<std::mutex> lock(stopperMutex);
        // A thread from an earlier stop may still be joinable after a restart, and assigning over
        // a joinable std::thread would terminate the process.
        if (stopper.joinable()) stopper.join();
        stopper = std::thread([this] { stop(); });
    }

    std::string origin() const { return "https://127.0.0.1:" + std::to_string(boundPort); }

    // Takes the lock itself, so a caller must not hold `mutex`, which is not recursive.
    void record(Request r) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::move(r));
    }

    // Media answers counted for the stop switch.
    void countMedia() {
        int n = ++mediaServed;
        // A negative limit means no stop. With a limit of 3 the third counted answer triggers it,
        // after its body was written. The count goes on over a restart: with the limit left in
        // place, the next media answer stops the server again.
        int limit = stopAfter.load();
        if (limit >= 0 && n >= limit) stopSoon();
    }

    void handle(HTTPServerRequest& req, HTTPServerResponse& resp);
    void signIn(const Request& r, HTTPServerResponse& resp);
    void feed(const Request& r, HTTPServerResponse& resp);
    void media(const Request& r, HTTPServerResponse& resp);
    std::string albumFeedPage(int start);
    std::string photoFeedPage(const AlbumData& album, int start);
    // Sends a whole body with its exact length, so that the client can find its end on a
    // connection that stays open. Takes no lock, which lets feed() call it while holding `mutex`.
    static void send(HTTPServerResponse& resp, HTTPResponse::HTTPStatus status, const std::string& type,
                     const std::string& body) {
        resp.setStatus(status);
        resp.setContentType(type);
        resp.setContentLength(static_cast<std::streamsize>(body.size()));
        resp.send().write(body.data(), static_cast<std::streamsize>(body.size())).flush();
    }
    // Counts the request on its connection; true when the connection is to
    // end with this answer (Options::closeAfterRequests).
    bool lastOnConnection(const HTTPServerRequest& req) {
        // The peer's address and port identify the connection. With closeAfterRequests at 3, the
        // first two requests return false and the third true; its entry is then dropped, so that a
        // later connection from the same port counts from zero. Zero or less turns the limit off.
        if (options.closeAfterRequests <= 0) return false;
        std::lock_guard<std::mutex> lock(mutex);
        const std::string peer = req.clientAddress().toString();
        if (++requestsOnConnection[peer] < options.closeAfterRequests) return false;
        requestsOnConnection.erase(peer);
        return true;
    }

    Options options;
    mutable std::mutex mutex;  // data, log, switches
    std::vector<AlbumData> data;
    std::vector<Request> log;
    bool rejectSignIn = false;
    std::map<Kind, bool> fail500;
    bool truncate = false;
    bool selfNext = false;
    bool foreignNext = false;
    // Copied under the lock and called outside it, like `progress`.
    std::function<void(const Request&)> requestHook;
    std::atomic<int> stopAfter{-1};
    std::atomic<int> mediaServed{0};
    // Numbers the answers for the progress callback when they begin. It is separate from
    // mediaServed, which counts them when they are finished and includes failed and cut ones.
    std::atomic<int> mediaAnswers{0};
    MediaProgress progress;
    OversizedBodies oversized;
    std::atomic<bool> stopRequested{false};

    std::map<std::string, int> requestsOnConnection;  // by peer address
    // The id is an album's for Kind::Cover and an item's for Kind::Media and Kind::Thumbnail. A
    // link with no entry is a working one.
    std::map<std::pair<Kind, std::string>, DeadLink> deadLinks;

    // The origin the feed names for the item's answer of that kind.
    std::string originFor(Kind kind, const std::string& id) const {
        // Reads deadLinks without locking: the feed builders call it with `mutex` held.
        const auto found = deadLinks.find({kind, id});
        return dead_links::origin(found == deadLinks.end() ? DeadLink::None : found->second, origin());
    }

    std::mutex serverMutex;
    // A pool of its own: a backup in the same process waits for Poco's
    // default pool to become idle, which the server's threads never are.
    Poco::ThreadPool pool{2, 32};
    // Null while stopped. Declared after the pool whose threads it uses, so that it is destroyed
    // before it.
    std::unique_ptr<HTTPServer> server;
    Context::Ptr context;
    Context::Ptr wrongContext;
    bool wrongCertificate = false;
    std::size_t acceptedBefore = 0;  // by servers stopped since
    // Atomic because origin() reads it on handler threads without serverMutex. It keeps its value
    // after a stop.
    std::atomic<int> boundPort{0};
    fs::path certDir;
    std::mutex stopperMutex;
    std::thread stopper;
};

// Takes in the whole request, logs it, lets the hook run, settles whether the connection stays
// open and then picks the handler by path. Requests turned away during a stop are neither logged
// nor passed to the hook.
void PicasaStandIn::Impl::handle(HTTPServerRequest& req, HTTPServerResponse& resp) {
    if (stopRequested) {
        // Going away: a connection kept open by a client is not served on
        // while the listener closes.
        resp.setKeepAlive(false);
        return send(resp, HTTPResponse::HTTP_SERVICE_UNAVAILABLE, "text/plain", "");
    }
    Request r;
    r.method = req.getMethod();
    const std::string uri = req.getURI();
    // Absolute-form targets ("https://host/path") are accepted as well.
    std::string target = uri;
    if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0) {
        Poco::URI parsed(target);
        target = parsed.getPathEtc();
    }
    auto q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? "" : target.substr(q + 1);
    r.host = req.getHost();
    for (const auto& [name, value] : req) r.headers.emplace_back(name, value);
    if (r.method == "POST") {
        std::ostringstream body;
        Poco::StreamCopier::copyStream(req.stream(), body);
        r.body = body.str();
    }
    // Logged before the answer goes out, so a test whose client has its answer finds the request
    // in requests().
    record(r);
    std::function<void(const Request&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex);
        hook = requestHook;
    }
    if (hook) hook(r);
    resp.setKeepAlive(req.getKeepAlive());
    const bool last = lastOnConnection(req);
    // With closeAnnounced the answer's header tells the client that the connection ends. Otherwise
    // the header still promises to keep it, and the client learns of the end when its next request
    // fails.
    if (last && options.closeAnnounced) resp.setKeepAlive(false);

    // The sign-in path must match exactly; the others are tests for a prefix, since ids and titles
    // follow.
    if (r.path == kSignInPath)
        signIn(r, resp);
    else if (r.path.rfind(kFeedPrefix, 0) == 0)
        feed(r, resp);
    else if (r.path.rfind(kMediaPrefix, 0) == 0 || r.path.rfind(kThumbPrefix, 0) == 0 ||
             r.path.rfind(kCoverPrefix, 0) == 0)
        media(r, resp);
    else
        send(resp, HTTPResponse::HTTP_NOT_FOUND, "text/plain", "Not found\n");

    // The answer promised to keep the connection; the server ends it all the
    // same once the handler returns, as one does that drops idle connections.
    if (last) resp.setKeepAlive(false);
}

// Answers a form post with the token feed() later asks for. An unreadable form, a wrong field and
// the reject switch end in the same 403, so the client cannot tell them apart.
void PicasaStandIn::Impl::signIn(const Request& r, HTTPServerResponse& resp) {
    std::map<std::string, std::string> form;
    std::istringstream fields(r.body);
    std::string field;
    try {
        while (std::getline(fields, field, '&')) {
            auto eq = field.find('=');
            // A field without '=' is skipped. When a name comes twice, the later value replaces
            // the earlier.
            if (eq == std::string::npos) continue;
            form[formDecode(field.substr(0, eq))] = formDecode(field.substr(eq + 1));
        }
    } catch (const Poco::SyntaxException&) {
        // A form that is not percent-encoded names no account.
        form.clear();
    }
    bool reject, fail;
    {
        std::lock_guard<std::mutex> lock(mutex);
        reject = rejectSignIn;
        // Looking up a kind not set yet inserts it as false, so even this read changes the map and
        // needs the lock.
        fail = fail500[Kind::SignIn];
    }
    // The server error comes before the credentials are looked at, so it hits right and wrong ones
    // alike.
    if (fail) return send(resp, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "text/plain", "Error=Unknown\n");
    // A field missing from the form reads as an empty string here, so a form without a service or
    // account type is refused.
    if (r.method != "POST" || reject || form["Email"] != options.accountId || form["Passwd"] != options.password ||
        form["service"] != "lh2" || form["accountType"] != "HOSTED_OR_GOOGLE")
        return send(resp, HTTPResponse::HTTP_FORBIDDEN, "text/plain", "Error=BadAuthentication\n");
    send(resp, HTTPResponse::HTTP_OK, "text/plain",
         "SID=standinsid0123\nLSID=standinlsid0123\nAuth=" + options.token + "\n");
}

// Builds one page of the album list; `start` counts from 1. With 5 albums and a page size of 2,
// start 1 links to 3, 3 links to 5, and 5 has no next link because 5 + 2 exceeds 5. A start beyond
// the last album gives a feed without entries.
std::string PicasaStandIn::Impl::albumFeedPage(int start) {
    // Called with the lock held.
    const std::string self = origin() + kFeedPrefix;
    std::ostringstream x;
    x << "<?xml version='1.0' encoding='UTF-8'?>"
      << "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:openSearch='http://a9.com/-/spec/opensearch/1.1/' "
         "xmlns:exif='http://schemas.google.com/photos/exif/2007' xmlns:gphoto='http://schemas.google.com/photos/2007' "
         "xmlns:media='http://search.yahoo.com/mrss/' xmlns:gd='http://schemas.google.com/g/2005' "
         "gd:etag='W/\"standin\"'>"
      << "<id>" << xmlEscape(self) << "</id><updated>2019-07-01T00:00:00.000Z</updated>"
      << "<category scheme='http://schemas.google.com/g/2005#kind' term='http://schemas.google.com/photos/2007#user'/>"
      << "<title>" << xmlEscape(options.accountId) << "</title>"
      << "<link rel='http://schemas.google.com/g/2005#feed' type='application/atom+xml' href='" << xmlEscape(self)
      << "'/>";
    std::string pageUrl = self + (start > 1 ? "?start-index=" + std::to_string(start) : "");
    x << "<link rel='self' type='application/atom+xml' href='" << xmlEscape(pageUrl) << "'/>";
    const int total = static_cast<int>(data.size());
    // At least one entry a page: with a size of 0 the next link would name its own page again and
    // the client would go round for ever.
    const int size = std::max(1, options.pageSize);
    std::string next;
    // Both faults apply to the first page alone, even when there is no second, and the self link
    // wins if both are set. The self link tests a client against endless paging. The foreign link
    // leads to the same port under the name localhost, so a client that compares hosts sees
    // another origin.
    if (start == 1 && selfNext)
        next = pageUrl;
    else if (start == 1 && foreignNext)
        next = "https://localhost:" + std::to_string(boundPort) + kFeedPrefix +
               "?start-index=" + std::to_string(start + size);
    else if (start + size <= total)
        next = self + "?start-index=" + std::to_string(start + size);
    if (!next.empty()) x << "<link rel='next' type='application/atom+xml' href='" << xmlEscape(next) << "'/>";
    x << "<openSearch:totalResults>" << total << "</openSearch:totalResults>"
      << "<openSearch:startIndex>" << start << "</openSearch:startIndex>"
      << "<openSearch:itemsPerPage>" << size << "</openSearch:itemsPerPage>";
    for (int i = start - 1; i < total && i < start - 1 + size; ++i) {
        const auto& a = data[static_cast<std::size_t>(i)];
        const std::string albumFeed = self + "/albumid/" + a.id;
        // The album's etag is made from its id alone, so changeItem() and renameAlbum() leave it
        // as it is; a change shows in the updated time.
        x << "<entry gd:etag='W/\"a" << a.id << "\"'>"
          << "<id>" << xmlEscape(albumFeed) << "</id>"
          << "<published>" << a.published << "</published><updated>" << a.updated << "</updated>"
          << "<category scheme='http://schemas.google.com/g/2005#kind' "
             "term='http://schemas.google.com/photos/2007#album'/>"
          << "<title>" << xmlEscape(a.title) << "</title><summary></summary><rights>public</rights>"
          << "<link rel='http://schemas.google.com/g/2005#feed' type='application/atom+xml' href='"
          << xmlEscape(albumFeed) << "'/>"
          << "<author><name>Stand In</name></author>"
          << "<gphoto:id>" << a.id << "</gphoto:id><gphoto:name>album" << (i + 1) << "</gphoto:name>"
          << "<gphoto:access>public</gphoto:access><gphoto:timestamp>1559379600000</gphoto:timestamp>"
          << "<gphoto:numphotos>" << a.items.size() << "</gphoto:numphotos>"
          << "<media:group><media:content url='"
          << xmlEscape(originFor(Kind::Cover, a.id) + kCoverPrefix + a.id + ".jpg")
          << "' type='image/jpeg' medium='image'/>"
          << "<media:credit>Stand In</media:credit>"
          << "<media:description type='plain'>Pictures of " << xmlEscape(a.title) << "\nsecond line</media:description>"
          << "<media:thumbnail url='" << xmlEscape(originFor(Kind::Cover, a.id) + kCoverPrefix + a.id + ".jpg")
          << "' height='160' width='160'/>"
          << "<media:title type='plain'>" << xmlEscape(a.title) << "</media:title></media:group></entry>";
    }
    x << "</feed>";
    return x.str();
}

// Builds one page of an album's items, paged like the album list but without the next-link faults.
// It reads the album in place, so the caller must hold `mutex` until the page is built.
std::string PicasaStandIn::Impl::photoFeedPage(const AlbumData& a, int start) {
    const std::string feedUrl = origin() + kFeedPrefix + "/albumid/" + a.id;
    std::ostringstream x;
    x << "<?xml version='1.0' encoding='UTF-8'?>"
      << "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:openSearch='http://a9.com/-/spec/opensearch/1.1/' "
         "xmlns:exif='http://schemas.google.com/photos/exif/2007' xmlns:gphoto='http://schemas.google.com/photos/2007' "
         "xmlns:media='http://search.yahoo.com/mrss/' xmlns:gd='http://schemas.google.com/g/2005'>"
      << "<id>" << xmlEscape(feedUrl) << "</id><updated>" << a.updated << "</updated>"
      << "<title>" << xmlEscape(a.title) << "</title>"
      << "<link rel='http://schemas.google.com/g/2005#feed' type='application/atom+xml' href='" << xmlEscape(feedUrl)
      << "'/>";
    // The address already has a query here, so the start index is joined with '&'. Next links
    // carry imgmax along.
    const std::string first = feedUrl + "?imgmax=d";
    std::string pageUrl = first + (start > 1 ? "&start-index=" + std::to_string(start) : "");
    x << "<link rel='self' type='application/atom+xml' href='" << xmlEscape(pageUrl) << "'/>";
    const int total = static_cast<int>(a.items.size());
    const int size = std::max(1, options.pageSize);
    if (start + size <= total)
        x << "<link rel='next' type='application/atom+xml' href='"
          << xmlEscape(first + "&start-index=" + std::to_string(start + size)) << "'/>";
    x << "<gphoto:id>" << a.id << "</gphoto:id><gphoto:numphotos>" << total << "</gphoto:numphotos>";
    for (int i = start - 1; i < total && i < start - 1 + size; ++i) {
        const auto& p = a.items[static_cast<std::size_t>(i)];
        std::string encodedTitle;
        // Encoding '/', '?' and '#' too keeps a title within one path segment: "../../escape"
        // becomes "..%2F..%2Fescape". Left as they are, these characters would add segments or cut
        // the path short.
        Poco::URI::encode(p.title, "?#/", encodedTitle);
        const std::string mediaUrl =
            originFor(Kind::Media, p.id) + kMediaPrefix + a.id + "/" + p.id + "/" + encodedTitle;
        const std::string thumbUrl = originFor(Kind::Thumbnail, p.id) + kThumbPrefix + a.id + "/" + p.id + ".jpg";
        // The etag carries the version, so it changes with changeItem(). The size element gives
        // options.bodyBytes for each item; a length set with setDeclaredLength() appears in the
        // media answer and not here.
        x << "<entry gd:etag='\"p" << p.id << "." << p.version << "\"'>"
          << "<id>" << xmlEscape(feedUrl + "/photoid/" + p.id) << "</id>"
          << "<published>" << p.published << "</published><updated>" << p.updated << "</updated>"
          << "<category scheme='http://schemas.google.com/g/2005#kind' "
             "term='http://schemas.google.com/photos/2007#photo'/>"
          << "<title>" << xmlEscape(p.title) << "</title><summary></summary>"
          << "<content type='" << mimeOf(p.ext) << "' src='" << xmlEscape(mediaUrl) << "'/>"
          << "<link rel='http://schemas.google.com/g/2005#feed' type='application/atom+xml' href='"
          << xmlEscape(feedUrl + "/photoid/" + p.id) << "'/>"
          << "<gphoto:id>" << p.id << "</gphoto:id><gphoto:albumid>" << a.id << "</gphoto:albumid>"
          << "<gphoto:access>public</gphoto:access><gphoto:width>8</gphoto:width><gphoto:height>8</gphoto:height>"
          << "<gphoto:size>" << options.bodyBytes << "</gphoto:size>"
          << "<media:group><media:content url='" << xmlEscape(mediaUrl) << "' height='8' width='8' type='"
          << mimeOf(p.ext) << "' medium='" << (p.video() ? "video" : "image") << "'/>"
          << "<media:credit>Stand In</media:credit>"
          << "<media:description type='plain'>Photo " << (i + 1) << " of " << xmlEscape(a.title)
          << "</media:description>"
          << "<media:keywords>stand-in, photo" << (i + 1) << "</media:keywords>"
          << "<media:thumbnail url='" << xmlEscape(thumbUrl) << "' height='72' width='72'/>"
          << "<media:thumbnail url='" << xmlEscape(thumbUrl + "?size=144") << "' height='144' width='144'/>"
          << "<media:title type='plain'>" << xmlEscape(p.title) << "</media:title></media:group></entry>";
    }
    x << "</feed>";
    return x.str();
}

// Holds `mutex` until the answer is sent, because the page builders read the albums and switches
// directly. Nothing called from here may take that lock again.
void PicasaStandIn::Impl::feed(const Request& r, HTTPServerResponse& resp) {
    std::lock_guard<std::mutex> lock(mutex);
    if (r.header("Authorization") != "GoogleLogin auth=" + options.token)
        return send(resp, HTTPResponse::HTTP_UNAUTHORIZED, "text/plain", "Token invalid\n");
    int start = 1;
    Poco::URI uri("/?" + r.query);
    // Text that is no number reads as 0 and is raised to 1, as are 0 and negative values. If the
    // key comes twice, the last one counts.
    for (const auto& [key, value] : uri.getQueryParameters())
        if (key == "start-index") start = std::max(1, std::atoi(value.c_str()));
    // What follows the prefix chooses the feed: nothing means the album list,
    // "/albumid/5000000000000000001" that album's photos. Other paths and unknown albums end in
    // 404, and the photo feed's 500 is given for known albums only.
    const std::string rest = r.path.substr(std::string(kFeedPrefix).size());
    const std::string type = "application/atom+xml; charset=UTF-8; type=feed";
    if (rest.empty()) {
        if (fail500[Kind::AlbumFeed]) return send(resp, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "text/plain", "");
        return send(resp, HTTPResponse::HTTP_OK, type, albumFeedPage(start));
    }
    const std::string prefix = "/albumid/";
    if (rest.rfind(prefix, 0) == 0) {
        const std::string id = rest.substr(prefix.size());
        for (const auto& a : data)
            if (a.id == id) {
                if (fail500[Kind::PhotoFeed])
                    return send(resp, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "text/plain", "");
                return send(resp, HTTPResponse::HTTP_OK, type, photoFeedPage(a, start));
            }
    }
    send(resp, HTTPResponse::HTTP_NOT_FOUND, "text/plain", "No such feed\n");
}

// Finds or makes the body under the lock, then sends without it, so a slow or paused transfer does
// not hold up other requests. Faults are tried in a fixed order: server error, unknown item, cut
// body, declared length, then the normal answer.
void PicasaStandIn::Impl::media(const Request& r, HTTPServerResponse& resp) {
    std::string body;
    std::string photoId;
    bool fail = false, cut = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        cut = truncate;
        // The pointer leads into `data` and holds good only while the lock is held, so bodies are
        // made inside this block. An item is found only under its own album.
        auto findItem = [this](const std::string& albumId, const std::string& itemId) -> const Item* {
            for (const auto& a : data)
                if (a.id == albumId)
                    for (const auto& p : a.items)
                        if (p.id == itemId) return &p;
            return nullptr;
        };
        std::string rest;
        if (r.path.rfind(kCoverPrefix, 0) == 0) {
            fail = fail500[Kind::Cover];
            rest = r.path.substr(std::string(kCoverPrefix).size());
            // The id is the part before the first dot: "5000000000000000001.jpg" gives
            // 5000000000000000001.
            const std::string id = rest.substr(0, rest.find('.'));
            for (const auto& a : data)
                if (a.id == id) body = makeJpeg("cover " + id, 0);
        } else if (r.path.rfind(kThumbPrefix, 0) == 0) {
            fail = fail500[Kind::Thumbnail];
            rest = r.path.substr(std::string(kThumbPrefix).size());
            auto slash = rest.find('/');
            if (slash != std::string::npos) {
                // The item id lies between the slash and the next dot. With a 19-digit album id
                // the slash is at 19 and the dot at 39, so 39 - 19 - 1 = 19 characters are taken.
                // Without a dot the length is huge and substr stops at the end.
                const std::string itemId = rest.substr(slash + 1, rest.find('.', slash) - slash - 1);
                if (const Item* p = findItem(rest.substr(0, slash), itemId))
                    body = makeJpeg("thumb " + p->id + " v" + std::to_string(p->version), 0);
            }
        } else {
            fail = fail500[Kind::Media];
            rest = r.path.substr(std::string(kMediaPrefix).size());
            auto slash = rest.find('/');
            // The path is album, item and title. The title is not compared, so the two ids alone
            // decide which item is served.
            auto slash2 = slash == std::string::npos ? slash : rest.find('/', slash + 1);
            if (slash2 != std::string::npos) {
                if (const Item* p = findItem(rest.substr(0, slash), rest.substr(slash + 1, slash2 - slash - 1))) {
                    body = makeBody(p->ext, "photo " + p->id + " v" + std::to_string(p->version), options.bodyBytes);
                    // Stays empty for covers and thumbnails, which keeps declared lengths to the
                    // items themselves.
                    photoId = p->id;
                }
            }
        }
    }
    // Tested before the body, so an unknown item gets the 500 as well. This answer counts towards
    // the stop limit; the 404 below does not.
    if (fail) {
        send(resp, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "text/plain", "");
        countMedia();
        return;
    }
    if (body.empty()) return send(resp, HTTPResponse::HTTP_NOT_FOUND, "text/plain", "No such item\n");
    // Applies to covers and thumbnails too, and takes precedence over a declared length.
    if (cut) {
        // The full length is promised, half is sent, then the connection ends.
        resp.setStatus(HTTPResponse::HTTP_OK);
        resp.setContentType("application/octet-stream");
        resp.setContentLength(static_cast<std::streamsize>(body.size()));
        resp.setKeepAlive(false);
        auto& out = resp.send();
        out.write(body.data(), static_cast<std::streamsize>(body.size() / 2));
        out.flush();
        // Without keep-alive the connection closes when the handler returns.
        countMedia();
        return;
    }
    // The type follows the requested name and not the item's own extension. In a path without a
    // dot, rfind gives npos and adding 1 wraps to 0, so the whole path is taken and mimeOf()
    // answers JPEG.
    const std::string ext = r.path.substr(r.path.rfind('.') + 1);
    if (!photoId.empty() && oversized.declared(photoId)) {
        oversized.send(photoId, resp, mimeOf(ext), body);
        countMedia();
        return;
    }
    // The first answer is number 1. Failed, unknown, cut and oversized ones have returned above
    // and take no number.
    const int answer = mediaAnswers.fetch_add(1) + 1;
    MediaProgress heard;
    {
        std::lock_guard<std::mutex> lock(mutex);
        heard = progress;
    }
    if (!heard && options.mediaPause.count() == 0) {
        send(resp, HTTPResponse::HTTP_OK, mimeOf(ext), body);
    } else {
        resp.setStatus(HTTPResponse::HTTP_OK);
        resp.setContentType(mimeOf(ext));
        resp.setContentLength(static_cast<std::streamsize>(body.size()));
        auto& out = resp.send();
        constexpr std::size_t piece = 4096;
        // The callback hears what was written before each piece. A body of 10000 bytes is reported
        // at 0, 4096 and 8192, and the last piece has 1808 bytes; there is no call at the full
        // length. The loop ends early when the client has gone.
        for (std::size_t sent = 0; sent < body.size() && out.good(); sent += piece) {
            if (heard) heard(answer, sent, body.size());
            if (options.mediaPause.count() > 0) std::this_thread::sleep_for(options.mediaPause);
            out.write(body.data() + sent, static_cast<std::streamsize>(std::min(piece, body.size() - sent)));
            out.flush();
        }
    }
    countMedia();
}

// --- Public face ----------------------------------------------------------

PicasaStandIn::PicasaStandIn(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}
PicasaStandIn::PicasaStandIn() : PicasaStandIn(Options{}) {}
// Defined here, where Impl is complete, as std::unique_ptr needs to delete it.
PicasaStandIn::~PicasaStandIn() = default;

void PicasaStandIn::start() { m_impl->start(); }
void PicasaStandIn::stop() { m_impl->stop(); }
bool PicasaStandIn::running() const {
    std::lock_guard<std::mutex> lock(m_impl->serverMutex);
    return m_impl->server != nullptr;
}
// Zero before the first start. After a stop it is still the last port, where connections are then
// refused.
int PicasaStandIn::port() const { return m_impl->boundPort; }
std::string PicasaStandIn::origin() const { return m_impl->origin(); }
std::string PicasaStandIn::authUrl() const { return origin() + kSignInPath; }
std::string PicasaStandIn::dataUrl() const { return origin() + kFeedPrefix; }
fs::path PicasaStandIn::caFile() const { return m_impl->certDir / "ca.pem"; }

std::vector<PicasaStandIn::AlbumData> PicasaStandIn::albums() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->data;
}

// The bytes media() serves for the item in its present version, or an empty string for unknown
// ids. The text given to makeBody() must stay the same in both places, or comparisons fail.
// Truncation and padding are not reflected.
std::string PicasaStandIn::mediaBody(const std::string& albumId, const std::string& itemId) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (const auto& a : m_impl->data)
        if (a.id == albumId)
            for (const auto& p : a.items)
                if (p.id == itemId)
                    return makeBody(p.ext, "photo " + p.id + " v" + std::to_string(p.version),
                                    m_impl->options.bodyBytes);
    return {};
}

std::string PicasaStandIn::thumbnailBody(const std::string& albumId, const std::string& itemId) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (const auto& a : m_impl->data)
        if (a.id == albumId)
            for (const auto& p : a.items)
                if (p.id == itemId) return makeJpeg("thumb " + p.id + " v" + std::to_string(p.version), 0);
    return {};
}

// Made from the album id alone, without a version, so a changed item leaves the cover as it was.
std::string PicasaStandIn::coverBody(const std::string& albumId) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (const auto& a : m_impl->data)
        if (a.id == albumId) return makeJpeg("cover " + a.id, 0);
    return {};
}

std::vector<PicasaStandIn::Request> PicasaStandIn::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->log;
}

void PicasaStandIn::clearRequests() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->log.clear();
}

std::vector<PicasaStandIn::Request> PicasaStandIn::requestsUnder(const std::string& pathPrefix) const {
    std::vector<Request> out;
    // Walks a copy of the log, so no lock is held here. The prefix is compared with the path as
    // requested, without its query.
    for (auto& r : requests())
        if (r.path.rfind(pathPrefix, 0) == 0) out.push_back(r);
    return out;
}

void PicasaStandIn::setRejectSignIn(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->rejectSignIn = on;
}
void PicasaStandIn::setFail500(Kind kind, bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->fail500[kind] = on;
}
// Needs no lock here: OversizedBodies has its own.
void PicasaStandIn::setDeclaredLength(const std::string& itemId, std::uint64_t bytes) {
    m_impl->oversized.declare(itemId, bytes);
}
std::uint64_t PicasaStandIn::bodyBytesSent(const std::string& itemId) const { return m_impl->oversized.sent(itemId); }
void PicasaStandIn::setTruncateBodies(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->truncate = on;
}
void PicasaStandIn::setSelfNextLink(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->selfNext = on;
}
void PicasaStandIn::setForeignNextLink(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->foreignNext = on;
}
void PicasaStandIn::setStopAfterMediaRequests(int count) {
    // The count is cleared before the new limit is set. In the other order, an answer finishing in
    // between would hold the old count against the new limit and could stop the server at once.
    m_impl->mediaServed = 0;
    m_impl->stopAfter = count;
}

void PicasaStandIn::setMediaProgress(MediaProgress heard) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->progress = std::move(heard);
    // Numbering starts again at 1 for the new callback. An empty function turns the reports off.
    m_impl->mediaAnswers = 0;
}

void PicasaStandIn::setRequestHook(std::function<void(const Request&)> hook) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->requestHook = std::move(hook);
}
std::size_t PicasaStandIn::connectionsAccepted() const {
    std::lock_guard<std::mutex> lock(m_impl->serverMutex);
    return m_impl->acceptedBefore + (m_impl->server ? static_cast<std::size_t>(m_impl->server->totalConnections()) : 0);
}

// The certificate is bound to the listening socket in start(), so a running server is stopped and
// started again, on the same port. A stopped one stays stopped and uses the choice at its next
// start. The lock covers only the flag, because running(), stop() and start() each take it
// themselves.
void PicasaStandIn::setWrongCertificate(bool on) {
    const bool wasRunning = running();
    m_impl->stop();
    {
        std::lock_guard<std::mutex> lock(m_impl->serverMutex);
        m_impl->wrongCertificate = on;
    }
    if (wasRunning) m_impl->start();
}

void PicasaStandIn::setDeadLink(Kind kind, const std::string& itemId, DeadLink link) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (link == DeadLink::None)
        m_impl->deadLinks.erase({kind, itemId});
    else
        m_impl->deadLinks[{kind, itemId}] = link;
}

// Raising the version changes the item's etag, media bytes and thumbnail together. The album gets
// the new time as well, so a client can see the change in the album list. Unknown ids change
// nothing.
void PicasaStandIn::changeItem(const std::string& albumId, const std::string& itemId) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // One second ahead of the clock, so the stamp differs from a time taken just before the call
    // even when only whole seconds are compared.
    const std::string now = isoTime(Poco::DateTime() + Poco::Timespan(1, 0));
    for (auto& a : m_impl->data)
        if (a.id == albumId)
            for (auto& p : a.items)
                if (p.id == itemId) {
                    ++p.version;
                    p.updated = now;
                    a.updated = now;
                }
}

// Changes the title and the album's updated time; its id, items and their versions stay, so the
// client sees a renamed album and not a new one.
void PicasaStandIn::renameAlbum(const std::string& albumId, const std::string& title) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const std::string now = isoTime(Poco::DateTime() + Poco::Timespan(1, 0));
    for (auto& a : m_impl->data)
        if (a.id == albumId) {
            a.title = title;
            a.updated = now;
        }
}

// Appends the item at the end of the album and replaces the caller's times with the present. Its
// id must be new in that album, since look-ups return the first match. An unknown album leaves
// everything unchanged.
void PicasaStandIn::addItem(const std::string& albumId, Item item) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const std::string now = isoTime(Poco::DateTime() + Poco::Timespan(1, 0));
    item.published = item.updated = now;
    for (auto& a : m_impl->data)
        if (a.id == albumId) {
            a.items.push_back(item);
            a.updated = now;
        }
}

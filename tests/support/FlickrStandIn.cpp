/*
 * Plays Flickr's photo REST service and its media host over two loopback servers, one HTTPS and
 * one plain HTTP, with sets and loose items made up from the options. A request enters through
 * handle, which records it, runs the test's hook, and then either passes a signed REST call to
 * rest or serves media whose bytes body derives from the item. The URLs that rest hands out lead
 * back to handle. One mutex guards the content and the fault settings that tests change while
 * requests run, and another guards the servers. start must run before any URL is used, because it
 * fixes the ports.
 */
#include "FlickrStandIn.h"

#include "LoopbackTls.h"
#include "OversizedBody.h"
#include "SampleMedia.h"
#include "StandInServer.h"

#include <Poco/Checksum.h>
#include <Poco/DeflatingStream.h>
#include <Poco/MD5Engine.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace Poco::Net;

namespace {

using sample::formDecode;
using sample::makeBody;
using sample::xmlEscape;

// The query as the client wrote it, form decoded.
std::map<std::string, std::string> parseQuery(const std::string& query) {
    // Empty pieces are skipped, a name without "=" gets an empty value, and the last of several
    // equal names wins. For "a=1&&b&a=2" the result is a="2", b="".
    std::map<std::string, std::string> params;
    std::size_t start = 0;
    // The bound includes size() so that the last pair is handled too; after it, start becomes
    // size() + 1 and the loop ends. An empty query makes one pass that adds nothing.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const auto eq = pair.find('=');
            params[formDecode(pair.substr(0, eq))] = eq == std::string::npos ? "" : formDecode(pair.substr(eq + 1));
        }
        start = end + 1;
    }
    return params;
}

// A video's encodings as the service lists them, in its order: label, the
// path key its source is served under, width, height. The largest is "HD MP4".
struct Encoding {
    // The name getSizes lists; videoBody translates it to the key.
    const char* label;
    // Last segment of the encoding's URL, and part of the seed for its bytes, so each encoding has
    // its own body.
    const char* key;
    int width;
    int height;
};
constexpr Encoding kEncodings[] = {
    {"Site MP4", "site", 640, 360}, {"HD MP4", "hd", 1280, 720}, {"Mobile MP4", "mobile", 480, 270},
    {"700", "700", 700, 394},       {"360p", "360p", 640, 360},  {"iphone_wifi", "iphone_wifi", 640, 360},
};
// Must be one of the keys above, or body finds nothing for a video without an original.
constexpr const char* kLargestEncoding = "hd";

// A QuickTime file: an MP4 body whose file type box names the QuickTime brand.
std::string makeMov(const std::string& seed, std::size_t size) {
    std::string body = sample::makeMp4(seed, size);
    // An MP4 file starts with a box: a four-byte size, the type "ftyp", then the four-byte major
    // brand at offset 8. Only the brand is overwritten, so the length stays the same; a body too
    // short to hold it is left as it is.
    if (body.size() >= 12 && body.compare(4, 4, "ftyp") == 0) body.replace(8, 4, "qt  ");
    return body;
}

// Everything follows from the index, so two runs give the same items. With prefix "5100" and a
// count of 5 the ids run from "51001000" to "51001004" and the types are jpg, png, gif, bmp and,
// with lastIsVideo, mp4. The prefixes must differ between lists to keep ids unique.
std::vector<FlickrStandIn::Item> makeItems(const std::string& prefix, int count, bool lastIsVideo) {
    static const char* exts[] = {"jpg", "png", "gif", "bmp"};
    std::vector<FlickrStandIn::Item> items;
    for (int i = 0; i < count; ++i) {
        FlickrStandIn::Item item;
        item.id = prefix + std::to_string(1000 + i);
        item.title = "Photo " + std::to_string(i + 1);
        item.ext = exts[i % 4];
        // A list of a single item keeps its photo, even when a video is asked for.
        if (lastIsVideo && i == count - 1 && count > 1) {
            item.ext = "mp4";
            item.title = "Clip " + std::to_string(i + 1);
        }
        item.uploaded = 1299000000 + i;
        item.updated = 1299300000 + i;
        item.tags = i % 2 == 0 ? "sea summer" : "";
        item.description = i % 3 == 0 ? "A day out" : "";
        items.push_back(item);
    }
    return items;
}

}  // namespace

std::string FlickrStandIn::Request::param(const std::string& name) const {
    const auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// Hashes the secret followed by each name and value with nothing between them, in the map's order,
// which is by name. The secret "s" with b=2 and a=1 hashes "sa1b2". The values must be the decoded
// ones, as parseQuery yields them.
std::string FlickrStandIn::sign(const std::string& secret, const std::map<std::string, std::string>& params) {
    Poco::MD5Engine md5;
    md5.update(secret);
    for (const auto& [name, value] : params) {
        // The parameters of a received request include the signature itself, which was not there
        // when the client signed.
        if (name == "api_sig") continue;
        md5.update(name);
        md5.update(value);
    }
    return Poco::DigestEngine::digestToHex(md5.digest());
}

class FlickrStandIn::Impl {
public:
    explicit Impl(Options o) : options(std::move(o)) {
        certDir = fs::temp_directory_path() / ("flickr-standin-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(certDir);
        for (int s = 0; s < options.sets; ++s) {
            Set set;
            set.id = "7215760000000000" + std::to_string(s + 1);
            set.title = "Set " + std::to_string(s + 1);
            set.description = "Set number " + std::to_string(s + 1);
            set.items = makeItems(std::to_string(5100 + s * 100), options.itemsPerSet, true);
            // The second set's video keeps its original; the first's has
            // none to give, as a video of someone else.
            if (s == 1 && !set.items.empty() && set.items.back().video()) set.items.back().original = "mp4";
            sets.push_back(set);
        }
        loose = makeItems("9900", options.looseItems, false);
        if (options.untidyTitles && !loose.empty()) loose[0].title = "";
        // Titles that would name hidden files, and a hidden set folder.
        if (options.untidyTitles && loose.size() >= 2) loose[1].title = ".hidden";
        if (options.untidyTitles && loose.size() >= 3) loose[2].title = "../../escape";
        if (options.untidyTitles && sets.size() >= 3) sets[2].title = ".hidden";
        // Each title is set only when the lists are long enough, so small options leave out some
        // cases. The pair of equal titles needs six items; with exactly six, one belongs to a
        // photo and the other to the video.
        if (options.untidyTitles && !sets.empty() && sets[0].items.size() >= 5) {
            auto& items = sets[0].items;
            items[0].title = "IMG_0001";
            items[1].title = "HOLIDAY.JPG";
            items[2].title = "Straße café 東京";
            items[3].title = std::string(300, 'l') + "ong";
            if (items.size() >= 6) items[4].title = items[5].title = "dup";
            if (sets.size() > 1) sets[1].title = "..";
        }
    }
    // Stops first and joins afterwards: a stop begun by stopSoon may still be running and uses
    // this object, and destroying a joinable std::thread would end the program. The folder goes
    // last, with errors ignored because a destructor should not throw.
    ~Impl() {
        stop();
        if (stopper.joinable()) stopper.join();
        std::error_code ec;
        fs::remove_all(certDir, ec);
    }

    // Does nothing when already running. It can be called again after stop, and then uses the same
    // certificates and ports.
    void start() {
        std::lock_guard<std::mutex> lock(serverMutex);
        if (server) return;
        // Made once, so a client that trusts the CA from the first start still trusts the server
        // after a restart.
        if (!context) {
            makeTestCertificates(certDir, "Flickr Stand-in Test CA");
            context =
                new Context(Context::SERVER_USE, (certDir / "server.key").string(), (certDir / "server.pem").string(),
                            "", Context::VERIFY_NONE, 9, false, "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH");
        }
        // The port is 0 the first time, which lets the system choose a free one. The number is
        // kept, so a restart binds the same port and URLs handed out earlier lead to the server
        // again.
        SecureServerSocket socket(SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(httpsPort)), 64, context);
        httpsPort = socket.address().port();
        ServerSocket plain(SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(httpPort)), 64);
        httpPort = plain.address().port();
        server = makeServer(socket, true);
        plainServer = makeServer(plain, false);
        server->start();
        plainServer->start();
        // Lets handle answer again after a stop by stopSoon, and lets stopSoon work once more.
        stopRequested = false;
    }

    std::unique_ptr<HTTPServer> makeServer(ServerSocket& socket, bool https) {
        // The https flag is bound into the handler, as both servers share handle and it has to
        // know which of them a request came through.
        return makeStandInServer(
            [this, https](HTTPServerRequest& req, HTTPServerResponse& resp) { handle(req, resp, https); },
            https ? pool : plainPool, socket, 8, 64);
    }

    // A server already gone is skipped, so repeated calls do no harm. The lock is held to the end,
    // so a second caller returns only when the first has finished.
    void stop() {
        std::lock_guard<std::mutex> lock(serverMutex);
        for (auto* s : {&server, &plainServer}) {
            if (!*s) continue;
            stopStandInServer(**s);
            s->reset();
        }
    }

    // Called by a handler, so the stop runs on a thread of its own and not inside a request that
    // the server is still serving.
    void stopSoon() {
        bool expected = false;
        // Only the first caller gets past this until start clears the flag. From here on handle
        // refuses new requests, even before the stop has taken effect.
        if (!stopRequested.compare_exchange_strong(expected, true)) return;
        std::lock_guard<std::mutex> lock(stopperMutex);
        // The thread of an earlier stop may have finished without being joined, and assigning to a
        // joinable std::thread would end the program.
        if (stopper.joinable()) stopper.join();
        stopper = std::thread([this] { stop(); });
    }

    // --- answers ---

    void send(HTTPServerResponse& resp, int status, const std::string& body, const std::string& type) {
        resp.setStatus(static_cast<HTTPResponse::HTTPStatus>(status));
        resp.setContentType(type);
        resp.setContentLength(static_cast<std::streamsize>(body.size()));
        resp.send() << body;
    }

    static std::string rsp(const std::string& inner) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"ok\">\n" + inner + "</rsp>\n";
    }
    static std::string fail(int code, const std::string& message) {
        return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<rsp stat=\"fail\">\n\t<err code=\"" +
               std::to_string(code) + "\" msg=\"" + xmlEscape(message) + "\" />\n</rsp>\n";
    }

    // Builds "<origin>/<kind>/<set>/<id>/<version>". As the version is part of it, changeItem
    // gives an item a new address. Plain HTTP and dead links apply to the "media" kind only, so
    // thumbnails stay reachable over HTTPS.
    std::string mediaUrl(const std::string& kind, const std::string& setKey, const Item& item) const {
        std::string base = plainMedia && kind == "media" ? "http://127.0.0.1:" + std::to_string(httpPort)
                                                         : "https://127.0.0.1:" + std::to_string(httpsPort);
        if (const auto dead = deadLinks.find(item.id); dead != deadLinks.end() && kind == "media")
            base = dead_links::origin(dead->second, base);
        return base + "/" + kind + "/" + setKey + "/" + item.id + "/" + std::to_string(item.version);
    }

    // For a video url_m carries the address without an encoding, which handle answers with 404;
    // the addresses that work for a video come from getSizes.
    std::string photoElement(const std::string& setKey, const Item& item) const {
        return "\t<photo id=\"" + item.id + "\" secret=\"abc\" server=\"1\" farm=\"1\" title=\"" +
               xmlEscape(item.title) + "\" isprimary=\"0\" dateupload=\"" + std::to_string(item.uploaded) +
               "\" lastupdate=\"" + std::to_string(item.updated) +
               "\" datetaken=\"2011-03-05 21:07:00\" datetakengranularity=\"0\" tags=\"" + xmlEscape(item.tags) +
               "\" media=\"" + (item.video() ? "video" : "photo") + "\" media_status=\"ready\" url_m=\"" +
               xmlEscape(mediaUrl("media", setKey, item)) + "\">\n\t\t<description>" + xmlEscape(item.description) +
               "</description>\n\t</photo>\n";
    }

    std::string setList() const {
        std::string inner = "<photosets page=\"1\" pages=\"1\" perpage=\"" + std::to_string(sets.size()) +
                            "\" total=\"" + std::to_string(sets.size()) + "\">\n";
        for (const Set& set : sets) {
            int photos = 0;
            int videos = 0;
            // Picks the counter by the item's type and increments the one chosen.
            for (const Item& item : set.items) (item.video() ? videos : photos)++;
            const std::string p = "photos=\"" + std::to_string(photos) + "\"";
            const std::string v = "videos=\"" + std::to_string(videos) + "\"";
            inner += "\t<photoset id=\"" + set.id + "\" primary=\"" + set.primary() +
                     "\" secret=\"abc\" server=\"1\" farm=\"1\" " + (set.videosFirst ? v + " " + p : p + " " + v) +
                     " needs_interstitial=\"0\">\n\t\t<title>" + xmlEscape(set.title) + "</title>\n\t\t<description>" +
                     xmlEscape(set.description) + "</description>\n\t</photoset>\n";
        }
        return rsp(inner + "</photosets>\n");
    }

    // A set id limits the search to that set; "none" and "" search the loose items first and then
    // every set, where the first match wins. outSetKey receives the key that belongs in the item's
    // URLs. The pointer leads into the lists, so it is good only while the caller holds the mutex.
    const Item* findItem(const std::string& setKey, const std::string& id, std::string* outSetKey = nullptr) const {
        if (setKey == "none" || setKey.empty()) {
            for (const Item& item : loose)
                if (item.id == id) {
                    if (outSetKey) *outSetKey = "none";
                    return &item;
                }
        }
        for (const Set& set : sets) {
            if (!setKey.empty() && setKey != set.id && setKey != "none") continue;
            for (const Item& item : set.items)
                if (item.id == id) {
                    if (outSetKey) *outSetKey = set.id;
                    return &item;
                }
        }
        return nullptr;
    }

    // Runs with the mutex held by handle, because it reads the lists and counts down failingPages.
    // An error is told in two ways: status is the HTTP status, while most refusals are a fail
    // document sent with 200, as for an unknown set or method.
    std::string rest(const Request& r, int& status) {
        status = 200;
        const std::string method = r.method;
        if (method == "flickr.photosets.getList") {
            status = listStatus;
            return status == 200 ? setList() : fail(status, "set list refused");
        }
        // A missing or unreadable page gives 0 from atoi, which becomes page 1.
        const int asked = std::max(1, std::atoi(r.param("page").c_str()));
        // Every page of items in no set answered as the first, as a next
        // page that leads back to the page read.
        const int page = method == "flickr.photos.getNotInSet" && repeatLoosePage ? 1 : asked;
        if (method == "flickr.photosets.getPhotos") {
            for (const Set& set : sets) {
                if (set.id != r.param("photoset_id")) continue;
                const int per = 500;
                const int total = static_cast<int>(set.items.size());
                std::string inner = "<photoset id=\"" + set.id + "\" primary=\"" + set.primary() + "\" page=\"" +
                                    std::to_string(page) + "\" perpage=\"500\" total=\"" + std::to_string(total) +
                                    "\">\n";
                // Page 2 of 600 items covers indexes 500 to 599. A page past the end gives an
                // empty list, not an error.
                for (int i = (page - 1) * per; i < std::min(total, page * per); ++i)
                    inner += photoElement(set.id, set.items[static_cast<std::size_t>(i)]);
                return rsp(inner + "</photoset>\n");
            }
            return fail(1, "Photoset not found");
        }
        if (method == "flickr.photos.getNotInSet") {
            // Looked up by the page as answered, so with repeatLoosePage on only an entry for page
            // 1 counts. Each refusal uses up one failure, and the page is answered normally once
            // none is left.
            auto it = failingPages.find(page);
            if (it != failingPages.end() && it->second > 0) {
                --it->second;
                status = 500;
                return fail(500, "page failed");
            }
            const int per = options.loosePageSize;
            const int total = static_cast<int>(loose.size());
            // The page count is rounded up: 7 items at 3 a page give (7 + 3 - 1) / 3 = 3 pages.
            // The page size is a divisor here and must be above 0.
            std::string inner = "<photos page=\"" + std::to_string(page) + "\" pages=\"" +
                                std::to_string((total + per - 1) / per) + "\" perpage=\"" + std::to_string(per) +
                                "\" total=\"" + std::to_string(total) + "\">\n";
            for (int i = (page - 1) * per; i < std::min(total, page * per); ++i)
                inner += photoElement("none", loose[static_cast<std::size_t>(i)]);
            return rsp(inner + "</photos>\n");
        }
        if (method == "flickr.photos.getSizes") {
            const std::string id = r.param("photo_id");
            // An entry gives both a failing HTTP status and a fail document; an unknown id below
            // gets the same document with status 200.
            auto st = sizesStatus.find(id);
            if (st != sizesStatus.end()) {
                status = st->second;
                return fail(1, "Photo not found");
            }
            std::string setKey;
            // The request names only the photo, so all lists are searched, and the key found
            // decides the addresses. An item held by two sets gets those of the first.
            const Item* item = findItem("", id, &setKey);
            if (item == nullptr) return fail(1, "Photo not found");
            std::string inner = "<sizes canblog=\"0\" canprint=\"0\" candownload=\"1\">\n";
            const std::string thumb = mediaUrl("thumb", setKey, *item);
            const std::string media = mediaUrl("media", setKey, *item);
            const auto size = [&](const std::string& label, int width, int height, const std::string& source,
                                  const char* kind) {
                inner += "\t<size label=\"" + label + "\" width=\"" + std::to_string(width) + "\" height=\"" +
                         std::to_string(height) + "\" source=\"" + xmlEscape(source) + "\" url=\"" +
                         xmlEscape(origin() + "/photos/" + item->id + "/sizes/") + "\" media=\"" + kind + "\" />\n";
            };
            size("Square", 75, 75, thumb, "photo");
            size("Thumbnail", 100, 75, thumb, "photo");
            if (item->video()) {
                // The video's still comes in the photo sizes too.
                size("Medium", 500, 281, thumb, "photo");
                for (const Encoding& encoding : kEncodings)
                    size(encoding.label, encoding.width, encoding.height, media + "/" + encoding.key, "video");
                // The entry is listed even for a video without an original, but with an empty
                // source, so a client has to look at the source and not just the label.
                size("Video Original", 1920, 1080, item->original.empty() ? std::string() : media + "/orig", "video");
                size("Video Player", 640, 360,
                     origin() + "/apps/video/stewart.swf?v=71377&photo_id=" + item->id + "&photo_secret=abc", "video");
            } else {
                size("Medium", 500, 375, media, "photo");
            }
            return rsp(inner + "</sizes>\n");
        }
        return fail(112, "Method not found");
    }

    // A body as served; for a video's media, that of one encoding ("" for
    // the one a backup stores: its original, else the largest).
    std::string body(const std::string& kind, const std::string& setKey, const std::string& id,
                     std::string encoding = {}) const {
        const Item* item = findItem(setKey == "none" ? "none" : setKey, id);
        if (item == nullptr) return {};
        // Uses the item's present version, not the one in the URL, so an old address serves the
        // new content after changeItem. The set key is part of it too: the same item under another
        // set has other bytes.
        const std::string seed = kind + setKey + id + "v" + std::to_string(item->version);
        if (kind == "thumb") return makeBody(item->video() ? "jpg" : item->ext, seed, 0);
        if (!item->video()) return makeBody(item->ext, seed, options.bodyBytes);
        if (encoding.empty()) encoding = item->original.empty() ? kLargestEncoding : "orig";
        if (encoding == "orig") {
            // An original asked for by its URL is refused when there is none; the fall back to the
            // largest encoding applies only when no encoding was named.
            if (item->original.empty()) return {};
            return item->original == "mov" ? makeMov(seed + "orig", options.bodyBytes)
                                           : makeBody("mp4", seed + "orig", options.bodyBytes);
        }
        for (const Encoding& known : kEncodings)
            if (encoding == known.key) return makeBody("mp4", seed + encoding, options.bodyBytes);
        return {};
    }
    static std::string contentTypeOf(const Item* item, const std::string& encoding) {
        if (item != nullptr && encoding == "orig" && item->original == "mov") return "video/quicktime";
        return "video/mp4";
    }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(httpsPort); }

    // Runs on the threads of both servers. It holds the mutex only while it reads shared state and
    // releases it before each answer is sent, so a slow client does not block the others or the
    // test's setters.
    void handle(HTTPServerRequest& req, HTTPServerResponse& resp, bool https) {
        // Once the server is going away it answers nothing more: the stop runs on
        // another thread, and a fast client could otherwise finish the run first.
        if (stopRequested) throw Poco::IOException("server going away");
        const Poco::URI uri(req.getURI());
        Request r;
        r.path = uri.getPath();
        r.https = https;
        r.rawQuery = uri.getRawQuery();
        r.params = parseQuery(r.rawQuery);
        r.method = r.param("method");
        std::function<void(const Request&)> hook;
        {
            // Recorded before any check, so refused, redirected and unknown requests show up in
            // requests() as well.
            std::lock_guard<std::mutex> lock(mutex);
            recorded.push_back(r);
            hook = requestHook;
        }
        if (hook) hook(r);

        std::unique_lock<std::mutex> lock(mutex);
        if (r.path == kRestPath) {
            if (!https) {
                lock.unlock();
                send(resp, 403, "https only", "text/plain");
                return;
            }
            // The signature is computed over every parameter received, so an added or altered one
            // fails as well. A wrong key or token is counted in badSigs too and gets the same
            // answer, with HTTP status 200.
            if (r.param("api_key") != options.apiKey || r.param("auth_token") != options.token ||
                r.param("api_sig") != sign(options.apiSecret, r.params)) {
                ++badSigs;
                lock.unlock();
                send(resp, 200, fail(96, "Invalid signature"), "text/xml; charset=utf-8");
                return;
            }
            int status = 200;
            const std::string answer = rest(r, status);
            lock.unlock();
            send(resp, status, answer, "text/xml; charset=utf-8");
            return;
        }
        // "/media/<set>/<id>/<v>", "/thumb/...", "/r/media/..." (redirected)
        std::vector<std::string> parts;
        uri.getPathSegments(parts);
        // The leading "r" marks a request that has followed a redirect. It is taken off so the
        // rest reads like any media path, and the flag keeps the request from being redirected
        // again.
        bool redirected = false;
        if (!parts.empty() && parts[0] == "r") {
            redirected = true;
            parts.erase(parts.begin());
        }
        if (r.path.rfind("/apps/video/", 0) == 0) {
            // The Flash player page.
            lock.unlock();
            send(resp, 200, std::string("FWS\x0a", 4) + "stewart player " + r.param("photo_id"),
                 "application/x-shockwave-flash");
            return;
        }
        if (parts.size() < 3 || (parts[0] != "media" && parts[0] != "thumb")) {
            lock.unlock();
            send(resp, 404, "not here", "text/plain");
            return;
        }
        if (parts[0] == "media" && !redirected && redirect != Redirect::None) {
            std::string location;
            if (redirect == Redirect::ToHttps)
                location = "https://127.0.0.1:" + std::to_string(httpsPort) + "/r" + r.path;
            // The target has no "/r", so the client is sent back to the same address each time and
            // the redirects never end.
            if (redirect == Redirect::Self)
                location = (https ? "https://127.0.0.1:" + std::to_string(httpsPort)
                                  : "http://127.0.0.1:" + std::to_string(httpPort)) +
                           r.path;
            if (redirect == Redirect::ToHttp) location = "http://127.0.0.1:" + std::to_string(httpPort) + "/r" + r.path;
            lock.unlock();
            resp.setStatus(HTTPResponse::HTTP_FOUND);
            resp.set("Location", location);
            resp.setContentLength(0);
            resp.send();
            return;
        }
        // "/media/<set>/<id>/<v>/<encoding>": one encoding of a video.
        const std::string encoding = parts[0] == "media" && parts.size() >= 5 ? parts[4] : std::string();
        const Item* served = findItem(parts[1] == "none" ? "none" : parts[1], parts[2]);
        const bool videoMedia = parts[0] == "media" && served != nullptr && served->video();
        // A video is served only by encoding; its bare address leaves the content empty and ends
        // in 404 below.
        const std::string content =
            videoMedia && encoding.empty() ? std::string() : body(parts[0], parts[1], parts[2], encoding);
        const std::string type = videoMedia ? contentTypeOf(served, encoding) : "image/jpeg";
        // Concerns the media only; the thumbnail of the same item is still served.
        if (const auto failing = mediaStatus.find(parts[2]); parts[0] == "media" && failing != mediaStatus.end()) {
            const int status = failing->second;
            lock.unlock();
            send(resp, status, "media refused", "text/plain");
            return;
        }
        // Copied under the lock because the body is sent without it, perhaps slowly; a setting
        // changed meanwhile applies from the next request on.
        const bool shortBody = shortBodies;
        const bool noLength = noContentLength;
        const auto pause = options.mediaPause;
        // Counts thumbnails and items not found as well, but not redirects or refusals by
        // mediaStatus, which have returned already.
        const int answer = ++mediaAnswers;
        const bool stopNow = stopAfterMedia >= 0 && mediaAnswers >= stopAfterMedia;
        const MediaProgress progress = mediaProgress;
        lock.unlock();
        if (content.empty()) {
            send(resp, 404, "no such item", "text/plain");
            return;
        }
        if (parts[0] == "media" && oversized.declared(parts[2])) {
            oversized.send(parts[2], resp, "image/jpeg", content);
            return;
        }
        resp.setStatus(HTTPResponse::HTTP_OK);
        resp.setContentType(type);
        // Without a length the client learns the end of the body from the closing of the
        // connection, so it must not be kept alive.
        if (noLength) {
            resp.setKeepAlive(false);
        } else {
            resp.setContentLength(static_cast<std::streamsize>(content.size()));
        }
        std::ostream& out = resp.send();
        // A short body lacks its last byte while the length above still announces all of them.
        // With 10000 bytes, 9999 are sent, in pieces of 4096, 4096 and 1807.
        const std::size_t total = shortBody ? content.size() - 1 : content.size();
        for (std::size_t sent = 0; sent < total;) {
            if (progress) progress(answer, sent, content.size());
            if (pause.count() > 0) std::this_thread::sleep_for(pause);
            const std::size_t n = std::min<std::size_t>(4096, total - sent);
            out.write(content.data() + sent, static_cast<std::streamsize>(n));
            // Pushes each piece out at once, so that the pause and the progress calls fall between
            // pieces the client can really receive.
            out.flush();
            sent += n;
        }
        // Leaves by an exception so that the answer is not finished as a complete one. The stop
        // below is then not reached.
        if (shortBody) throw Poco::IOException("body cut short");
        // Only after the last piece, so the answer that reaches the count is still sent whole.
        // Answers that returned earlier, such as a 404, do not trigger the stop themselves; the
        // next full one does.
        if (stopNow) stopSoon();
    }

    Options options;
    fs::path certDir;
    Context::Ptr context;
    // The pools are declared before the servers, so they outlive them at destruction.
    Poco::ThreadPool pool{2, 16};
    Poco::ThreadPool plainPool{2, 16};
    std::unique_ptr<HTTPServer> server;
    std::unique_ptr<HTTPServer> plainServer;
    int httpsPort = 0;
    int httpPort = 0;
    // Guards the two server pointers; stop holds it while the servers are being shut down, and the
    // content has its own mutex so that handlers never need this one.
    std::mutex serverMutex;
    std::mutex stopperMutex;
    std::thread stopper;
    std::atomic<bool> stopRequested{false};

    // Guards the lists, the recorded requests and the settings below.
    mutable std::mutex mutex;
    OversizedBodies oversized;
    std::vector<Set> sets;
    std::vector<Item> loose;
    std::vector<Request> recorded;
    std::function<void(const Request&)> requestHook;
    MediaProgress mediaProgress;
    int listStatus = 200;
    // By item id, like mediaStatus; an item without an entry is answered normally.
    std::map<std::string, int> sizesStatus;
    std::map<std::string, int> mediaStatus;
    // By page number: how many more times the page is to fail.
    std::map<int, int> failingPages;
    bool repeatLoosePage = false;
    Redirect redirect = Redirect::None;
    bool shortBodies = false;
    bool noContentLength = false;
    bool plainMedia = false;
    std::map<std::string, DeadLink> deadLinks;  // by item id
    int stopAfterMedia = -1;
    int mediaAnswers = 0;
    int badSigs = 0;
};

FlickrStandIn::FlickrStandIn(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}
FlickrStandIn::FlickrStandIn() : FlickrStandIn(Options{}) {}
FlickrStandIn::~FlickrStandIn() = default;

void FlickrStandIn::start() { m_impl->start(); }
void FlickrStandIn::stop() { m_impl->stop(); }
bool FlickrStandIn::running() const {
    // stop holds this mutex throughout, so a call during a shutdown waits and then returns false.
    std::lock_guard<std::mutex> lock(m_impl->serverMutex);
    return m_impl->server != nullptr;
}
const FlickrStandIn::Options& FlickrStandIn::options() const { return m_impl->options; }
std::string FlickrStandIn::origin() const { return m_impl->origin(); }
std::string FlickrStandIn::httpOrigin() const { return "http://127.0.0.1:" + std::to_string(m_impl->httpPort); }
std::string FlickrStandIn::dataUrl() const { return origin() + kRestPath; }
fs::path FlickrStandIn::caFile() const { return m_impl->certDir / "ca.pem"; }

std::vector<FlickrStandIn::Set> FlickrStandIn::sets() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->sets;
}
std::vector<FlickrStandIn::Item> FlickrStandIn::looseItems() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->loose;
}
// The bytes a client should end up with: for a video its original, or else the largest encoding.
// An empty set id means a loose item.
std::string FlickrStandIn::mediaBody(const std::string& setId, const std::string& itemId) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->body("media", setId.empty() ? "none" : setId, itemId);
}
std::string FlickrStandIn::videoBody(const std::string& setId, const std::string& itemId,
                                     const std::string& label) const {
    // Turns the label into the key used in URLs: "HD MP4" becomes "hd". A label found nowhere is
    // used as the key itself and then gives an empty body.
    std::string key = label == "Video Original" ? "orig" : label;
    for (const Encoding& encoding : kEncodings)
        if (label == encoding.label) key = encoding.key;
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->body("media", setId.empty() ? "none" : setId, itemId, key);
}
std::string FlickrStandIn::thumbnailBody(const std::string& setId, const std::string& itemId) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->body("thumb", setId.empty() ? "none" : setId, itemId);
}
std::vector<FlickrStandIn::Request> FlickrStandIn::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->recorded;
}
// Filters the copy made by requests, so the lock is not held during the search.
std::vector<FlickrStandIn::Request> FlickrStandIn::requestsFor(const std::string& method) const {
    std::vector<Request> out;
    for (const Request& r : requests())
        if (r.method == method) out.push_back(r);
    return out;
}
std::size_t FlickrStandIn::mediaRequests() const {
    std::size_t n = 0;
    // Counts requests, not downloads: one that is redirected and followed counts twice, as
    // "/media/" and as "/r/".
    for (const Request& r : requests())
        if (r.path.rfind("/media/", 0) == 0 || r.path.rfind("/thumb/", 0) == 0 || r.path.rfind("/r/", 0) == 0) ++n;
    return n;
}
void FlickrStandIn::clearRequests() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->recorded.clear();
    // Starts the count of refused signatures afresh too, so both cover the same stretch of a test.
    m_impl->badSigs = 0;
}
int FlickrStandIn::badSignatures() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->badSigs;
}
// Addresses of items no longer in the new list answer 404 from then on.
void FlickrStandIn::setSets(std::vector<Set> sets) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->sets = std::move(sets);
}
void FlickrStandIn::setLooseItems(std::vector<Item> items) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->loose = std::move(items);
}
void FlickrStandIn::setListStatus(int status) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->listStatus = status;
}
void FlickrStandIn::setSizesStatus(const std::string& itemId, int status) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Status 200 removes the entry, which brings back the normal answer; stored as a value it
    // would still give the fail document.
    if (status == 200) {
        m_impl->sizesStatus.erase(itemId);
    } else {
        m_impl->sizesStatus[itemId] = status;
    }
}
void FlickrStandIn::setMediaStatus(const std::string& itemId, int status) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (status == 200) {
        m_impl->mediaStatus.erase(itemId);
    } else {
        m_impl->mediaStatus[itemId] = status;
    }
}
void FlickrStandIn::setRepeatLoosePage(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->repeatLoosePage = on;
}
void FlickrStandIn::failLoosePage(int page, int times) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Replaces what was left of an earlier count. A call with (2, 3) makes the next three requests
    // for page 2 fail and the fourth succeed; 0 ends the failures.
    m_impl->failingPages[page] = times;
}
void FlickrStandIn::setRedirect(Redirect mode) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->redirect = mode;
}
void FlickrStandIn::setShortBodies(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->shortBodies = on;
}
void FlickrStandIn::setNoContentLength(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->noContentLength = on;
}
void FlickrStandIn::setDeclaredLength(const std::string& itemId, std::uint64_t bytes) {
    // The lengths live in the oversized helper and not among the members guarded by the mutex;
    // handle also uses it after releasing the lock.
    m_impl->oversized.declare(itemId, bytes);
}
std::uint64_t FlickrStandIn::bodyBytesSent(const std::string& itemId) const { return m_impl->oversized.sent(itemId); }
void FlickrStandIn::setPlainHttpMedia(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->plainMedia = on;
}

void FlickrStandIn::setDeadLink(const std::string& itemId, DeadLink link) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (link == DeadLink::None)
        m_impl->deadLinks.erase(itemId);
    else
        m_impl->deadLinks[itemId] = link;
}
void FlickrStandIn::setStopAfterMediaRequests(int count) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->stopAfterMedia = count;
    // Counting begins anew here. With 3 the server goes down after the third answer from now.
    // Neither start nor stop resets the count, so set it again, or to -1, before serving on after
    // a restart.
    m_impl->mediaAnswers = 0;
}
void FlickrStandIn::setRequestHook(std::function<void(const Request&)> hook) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // An empty function turns the hook off. A request that has already copied the old hook may
    // still run it.
    m_impl->requestHook = std::move(hook);
}
void FlickrStandIn::setMediaProgress(MediaProgress progress) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->mediaProgress = std::move(progress);
}
void FlickrStandIn::renameSet(const std::string& setId, const std::string& title) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // The id stays, so the set's items keep their addresses and bytes; only the title in the set
    // list changes.
    for (Set& set : m_impl->sets)
        if (set.id == setId) set.title = title;
}
void FlickrStandIn::changeItem(const std::string& setId, const std::string& itemId) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // The new version changes both the address and the bytes, and the later time shows the change
    // in the lists, so a client can notice it either way. Ids that match nothing change nothing.
    auto bump = [](Item& item) {
        ++item.version;
        item.updated += 3600;
    };
    if (setId.empty()) {
        for (Item& item : m_impl->loose)
            if (item.id == itemId) bump(item);
        return;
    }
    for (Set& set : m_impl->sets)
        if (set.id == setId)
            for (Item& item : set.items)
                if (item.id == itemId) bump(item);
}
void FlickrStandIn::changeItemType(const std::string& setId, const std::string& itemId, const std::string& ext) {
    // Must come before the lock below, because changeItem takes the same mutex, which is not
    // recursive. It supplies the new version and time that go with the new type.
    changeItem(setId, itemId);
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (Set& set : m_impl->sets)
        if (set.id == setId)
            for (Item& item : set.items)
                if (item.id == itemId) item.ext = ext;
}

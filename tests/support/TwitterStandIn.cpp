/*
 * Serves signed status timelines, profile pictures and redirects from a loopback HTTP or HTTPS
 * server, and can be told to fail in chosen ways. The constructor binds the socket, fills the two
 * timelines and starts the server last. Each request is then parsed, recorded and shown to the
 * test's hook before it is routed by its path. Timeline requests must carry a signature equal to
 * the one expectedSignature computes, while pictures and redirects need none. The setters change
 * state that later requests read, with one mutex between the test and the server's threads.
 */
#include "TwitterStandIn.h"

#include "LoopbackTls.h"
#include "OversizedBody.h"
#include "StandInServer.h"
#include "TempDir.h"

#include <Poco/Base64Encoder.h>
#include <Poco/HMACEngine.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/SHA1Engine.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <sstream>

using namespace Poco::Net;

namespace {

const char* const kUserPath = "/1/statuses/user_timeline.xml";
const char* const kMentionsPath = "/1/statuses/mentions.xml";

// Percent-encodes as OAuth 1.0 requires: the unreserved characters stay and every other byte
// becomes % with two upper-case hex digits. A space gives %20, a plus %2B, and the two UTF-8 bytes
// of é give %C3%A9. Lower-case digits would change the signature.
std::string encode(const std::string& text) {
    static const char* const hex = "0123456789ABCDEF";
    std::string out;
    // The bytes are taken as unsigned because isalnum does not accept negative values and the
    // shift below must index 0 to 15.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Works in one pass over the input, so the ampersands it inserts are not escaped again: <a&b>
// becomes &lt;a&amp;b&gt;.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Writes the time in UTC to match the literal +0000; 1300000000 gives "Sun Mar 13 07:06:40 +0000
// 2011".
std::string createdText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // The reentrant form fills a local tm, so handlers on several threads do not share a result.
    gmtime_r(&t, &utc);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a %b %d %H:%M:%S +0000 %Y", &utc);
    return buffer;
}

// Builds a body that begins with the format's signature bytes and ends with the seed, so pictures
// of different users differ. An extension not named here yields the jpg form. Where a length is
// passed to std::string, it keeps zero bytes that would otherwise end the text.
std::string pictureOf(const std::string& ext, const std::string& seed) {
    if (ext == "png") return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "png " + seed;
    if (ext == "gif") return "GIF89a\x01\x00\x01\x00" + std::string("gif ") + seed;
    if (ext == "bmp") return "BM" + std::string("\x3e\0\0\0", 4) + "bmp " + seed;
    return std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + "jpg " + seed;
}

}  // namespace

// The first parameter of that name wins. An absent one and an empty one both give an empty string,
// so callers that must tell them apart use has().
std::string TwitterStandIn::Request::parameter(const std::string& name) const {
    for (const auto& [k, v] : parameters)
        if (k == name) return v;
    return {};
}

bool TwitterStandIn::Request::has(const std::string& name) const {
    return std::any_of(parameters.begin(), parameters.end(), [&](const auto& p) { return p.first == name; });
}

// Holds the state shared by the public methods and the request handlers, and does the answering.
// Statuses keep their numeric order apart from their printed id, so paging still works when a test
// replaces the id with other text.
class TwitterStandIn::Impl {
public:
    explicit Impl(Options o) : options(std::move(o)) {}

    Options options;
    mutable std::mutex mutex;
    // Used without holding the mutex, both by the setters and by servePicture.
    OversizedBodies oversized;
    std::vector<Status> user;      // newest first
    std::vector<Status> mentions;  // newest first
    // User id to file extension; a user without an entry is served a jpg.
    std::map<std::string, std::string> pictureKinds;
    // Holds failing users only; no entry means the picture is served normally.
    std::map<std::string, int> pictureStatus;
    std::map<std::string, DeadLink> deadPictures;  // by user id
    std::map<std::string, int> pictureMoves;       // by user id: how often the picture moved
    std::vector<Request> requests;
    // These two count down, one for each timeline request they make fail.
    int fail401 = 0;
    int fail500 = 0;
    bool truncatePages = false;
    bool ignoreMaxId = false;
    bool cutPictures = false;
    std::function<void(const Request&)> hook;
    // Both timelines draw from these counters, so order values are unique across them and rise
    // with the time of creation.
    std::uint64_t nextOrder = 100000000000ULL;
    std::int64_t nextTime = 1300000000;  // March 2011

    // Members are destroyed in reverse order, so the server goes before the socket, the thread
    // pool and the certificate folder it was set up with.
    TempDir certDir;
    Poco::ThreadPool pool{2, 16};
    std::unique_ptr<ServerSocket> socket;
    std::unique_ptr<HTTPServer> server;

    std::string scheme() const { return options.tls ? "https" : "http"; }
    // Reads the port from the bound socket, so it may be called only after the constructor has
    // created that socket.
    std::string origin() const { return scheme() + "://127.0.0.1:" + std::to_string(socket->address().port()); }

    // Derives everything from the index and the two counters. The first status made has order
    // 100000000000 and time 1300000000, the next 100000000007 and 1300000600. Index 4 gives author
    // 4 % 3 = 1, so user 5001 with a gif. It advances the counters, so once the server runs the
    // caller must hold the mutex.
    Status makeStatus(int index, bool withRetweet) {
        Status s;
        s.order = nextOrder;
        nextOrder += 7;
        s.id = std::to_string(s.order);
        s.created = nextTime;
        nextTime += 600;
        const int author = index % 3;
        s.userId = std::to_string(5000 + author);
        s.userName = "Author " + std::to_string(author);
        s.screenName = "author" + std::to_string(author);
        s.text = "Status number " + std::to_string(index);
        s.pictureExt = author == 0 ? "png" : author == 1 ? "gif" : "jpg";
        if (withRetweet) {
            s.retweet = true;
            s.retweetUserId = "7777";
            s.text = "RT a status of someone else";
        }
        return s;
    }

    // Adds n statuses at the front, which keeps the list newest first. The index is the list's
    // size before each insertion, so the numbering carries on over several calls. With a retweet
    // wanted, the one at n / 2 becomes it: the third of five, or the single one when n is 1.
    void add(std::vector<Status>& list, int n, bool withRetweet) {
        for (int i = 0; i < n; ++i) {
            Status s = makeStatus(static_cast<int>(list.size()), withRetweet && i == n / 2);
            list.insert(list.begin(), s);
        }
    }

    // Rewrites the four oldest statuses with awkward content, and leaves a shorter list as it is.
    // The text of one contains origin(), so the socket must be bound first.
    void makeUntidy(std::vector<Status>& list) {
        if (list.size() < 4) return;
        // Oldest first in this order.
        Status& a = list[list.size() - 1];
        // Covers non-ASCII names, characters that XML must escape and a line break inside the
        // text.
        a.userName = "Zoë Ångström";
        a.text = "Grüße & <tags> \"quoted\" — 日本語のテキスト\nsecond line";
        Status& b = list[list.size() - 2];
        b.text = std::string(300, 'x') + " long status";
        Status& c = list[list.size() - 3];
        // The order values still differ, so paging by id can separate the two although their times
        // are equal.
        c.created = b.created;  // two statuses posted in one second
        // The link leads through this server's own redirect to its landing page, so following it
        // stays on the loopback address.
        c.text = "see " + origin() + "/redirect/301?to=" + Poco::URI(origin() + "/landing/page").toString() + " now";
        Status& d = list[list.size() - 4];
        d.retweet = true;
        d.retweetUserId = "7777";
        // Texts and names that would name hidden files if a name came of them.
        b.userName = ".hidden";
        d.text = "../../escape";
    }

    // Where statuses served now put the user's picture: here, at the place
    // it moved to last, or at a dead address.
    std::string pictureAddress(const std::string& userId) const {
        // A dead link replaces the origin and keeps the path. User 5001 has the path /pic/5001 at
        // first and /pic/5001/2 after two moves.
        const auto dead = deadPictures.find(userId);
        const std::string own =
            dead_links::origin(dead == deadPictures.end() ? DeadLink::None : dead->second, origin(), scheme());
        const auto moved = pictureMoves.find(userId);
        return own + "/pic/" + userId + (moved == pictureMoves.end() ? "" : "/" + std::to_string(moved->second));
    }

    // The picture address is worked out when the status is served, so a status made earlier shows
    // a picture's later move.
    std::string statusXml(const Status& s) const {
        std::ostringstream out;
        auto userXml = [&](const std::string& id, const std::string& name, const std::string& screen) {
            out << "<user>\n  <id>" << id << "</id>\n  <name>" << xmlEscape(name) << "</name>\n  <screen_name>"
                << xmlEscape(screen) << "</screen_name>\n  <profile_image_url>" << xmlEscape(pictureAddress(id))
                << "</profile_image_url>\n</user>\n";
        };
        // Prints the id text, not the order that paging uses; the two differ after
        // addStatusWithId.
        out << "<status>\n<created_at>" << createdText(s.created) << "</created_at>\n<id>" << s.id << "</id>\n<text>"
            << xmlEscape(s.text) << "</text>\n";
        userXml(s.userId, s.userName, s.screenName);
        // The nested status has its own id, text and user, so a reader that ignores nesting would
        // mix them up with the outer ones. Its time is one hour before the outer status.
        if (s.retweet) {
            out << "<retweeted_status>\n<created_at>" << createdText(s.created - 3600) << "</created_at>\n<id>1</id>\n"
                << "<text>original</text>\n";
            userXml(s.retweetUserId, "Retweeted Author", "retweeted");
            out << "</retweeted_status>\n";
        }
        out << "</status>\n";
        return out.str();
    }

    // Takes oauth_signature out of the query parameters, checks the keys and the fixed OAuth
    // values, and compares the rest with the signature computed by the owner.
    bool signatureValid(const std::string& path, const std::vector<std::pair<std::string, std::string>>& params,
                        TwitterStandIn& owner) const {
        std::string given;
        std::vector<std::pair<std::string, std::string>> signedParams;
        for (const auto& p : params) {
            if (p.first == "oauth_signature") {
                given = p.second;
            } else {
                signedParams.push_back(p);
            }
        }
        if (given.empty()) return false;
        auto value = [&](const char* name) {
            for (const auto& p : signedParams)
                if (p.first == name) return p.second;
            return std::string();
        };
        if (value("oauth_consumer_key") != options.consumerKey || value("oauth_token") != options.token) return false;
        if (value("oauth_signature_method") != "HMAC-SHA1" || value("oauth_version") != "1.0") return false;
        // The signed URL names options.apiHost and not the loopback address, so a client has to
        // sign for that host although it connects here.
        return owner.expectedSignature(scheme() + "://" + options.apiHost + path, signedParams) == given;
    }

    // Turns the raw request into a Request, records it, runs the hook and passes it to the answer
    // for its path.
    void handle(HTTPServerRequest& req, HTTPServerResponse& resp, TwitterStandIn& owner) {
        Request r;
        r.method = req.getMethod();
        r.target = req.getURI();
        std::string target = r.target;
        // A client that uses a proxy sends the whole URL as its target; this cuts it down to the
        // path and query that the routing below compares.
        if (target.rfind("http://", 0) == 0 || target.rfind("https://", 0) == 0)
            target = Poco::URI(target).getPathEtc();
        const auto q = target.find('?');
        r.path = target.substr(0, q);
        r.query = q == std::string::npos ? "" : target.substr(q + 1);
        std::istringstream parts(r.query);
        // Splits at & and then at the first =, decoding each side. The query count=5&flag&&a=b=c
        // gives count as 5, flag as empty and a as b=c; the empty piece is skipped.
        for (std::string pair; std::getline(parts, pair, '&');) {
            if (pair.empty()) continue;
            const auto eq = pair.find('=');
            std::string name, value;
            Poco::URI::decode(pair.substr(0, eq), name);
            if (eq != std::string::npos) Poco::URI::decode(pair.substr(eq + 1), value);
            r.parameters.emplace_back(name, value);
        }
        const bool timeline = r.path == kUserPath || r.path == kMentionsPath;
        if (timeline) r.signatureValid = signatureValid(r.path, r.parameters, owner);
        std::function<void(const Request&)> h;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(r);
            // The hook is copied under the lock and called after its release, because a hook that
            // calls a setter or requests() would otherwise lock the same mutex twice.
            h = hook;
        }
        // Runs before the answer is chosen, so a switch the hook sets can already affect this
        // request. The answer waits until the hook returns.
        if (h) h(r);
        // Connections stay open between answers when the client asks, as the
        // service's do.
        resp.setKeepAlive(req.getKeepAlive());

        if (timeline) return serveTimeline(r, resp);
        // The 5 is the length of "/pic/", which leaves the user id and, after a move, the number
        // of moves.
        if (r.path.rfind("/pic/", 0) == 0) return servePicture(r.path.substr(5), resp);
        if (r.path.rfind("/redirect/", 0) == 0) return serveRedirect(r, resp);
        if (r.path.rfind("/landing/", 0) == 0) return send(resp, 200, "text/html", "<html>landing</html>");
        send(resp, 404, "text/plain", "not here");
    }

    static void send(HTTPServerResponse& resp, int status, const std::string& type, const std::string& body) {
        resp.setStatus(static_cast<HTTPResponse::HTTPStatus>(status));
        resp.setContentType(type);
        resp.setContentLength(static_cast<std::streamsize>(body.size()));
        resp.send() << body;
    }

    // Applies the forced failures first, then the signature check, then selects the page.
    void serveTimeline(const Request& r, HTTPServerResponse& resp) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The counters come before the signature check, so badly signed requests use them up
            // too. With both set to 1, the first request gets 401, the second 500 and the third a
            // normal answer.
            if (fail401 > 0) {
                --fail401;
                return send(resp, 401, "text/plain", "Unauthorized");
            }
            if (fail500 > 0) {
                --fail500;
                return send(resp, 500, "text/plain", "Internal error");
            }
        }
        if (!r.signatureValid) return send(resp, 401, "text/plain", "Invalid signature");
        std::vector<Status> list;
        bool truncate = false;
        bool stuck = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Works on a copy, so statuses added while the page is being built do not disturb the
            // loop.
            list = r.path == kUserPath ? user : mentions;
            truncate = truncatePages;
            stuck = ignoreMaxId;
        }
        // The page size when the client sends no count.
        std::size_t count = 20;
        if (r.has("count")) count = static_cast<std::size_t>(std::stoul(r.parameter("count")));
        // Empty or unreadable text counts as 0. As since_id that sets no lower bound; as max_id it
        // lets no status through.
        auto number = [](const std::string& text) -> std::uint64_t {
            try {
                return text.empty() ? 0 : std::stoull(text);
            } catch (...) {
                return 0;
            }
        };
        const std::uint64_t since = number(r.parameter("since_id"));
        // Without max_id, or when told to ignore it, the upper bound is the largest 64-bit value.
        // Ignoring it makes every further page start again at the newest status, which tests
        // whether a paging client notices.
        const std::uint64_t max = r.has("max_id") && !stuck ? number(r.parameter("max_id")) : ~0ULL;
        std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<statuses type=\"array\">\n";
        std::size_t served = 0;
        for (const auto& s : list) {
            if (served >= count) break;
            // since_id is exclusive and max_id inclusive: of the orders ending in 000, 007 and
            // 014, a since of 000 and a max of 007 leave only 007.
            if (s.order <= since || s.order > max) continue;
            // The presence of include_rts decides; its value is not read. Skipped statuses do not
            // count towards the page size.
            if (!r.has("include_rts") && s.retweet) continue;
            body += statusXml(s);
            ++served;
        }
        body += "</statuses>\n";
        // Declares the full length but sends half of the body. The exception then leaves the
        // handler and is caught in the constructor's callback, so no further answer follows on
        // this connection.
        if (truncate) {
            resp.setKeepAlive(false);
            resp.setStatus(HTTPResponse::HTTP_OK);
            resp.setContentLength(static_cast<std::streamsize>(body.size()));
            std::ostream& out = resp.send();
            out << body.substr(0, body.size() / 2);
            // Pushes the half page out before the exception, so that the client receives some data
            // and not just a closed connection.
            out.flush();
            throw Poco::IOException("page cut off on purpose");
        }
        send(resp, 200, "application/xml", body);
    }

    // Checks the address first, then a status set by the test, then an oversized declaration, then
    // the cut; the first that applies decides the answer.
    void servePicture(const std::string& path, HTTPServerResponse& resp) {
        // "<user id>" or "<user id>/<moves>": an address the picture has
        // moved away from answers 404, as the service's does.
        const std::string userId = path.substr(0, path.find('/'));
        // The path 5001/2 gives user 5001 and place 2, and plain 5001 gives an empty place. After
        // one move plain 5001 no longer matches, while 5001/1 does.
        const std::string place = path.size() > userId.size() ? path.substr(userId.size() + 1) : std::string();
        std::string body;
        bool cut = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto moved = pictureMoves.find(userId);
            if (place != (moved == pictureMoves.end() ? std::string() : std::to_string(moved->second)))
                return send(resp, 404, "text/plain", "moved");
            if (auto failing = pictureStatus.find(userId); failing != pictureStatus.end())
                return send(resp, failing->second, "text/plain", "no picture");
            auto kind = pictureKinds.find(userId);
            body = pictureOf(kind == pictureKinds.end() ? "jpg" : kind->second, "user " + userId);
            cut = cutPictures;
        }
        // Comes after the lock is released, so a long transfer does not hold up the test's calls
        // or other requests.
        if (oversized.declared(userId)) return oversized.send(userId, resp, "image/octet-stream", body);
        if (cut) {
            resp.setKeepAlive(false);
            resp.setStatus(HTTPResponse::HTTP_OK);
            // Promises 4096 bytes more than are sent. The client gets the whole picture body and
            // can see the cut only by comparing lengths.
            resp.setContentLength(static_cast<std::streamsize>(body.size() + 4096));
            std::ostream& out = resp.send();
            out << body;
            out.flush();
            throw Poco::IOException("picture cut off on purpose");
        }
        send(resp, 200, "image/octet-stream", body);
    }

    // The status code is in the path after the ten characters of "/redirect/", and the target is
    // in the parameter "to".
    void serveRedirect(const Request& r, HTTPServerResponse& resp) {
        const int code = std::stoi(r.path.substr(10));
        const std::string to = r.parameter("to");
        if (code == 0 || code == 200) return send(resp, 200, "text/html", "<html>no redirect</html>");
        resp.setStatus(static_cast<HTTPResponse::HTTPStatus>(code));
        // A target of "-" produces a redirect without a Location header.
        if (to != "-") resp.set("Location", to);
        resp.setContentLength(0);
        resp.send();
    }
};

// The order matters: the socket gives the port, the untidy statuses need that port, and the server
// starts when the data is complete. No lock is taken while filling the lists because no handler
// can run yet.
TwitterStandIn::TwitterStandIn(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {
    Impl& d = *m_impl;
    if (d.options.tls) {
        makeTestCertificates(d.certDir.path(), "Twitter Stand-in CA");
        Context::Ptr context = new Context(Context::SERVER_USE, (d.certDir.path() / "server.key").string(),
                                           (d.certDir.path() / "server.pem").string(), "", Context::VERIFY_NONE);
        d.socket = std::make_unique<SecureServerSocket>(SocketAddress("127.0.0.1", 0), 64, context);
    } else {
        d.socket = std::make_unique<ServerSocket>(SocketAddress("127.0.0.1", 0), 64);
    }
    d.add(d.user, d.options.userStatuses, false);
    d.add(d.mentions, d.options.mentionStatuses, false);
    for (const auto& s : d.user) d.pictureKinds[s.userId] = s.pictureExt;
    for (const auto& s : d.mentions) d.pictureKinds[s.userId] = s.pictureExt;
    // The user that makeStatus and makeUntidy name as the retweeted author, who is in neither list
    // as an author.
    d.pictureKinds["7777"] = "bmp";
    if (d.options.untidy) d.makeUntidy(d.user);
    // Connections stay open between answers when the client asks.
    d.server = makeStandInServer(
        [&d, this](HTTPServerRequest& req, HTTPServerResponse& resp) {
            try {
                d.handle(req, resp, *this);
            } catch (const Poco::Exception&) {
                // A cut body ends the connection here.
            }
        },
        d.pool, *d.socket, 4, 64, true);
    d.server->start();
}

TwitterStandIn::TwitterStandIn() : TwitterStandIn(Options{}) {}

// Stops the server while Impl is still whole, since the handlers use its members.
TwitterStandIn::~TwitterStandIn() { stopStandInServer(*m_impl->server); }

const TwitterStandIn::Options& TwitterStandIn::options() const { return m_impl->options; }
std::string TwitterStandIn::origin() const { return m_impl->origin(); }
std::string TwitterStandIn::userTimelineURL() const { return origin() + kUserPath; }
std::string TwitterStandIn::mentionsTimelineURL() const { return origin() + kMentionsPath; }
// Empty without TLS, when no certificates are made.
std::filesystem::path TwitterStandIn::caFile() const {
    return m_impl->options.tls ? m_impl->certDir.path() / "ca.pem" : std::filesystem::path();
}
// Gives the address as of now; a later move or dead link changes what this returns.
std::string TwitterStandIn::pictureURL(const std::string& userId) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->pictureAddress(userId);
}

void TwitterStandIn::setDeadPicture(const std::string& userId, DeadLink link) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // None removes the entry, which brings the normal address back.
    if (link == DeadLink::None)
        m_impl->deadPictures.erase(userId);
    else
        m_impl->deadPictures[userId] = link;
}

void TwitterStandIn::movePicture(const std::string& userId) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // A user without an entry starts at 0, so the first move gives place 1 and the old address
    // answers 404.
    ++m_impl->pictureMoves[userId];
}
std::string TwitterStandIn::redirectURL(int code, const std::string& location) const {
    std::string encoded;
    // Encodes the characters that would split the query, so that a target with its own parameters
    // arrives as one value: p?a=1&b=2 becomes p%3Fa%3D1%26b%3D2.
    Poco::URI::encode(location, "&=?#+%", encoded);
    return origin() + "/redirect/" + std::to_string(code) + "?to=" + encoded;
}

std::vector<TwitterStandIn::Status> TwitterStandIn::statuses(Timeline timeline) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return timeline == Timeline::User ? m_impl->user : m_impl->mentions;
}

void TwitterStandIn::addStatuses(Timeline timeline, int n, bool withRetweet) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto& list = timeline == Timeline::User ? m_impl->user : m_impl->mentions;
    m_impl->add(list, n, withRetweet);
    // emplace leaves existing entries alone, so a kind set with setPictureKind survives adding
    // more statuses.
    for (const auto& s : list) m_impl->pictureKinds.emplace(s.userId, s.pictureExt);
}

void TwitterStandIn::addStatusWithId(Timeline timeline, const std::string& id) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto& list = timeline == Timeline::User ? m_impl->user : m_impl->mentions;
    m_impl->add(list, 1, false);
    // Changes the printed id and leaves the order, so since_id and max_id still compare against
    // the generated number.
    list.front().id = id;
}

std::string TwitterStandIn::addStatusWithText(Timeline timeline, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto& list = timeline == Timeline::User ? m_impl->user : m_impl->mentions;
    m_impl->add(list, 1, false);
    list.front().text = text;
    m_impl->pictureKinds.emplace(list.front().userId, list.front().pictureExt);
    // Returns the generated id, by which the test can find this status again.
    return list.front().id;
}

// Gives the same bytes that servePicture builds for this user, for comparing with what a client
// stored.
std::string TwitterStandIn::pictureBody(const std::string& userId) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto kind = m_impl->pictureKinds.find(userId);
    return pictureOf(kind == m_impl->pictureKinds.end() ? "jpg" : kind->second, "user " + userId);
}

void TwitterStandIn::setPictureKind(const std::string& userId, const std::string& ext) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->pictureKinds[userId] = ext;
}

std::vector<TwitterStandIn::Request> TwitterStandIn::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->requests;
}

std::vector<TwitterStandIn::Request> TwitterStandIn::timelineRequests(Timeline timeline) const {
    std::vector<Request> out;
    // requests() takes the lock and returns a copy, so this method must not lock the mutex itself.
    for (const auto& r : requests())
        if (r.path == (timeline == Timeline::User ? kUserPath : kMentionsPath)) out.push_back(r);
    return out;
}

// Counts connections, not requests; a client that keeps its connection open makes many requests on
// one.
std::size_t TwitterStandIn::connectionsAccepted() const {
    return static_cast<std::size_t>(m_impl->server->totalConnections());
}

void TwitterStandIn::clearRequests() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->requests.clear();
}

// The next n timeline requests fail; pictures and redirects do not use up the count.
void TwitterStandIn::setFail401(int n) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->fail401 = n;
}
void TwitterStandIn::setFail500(int n) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->fail500 = n;
}
void TwitterStandIn::setDeclaredPictureLength(const std::string& userId, std::uint64_t bytes) {
    m_impl->oversized.declare(userId, bytes);
}
std::uint64_t TwitterStandIn::pictureBytesSent(const std::string& userId) const {
    return m_impl->oversized.sent(userId);
}
void TwitterStandIn::setTruncatePages(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->truncatePages = on;
}
void TwitterStandIn::setIgnoreMaxId(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->ignoreMaxId = on;
}
void TwitterStandIn::setCutPictures(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->cutPictures = on;
}
void TwitterStandIn::setPictureStatus(const std::string& userId, int status) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // 200 removes the entry and so returns the user to normal serving.
    if (status == 200) {
        m_impl->pictureStatus.erase(userId);
    } else {
        m_impl->pictureStatus[userId] = status;
    }
}
void TwitterStandIn::setRequestHook(std::function<void(const Request&)> hook) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Replaces the earlier hook, and an empty function turns it off. A request that has already
    // copied the old hook still runs it.
    m_impl->hook = std::move(hook);
}

// Computes the OAuth 1.0 HMAC-SHA1 signature of a GET from the full parameter list without
// oauth_signature. It reads only the options, which do not change after construction, so it takes
// no lock.
std::string TwitterStandIn::expectedSignature(
    const std::string& resourceURL, const std::vector<std::pair<std::string, std::string>>& parameters) const {
    std::vector<std::pair<std::string, std::string>> encoded;
    for (const auto& [k, v] : parameters) encoded.emplace_back(encode(k), encode(v));
    // Sorting follows the encoding because OAuth orders the encoded names, and the encoded values
    // where names are equal.
    std::sort(encoded.begin(), encoded.end());
    std::string normalized;
    for (const auto& [k, v] : encoded) {
        if (!normalized.empty()) normalized += '&';
        normalized += k + "=" + v;
    }
    // The parameter string is encoded a second time here: a value "a b" is a%20b in normalized and
    // a%2520b in the base string.
    const std::string base = "GET&" + encode(resourceURL) + "&" + encode(normalized);
    const std::string key = encode(m_impl->options.consumerSecret) + "&" + encode(m_impl->options.tokenSecret);
    Poco::HMACEngine<Poco::SHA1Engine> hmac(key);
    hmac.update(base);
    const Poco::DigestEngine::Digest& digest = hmac.digest();
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // Switches off the encoder's line breaks, which have no place in a signature value.
    encoder.rdbuf()->setLineLength(0);
    encoder.write(reinterpret_cast<const char*>(digest.data()), static_cast<std::streamsize>(digest.size()));
    // Closing writes the last group: the 20 digest bytes are six groups of three and two more,
    // giving 28 characters with one = at the end.
    encoder.close();
    return out.str();
}

/*
 * Answers FQL queries and media downloads over HTTPS on loopback from an in-memory set of albums,
 * videos, wall posts, messages and friends. The constructor fills that set from the options; tests
 * may replace or edit it while the server runs. A request is recorded, shown to the hook and then
 * either matched by its "from" clause to a table and answered as XML, or served as bytes derived
 * from an item's id and version. Those bytes can be computed again by the test for comparison. One
 * mutex guards the data, the faults and the records, since handlers run on pool threads.
 */
#include "FacebookStandIn.h"

#include "LoopbackTls.h"
#include "OversizedBody.h"
#include "StandInServer.h"
#include "TempDir.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

namespace {

// Least significant byte first, as BMP fields are stored: 54 becomes the bytes 36 00 00 00 in hex.
void put32le(std::string& s, unsigned long v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
// Most significant byte first, as MP4 box lengths are stored: 20 becomes 00 00 00 14 in hex.
void put32be(std::string& s, unsigned long v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Repeats the seed up to exactly n bytes: "abc" with n = 7 gives "abcabca". An empty seed gives a
// run of x.
std::string filler(const std::string& seed, std::size_t n) {
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out += seed.empty() ? 'x' : seed[i % seed.size()];
    return out;
}

// Quotes stay as they are, because the results are used as element text and not inside attributes.
// Escaping ">" also breaks up a "]]>" in the test texts, which isn't allowed in XML text.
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
            default:
                out += c;
        }
    }
    return out;
}

// The value is escaped, the name isn't. Nested elements therefore have to be joined as plain
// strings; passed in as a value, their tags would turn into text.
std::string element(const std::string& name, const std::string& value) {
    return "<" + name + ">" + xmlEscape(value) + "</" + name + ">";
}

const char* const kResponseOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fql_query_response xmlns=\"http://api.facebook.com/1.0/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" list=\"true\">\n";
const char* const kResponseClose = "</fql_query_response>\n";
// Sent with HTTP status 200, so a client has to look into the body to notice the error.
const char* const kErrorResponse =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<error_response xmlns=\"http://api.facebook.com/1.0/\">"
    "<error_code>190</error_code><error_msg>Invalid OAuth 2.0 Access Token</error_msg></error_response>\n";

// The quoted or bare ids between the parentheses after "in (" / "In(", or
// the one id of "pid = 'X'" / "vid ='X'".
std::vector<std::string> inList(const std::string& query) {
    std::vector<std::string> ids;
    const std::regex single("(pid|vid|uid)\\s*=\\s*'([^']*)'", std::regex::icase);
    std::smatch one;
    // The single-id form is tried first and wins over a list. Its regex ignores case and takes
    // single quotes only.
    if (std::regex_search(query, one, single)) return {one[2]};
    // The search runs on a lower-case copy, but the ids are cut from the original text, so their
    // case survives. ASCII lower-casing keeps the length, which lets the offsets fit both.
    const std::string lower = Poco::toLower(query);
    auto open = lower.find(" in (");
    std::size_t skip = 5;
    if (open == std::string::npos) {
        open = lower.find(" in(");
        skip = 4;
    }
    if (open == std::string::npos) return ids;
    const auto close = query.find(')', open);
    std::stringstream list(query.substr(open + skip, close - open - skip));
    std::string item;
    while (std::getline(list, item, ',')) {
        // Strips quotes and blanks wherever they stand, so ("11", '12') and (11,12) both give 11
        // and 12. Items left empty are dropped.
        item.erase(std::remove_if(item.begin(), item.end(), [](char c) { return c == '"' || c == '\'' || c == ' '; }),
                   item.end());
        if (!item.empty()) ids.push_back(item);
    }
    return ids;
}

// Finds the first place where the word is followed by digits, with an optional ">=" between.
// "modified >= 1300000500" gives 1300000500. A word in the select list is followed by a comma and
// is passed over. Callers use -1 as the fallback for "no lower bound".
long numberAfter(const std::string& query, const std::string& word, long fallback) {
    const std::regex re(word + "\\s*(>=)?\\s*(\\d+)", std::regex::icase);
    std::smatch m;
    if (std::regex_search(query, m, re)) return std::stol(m[2]);
    return fallback;
}

}  // namespace

// Builds a file that starts with the right signature for its type, followed by the seed and
// filler, so its type can be told from the content while the seed makes it differ from other
// items. It isn't a complete picture. An extension other than png, gif or bmp gets the JPEG
// header.
std::string standInImage(const std::string& ext, const std::string& seed, std::size_t size) {
    std::string s;
    if (ext == "png") {
        // The explicit length keeps the NUL bytes; built from the bare literal, the string would
        // end at the first one.
        s = std::string(
            "\x89PNG\r\n\x1a\n\x00\x00\x00\x0DIHDR"
            "\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00",
            29);
    } else if (ext == "gif") {
        s = std::string("GIF89a\x01\x00\x01\x00\x00\x00\x00", 13);
    } else if (ext == "bmp") {
        s = "BM";
        put32le(s, 0);
        put32le(s, 0);
        put32le(s, 54);
    } else {
        s = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    }
    s += seed;
    // Two bytes are kept back for the JPEG end marker, so a jpg comes out at exactly the asked
    // size. Where header and seed are already longer than that, nothing is cut.
    if (size > s.size() + 2) s += filler(seed, size - s.size() - 2);
    if (ext == "jpg") s += "\xFF\xD9";
    if (ext == "gif") s += ";";
    return s;
}

// Lays out three boxes: a 20-byte ftyp, a free box holding the seed and padding, and an empty
// mdat. Each box length counts its own 8-byte header.
std::string standInMp4(const std::string& seed, std::size_t size) {
    std::string s;
    put32be(s, 20);
    s += "ftypisom";
    put32be(s, 0x200);
    s += "mp41";
    std::string pad = seed;
    // 16 stands for the headers of the free and mdat boxes. For size 1000 and a 10-byte seed the
    // filler is 1000 - 20 - 16 - 10 = 954, which makes 20 + 8 + 964 + 8 = 1000 bytes in all.
    if (size > s.size() + 16 + pad.size()) pad += filler(seed, size - s.size() - 16 - pad.size());
    put32be(s, 8 + pad.size());
    s += "free";
    s += pad;
    put32be(s, 8);
    s += "mdat";
    return s;
}

// Header names are compared without case. The first match wins, and a missing header gives an
// empty string, the same as an empty one.
std::string FacebookStandIn::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (Poco::icompare(key, name) == 0) return value;
    }
    return {};
}

// The lookup and XML helpers in here take no lock themselves. The mutex isn't recursive, so a
// helper that locked it again would block a caller such as handle() or photoBody() which already
// holds it.
class FacebookStandIn::Impl {
public:
    Options options;
    TempDir certs;
    bool certsMade = false;
    // Declared before the socket and the server, so it is destroyed after them.
    Poco::ThreadPool pool{2, 16};
    Poco::Net::Context::Ptr context;
    std::unique_ptr<Poco::Net::SecureServerSocket> socket;
    std::unique_ptr<Poco::Net::HTTPServer> server;
    // 0 until the first start(), which stores the port the system chose. It outlives stop(), so
    // addresses handed out earlier fit again after a restart.
    int port = 0;

    mutable std::mutex mutex;
    OversizedBodies oversized;
    std::vector<Album> albums;
    std::vector<Video> videos;
    std::vector<Request> requests;
    int mediaRequests = 0;
    // Per kind, the fault and its remaining uses: a positive number is counted down, 0 means
    // spent, a negative number never runs out.
    std::map<Kind, std::pair<Fault, int>> faults;
    // The number of redirects a client goes through before a media address delivers; 0 serves it
    // directly.
    int redirects = 0;
    bool redirectToHttp = false;
    // By photo or video id, picture name or message id.
    std::map<std::string, DeadLink> deadLinks;
    bool redirectWithoutLocation = false;
    std::function<void(const Request&)> hook;
    std::vector<WallPost> wallPosts;
    std::vector<User> users;
    std::vector<Message> messages;
    std::vector<Thread> threads;
    std::vector<Friend> friends;
    bool streamCutOff = false;

    // The pointer leads into the vector, so it holds only as long as the lock is kept and the
    // threads aren't replaced. findUser(), findPhoto() and findVideo() work the same way.
    const Thread* findThread(const std::string& id) const {
        for (const Thread& thread : threads) {
            if (thread.id == id) return &thread;
        }
        return nullptr;
    }
    // The folder's messages created at or after since (since < 0: all).
    std::vector<Message> folderMessages(const std::string& folder, long since) const {
        std::vector<Message> out;
        // A message has no folder of its own; it takes the one of its thread. Messages whose
        // thread isn't in the list are left out.
        for (const Message& m : messages) {
            const Thread* thread = findThread(m.threadId);
            if (thread && thread->folder == folder && (since < 0 || m.created >= since)) out.push_back(m);
        }
        return out;
    }
    // The type decides what the attachment holds. An empty type gives no media at all, and one not
    // listed here, such as "swf", gives a media entry with nothing but its type.
    std::string messageElement(const Message& m) const {
        std::string out = "<message>" + element("message_id", m.id) + element("thread_id", m.threadId) +
                          element("author_id", m.author) + element("body", m.body) +
                          element("created_time", std::to_string(m.created)) + "<attachment>";
        if (m.type == "photo") {
            out += "<media><stream_media>" + element("href", "https://www.facebook.com/photo") + "<alt/>" +
                   element("type", "photo") + element("src", extraUrl(m.picture)) + "</stream_media></media>";
        } else if (m.type == "video") {
            // Test data is built before the port is known, so addresses carry the word PORT until
            // they are written out. It has to be replaced before deadOr(), which may parse the
            // address as a URI and needs a numeric port there.
            std::string url = m.videoUrl;
            const auto at = url.find("PORT");
            if (at != std::string::npos) url.replace(at, 4, std::to_string(port));
            url = deadOr(m.id, url);
            out += "<media><stream_media>" + element("type", "video") + "<video>" + element("source_url", url) +
                   "</video></stream_media></media>";
        } else if (m.type == "link") {
            out +=
                "<media><stream_media>" + element("type", "link") + element("href", m.href) + "</stream_media></media>";
        } else if (!m.type.empty()) {
            out += "<media><stream_media>" + element("type", m.type) + "</stream_media></media>";
        }
        if (!m.name.empty()) out += element("name", m.name);
        if (!m.description.empty()) out += element("description", m.description);
        return out + "</attachment></message>\n";
    }

    std::string extraUrl(const std::string& name) const {
        return deadOr(name, "https://127.0.0.1:" + std::to_string(port) + "/media/extra/" + name);
    }
    // The address, or the same path on the dead address set for the key.
    std::string deadOr(const std::string& key, const std::string& url) const {
        // The key is whatever the caller passes: a photo or video id, a picture name or a message
        // id. Only the origin changes; path and query stay, so the broken address still shows
        // which item it belonged to.
        const auto dead = deadLinks.find(key);
        if (dead == deadLinks.end()) return url;
        const Poco::URI uri(url);
        return dead_links::origin(dead->second, "") + uri.getPathEtc();
    }
    // No list of names is kept: each name is answered, with the type taken from what follows its
    // last dot, or jpg without a dot. The name is part of the seed, so two names give different
    // bytes.
    static std::string extraBody(const std::string& name) {
        const auto dot = name.rfind('.');
        const std::string ext = dot == std::string::npos ? "jpg" : name.substr(dot + 1);
        return standInImage(ext, "extra-" + name);
    }
    const User* findUser(const std::string& uid) const {
        for (const User& user : users) {
            if (user.uid == uid) return &user;
        }
        return nullptr;
    }

    // A media entry with a picture name points to /media/extra/, which answers for any name.
    // Without one it points to the item's own photo or video thumbnail, which has to exist among
    // the albums or videos for the download to succeed.
    std::string streamMedia(const WallMedia& m) const {
        std::string out =
            "<stream_media>" + element("href", m.href) + element("alt", "alt of " + m.type) + element("type", m.type);
        if (m.type == "photo") {
            std::string src = m.picture.empty() ? mediaUrl("photo", m.pid, 0) : extraUrl(m.picture);
            out += element("src", src) + "<photo>" + element("aid", m.aid) + element("pid", m.pid) +
                   element("owner", m.owner) + element("index", "1") + element("width", "640") +
                   element("height", "480") + "</photo>";
        } else if (m.type == "video") {
            const Video* video = findVideo(m.vid);
            // A video unknown here counts as version 0.
            const int version = video ? video->version : 0;
            const std::string thumb = m.picture.empty() ? mediaUrl("vthumb", m.vid, version) : extraUrl(m.picture);
            const std::string display =
                m.displayUrl.empty() ? "https://www.facebook.com/video/video.php?v=" + m.vid : m.displayUrl;
            out += element("src", thumb) + "<video>" + element("display_url", display) +
                   element("source_url", mediaUrl("video", m.vid, version));
            if (!m.owner.empty()) out += element("owner", m.owner);
            out += element("source_type", "html") + "</video>";
        } else if (!m.picture.empty()) {
            out += element("src", extraUrl(m.picture));
        }
        return out + "</stream_media>";
    }

    // Writes the frame of the post for each post and adds the optional attachment parts only when
    // they are set. The app id, tagged ids and similar elements are there but empty, so a client
    // meets empty elements as well as missing ones.
    std::string streamPost(const WallPost& p) const {
        std::string out = "<stream_post>" + element("post_id", p.postId) + "<app_id/>" +
                          element("source_id", FacebookStandIn::kOwner) +
                          element("updated_time", std::to_string(p.updated)) +
                          element("created_time", std::to_string(p.created)) + element("attribution", p.attribution) +
                          element("actor_id", p.actor) + element("target_id", p.target) +
                          element("message", p.message) + "<app_data/><action_links/><attachment>";
        if (!p.media.empty()) {
            out += "<media>";
            for (const WallMedia& m : p.media) out += streamMedia(m);
            out += "</media>";
        }
        if (!p.attachmentName.empty()) out += element("name", p.attachmentName);
        if (!p.href.empty()) out += element("href", p.href);
        if (!p.caption.empty()) out += element("caption", p.caption);
        if (!p.description.empty()) out += element("description", p.description);
        if (!p.videoLength.empty()) {
            out += "<properties><stream_property>" + element("name", "Length") + element("text", p.videoLength) +
                   "</stream_property></properties>";
        }
        if (!p.icon.empty()) out += element("icon", extraUrl(p.icon));
        // A negative commentCount means the number of comments listed. Another value is sent as it
        // is, which lets a post claim more comments than its list holds.
        out += "</attachment><comments>" + element("can_remove", "1") + element("can_post", "1") +
               element("count",
                       std::to_string(p.commentCount < 0 ? static_cast<int>(p.comments.size()) : p.commentCount)) +
               "<comment_list>";
        for (const WallComment& c : p.comments) {
            out += "<comment>" + element("fromid", c.fromUid) + element("time", std::to_string(c.time)) +
                   element("text", c.text) + element("id", c.id) + "</comment>";
        }
        out += "</comment_list></comments><likes>" + element("href", "https://www.facebook.com/likes") +
               element("count", std::to_string(p.likeUids.size())) + "<sample/>";
        // The count above is written even when it is 0, while the friends element is left out when
        // nobody liked the post.
        if (!p.likeUids.empty()) {
            out += "<friends>";
            for (const std::string& uid : p.likeUids) out += element("uid", uid);
            out += "</friends>";
        }
        out += element("user_likes", "0") + "</likes><privacy>" + element("value", "EVERYONE") + "</privacy>" +
               element("permalink", "https://www.facebook.com/" + p.postId) + "<tagged_ids/>" +
               element("is_hidden", "0") + "</stream_post>\n";
        return out;
    }

    // Takes one use of the kind's fault.
    Fault takeFault(Kind kind) {
        auto it = faults.find(kind);
        // Three ways to have no fault: none was set for the kind, it was set to None, or its uses
        // are spent.
        if (it == faults.end() || it->second.first == Fault::None || it->second.second == 0) return Fault::None;
        // Only positive counts go down. With a count of 2 the next two requests of the kind fail
        // and the third is answered normally; -1 stays -1.
        if (it->second.second > 0) --it->second.second;
        return it->second.first;
    }

    // The version in the query makes the address change when the item does. The media handler
    // doesn't read it: the path alone selects the item, so an old address delivers the current
    // version.
    std::string mediaUrl(const std::string& kind, const std::string& id, int version) const {
        return deadOr(id, "https://127.0.0.1:" + std::to_string(port) + "/media/" + kind + "/" + id +
                              "?v=" + std::to_string(version));
    }

    // Photos live inside their albums, so all albums are searched. aid is filled in only when the
    // photo is found and a target was given.
    const Photo* findPhoto(const std::string& pid, std::string* aid = nullptr) const {
        for (const Album& album : albums) {
            for (const Photo& photo : album.photos) {
                if (photo.pid == pid) {
                    if (aid) *aid = album.aid;
                    return &photo;
                }
            }
        }
        return nullptr;
    }
    const Video* findVideo(const std::string& vid) const {
        for (const Video& video : videos) {
            if (video.vid == vid) return &video;
        }
        return nullptr;
    }

    // The bytes depend on type, id and version, so changePhoto() gives a different body, and a
    // test can compute the expected one without downloading it.
    std::string photoBody(const Photo& photo) const {
        return standInImage(photo.ext, "photo-" + photo.pid + "-v" + std::to_string(photo.version), options.bodyBytes);
    }
    std::string thumbBody(const Photo& photo) const {
        return standInImage(photo.ext, "thumb-" + photo.pid + "-v" + std::to_string(photo.version));
    }
    std::string videoBody(const Video& video) const {
        // videoBytes sizes videos apart from photos; at 0 they share bodyBytes.
        return standInMp4("video-" + video.vid + "-v" + std::to_string(video.version),
                          options.videoBytes != 0 ? options.videoBytes : options.bodyBytes);
    }
    std::string videoThumbBody(const Video& video) const {
        return standInImage("jpg", "vthumb-" + video.vid + "-v" + std::to_string(video.version));
    }

    template <typename T>
    static std::vector<T> page(const std::vector<T>& all, const std::string& query) {
        // Without a LIMIT at most 500 items are returned, without an OFFSET they start at 0. Seven
        // items with LIMIT 3 OFFSET 6 give just the last one; an offset behind the end gives an
        // empty page, which tells a paging client to stop.
        const long limit = numberAfter(query, "LIMIT", 500);
        const long offset = numberAfter(query, "OFFSET", 0);
        std::vector<T> out;
        for (long i = offset; i < static_cast<long>(all.size()) && i < offset + limit; ++i) out.push_back(all[i]);
        return out;
    }

    // The answer to one FQL query; kind tells which switch applies.
    std::string answer(const std::string& query, Kind& kind) {
        std::string body = kResponseOpen;
        // The order of the tests below matters, since they look for parts of the query. The friend
        // query also contains "from user", the thread query names the message table in its inner
        // select, and "from photo" is the beginning of "from photo_tag", as "from video" is of
        // "from video_tag". The longer forms therefore come first. A query that fits none gives an
        // empty list and leaves kind as the caller set it.
        const std::string lower = Poco::toLower(query);
        if (lower.find("from user where uid in (select uid2 from friend") != std::string::npos) {
            kind = Kind::Friend;
            const long since = numberAfter(query, "profile_update_time", -1);
            std::vector<Friend> listed;
            for (const Friend& f : friends) {
                // The lower bound includes its own second, as ">=" says. Filtering comes before
                // paging, so OFFSET counts the friends that passed.
                if (since < 0 || f.updated >= since) listed.push_back(f);
            }
            for (const Friend& f : page(listed, query)) {
                body +=
                    "<user>" + element("uid", f.uid) + element("name", f.name) +
                    (f.picture.empty() ? std::string("<pic_square/>") : element("pic_square", extraUrl(f.picture))) +
                    element("birthday_date", "01/02/1990") + element("email", f.email) + element("timezone", "1") +
                    element("profile_update_time", std::to_string(f.updated)) +
                    element("website", "https://example.com/" + f.uid) + "</user>\n";
            }
            return body + kResponseClose;
        }
        // Lists threads with at least one message in the folder created since the given time. The
        // time bound is that of the messages, so the thread's own updated_time plays no part.
        if (lower.find("from thread where thread_id in (select thread_id from message") != std::string::npos) {
            kind = Kind::Thread;
            std::smatch m;
            std::string folder;
            if (std::regex_search(query, m, std::regex("folder_id\\s*=\\s*(\\d+)"))) folder = m[1];
            std::vector<Thread> listed;
            const auto inFolder = folderMessages(folder, numberAfter(query, "created_time", -1));
            for (const Thread& thread : threads) {
                const bool has = std::any_of(inFolder.begin(), inFolder.end(),
                                             [&](const Message& x) { return x.threadId == thread.id; });
                if (has) listed.push_back(thread);
            }
            for (const Thread& t : page(listed, query)) {
                body += "<thread>" + element("thread_id", t.id) + "<recipients>";
                for (const std::string& uid : t.recipients) body += element("uid", uid);
                body += "</recipients>" + element("subject", t.subject) + element("updated_time", "1300000000") +
                        element("folder_id", t.folder) + "</thread>\n";
            }
            return body + kResponseClose;
        }
        if (lower.find("from message where") != std::string::npos) {
            kind = Kind::Message;
            std::smatch m;
            std::string folder;
            // Without a folder_id the folder stays empty, and only threads stored with an empty
            // folder would match.
            if (std::regex_search(query, m, std::regex("folder_id\\s*=\\s*(\\d+)"))) folder = m[1];
            for (const Message& message : page(folderMessages(folder, numberAfter(query, "created_time", -1)), query)) {
                body += messageElement(message);
            }
            return body + kResponseClose;
        }
        if (lower.find("from stream") != std::string::npos) {
            kind = Kind::Stream;
            // Selects by creation time, so a post changed by changePost() isn't found by its later
            // update time. All matching posts come in one answer; LIMIT and OFFSET aren't applied
            // here.
            const long since = numberAfter(query, "created_time", -1);
            std::string posts;
            for (const WallPost& p : wallPosts) {
                if (since < 0 || p.created >= since) posts += streamPost(p);
            }
            // 40 characters are more than the post's closing tag and newline, which take 15, and
            // the is_hidden element before them, which takes 24. The last post is thus left open
            // and the closing tag of the whole response is missing too.
            if (streamCutOff && !posts.empty()) {
                // The answer ends inside its last post.
                return body + posts.substr(0, posts.size() - 40);
            }
            return body + posts + kResponseClose;
        }
        if (lower.find("from album") != std::string::npos) {
            kind = Kind::Album;
            const long since = numberAfter(query, "modified", -1);
            const std::regex aidRe("aid\\s*=\\s*\"([^\"]*)\"");
            std::smatch aidMatch;
            std::string onlyAid;
            // An album query can name one album in double quotes, give a list of ids or do
            // neither. The filters add up with the lower time bound, and a query with none of them
            // lists all albums.
            if (std::regex_search(query, aidMatch, aidRe)) onlyAid = aidMatch[1];
            const std::vector<std::string> ids =
                lower.find(" in (") != std::string::npos ? inList(query) : std::vector<std::string>{};
            // Kept apart from the ids themselves: a list that turns out empty then matches no
            // album instead of all of them.
            const bool byList = lower.find("where aid in") != std::string::npos;
            std::vector<Album> listed;
            for (const Album& a : albums) {
                if (!onlyAid.empty() && a.aid != onlyAid) continue;
                if (byList && std::find(ids.begin(), ids.end(), a.aid) == ids.end()) continue;
                if (since < 0 || a.modified >= since) listed.push_back(a);
            }
            for (const Album& a : page(listed, query)) {
                body += "<album>" + element("aid", a.aid) + element("cover_pid", a.coverPid) + element("name", a.name) +
                        element("created", std::to_string(a.created)) +
                        element("modified", std::to_string(a.modified)) + element("description", a.description) +
                        "<location/>" + element("size", std::to_string(a.photos.size())) +
                        element("link", "https://www.facebook.com/album.php?aid=" + a.aid) +
                        element("visible", "everyone") +
                        element("modified_major", std::to_string(a.modifiedMajor ? a.modifiedMajor : a.modified)) +
                        element("type", "normal") + element("object_id", "9" + a.aid) + "</album>\n";
            }
        } else if (lower.find("from photo_tag") != std::string::npos) {
            kind = Kind::PhotoTag;
            for (const std::string& pid : inList(query)) {
                const Photo* photo = findPhoto(pid);
                if (!photo) continue;
                // Subjects are made up as "5" and the tag's number within the photo, so two tags
                // get 51 and 52. Unknown photo ids are passed over without an error.
                int n = 0;
                for (const std::string& tag : photo->tags) {
                    body += "<photo_tag>" + element("pid", pid) + element("subject", "5" + std::to_string(++n)) +
                            element("text", tag) + element("xcoord", "50") + element("ycoord", "50") +
                            element("created", "1300000000") + "</photo_tag>\n";
                }
            }
        } else if (lower.find("from photo") != std::string::npos) {
            kind = Kind::Photo;
            const std::regex aidRe("aid\\s*=\\s*'([^']*)'");
            std::smatch m;
            std::string aid;
            if (std::regex_search(query, m, aidRe)) aid = m[1];
            const long since = numberAfter(query, "modified", -1);
            // Photos are asked for by album or by a list of ids. With a list the album condition
            // is dropped and all albums are searched.
            const bool byList = lower.find("where pid in") != std::string::npos;
            const std::vector<std::string> ids = byList ? inList(query) : std::vector<std::string>{};
            // Each photo is kept together with its album's id, because the answer needs the aid
            // and a photo doesn't store it.
            std::vector<std::pair<Photo, std::string>> listed;
            for (const Album& a : albums) {
                if (!byList && a.aid != aid) continue;
                for (const Photo& p : a.photos) {
                    if (byList && std::find(ids.begin(), ids.end(), p.pid) == ids.end()) continue;
                    if (since < 0 || p.modified >= since) listed.emplace_back(p, a.aid);
                }
            }
            for (const auto& [p, photoAid] : page(listed, query)) {
                body += "<photo>" + element("pid", p.pid) + element("aid", photoAid) +
                        element("src_big", mediaUrl("photo", p.pid, p.version)) + element("src_big_height", "480") +
                        element("src_big_width", "640") + element("caption", p.caption) +
                        element("created", std::to_string(p.created ? p.created : p.modified - 100)) +
                        element("src_small", mediaUrl("thumb", p.pid, p.version)) +
                        element("modified", std::to_string(p.modified)) + element("object_id", "8" + p.pid) +
                        "</photo>\n";
            }
        } else if (lower.find("from video_tag") != std::string::npos) {
            kind = Kind::VideoTag;
            // Here the subject is a user id, which a client can look up in the user table; photo
            // tags carry a text instead.
            for (const std::string& vid : inList(query)) {
                const Video* video = findVideo(vid);
                if (!video) continue;
                for (const std::string& uid : video->taggedUids) {
                    body += "<video_tag>" + element("vid", vid) + element("subject", uid) +
                            element("updated_time", "1300000000") + element("created_time", "1300000000") +
                            "</video_tag>\n";
                }
            }
        } else if (lower.find("from video") != std::string::npos) {
            kind = Kind::Video;
            const long since = numberAfter(query, "updated_time", -1);
            // As with photos, a list of ids narrows the result and the time bound applies on top
            // of it.
            const bool byList = lower.find("where vid in") != std::string::npos;
            const std::vector<std::string> ids = byList ? inList(query) : std::vector<std::string>{};
            std::vector<Video> listed;
            for (const Video& v : videos) {
                if (byList && std::find(ids.begin(), ids.end(), v.vid) == ids.end()) continue;
                if (since < 0 || v.updated >= since) listed.push_back(v);
            }
            for (const Video& v : page(listed, query)) {
                body += "<video>" + element("vid", v.vid) + element("title", v.title) +
                        element("description", v.description) +
                        element("thumbnail_link", mediaUrl("vthumb", v.vid, v.version)) +
                        element("src", mediaUrl("video", v.vid, v.version)) +
                        element("src_hq", mediaUrl("video", v.vid, v.version) + "&hq=1") +
                        element("updated_time", std::to_string(v.updated)) +
                        element("created_time", std::to_string(v.updated - 100)) + "</video>\n";
            }
        } else if (lower.find("from user") != std::string::npos) {
            kind = Kind::User;
            for (const std::string& uid : inList(query)) {
                const User* user = findUser(uid);
                // With no users set, any id gets a made-up entry: 501 becomes "Friend 501" with an
                // empty email. As soon as there is a user in the list, unknown ids are left out of
                // the answer.
                if (!user && !users.empty()) continue;
                body += "<user>" + element("uid", uid) + element("name", user ? user->name : "Friend " + uid) +
                        element("email", user ? user->email : "") + element("contact_email", "");
                if (user && !user->picture.empty()) body += element("pic_square", extraUrl(user->picture));
                body += "</user>\n";
            }
        }
        return body + kResponseClose;
    }

    // Runs on a pool thread for each request: record, call the hook, build the answer under the
    // lock, then send it. The token is recorded for the test to check and isn't compared here, so
    // an authorisation error has to be asked for as a fault.
    void handle(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        Request recorded;
        recorded.rawTarget = request.getURI();
        const Poco::URI uri(request.getURI());
        recorded.path = uri.getPath();
        for (const auto& [key, value] : uri.getQueryParameters()) {
            if (key == "query") recorded.query = value;
            if (key == "access_token") recorded.token = value;
        }
        for (const auto& [key, value] : request) recorded.headers.emplace_back(key, value);
        std::function<void(const Request&)> hookCopy;
        {
            // The request is stored before the hook runs, so a hook that calls requests() already
            // sees it.
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(recorded);
            hookCopy = hook;
        }
        // Called on a copy and without the lock. A hook may thus call setters such as setFault()
        // or changePhoto(), which take the same mutex, and what it changes already applies to the
        // answer of this request.
        if (hookCopy) hookCopy(recorded);

        std::string body;
        std::string contentType = "text/xml; charset=utf-8";
        Fault fault = Fault::None;
        std::string oversizedId;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Continues a chain of redirects, counting down in the path itself, so the server
            // keeps no state per client. The prefix is 10 characters long and the number stands
            // between it and the next slash.
            if (recorded.path.rfind("/redirect/", 0) == 0) {
                // /redirect/<n>/<media path>
                const auto slash = recorded.path.find('/', 10);
                const int left = std::stoi(recorded.path.substr(10, slash - 10));
                const std::string rest = recorded.path.substr(slash);
                const std::string query = uri.getRawQuery().empty() ? "" : "?" + uri.getRawQuery();
                const std::string scheme = redirectToHttp ? "http" : "https";
                // /redirect/2/media/extra/a.jpg leads to /redirect/1/media/extra/a.jpg and that to
                // /media/extra/a.jpg. The query is carried along, and with it the mark that keeps
                // the media handler from redirecting again.
                const std::string next =
                    left > 1 ? "/redirect/" + std::to_string(left - 1) + rest + query : rest + query;
                response.setStatus(Poco::Net::HTTPResponse::HTTP_FOUND);
                if (!redirectWithoutLocation) {
                    response.set("Location", scheme + "://localhost:" + std::to_string(port) + next);
                }
                response.setContentLength(0);
                response.send();
                return;
            }
            if (recorded.path.rfind("/media/", 0) == 0) {
                // Counts requests for /media/ paths and not the steps under /redirect/. With two
                // redirects set, one download counts twice: the first request and the final one.
                ++mediaRequests;
                kind_ = Kind::Media;
                fault = takeFault(Kind::Media);
                // 7 is the length of "/media/". What follows is the sort of item, a slash and its
                // id or picture name.
                const auto slash = recorded.path.find('/', 7);
                const std::string what = recorded.path.substr(7, slash - 7);
                const std::string id = recorded.path.substr(slash + 1);
                // The "redirected" mark in the address shows that the client has been through the
                // chain. Without this test the final request would be sent round again without
                // end.
                if (redirects > 0 && recorded.rawTarget.find("redirected") == std::string::npos) {
                    response.setStatus(Poco::Net::HTTPResponse::HTTP_FOUND);
                    // This answer is the first of the redirects.
                    const std::string scheme = redirectToHttp ? "http" : "https";
                    // Three redirects are this answer, /redirect/2/ and /redirect/1/. With one,
                    // the address leads straight back to the media path, marked.
                    const std::string next =
                        redirects > 1 ? "/redirect/" + std::to_string(redirects - 1) + recorded.path : recorded.path;
                    if (!redirectWithoutLocation) {
                        response.set("Location",
                                     scheme + "://localhost:" + std::to_string(port) + next + "?redirected=1");
                    }
                    response.setContentLength(0);
                    response.send();
                    return;
                }
                if (what == "extra") {
                    body = extraBody(id);
                } else if (what == "photo" || what == "thumb") {
                    const Photo* photo = findPhoto(id);
                    if (photo) body = what == "photo" ? photoBody(*photo) : thumbBody(*photo);
                } else {
                    const Video* video = findVideo(id);
                    if (video) body = what == "video" ? videoBody(*video) : videoThumbBody(*video);
                }
                contentType = "application/octet-stream";
                // An unknown id leaves the body empty, since the generated bodies have at least a
                // header.
                if (body.empty()) {
                    response.setStatus(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
                    response.setContentLength(0);
                    response.send();
                    return;
                }
                // Only noted here and sent further down, after the lock is released, so that a
                // long transfer doesn't hold up other requests or the test's own calls.
                if ((what == "photo" || what == "video") && oversized.declared(id)) oversizedId = id;
            } else {
                // The starting value counts when the query fits no table: the empty answer then
                // takes an Album fault.
                Kind kind = Kind::Album;
                body = answer(recorded.query, kind);
                // answer() has to run first, as it finds out the kind whose fault is due. The
                // fault then replaces the finished body.
                fault = takeFault(kind);
                if (fault == Fault::ErrorResponse) body = kErrorResponse;
                // The album and the response around it stay open, so an XML parser reports an
                // error instead of an album with few fields.
                if (fault == Fault::BadXml) body = std::string(kResponseOpen) + "<album><aid>1</aid>";
            }
        }
        // Such a body goes out through the declared-length sender, and the faults below aren't
        // applied to it.
        if (!oversizedId.empty()) return oversized.send(oversizedId, response, contentType, body);
        // These two send the status with no body at all, for queries and media alike.
        if (fault == Fault::Status500 || fault == Fault::Status404) {
            response.setStatus(fault == Fault::Status500 ? Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR
                                                         : Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
            response.setContentLength(0);
            response.send();
            return;
        }
        if (fault == Fault::EmptyBody) body.clear();
        // A short body ends with the connection, as a dropped server's does.
        if (fault == Fault::ShortBody) response.setKeepAlive(false);
        response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
        response.setContentType(contentType);
        // For a short body the full length is announced and only half is written: 1000 bytes
        // promised, 500 sent. An empty body was cleared before this line, so its length of 0 is
        // the true one.
        response.setContentLength64(static_cast<Poco::Int64>(body.size()));
        std::ostream& out = response.send();
        const std::size_t send = fault == Fault::ShortBody ? body.size() / 2 : body.size();
        // The client may have closed the connection already, for example on a cancelled download;
        // a failed write then ends the answer and nothing else.
        try {
            out.write(body.data(), static_cast<std::streamsize>(send));
            out.flush();
        } catch (...) {
        }
    }
    Kind kind_ = Kind::Album;
};

FacebookStandIn::FacebookStandIn() : FacebookStandIn(Options{}) {}

// Builds the data from fixed numbers, so equal options give equal ids, times and bytes in each
// run. Albums start at second 1300000000, videos at 5000 after that, the wall at 10000, messages
// at 20000 and friends at 30000, which keeps the groups apart in time.
FacebookStandIn::FacebookStandIn(Options options) : m_impl(std::make_unique<Impl>()) {
    m_impl->options = options;
    const long base = 1300000000;
    const char* const exts[] = {"jpg", "png", "gif", "bmp"};
    // Runs on across albums, so the four picture types keep rotating even when each album has
    // fewer than four photos.
    int photoNumber = 0;
    for (int a = 0; a < options.albums; ++a) {
        Album album;
        // The first album is 1000001 and its first photo 100000101: the album id, a 0 and the
        // photo's number.
        album.aid = "100000" + std::to_string(a + 1);
        album.name = "Album " + std::to_string(a + 1);
        album.description = "Pictures of album " + std::to_string(a + 1);
        album.created = base + a * 1000;
        // 1300000500 for the first album. Its first photo is then modified at 1300000400 and
        // created at 1300000300, and each further photo is 60 seconds later.
        album.modified = base + a * 1000 + 500;
        if (options.untidyTitles) {
            // Characters with a meaning in markup or file names, letters outside ASCII, a title of
            // 300 characters, the same name twice and trailing dots. The sixth album is the first
            // to complete the set; after that the names repeat.
            const std::string names[] = {"Holiday & Trip", "Ünïcödé 写真", std::string(300, 'L'),
                                         "Same: name",     "Same: name",   "dots..."};
            album.name = names[a % 6];
            if (a == 0) album.description = "\n";
        }
        for (int p = 0; p < options.photosPerAlbum; ++p) {
            Photo photo;
            photo.pid = album.aid + "0" + std::to_string(p + 1);
            photo.caption = "Photo " + std::to_string(p + 1);
            photo.ext = exts[photoNumber % 4];
            photo.modified = album.modified - 100 + p * 60;
            photo.created = photo.modified - 100;
            if (p == 0) photo.tags = {"Ann Example", "Bob & Co"};
            if (options.untidyTitles) {
                // Captions 1 and 5 are equal, the second looks like a file name with an extension,
                // and the sixth is empty.
                const std::string captions[] = {"IMG_0001", "PHOTO.JPG", "Fête à Noël", std::string(280, 'c'),
                                                "IMG_0001", ""};
                photo.caption = captions[p % 6];
            }
            album.photos.push_back(photo);
            ++photoNumber;
        }
        // Takes the middle photo, the third of five, so the cover of an album with several photos
        // isn't its first one. An album without photos keeps an empty cover id.
        if (!album.photos.empty()) album.coverPid = album.photos[album.photos.size() / 2].pid;
        m_impl->albums.push_back(album);
    }
    for (int v = 0; v < options.videos; ++v) {
        Video video;
        video.vid = "700000" + std::to_string(v + 1);
        video.title = options.untidyTitles && v == 0 ? "" : "Clip " + std::to_string(v + 1);
        if (options.untidyTitles && v >= 2) {
            // An upper-case extension, the same title again, an over-long one.
            const std::string titles[] = {"clip.MP4", "clip.MP4", std::string(300, 'v') + ".Mp4"};
            // Starts with the third video: the third and fourth share "clip.MP4", the fifth gets
            // the title of 300 characters. The first video has an empty title and the second keeps
            // its plain one.
            video.title = titles[(v - 2) % 3];
        }
        video.description = "A clip";
        video.updated = base + 5000 + v * 60;
        if (v == 0) video.taggedUids = {"501", "502"};
        m_impl->videos.push_back(video);
    }
    if (options.redirectMedia) m_impl->redirects = 1;
    if (options.friends) {
        const long start = base + 30000;
        // 21 and 24 share a name, 23 has no picture, and others hold path parts or markup. The
        // address of 22 contains a line break followed by text shaped like a mail header, so a
        // client that copies it into a header unchanged would write a second one.
        m_impl->friends = {{"21", "Ann Friend", "f21.jpg", "ann@example.com", start + 100},
                           {"22", "Bob/..\\Slash", "f22.png", "bob@example.com\nX-Injected:1", start + 200},
                           {"23", "No Picture", "", "", start + 300},
                           {"24", "Ann Friend", "f24.gif", "", start + 400},
                           {"25", "Ünïcödé <script>x</script>", "f25.jpg", "u@example.com", start + 500}};
        // Names that would name hidden cards and pictures.
        if (options.untidyTitles) {
            m_impl->friends.push_back({"26", "../../escape", "f26.jpg", "", start + 600});
            m_impl->friends.push_back({"27", ".hidden", "f27.png", "", start + 700});
        }
    }
    if (options.messages) {
        const long start = base + 20000;
        Impl& i = *m_impl;
        // Filling the user list changes how the user table answers: from here on, ids that aren't
        // listed get no made-up entry.
        i.users.push_back({"11", "Ann Sender", "", "ann@example.com"});
        i.users.push_back({"12", "Bob NoMail", "", ""});
        i.threads = {{"t1", "Hello ]]> <script>x</script>", "0", {"11", kOwner}},
                     {"t2", "", "0", {"12", kOwner}},
                     {"t3", "Sent: Ünïcödé ../..", "1", {kOwner, "11"}}};
        // Together with the words before it this makes a body line of 136 characters.
        const std::string longLine(120, 'q');
        // One message for each kind of attachment: none, photo, video, link and one without
        // details. The clip's address passes two redirects before it reaches /media/extra/, and
        // its query already holds an escaped ampersand, so it is escaped once more in the XML and
        // still reads "&amp;" after parsing.
        i.messages = {
            {"m1", "t1", "11", "Hi there\nline two = equals ünïcödé", start + 100, "", "", "", "", "", ""},
            {"m2", "t1", kOwner, "A photo for you " + longLine + "\nbye", start + 200, "photo", "holiday", "",
             "msg_m2_s.jpg", "", ""},
            {"m3", "t2", "12", "A clip", start + 300, "video", "clip", "", "",
             "https://127.0.0.1:PORT/redirect/2/media/extra/clip_m3.mp4?a=1&amp;b=2", ""},
            {"m4", "t3", kOwner, "See this link", start + 400, "link", "", "A page", "", "",
             "https://example.com/?x=1&y=2"},
            {"m5", "t3", kOwner, "Flash", start + 500, "swf", "", "Flash thing", "", "", ""},
        };
    }
    if (options.wall) {
        const std::vector<User> wallUsers = {{kOwner, "Wall Owner", "u1000.jpg", "owner@example.com"},
                                             {"3001", "<script>alert(1)</script> ]]> Ünïcödé", "u3001.png", ""},
                                             {"3002", "Liker", "u3002.gif", ""},
                                             {"3003", "Photographer", "u3003.jpg", ""},
                                             {"3004", "Video Maker", "u3004.jpg", ""},
                                             {"3005", "No Picture", "", ""}};
        // Added to the list and not assigned, because the message data may have put its own users
        // there already.
        m_impl->users.insert(m_impl->users.end(), wallUsers.begin(), wallUsers.end());
        const long start = base + 10000;
        // The number gives the time: post 2001 with n = 1 is created at 1300010100 and updated at
        // 1300010150. The posts are added with rising n, so they stand in order of time.
        auto post = [&](const std::string& id, int n) {
            WallPost p;
            p.postId = std::string(kOwner) + "_" + id;
            p.actor = kOwner;
            p.target = "";
            p.created = start + n * 100;
            p.updated = p.created + 50;
            p.attribution = "Stand-in App";
            return p;
        };
        std::vector<WallPost>& wall = m_impl->wallPosts;
        WallPost status = post("2001", 1);
        status.message = "Hello wall\nsecond line ]]> <script>x</script> ../..";
        status.icon = "icon_status.gif";
        wall.push_back(status);
        // Refers to a photo that is also in an album, so the wall and the album lead to the same
        // item. Without such a photo the post is left out.
        if (!m_impl->albums.empty() && !m_impl->albums[0].photos.empty()) {
            WallPost own = post("2002", 2);
            own.message = "Own photo";
            own.media.push_back(
                {"photo", m_impl->albums[0].photos[0].pid, m_impl->albums[0].aid, kOwner, "", "", "", ""});
            own.comments.push_back({"2002_1", "3001", "Nice & sharp\nreally", start + 300});
            own.likeUids = {"3002"};
            wall.push_back(own);
        }
        // Photo 9001 belongs to no generated album, so its preview uses a picture name that
        // /media/extra/ answers. A post with two kinds of media and no message of its own.
        WallPost shared = post("2003", 3);
        shared.media.push_back({"photo", "9001", "9900", "3003", "", "", "9001_s.jpg", ""});
        shared.media.push_back({"link", "", "", "", "", "https://example.com/a?b=1&c=2", "link_2003.png", ""});
        shared.attachmentName = "Shared things";
        shared.caption = "a caption";
        shared.description = "desc\nline";
        wall.push_back(shared);
        if (!m_impl->videos.empty()) {
            WallPost ownVideo = post("2004", 4);
            // Written by another user onto the owner's wall. This user has no picture, so the user
            // answer leaves pic_square out.
            ownVideo.actor = "3005";
            ownVideo.target = kOwner;
            ownVideo.message = "My clip";
            ownVideo.videoLength = "0:42";
            ownVideo.media.push_back({"video", "", "", kOwner, m_impl->videos[0].vid, "", "", ""});
            wall.push_back(ownVideo);
        }
        // A video hosted elsewhere: it has no id here, only a display address and a preview
        // picture.
        WallPost foreignVideo = post("2005", 5);
        foreignVideo.message = "Look at this";
        foreignVideo.media.push_back(
            {"video", "", "", "3004", "", "", "fv_2005.jpg", "https://www.youtube.com/watch?v=abc&x=1"});
        foreignVideo.comments.push_back({"2005_1", "3001", "Again", start + 600});
        foreignVideo.likeUids = {"3003"};
        wall.push_back(foreignVideo);
        WallPost twoLinks = post("2006", 6);
        twoLinks.message = "two links";
        twoLinks.media.push_back({"link", "", "", "", "", "https://example.com/1", "l1.jpg", ""});
        twoLinks.media.push_back({"link", "", "", "", "", "https://example.com/2", "l2.jpg", ""});
        wall.push_back(twoLinks);
        // Nothing but the frame: no message, media, comments or likes.
        wall.push_back(post("2007", 7));
        WallPost event = post("2008", 8);
        event.message = "An event";
        event.attachmentName = "Event";
        // An attachment with a name and an address but no media, so the link stands on the
        // attachment itself.
        event.href = "https://example.com/e?x=1&y=2";
        wall.push_back(event);
    }
}

// The handlers use a plain pointer to the Impl, so the server has to be stopped before that is
// destroyed.
FacebookStandIn::~FacebookStandIn() { stop(); }

// Calling it while the server runs does nothing. It can be called again after stop(), with the
// data and the settings as they were left.
void FacebookStandIn::start() {
    if (m_impl->server) return;
    if (!m_impl->certsMade) {
        makeTestCertificates(m_impl->certs.path(), "Facebook Stand-in CA");
        // The authority and the server's certificate are made once, so a client that trusts
        // caFile() still does after a restart.
        m_impl->certsMade = true;
        m_impl->context =
            new Poco::Net::Context(Poco::Net::Context::SERVER_USE, (m_impl->certs.path() / "server.key").string(),
                                   (m_impl->certs.path() / "server.pem").string(), "", Poco::Net::Context::VERIFY_NONE);
    }
    // The first time the port is 0 and the system picks one. A restart asks for the same port
    // again, and the constructor throws if another process has taken it meanwhile.
    m_impl->socket = std::make_unique<Poco::Net::SecureServerSocket>(
        Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(m_impl->port)), 64, m_impl->context);
    m_impl->port = m_impl->socket->address().port();
    Impl* impl = m_impl.get();
    m_impl->server =
        makeStandInServer([impl](Poco::Net::HTTPServerRequest& request,
                                 Poco::Net::HTTPServerResponse& response) { impl->handle(request, response); },
                          m_impl->pool, *m_impl->socket, 8, 64);
    m_impl->server->start();
}

// The server goes before the socket it accepts on. m_impl->server also serves as the mark for
// "running", which start() and stop() check.
void FacebookStandIn::stop() {
    if (!m_impl->server) return;
    stopStandInServer(*m_impl->server);
    m_impl->server.reset();
    m_impl->socket.reset();
}

int FacebookStandIn::port() const { return m_impl->port; }
std::string FacebookStandIn::origin() const { return "https://127.0.0.1:" + std::to_string(m_impl->port); }
std::string FacebookStandIn::dataUrl() const { return origin() + "/method/fql.query"; }
std::filesystem::path FacebookStandIn::caFile() const { return m_impl->certs.path() / "ca.pem"; }
std::string FacebookStandIn::token() const { return m_impl->options.token; }

// Returns a copy, so the test can read it without the lock while handlers go on. Changes to it
// have no effect until they are passed to setAlbums(); the other lists work the same way.
std::vector<FacebookStandIn::Album> FacebookStandIn::albums() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->albums;
}
std::vector<FacebookStandIn::Video> FacebookStandIn::videos() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->videos;
}
void FacebookStandIn::setAlbums(std::vector<Album> albums) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->albums = std::move(albums);
}
void FacebookStandIn::setVideos(std::vector<Video> videos) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->videos = std::move(videos);
}

void FacebookStandIn::setDeclaredLength(const std::string& id, std::uint64_t bytes) {
    m_impl->oversized.declare(id, bytes);
}
std::uint64_t FacebookStandIn::bodyBytesSent(const std::string& id) const { return m_impl->oversized.sent(id); }

// What a download of the photo would deliver at this moment. After changePhoto() it is the body of
// the new version, so a test that needs the old one has to fetch it first. An unknown id gives an
// empty string.
std::string FacebookStandIn::photoBody(const std::string& pid) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const Photo* photo = m_impl->findPhoto(pid);
    return photo ? m_impl->photoBody(*photo) : std::string();
}
std::string FacebookStandIn::thumbnailBody(const std::string& pid) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const Photo* photo = m_impl->findPhoto(pid);
    return photo ? m_impl->thumbBody(*photo) : std::string();
}
std::string FacebookStandIn::videoBody(const std::string& vid) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const Video* video = m_impl->findVideo(vid);
    return video ? m_impl->videoBody(*video) : std::string();
}
std::string FacebookStandIn::videoThumbnailBody(const std::string& vid) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const Video* video = m_impl->findVideo(vid);
    return video ? m_impl->videoThumbBody(*video) : std::string();
}

// Replaces what was set for the kind, remaining uses included. A count of 2 hits the next two
// requests, a negative one all that follow until the fault is set anew.
void FacebookStandIn::setFault(Kind kind, Fault fault, int count) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->faults[kind] = {fault, count};
}
void FacebookStandIn::setRedirects(int count) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->redirects = count;
}
// None removes the entry, after which the item's normal address is given out again. Addresses a
// client has already received don't change.
void FacebookStandIn::setDeadLink(const std::string& key, DeadLink link) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (link == DeadLink::None)
        m_impl->deadLinks.erase(key);
    else
        m_impl->deadLinks[key] = link;
}
void FacebookStandIn::setRedirectToHttp(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->redirectToHttp = on;
}
void FacebookStandIn::setRedirectWithoutLocation(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->redirectWithoutLocation = on;
}
// Replaces the earlier hook; an empty function turns it off. It runs on the server's threads, so
// what it touches in the test needs its own protection.
void FacebookStandIn::setRequestHook(std::function<void(const Request&)> hook) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->hook = std::move(hook);
}

// Plays a replaced picture: version, type and time change together, so the address and the bytes
// differ from before. A jpg becomes a png and any other type becomes a jpg.
void FacebookStandIn::changePhoto(const std::string& pid) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (Album& album : m_impl->albums) {
        for (Photo& photo : album.photos) {
            if (photo.pid != pid) continue;
            ++photo.version;
            photo.modified += 3600;
            // An item whose type changes with its new version.
            photo.ext = photo.ext == "jpg" ? "png" : "jpg";
            // The album has to move along, or a query for albums modified since the last run would
            // miss the change. The maximum keeps it from going back. With modifiedMajor at 0 the
            // major time sent for the album follows.
            album.modified = std::max(album.modified, photo.modified);
        }
    }
}

// The type stays mp4; the version alters the bytes, and the time moves by an hour so that a query
// with a lower bound finds the video.
void FacebookStandIn::changeVideo(const std::string& vid) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (Video& video : m_impl->videos) {
        if (video.vid == vid) {
            ++video.version;
            video.updated += 3600;
        }
    }
}

// Photos keep their ids and times; the album alone counts as modified.
void FacebookStandIn::renameAlbum(const std::string& aid, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (Album& album : m_impl->albums) {
        if (album.aid == aid) {
            album.name = name;
            album.modified += 3600;
        }
    }
}

std::vector<FacebookStandIn::WallPost> FacebookStandIn::wallPosts() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->wallPosts;
}
void FacebookStandIn::setWallPosts(std::vector<WallPost> posts) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->wallPosts = std::move(posts);
}
std::vector<FacebookStandIn::User> FacebookStandIn::users() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->users;
}
void FacebookStandIn::setUsers(std::vector<User> users) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->users = std::move(users);
}
// Needs no lock, since the bytes follow from the name alone.
std::string FacebookStandIn::extraBody(const std::string& name) const { return Impl::extraBody(name); }
std::string FacebookStandIn::extraUrl(const std::string& name) const { return m_impl->extraUrl(name); }
// created stays as it was. As the stream is selected by creation time, a client finds the edit
// only when it asks for a span that still includes the post.
void FacebookStandIn::changePost(const std::string& postId) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (WallPost& post : m_impl->wallPosts) {
        if (post.postId == postId) {
            post.message += " (edited)";
            post.updated += 3600;
        }
    }
}
std::vector<FacebookStandIn::Message> FacebookStandIn::messages() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::vector<Message> out = m_impl->messages;
    // Fills in the port on the copy, so the test sees the address as it is served. The stored
    // messages keep the PORT mark, and before the first start() the number put in is 0.
    for (Message& m : out) {
        const auto at = m.videoUrl.find("PORT");
        if (at != std::string::npos) m.videoUrl.replace(at, 4, std::to_string(m_impl->port));
    }
    return out;
}
void FacebookStandIn::setMessages(std::vector<Message> messages) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->messages = std::move(messages);
}
std::vector<FacebookStandIn::Friend> FacebookStandIn::friends() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->friends;
}
void FacebookStandIn::setFriends(std::vector<Friend> friends) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->friends = std::move(friends);
}
// An empty name keeps the old one, so this can play a changed picture alone. A friend without a
// picture stays without one.
void FacebookStandIn::changeFriend(const std::string& uid, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (Friend& f : m_impl->friends) {
        if (f.uid != uid) continue;
        f.updated += 3600;
        if (!name.empty()) f.name = name;
        // The picture's bytes are derived from its name, so a new name such as v2_f21.jpg gives
        // both a new address and new content.
        if (!f.picture.empty()) f.picture = "v2_" + f.picture;
    }
}
std::vector<FacebookStandIn::Thread> FacebookStandIn::threads() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->threads;
}
void FacebookStandIn::setThreads(std::vector<Thread> threads) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->threads = std::move(threads);
}
void FacebookStandIn::setStreamCutOff(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->streamCutOff = on;
}

namespace {

// An edit of a photo's details: the photo and its album count as updated
// then, the album's major update stays.
void photoEdited(FacebookStandIn::Album& album, FacebookStandIn::Photo& photo) {
    // A created time of 0 is sent as modified - 100, which would shift with the edit. Storing the
    // value before modified changes holds it still.
    if (photo.created == 0) photo.created = photo.modified - 100;
    // 0 means "same as modified", so the old time is stored before modified moves on. For a first
    // album at 1300000500 whose first photo goes from 1300000400 to 1300004000, modified becomes
    // 1300004000 and the major time stays 1300000500.
    if (album.modifiedMajor == 0) album.modifiedMajor = album.modified;
    photo.modified += 3600;
    album.modified = std::max(album.modified, photo.modified);
}

}  // namespace

// The id may be that of an album, a photo or a video, and all three are looked through. The text
// becomes the description of an album or video and the caption of a photo. Versions stay, so media
// addresses and bytes are the same as before; an unknown id changes nothing.
void FacebookStandIn::editDetails(const std::string& id, const std::string& text) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (Album& album : m_impl->albums) {
        if (album.aid == id) {
            if (album.modifiedMajor == 0) album.modifiedMajor = album.modified;
            album.description = text;
            album.modified += 3600;
        }
        for (Photo& photo : album.photos) {
            if (photo.pid != id) continue;
            photo.caption = text;
            photoEdited(album, photo);
        }
    }
    for (Video& video : m_impl->videos) {
        if (video.vid != id) continue;
        video.description = text;
        video.updated += 3600;
    }
}

// Adds to the tags without looking for an equal one, so the same name given twice is sent twice.
void FacebookStandIn::tagPhoto(const std::string& pid, const std::string& name) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (Album& album : m_impl->albums) {
        for (Photo& photo : album.photos) {
            if (photo.pid != pid) continue;
            photo.tags.push_back(name);
            photoEdited(album, photo);
        }
    }
}

std::vector<FacebookStandIn::Request> FacebookStandIn::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->requests;
}

// Works on the copy that requests() returns and takes no lock itself; holding the mutex here would
// block that call.
std::vector<FacebookStandIn::Request> FacebookStandIn::queries(const std::string& table) const {
    std::vector<Request> out;
    // The blank at the end tells "photo" from "photo_tag". One is added to the query as well, so a
    // table name at its very end is found. A table named in an inner select counts too, so a
    // thread query can also be found under "message".
    const std::string needle = "from " + Poco::toLower(table) + " ";
    for (const Request& r : requests()) {
        const std::string lower = Poco::toLower(r.query) + " ";
        if (lower.find(needle) != std::string::npos) out.push_back(r);
    }
    return out;
}

int FacebookStandIn::mediaRequests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->mediaRequests;
}

// Forgets the records and the counter together. Faults, redirects and data stay, so a test can
// clear between two runs and count the second one alone.
void FacebookStandIn::clearRequests() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->requests.clear();
    m_impl->mediaRequests = 0;
}

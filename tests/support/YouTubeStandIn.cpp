/*
 * Plays a video site and its account service over HTTPS on one loopback port, told apart by host
 * name: sign-in by token or by web form, a paged Atom feed of uploads, thumbnails, a page of the
 * account's videos and MP4 downloads. Server threads pass each request to Impl::handle, which
 * records it, runs the test's hook and answers by path from state shared under one mutex. The
 * public setters change that state from the test's thread, so a switch takes effect for requests
 * handled after it. The web sign-in runs as a chain: password form, one-use ticket, session
 * cookie, then the pages that need the cookie.
 */
#include "YouTubeStandIn.h"

#include "LoopbackTls.h"
#include "OversizedBody.h"
#include "SampleMedia.h"
#include "StandInServer.h"

#include <Poco/DateTime.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/ThreadPool.h>
#include <Poco/Timestamp.h>
#include <Poco/URI.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

using namespace Poco::Net;

namespace {

// Finds the first parameter of that name in a query or form body and decodes its value:
// "page=2&x=1" asked for "page" gives "2". Names are compared as sent, without decoding. An absent
// parameter and an empty one both give an empty string, so callers cannot tell them apart.
std::string queryValue(const std::string& query, const std::string& name) {
    std::size_t start = 0;
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) return sample::formDecode(eq == std::string::npos ? "" : pair.substr(eq + 1));
        start = end + 1;
    }
    return {};
}

// Looks a cookie up in a Cookie header: in "a=1; LOGIN_INFO=ST1" the pieces are cut at ';' and the
// space before the second name is dropped, so "LOGIN_INFO" gives "ST1". The value is returned as
// sent, without decoding.
std::string cookieValue(const std::string& header, const std::string& name) {
    std::size_t start = 0;
    while (start < header.size()) {
        std::size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(start, end - start);
        while (!pair.empty() && pair[0] == ' ') pair.erase(0, 1);
        const auto eq = pair.find('=');
        if (eq != std::string::npos && pair.substr(0, eq) == name) return pair.substr(eq + 1);
        start = end + 1;
    }
    return {};
}

std::string timeText(std::int64_t seconds) {
    return sample::isoTime(Poco::DateTime(Poco::Timestamp::fromEpochTime(static_cast<std::time_t>(seconds))));
}

std::string page(const std::string& body) { return "<!DOCTYPE html><html><body>" + body + "</body></html>"; }

}  // namespace

// Holds the server and everything it answers from. The helpers that read the shared state (find,
// feedPage, myVideosPage) take no lock themselves; the caller must hold the mutex.
class YouTubeStandIn::Impl {
public:
    Options options;
    TempDir certs;
    Poco::Net::Context::Ptr context;
    std::unique_ptr<SecureServerSocket> socket;
    // Between 2 and 16 threads, so a request that is held or slowed down leaves others free to
    // answer.
    Poco::ThreadPool pool{2, 16};
    std::unique_ptr<HTTPServer> server;
    int port = 0;

    // Guards the lists, counters and switches below. It is not recursive: code that holds it must
    // not call a public method that takes it again.
    mutable std::mutex mutex;
    OversizedBodies oversized;
    OversizedBodies oversizedVideos;
    // By video id: how many declared-length video answers have finished sending, counted after the
    // send returns.
    std::map<std::string, int> oversizedVideoAnswersEnded;
    std::vector<Video> videos;
    std::vector<Request> requests;
    // By feed page number, counted from 1: how many more requests for that page answer 500.
    std::map<int, int> feed500;
    NextLink nextLink = NextLink::Normal;
    bool thumbnail404 = false;
    bool thumbnailShort = false;
    bool signInCut = false;
    DownloadReply downloadReply = DownloadReply::Video;
    int downloadStatus = 0;
    // Empty means that downloadStatus applies to every video.
    std::string downloadStatusId;
    std::set<std::string> thumbnails404;
    std::map<std::string, DeadLink> deadThumbnails;  // by video id
    std::string silentPath;
    bool closing = false;
    std::condition_variable silence;
    // Alerts still to show. The videos page and the downloads draw on the same count, so with 2
    // set, one view of the page and one download can use it up.
    int limitAlerts = 0;
    std::set<std::string> restricted;
    bool linkElements = true;
    int downloadDelay = 0;
    // Put before the path of the download links; when empty, the links are relative to the page.
    std::string linkOrigin;
    bool continueToOther = false;
    // 0 leaves the token sign-in to the credential check; another value is answered with
    // signInBody whatever was sent.
    int signInStatus = 0;
    std::string signInBody;
    bool signInPageOnOther = false;
    std::string other() const { return "https://evil.localhost:" + std::to_string(port); }
    std::function<void(const Request&)> hook;
    // Tickets given out by the password form and not yet used. /signin removes a ticket and adds a
    // session for it.
    std::set<std::string> tickets;
    std::set<std::string> sessions;
    // Numbers both tickets and granted sessions, so it must only ever grow for their names to stay
    // distinct.
    int nextTicket = 1;

    // Site and account share the port and differ only in host name, which makes them separate
    // hosts for a client's cookies.
    std::string site() const { return "https://127.0.0.1:" + std::to_string(port); }
    std::string account() const { return "https://localhost:" + std::to_string(port); }

    // The pointer leads into the videos vector, which setVideos replaces, so it may be used only
    // while the mutex is held.
    const Video* find(const std::string& id) const {
        for (const Video& v : videos)
            if (v.id == id) return &v;
        return nullptr;
    }

    // Without a length the reply is marked as not kept alive, because the closing of the
    // connection is then what tells the client where the body ends.
    void send(HTTPServerResponse& response, int status, const std::string& type, const std::string& body,
              bool withLength = true) {
        response.setStatus(static_cast<HTTPResponse::HTTPStatus>(status));
        if (!type.empty()) response.setContentType(type);
        if (withLength) {
            response.setContentLength(static_cast<std::streamsize>(body.size()));
        } else {
            response.setKeepAlive(false);
        }
        std::ostream& out = response.send();
        out << body;
    }

    void redirect(HTTPServerResponse& response, const std::string& location, const std::string& cookie = {}) {
        response.setStatus(HTTPResponse::HTTP_FOUND);
        response.set("Location", location);
        if (!cookie.empty()) response.set("Set-Cookie", cookie);
        response.setContentLength(0);
        response.send();
    }

    // Builds one feed page, counted from 1. With 5 videos and a page size of 2, page 2 starts at
    // index 2 and links to page 3, since 4 < 5; page 3 starts at index 4 and has no next link,
    // since 6 is not below 5. A page past the end is a feed without entries.
    std::string feedPage(int pageNumber) {
        std::string xml =
            "<?xml version='1.0' encoding='UTF-8'?><feed xmlns='http://www.w3.org/2005/Atom' "
            "xmlns:media='http://search.yahoo.com/mrss/' xmlns:yt='http://gdata.youtube.com/schemas/2007' "
            "xmlns:app='http://www.w3.org/2007/app'><title>Uploads</title>";
        // At least 1, since a size of 0 would give empty pages that link onward without end.
        const int size = std::max(1, options.pageSize);
        const int first = (pageNumber - 1) * size;
        const bool more = first + size < static_cast<int>(videos.size());
        const std::string feed = account() + "/feeds/api/users/default/uploads";
        const std::string nextHref = feed + "?page=" + std::to_string(pageNumber + 1);
        // A self-link is written on the last page too, so a client that follows it never reaches
        // an end by itself. The other kinds appear only where a further page exists.
        if (more || nextLink == NextLink::Self) {
            std::string href = nextHref;
            // The page's own address, as it was asked for.
            if (nextLink == NextLink::Self)
                href = pageNumber == 1 ? feed : feed + "?page=" + std::to_string(pageNumber);
            if (nextLink == NextLink::Foreign)
                href = "https://foreign.invalid/feeds?page=" + std::to_string(pageNumber + 1);
            // Only the order of the attributes differs, which matters to a reader that expects
            // href in last place.
            if (nextLink == NextLink::SecondAttribute)
                xml += "<link rel='next' href='" + sample::xmlEscape(href) + "' type='application/atom+xml'/>";
            else
                xml += "<link rel='next' type='application/atom+xml' href='" + sample::xmlEscape(href) + "'/>";
        }
        for (int i = first; i < first + size && i < static_cast<int>(videos.size()); ++i) {
            const Video& v = videos[static_cast<std::size_t>(i)];
            xml += "<entry><id>tag:youtube.com,2008:video:" + sample::xmlEscape(v.id) + "</id>";
            xml += "<published>" + timeText(v.published) + "</published><updated>" + timeText(v.updated) + "</updated>";
            xml += "<link rel='alternate' type='text/html' href='" + sample::xmlEscape(site() + "/watch?v=" + v.id) +
                   "'/>";
            xml += "<title>" + sample::xmlEscape(v.title) + "</title>";
            if (!v.state.empty()) xml += "<app:control><yt:state name='" + v.state + "'/></app:control>";
            xml += "<media:group><media:description>" + sample::xmlEscape(v.description) +
                   "</media:description><media:keywords>" + sample::xmlEscape(v.keywords) + "</media:keywords>";
            std::string escapedId;
            // The id is percent-encoded for the URL first, and the whole URL is then escaped for
            // XML. The two escapes serve different layers, so neither replaces the other.
            Poco::URI::encode(v.id, "&=?#%/", escapedId);
            const auto dead = deadThumbnails.find(v.id);
            const std::string thumbnailSite =
                dead_links::origin(dead == deadThumbnails.end() ? DeadLink::None : dead->second, site());
            xml += "<media:thumbnail url='" + sample::xmlEscape(thumbnailSite + "/vi/" + escapedId + "/default.jpg") +
                   "' height='90' width='120'/>";
            xml += "<yt:duration seconds='12'/><yt:videoid>" + sample::xmlEscape(v.id) + "</yt:videoid>";
            xml += "</media:group></entry>";
        }
        return xml + "</feed>";
    }

    // The alert stands before the sign-in check, so a visitor without a session sees it as well. A
    // signed-in visitor gets one block per video, whose id is "vm-video-" and the video's id.
    std::string myVideosPage(bool signedIn, bool alert) {
        std::string html;
        if (alert) html += "<div class='yt-alert-error'><a href='/t/download_limit?code=56100'>Limit</a></div>";
        if (!signedIn) return page(html + "<p>Please sign in</p>");
        for (const Video& v : videos) {
            html += "<div id='vm-video-" + sample::xmlEscape(v.id) + "'><div class='ytg-box'><a href='" +
                    sample::xmlEscape("/watch?v=" + v.id) + "'>" + sample::xmlEscape(v.title) + "</a>";
            // The address sits in the href of a span, not of a link element: third list item
            // inside the fourth button. A client that searches by position depends on this
            // nesting, so keep it when editing the markup.
            if (linkElements) {
                html +=
                    "<div class='yt-uix-button-group'><button>Edit</button><button>Info</button>"
                    "<button>More</button><button><ul><li>A</li><li>B</li><li><span href='" +
                    sample::xmlEscape(linkOrigin + "/download_my_video?v=" + v.id) +
                    "'>Download MP4</span></li></ul></button></div>";
            }
            html += "</div></div>";
        }
        return page(html);
    }

    // Answers one request on a pool thread. The order of the checks decides which switch wins when
    // several are set, so a new case has to be placed with that in mind.
    void handle(HTTPServerRequest& request, HTTPServerResponse& response) {
        const Poco::URI uri(request.getURI());
        Request r;
        r.method = request.getMethod();
        r.host = request.getHost();
        r.path = uri.getPath();
        r.query = uri.getRawQuery();
        r.authorization = request.get("Authorization", "");
        r.cookie = request.get("Cookie", "");
        r.userAgent = request.get("User-Agent", "");
        if (request.getMethod() == "POST") Poco::StreamCopier::copyToString(request.stream(), r.body);
        std::function<void(const Request&)> requestHook;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.push_back(r);
            requestHook = hook;
        }
        if (requestHook) requestHook(r);
        std::unique_lock<std::mutex> lock(mutex);
        if (!silentPath.empty() && r.path == silentPath) {
            // Held until released; bounded so a forgotten switch cannot hang a test run.
            silence.wait_for(lock, std::chrono::seconds(60), [this, &r] { return closing || silentPath != r.path; });
            if (closing) return;
        }
        const std::string session = cookieValue(r.cookie, "LOGIN_INFO");
        // Worked out after any silent wait, so a session granted while the request was held
        // already counts. A cookie with an unknown value is the same as none.
        const bool signedIn = !session.empty() && sessions.count(session) != 0;

        if (r.path == "/accounts/ClientLogin" && r.method == "POST" && signInStatus != 0) {
            send(response, signInStatus, "text/plain", signInBody);
            return;
        }
        if (r.path == "/accounts/ClientLogin" && r.method == "POST") {
            const bool ok = queryValue(r.body, "Email") == options.account &&
                            queryValue(r.body, "Passwd") == options.password &&
                            queryValue(r.body, "service") == "youtube";
            const std::string granted = "SID=StandInSid\nLSID=StandInLsid\nAuth=" + options.token + "\n";
            // Declares the full length but leaves out the last six bytes: the final newline and
            // the five characters before it. The connection is not kept alive, so the client meets
            // an early end instead of waiting for the rest.
            if (ok && signInCut) {
                response.setStatus(HTTPResponse::HTTP_OK);
                response.setContentType("text/plain");
                response.setContentLength(static_cast<std::streamsize>(granted.size()));
                response.setKeepAlive(false);
                response.send() << granted.substr(0, granted.size() - 6);
            } else if (ok)
                send(response, 200, "text/plain", granted);
            else
                send(response, 403, "text/plain", "Error=BadAuthentication\n");
            return;
        }
        if (r.path == "/feeds/api/users/default/uploads") {
            // The whole header has to match. This comes before the failure count below, so a
            // request with a wrong token does not use up one of the page's 500 answers.
            if (r.authorization != "GoogleLogin auth=" + options.token) {
                send(response, 401, "text/plain", "Token invalid");
                return;
            }
            const std::string p = queryValue(r.query, "page");
            // A missing page is page 1. Text that is not a number reads as 0, and it and negative
            // numbers are raised to 1.
            const int number = p.empty() ? 1 : std::max(1, std::atoi(p.c_str()));
            auto failing = feed500.find(number);
            if (failing != feed500.end() && failing->second > 0) {
                --failing->second;
                send(response, 500, "text/plain", "Internal error");
                return;
            }
            send(response, 200, "application/atom+xml; charset=UTF-8", feedPage(number));
            return;
        }
        // Matches paths that start with "/vi/". In "/vi/Yt1-aB_c/default.jpg" the next slash is at
        // index 12, so 12 - 4 = 8 characters are taken from index 4: the id "Yt1-aB_c". Without a
        // second slash the rest of the path is taken.
        if (r.path.rfind("/vi/", 0) == 0) {
            std::string id;
            Poco::URI::decode(r.path.substr(4, r.path.find('/', 4) - 4), id);
            // An unknown id is turned away here, which is what lets the next step use the result
            // of find without a check.
            if (thumbnail404 || thumbnails404.count(id) != 0 || find(id) == nullptr) {
                send(response, 404, "text/html", page("Not found"));
                return;
            }
            const std::string body = sample::makeJpeg(find(id)->seed + "-thumb", 600);
            if (oversized.declared(id)) {
                // The body is ready, and sending a large declared length can take long; with the
                // mutex held, other requests and the test's own calls would stand still for that
                // time.
                lock.unlock();
                oversized.send(id, response, "image/jpeg", body);
                return;
            }
            // Promises 100 bytes more than are sent and then ends the connection, so the picture
            // data is whole but the transfer is not.
            if (thumbnailShort) {
                response.setStatus(HTTPResponse::HTTP_OK);
                response.setContentType("image/jpeg");
                response.setContentLength(static_cast<std::streamsize>(body.size() + 100));
                response.setKeepAlive(false);
                response.send() << body;
                return;
            }
            send(response, 200, "image/jpeg", body);
            return;
        }
        // Requests that already name the other host are let through to the form below; otherwise
        // the redirect would lead back to itself for ever.
        if (r.path == "/ServiceLogin" && signInPageOnOther && r.host.rfind("evil.localhost", 0) != 0) {
            redirect(response, other() + "/ServiceLogin?" + r.query);
            return;
        }
        if (r.path == "/ServiceLogin") {
            const std::string next = queryValue(r.query, "continue");
            send(response, 200, "text/html; charset=utf-8",
                 page("<form id='gaia_loginform' method='post' action='/ServiceLoginAuth'>"
                      "<input type='hidden' name='continue' value='" +
                      sample::xmlEscape(next) + "'><input name='Email'><input type='password' name='Passwd'></form>"));
            return;
        }
        if (r.path == "/ServiceLoginAuth" && r.method == "POST") {
            // A wrong password answers 200 with a page that has no form, so a client has to judge
            // by the content and not by the status.
            if (queryValue(r.body, "Email") != options.account || queryValue(r.body, "Passwd") != options.password) {
                send(response, 200, "text/html", page("<p>Wrong password</p>"));
                return;
            }
            const std::string ticket = "T" + std::to_string(nextTicket++);
            tickets.insert(ticket);
            // The ticket is appended with '&', so the address given as "continue" is expected to
            // have a query already.
            std::string next = queryValue(r.body, "continue") + "&ticket=" + ticket;
            if (continueToOther) next = other() + "/signin?action_handle_signin=true&ticket=" + ticket;
            std::string encoded;
            // Encoding '&', '=' and '?' keeps the ticket inside the single "continue" value; left
            // bare, "&ticket=T1" would become a parameter of /CheckCookie itself.
            Poco::URI::encode(next, "!#$&'()*+,/:;=?@[]%", encoded);
            redirect(response, account() + "/CheckCookie?continue=" + encoded);
            return;
        }
        // A plain page without a redirect: the client has to take the next address from "continue"
        // itself.
        if (r.path == "/CheckCookie") {
            send(response, 200, "text/html", page("<p>Checking</p>"));
            return;
        }
        if (r.path == "/signin") {
            const std::string ticket = queryValue(r.query, "ticket");
            // Erasing both checks and spends the ticket, so using the same one again gives 403.
            if (tickets.erase(ticket) == 0) {
                send(response, 403, "text/html", page("<p>No ticket</p>"));
                return;
            }
            // Ticket "T1" gives session "ST1". The cookie names no domain, so a client keeps it
            // for the host that answered this request.
            const std::string id = "S" + ticket;
            sessions.insert(id);
            redirect(response, site() + "/", "LOGIN_INFO=" + id + "; Path=/; Secure; HttpOnly");
            return;
        }
        if (r.path == "/") {
            send(response, 200, "text/html", page("<p>Home</p>"));
            return;
        }
        if (r.path == "/my_videos" || r.path == "/my_videos/") {
            const bool alert = limitAlerts > 0;
            if (alert) --limitAlerts;
            send(response, 200, "text/html; charset=utf-8", myVideosPage(signedIn, alert));
            return;
        }
        if (r.path == "/download_my_video") {
            const std::string id = queryValue(r.query, "v");
            const Video* video = find(id);
            if (!signedIn || video == nullptr) {
                send(response, 403, "text/html", page("<p>Forbidden</p>"));
                return;
            }
            // The alert arrives with status 200 in place of the video, as HTML without a length,
            // and this check comes before those for restricted videos and set statuses.
            if (limitAlerts > 0) {
                --limitAlerts;
                send(response, 200, "text/html", page("<div class='yt-alert-error'><a href='/t?c=56100'>x</a></div>"),
                     false);
                return;
            }
            if (restricted.count(id) != 0) {
                redirect(response, site() + "/my_videos?restricted=" + id);
                return;
            }
            if (downloadStatus != 0 && (downloadStatusId.empty() || downloadStatusId == id)) {
                send(response, downloadStatus, "text/plain", "Error " + std::to_string(downloadStatus));
                return;
            }
            const std::string body = sample::makeMp4(video->seed, video->size);
            if (oversizedVideos.declared(id)) {
                lock.unlock();
                oversizedVideos.send(id, response, "video/mp4", body);
                // The first lock was given up before sending, so the mutex can be taken again
                // here. Counting after the send lets a test wait until the server has finished
                // with the answer.
                std::lock_guard<std::mutex> ended(mutex);
                ++oversizedVideoAnswersEnded[id];
                return;
            }
            // Only the HTML kinds are answered here. The others go on to the video below and
            // differ just in their headers.
            switch (downloadReply) {
                case DownloadReply::Html:
                    send(response, 200, "text/html", page("<p>Download MP4 refused</p>"), false);
                    return;
                case DownloadReply::HtmlWithLength:
                    send(response, 200, "text/html", page("<p>refused</p>"));
                    return;
                case DownloadReply::HtmlCharset:
                    send(response, 200, "text/html; charset=utf-8", page("<p>refused</p>"));
                    return;
                default:
                    break;
            }
            response.setStatus(HTTPResponse::HTTP_OK);
            response.setContentType("video/mp4");
            // The status stays 200 although a range is named: a body of 2048 bytes gives "bytes
            // 0-2047/2048", which is the whole file.
            if (downloadReply == DownloadReply::ContentRange) {
                response.setContentLength(static_cast<std::streamsize>(body.size()));
                response.set("Content-Range",
                             "bytes 0-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size()));
            } else if (downloadReply == DownloadReply::NoLength) {
                response.setKeepAlive(false);
            } else {
                response.setContentLength(static_cast<std::streamsize>(body.size()));
            }
            // Copied while the mutex is held, since the sending below runs without it. A later
            // setDownloadDelay therefore does not change a download that is under way.
            const int delay = downloadDelay;
            lock.unlock();
            std::ostream& out = response.send();
            // Sends in pieces of at most 65536 bytes, so 100000 bytes go as 65536 and 34464. The
            // stream's state is tested each round, which ends the loop once writing has failed.
            for (std::size_t at = 0; at < body.size() && out; at += 65536) {
                out.write(body.data() + at,
                          static_cast<std::streamsize>(std::min<std::size_t>(65536, body.size() - at)));
                if (delay > 0) {
                    // Pushes the piece out before the pause; otherwise it could wait in the
                    // stream's buffer and the client would not see the slow pace.
                    out.flush();
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                }
            }
            return;
        }
        // Also reached by a known path asked with the wrong method, such as a GET of
        // /accounts/ClientLogin, and by the /watch links that the pages contain.
        send(response, 404, "text/html", page("<p>Not found</p>"));
    }
};

YouTubeStandIn::YouTubeStandIn() : YouTubeStandIn(Options{}) {}

// Makes the videos, then the certificates, the socket and the server. Starting the server comes
// last, because from then on handle may run on other threads and reads the options, the port and
// the videos.
YouTubeStandIn::YouTubeStandIn(Options options) : m_impl(std::make_unique<Impl>()) {
    m_impl->options = options;
    const std::int64_t base = 1300000000;  // March 2011
    for (int v = 0; v < options.videos; ++v) {
        Video video;
        video.id = "Yt" + std::to_string(v + 1) + "-aB_c";
        video.title = "Clip " + std::to_string(v + 1);
        // Videos are an hour apart and each is updated ten minutes after it was published: the
        // second has 1300003600 and 1300004200. Higher indexes are newer.
        video.published = base + v * 3600;
        video.updated = base + v * 3600 + 600;
        video.description = "Clip number " + std::to_string(v + 1);
        video.keywords = "holiday, beach,sun";
        video.seed = video.id + "-1";
        // With no size set, each video is 100 bytes longer than the one before (2048, 2148, 2248),
        // so a mix-up between two shows in the length.
        video.size = options.videoBytes > 0 ? options.videoBytes : 2048 + static_cast<std::size_t>(v) * 100;
        m_impl->videos.push_back(video);
    }
    // Each group of untidy titles needs enough videos to hold it; with fewer than six, the option
    // changes nothing here.
    if (options.untidy && m_impl->videos.size() >= 6) {
        std::string longTitle;
        // 90 characters of three bytes each make 270 bytes, more than the 255 that common Linux
        // file systems allow in a file name.
        for (int i = 0; i < 90; ++i) longTitle += "\xE6\x97\xA5";
        m_impl->videos[0].title = "Holiday clip";
        m_impl->videos[1].title = "SUNSET.MOV";
        m_impl->videos[2].title = "\xC3\x84rger \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC";
        m_impl->videos[3].title = longTitle;
        // The same title as the first video, so two downloads ask for one name.
        m_impl->videos[4].title = "Holiday clip";
        m_impl->videos[5].title = "Party.avi";
    }
    if (options.untidy && m_impl->videos.size() >= 8) {
        // The site's own extension, upper case, twice.
        m_impl->videos[6].title = "clip.MP4";
        m_impl->videos[7].title = "clip.MP4";
    }
    if (options.untidy && m_impl->videos.size() >= 11) {
        // Titles that would name hidden files: a path up and out, a leading
        // dot, the site's extension alone.
        m_impl->videos[8].title = "../../escape";
        m_impl->videos[9].title = ".hidden";
        m_impl->videos[10].title = ".mp4";
    }
    makeTestCertificates(m_impl->certs.path(), "YouTube Stand-in CA");
    // One certificate covers all three host names, so the site, the account service and the other
    // host can share a single socket.
    makeServerCertificate(m_impl->certs.path(), "hosts", "127.0.0.1", "IP:127.0.0.1,DNS:localhost,DNS:evil.localhost");
    m_impl->context =
        new Poco::Net::Context(Poco::Net::Context::SERVER_USE, (m_impl->certs.path() / "hosts.key").string(),
                               (m_impl->certs.path() / "hosts.pem").string(), "", Poco::Net::Context::VERIFY_NONE);
    // Port 0 lets the system choose a free port, which is read back on the next line because every
    // address handed out contains it.
    m_impl->socket = std::make_unique<SecureServerSocket>(SocketAddress("127.0.0.1", 0), 64, m_impl->context);
    m_impl->port = m_impl->socket->address().port();
    // The handler keeps a plain pointer. It stays valid because the destructor stops the server
    // before m_impl is destroyed.
    Impl* impl = m_impl.get();
    m_impl->server = makeStandInServer(
        [impl](HTTPServerRequest& request, HTTPServerResponse& response) { impl->handle(request, response); },
        m_impl->pool, *m_impl->socket, 16, 64);
    m_impl->server->start();
}

// Wakes a request held on the silent path before stopping the server; it would otherwise stay for
// the rest of its 60 seconds. The mutex is released first, since the woken handler needs it to go
// on.
YouTubeStandIn::~YouTubeStandIn() {
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->closing = true;
    }
    m_impl->silence.notify_all();
    stopStandInServer(*m_impl->server);
}

// Returned without the lock, as the options are not changed after construction.
const YouTubeStandIn::Options& YouTubeStandIn::options() const { return m_impl->options; }
std::string YouTubeStandIn::siteOrigin() const { return m_impl->site(); }
std::string YouTubeStandIn::accountOrigin() const { return m_impl->account(); }
std::string YouTubeStandIn::signInUrl() const { return accountOrigin() + "/accounts/ClientLogin"; }
std::string YouTubeStandIn::feedUrl() const { return accountOrigin() + "/feeds/api/users/default/uploads"; }
std::filesystem::path YouTubeStandIn::caFile() const { return m_impl->certs.path() / "ca.pem"; }
// Uses the id as it is and names the live site, whereas the feed percent-encodes the id and may
// name a dead address.
std::string YouTubeStandIn::thumbnailUrl(const std::string& id) const {
    return siteOrigin() + "/vi/" + id + "/default.jpg";
}

std::vector<YouTubeStandIn::Video> YouTubeStandIn::videos() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->videos;
}

// Replaces the list only; switches and counts kept by video id stay and apply to a new video with
// the same id.
void YouTubeStandIn::setVideos(std::vector<Video> videos) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->videos = std::move(videos);
}

void YouTubeStandIn::touchVideo(const std::string& id, std::int64_t updated, const std::string& title) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    for (Video& v : m_impl->videos) {
        if (v.id != id) continue;
        v.updated = updated;
        // The seed feeds both the video and the thumbnail generator, so lengthening it gives both
        // new content while the video's size stays the same. An empty title keeps the present one.
        v.seed += "+";
        if (!title.empty()) v.title = title;
    }
}

// Generates the body from the seed and size just as the download does, so a test can compare the
// two. Switches that alter replies are not considered, and an unknown id gives an empty string.
std::string YouTubeStandIn::videoBody(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const Video* v = m_impl->find(id);
    return v == nullptr ? std::string() : sample::makeMp4(v->seed, v->size);
}

std::string YouTubeStandIn::thumbnailBody(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const Video* v = m_impl->find(id);
    return v == nullptr ? std::string() : sample::makeJpeg(v->seed + "-thumb", 600);
}

// Opens a session without the sign-in pages. The result is the value to send in the LOGIN_INFO
// cookie; the "S-granted-" prefix keeps it apart from sessions made from tickets, such as "ST1".
std::string YouTubeStandIn::grantSession() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const std::string id = "S-granted-" + std::to_string(m_impl->nextTicket++);
    m_impl->sessions.insert(id);
    return id;
}

std::vector<YouTubeStandIn::Request> YouTubeStandIn::requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->requests;
}

// Takes no lock of its own, because requests() locks and returns a copy. The path must match
// exactly and has no query in it.
std::vector<YouTubeStandIn::Request> YouTubeStandIn::requestsTo(const std::string& path) const {
    std::vector<Request> out;
    for (const Request& r : requests())
        if (r.path == path) out.push_back(r);
    return out;
}

void YouTubeStandIn::clearRequests() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->requests.clear();
}

void YouTubeStandIn::setFeed500(int page, int times) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->feed500[page] = times;
}
void YouTubeStandIn::setNextLink(NextLink kind) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->nextLink = kind;
}
void YouTubeStandIn::setThumbnail404(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->thumbnail404 = on;
}
void YouTubeStandIn::setDeclaredThumbnailLength(const std::string& id, std::uint64_t bytes) {
    m_impl->oversized.declare(id, bytes);
}
std::uint64_t YouTubeStandIn::thumbnailBytesSent(const std::string& id) const { return m_impl->oversized.sent(id); }
void YouTubeStandIn::setDeclaredVideoLength(const std::string& id, std::uint64_t bytes) {
    m_impl->oversizedVideos.declare(id, bytes);
}
std::uint64_t YouTubeStandIn::videoBytesSent(const std::string& id) const { return m_impl->oversizedVideos.sent(id); }
int YouTubeStandIn::videoAnswersEnded(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Looks up without operator[], which would add an entry and cannot be used in a const method.
    auto it = m_impl->oversizedVideoAnswersEnded.find(id);
    return it == m_impl->oversizedVideoAnswersEnded.end() ? 0 : it->second;
}
void YouTubeStandIn::setSignInCut(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->signInCut = on;
}

void YouTubeStandIn::setThumbnailShort(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->thumbnailShort = on;
}
void YouTubeStandIn::setDownloadReply(DownloadReply reply) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->downloadReply = reply;
}
void YouTubeStandIn::setDownloadStatus(int status, const std::string& id) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->downloadStatus = status;
    m_impl->downloadStatusId = id;
}
void YouTubeStandIn::setSilentPath(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->silentPath = path;
    }
    // Wakes every held request to check its path again: one whose path is no longer the silent one
    // is answered, and an empty path releases them all.
    m_impl->silence.notify_all();
}
void YouTubeStandIn::setDeadThumbnail(const std::string& id, DeadLink link) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (link == DeadLink::None)
        m_impl->deadThumbnails.erase(id);
    else
        m_impl->deadThumbnails[id] = link;
}

void YouTubeStandIn::setThumbnail404For(const std::string& id, bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (on)
        m_impl->thumbnails404.insert(id);
    else
        m_impl->thumbnails404.erase(id);
}
void YouTubeStandIn::setLimitAlerts(int n) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->limitAlerts = n;
}
void YouTubeStandIn::setRestricted(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // Adds to the set, so several videos can be restricted by repeated calls.
    m_impl->restricted.insert(id);
}
void YouTubeStandIn::setLinkElements(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->linkElements = on;
}
void YouTubeStandIn::setDownloadDelay(int milliseconds) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->downloadDelay = milliseconds;
}
void YouTubeStandIn::setSignInReply(int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->signInStatus = status;
    m_impl->signInBody = body;
}
std::string YouTubeStandIn::otherOrigin() const { return m_impl->other(); }
void YouTubeStandIn::setContinueToOtherHost(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->continueToOther = on;
}
void YouTubeStandIn::setSignInPageOnOtherHost(bool on) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->signInPageOnOther = on;
}
void YouTubeStandIn::setDownloadLinkOrigin(const std::string& origin) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->linkOrigin = origin;
}
// A request that copied the earlier hook before this call may still run it afterwards, so whatever
// that hook refers to has to live on until such requests are done.
void YouTubeStandIn::setRequestHook(std::function<void(const Request&)> hook) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->hook = std::move(hook);
}

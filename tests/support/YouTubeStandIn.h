#pragma once
#include "DeadLinks.h"
// A loopback stand-in for the YouTube service on 127.0.0.1 over HTTPS (a
// throw-away CA made at start): the account sign-in (ClientLogin reply lines
// SID, LSID, Auth; a refusal without "Auth="), the uploads feed as Atom pages
// with next links (attributes rel, type, href), JPEG thumbnails, and the
// video site: a sign-in form page that sets a session through "?continue="
// redirections, "my_videos" pages with or without the download link
// elements, and "/download_my_video?v=" serving MP4 bodies only with the
// session cookie (a video's may declare far more bytes than it sends).
// "https://localhost:<port>" is the account host, "https://127.0.0.1:<port>"
// the site. Every request is recorded.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class YouTubeStandIn {
public:
    struct Video {
        std::string id;
        std::string title;
        std::int64_t published = 0;  // seconds since 1970, UTC
        std::int64_t updated = 0;
        std::string description;
        std::string keywords;
        std::string state;  // "" or a yt:state name
        std::size_t size = 2048;
        std::string seed;  // the body's; changing it changes the served bytes
    };

    struct Options {
        std::string account = "user@stand-in.example";
        std::string password = "p&ss=w+rd%";
        std::string token = "DQAAAStandInAuthTokenForYouTube";
        int videos = 3;
        int pageSize = 2;
        // Titles as people write them: no extension, an upper-case one,
        // non-ASCII, over 255 bytes, two alike, one whose type changes; from
        // eight videos on also two alike with an upper-case ".MP4"; from
        // eleven on titles that would name hidden files ("../../escape",
        // ".hidden", ".mp4").
        bool untidy = false;
        // Every video body's size (0: a few KB each).
        std::size_t videoBytes = 0;
    };

    struct Request {
        std::string method;
        std::string host;  // as sent in the Host header
        std::string path;
        std::string query;
        std::string body;
        std::string authorization;
        std::string cookie;
        std::string userAgent;
    };

    enum class NextLink { Normal, Self, Foreign, SecondAttribute };
    enum class DownloadReply { Video, Html, HtmlWithLength, HtmlCharset, ContentRange, NoLength };

    explicit YouTubeStandIn(Options options);
    YouTubeStandIn();
    ~YouTubeStandIn();
    YouTubeStandIn(const YouTubeStandIn&) = delete;
    YouTubeStandIn& operator=(const YouTubeStandIn&) = delete;

    const Options& options() const;
    std::string siteOrigin() const;     // https://127.0.0.1:<port>
    std::string accountOrigin() const;  // https://localhost:<port>
    std::string signInUrl() const;
    std::string feedUrl() const;
    std::filesystem::path caFile() const;
    std::string thumbnailUrl(const std::string& id) const;

    std::vector<Video> videos() const;
    void setVideos(std::vector<Video> videos);
    // Changes a video's updated time (and body seed, title when given).
    void touchVideo(const std::string& id, std::int64_t updated, const std::string& title = {});
    // The bytes served for the video and its thumbnail now.
    std::string videoBody(const std::string& id) const;
    std::string thumbnailBody(const std::string& id) const;

    // A signed-in site session, as the web sign-in grants it: the value of
    // the "LOGIN_INFO" cookie.
    std::string grantSession();

    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(const std::string& path) const;
    void clearRequests();

    // ---- switches ----
    void setFeed500(int page, int times);  // page (1-based) answers 500 that often
    void setNextLink(NextLink kind);
    void setThumbnail404(bool on);
    // Only this video's thumbnail answers 404 (until cleared with on false).
    void setThumbnail404For(const std::string& id, bool on);
    // The feed lists the video's thumbnail at a dead address: on a host that
    // does not resolve or a port that refuses. DeadLink::None lists it here.
    void setDeadThumbnail(const std::string& id, DeadLink link);
    void setThumbnailShort(bool on);  // declares more bytes than it sends
    // The video's thumbnail answers declare that many bytes (its real bytes
    // first, then padding); they are sent until the client goes away, at
    // most OversizedBodies::kCap of them (then the body is cut).
    void setDeclaredThumbnailLength(const std::string& id, std::uint64_t bytes);
    // Body bytes of the thumbnail's declared-length answers that went out.
    std::uint64_t thumbnailBytesSent(const std::string& id) const;
    // The same for the video's downloads (its MP4 bytes first): the site
    // announces a file far larger than it sends.
    void setDeclaredVideoLength(const std::string& id, std::uint64_t bytes);
    std::uint64_t videoBytesSent(const std::string& id) const;
    // How many of those answers have ended (the client gone or the body cut).
    int videoAnswersEnded(const std::string& id) const;
    // A granted sign-in's reply ends (with its connection) a few bytes before
    // its declared length, inside the token, as a dropped server's does.
    void setSignInCut(bool on);
    void setDownloadReply(DownloadReply reply);
    // Downloads answer this status with a short text body, as a refusing or
    // failing server does (0: the normal answers); with an id, only that
    // video's.
    void setDownloadStatus(int status, const std::string& id = {});
    // Requests for this path get no answer until cleared (empty) or the
    // stand-in goes, as a host that accepts and never replies.
    void setSilentPath(const std::string& path);
    void setLimitAlerts(int n);                 // the next n my_videos/download pages show the limit
    void setRestricted(const std::string& id);  // the video's download is refused
    void setLinkElements(bool on);              // my_videos carries the download link elements
    void setDownloadDelay(int milliseconds);    // per 64 KiB piece of a video body
    // Another host the certificate names ("evil.localhost", which the web
    // engine resolves to the loopback): https://evil.localhost:<port>.
    std::string otherOrigin() const;
    // The sign-in's "?continue=" target is moved to the other host.
    void setContinueToOtherHost(bool on);
    // The sign-in page redirects to the same page on the other host.
    void setSignInPageOnOtherHost(bool on);
    // The account sign-in answers this status and body whatever it is sent
    // (status 0: the normal answers).
    void setSignInReply(int status, const std::string& body);
    // The download links on my_videos name this origin (empty: none, a path).
    void setDownloadLinkOrigin(const std::string& origin);
    void setRequestHook(std::function<void(const Request&)> hook);

    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

#pragma once
#include "DeadLinks.h"
#include "LoopbackTls.h"
// A loopback stand-in for the Picasa web service: HTTPS on 127.0.0.1 with a
// throw-away CA made at start, serving the ClientLogin sign-in, the album
// feed and each album's photo feed (paged with "next" links) and the media
// bodies (small real JPEG, PNG, GIF, BMP and MP4 files). It answers in the
// service's own shapes (Atom with single-quoted attributes, "gphoto:" and
// "media:" prefixes, link attributes in the order rel, type, href) and
// records every request so tests can check headers, token use and paging.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class PicasaStandIn {
public:
    struct Options {
        int albums = 2;
        int photosPerAlbum = 3;
        int pageSize = 2;           // entries per feed page (albums and photos)
        bool withVideo = true;      // one video entry at the end of every album
        std::size_t bodyBytes = 0;  // pad media bodies to this size (0: smallest real file)
        std::string accountId = "stand.in.user@example.com";
        std::string password = "p&ss=w+rd%1";
        std::string token = "DQAAAHsStandInToken0123456789abcdef";
        // Titles as users leave them: the first album gets photos without an
        // extension, with an upper-case one, a duplicate differing only in
        // case, a non-ASCII one and one longer than a drive name may be; from
        // the seventh photo on, pairs whose Base64 differs only in case
        // ("Paris.jpg", "PaXis.jpg"; "Summer", "SummeX") and one with the
        // characters FAT and exFAT refuse; from the twelfth on, titles that
        // would name hidden files ("../../escape", ".hidden", ".jpg").
        bool untidyTitles = false;
        // The first albums' titles, in feed order (the rest keep theirs).
        std::vector<std::string> albumTitles;
        // The second album's title is longer than a drive name may be.
        bool longAlbumTitle = false;
        // Media bodies go out in 4 KiB pieces with this pause before each.
        std::chrono::milliseconds mediaPause{0};
        // Each connection ends after this many requests on it (0: never):
        // with "Connection: close" on the last answer when closeAnnounced,
        // otherwise right after an answer that promised to keep it, as a
        // server does that drops idle connections.
        int closeAfterRequests = 0;
        bool closeAnnounced = false;
    };
    // Told before each piece of a media body goes out: the number of the
    // media answer (1 for the first photo, thumbnail or cover), the bytes of
    // the body already sent and its size. Called on a server thread.
    using MediaProgress = std::function<void(int answer, std::size_t sent, std::size_t size)>;

    // What a request asked for.
    struct Request {
        std::string method;
        std::string path;   // without the query
        std::string query;  // without "?"
        std::string host;   // the Host header
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;                                   // the sign-in form only
        std::string header(const std::string& name) const;  // empty when absent
    };

    // One photo (or video) as served.
    struct Item {
        std::string id;
        std::string title;
        std::string ext;  // "jpg", "png", "gif", "bmp", "mp4"
        std::string published;
        std::string updated;
        int version = 0;  // changes the body and the updated time
        bool video() const { return ext == "mp4"; }
    };
    struct AlbumData {
        std::string id;
        std::string title;
        std::string published;
        std::string updated;
        std::vector<Item> items;
    };

    // Which answer a 500 switch applies to.
    enum class Kind { SignIn, AlbumFeed, PhotoFeed, Media, Thumbnail, Cover };

    explicit PicasaStandIn(Options options);
    PicasaStandIn();
    ~PicasaStandIn();
    PicasaStandIn(const PicasaStandIn&) = delete;
    PicasaStandIn& operator=(const PicasaStandIn&) = delete;

    // Makes the CA (first start only) and listens; a restart keeps the port.
    void start();
    // Stops listening: later connections are refused.
    void stop();
    bool running() const;

    int port() const;
    std::string origin() const;   // "https://127.0.0.1:<port>"
    std::string authUrl() const;  // ClientLogin address
    std::string dataUrl() const;  // the album feed; photo feeds lie below it
    std::filesystem::path caFile() const;

    // The albums and photos served, in feed order.
    std::vector<AlbumData> albums() const;
    // The body served for an item (what a backup must store).
    std::string mediaBody(const std::string& albumId, const std::string& itemId) const;
    std::string thumbnailBody(const std::string& albumId, const std::string& itemId) const;
    std::string coverBody(const std::string& albumId) const;

    std::vector<Request> requests() const;
    void clearRequests();
    // Requests whose path starts with the prefix.
    std::vector<Request> requestsUnder(const std::string& pathPrefix) const;
    static constexpr const char* kMediaPrefix = "/media/";
    static constexpr const char* kThumbPrefix = "/thumb/";
    static constexpr const char* kCoverPrefix = "/cover/";
    static constexpr const char* kFeedPrefix = "/data/feed/api/user/default";
    static constexpr const char* kSignInPath = "/accounts/ClientLogin";

    // --- Switches ---------------------------------------------------------
    // Sign-in answers 403 "Error=BadAuthentication".
    void setRejectSignIn(bool on);
    // Answers of that kind get status 500.
    void setFail500(Kind kind, bool on);
    // Media bodies declare their full length but stop half-way.
    void setTruncateBodies(bool on);
    // The photo's answers declare that many bytes (its real bytes first,
    // then padding); they are sent until the client goes away, at most
    // OversizedBodies::kCap of them (then the body is cut).
    void setDeclaredLength(const std::string& itemId, std::uint64_t bytes);
    // Body bytes of the photo's declared-length answers that went out.
    std::uint64_t bodyBytesSent(const std::string& itemId) const;
    // The album feed's first page names itself as its next page.
    void setSelfNextLink(bool on);
    // The album feed's first page names a page on another host ("localhost").
    void setForeignNextLink(bool on);
    // After this many media answers (photos, thumbnails, covers) the server
    // stops listening; a negative count switches it off.
    void setStopAfterMediaRequests(int count);
    // Hears the progress of every media body (nothing: no one hears).
    void setMediaProgress(MediaProgress progress);
    // Runs on the server's thread for every request, after it is recorded and
    // before it is answered (the client waits meanwhile); empty: none.
    void setRequestHook(std::function<void(const Request&)> hook);
    // Connections accepted since construction (restarts included).
    std::size_t connectionsAccepted() const;
    // From the next connection on, the server presents a certificate from
    // the same CA for another name ("other.example"), or its own again:
    // listening restarts on the same port, ending the open connections.
    void setWrongCertificate(bool on);
    // The feed gives the item's photo (Kind::Media) or thumbnail
    // (Kind::Thumbnail), or the album's cover (Kind::Cover; itemId is then
    // the album's id), at a dead address: on a host that does not resolve or
    // a port that refuses. DeadLink::None serves it here again.
    void setDeadLink(Kind kind, const std::string& itemId, DeadLink link);
    // Gives the item new content and a later updated time (also the album's).
    void changeItem(const std::string& albumId, const std::string& itemId);
    // Adds an item at the end of the album, uploaded now (also the album's
    // updated time).
    void addItem(const std::string& albumId, Item item);
    // Gives the album a new title and a later updated time.
    void renameAlbum(const std::string& albumId, const std::string& title);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

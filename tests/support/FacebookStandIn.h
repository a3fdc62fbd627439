#pragma once
#include "DeadLinks.h"
// A loopback stand-in for the Facebook FQL service: HTTPS on 127.0.0.1 with
// a throw-away CA made at start, on a thread pool of its own (the plug-in
// waits for Poco's whole default pool). It routes on the decoded "query"
// parameter (table, IN list, since clause, LIMIT/OFFSET) and answers
// "fql_query_response" pages of albums, photos, photo tags, videos, video
// tags and users the way the service does; it serves the media bodies (small
// real JPEG, PNG, GIF, BMP, a few bytes of MP4) and records every request.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FacebookStandIn {
public:
    struct Photo {
        std::string pid;
        std::string caption;
        std::string ext;  // "jpg", "png", "gif", "bmp"
        long modified = 0;
        long created = 0;  // 0: 100 s before modified
        int version = 0;
        std::vector<std::string> tags;  // names shown on the tags
    };
    struct Album {
        std::string aid;
        std::string name;
        std::string description;
        std::string coverPid;
        long created = 0;
        long modified = 0;       // any update, an edit of a photo's details too
        long modifiedMajor = 0;  // the last addition of photos (0: modified)
        std::vector<Photo> photos;
    };
    struct Video {
        std::string vid;
        std::string title;
        std::string description;
        long updated = 0;
        int version = 0;
        std::vector<std::string> taggedUids;
    };
    // One medium of a wall post: "photo" (pid/aid of a stored album, or a
    // picture of someone else's), "video" (vid), "link", or another kind.
    struct WallMedia {
        std::string type;
        std::string pid;
        std::string aid;
        std::string owner;
        std::string vid;
        std::string href;
        std::string picture;  // name of a picture served at /media/extra/<name>
        std::string displayUrl;
    };
    struct WallComment {
        std::string id;
        std::string fromUid;
        std::string text;
        long time = 0;
    };
    struct WallPost {
        std::string postId;
        std::string actor;
        std::string target;
        std::string message;
        std::string attribution;
        long created = 0;
        long updated = 0;
        std::vector<WallMedia> media;
        std::vector<WallComment> comments;
        int commentCount = -1;  // -1: the number of comments
        std::vector<std::string> likeUids;
        std::string attachmentName;
        std::string caption;
        std::string description;
        std::string icon;  // picture name of the icon
        std::string href;
        std::string videoLength;
    };
    struct User {
        std::string uid;
        std::string name;
        std::string picture;  // picture name; empty: no pic_square
        std::string email;
    };
    // One message of a thread; its attachment: "photo" (picture: the name of
    // its "_s" picture), "video" (videoUrl), "link" (href) or another kind.
    struct Message {
        std::string id;
        std::string threadId;
        std::string author;
        std::string body;
        long created = 0;
        std::string type;
        std::string name;
        std::string description;
        std::string picture;
        std::string videoUrl;
        std::string href;
    };
    struct Friend {
        std::string uid;
        std::string name;
        std::string picture;  // picture name; empty: no pic_square
        std::string email;
        long updated = 0;
    };
    struct Thread {
        std::string id;
        std::string subject;
        std::string folder;  // "0" inbox, "1" outbox
        std::vector<std::string> recipients;
    };
    struct Options {
        int albums = 2;
        int photosPerAlbum = 3;
        int videos = 2;
        std::size_t bodyBytes = 0;   // pad media bodies (0: smallest real file)
        std::size_t videoBytes = 0;  // pad video bodies (0: as bodyBytes)
        std::string token = "StandInAccessToken0123456789";
        // Titles as users leave them: no extension, an upper-case one, non-
        // ASCII, over 255 bytes, two alike, an ampersand split by the parser
        // (albums, photos; videos from the third on); two more friends, with
        // names that would name hidden cards (".hidden", "../../escape").
        bool untidyTitles = false;
        // Media answered through a redirect on "localhost" (another host).
        bool redirectMedia = false;
        // A wall of posts of every kind, with their users and pictures.
        bool wall = false;
        // Inbox and outbox threads with text, photo, video, link and other
        // messages.
        bool messages = false;
        // Friends: two with one name, one without a picture, untidy names.
        bool friends = false;
    };
    struct Request {
        std::string path;
        std::string query;  // the decoded "query" parameter
        std::string token;  // the decoded "access_token" parameter
        std::string rawTarget;
        std::string header(const std::string& name) const;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    // Which answers a switch applies to.
    enum class Kind { Album, Photo, PhotoTag, Video, VideoTag, User, Media, Stream, Message, Thread, Friend };
    // What the next answers of a kind look like.
    enum class Fault { None, Status500, Status404, EmptyBody, BadXml, ShortBody, ErrorResponse };

    explicit FacebookStandIn(Options options);
    FacebookStandIn();
    ~FacebookStandIn();
    FacebookStandIn(const FacebookStandIn&) = delete;
    FacebookStandIn& operator=(const FacebookStandIn&) = delete;

    void start();
    void stop();
    int port() const;
    std::string origin() const;
    // The FQL endpoint ("<origin>/method/fql.query").
    std::string dataUrl() const;
    std::filesystem::path caFile() const;
    std::string token() const;

    std::vector<Album> albums() const;
    std::vector<Video> videos() const;
    void setAlbums(std::vector<Album> albums);
    void setVideos(std::vector<Video> videos);
    // Bodies as served (what a backup must store).
    std::string photoBody(const std::string& pid) const;
    std::string thumbnailBody(const std::string& pid) const;
    std::string videoBody(const std::string& vid) const;
    std::string videoThumbnailBody(const std::string& vid) const;

    // The next count answers of the kind get the fault (count < 0: all).
    void setFault(Kind kind, Fault fault, int count = -1);
    // Every media address redirects this many times first (on "localhost").
    void setRedirects(int count);
    // The medium is listed at a dead address, as old posts and messages link
    // media on hosts that are gone: on a host that does not resolve or a port
    // that refuses. key: a photo's pid or a video's vid (its media and
    // thumbnail), a picture's name (/media/extra/<name>: wall pictures,
    // message photos, user and friend pictures) or a message's id (its
    // video). DeadLink::None lists it here again.
    void setDeadLink(const std::string& key, DeadLink link);
    // Redirects go to an http address (https to http).
    void setRedirectToHttp(bool on);
    // Redirects carry no Location.
    void setRedirectWithoutLocation(bool on);
    // Runs on the server thread before each answer.
    void setRequestHook(std::function<void(const Request&)> hook);
    // The photo's or video's answers declare that many bytes (its real
    // bytes first, then padding); they are sent until the client goes away,
    // at most OversizedBodies::kCap of them (then the body is cut).
    void setDeclaredLength(const std::string& id, std::uint64_t bytes);
    // Body bytes of the item's declared-length answers that went out.
    std::uint64_t bodyBytesSent(const std::string& id) const;
    // A new version of the photo (new body, later modified time).
    void changePhoto(const std::string& pid);
    void renameAlbum(const std::string& aid, const std::string& name);
    // A new description (album, video) or caption (photo), edited an hour
    // after the item's last update, as the service records an edit: the
    // photo's and its album's last update (not the album's major one), the
    // album's, the video's.
    void editDetails(const std::string& id, const std::string& text);
    // One more person tagged on the photo: an edit of its details as above.
    void tagPhoto(const std::string& pid, const std::string& name);
    // A new version of the video (new body, later updated time).
    void changeVideo(const std::string& vid);

    // The wall's owner (every post's source).
    static constexpr const char* kOwner = "1000";
    std::vector<WallPost> wallPosts() const;
    void setWallPosts(std::vector<WallPost> posts);
    std::vector<User> users() const;
    void setUsers(std::vector<User> users);
    // Bodies served at /media/extra/<name> (the wall's pictures).
    std::string extraBody(const std::string& name) const;
    std::string extraUrl(const std::string& name) const;
    // A new text and a later update time.
    void changePost(const std::string& postId);
    std::vector<Message> messages() const;
    void setMessages(std::vector<Message> messages);
    std::vector<Friend> friends() const;
    void setFriends(std::vector<Friend> friends);
    // A later profile time and a new picture; a new name when one is given.
    void changeFriend(const std::string& uid, const std::string& name = std::string());
    std::vector<Thread> threads() const;
    void setThreads(std::vector<Thread> threads);
    // The stream answer ends inside its last post.
    void setStreamCutOff(bool on);

    std::vector<Request> requests() const;
    std::vector<Request> queries(const std::string& table) const;  // FQL requests on the table
    int mediaRequests() const;
    void clearRequests();

    // The server's state (opaque to users).
    class Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Small real image and video bodies.
std::string standInImage(const std::string& ext, const std::string& seed, std::size_t size = 0);
std::string standInMp4(const std::string& seed, std::size_t size = 0);

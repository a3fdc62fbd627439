#pragma once
// A loopback stand-in for the Flickr REST service: HTTPS on 127.0.0.1 with
// a throw-away CA made at start (and a plain-http twin for media), answering
// "flickr.photosets.getList", "flickr.photosets.getPhotos",
// "flickr.photos.getNotInSet" and "flickr.photos.getSizes" at the data URL
// with "rsp" documents, and serving media and thumbnails (small real JPEG,
// PNG, GIF, BMP and MP4 files). Every api_sig is checked with the stand-in's
// own MD5; a bad one is answered with rsp "fail". Every request is recorded.
//
// A video's sizes are listed as the service lists them: the still in the
// photo sizes, then its encodings under labels old and new ("Site MP4",
// "HD MP4", "Mobile MP4", "700", "360p", "iphone_wifi"), each with a body
// of its own, "Video Original" (with a source only when the item has one)
// and last the Flash player ("Video Player", a .swf page answered as
// Flash).
#include "DeadLinks.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class FlickrStandIn {
public:
    struct Item {
        std::string id;
        std::string title;  // as the service lists it, without extension
        std::string ext;    // "jpg", "png", "gif", "bmp", "mp4"
        long long uploaded = 1299000000;
        long long updated = 1299000000;
        std::string tags;
        std::string description;
        int version = 0;  // changes the bodies
        // A video's "Video Original": empty when the service gives it no
        // source, else the type it is answered as ("mp4", "mov").
        std::string original;
        bool video() const { return ext == "mp4"; }
        // The extension of the file a backup stores: a video's is that of
        // what it fetches (its original, else an MP4 encoding).
        std::string storedExtension() const { return video() && !original.empty() ? original : ext; }
        // The name a backup stores it under in a folder of its own: its title,
        // its id when it has none.
        std::string storedName() const { return (title.empty() ? id : title) + "." + storedExtension(); }
    };
    struct Set {
        std::string id;
        std::string title;
        std::string description;
        std::vector<Item> items;
        // Attribute order in the set list: "videos" before "photos".
        bool videosFirst = false;
        std::string primary() const { return items.empty() ? std::string("0") : items.front().id; }
    };
    struct Options {
        int sets = 2;
        int itemsPerSet = 3;        // the last item of each set is a video
        int looseItems = 2;         // items in no set
        int loosePageSize = 100;    // items per getNotInSet page
        std::size_t bodyBytes = 0;  // pad media bodies (0: smallest real file)
        // Titles as users leave them (first set): no extension, an upper-case
        // one, non-ASCII, over 255 bytes, two items with one title; the
        // second set is titled "..", a third ".hidden"; the first item in no
        // set has no title, the second is titled ".hidden", the third
        // "../../escape".
        bool untidyTitles = false;
        // Media bodies go out in 4 KiB pieces with this pause before each.
        std::chrono::milliseconds mediaPause{0};
        std::string apiKey = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
        std::string apiSecret = "0f1e2d3c4b5a6978";
        std::string token = "72157612345678901-0123456789abcdef";
    };
    struct Request {
        std::string path;
        std::string method;                         // the REST method, empty for media
        std::map<std::string, std::string> params;  // decoded query
        std::string rawQuery;                       // as sent, without "?"
        bool https = true;
        std::string param(const std::string& name) const;
    };
    enum class Redirect { None, ToHttps, Self, ToHttp };

    explicit FlickrStandIn(Options options);
    FlickrStandIn();
    ~FlickrStandIn();
    FlickrStandIn(const FlickrStandIn&) = delete;
    FlickrStandIn& operator=(const FlickrStandIn&) = delete;

    void start();  // a restart keeps the ports
    void stop();
    bool running() const;

    const Options& options() const;
    std::string origin() const;      // "https://127.0.0.1:<port>"
    std::string httpOrigin() const;  // the plain twin
    std::string dataUrl() const;     // origin + kRestPath
    std::filesystem::path caFile() const;
    static constexpr const char* kRestPath = "/services/rest/";

    std::vector<Set> sets() const;
    std::vector<Item> looseItems() const;
    // Bodies served for an item ("" as set id: an item in no set): for a
    // video, the one a backup must store (its original, else its largest
    // encoding).
    std::string mediaBody(const std::string& setId, const std::string& itemId) const;
    // The body of one encoding of a video, by its label.
    std::string videoBody(const std::string& setId, const std::string& itemId, const std::string& label) const;
    std::string thumbnailBody(const std::string& setId, const std::string& itemId) const;

    std::vector<Request> requests() const;
    std::vector<Request> requestsFor(const std::string& method) const;
    std::size_t mediaRequests() const;
    // Forgets the requests and the count of bad signatures.
    void clearRequests();
    int badSignatures() const;

    // The stand-in's own signature of the parameters.
    static std::string sign(const std::string& secret, const std::map<std::string, std::string>& params);

    // --- Switches ---
    void setSets(std::vector<Set> sets);
    void setLooseItems(std::vector<Item> items);
    void setListStatus(int status);  // 200 (default), 401, 500 ...
    void setSizesStatus(const std::string& itemId, int status);
    // The item's media answers this status (200: served again), on every
    // request until changed: a lasting failure.
    void setMediaStatus(const std::string& itemId, int status);
    // getNotInSet page that answers 500, for the next `times` requests of it.
    void failLoosePage(int page, int times);
    // Every getNotInSet page answers as page 1 (the paging never moves on).
    void setRepeatLoosePage(bool on);
    void setRedirect(Redirect mode);  // applies to media bodies
    void setShortBodies(bool on);     // bodies one byte shorter than declared
    void setNoContentLength(bool on);
    void setPlainHttpMedia(bool on);  // media URLs name the http twin
    // The item's media (a photo's, each of a video's sizes) is listed at a
    // dead address, as an old photo's farm host: on a host that does not
    // resolve or a port that refuses. DeadLink::None serves it here again.
    void setDeadLink(const std::string& itemId, DeadLink link);
    // The item's media answers declare that many bytes (its real bytes
    // first, then padding); they are sent until the client goes away, at
    // most OversizedBodies::kCap of them (then the body is cut).
    void setDeclaredLength(const std::string& itemId, std::uint64_t bytes);
    // Body bytes of the item's declared-length answers that went out.
    std::uint64_t bodyBytesSent(const std::string& itemId) const;
    // After this many media answers the server stops listening (-1: never);
    // counts media answers from 0 again.
    void setStopAfterMediaRequests(int count);
    void setRequestHook(std::function<void(const Request&)> hook);
    // Told before each 4 KiB piece of a media or thumbnail body goes out: the
    // number of the media answer (1 for the first), the bytes already sent
    // and the body's size. Called on a server thread.
    using MediaProgress = std::function<void(int answer, std::size_t sent, std::size_t size)>;
    void setMediaProgress(MediaProgress progress);
    void renameSet(const std::string& setId, const std::string& title);
    // New content and a later update time.
    void changeItem(const std::string& setId, const std::string& itemId);
    // The same, the item now of another type ("mp4" makes it a video).
    void changeItemType(const std::string& setId, const std::string& itemId, const std::string& ext);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

/*
 * Gives tests a feed server they can script and a fixture that resets the plugin's process-wide
 * state around each test. The fixture builds dataUrl from the server's address; a test describes
 * albums as ServedAlbum values, publishes them with serve() and runs the code under test, whose
 * requests arrive on the server's threads. The feed builders, serve() and albumRecord() form
 * addresses and dates by the same scheme, so they have to change together. The answer table, the
 * request log and the hook are shared between the test thread and the server threads under one
 * mutex.
 */
#pragma once
// Shared set-up of the album processor and backup run tests: a temp drive
// with the real channel and device file service under it, a copy of the
// empty item database, and a small feed server on 127.0.0.1 serving album
// feeds, photo feeds and picture bodies from in-test texts.
#include "PluginChannelServerTestDrive.h"

#include "plugins/picasa/core/Album.h"
#include "plugins/picasa/core/Photo.h"

#include "ItemTableRows.h"

#include "platform/AppPaths.h"
#include "plugincore/DbInterface.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/DateTime.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DateTimeParser.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace picasa_test {

namespace fs = std::filesystem;

// A served picture: the first bytes decide its kind on the drive.
inline std::string pngBody(const std::string& tag) { return std::string("\x89PNG\r\n\x1a\n", 8) + "png-" + tag; }
inline std::string jpegBody(const std::string& tag) {
    // The length 10 is passed because the fifth byte is zero; built from the bare literal, the
    // string would end after four bytes.
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10) + "jpg-" + tag;
}

// Answers GETs from a path -> (status, body) table; records every path asked
// for and runs an optional hook before answering (tests raise the stop flag
// from it).
class FeedServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
    };

    // The server has a pool of its own: the album run waits for the library's
    // default pool to become idle, which server threads never are.
    FeedServer() : m_pool(1, 4), m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        // The server holds the params and the factory through counted pointers and frees them, so
        // neither is deleted here.
        auto* params = new Poco::Net::HTTPServerParams;
        // Matches the upper limit of m_pool, which cannot supply more than four threads.
        params->setMaxThreads(4);
        m_server = std::make_unique<Poco::Net::HTTPServer>(new Factory(*this), m_pool, m_socket, params);
        m_server->start();
    }
    // Stops the server while the table, log and mutex still exist, because handlers reach them
    // through m_owner.
    ~FeedServer() { m_server->stopAll(true); }

    // The socket is bound to port 0, so the system picks a free port; address() reports the port
    // really taken.
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_socket.address().port()); }

    // Replaces an earlier answer for the same path, and may be called while the server is running.
    void set(const std::string& path, Answer answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers[path] = std::move(answer);
    }
    // The hook runs on a server thread, so whatever it captures must cope with that and outlive
    // the requests. An empty function switches it off.
    void setHook(std::function<void(const std::string&)> hook) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hook = std::move(hook);
    }
    // Compares with the path without its query: a request for "/data/albumid/7?imgmax=d" counts
    // under "/data/albumid/7". Requests answered with 404 count too.
    int count(const std::string& path) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const auto& p : m_requests) n += (p == path) ? 1 : 0;
        return n;
    }
    int total() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<int>(m_requests.size());
    }

private:
    class Handler : public Poco::Net::HTTPRequestHandler {
    public:
        explicit Handler(FeedServer& owner) : m_owner(owner) {}
        // Does its work on shared state in one locked block: it logs the path and copies out the
        // hook and the answer. A path missing from the table keeps the 404 default.
        void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
            const std::string path = Poco::URI(request.getURI()).getPath();
            std::function<void(const std::string&)> hook;
            Answer answer{404, "not here"};
            {
                std::lock_guard<std::mutex> lock(m_owner.m_mutex);
                m_owner.m_requests.push_back(path);
                hook = m_owner.m_hook;
                auto it = m_owner.m_answers.find(path);
                if (it != m_owner.m_answers.end()) answer = it->second;
            }
            // Called with the mutex released, so a hook may itself call set() or count() without a
            // deadlock. The answer is already copied by then; a set() for the same path from the
            // hook takes effect at the next request.
            if (hook) hook(path);
            response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(answer.status));
            // The length has to be set before send(), which writes the headers.
            response.setContentLength(static_cast<std::streamsize>(answer.body.size()));
            response.send() << answer.body;
        }

    private:
        FeedServer& m_owner;
    };
    class Factory : public Poco::Net::HTTPRequestHandlerFactory {
    public:
        explicit Factory(FeedServer& owner) : m_owner(owner) {}
        Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
            // Poco asks for a new handler per request and deletes it afterwards.
            return new Handler(m_owner);
        }

    private:
        FeedServer& m_owner;
    };

    // The pool and the socket are declared before m_server because it is built from them, and so
    // they are also destroyed after it.
    Poco::ThreadPool m_pool;
    Poco::Net::ServerSocket m_socket;
    std::unique_ptr<Poco::Net::HTTPServer> m_server;
    // Guards the three members below; mutable so that the const counters can lock it.
    mutable std::mutex m_mutex;
    std::map<std::string, Answer> m_answers;
    std::vector<std::string> m_requests;
    std::function<void(const std::string&)> m_hook;
};

// Leaves the feed element open; the two builders below append the entries and the closing tag.
inline const char* kFeedHead =
    "<?xml version='1.0' encoding='UTF-8'?>"
    "<feed xmlns='http://www.w3.org/2005/Atom' xmlns:gphoto='http://schemas.google.com/photos/2007' "
    "xmlns:media='http://search.yahoo.com/mrss/'>";

struct ServedPhoto {
    std::string id;
    std::string title;
    std::string updated;  // ISO 8601
};

struct ServedAlbum {
    std::string id;
    std::string title;
    std::string updated;  // ISO 8601
    std::vector<ServedPhoto> photos;
};

// Builds one entry per photo, with ids and titles inserted as they are, so they must not contain
// XML special characters. Photo "7" gets the picture address origin + "/img/7" and the thumbnail
// origin + "/thumb/7", the paths that serve() fills. An empty list gives a valid feed without
// entries.
inline std::string photoFeed(const std::string& origin, const std::vector<ServedPhoto>& photos) {
    std::string feed = kFeedHead;
    for (const auto& p : photos) {
        feed += "<entry><published>2020-01-01T08:00:00.000Z</published><updated>" + p.updated +
                "</updated><title type='text'>" + p.title + "</title><gphoto:id>" + p.id +
                "</gphoto:id><gphoto:access>public</gphoto:access><gphoto:width>4</gphoto:width>"
                "<gphoto:height>3</gphoto:height><media:group><media:content url='" +
                origin + "/img/" + p.id + "' type='image/jpeg'/><media:thumbnail url='" + origin + "/thumb/" + p.id +
                "' height='72' width='72'/><media:description type='plain'></media:description>"
                "<media:keywords></media:keywords></media:group></entry>";
    }
    return feed + "</feed>";
}

// The photo count is taken from the list, so an album with two photos announces 2. Ids and titles
// are inserted unescaped here as well.
inline std::string albumFeed(const std::string& origin, const std::vector<ServedAlbum>& albums) {
    std::string feed = kFeedHead;
    for (const auto& a : albums) {
        feed += "<entry><published>2020-01-01T08:00:00.000Z</published><updated>" + a.updated +
                "</updated><title type='text'>" + a.title + "</title><gphoto:id>" + a.id +
                "</gphoto:id><gphoto:numphotos>" + std::to_string(a.photos.size()) +
                "</gphoto:numphotos><media:group><media:description type='plain'></media:description>"
                "<media:thumbnail url='" +
                origin + "/cover/" + a.id + "' height='160' width='160'/></media:group></entry>";
    }
    return feed + "</feed>";
}

// The zone offset the parser reports is dropped, so texts should be in UTC with a trailing Z, as
// in this fixture.
inline Poco::DateTime isoTime(const std::string& text) {
    int tzd = 0;
    return Poco::DateTimeParser::parse(Poco::DateTimeFormat::ISO8601_FRAC_FORMAT, text, tzd);
}

// The drive, the item database, the per-backup record and the feed server.
class PicasaDriveTest : public ::testing::Test, protected ItemTableRows {
protected:
    void SetUp() override {
        // Releases what an earlier test may have left in the process-wide channel and parameters
        // before anything new is set.
        _releasePluginChannel();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
        // The network probe answers true, so results do not depend on the machine's own
        // connection.
        m_networkProbeSeam.emplace([] { return true; });
        dbPath = drive.product + "/Settings/Picasa_BackupMetaData.db";
        fs::create_directories(fs::path(dbPath).parent_path());
        // copy_file without options throws when the target exists, so a leftover database fails
        // the test instead of being reused.
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", dbPath);
        auto* params = Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance();
        // False clears the stop flag; a raised flag would keep the list downloads from sending
        // requests.
        params->setBackupState(false);
        params->setKeywords("");
        params->setCulture("en-US");
        params->setParams(drive.root, "", false, 1, drive.mount);
        params->setRetryAttempts("2");
        dataUrl = server.origin() + "/data";
    }
    void TearDown() override {
        _releasePluginChannel();
        m_networkProbeSeam.reset();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
    }

    // Serves the album's photo feed, its pictures, thumbnails and cover.
    void serve(const ServedAlbum& album, const std::string& tag = "v1") {
        // This is the address under dataUrl where the album's photos are listed. The album list
        // itself is not published here; a test that needs it sets it with albumFeed().
        server.set("/data/albumid/" + album.id, {200, photoFeed(server.origin(), album.photos)});
        for (const auto& p : album.photos) {
            // The tag is part of the picture bytes, so serving the same album again with "v2"
            // changes pictures and thumbnails while the cover stays the same.
            server.set("/img/" + p.id, {200, jpegBody(p.id + tag)});
            server.set("/thumb/" + p.id, {200, jpegBody("t" + p.id + tag)});
        }
        server.set("/cover/" + album.id, {200, pngBody("cover" + album.id)});
    }

    // The record the album list download would give for the album.
    Kelvoda_Plugin_Picasa::Album albumRecord(const ServedAlbum& served) const {
        Kelvoda_Plugin_Picasa::Album album;
        album.setAlbumID(served.id);
        album.setTitle(served.title);
        album.setResourceTitle(served.title);
        album.setNumberOfPhotos(static_cast<int>(served.photos.size()));
        // The same publication date that albumFeed() writes, so the record agrees with the served
        // feed.
        album.setPublishedDateTime(isoTime("2020-01-01T08:00:00.000Z"));
        album.setUpdatedDateTime(isoTime(served.updated));
        album.setCoverImageURL(server.origin() + "/cover/" + served.id);
        return album;
    }

    // One column of every row matching the where clause (value bound).
    void execute(const std::string& sql) {
        // Poco needs the connector registered before a session can be opened by the name "SQLite".
        Poco::Data::SQLite::Connector::registerConnector();
        // The session lives for this one call, so no connection to the database stays open between
        // statements.
        Poco::Data::Session session("SQLite", dbPath);
        session << sql, Poco::Data::Keywords::now;
    }

    // The sub-folders of a folder (names).
    static std::vector<std::string> folders(const fs::path& dir) {
        std::vector<std::string> names;
        // A missing folder gives an empty list, so a test can check that nothing was created
        // without handling an exception.
        if (!fs::is_directory(dir)) return names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_directory()) names.push_back(e.path().filename().string());
        // Directory iteration has no fixed order; sorting lets tests compare with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Works like folders() for regular files: names without their path, sorted, and empty when the
    // folder is missing.
    static std::vector<std::string> files(const fs::path& dir) {
        std::vector<std::string> names;
        if (!fs::is_directory(dir)) return names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Returns the code recorded in the shared parameters and drops the text.
    static int recordedError() {
        int code = 0;
        std::string text;
        Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
        return code;
    }

    channel_test::TestDrive drive;
    FeedServer server;
    std::string dataUrl;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
};

}  // namespace picasa_test

// Photo transfers of one run over the plug-in's kept connections, against the
// HTTPS stand-in: one connection for many photos, transparent reconnects when
// the server ends connections, the certificate checked on every reconnect,
// and no connection used again after a body that was cut or left unread.
#include "PhotoTransferTestSupport.h"
#include "PicasaStandIn.h"
#include "plugins/picasa/core/PhotoDownloadActivity.h"
#include "plugins/picasa/core/PicasaHttp.h"

#include "platform/Console.h"
#include "PlatformSeams.h"
#include "plugincore/ErrorCodes.h"
#include "PluginCoreSeams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

using Kelvoda_Plugin_Core::HttpConnections;
using Kelvoda_Plugin_Picasa::Album;
using Kelvoda_Plugin_Picasa::Photo;
using Kelvoda_Plugin_Picasa::PhotoDownloadActivity;
using Kelvoda_Plugin_Picasa::PicasaHttp;
using Kelvoda_Plugin_Picasa::PicasaHttpSettings;
using namespace photo_transfer_test;

namespace {

PicasaStandIn::Options account(int photos, int closeAfterRequests = 0, bool closeAnnounced = false) {
    PicasaStandIn::Options options;
    options.albums = 1;
    options.photosPerAlbum = photos;
    options.withVideo = false;
    options.bodyBytes = 40 * 1024;
    options.closeAfterRequests = closeAfterRequests;
    options.closeAnnounced = closeAnnounced;
    return options;
}

class IntegrationPhotoConnectionsTest : public ::testing::Test, public TransferFixture {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
    void SetUp() override {
        m_saved = PicasaHttp::settings();
        m_consoleSinkSeam.emplace([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_consoleMutex);
            m_console += line + "\n";
        });
    }
    void TearDown() override {
        m_consoleSinkSeam.reset();
        m_picasaHttpSettingsSeam.reset();
    }

    // The stand-in, started, and trusted by the plug-in.
    std::unique_ptr<PicasaStandIn> start(const PicasaStandIn::Options& options) {
        auto standIn = std::make_unique<PicasaStandIn>(options);
        standIn->start();
        PicasaHttpSettings settings = m_saved;
        settings.caFile = standIn->caFile().string();
        m_picasaHttpSettingsSeam.emplace(settings);
        return standIn;
    }

    // Fetches the photo with a fresh activity, as the album processor does.
    int fetch(const PicasaStandIn& standIn, const PicasaStandIn::Item& item) {
        const std::string albumId = standIn.albums().front().id;
        Album album;
        album.setAlbumID(albumId);
        album.setTitle("Album");
        Photo photo;
        photo.setPhotoID(item.id + "_" + albumId);
        photo.setPhotoTitle(item.title);
        PhotoDownloadActivity activity;
        activity.initialize(dbPath);
        activity.setData(album, photo, false, false);
        return activity.tryDownload(mediaUrl(standIn, item), item.title, false);
    }
    static std::string mediaUrl(const PicasaStandIn& standIn, const PicasaStandIn::Item& item) {
        return standIn.origin() + PicasaStandIn::kMediaPrefix + standIn.albums().front().id + "/" + item.id + "/" +
               item.title;
    }
    std::string stored(const PicasaStandIn::Item& item) const {
        std::ifstream in(drive.at("Album/" + item.title), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t requestsFor(const PicasaStandIn& standIn, const PicasaStandIn::Item& item) const {
        return standIn.requestsUnder(PicasaStandIn::kMediaPrefix + standIn.albums().front().id + "/" + item.id + "/")
            .size();
    }
    std::string console() {
        std::lock_guard<std::mutex> lock(m_consoleMutex);
        return m_console;
    }

private:
    PicasaHttpSettings m_saved;
    std::mutex m_consoleMutex;
    std::string m_console;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedHttpSettings<PicasaHttp>> m_picasaHttpSettingsSeam;
};

TEST_F(IntegrationPhotoConnectionsTest, ThePhotosOfARunShareOneConnection) {
    auto standIn = start(account(30));
    const auto items = standIn->albums().front().items;
    {
        HttpConnections::Run run(PicasaHttp::connections());
        for (const auto& item : items) {
            ASSERT_EQ(fetch(*standIn, item), PhotoDownloadActivity::kDownloaded) << item.title;
            EXPECT_EQ(stored(item), standIn->mediaBody(standIn->albums().front().id, item.id)) << item.title;
        }
        EXPECT_EQ(standIn->connectionsAccepted(), 1u);
    }
    // The run's end closes it.
    EXPECT_EQ(PicasaHttp::connections().idleConnections(), 0u);
    EXPECT_EQ(recordedError().first, 0) << recordedError().second;
}

TEST_F(IntegrationPhotoConnectionsTest, AServerThatEndsConnectionsIsReconnectedWithoutAFailedAttempt) {
    struct Case {
        const char* name;
        int closeAfter;
        bool announced;
    };
    const Case cases[] = {
        {"silently after every answer", 1, false},
        {"silently after three answers", 3, false},
        {"with notice after three answers", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& file : albumFiles()) std::filesystem::remove(drive.at("Album/" + file));
        auto standIn = start(account(12, c.closeAfter, c.announced));
        // One attempt each: a reconnect must not cost a failed attempt.
        params().setRetryAttempts("1");
        HttpConnections::Run run(PicasaHttp::connections());
        const auto items = standIn->albums().front().items;
        for (const auto& item : items) {
            ASSERT_EQ(fetch(*standIn, item), PhotoDownloadActivity::kDownloaded) << item.title;
            EXPECT_EQ(stored(item), standIn->mediaBody(standIn->albums().front().id, item.id)) << item.title;
            // The server never saw a request it did not answer.
            EXPECT_EQ(requestsFor(*standIn, item), 1u) << item.title;
        }
        EXPECT_EQ(standIn->connectionsAccepted(), static_cast<std::size_t>(12 / c.closeAfter));
        EXPECT_EQ(recordedError().first, 0) << recordedError().second;
    }
}

TEST_F(IntegrationPhotoConnectionsTest, AWrongCertificateOnReconnectIsRefusedAsBefore) {
    auto standIn = start(account(2));
    const auto items = standIn->albums().front().items;
    HttpConnections::Run run(PicasaHttp::connections());
    ASSERT_EQ(fetch(*standIn, items[0]), PhotoDownloadActivity::kDownloaded);

    // Same address, a certificate of the trusted CA for another name; the
    // kept connection ends with the restart.
    standIn->setWrongCertificate(true);
    EXPECT_EQ(fetch(*standIn, items[1]), PhotoDownloadActivity::kFailed);
    EXPECT_EQ(requestsFor(*standIn, items[1]), 0u) << "the request went to a refused peer";
    EXPECT_EQ(albumFiles(), std::vector<std::string>{items[0].title});
    const auto [code, text] = recordedError();
    EXPECT_EQ(code, Kelvoda_Plugin_Core::ErrorCode::kNetCertificate) << text;
    EXPECT_NE(text.find("not valid for the name 127.0.0.1"), std::string::npos) << text;
    EXPECT_TRUE(Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance()->isBackupStopped());
    const std::string log = console();
    EXPECT_NE(log.find("TLS: refused the peer 127.0.0.1:" + std::to_string(standIn->port())), std::string::npos) << log;
}

TEST_F(IntegrationPhotoConnectionsTest, ACutOrAbandonedBodyNeverLeavesItsConnectionInUse) {
    auto standIn = start(account(3));
    const auto items = standIn->albums().front().items;
    const std::string albumId = standIn->albums().front().id;
    HttpConnections::Run run(PicasaHttp::connections());

    // The first answer promises the whole length and stops half-way: the
    // attempt fails and the retry, on a new connection, stores the photo.
    std::atomic<int> media{0};
    standIn->setRequestHook([&](const PicasaStandIn::Request&) { standIn->setTruncateBodies(++media == 1); });
    ASSERT_EQ(fetch(*standIn, items[0]), PhotoDownloadActivity::kDownloaded);
    EXPECT_EQ(stored(items[0]), standIn->mediaBody(albumId, items[0].id));
    EXPECT_EQ(requestsFor(*standIn, items[0]), 2u);
    EXPECT_EQ(standIn->connectionsAccepted(), 2u);
    standIn->setRequestHook({});

    // A stop part-way through a body leaves the rest unread: that connection
    // is closed, and the next photo's answer is its own (on the first try).
    params().setRetryAttempts("1");
    // Once: the server may still be writing the rest when the test goes on.
    std::atomic<bool> stopped{false};
    standIn->setMediaProgress([&](int, std::size_t sent, std::size_t) {
        if (sent >= 16384 && !stopped.exchange(true)) params().setBackupState(true);
    });
    EXPECT_EQ(fetch(*standIn, items[1]), PhotoDownloadActivity::kFailed);
    standIn->setMediaProgress({});
    params().setBackupState(false);
    ASSERT_EQ(fetch(*standIn, items[2]), PhotoDownloadActivity::kDownloaded);
    EXPECT_EQ(stored(items[2]), standIn->mediaBody(albumId, items[2].id));
    EXPECT_EQ(standIn->connectionsAccepted(), 3u);
    EXPECT_EQ(albumFiles(), (std::vector<std::string>{items[0].title, items[2].title}));
}

}  // namespace

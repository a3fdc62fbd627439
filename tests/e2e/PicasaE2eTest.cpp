// Whole Picasa backups: the e2e program (host engine, the real Picasa module
// from a copy of the application folder) against the loopback stand-in, onto
// temp-folder drives.
#include "E2eSupport.h"
#include "KillSupport.h"
#include "NetworkCheckPage.h"

#include "common/KTSecurity.h"
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>

using namespace e2e;

namespace {

PicasaStandIn::Options smallAccount() {
    PicasaStandIn::Options o;
    o.albums = 3;          // two album-feed pages
    o.photosPerAlbum = 3;  // with the video: two photo-feed pages per album
    o.pageSize = 2;
    return o;
}

class IntegrationPicasaE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.hasPicasa()) << "the Picasa bundle is not in the built application folder";
        standIn = std::make_unique<PicasaStandIn>(account);
        standIn->start();
        app.pointAt(*standIn);
        fs::create_directories(drive);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
    }

    RunResult run(const std::string& devicePassword = {}) {
        return runBackup(app, drive, account, devicePassword, work.path());
    }
    fs::path product() const { return drive / "Stratoharbor"; }

    fs::path albumFolder(const PicasaStandIn::AlbumData& album) {
        auto found = foldersNamed(product(), album.title);
        EXPECT_EQ(found.size(), 1u) << "folders named " << album.title;
        return found.empty() ? fs::path() : found.front();
    }

    std::vector<PicasaStandIn::Request> mediaRequests() const {
        auto photos = standIn->requestsUnder(PicasaStandIn::kMediaPrefix);
        auto thumbs = standIn->requestsUnder(PicasaStandIn::kThumbPrefix);
        photos.insert(photos.end(), thumbs.begin(), thumbs.end());
        return photos;
    }

    // Every photo and its thumbnail are in the album's folder with the served
    // bytes; the album's folder has its Data.xml and index.htm.
    void expectPlainBackupComplete() {
        for (const auto& album : standIn->albums()) {
            SCOPED_TRACE(album.title);
            fs::path folder = albumFolder(album);
            if (folder.empty()) continue;
            const std::string data = readAll(folder / "Data.xml");
            EXPECT_FALSE(data.empty()) << "Data.xml of " << album.title;
            EXPECT_TRUE(fs::exists(folder / "index.htm"));
            bool cover = false;
            for (const auto& file : filesBelow(folder))
                if (file.parent_path() != folder && file.filename() == album.id + ".jpg")
                    cover = readAll(file) == standIn->coverBody(album.id);
            EXPECT_TRUE(cover) << "album cover";
            for (const auto& item : album.items) {
                SCOPED_TRACE(item.title);
                if (item.video()) {
                    EXPECT_FALSE(fs::exists(folder / item.title)) << "videos are not backed up as photos";
                    continue;
                }
                EXPECT_EQ(readAll(folder / item.title), standIn->mediaBody(album.id, item.id));
                const std::string base = item.title.substr(0, item.title.rfind('.'));
                EXPECT_NE(data.find(base), std::string::npos) << "Data.xml names " << base;
                EXPECT_NE(data.find(item.id), std::string::npos) << "Data.xml carries the photo id";
                // Thumbnails are JPEG: the drive names them after their data.
                bool thumb = false;
                for (const auto& file : filesBelow(folder))
                    if (file.parent_path() != folder && file.filename() == base + ".jpg")
                        thumb = readAll(file) == standIn->thumbnailBody(album.id, item.id);
                EXPECT_TRUE(thumb) << "thumbnail of " << item.title;
            }
        }
        bool stats = false;
        for (const auto& file : filesBelow(product())) stats = stats || file.filename() == "stats.txt";
        EXPECT_TRUE(stats) << "stats.txt";
        for (const auto& file : filesBelow(product()))
            EXPECT_EQ(file.filename().string().find("_old"), std::string::npos) << file;
        if (HasFailure()) {
            std::string listing;
            for (const auto& file : filesBelow(product()))
                listing += fs::relative(file, drive).string() + " (" + std::to_string(fs::file_size(file)) + ")\n";
            ADD_FAILURE() << "the drive holds:\n" << listing;
        }
    }

    PicasaStandIn::Options account = smallAccount();
    AppCopy app;
    TempDir work;
    fs::path drive = work / "drive";
    std::unique_ptr<PicasaStandIn> standIn;
};

// Titles as users leave them, those that would name hidden files among them
// ("../../escape", ".hidden", ".jpg"): every photo gets a visible name of its
// own, the one its row, its entry and its file share; a rerun fetches
// nothing.
class IntegrationPicasaNames : public IntegrationPicasaE2e {
protected:
    IntegrationPicasaNames() {
        account.albums = 1;
        account.photosPerAlbum = 14;
        account.untidyTitles = true;
        account.withVideo = false;
    }
};

TEST_F(IntegrationPicasaNames, UntidyTitlesGetVisibleNamesThatRowEntryAndFileShare) {
    const RunResult first = run();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(hiddenNamesBelow(product()), "");
    EXPECT_EQ(entriesWithoutTheirFile(product()), "");
    fs::path service;
    for (const auto& entry : fs::directory_iterator(product()))
        if (entry.is_directory() && entry.path().filename() != "Settings") service = entry.path();
    ASSERT_FALSE(service.empty());
    const auto photos = storedNames(drive, "PicasaPhoto");
    EXPECT_EQ(photos.size(), 14u);
    std::set<std::string> names;
    for (const auto& row : photos) {
        SCOPED_TRACE(row.folder + "/" + row.name);
        EXPECT_TRUE(fs::is_regular_file(service / row.folder / row.name));
        const std::string data = readAll(service / row.folder / "Data.xml");
        EXPECT_NE(data.find("<physicalFileName><![CDATA[" + row.name + "]]>"), std::string::npos) << data;
        names.insert(row.name);
    }
    EXPECT_EQ(names.size(), photos.size()) << "a name of its own for each photo";

    standIn->clearRequests();
    const RunResult second = run();
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(mediaRequests().empty()) << mediaRequests().size() << " fetched again";
}

TEST_F(IntegrationPicasaE2e, FirstRunBacksUpEveryAlbumAndPhoto) {
    auto result = run();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("status=1"), std::string::npos) << result.output;
    expectPlainBackupComplete();

    // The sign-in: one form post with the fixed values (the stand-in refuses
    // the account unless the form decodes to the typed password).
    auto signIns = standIn->requestsUnder(PicasaStandIn::kSignInPath);
    ASSERT_EQ(signIns.size(), 1u);
    EXPECT_EQ(signIns[0].method, "POST");
    EXPECT_NE(signIns[0].header("Content-type").find("application/x-www-form-urlencoded"), std::string::npos);

    // Feeds: every request carries the token and the protocol version; every
    // page of the album list and of each album's photo list was read.
    auto feeds = standIn->requestsUnder(PicasaStandIn::kFeedPrefix);
    std::set<std::string> pages;
    for (const auto& r : feeds) {
        EXPECT_EQ(r.header("Authorization"), "GoogleLogin auth=" + account.token) << r.path;
        EXPECT_EQ(r.header("GData-Version"), "2.0") << r.path;
        pages.insert(r.path + "?" + r.query);
    }
    const std::string albumFeed = PicasaStandIn::kFeedPrefix;
    EXPECT_TRUE(pages.count(albumFeed + "?start-index=3")) << "second album page";
    for (const auto& album : standIn->albums()) {
        EXPECT_TRUE(pages.count(albumFeed + "/albumid/" + album.id + "?imgmax=d")) << album.id;
        EXPECT_TRUE(pages.count(albumFeed + "/albumid/" + album.id + "?imgmax=d&start-index=3")) << album.id;
    }
    // Downloads carry no token; the video is never fetched.
    for (const auto& r : mediaRequests()) {
        EXPECT_EQ(r.header("Authorization"), "") << r.path;
        EXPECT_EQ(r.path.find("clip.mp4"), std::string::npos);
    }
}

TEST_F(IntegrationPicasaE2e, SecondRunFetchesNoPhotoAgain) {
    auto first = run();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    standIn->clearRequests();
    const std::size_t connectionsBefore = standIn->connectionsAccepted();

    auto second = run();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(mediaRequests().empty()) << mediaRequests().size() << " photos or thumbnails fetched again, first: "
                                         << mediaRequests().front().path;
    expectPlainBackupComplete();
    // The sign-in's connection carries the run's own requests; the one
    // other is the read-ahead's, which a run that reaches its end before the
    // read-ahead's first request never opens.
    const std::size_t connections = standIn->connectionsAccepted() - connectionsBefore;
    EXPECT_GE(connections, 1u);
    EXPECT_LE(connections, 2u);

    // With nothing new in an album, its cover and the next album's first
    // page are sent ahead: still each asked for once.
    const std::string albumFeed = std::string(PicasaStandIn::kFeedPrefix) + "/albumid/";
    std::map<std::string, int> firstPages, covers;
    for (const auto& r : standIn->requestsUnder(albumFeed))
        if (r.query == "imgmax=d") ++firstPages[r.path];
    for (const auto& r : standIn->requestsUnder(PicasaStandIn::kCoverPrefix)) ++covers[r.path];
    std::size_t withPhotos = 0;
    for (const auto& album : standIn->albums()) withPhotos += album.items.empty() ? 0 : 1;
    EXPECT_EQ(firstPages.size(), withPhotos);
    EXPECT_EQ(covers.size(), withPhotos);
    for (const auto& asked : {firstPages, covers})
        for (const auto& [path, times] : asked) EXPECT_EQ(times, 1) << path;
}

TEST_F(IntegrationPicasaE2e, PhotoChangedAtTheServiceIsReplaced) {
    auto first = run();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto album = standIn->albums().at(1);
    const auto item = album.items.at(1);
    const std::string before = standIn->mediaBody(album.id, item.id);
    standIn->changeItem(album.id, item.id);
    ASSERT_NE(standIn->mediaBody(album.id, item.id), before);
    standIn->clearRequests();

    auto second = run();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    auto photos = standIn->requestsUnder(PicasaStandIn::kMediaPrefix);
    ASSERT_EQ(photos.size(), 1u) << "only the changed photo is fetched";
    EXPECT_NE(photos[0].path.find(item.id), std::string::npos);
    expectPlainBackupComplete();  // compares with the new bytes
}

// After an album with nothing new, the next album's cover and the page after
// it are sent ahead; when that album has a changed photo after all, its
// photo still comes, and so do the cover and page that were sent ahead.
TEST_F(IntegrationPicasaE2e, ChangesAfterAnAlbumWithNothingNewComeWhateverWasSentAhead) {
    auto first = run();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    // The first album listed stays as it was and is taken first; the two
    // after it change (and so are taken after it).
    const auto albums = standIn->albums();
    ASSERT_EQ(albums.size(), 3u);
    std::vector<std::pair<std::string, std::string>> changed;
    for (std::size_t n : {1u, 2u}) {
        const auto& album = albums.at(n);
        const auto item =
            std::find_if(album.items.begin(), album.items.end(), [](const auto& i) { return !i.video(); });
        ASSERT_NE(item, album.items.end());
        standIn->changeItem(album.id, item->id);
        changed.emplace_back(album.id, item->id);
    }
    standIn->clearRequests();

    auto second = run();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    const auto photos = standIn->requestsUnder(PicasaStandIn::kMediaPrefix);
    ASSERT_EQ(photos.size(), changed.size()) << "only the changed photos are fetched";
    for (const auto& [albumId, itemId] : changed)
        EXPECT_EQ(
            std::count_if(photos.begin(), photos.end(),
                          [&, &itemId = itemId](const auto& r) { return r.path.find(itemId) != std::string::npos; }),
            1)
            << itemId;
    expectPlainBackupComplete();
    // What was sent ahead and then dropped is asked for once more, no more.
    std::map<std::string, int> asked;
    for (const auto& r : standIn->requestsUnder(std::string(PicasaStandIn::kFeedPrefix) + "/albumid/"))
        if (r.query == "imgmax=d") ++asked[r.path];
    for (const auto& r : standIn->requestsUnder(PicasaStandIn::kCoverPrefix)) ++asked[r.path];
    for (const auto& [path, times] : asked) EXPECT_LE(times, 2) << path;
}

TEST_F(IntegrationPicasaE2e, ProtectedDriveHoldsOnlyEncodedNamesAndCipherText) {
    const std::string cek = pluginSetting(app.picasaConfig(), "plugin.CEK");
    ASSERT_FALSE(cek.empty()) << "plugin.CEK";
    auto result = run("drive password 1");
    ASSERT_EQ(result.exitCode, 0) << result.output;

    std::set<std::string> plainNames;
    for (const auto& album : standIn->albums()) {
        plainNames.insert(album.title);
        for (const auto& item : album.items) plainNames.insert(item.title);
    }
    const auto files = filesBelow(product());
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(product(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        EXPECT_EQ(plainNames.count(it->path().filename().string()), 0u) << it->path();

    const KTSecurity& security = KTSecurity::sharedInstance();
    // Drive names keep their extension; the rest is encoded.
    auto decoded = [&security](const fs::path& name) -> std::optional<std::string> {
        if (auto whole = security.pathFromBase64String(name.string())) return whole;
        auto stem = security.pathFromBase64String(name.stem().string());
        if (!stem) return std::nullopt;
        return *stem + name.extension().string();
    };
    TempDir out;
    for (const auto& album : standIn->albums()) {
        for (const auto& item : album.items) {
            if (item.video()) continue;
            SCOPED_TRACE(album.title + "/" + item.title);
            const std::string plain = standIn->mediaBody(album.id, item.id);
            int found = 0;
            for (const auto& file : files) {
                auto name = decoded(file.filename());
                if (!name || *name != item.title) continue;
                auto parent = decoded(file.parent_path().filename());
                if (!parent || *parent != album.title) continue;  // the thumbnail lies one folder deeper
                ++found;
                EXPECT_NE(readAll(file), plain) << "stored in the clear";
                fs::path clear = out / (std::to_string(found) + "-" + item.title);
                ASSERT_TRUE(security.decryptFileV2(file, clear, std::nullopt, cek, 128)) << file;
                EXPECT_EQ(readAll(clear), plain);
            }
            EXPECT_EQ(found, 1);
        }
    }
    // Each album's catalogue is cipher text too.
    int catalogues = 0;
    for (const auto& file : files) {
        auto name = decoded(file.filename());
        auto parent = decoded(file.parent_path().filename());
        if (!name || *name != "Data.xml" || !parent || !plainNames.count(*parent)) continue;
        ++catalogues;
        EXPECT_EQ(readAll(file).find("ItemData"), std::string::npos) << file;
        fs::path clear = out / ("catalogue-" + std::to_string(catalogues));
        ASSERT_TRUE(security.decryptFileV2(file, clear, std::nullopt, cek, 128)) << file;
        EXPECT_NE(readAll(clear).find("<ItemData"), std::string::npos);
    }
    EXPECT_EQ(catalogues, static_cast<int>(standIn->albums().size()));
    if (HasFailure()) {
        std::string listing;
        for (const auto& file : files) {
            std::string text;
            for (const auto& part : fs::relative(file, product()))
                text += "/" + decoded(part).value_or("?" + part.string());
            listing += fs::relative(file, product()).string() + " -> " + text + "\n";
        }
        ADD_FAILURE() << "the drive holds:\n" << listing;
    }
}

TEST_F(IntegrationPicasaE2e, ServerGoneMidRunFailsTheServiceAndARerunCompletes) {
    app.pointAt(*standIn, 2);
    standIn->setStopAfterMediaRequests(4);
    auto broken = run();
    EXPECT_NE(broken.exitCode, 0) << broken.output;
    EXPECT_NE(broken.output.find("status=2"), std::string::npos) << broken.output;
    EXPECT_EQ(broken.output.find("detail=0"), std::string::npos)
        << "a failed service names its code: " << broken.output;
    EXPECT_FALSE(standIn->running());
    std::printf("[ note ] server gone mid-run: %s", broken.output.c_str());

    standIn->setStopAfterMediaRequests(-1);
    standIn->start();
    auto rerun = run();
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    expectPlainBackupComplete();
}

// Old accounts hold photos on hosts that are gone. While the network check
// answers, a photo on a host that does not resolve and a thumbnail on a port
// that refuses are those photos' failures: every other photo is stored, the
// run ends as an item failure naming the photo and the host, and the next run
// asks for both again and stores them once their addresses answer.
TEST_F(IntegrationPicasaE2e, PhotosOnHostsThatAreGoneFailAloneAndComeWhenTheyAnswer) {
    const StateFolder state(work.path() / "state");
    const NetworkCheckPage network;
    network.pointAt(app);
    const auto albums = standIn->albums();
    const PicasaStandIn::Item lost = albums[0].items[0];
    const PicasaStandIn::Item refused = albums[1].items[1];
    standIn->setDeadLink(PicasaStandIn::Kind::Media, lost.id, DeadLink::Unresolvable);
    standIn->setDeadLink(PicasaStandIn::Kind::Thumbnail, refused.id, DeadLink::Refused);

    const RunResult first = run();
    EXPECT_NE(first.output.find("status=2 detail=511"), std::string::npos) << first.output;
    for (const auto& album : albums) {
        const fs::path folder = albumFolder(album);
        for (const auto& item : album.items) {
            if (item.video()) continue;
            const bool failed = item.id == lost.id || item.id == refused.id;
            EXPECT_EQ(readAll(folder / item.title), failed ? "" : standIn->mediaBody(album.id, item.id)) << item.title;
        }
    }
    const std::string log = state.errorLog();
    EXPECT_EQ(log.find("Backup Info 357"), std::string::npos) << log;
    const bool namesLost = log.find("The photo \"" + lost.title + "\" (id " + lost.id + "_" + albums[0].id +
                                    ") of album \"" + albums[0].title + "\" from " + dead_links::kUnresolvableHost +
                                    ": its host does not resolve") != std::string::npos;
    const bool namesRefused =
        log.find("The thumbnail of photo \"" + refused.title + "\" (id " + refused.id + "_" + albums[1].id +
                 ") of album \"" + albums[1].title + "\" from " + dead_links::hostOf(DeadLink::Refused) +
                 ": the connection was refused") != std::string::npos;
    EXPECT_TRUE(namesLost || namesRefused) << log;

    standIn->setDeadLink(PicasaStandIn::Kind::Media, lost.id, DeadLink::None);
    standIn->setDeadLink(PicasaStandIn::Kind::Thumbnail, refused.id, DeadLink::None);
    standIn->clearRequests();
    const RunResult second = run();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    expectPlainBackupComplete();
    // Only the two that failed were fetched again, each with its thumbnail.
    std::set<std::string> asked;
    for (const auto& request : mediaRequests()) asked.insert(request.path);
    EXPECT_EQ(asked.size(), 4u) << ::testing::PrintToString(asked);
    for (const auto& path : asked)
        EXPECT_TRUE(path.find(lost.id) != std::string::npos || path.find(refused.id) != std::string::npos) << path;
}

// Misbehaving answers that must end (or fail) the run without harm.
enum class Outcome { Succeeds, Fails, Either };
struct SwitchCase {
    const char* what;
    std::function<void(PicasaStandIn&)> set;
    Outcome outcome;
    std::function<void(const PicasaStandIn&, const fs::path& drive)> check;
};

TEST_F(IntegrationPicasaE2e, MisbehavingServiceAnswers) {
    const std::string token = account.token;
    const std::vector<SwitchCase> cases = {
        {"sign-in refused with 403", [](PicasaStandIn& s) { s.setRejectSignIn(true); }, Outcome::Fails,
         [](const PicasaStandIn& s, const fs::path&) {
             EXPECT_TRUE(s.requestsUnder(PicasaStandIn::kFeedPrefix).empty()) << "no feed without a token";
         }},
        {"album feed answers 500", [](PicasaStandIn& s) { s.setFail500(PicasaStandIn::Kind::AlbumFeed, true); },
         Outcome::Fails,
         [](const PicasaStandIn& s, const fs::path&) {
             EXPECT_TRUE(s.requestsUnder(PicasaStandIn::kMediaPrefix).empty());
             EXPECT_LE(s.requestsUnder(PicasaStandIn::kFeedPrefix).size(), 3u) << "bounded by the retry setting";
         }},
        {"album page names itself as next", [](PicasaStandIn& s) { s.setSelfNextLink(true); }, Outcome::Fails,
         [](const PicasaStandIn& s, const fs::path&) {
             std::size_t firstPage = 0;
             for (const auto& r : s.requestsUnder(PicasaStandIn::kFeedPrefix))
                 if (r.path == PicasaStandIn::kFeedPrefix) ++firstPage;
             EXPECT_EQ(firstPage, 1u) << "a page pointing to itself ends the paging";
         }},
        {"album page names another host as next", [](PicasaStandIn& s) { s.setForeignNextLink(true); }, Outcome::Fails,
         [token](const PicasaStandIn& s, const fs::path&) {
             for (const auto& r : s.requests()) {
                 EXPECT_EQ(r.host.rfind("localhost", 0), std::string::npos) << "followed to " << r.host << r.path;
                 if (r.host.rfind("localhost", 0) == 0) {
                     EXPECT_EQ(r.header("Authorization").find(token), std::string::npos);
                 }
             }
         }},
        {"bodies end before their length", [](PicasaStandIn& s) { s.setTruncateBodies(true); }, Outcome::Fails,
         [](const PicasaStandIn& s, const fs::path& drive) {
             // The failed download is recorded, so the run fails; with no
             // internet behind the network check the failure stops the run.
             // No photo is tried more often than the retry setting allows and
             // no partial file stays on the drive under a photo's name.
             std::size_t total = 0;
             for (const auto& album : s.albums())
                 for (const auto& item : album.items) {
                     if (item.video()) continue;
                     std::size_t tries = 0;
                     for (const auto& r : s.requestsUnder(PicasaStandIn::kMediaPrefix))
                         if (r.path.find(item.id) != std::string::npos) ++tries;
                     EXPECT_LE(tries, 2u) << item.title;
                     total += tries;
                 }
             EXPECT_GE(total, 1u);
             for (const auto& file : filesBelow(drive / "Stratoharbor"))
                 for (const auto& album : s.albums())
                     for (const auto& item : album.items)
                         if (file.filename() == item.title && file.parent_path().filename() == album.title) {
                             ADD_FAILURE() << "partial file left: " << file;
                         }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir caseDir;
        PicasaStandIn server(account);
        c.set(server);
        server.start();
        app.pointAt(server, 2);
        fs::path caseDrive = caseDir / "drive";
        fs::create_directories(caseDrive);
        auto result = runBackup(app, caseDrive, account, {}, caseDir.path());
        if (c.outcome != Outcome::Either) {
            EXPECT_EQ(result.exitCode == 0, c.outcome == Outcome::Succeeds) << result.output;
        }
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << result.output;
        std::printf("[ note ] %s: %s", c.what, result.output.c_str());
        c.check(server, caseDrive);
    }
}

}  // namespace

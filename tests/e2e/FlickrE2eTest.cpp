// Whole Flickr backups: the e2e program (host engine, the real Flickr module
// from a copy of the application folder) against the loopback stand-in, onto
// temp-folder drives.
#include "FlickrE2eSupport.h"
#include "NetworkCheckPage.h"

#include "common/KTSecurity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>

using namespace e2e;

namespace {

class IntegrationFlickrE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, which would otherwise use standIn
        // while it is still null.
        ASSERT_TRUE(hasFlickr(app)) << "the Flickr bundle is not in the built application folder";
        FlickrStandIn::Options options;
        options.itemsPerSet = 3;
        options.looseItems = 3;
        options.loosePageSize = 2;  // the items in no set come over two pages
        standIn = std::make_unique<FlickrStandIn>(options);
        standIn->start();
        pointFlickrAt(app, *standIn);
        fs::create_directories(drive);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
    }
    // An empty password leaves the "protected" line out of the services file. The services file
    // and the program's output go to the work folder, beside the drive, so they never mix with the
    // files under test.
    RunResult run(const std::string& devicePassword = {}) {
        return runFlickrBackup(app, drive, *standIn, devicePassword, work.path());
    }
    fs::path service() const { return drive / "Stratoharbor" / "Flickr"; }

    // Every item lies once under the name its row gives, with the served
    // bytes, its thumbnail beside it; sets have their Data.xml and index.htm.
    void expectPlainBackupComplete() {
        const fs::path root = service();
        EXPECT_TRUE(fs::exists(root / "Data.xml"));
        EXPECT_TRUE(fs::exists(root / "index.htm"));
        EXPECT_TRUE(fs::exists(root / "stats.txt"));
        for (const auto& set : standIn->sets()) {
            SCOPED_TRACE(set.title);
            const fs::path folder = root / set.title;
            EXPECT_TRUE(fs::exists(folder / "Data.xml"));
            EXPECT_TRUE(fs::exists(folder / "index.htm"));
            EXPECT_TRUE(fs::is_directory(folder / "Thumbnails"));
            for (const auto& item : set.items) expectItem(folder, set.id, item);
        }
        for (const auto& item : standIn->looseItems()) expectItem(root, "", item);
    }
    void expectItem(const fs::path& folder, const std::string& setId, const FlickrStandIn::Item& item) {
        SCOPED_TRACE(item.title);
        EXPECT_EQ(readAll(folder / item.storedName()), standIn->mediaBody(setId, item.id));
        // An untitled item takes its id as the base name: with id 77 its thumbnail's name starts
        // with "77_77_". The closing underscore keeps id 77 from also matching a longer id such as
        // 771.
        const std::string base = item.title.empty() ? item.id : item.title;
        int thumbnails = 0;
        for (const auto& file : filesBelow(folder / "Thumbnails"))
            if (file.filename().string().rfind(base + "_" + item.id + "_", 0) == 0) ++thumbnails;
        // Exactly one, so a thumbnail left behind from an earlier version of the item fails as
        // surely as a missing one.
        EXPECT_EQ(thumbnails, 1);
    }

    AppCopy app;
    TempDir work;
    // Members are initialised in the order they are declared, so this has to stay below work,
    // whose path it uses.
    fs::path drive = work.path() / "drive";
    std::unique_ptr<FlickrStandIn> standIn;
};

TEST_F(IntegrationFlickrE2e, FirstRunStoresEverySetAndASecondDownloadsNoMedia) {
    auto first = run();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("status=1"), std::string::npos) << first.output;
    expectPlainBackupComplete();
    EXPECT_EQ(standIn->badSignatures(), 0);
    // Three loose items at two a page come as two, then one, and the third request gets the empty
    // page.
    EXPECT_EQ(standIn->requestsFor("flickr.photos.getNotInSet").size(), 3u) << "two pages and an empty one";

    // Emptied between the runs, so that the count below holds the second run's requests only.
    standIn->clearRequests();
    auto second = run();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(standIn->mediaRequests(), 0u);
    expectPlainBackupComplete();
}

TEST_F(IntegrationFlickrE2e, RenamedSetAndEditedPhotoFollowTheService) {
    ASSERT_EQ(run().exitCode, 0);
    // This is a copy, so sets[0].title is still the old title after the rename, and the check
    // below can look for the old folder.
    const auto sets = standIn->sets();
    standIn->renameSet(sets[0].id, "Renamed trip");
    standIn->changeItem(sets[1].id, sets[1].items[1].id);
    standIn->clearRequests();
    auto second = run();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_FALSE(fs::exists(service() / sets[0].title));
    expectPlainBackupComplete();
    // The three items of the renamed set add nothing to the count: a new title must move the
    // stored files, not fetch them again.
    EXPECT_EQ(standIn->mediaRequests(), 2u) << "the edited photo and its thumbnail only";
    for (const auto& file : filesBelow(service())) {
        EXPECT_EQ(file.filename().string().find("_Old"), std::string::npos) << file;
        EXPECT_EQ(file.filename().string().find("_old"), std::string::npos) << file;
    }
}

TEST_F(IntegrationFlickrE2e, ProtectedDriveHoldsOnlyEncodedNamesAndCipherText) {
    // The key the stored media are deciphered with below; it is read from the bundle's
    // configuration.
    const std::string cek = pluginSetting(flickrConfig(app), "plugin.CEK");
    auto result = run("drive password 1");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::set<std::string> plainNames;
    for (const auto& set : standIn->sets()) {
        plainNames.insert(set.title);
        for (const auto& item : set.items) plainNames.insert(item.storedName());
    }
    for (const auto& item : standIn->looseItems()) plainNames.insert(item.storedName());
    const KTSecurity& security = KTSecurity::sharedInstance();
    int media = 0;
    TempDir out;
    for (const auto& file : filesBelow(drive / "Stratoharbor")) {
        EXPECT_EQ(plainNames.count(file.filename().string()), 0u) << file;
        for (const auto& set : standIn->sets())
            EXPECT_EQ(file.string().find("/" + set.title + "/"), std::string::npos) << file;
        // Only the stem of a name is encoded and the extension stays readable, so the stem is
        // decoded alone and the extension put back. Files whose stem does not decode are passed
        // over.
        auto stem = security.pathFromBase64String(file.stem().string());
        if (!stem) continue;
        const std::string name = *stem + file.extension().string();
        for (const auto& set : standIn->sets()) {
            for (const auto& item : set.items) {
                if (name != item.storedName()) continue;
                // The folder name must decode to the set's title as well, so that an item is
                // compared with the bytes of its own set even if two sets hold the same name.
                auto parent = security.pathFromBase64String(file.parent_path().filename().string());
                if (!parent || *parent != set.title) continue;
                // The counter also names the deciphered copy, which gives each one a file of its
                // own.
                const fs::path clear = out / std::to_string(++media);
                ASSERT_TRUE(security.decryptFileV2(file, clear, std::nullopt, cek, 128)) << file;
                EXPECT_EQ(readAll(clear), standIn->mediaBody(set.id, item.id));
                EXPECT_NE(readAll(file), standIn->mediaBody(set.id, item.id));
            }
        }
    }
    // Two sets of three items. An item missing gives 5 and one stored twice gives 7; the loose
    // items are not counted.
    EXPECT_EQ(media, 6) << "every item of the two sets, stored once as cipher text";
}

// Untitled items land under their ids; an item whose media the service
// keeps refusing fails the run, named in its report, and comes on a rerun.
TEST_F(IntegrationFlickrE2e, UntitledItemsAreStoredAndALastingFailureIsReportedUntilItIsFetched) {
    const NetworkCheckPage network;
    network.pointAt(app);
    const char* const wasState = std::getenv("XDG_STATE_HOME");
    // The value is copied before setenv, which may invalidate the pointer getenv returned.
    // Afterwards the pointer only tells whether the variable was set at all, since unset and empty
    // are restored differently.
    const std::string previousState = wasState ? wasState : "";
    setenv("XDG_STATE_HOME", (work.path() / "state").c_str(), 1);
    auto sets = standIn->sets();
    sets[0].items[0].title = "";
    sets[0].items[2].title = "";  // the video
    standIn->setSets(sets);
    auto loose = standIn->looseItems();
    loose[0].title = "";
    standIn->setLooseItems(loose);
    const FlickrStandIn::Item refused = sets[1].items[1];
    standIn->setMediaStatus(refused.id, 500);

    auto first = run();
    EXPECT_NE(first.output.find("status=2 detail=511"), std::string::npos) << first.output;
    EXPECT_FALSE(fs::exists(service() / sets[1].title / refused.storedName()));
    const std::string log = readAll(work.path() / "state" / "Stratoharbor" / "KTRVException.log");
    // The photo by its title (and the extension the listing gives it), its
    // id and set, and the host.
    EXPECT_NE(log.find("Backup Info 511 : The photo \"" + refused.title), std::string::npos) << log;
    // The search text stops at the colon after the address, since the port that follows differs
    // between runs.
    EXPECT_NE(
        log.find("\" (id " + refused.id + ") of set \"" + sets[1].title + "\" could not be fetched from 127.0.0.1:"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(": The server answered 500 Internal Server Error"), std::string::npos) << log;
    EXPECT_EQ(entriesWithoutTheirFile(drive / "Stratoharbor"), "");
    for (const auto& file : filesBelow(service())) EXPECT_NE(file.filename().string().front(), '.') << file;

    standIn->setMediaStatus(refused.id, 200);
    auto rerun = run();
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    EXPECT_NE(rerun.output.find("status=1"), std::string::npos) << rerun.output;
    expectPlainBackupComplete();
    EXPECT_EQ(entriesWithoutTheirFile(drive / "Stratoharbor"), "");
    if (wasState) {
        setenv("XDG_STATE_HOME", previousState.c_str(), 1);
    } else {
        unsetenv("XDG_STATE_HOME");
    }
}

// Old photos name farm hosts that are gone. While the network check answers,
// a photo on a host that does not resolve and one on a port that refuses are
// those photos' failures: every other item is stored, the run ends as an item
// failure naming the photo and the host, and the next run asks for both again.
TEST_F(IntegrationFlickrE2e, PhotosOnHostsThatAreGoneFailAloneAndComeWhenTheyAnswer) {
    const StateFolder state(work.path() / "state");
    const NetworkCheckPage network;
    network.pointAt(app);
    const auto sets = standIn->sets();
    const FlickrStandIn::Item lost = sets[0].items[1];
    // Taken from the items in no set, so its log entry has no "of set" part, unlike the entry for
    // the lost photo.
    const FlickrStandIn::Item refused = standIn->looseItems()[1];
    standIn->setDeadLink(lost.id, DeadLink::Unresolvable);
    standIn->setDeadLink(refused.id, DeadLink::Refused);

    const RunResult first = run();
    EXPECT_NE(first.output.find("status=2 detail=511"), std::string::npos) << first.output;
    // An item that failed must read as empty: no partial or error body may lie under its name,
    // while its neighbours hold their full bytes.
    for (const auto& set : sets)
        for (const auto& item : set.items)
            EXPECT_EQ(readAll(service() / set.title / item.storedName()),
                      item.id == lost.id ? "" : standIn->mediaBody(set.id, item.id))
                << item.title;
    for (const auto& item : standIn->looseItems())
        EXPECT_EQ(readAll(service() / item.storedName()), item.id == refused.id ? "" : standIn->mediaBody("", item.id))
            << item.title;
    EXPECT_EQ(entriesWithoutTheirFile(drive / "Stratoharbor"), "");
    const std::string log = state.errorLog();
    EXPECT_EQ(log.find("Backup Info 357"), std::string::npos) << log;
    // The photo by its title (and the extension the listing gives it), its
    // id and set, and the host.
    const bool namesLost = log.find("The photo \"" + lost.title) != std::string::npos &&
                           log.find("\" (id " + lost.id + ") of set \"" + sets[0].title + "\" from " +
                                    dead_links::kUnresolvableHost + ": its host does not resolve") != std::string::npos;
    const bool namesRefused = log.find("The photo \"" + refused.title) != std::string::npos &&
                              log.find("\" (id " + refused.id + ") from " + dead_links::hostOf(DeadLink::Refused) +
                                       ": the connection was refused") != std::string::npos;
    // One of the two entries is enough, as the test does not fix which of the failed photos the
    // log names.
    EXPECT_TRUE(namesLost || namesRefused) << log;

    standIn->setDeadLink(lost.id, DeadLink::None);
    standIn->setDeadLink(refused.id, DeadLink::None);
    standIn->clearRequests();
    const RunResult rerun = run();
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    expectPlainBackupComplete();
    std::set<std::string> asked;
    // API calls carry a method name, so requests with an empty one are the media downloads.
    for (const auto& request : standIn->requests())
        if (request.method.empty()) asked.insert(request.path);
    // The slashes around the id make it match as a whole path segment. Any other path would mean
    // that an item already stored was fetched again.
    for (const auto& path : asked)
        EXPECT_TRUE(path.find("/" + lost.id + "/") != std::string::npos ||
                    path.find("/" + refused.id + "/") != std::string::npos)
            << path;
    // Without this the loop above would pass even if the rerun had asked for nothing.
    EXPECT_FALSE(asked.empty());
}

TEST_F(IntegrationFlickrE2e, ServerGoneMidRunFailsTheServiceAndARerunCompletes) {
    pointFlickrAt(app, *standIn, 2);
    // A full run makes 18 media requests, a photo and a thumbnail for each of nine items, so a
    // stop after four falls well inside the downloads.
    standIn->setStopAfterMediaRequests(4);
    auto broken = run();
    EXPECT_NE(broken.exitCode, 0) << broken.output;
    EXPECT_NE(broken.output.find("status=2"), std::string::npos) << broken.output;
    // The failure must come with a cause. Which one is left open, so the line below prints the
    // outcome for the reader of the test log.
    EXPECT_EQ(broken.output.find("detail=0"), std::string::npos) << broken.output;
    std::printf("[ note ] server gone mid-run: %s", broken.output.c_str());

    standIn->setStopAfterMediaRequests(-1);
    standIn->start();
    auto rerun = run();
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    expectPlainBackupComplete();
}

}  // namespace

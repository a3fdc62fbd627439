// Whole Facebook backups: the e2e program (host engine, the real Facebook
// module from a copy of the application folder) against the loopback FQL
// stand-in, onto temp-folder drives.
#include "E2eSupport.h"
#include "FacebookStandIn.h"
#include "NetworkCheckPage.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace e2e;

namespace {

class IntegrationFacebookE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against an
        // application folder without the bundle.
        ASSERT_TRUE(fs::exists(config())) << "the Facebook bundle is not in the built application folder";
        FacebookStandIn::Options options;
        options.albums = 3;
        options.photosPerAlbum = 3;
        options.videos = 2;
        options.untidyTitles = true;
        options.wall = true;
        options.messages = true;
        options.friends = true;
        standIn = std::make_unique<FacebookStandIn>(options);
        // Started before the settings below are written, since those take the data URL and the CA
        // file from it.
        standIn->start();
        setPluginSetting(config(), "plugin.dataURL", standIn->dataUrl());
        setPluginSetting(config(), "plugin.caFile", standIn->caFile().string());
        setPluginSetting(config(), "plugin.retryAttempts", "2");
        // The answer of a query is read 10 ms after it was asked, not 1 s.
        setPluginSetting(config(), "plugin.queryPauseMs", "10");
        // Points the network check at the fixture's own page, so the check is answered locally.
        // The test with dead media hosts depends on that answer to have its failures counted per
        // item.
        writeAll(app.path() / "Resources/KTH/ChannelSettings.xml",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KtrvSettings><Configuration><appSettings>"
                 "<setting name=\"channel.networkCheckURL\" type=\"string\"><value>" +
                     networkCheck.url() + "</value></setting></appSettings></Configuration></KtrvSettings>\n");
        fs::create_directories(drive);
        // The last argument replaces a value that is already set. Nothing here unsets the
        // variable, so it stays in force for later tests of this process.
        setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
    }
    fs::path config() const { return app.path() / "PlugIns/Facebook.bundle/Facebook_plugin_config.xml"; }
    fs::path service() const { return drive / "Stratoharbor/Facebook"; }

    // Writes the account list afresh, runs the program to its end and returns its exit code with
    // the output collected in out.txt. It leaves the drive as it is, which the rerun tests need.
    // The fields of the list are separated by tabs, and an empty password leaves the "protected"
    // line out altogether.
    RunResult run(const std::string& devicePassword = {}) {
        std::string text = "# one Facebook account, signed in with its OAuth token\n";
        if (!devicePassword.empty()) text += "protected\t" + devicePassword + "\n";
        text += "service\tFacebook\tfb-user\tunused\t" + standIn->token() + "\n";
        writeAll(work.path() / "services.txt", text);
        RunResult result;
        result.exitCode =
            runProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), (work.path() / "services.txt").string()},
                       work.path() / "out.txt");
        result.output = readAll(work.path() / "out.txt");
        return result;
    }

    // Every file of the service folder by relative path, with its bytes.
    std::map<std::string, std::string> files() const {
        // Keys are relative to service(), such as "Photos/Data.xml". Comparing two of these maps
        // with == therefore catches added, removed, renamed and altered files at once.
        std::map<std::string, std::string> out;
        for (const auto& file : filesBelow(service())) out[fs::relative(file, service()).string()] = readAll(file);
        return out;
    }

    // The served photos and videos are each stored once with the served bytes.
    void expectEveryItemOnce() {
        // One snapshot serves all the checks. Photos and thumbnails are looked up by their bytes,
        // whatever folder or name they were given, while videos are looked up by the path made
        // from their id.
        const auto stored = files();
        std::map<std::string, int> seen;
        for (const auto& album : standIn->albums()) {
            for (const auto& photo : album.photos) {
                for (const auto& [path, bytes] : stored) {
                    if (bytes == standIn->photoBody(photo.pid)) ++seen["photo " + photo.pid];
                    if (bytes == standIn->thumbnailBody(photo.pid)) ++seen["thumb " + photo.pid];
                }
                // operator[] creates a zero for a photo that was never found, so a missing one
                // reads 0 and one stored in two folders reads 2; both fail.
                EXPECT_EQ(seen["photo " + photo.pid], 1) << photo.pid;
                EXPECT_EQ(seen["thumb " + photo.pid], 1) << photo.pid;
            }
        }
        for (const auto& video : standIn->videos()) {
            EXPECT_EQ(stored.count("Videos/" + video.vid + ".mp4"), 1u) << video.vid;
            // The expectation above does not stop the function, and at() throws for a missing key,
            // so the bytes are compared only when the file is there.
            if (stored.count("Videos/" + video.vid + ".mp4")) {
                EXPECT_EQ(stored.at("Videos/" + video.vid + ".mp4"), standIn->videoBody(video.vid));
            }
        }
    }

    NetworkCheckPage networkCheck;
    AppCopy app;
    TempDir work;
    // Initialised from work, so it must stay declared after it: members are built in the order of
    // declaration.
    fs::path drive = work.path() / "drive";
    std::unique_ptr<FacebookStandIn> standIn;
};

}  // namespace

TEST_F(IntegrationFacebookE2e, FirstRunStoresEverythingAndSecondRunFetchesNoMedia) {
    const RunResult first = run();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("status=1"), std::string::npos) << first.output;
    expectEveryItemOnce();
    const auto stored = files();
    for (const std::string page : {"Data.xml", "index.htm", "stats.txt", "Photos/Data.xml", "Videos/Data.xml"}) {
        EXPECT_EQ(stored.count(page), 1u) << page;
    }

    // Taken after the first run, so an equal count later means that the second run asked for no
    // media.
    const int media = standIn->mediaRequests();
    const RunResult second = run();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(standIn->mediaRequests(), media);
    expectEveryItemOnce();
}

TEST_F(IntegrationFacebookE2e, WallPostsWithTheirPicturesAndAChangedPostAlone) {
    const RunResult first = run();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto stored = files();
    for (const std::string page : {"Wall Posts/Data.xml", "Wall Posts/index.htm", "Wall Posts/Resources/Data.xml"}) {
        EXPECT_EQ(stored.count(page), 1u) << page;
    }
    std::size_t posts = 0;
    for (const auto& post : standIn->wallPosts()) {
        // A post without a file is passed over here rather than failed; the exact count after the
        // loop catches one too many or too few.
        if (stored.count("Wall Posts/" + post.postId + ".xml") == 0) continue;
        ++posts;
        EXPECT_NE(stored.at("Wall Posts/Data.xml").find("<entry id=\"" + post.postId + "\""), std::string::npos);
    }
    EXPECT_EQ(posts, 6u);  // the two-link post and the empty one are left out
    // The stored names differ from the served ones: u3001.png becomes 3001.png, and 9001_b.jpg
    // gets a longer name.
    EXPECT_EQ(stored.at("Wall Posts/Resources/3001.png"), standIn->extraBody("u3001.png"));
    EXPECT_EQ(stored.at("Wall Posts/Resources/9001_9900_WA_b.jpg"), standIn->extraBody("9001_b.jpg"));
    // The album and video of the owner's posts are the backed-up ones, once.
    expectEveryItemOnce();

    const int media = standIn->mediaRequests();
    ASSERT_EQ(run().exitCode, 0);
    EXPECT_EQ(standIn->mediaRequests(), media);
    // Compares the data and index pages too, so a run without changes must leave each of them byte
    // for byte the same. A page holding the time of the run would fail here.
    EXPECT_EQ(files(), stored);

    standIn->changePost("1000_2003");
    ASSERT_EQ(run().exitCode, 0);
    const auto after = files();
    EXPECT_NE(after.at("Wall Posts/1000_2003.xml").find("(edited)"), std::string::npos);
    // Declared as std::string so that the + below joins text; two plain character pointers cannot
    // be added. Only the posts' own files are compared, not the pages that list them.
    for (const std::string other : {"1000_2001", "1000_2002", "1000_2005", "1000_2008"}) {
        EXPECT_EQ(after.at("Wall Posts/" + other + ".xml"), stored.at("Wall Posts/" + other + ".xml")) << other;
    }
}

TEST_F(IntegrationFacebookE2e, MessagesAndFriendsWithTheirFolders) {
    const RunResult first = run();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto stored = files();
    for (const std::string page : {"Messages/Data.xml", "Messages/Inbox/Data.xml", "Messages/Outbox/Data.xml",
                                   "Messages/Inbox/index.htm", "Contacts/Data.xml", "Contacts/index.htm"}) {
        EXPECT_EQ(stored.count(page), 1u) << page;
    }
    for (const std::string id : {"m1", "m2", "m3"}) EXPECT_EQ(stored.count("Messages/Inbox/" + id + ".eml"), 1u) << id;
    for (const std::string id : {"m4", "m5"}) EXPECT_EQ(stored.count("Messages/Outbox/" + id + ".eml"), 1u) << id;
    std::size_t cards = 0;
    for (const auto& [path, bytes] : stored) {
        // rfind with position 0 matches only at the start of the path, so this picks the files
        // below Contacts that end in .vcf.
        if (path.rfind("Contacts/", 0) == 0 && path.size() > 4 && path.compare(path.size() - 4, 4, ".vcf") == 0) {
            ++cards;
            EXPECT_EQ(bytes.rfind("BEGIN:VCARD\nVERSION:2.1\n", 0), 0u) << path;
        }
    }
    // Two friends share the name Ann Friend, so this count also shows that neither card replaced
    // the other.
    EXPECT_EQ(cards, standIn->friends().size());
    EXPECT_EQ(stored.at("Contacts/Resources/Ann Friend.jpg"), standIn->extraBody("f21.jpg"));

    const int media = standIn->mediaRequests();
    ASSERT_EQ(run().exitCode, 0);
    EXPECT_EQ(standIn->mediaRequests(), media);
    EXPECT_EQ(files(), stored);

    // Friend 24 has the same name as friend 21, whose card and picture must not be touched by this
    // change.
    standIn->changeFriend("24");
    ASSERT_EQ(run().exitCode, 0);
    const auto after = files();
    // The other friend of that name keeps its card; the changed one has one
    // card and its new picture, and nothing set aside is left.
    EXPECT_EQ(after.at("Contacts/Ann Friend.vcf"), stored.at("Contacts/Ann Friend.vcf"));
    std::size_t cardsAfter = 0;
    std::size_t newPictures = 0;
    for (const auto& [path, bytes] : after) {
        EXPECT_EQ(path.find("_old"), std::string::npos) << path;
        // The size test comes first because size() - 4 is unsigned: for a path of three characters
        // it would wrap round to a huge position and compare would throw.
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".vcf") == 0) ++cardsAfter;
        if (bytes == standIn->extraBody("v2_f24.gif")) ++newPictures;
    }
    EXPECT_EQ(cardsAfter, standIn->friends().size());
    EXPECT_EQ(newPictures, 1u);
}

TEST_F(IntegrationFacebookE2e, ModifiedPhotoAndRenamedAlbumAreRefreshed) {
    ASSERT_EQ(run().exitCode, 0);
    const auto album = standIn->albums()[1];
    standIn->changePhoto(album.photos[0].pid);
    standIn->renameAlbum(album.aid, "Renamed at the service");
    // Drops the requests of the first run, so that the count below is that of the second run
    // alone. The rename itself must cost no media request.
    standIn->clearRequests();
    const RunResult again = run();
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(standIn->mediaRequests(), 2);  // the changed photo and its thumbnail
    EXPECT_TRUE(fs::is_directory(service() / "Photos/Renamed at the service"));
    // Photos left behind in a folder with the old title would be counted twice here.
    expectEveryItemOnce();
}

TEST_F(IntegrationFacebookE2e, ProtectedDriveHoldsOnlyEncodedNamesAndCipherText) {
    const RunResult result = run("drive password");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto stored = files();
    // The checks below are made per stored file, so with an empty folder they would all pass
    // without testing anything.
    ASSERT_FALSE(stored.empty());
    for (const auto& [path, bytes] : stored) {
        for (const auto& post : standIn->wallPosts()) {
            EXPECT_EQ(path.find(post.postId), std::string::npos) << path;
            EXPECT_EQ(bytes.find("Hello wall"), std::string::npos) << path;
        }
        for (const auto& message : standIn->messages()) {
            // Searched with its extension, as an id as short as m1 could turn up by chance in an
            // encoded name.
            EXPECT_EQ(path.find(message.id + ".eml"), std::string::npos) << path;
            EXPECT_EQ(bytes.find("Hi there"), std::string::npos) << path;
        }
        EXPECT_EQ(path.find("Ann Friend"), std::string::npos) << path;
        EXPECT_EQ(bytes.find("BEGIN:VCARD"), std::string::npos) << path;
        for (const auto& album : standIn->albums()) {
            EXPECT_EQ(path.find(album.aid), std::string::npos) << path;
            for (const auto& photo : album.photos) {
                EXPECT_EQ(path.find(photo.pid), std::string::npos) << path;
                // Compares the whole file, so it fails when a photo was written to the drive as
                // served.
                EXPECT_NE(bytes, standIn->photoBody(photo.pid)) << path;
            }
        }
    }
}

TEST_F(IntegrationFacebookE2e, FailingServiceEndsWithItsCodeAndARerunCompletes) {
    standIn->setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::Status500);
    const RunResult failed = run();
    EXPECT_NE(failed.exitCode, 0);
    EXPECT_NE(failed.output.find("status=2 detail=511"), std::string::npos) << failed.output;

    // The drive still holds whatever the failed run left, so the rerun has to complete it without
    // storing an item twice.
    standIn->setFault(FacebookStandIn::Kind::Media, FacebookStandIn::Fault::None);
    const RunResult rerun = run();
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    expectEveryItemOnce();
}

// Old messages and posts link media on sites that are gone. While the network
// check answers, a message's video on a host that does not resolve, an album
// photo on a port that refuses and a friend's picture on a host that does
// not resolve are those items' failures: albums, videos, the wall, the other
// messages and friends are all stored, the run ends as an item failure
// naming the item and the host, and the next run asks for them again.
TEST_F(IntegrationFacebookE2e, MediaOnHostsThatAreGoneFailAloneAndComeWhenTheyAnswer) {
    // Created before the first run, because errorLog() reads that run's messages from it further
    // down.
    const StateFolder state(work.path() / "state");
    const FacebookStandIn::Photo refused = standIn->albums()[1].photos[0];
    // The key depends on the kind of item: a message id, a photo id or the file name of a picture.
    standIn->setDeadLink("m3", DeadLink::Unresolvable);
    standIn->setDeadLink(refused.pid, DeadLink::Refused);
    standIn->setDeadLink("f21.jpg", DeadLink::Unresolvable);

    const RunResult first = run();
    EXPECT_NE(first.output.find("status=2 detail=511"), std::string::npos) << first.output;
    const auto stored = files();
    for (const auto& album : standIn->albums())
        for (const auto& photo : album.photos) {
            int copies = 0;
            // Counts by content, so the refused photo must be absent under any name, while every
            // other photo is there exactly once.
            for (const auto& [path, bytes] : stored) copies += bytes == standIn->photoBody(photo.pid) ? 1 : 0;
            EXPECT_EQ(copies, photo.pid == refused.pid ? 0 : 1) << photo.pid;
        }
    for (const auto& video : standIn->videos())
        EXPECT_EQ(stored.count("Videos/" + video.vid + ".mp4"), 1u) << video.vid;
    EXPECT_EQ(stored.count("Wall Posts/Resources/3001.png"), 1u);
    for (const std::string id : {"m1", "m2"}) EXPECT_EQ(stored.count("Messages/Inbox/" + id + ".eml"), 1u) << id;
    EXPECT_EQ(stored.count("Messages/Inbox/m3.eml"), 0u) << "a message waits for its attachment";
    for (const std::string id : {"m4", "m5"}) EXPECT_EQ(stored.count("Messages/Outbox/" + id + ".eml"), 1u) << id;
    int cards = 0;
    for (const auto& [path, bytes] : stored)
        cards += path.rfind("Contacts/", 0) == 0 && path.size() > 4 && path.substr(path.size() - 4) == ".vcf" ? 1 : 0;
    const int friends = static_cast<int>(standIn->friends().size());
    EXPECT_EQ(cards, friends - 1) << "every friend but the one whose picture failed";
    const std::string log = state.errorLog();
    EXPECT_EQ(log.find("Backup Info 357"), std::string::npos) << log;
    // One of the three messages is enough, so the test does not depend on which failure the log
    // names. For the message the expected text gives the id m3, the host and the reason.
    const bool namesOne =
        log.find("The video attached to message m3 from " + std::string(dead_links::kUnresolvableHost) +
                 ": its host does not resolve") != std::string::npos ||
        log.find("The photo " + refused.pid + " of album \"" + standIn->albums()[1].name + "\" from " +
                 dead_links::hostOf(DeadLink::Refused) + ": the connection was refused") != std::string::npos ||
        log.find("The picture of friend \"Ann Friend\" (id 21) from " + std::string(dead_links::kUnresolvableHost) +
                 ": its host does not resolve") != std::string::npos;
    EXPECT_TRUE(namesOne) << log;

    // All three links must work again before the rerun, which is expected to end with exit code 0.
    standIn->setDeadLink("m3", DeadLink::None);
    standIn->setDeadLink(refused.pid, DeadLink::None);
    standIn->setDeadLink("f21.jpg", DeadLink::None);
    const RunResult rerun = run();
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    expectEveryItemOnce();
    const auto complete = files();
    EXPECT_EQ(complete.count("Messages/Inbox/m3.eml"), 1u);
    // The message must now carry its attachment, not merely exist.
    EXPECT_NE(complete.at("Messages/Inbox/m3.eml").find("Content-Disposition: attachment"), std::string::npos);
    // The counter is used a second time and would otherwise start from the cards of the first run.
    cards = 0;
    for (const auto& [path, bytes] : complete)
        cards += path.rfind("Contacts/", 0) == 0 && path.size() > 4 && path.substr(path.size() - 4) == ".vcf" ? 1 : 0;
    EXPECT_EQ(cards, friends);
}

TEST_F(IntegrationFacebookE2e, ExpiredTokenFailsTheServiceWithTheConfigurationCode) {
    // The error comes as the answer to the album query, not from a media download, and must be
    // reported as detail 503 rather than the 511 of failed media.
    standIn->setFault(FacebookStandIn::Kind::Album, FacebookStandIn::Fault::ErrorResponse);
    const RunResult result = run();
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find("status=2 detail=503"), std::string::npos) << result.output;
}

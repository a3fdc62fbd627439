/*
 * Runs a SoftwareUpdater against a loopback HTTPS server and checks which delegate callbacks,
 * console lines and requests result. A test registers a feed and files on the server, starts a
 * check, runs the main loop until the updater reaches the wanted state, then compares the recorded
 * events in order. The server is shared by the whole suite, while the updater, its defaults and
 * its download folder are new for each fixture. Its answers and request log therefore outlive a
 * test, so requests are counted on paths that belong to one test. The two parser tests work on
 * feed text alone.
 */
#include "appcore/SoftwareUpdater.h"

#include "hostcommon/XMLParser.h"
#include "LoopbackTls.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "PlatformSeams.h"
#include "TempDir.h"
#include "UpdateFeedStandIn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Waits by running the main loop, for at most the limit. If the main thread is not a
// PlainMainThread, the cast gives null and done() is asked just once, with no waiting.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto* loop = dynamic_cast<PlainMainThread*>(&MainThread::instance());
    return loop ? loop->runUntil(done, limit) : done();
}

// Builds one feed entry. The internal version is the display version with a "0" added, so "1.1"
// also carries "1.10" and a test can tell which of the two was read. An empty length leaves its
// attribute out, but an empty digest is still written as an empty attribute. Arguments go in
// unescaped, so they must hold no XML special characters.
std::string item(const std::string& version, const std::string& url, const std::string& digest,
                 const std::string& length = "") {
    return "<item><title>Stratoharbor " + version + "</title><enclosure url=\"" + url + "\"" +
           (length.empty() ? "" : " length=\"" + length + "\"") +
           " type=\"application/octet-stream\" sparkle:version=\"" + version + "0\" sparkle:shortVersionString=\"" +
           version + "\" sparkle:sha256=\"" + digest + "\"/></item>";
}

// Declares the sparkle prefix, without which the names used by item() would be unbound. With no
// items it is still a readable feed, which the updater reports as "loaded" and then "not found".
std::string feed(const std::string& items) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><rss version=\"2.0\" "
           "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><title>Updates</title>" +
           items + "</channel></rss>";
}

// Records what the updater told and asked, in order, and answers as set.
class RecordingDelegate : public SoftwareUpdaterDelegate {
public:
    std::vector<std::string> events;
    // With the default answers a found update is held and not installed; a test that wants the
    // install to go on sets this to true.
    bool installAnswer = false;
    bool postponeAnswer = false;
    // The relaunch callback handed over with the postpone question. It is kept whatever the answer
    // is, so that a test can call it later.
    std::function<void()> invocation;
    std::string error;

    void updaterDidFinishLoadingAppcast(SoftwareUpdater*) override { events.push_back("loaded"); }
    void updaterDidFindValidUpdate(SoftwareUpdater*, const SoftwareUpdateItem& item) override {
        // The version goes into the event text, so a comparison also shows which item was picked.
        events.push_back("found " + item.displayVersionString);
    }
    void updaterDidNotFindUpdate(SoftwareUpdater*) override { events.push_back("not found"); }
    bool updaterShouldInstallUpdate(SoftwareUpdater*, const SoftwareUpdateItem& item) override {
        events.push_back("install? " + item.displayVersionString);
        return installAnswer;
    }
    bool updaterShouldPostponeRelaunchForUpdate(SoftwareUpdater*, const SoftwareUpdateItem&,
                                                std::function<void()> relaunch) override {
        events.push_back("postpone?");
        invocation = std::move(relaunch);
        return postponeAnswer;
    }
    void updaterWillRelaunchApplication(SoftwareUpdater*) override { events.push_back("relaunch"); }
    void updaterDidAbortWithError(SoftwareUpdater*, const std::string& e) override {
        events.push_back("abort");
        error = e;
    }
    // Matches a whole entry, so "found" alone does not match "found 1.3".
    bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }
};

class SoftwareUpdaterTest : public ::testing::Test {
protected:
    // One server serves all tests of the suite, because building it makes certificates and starts
    // server threads.
    static void SetUpTestSuite() { s_server = new UpdateFeedStandIn(); }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    // The defaults are redirected before the updater is built, so it works on this test's file
    // from its first access.
    void SetUp() override {
        m_standardUserDefaultsSeam.emplace(std::make_shared<UserDefaults>(m_home / "UserDefaults.xml"));
        m_updater = std::make_unique<SoftwareUpdater>();
        m_updater->setDelegate(&m_delegate);
        m_updater->setFeedURL(server().origin() + "/appcast.xml");
        m_updater->setCAFile(server().caFile());
        // The baseline for the version comparisons: 1.1 counts as newer, while 1.0 and 0.5 do not.
        m_updater->setHostVersion("1.0");
        m_updater->setDownloadFolder(m_home / "Updates");
        m_updater->setAutomaticallyDownloadsUpdates(true);
        // Shorter than the 10 s default of runUntil, so one stalled network step can fail inside
        // the updater before the wait gives up.
        m_updater->setNetworkTimeout(5s);
        m_consoleSinkSeam.emplace([this](const std::string& line) { m_console.push_back(line); });
    }
    void TearDown() override {
        // The updater goes first, while the console sink and the redirected defaults are still in
        // place for it.
        m_updater.reset();
        m_consoleSinkSeam.reset();
        m_standardUserDefaultsSeam.reset();
    }

    static UpdateFeedStandIn& server() { return *s_server; }
    std::string url(const std::string& path) const { return server().origin() + path; }
    bool consoleHas(const std::string& part) const {
        for (const auto& line : m_console)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    // One check, run until the updater is idle again.
    void check() {
        // Idle here means that the feed has been dealt with. An automatic download may still be
        // running, so tests that need the file wait for a later event as well. A failed ASSERT
        // leaves only this helper, and the calling test goes on.
        m_updater->checkForUpdatesInBackground();
        ASSERT_TRUE(runUntil([this] { return !m_updater->isChecking(); }));
    }

    static UpdateFeedStandIn* s_server;
    TempDir m_home;
    // Declared before m_updater and so destroyed after it, because the updater is given its
    // address.
    RecordingDelegate m_delegate;
    std::unique_ptr<SoftwareUpdater> m_updater;
    std::vector<std::string> m_console;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedStandardUserDefaults> m_standardUserDefaultsSeam;
};

UpdateFeedStandIn* SoftwareUpdaterTest::s_server = nullptr;

// A well-formed digest, 64 hex digits, for entries that are only parsed or must not be downloaded.
const std::string kDigest(64, 'a');

// Six entries go in and two come out. An entry needs a version, a file and a digest of 64 hex
// digits; one that lacks any of them is dropped without failing the rest of the feed.
TEST(SoftwareUpdaterAppcast, ReadsItemsAndSkipsIncompleteOnes) {
    const std::string text =
        feed(item("1.1", "https://h/a.bin", kDigest, "42") +
             // Version as a child element, digest in upper case.
             "<item><title>T</title><sparkle:shortVersionString>1.2</sparkle:shortVersionString>"
             "<enclosure url=\"b.bin\" sparkle:sha256=\"" +
             std::string(64, 'B') + "\"/></item>" + item("1.3", "https://h/c.bin", "") +     // no digest
             item("1.4", "https://h/d.bin", std::string(63, 'a')) +                          // not a SHA-256
             item("1.5", "", kDigest) +                                                      // no file
             "<item><enclosure url=\"e.bin\" sparkle:sha256=\"" + kDigest + "\"/></item>");  // no version
    auto items = SoftwareUpdater::parseAppcast(text);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].displayVersionString, "1.1");
    EXPECT_EQ(items[0].versionString, "1.10");
    EXPECT_EQ(items[0].fileURL, "https://h/a.bin");
    EXPECT_EQ(items[0].contentLength, 42u);
    EXPECT_EQ(items[0].sha256, kDigest);
    EXPECT_EQ(items[0].title, "Stratoharbor 1.1");
    // Attributes of a child element are stored as "child.attribute", and the text of a child
    // element under the element's own name.
    EXPECT_EQ(items[0].propertiesDictionary.at("enclosure.sparkle:shortVersionString"), "1.1");
    EXPECT_EQ(items[0].propertiesDictionary.at("title"), "Stratoharbor 1.1");
    EXPECT_EQ(items[1].displayVersionString, "1.2");
    // The parser leaves a relative address as written; it is resolved later, as the download tests
    // with "/files/..." show.
    EXPECT_EQ(items[1].fileURL, "b.bin");
    // The digest comes out in lower case, so 64 times 'B' is read as 64 times 'b' and can be
    // compared with computed digests as text.
    EXPECT_EQ(items[1].sha256, std::string(64, 'b'));
}

// Plain text, XML with another root and a feed with an external entity must each throw. An empty
// list would look like a feed without updates, and an expanded entity would pull a local file into
// the title.
TEST(SoftwareUpdaterAppcast, RefusesWhatIsNoFeed) {
    for (const std::string& text :
         {std::string("not xml"), std::string("<feed><entry/></feed>"),
          std::string("<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                      "<rss><channel><item><title>&x;</title></item></channel></rss>")}) {
        EXPECT_THROW(SoftwareUpdater::parseAppcast(text), std::runtime_error) << text;
    }
}

TEST_F(SoftwareUpdaterTest, TakesTheFeedFromTheApplicationLinksAndTheCAFileFromTheDefaults) {
    auto links = XMLParser().parse(readTextFile(AppPaths::resourcesDir() / "KTH" / "ApplicationLinks_en.xml"));
    ASSERT_TRUE(links.count("app.shUpdateURL"));
    // Must be stored before configureFromSettings() runs, since that call picks the CA file up
    // from the defaults.
    UserDefaults::standardUserDefaults().setString(server().caFile().string(), SoftwareUpdater::kCAFileKey);
    // A separate updater, because the fixture's own already had its feed and CA file set by hand.
    SoftwareUpdater updater;
    updater.configureFromSettings();
    EXPECT_EQ(updater.feedURL(), links.at("app.shUpdateURL").value());
    EXPECT_EQ(updater.feedURL().rfind("https://", 0), 0u);

    // The CA file taken from the defaults verifies the stand-in's certificate.
    server().serve("/configured.xml", feed(""));
    RecordingDelegate delegate;
    updater.setDelegate(&delegate);
    // Replaced before the check starts, so the address from the links file is compared but not
    // contacted.
    updater.setFeedURL(url("/configured.xml"));
    updater.checkForUpdatesInBackground();
    ASSERT_TRUE(runUntil([&] { return !updater.isChecking(); }));
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"loaded", "not found"}));
}

// The newest entry stands between two others, so picking the first or the last would fail. Its
// file address is relative and its digest is that of the served bytes; the other two carry a
// digest that is merely well formed.
TEST_F(SoftwareUpdaterTest, DownloadsTheNewestUpdateChecksItAndHoldsItUntilAllowed) {
    const std::string body = "update package 1.3 \x01\x02\x03";
    server().serve("/files/u13.bin", body);
    server().serve("/appcast.xml", feed(item("1.1", url("/files/u11.bin"), kDigest) +
                                        item("1.3", "/files/u13.bin", sha256Hex(body), std::to_string(body.size())) +
                                        item("0.9", url("/files/u09.bin"), kDigest)));
    struct Call {
        std::string version;
        fs::path file;
        std::string content;
    };
    std::vector<Call> installs;
    m_updater->setInstaller([&](const SoftwareUpdateItem& it, const fs::path& file, std::string&) {
        // The content is read inside the installer, because the file is gone once the install has
        // succeeded.
        installs.push_back({it.displayVersionString, file, readTextFile(file)});
        return true;
    });
    int relaunches = 0;
    m_updater->setRelauncher([&] { ++relaunches; });

    check();
    // The download goes on after check() returns, so it needs its own wait. Waiting for "abort"
    // too ends a failed run at once, and the event list below then shows what happened.
    ASSERT_TRUE(runUntil([this] { return m_delegate.has("install? 1.3") || m_delegate.has("abort"); }));
    EXPECT_EQ(m_delegate.events, (std::vector<std::string>{"loaded", "found 1.3", "install? 1.3"}));
    EXPECT_EQ(server().count("/files/u11.bin"), 0);
    // A refused install keeps the verified file, and neither the installer nor the postpone
    // question is reached.
    ASSERT_TRUE(m_updater->heldUpdateFile().has_value());
    EXPECT_EQ(readTextFile(*m_updater->heldUpdateFile()), body);
    EXPECT_TRUE(installs.empty());
    EXPECT_TRUE(m_updater->lastUpdateCheckDate().has_value());

    // Asked again: now allowed.
    m_delegate.installAnswer = true;
    // The file is already held, so the whole install runs within this call, and the results are
    // checked without running the loop.
    m_updater->installUpdatesIfAvailable();
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].version, "1.3");
    EXPECT_EQ(installs[0].content, body);
    EXPECT_EQ(relaunches, 1);
    // The delegate is asked a second time instead of the first answer being remembered. As
    // postponeAnswer is false, the relaunch follows directly.
    EXPECT_EQ(m_delegate.events, (std::vector<std::string>{"loaded", "found 1.3", "install? 1.3", "install? 1.3",
                                                           "postpone?", "relaunch"}));
    EXPECT_FALSE(m_updater->heldUpdate().has_value());
    EXPECT_FALSE(fs::exists(installs[0].file)) << "an installed file is not kept";
    // The file was downloaded once.
    EXPECT_EQ(server().count("/files/u13.bin"), 1);
}

// With a postponed relaunch the install is complete, but the relauncher waits until the delegate
// calls the function it was given.
TEST_F(SoftwareUpdaterTest, PostponedRelaunchRunsOnceWhenInvoked) {
    const std::string body = "package";
    server().serve("/files/p.bin", body);
    server().serve("/appcast.xml", feed(item("1.1", "/files/p.bin", sha256Hex(body))));
    int relaunches = 0;
    m_updater->setRelauncher([&] { ++relaunches; });
    m_updater->setInstaller([](const SoftwareUpdateItem&, const fs::path&, std::string&) { return true; });
    m_delegate.installAnswer = true;
    m_delegate.postponeAnswer = true;
    check();
    ASSERT_TRUE(runUntil([this] { return m_delegate.has("postpone?") || m_delegate.has("abort"); }));
    EXPECT_EQ(relaunches, 0);
    ASSERT_TRUE(m_delegate.invocation);
    m_delegate.invocation();
    // The second call must do nothing: the count stays at 1, so a delegate that calls twice does
    // not relaunch twice.
    m_delegate.invocation();
    EXPECT_EQ(relaunches, 1);
    EXPECT_TRUE(m_delegate.has("relaunch"));
}

TEST_F(SoftwareUpdaterTest, AFileWhoseDigestDiffersIsDeletedAndNeverInstalled) {
    server().serve("/files/bad.bin", "tampered bytes");
    // The digest belongs to other bytes than those served, so the download itself succeeds and the
    // check after it fails.
    server().serve("/appcast.xml", feed(item("2.0", "/files/bad.bin", sha256Hex("the real bytes"))));
    bool installed = false;
    // The assignment records the call and also gives true, the installer's success answer.
    m_updater->setInstaller([&](const SoftwareUpdateItem&, const fs::path&, std::string&) { return installed = true; });
    m_delegate.installAnswer = true;
    check();
    ASSERT_TRUE(runUntil([this] { return m_delegate.has("abort"); }));
    EXPECT_FALSE(installed);
    // The digest is checked before the delegate is asked, so an install question is not put for a
    // file that fails.
    EXPECT_FALSE(m_delegate.has("install? 2.0"));
    EXPECT_NE(m_delegate.error.find("SHA-256"), std::string::npos) << m_delegate.error;
    EXPECT_FALSE(m_updater->heldUpdateFile().has_value());
    std::error_code ec;
    // With an error code is_empty does not throw but returns false, so a missing folder would fail
    // here too; the folder must exist and be empty.
    EXPECT_TRUE(fs::is_empty(m_home / "Updates", ec)) << "nothing of the download is left";
}

// No installer is set, so the delegate's consent ends in an abort whose text points to the package
// manager. The verified file stays held, unlike after a wrong digest.
TEST_F(SoftwareUpdaterTest, WithoutAnInstallerTheInstallIsReportedAsNotPossible) {
    const std::string body = "package";
    server().serve("/files/n.bin", body);
    server().serve("/appcast.xml", feed(item("1.1", "/files/n.bin", sha256Hex(body))));
    m_delegate.installAnswer = true;
    check();
    ASSERT_TRUE(runUntil([this] { return m_delegate.has("abort"); }));
    EXPECT_NE(m_delegate.error.find("package manager"), std::string::npos) << m_delegate.error;
    EXPECT_FALSE(m_delegate.has("postpone?"));
    ASSERT_TRUE(m_updater->heldUpdateFile().has_value());
    EXPECT_EQ(readTextFile(*m_updater->heldUpdateFile()), body);
}

// An equal version, 1.0 against host 1.0, is not an update, and neither is the older 0.5. The
// server logs unknown paths too, so a count of 0 proves that the file was not even asked for.
TEST_F(SoftwareUpdaterTest, NothingNewerIsReportedAsNotFound) {
    server().serve("/appcast.xml", feed(item("1.0", "/files/x.bin", kDigest) + item("0.5", "/files/y.bin", kDigest)));
    check();
    EXPECT_EQ(m_delegate.events, (std::vector<std::string>{"loaded", "not found"}));
    EXPECT_EQ(server().count("/files/x.bin"), 0);
}

TEST_F(SoftwareUpdaterTest, WithoutAutomaticDownloadsTheFileIsFetchedWhenAskedToInstall) {
    const std::string body = "later";
    server().serve("/files/l.bin", body);
    server().serve("/appcast.xml", feed(item("1.5", "/files/l.bin", sha256Hex(body))));
    m_updater->setAutomaticallyDownloadsUpdates(false);
    check();
    // The update is announced, but the chain stops before the download.
    EXPECT_EQ(m_delegate.events, (std::vector<std::string>{"loaded", "found 1.5"}));
    EXPECT_EQ(server().count("/files/l.bin"), 0);
    // This call has to fetch the file first, so unlike the held case it needs the loop to run.
    // installAnswer is still false, so the chain ends at the install question.
    m_updater->installUpdatesIfAvailable();
    ASSERT_TRUE(runUntil([this] { return m_delegate.has("install? 1.5") || m_delegate.has("abort"); }));
    EXPECT_TRUE(m_delegate.has("install? 1.5"));
    EXPECT_EQ(server().count("/files/l.bin"), 1);
}

// The first three cases fail while the feed is read, which gives a console line, no event and no
// check date. In the last two the feed is read but its only item is not accepted, which counts as
// a finished check. The package must not be requested in any of them.
TEST_F(SoftwareUpdaterTest, FeedsFromElsewhereOrWithoutVerifiedTlsAreRefused) {
    const std::string body = "package";
    server().serve("/files/o.bin", body);
    server().serve("/appcast.xml", feed(item("1.1", "/files/o.bin", sha256Hex(body))));
    // The target is a good feed, so following the redirect would show up as a "loaded" event.
    server().serveStatus("/moved.xml", 302, url("/appcast.xml"));
    const std::string port = server().origin().substr(server().origin().rfind(':') + 1);
    server().serve("/foreign.xml", feed(item("1.1", "https://localhost:" + port + "/files/o.bin", sha256Hex(body))));
    server().serve("/plainfile.xml", feed(item("1.1", "http://127.0.0.1:" + port + "/files/o.bin", sha256Hex(body))));

    struct Case {
        std::string name;
        std::string feedURL;
        bool withCA;
        std::string expected;  // console text, or "not found"
    };
    const std::vector<Case> cases = {
        {"plain http feed", "http://127.0.0.1:" + port + "/appcast.xml", true, "non-https"},
        {"unknown authority", url("/appcast.xml"), false, "could not be read"},
        {"redirected feed", url("/moved.xml"), true, "302"},
        {"file on another host", url("/foreign.xml"), true, "not found"},
        {"file over http", url("/plainfile.xml"), true, "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_delegate.events.clear();
        m_console.clear();
        // Without this, the date left by an earlier case would hide whether the current one stored
        // its own.
        UserDefaults::standardUserDefaults().removeObjectForKey(SoftwareUpdater::kLastCheckTimeKey);
        // The log covers the whole suite, so its length is noted here and only later requests are
        // looked at for this case.
        const auto asked = server().requests().size();
        m_updater->setFeedURL(c.feedURL);
        // An empty path stands for no extra CA, which leaves the server's certificate without a
        // known issuer.
        m_updater->setCAFile(c.withCA ? server().caFile() : fs::path());
        check();
        if (c.expected == "not found") {
            EXPECT_EQ(m_delegate.events, (std::vector<std::string>{"loaded", "not found"}));
            EXPECT_TRUE(m_updater->lastUpdateCheckDate().has_value());
        } else {
            EXPECT_TRUE(m_delegate.events.empty());
            EXPECT_TRUE(consoleHas(c.expected));
            // A feed that was not read is no check: the next start tries again.
            EXPECT_FALSE(m_updater->lastUpdateCheckDate().has_value());
        }
        for (std::size_t i = asked; i < server().requests().size(); ++i)
            EXPECT_NE(server().requests()[i], "/files/o.bin");
    }
    EXPECT_EQ(server().count("/files/o.bin"), 0);
}

// Loopback feed servers get the real name rule; a refused peer is logged with
// OpenSSL's reason and the feed counts as not read.
TEST_F(SoftwareUpdaterTest, RefusedCertificatesAreLoggedWithTheirReasonAndNeverRead) {
    PeerNameCertificates certs("Updater Names Test CA");
    m_updater->setCAFile(certs.caFile());
    for (const auto& c : certs.cases()) {
        SCOPED_TRACE(c.name);
        m_delegate.events.clear();
        m_console.clear();
        UserDefaults::standardUserDefaults().removeObjectForKey(SoftwareUpdater::kLastCheckTimeKey);
        // Counted on the server's threads and read on the test's thread, hence atomic. It is
        // declared before the server, as is the body, so both outlive the handler that refers to
        // them.
        std::atomic<int> served{0};
        const std::string body = feed("");
        LoopbackHttpsServer server(c.certDir / (c.stem + ".key"), c.certDir / (c.stem + ".pem"),
                                   [&](Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& resp) {
                                       ++served;
                                       resp.setContentLength(static_cast<std::streamsize>(body.size()));
                                       resp.send() << body;
                                   });
        m_updater->setFeedURL("https://" + c.host + ":" + std::to_string(server.port()) + "/appcast.xml");
        check();
        // An empty reason marks a certificate that must be accepted; it shows that the refusals
        // come from the names and not from the setup.
        if (c.reason.empty()) {
            EXPECT_EQ(m_delegate.events, (std::vector<std::string>{"loaded", "not found"}));
            continue;
        }
        EXPECT_TRUE(m_delegate.events.empty());
        // The handshake fails before a request is sent, so the handler must not have run.
        EXPECT_EQ(served.load(), 0);
        EXPECT_TRUE(consoleHas("TLS: refused the peer " + c.host)) << ::testing::PrintToString(m_console);
        EXPECT_TRUE(consoleHas(c.reason)) << ::testing::PrintToString(m_console);
        EXPECT_FALSE(m_updater->lastUpdateCheckDate().has_value());
    }
}

TEST_F(SoftwareUpdaterTest, FeedAndFileSizesAreBounded) {
    const std::string body(4096, 'x');
    server().serve("/files/big.bin", body);
    server().serve("/appcast.xml", feed(item("1.1", "/files/big.bin", sha256Hex(body))));
    // The opening tags of the feed alone are longer than 64 bytes, so the check stops at the feed
    // and the file plays no part.
    m_updater->setMaxFeedBytes(64);
    check();
    EXPECT_TRUE(m_delegate.events.empty());
    EXPECT_TRUE(consoleHas("larger than allowed"));

    m_updater->setMaxFeedBytes(1024 * 1024);
    // The feed now fits, but the 4096-byte file exceeds 1024. The same wording then arrives
    // through the delegate's abort, whereas the oversized feed was only logged.
    m_updater->setMaxDownloadBytes(1024);
    check();
    ASSERT_TRUE(runUntil([this] { return m_delegate.has("abort"); }));
    EXPECT_NE(m_delegate.error.find("larger than allowed"), std::string::npos) << m_delegate.error;
}

// True from the delegate means that the user is to be asked first, so automatic checks stay off.
// False turns them on, and start() makes the first check without further action.
TEST_F(SoftwareUpdaterTest, AutomaticChecksNeverSetFollowTheDelegatesAnswer) {
    server().serve("/ask.xml", feed(""));
    class Asking : public RecordingDelegate {
    public:
        bool ask = false;
        int asked = 0;
        bool updaterShouldPromptForPermissionToCheckForUpdates(SoftwareUpdater*) override {
            ++asked;
            return ask;
        }
    };
    for (bool ask : {true, false}) {
        SCOPED_TRACE(ask ? "delegate wants the user asked" : "delegate says do not ask");
        // The count grows across both passes, so each pass compares with its own starting value.
        const int before = server().count("/ask.xml");
        Asking delegate;
        delegate.ask = ask;
        SoftwareUpdater updater;
        updater.setDelegate(&delegate);
        updater.setFeedURL(url("/ask.xml"));
        updater.setCAFile(server().caFile());
        updater.start();
        EXPECT_EQ(delegate.asked, 1);
        EXPECT_EQ(updater.automaticallyChecksForUpdates(), !ask);
        if (ask) {
            // Watch (bounded) for a check that must not come.
            runUntil([&] { return server().count("/ask.xml") != before; }, 200ms);
        } else {
            EXPECT_TRUE(runUntil([&] { return delegate.has("not found"); }));
        }
        EXPECT_EQ(server().count("/ask.xml") - before, ask ? 0 : 1);
        updater.stop();
        // Switched on explicitly: not asked.
        SoftwareUpdater explicitOn;
        explicitOn.setDelegate(&delegate);
        // An explicit choice, even false, keeps start() from asking, so the count stays at the 1
        // left by the first updater.
        explicitOn.setAutomaticallyChecksForUpdates(false);
        explicitOn.start();
        EXPECT_EQ(delegate.asked, 1);
    }
}

TEST_F(SoftwareUpdaterTest, AutomaticChecksFollowTheInterval) {
    server().serve("/auto.xml", feed(""));
    m_updater->setFeedURL(url("/auto.xml"));
    // A check made just now: the next one waits for the interval.
    UserDefaults::standardUserDefaults().setInteger(DateFormat::now().time_since_epoch().count(),
                                                    SoftwareUpdater::kLastCheckTimeKey);
    // Far longer than the 300 ms watch, so a request seen in that time can only come from ignoring
    // the stored date.
    m_updater->setUpdateCheckInterval(std::chrono::hours(1));
    m_updater->setAutomaticallyChecksForUpdates(true);
    m_updater->start();
    // Watch (bounded) for a check that must not come.
    runUntil([] { return server().count("/auto.xml") != 0; }, 300ms);
    EXPECT_EQ(server().count("/auto.xml"), 0);
    // Stopped before the date and the interval change, so the second start() begins with the new
    // values.
    m_updater->stop();

    // A short interval: checks repeat.
    UserDefaults::standardUserDefaults().removeObjectForKey(SoftwareUpdater::kLastCheckTimeKey);
    m_updater->setUpdateCheckInterval(50ms);
    m_updater->start();
    // Two requests are needed, since one could be just the check made at the start.
    EXPECT_TRUE(runUntil([] { return server().count("/auto.xml") >= 2; }));
    m_updater->stop();
    EXPECT_TRUE(m_updater->lastUpdateCheckDate().has_value());
    EXPECT_TRUE(m_delegate.has("not found"));
}

}  // namespace

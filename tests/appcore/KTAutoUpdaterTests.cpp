#include "appcore/KTAutoUpdater.h"

#include "AppcoreSeams.h"
#include "ServiceFacadeTestSupport.h"

#include "appcore/KTUtilities.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "device/DeviceManager.h"
#include "DeviceSeams.h"
#include "host/ConfigurationManager.h"
#include "hostcommon/XMLParser.h"
#include "platform/Console.h"
#include "platform/UserDefaults.h"
#include "PlatformSeams.h"
#include "TestClock.h"
#include "UpdateFeedStandIn.h"
#include "utility/KTNotificationController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace sfsupport;

namespace {

// A fixed zone makes the expected texts and day counts independent of the machine, and its summer
// time supplies days of 23 and 25 hours.
const char* const kZone = "Europe/Berlin";

// Pumps the plain main-thread loop until the condition holds or the limit passes. Under another
// main-thread backend there is no loop to run, so the condition is evaluated just once.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto* loop = dynamic_cast<PlainMainThread*>(&MainThread::instance());
    return loop ? loop->runUntil(done, limit) : done();
}

// Reads a wall-clock time in kZone. A text that does not parse records a failure and gives the
// default date, so the calling test goes on without throwing.
SHDate wall(const std::string& text) {
    auto date = DateFormat("yyyy-MM-dd HH:mm", "en_US_POSIX", kZone).parse(text);
    EXPECT_TRUE(date.has_value()) << text;
    return date.value_or(SHDate{});
}

struct Notice {
    std::string name, title, description, identifier;
    std::optional<AppUpdateNotifier::Context> context;
};

// Keeps the notices in the order they were posted instead of showing them.
class RecordingNotifier : public AppUpdateNotifier {
public:
    void postGrowlNotification(const std::string& name, const std::string& title, const std::string& description,
                               const std::string& identifier, const std::optional<Context>& context) override {
        notices.push_back({name, title, description, identifier, context});
    }
    std::vector<Notice> notices;
};

// The sender is kept as a bare address for comparing identities and is not to be dereferenced.
struct Posted {
    std::string name;
    const void* object;
    NotificationInfo info;
};

// Records the update notifications while it lives.
class PostRecorder {
public:
    // The callbacks capture this, so the destructor has to remove them before the object is gone.
    // That is why a recorder can be made inside a loop and start from zero.
    PostRecorder() {
        for (const auto& name : {kApplicationUpdateFound, kApplicationUpdateNotFound, kHigherVersionDeviceInserted})
            KTNotificationController::registerObserver(
                this,
                [this](const KTNotification& n) {
                    posts.push_back({n.name(), n.object(), n.info()});
                },
                name);
    }
    ~PostRecorder() { KTNotificationController::removeObserver(this); }
    // Adds the comparison as 0 or 1, so every post of that name counts once.
    int count(const std::string& name) const {
        int n = 0;
        for (const auto& p : posts) n += p.name == name;
        return n;
    }
    std::vector<Posted> posts;
};

// Builds a settings file with the service list first and then string settings in the order given.
// Keys and values are inserted unescaped, so they must hold no markup characters.
std::string configXml(const std::vector<std::pair<std::string, std::string>>& values,
                      const std::vector<std::string>& serviceList = {"S1", "S2"}) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>";
    xml += "<setting name=\"ServiceList\" type=\"list\">";
    for (const auto& id : serviceList) xml += "<value>" + id + "</value>";
    xml += "</setting>";
    for (const auto& [key, value] : values)
        xml += "<setting name=\"" + key + "\" type=\"string\"><value>" + value + "</value></setting>";
    return xml + "</appSettings></Configuration></KtrvSettings>";
}

// Reads the file on disk again at each call. A missing key gives no value, while a key present
// without a value gives an empty text.
std::optional<std::string> liveValue(const std::string& key) {
    auto settings = XMLParser().parse(readTextFile(LiveConfig::path()));
    auto found = settings.find(key);
    if (found == settings.end()) return std::nullopt;
    return found->second.value().value_or("");
}

// Title and version are put both in the item's own fields and in the property dictionary, because
// the tests look for the dictionary's keys in the announcement.
SoftwareUpdateItem offer(const std::string& version) {
    SoftwareUpdateItem item;
    item.displayVersionString = version;
    item.title = "Stratoharbor " + version;
    item.propertiesDictionary = {{"title", item.title}, {"enclosure.sparkle:shortVersionString", version}};
    return item;
}

class KTAutoUpdaterTest : public ::testing::Test {
protected:
    // The zone, user defaults and language are replaced before the updater is built, so it sees
    // none of the machine's own. The running version is 1.9, which the offers in the tests are
    // measured against.
    void SetUp() override {
        m_defaultTimeZoneSeam.emplace(kZone);
        m_standardUserDefaultsSeam.emplace(std::make_shared<UserDefaults>(m_home / "UserDefaults.xml"));
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_softwareUpdater = std::make_unique<SoftwareUpdater>();
        m_softwareUpdater->setHostVersion("1.9");
        // Holds a bare pointer to the software updater, so m_softwareUpdater must outlive it.
        m_updater = std::make_unique<KTAutoUpdater>(m_softwareUpdater.get());
        m_notifier = std::make_shared<RecordingNotifier>();
        m_updater->setNotifier(m_notifier);
        m_consoleSinkSeam.emplace([this](const std::string& line) { m_console.push_back(line); });
    }
    // The updater goes before the software updater it points to. The console sink captures the
    // fixture and is put back once both are gone.
    void TearDown() override {
        m_updater.reset();
        m_softwareUpdater.reset();
        m_consoleSinkSeam.reset();
        m_clockSeam.reset();
        m_defaultTimeZoneSeam.reset();
        m_applicationShortVersionSeam.reset();
        m_standardUserDefaultsSeam.reset();
    }
    // Matches a part of a line, so the tests do not depend on what else the line contains.
    bool consoleHas(const std::string& part) const {
        for (const auto& line : m_console)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    // An absent key and an empty text both read as "", so a check for emptiness means that nothing
    // is left to carry over.
    std::string preInstall() const {
        return UserDefaults::standardUserDefaults()
            .stringForKey(KTAutoUpdater::kPreInstallApplicationConfigKey)
            .value_or("");
    }

    // Declared before the seams and therefore destroyed after them; the user defaults file lies in
    // this folder.
    TempDir m_home;
    LiveConfig m_config;  // removes the live copy around each test
    // The stand-in offers one update of that version; the updater reads its
    // feed, trusts its test CA and downloads on its own.
    void offerUpdate(UpdateFeedStandIn& server, const std::string& version, const std::string& body) {
        // The same path serves the package and is named in the feed, where the enclosure is
        // relative to the server. The digest is computed from the same body, so the download
        // passes its check.
        const std::string file = "/files/sh-" + version + ".bin";
        server.serve(file, body);
        server.serve("/appcast.xml",
                     "<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel><item>"
                     "<title>" +
                         version + "</title><enclosure url=\"" + file + "\" sparkle:shortVersionString=\"" + version +
                         "\" sparkle:sha256=\"" + sha256Hex(body) + "\"/></item></channel></rss>");
        m_softwareUpdater->setFeedURL(server.origin() + "/appcast.xml");
        m_softwareUpdater->setCAFile(server.caFile());
        m_softwareUpdater->setDownloadFolder(m_home / "Updates");
        m_softwareUpdater->setAutomaticallyDownloadsUpdates(true);
    }

    std::unique_ptr<SoftwareUpdater> m_softwareUpdater;
    std::unique_ptr<KTAutoUpdater> m_updater;
    std::shared_ptr<RecordingNotifier> m_notifier;
    std::vector<std::string> m_console;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedApplicationShortVersion> m_applicationShortVersionSeam;
    std::optional<ScopedClock> m_clockSeam;
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedDefaultTimeZone> m_defaultTimeZoneSeam;
    std::optional<ScopedStandardUserDefaults> m_standardUserDefaultsSeam;
};

// --- Versions and dates -------------------------------------------------------

TEST(KTAutoUpdaterVersions, CompareVersionComponentByComponent) {
    // Versions compare from the left, part by part, and the expected value is the sign of the
    // first difference.
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Parts are numbers, so 1.9 is below 1.10. A missing or unreadable part counts as 0: "1.0"
    // equals "1", "1.a" equals "1.0", and "1.x" is below "1.1". A sign is honoured, which puts "
    // 2.-1" below "2.0". Empty texts are not symmetrical: "3.1" against "" gives 0, but "" against
    // "1.0" gives -1.
    const std::vector<Case> cases = {
        {"1.9", "1.10", -1},  {"1.10", "1.9", 1},   {"2.0", "1.5", 1},   {"1.5", "2.0", -1},   {"1.0", "1.0", 0},
        {"1.0", "1", 0},      {"1.2", "1.2.5", -1}, {"1.2.5", "1.2", 1}, {"1.0.1", "1.0", 1},  {"1.0", "1.0.0", 0},
        {"3.1", "", 0},       {"", "", 0},          {"", "1.0", -1},     {"1.a", "1.0", 0},    {"1.x", "1.1", -1},
        {" 2.-1", "2.0", -1}, {"+3", "3", 0},       {"10.0", "9.99", 1}, {"1..2", "1.0.2", 0}, {"007", "7", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(KTAutoUpdater::compareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST_F(KTAutoUpdaterTest, DateTextsAndDayCounts) {
    const SHDate noon = wall("2026-12-16 12:30");
    const std::string text = KTAutoUpdater::stringFromDate(noon);
    // December is winter time in this zone, hence the offset of one hour.
    EXPECT_EQ(text, "2026-12-16 12:30:00 +0100");
    // The text holds whole seconds, so a time without fractions comes back unchanged.
    EXPECT_EQ(KTAutoUpdater::dateFromString(text), noon);
    EXPECT_FALSE(KTAutoUpdater::dateFromString("16/12/2026").has_value());
    EXPECT_FALSE(KTAutoUpdater::dateFromString("").has_value());

    struct Case {
        const char* from;
        const char* to;
        long days;
    };
    // What counts is the difference of calendar dates, not elapsed time. Two minutes across
    // midnight make 1, and nearly 24 hours within one date make 0. From 27 to 29 March only 47
    // hours pass, yet the answer is 2; from 30 to 31 October a full 48 hours pass, yet it is 1. An
    // end before the start gives a negative count.
    const std::vector<Case> cases = {
        {"2026-12-16 23:59", "2026-12-17 00:01", 1},  // across midnight: a day
        {"2026-12-16 00:01", "2026-12-16 23:59", 0}, {"2026-12-09 23:00", "2026-12-16 01:00", 7},
        {"2026-12-10 08:00", "2026-12-16 20:00", 6}, {"2026-12-20 08:00", "2026-12-16 20:00", -4},
        {"2027-03-27 12:00", "2027-03-29 12:00", 2},  // over the change to summer time
        {"2027-10-30 00:30", "2027-10-31 23:30", 1},  // the 25-hour day
        {"2026-12-31 22:00", "2027-01-01 01:00", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KTAutoUpdater::daysBetweenDate(wall(c.from), wall(c.to)), c.days) << c.from << " -> " << c.to;
}

TEST_F(KTAutoUpdaterTest, TheApplicationsUpdaterDelegate) {
    {
        // While this override stands, the application's instance is returned; the block's end
        // removes it so the fallback below can be tested.
        ScopedApplicationAutoUpdater fromApplication(m_updater.get());
        EXPECT_EQ(KTAutoUpdater::autoUpdater(), m_updater.get());
        EXPECT_EQ(m_softwareUpdater->delegate(), m_updater.get());
    }

    // Without one from the application: one made on first use, the shared
    // updater's delegate.
    KTAutoUpdater* made = KTAutoUpdater::autoUpdater();
    // Stops here on null, as the lines below dereference the pointer.
    ASSERT_NE(made, nullptr);
    // It observes the hub: other tests must not meet it, even after a failure here.
    std::unique_ptr<KTAutoUpdater> guard(made);
    EXPECT_NE(made, m_updater.get());
    EXPECT_EQ(KTAutoUpdater::autoUpdater(), made);
    EXPECT_EQ(made->updater(), SoftwareUpdater::sharedUpdater());
    EXPECT_EQ(SoftwareUpdater::sharedUpdater()->delegate(), made);
    // Destroying the updater must also clear the delegate it set; otherwise the shared updater
    // would keep a pointer to a dead object.
    guard.reset();
    EXPECT_EQ(SoftwareUpdater::sharedUpdater()->delegate(), nullptr);
}

// --- The install decision -------------------------------------------------------

TEST_F(KTAutoUpdaterTest, OnlyANewerVersionIsAnnounced) {
    // With automatic updates on, a newer version gets the answer yes at once, so the answer and
    // the announcement can be checked against the same column.
    LiveConfig::write(configXml({{"appUpdate.checkUpdate", "true"}}));
    struct Case {
        const char* installed;
        const char* offered;
        bool newer;
    };
    const std::vector<Case> cases = {
        {"2.0", "1.5", false},  {"1.9", "1.10", true},   {"1.0.1", "1.0", false},
        {"1.2", "1.2.5", true}, {"1.0", "1.0.0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " offered " + c.offered);
        // New objects for each case, so the available flag and the recorded posts cannot carry
        // over from an earlier one.
        SoftwareUpdater updater;
        updater.setHostVersion(std::string(c.installed));
        KTAutoUpdater autoUpdater(&updater);
        PostRecorder recorder;
        const bool answer = autoUpdater.updaterShouldInstallUpdate(&updater, offer(c.offered));
        EXPECT_EQ(answer, c.newer);
        EXPECT_EQ(autoUpdater.isUpdateAvailable(), c.newer);
        // Asserted rather than expected, because the block below reads the first post.
        ASSERT_EQ(recorder.count(kApplicationUpdateFound), c.newer ? 1 : 0);
        if (c.newer) {
            const auto& info = recorder.posts[0].info;
            // The sender is the KTAutoUpdater, not the software updater that asked.
            EXPECT_EQ(recorder.posts[0].object, &autoUpdater);
            EXPECT_EQ(info.value("title").text(), "Stratoharbor " + std::string(c.offered));
            EXPECT_EQ(info.value("enclosure.sparkle:shortVersionString").text(), std::string(c.offered));
        }
    }
}

TEST_F(KTAutoUpdaterTest, AnOfferEqualToTheRunningVersionForgetsAnEarlierRequest) {
    LiveConfig::write(configXml({{"appUpdate.checkUpdate", "false"}}));
    PostRecorder recorder;
    m_updater->installUpdate();
    EXPECT_TRUE(m_updater->doNotWaitForUserpermission());
    // 1.9 is the running version. The earlier request is dropped here, as it would otherwise let a
    // later, really newer update install without asking.
    EXPECT_FALSE(m_updater->updaterShouldInstallUpdate(m_softwareUpdater.get(), offer("1.9")));
    EXPECT_FALSE(m_updater->doNotWaitForUserpermission());
    m_updater->installUpdate();
    // An empty offered version is treated like an equal one, in line with compareVersion giving 0
    // for an empty second text.
    EXPECT_FALSE(m_updater->updaterShouldInstallUpdate(m_softwareUpdater.get(), offer("")));
    EXPECT_FALSE(m_updater->doNotWaitForUserpermission());
    EXPECT_EQ(recorder.count(kApplicationUpdateFound), 0);
    EXPECT_TRUE(preInstall().empty());
}

TEST_F(KTAutoUpdaterTest, AutomaticUpdatesSaveTheConfigurationBeforeAnsweringYes) {
    const std::string text = configXml({{"appUpdate.checkUpdate", "true"}, {"app.culture", "fr-FR"}});
    LiveConfig::write(text);
    EXPECT_TRUE(m_updater->updaterShouldInstallUpdate(m_softwareUpdater.get(), offer("2.0")));
    // The automatic path sets the same flag as a request by the user.
    EXPECT_TRUE(m_updater->doNotWaitForUserpermission());
    // The saved text is the whole live file, unchanged, not a selection of settings.
    EXPECT_EQ(preInstall(), text);
    // Written through to the store's file at once.
    UserDefaults reread(m_home / "UserDefaults.xml");
    EXPECT_EQ(reread.stringForKey(KTAutoUpdater::kPreInstallApplicationConfigKey), text);
    EXPECT_TRUE(consoleHas("updater willInstallUpdate :"));
    // An automatic update does not trouble the user with a notice.
    EXPECT_TRUE(m_notifier->notices.empty());
}

TEST_F(KTAutoUpdaterTest, WaitingForTheUserRemindsWeeklyAndInstallsWhenAsked) {
    const SHDate now = wall("2026-12-16 12:00");
    // The clock stands still at noon on 16 December, so the day counts behind the cases below are
    // fixed.
    m_clockSeam.emplace(std::make_shared<PinnedWallClock>(now));
    const SHDate lastCheck = wall("2026-12-16 11:00");
    // Stored as the raw tick count of the date, the form in which the last check is expected to be
    // read back.
    UserDefaults::standardUserDefaults().setInteger(lastCheck.time_since_epoch().count(),
                                                    SoftwareUpdater::kLastCheckTimeKey);
    EXPECT_EQ(m_updater->noticeDelay(), 15000ms);
    // The default of 15 seconds is checked first and then shortened, so the test can wait for real
    // notices.
    m_updater->setNoticeDelay(20ms);

    struct Case {
        std::string name;
        std::string stored;  // "appUpdate.timeOfDay" before
        bool notice;
        bool recorded;  // the last check time is stored afterwards
    };
    // Counted from 16 December: the 10th is 6 days back, so nothing is shown or stored; the 9th is
    // 7 days back, so a notice comes and the date is renewed. A date in the future also brings a
    // notice, which keeps a wrongly set clock from silencing the reminder. An empty or unreadable
    // date just starts the count, without a notice.
    const std::vector<Case> cases = {
        {"first update found", "", false, true},
        {"six days later", KTAutoUpdater::stringFromDate(wall("2026-12-10 08:00")), false, false},
        {"seven days later", KTAutoUpdater::stringFromDate(wall("2026-12-09 20:00")), true, true},
        {"stored in the future", KTAutoUpdater::stringFromDate(wall("2026-12-20 08:00")), true, true},
        {"unreadable", "yesterday", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveConfig::write(configXml({{"appUpdate.checkUpdate", "false"}, {"appUpdate.timeOfDay", c.stored}}));
        // Notices from the case before would otherwise end the wait below at once.
        m_notifier->notices.clear();
        EXPECT_FALSE(m_updater->updaterShouldInstallUpdate(m_softwareUpdater.get(), offer("2.0")));
        EXPECT_TRUE(m_notifier->notices.empty()) << "the notice comes later";
        // What gets stored is the time of the last check, 11:00, and not the pinned present,
        // 12:00.
        EXPECT_EQ(liveValue("appUpdate.timeOfDay"), c.recorded ? KTAutoUpdater::stringFromDate(lastCheck) : c.stored);
        if (c.notice) {
            ASSERT_TRUE(runUntil([this] { return !m_notifier->notices.empty(); }));
            const auto& n = m_notifier->notices[0];
            EXPECT_EQ(n.name, "KTH_UPDATE_AVAILABLE");
            EXPECT_EQ(n.identifier, "KTH_UPDATE_AVAILABLE");
            EXPECT_EQ(n.title, "");
            EXPECT_EQ(n.description, *KTLanguage::localizedString("AppUpdate_BalloonMessage", std::nullopt));
            // A missing translation would return the key and satisfy the comparison above, so the
            // key itself is ruled out.
            EXPECT_NE(n.description, "AppUpdate_BalloonMessage");
            EXPECT_EQ(n.context, (AppUpdateNotifier::Context{{"IDENTIFIER", "KTH_UPDATE_AVAILABLE"}}));
        } else {
            // A notice would come after the 20 ms delay: watch for it, bounded.
            runUntil([this] { return !m_notifier->notices.empty(); }, 100ms);
            EXPECT_TRUE(m_notifier->notices.empty());
        }
    }
    // As long as the user has not agreed, no configuration is saved, whatever the reminder did.
    EXPECT_TRUE(preInstall().empty());

    // The user asks: the next question is answered yes.
    m_updater->installUpdate();
    // The setting still says false; the request by the user alone turns the answer into yes.
    EXPECT_TRUE(m_updater->updaterShouldInstallUpdate(m_softwareUpdater.get(), offer("2.0")));
    EXPECT_FALSE(preInstall().empty());
}

TEST_F(KTAutoUpdaterTest, FoundAndNotFoundReportsClearTheAvailableFlag) {
    LiveConfig::write(configXml({{"appUpdate.checkUpdate", "false"}, {"appUpdate.timeOfDay", ""}}));
    PostRecorder recorder;
    // Asked for its effect, the available flag, so the answer is not looked at.
    m_updater->updaterShouldInstallUpdate(m_softwareUpdater.get(), offer("2.0"));
    EXPECT_TRUE(m_updater->isUpdateAvailable());
    m_updater->updaterDidFindValidUpdate(m_softwareUpdater.get(), offer("2.1"));
    // The flag belongs to the install question, not to the find report: the report clears it even
    // though it names a newer version.
    EXPECT_FALSE(m_updater->isUpdateAvailable());
    m_updater->updaterShouldInstallUpdate(m_softwareUpdater.get(), offer("2.1"));
    m_updater->updaterDidNotFindUpdate(m_softwareUpdater.get());
    EXPECT_FALSE(m_updater->isUpdateAvailable());
    ASSERT_EQ(recorder.count(kApplicationUpdateNotFound), 1);
    // The last post is the one from the report just above, since nothing was posted after it.
    EXPECT_EQ(recorder.posts.back().object, m_updater.get());
    EXPECT_FALSE(m_updater->updaterShouldPromptForPermissionToCheckForUpdates(m_softwareUpdater.get()));
}

TEST_F(KTAutoUpdaterTest, AnAbortedUpdateShowsTheFailureNotice) {
    // Stands for the text an earlier yes would have saved.
    UserDefaults::standardUserDefaults().setString("<saved/>", KTAutoUpdater::kPreInstallApplicationConfigKey);
    m_updater->updaterDidAbortWithError(m_softwareUpdater.get(), "digest mismatch");
    // Nothing was installed: nothing is carried over at the next launch.
    EXPECT_EQ(preInstall(), "");
    EXPECT_TRUE(consoleHas("Update aborted:digest mismatch"));
    // This notice is posted within the call, unlike the reminder, so no loop has to run.
    ASSERT_EQ(m_notifier->notices.size(), 1u);
    const auto& n = m_notifier->notices[0];
    EXPECT_EQ(n.name, "KTH_UPDATE_FAILED");
    EXPECT_EQ(n.identifier, "KTH_UPDATE_FAILED");
    EXPECT_EQ(n.title, "");
    EXPECT_EQ(n.description, "The update could not be installed. Please try again later.");
    EXPECT_FALSE(n.context.has_value());
}

// --- The relaunch hold ---------------------------------------------------------------

TEST_F(KTAutoUpdaterTest, ARelaunchDuringABackupWaitsForItsEnd) {
    int relaunches = 0;
    auto relaunch = [&] { ++relaunches; };
    // Without a backup the answer is no and the callback is left alone: relaunching remains the
    // caller's business.
    EXPECT_FALSE(m_updater->updaterShouldPostponeRelaunchForUpdate(m_softwareUpdater.get(), offer("2.0"), relaunch));
    KTNotificationController::postServiceNotification(kDeviceBackupStartNotification, this);
    EXPECT_TRUE(m_updater->backupInProgress());
    // A yes means that the updater now keeps the callback and has to run it itself.
    EXPECT_TRUE(m_updater->updaterShouldPostponeRelaunchForUpdate(m_softwareUpdater.get(), offer("2.0"), relaunch));
    EXPECT_TRUE(consoleHas("updater will wait until Invoking after backup is finished"));
    EXPECT_EQ(relaunches, 0);
    KTNotificationController::postServiceNotification(kDeviceStoppedBackingupAllServicesNotification, this);
    // The callback runs inside the posting of the notification, so it can be checked on the next
    // line.
    EXPECT_EQ(relaunches, 1);
    EXPECT_FALSE(m_updater->backupInProgress());
    EXPECT_TRUE(consoleHas("updater will now start updating since backup is finished"));
    KTNotificationController::postServiceNotification(kDeviceStoppedBackingupAllServicesNotification, this);
    // The callback is used up by the first end of a backup; a second end must not relaunch again.
    EXPECT_EQ(relaunches, 1);
    m_updater->updaterWillRelaunchApplication(m_softwareUpdater.get());
    EXPECT_TRUE(consoleHas("updater Will Relaunch Application after successful upgrade"));
}

// The whole path through the feed: found, downloaded, checked, saved,
// installed, relaunch held until the backup ends.
TEST_F(KTAutoUpdaterTest, AnUpdateFromTheFeedInstallsAfterSavingAndRelaunchesAfterTheBackup) {
    const std::string text = configXml({{"appUpdate.checkUpdate", "true"}, {"backup.dayTime", "9:00 PM"}});
    LiveConfig::write(text);
    UpdateFeedStandIn server;
    const std::string body = "Stratoharbor 2.0 package";
    offerUpdate(server, "2.0", body);
    std::string savedWhenInstalled;
    std::string installedBytes;
    // Copies the saved configuration at the moment of installing. Reading it after the test could
    // not show that saving came before the installation.
    m_softwareUpdater->setInstaller([&](const SoftwareUpdateItem&, const fs::path& file, std::string&) {
        savedWhenInstalled = preInstall();
        installedBytes = readTextFile(file);
        return true;
    });
    int relaunches = 0;
    m_softwareUpdater->setRelauncher([&] { ++relaunches; });
    PostRecorder recorder;
    // The backup begins before the check, so the relaunch at the end of the installation meets the
    // hold.
    KTNotificationController::postServiceNotification(kDeviceBackupStartNotification, this);

    m_softwareUpdater->checkForUpdatesInBackground();
    // Also stops on a notice, so an aborted update fails the checks below quickly instead of using
    // up the whole limit.
    ASSERT_TRUE(runUntil([&] { return !installedBytes.empty() || !m_notifier->notices.empty(); }));
    EXPECT_EQ(installedBytes, body);
    EXPECT_EQ(savedWhenInstalled, text);
    EXPECT_EQ(recorder.count(kApplicationUpdateFound), 1);
    EXPECT_TRUE(m_updater->isUpdateAvailable());
    // The package is installed by now, and the running backup alone holds the relaunch back.
    EXPECT_EQ(relaunches, 0);
    KTNotificationController::postServiceNotification(kDeviceStoppedBackingupAllServicesNotification, this);
    EXPECT_EQ(relaunches, 1);
}

// Waiting for the user: the update is held until installUpdate.
TEST_F(KTAutoUpdaterTest, AHeldUpdateInstallsWhenTheUserAsks) {
    LiveConfig::write(configXml({{"appUpdate.checkUpdate", "false"}, {"appUpdate.timeOfDay", ""}}));
    UpdateFeedStandIn server;
    const std::string body = "Stratoharbor 2.1 package";
    offerUpdate(server, "2.1", body);
    int installs = 0;
    // Counts calls and reports success, so the relaunch follows.
    m_softwareUpdater->setInstaller([&](const SoftwareUpdateItem&, const fs::path&, std::string&) {
        ++installs;
        return true;
    });
    int relaunches = 0;
    m_softwareUpdater->setRelauncher([&] { ++relaunches; });

    m_softwareUpdater->checkForUpdatesInBackground();
    ASSERT_TRUE(
        runUntil([&] { return m_softwareUpdater->heldUpdateFile().has_value() && !m_softwareUpdater->isChecking(); }));
    // The download is complete and held, yet without permission nothing is installed or saved.
    EXPECT_TRUE(m_updater->isUpdateAvailable());
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(preInstall().empty());
    EXPECT_FALSE(liveValue("appUpdate.timeOfDay").value_or("").empty()) << "the reminder recorded the check";

    m_updater->installUpdate();
    // Installing and relaunching happen within installUpdate(), so no loop has to run in between.
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(relaunches, 1);
    EXPECT_FALSE(preInstall().empty());
    // One request for the package shows that the held file was installed and not fetched again.
    EXPECT_EQ(server.count("/files/sh-2.1.bin"), 1);
}

// --- The carry-over at launch --------------------------------------------------------

class CarryOverTest : public KTAutoUpdaterTest {
protected:
    // The new version's folder, with its own shipped configuration.
    void shipNewVersion() {
        // The application folder is laid out as the override expects it, with the shipped
        // configuration under Resources/KTH.
        fs::path kth = m_newApp / "Resources" / "KTH";
        fs::create_directories(kth);
        // These values differ from the ones the tests save: a setting that comes out with a
        // shipped value shows that the new version won. S3 exists in this version alone.
        writeTextFile(kth / "ApplicationConfig.xml", configXml({{"METADATAFILEPATH", "Stratoharbor/Settings/v2/"},
                                                                {"app.Version", "2.0"},
                                                                {"app.culture", ""},
                                                                {"app.ReleaseDate", "01/06/2027"},
                                                                {"backup.dayTime", ""},
                                                                {"appUpdate.dayOfWeek", "Monday"}},
                                                               {"S1", "S2", "S3"}));
        m_override = std::make_unique<ApplicationDirOverride>(m_newApp.path());
        // The running version becomes 2.0, so a text saved by 1.0 counts as coming from an older
        // one.
        m_applicationShortVersionSeam.emplace(std::string("2.0"));
    }
    // The override refers to the folder in m_newApp, so it ends before the fixture's members do.
    void TearDown() override {
        m_override.reset();
        KTAutoUpdaterTest::TearDown();
    }
    TempDir m_newApp;
    std::unique_ptr<ApplicationDirOverride> m_override;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationShortVersion> m_applicationShortVersionSeam;
};

TEST_F(CarryOverTest, TheUsersSettingsSurviveAndTheVersionsOwnSettingsAreNew) {
    const std::string before = configXml({{"METADATAFILEPATH", "Stratoharbor/Settings/"},
                                          {"app.Version", "1.0"},
                                          {"app.culture", "fr-FR"},
                                          {"app.ReleaseDate", "16/12/2024"},
                                          {"backup.dayTime", "9:00 PM"},
                                          {"backup.politenessThreshhold_kbps", "512"},
                                          {"appUpdate.checkUpdate", "false"}},
                                         {"S1", "S2"});
    LiveConfig::write(before);
    // The live file and the saved text are the same, as they are when an update has just been
    // installed over the old version.
    UserDefaults::standardUserDefaults().setString(before, KTAutoUpdater::kPreInstallApplicationConfigKey);
    shipNewVersion();

    KTAutoUpdater::updateFromPreInstallApplicationConfiguration();
    EXPECT_EQ(liveValue("app.culture"), "fr-FR");
    EXPECT_EQ(liveValue("backup.dayTime"), "9:00 PM");
    EXPECT_EQ(liveValue("backup.politenessThreshhold_kbps"), "512");
    EXPECT_EQ(liveValue("appUpdate.checkUpdate"), "false");
    // Not saved before: the new version's value.
    EXPECT_EQ(liveValue("appUpdate.dayOfWeek"), "Monday");
    // Settings that belong to the version rather than the user come from the shipped file,
    // although the saved text had values for them.
    EXPECT_EQ(liveValue("METADATAFILEPATH"), "Stratoharbor/Settings/v2/");
    EXPECT_EQ(liveValue("app.ReleaseDate"), "01/06/2027");
    EXPECT_EQ(liveValue("app.Version"), "2.0");
    auto settings = XMLParser().parse(readTextFile(LiveConfig::path()));
    // The service list is taken over from the new version, so S3 appears even though the saved
    // list lacked it.
    EXPECT_EQ(settings.at("ServiceList").values(), (std::vector<std::string>{"S1", "S2", "S3"}));
    EXPECT_EQ(settings.at("app.culture").type(), "string");
    // The text is emptied once used; otherwise the next launch would put the old values back over
    // later changes.
    EXPECT_EQ(preInstall(), "");
    // A second store reads the file itself, which proves that the emptying reached the disk and
    // not just memory.
    UserDefaults reread(m_home / "UserDefaults.xml");
    EXPECT_EQ(reread.stringForKey(KTAutoUpdater::kPreInstallApplicationConfigKey), "");
}

TEST_F(CarryOverTest, ATextSavedByTheRunningVersionPutsNothingBack) {
    // Carries the version that is now running, which means no newer version has replaced the one
    // that saved it.
    const std::string saved = configXml({{"app.Version", "2.0"}, {"backup.dayTime", "9:00 PM"}}, {"S1"});
    shipNewVersion();
    LiveConfig::write(configXml({{"app.Version", "2.0"}, {"backup.dayTime", "6:00 AM"}}, {"S1"}));
    UserDefaults::standardUserDefaults().setString(saved, KTAutoUpdater::kPreInstallApplicationConfigKey);

    KTAutoUpdater::updateFromPreInstallApplicationConfiguration();
    // The live value wins over the saved 9:00 PM, but the text is still used up.
    EXPECT_EQ(liveValue("backup.dayTime"), "6:00 AM");
    EXPECT_EQ(preInstall(), "");
}

TEST_F(CarryOverTest, WithNothingSavedOnlyTheVersionIsWritten) {
    const std::string live =
        configXml({{"app.Version", "1.0"}, {"app.culture", "de-DE"}, {"METADATAFILEPATH", "old/"}});
    // An empty text means that no install was under way. A text that cannot be parsed means that
    // one was, but it has no settings to give back.
    for (const std::string& saved : {std::string(), std::string("this is not a settings file")}) {
        SCOPED_TRACE(saved);
        LiveConfig::write(live);
        UserDefaults::standardUserDefaults().setString(saved, KTAutoUpdater::kPreInstallApplicationConfigKey);
        // The folder and the overrides of the first pass are still in place for the second.
        if (!m_override) shipNewVersion();
        KTAutoUpdater::updateFromPreInstallApplicationConfiguration();
        EXPECT_EQ(liveValue("app.Version"), "2.0");
        // The user's culture survives both cases, since the live file still holds it when the
        // saved text is of no use.
        EXPECT_EQ(liveValue("app.culture"), "de-DE");
        EXPECT_EQ(preInstall(), "");
        if (!saved.empty()) {
            // An install was under way: the new version's own settings arrive.
            EXPECT_EQ(liveValue("METADATAFILEPATH"), "Stratoharbor/Settings/v2/");
        } else {
            // Without an install under way the live file keeps its own path and service list,
            // although the shipped ones differ.
            EXPECT_EQ(liveValue("METADATAFILEPATH"), "old/");
            auto settings = XMLParser().parse(readTextFile(LiveConfig::path()));
            EXPECT_EQ(settings.at("ServiceList").values(), (std::vector<std::string>{"S1", "S2"}));
        }
    }
}

// --- Drives ----------------------------------------------------------------------------

class DriveCheckTest : public KTAutoUpdaterTest {
protected:
    // The version 2.0 in the live configuration is what the drives are compared with: 1.0 is older
    // and 3.0 newer.
    void SetUp() override {
        KTAutoUpdaterTest::SetUp();
        LiveConfig::write(configXml(
            {{"app.Version", "2.0"}, {"app.culture", "en-US"}, {"METADATAFILEPATH", "Stratoharbor/Settings/"}}));
    }
    // A drive set up by version `version`, with a marker in its resources.
    void prepare(Drive& drive, const std::string& version, bool withResources = true) {
        // The device gets its version before the settings are written, so the file on the drive
        // carries it.
        drive.device->setVersion(version);
        ASSERT_TRUE(ConfigurationManager().setDeviceConfiguration(drive.device));
        const fs::path resources = drive.dir / "Stratoharbor/Settings/Resources";
        // The marker shows later whether the old folder was replaced. Without resources the folder
        // is removed, as writing the configuration may have made one.
        if (withResources)
            writeTextFile(resources / "old-marker.txt", "old");
        else
            fs::remove_all(resources);
    }
    static fs::path settingsFile(const Drive& d) { return d.dir / "Stratoharbor/Settings/Device_config.xml"; }
    static fs::path resources(const Drive& d) { return d.dir / "Stratoharbor/Settings/Resources"; }
    // Reads the version back from the drive's file, which can differ from what the device object
    // says.
    static std::string versionOnDrive(const Drive& d) {
        auto read = ConfigurationManager().getDeviceConfiguration(d.mountPoint(), false);
        return read ? read->version().value_or("") : "(unreadable)";
    }
    // The suffix _1 marks the copies set aside during an upgrade; either of them left behind
    // counts.
    static bool rollbacksLeft(const Drive& d) {
        return fs::exists(d.dir / "Stratoharbor/Settings/Device_config.xml_1") ||
               fs::exists(d.dir / "Stratoharbor/Settings/Resources_1");
    }
    // The observers run within the post, so the tests check the drive directly after this call.
    void added(const std::shared_ptr<KTDeviceSettings>& device) {
        KTNotificationController::postServiceNotification(kDeviceAddedNotification, this, device);
    }
};

TEST_F(DriveCheckTest, AnOlderDriveGetsFreshSettingsAndResources) {
    for (bool withResources : {true, false}) {
        SCOPED_TRACE(withResources ? "with resources" : "without resources");
        Drive drive;
        prepare(drive, "1.0", withResources);
        // Makes sure the drive really starts as an older one, so the 2.0 read later is the work of
        // the upgrade.
        ASSERT_EQ(versionOnDrive(drive), "1.0");
        added(drive.device);
        EXPECT_EQ(versionOnDrive(drive), "2.0");
        // The device object in memory must follow the file, or the same drive would still look old
        // to its users.
        EXPECT_EQ(drive.device->version(), "2.0");
        EXPECT_TRUE(fs::is_directory(resources(drive)));
        EXPECT_FALSE(fs::is_empty(resources(drive)));
        // The folder is replaced as a whole; new files laid over the old ones would have left the
        // marker.
        EXPECT_FALSE(fs::exists(resources(drive) / "old-marker.txt"));
        EXPECT_FALSE(rollbacksLeft(drive));
    }
}

TEST_F(DriveCheckTest, AFailedUpgradeLeavesTheDriveAsItWas) {
    struct Case {
        std::string name;
        std::string blocker;  // a folder in the way of a rollback copy
        bool writerCalled;
    };
    // The cases fail one step later each time. In the first two the writer must not be reached, as
    // without both rollback copies there would be no way back.
    const std::vector<Case> cases = {
        {"settings file cannot be set aside", "Device_config.xml_1", false},
        {"resources cannot be set aside", "Resources_1", false},
        {"writing the new settings fails", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drive drive;
        prepare(drive, "1.0");
        const std::string settingsBefore = readTextFile(settingsFile(drive));
        // The file inside keeps the blocking folder from being empty, so it cannot simply be
        // replaced.
        if (!c.blocker.empty()) writeTextFile(drive.dir / "Stratoharbor/Settings" / c.blocker / "in-the-way", "x");
        bool called = false;
        // Stands in for the real writer and captures locals of this pass by reference, so it must
        // not be called after the pass ends.
        m_updater->setDeviceConfigurationWriter([&](const std::shared_ptr<KTDeviceSettings>& device) {
            called = true;
            // A half-done write: a broken settings file and a partial resources folder.
            writeTextFile(settingsFile(drive), "<broken");
            writeTextFile(resources(drive) / "partial.js", "x");
            // The device already carries the new version when the writer runs; a failure therefore
            // has to set it back, which is checked below.
            EXPECT_EQ(device->version(), "2.0");
            return false;
        });
        added(drive.device);
        EXPECT_EQ(called, c.writerCalled);
        // The whole text is compared, so a file written anew with the same version would not pass
        // for the restored one.
        EXPECT_EQ(readTextFile(settingsFile(drive)), settingsBefore);
        EXPECT_EQ(readTextFile(resources(drive) / "old-marker.txt"), "old");
        EXPECT_FALSE(fs::exists(resources(drive) / "partial.js"));
        EXPECT_EQ(drive.device->version(), "1.0");
        // In the other two cases the blocker itself bears a rollback name and is still there, so
        // this check would not tell anything.
        if (c.blocker.empty()) {
            EXPECT_FALSE(rollbacksLeft(drive));
        }
    }
    // Takes out the last writer, whose captured locals no longer exist.
    m_updater->setDeviceConfigurationWriter({});
}

TEST_F(DriveCheckTest, ANewerDriveIsAnnouncedOnlyWithASettingsFile) {
    PostRecorder recorder;
    Drive newer;
    prepare(newer, "3.0");
    const std::string settingsBefore = readTextFile(settingsFile(newer));
    added(newer.device);
    ASSERT_EQ(recorder.count(kHigherVersionDeviceInserted), 1);
    EXPECT_EQ(recorder.posts[0].object, m_updater.get());
    // The announcement carries the very device object that was added, so a listener can act on
    // that drive.
    EXPECT_EQ(recorder.posts[0].info.object<KTDeviceSettings>(), newer.device);
    EXPECT_EQ(m_updater->lastHigherVersionDevice(), newer.device);
    // A newer drive is announced but not changed: this version must not rewrite settings made by a
    // later one.
    EXPECT_EQ(readTextFile(settingsFile(newer)), settingsBefore);

    Drive withoutFile;
    // The version exists on the object alone. With no settings file on the drive it is not taken
    // as a newer one.
    withoutFile.device->setVersion(std::string("3.0"));
    added(withoutFile.device);
    EXPECT_EQ(recorder.count(kHigherVersionDeviceInserted), 1);
    // A drive that is passed over does not replace the one remembered before.
    EXPECT_EQ(m_updater->lastHigherVersionDevice(), newer.device);

    // Same version, no version, no drive: nothing happens.
    Drive same;
    prepare(same, "2.0");
    const std::string sameBefore = readTextFile(settingsFile(same));
    added(same.device);
    Drive unversioned;
    added(unversioned.device);
    // Posted without a device, which the observer has to bear.
    KTNotificationController::postServiceNotification(kDeviceAddedNotification, this);
    EXPECT_EQ(recorder.count(kHigherVersionDeviceInserted), 1);
    EXPECT_EQ(readTextFile(settingsFile(same)), sameBefore);
    // A drive without a version is left untouched; the check must not create settings on it.
    EXPECT_FALSE(fs::exists(settingsFile(unversioned)));
}

}  // namespace

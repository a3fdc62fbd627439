/*
 * Checks how the service setting controller joins three sources: the configured ServiceList, which
 * gives the order, the loaded plug-ins, which give default settings, and the settings files on a
 * drive, which make a service configured. Some calls take the drive as an argument, while others
 * use the current device of the shared HostController, so those tests must call makeCurrent first.
 * Several tests ask once before that and once after, to pin down the answer when there is no
 * current drive. The files on the drive are inspected directly to see what was written, removed or
 * left alone.
 */
#include "host/KTServiceSettingController.h"

#include "ServiceFacadeTestSupport.h"

#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "device/DeviceManager.h"
#include "host/HostController.h"
#include "platform/Console.h"
#include "PlatformSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace sfsupport;

namespace {

using ServiceList = KTServiceSettingController::ServiceList;

KTServiceSettingController& controller() { return *KTServiceSettingController::sharedController(); }

// A record without an ID becomes "(none)", so it shows up in the list comparison instead of being
// dropped.
std::vector<std::string> idsOf(const ServiceList& list) {
    std::vector<std::string> ids;
    for (const auto& s : list) ids.push_back(s->serviceID().value_or("(none)"));
    return ids;
}

// Sets just the ID and the configured flag, the two values the sorting tests vary.
std::shared_ptr<KTServiceSettings> bare(const std::string& id, bool configured) {
    auto s = std::make_shared<KTServiceSettings>();
    s->setServiceID(id);
    s->setConfigured(configured);
    return s;
}

// ServiceList [a, b, c]; plug-ins for a (Picasa) and c (Flickr) only.
class KTServiceSettingControllerTest : public ::testing::Test {
protected:
    KTServiceSettingControllerTest() : m_config({"a", "b", "c"}), m_plugins({{"a", "Picasa"}, {"c", "Flickr"}}) {}
    // HostController outlives each test, while the Drive objects are locals already destroyed by
    // now. Clearing both values keeps a later test from starting with a stale drive.
    void TearDown() override {
        HostController::sharedInstance()->setCurrentDevice(nullptr);
        HostController::sharedInstance()->setDevices({});
    }
    // The device is put in the host's list before it is made current; TearDown undoes this in the
    // reverse order.
    void makeCurrent(const Drive& drive) {
        HostController::sharedInstance()->setDevices({drive.device});
        HostController::sharedInstance()->setCurrentDevice(drive.device);
    }

    // Members are built in this order and destroyed in reverse, so the configuration exists before
    // the plug-ins and outlives them.
    LiveConfig m_config;
    TestPlugins m_plugins;
};

TEST_F(KTServiceSettingControllerTest, SharedControllerIsOneObjectAcrossThreads) {
    std::vector<KTServiceSettingController*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = KTServiceSettingController::sharedController(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(p, KTServiceSettingController::sharedController());
}

TEST_F(KTServiceSettingControllerTest, AFreshDriveListsThePluginDefaultsAtTheirPositions) {
    Drive drive;
    auto list = controller().getServiceListForDevice(drive.device);
    ASSERT_TRUE(list.has_value());
    // "b" is in ServiceList but has no plug-in, so it is left out. The order index still counts
    // it: "c" keeps position 2 although it is the second entry here.
    ASSERT_EQ(idsOf(*list), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ((*list)[0]->orderIndex(), 0);
    EXPECT_EQ((*list)[1]->orderIndex(), 2);
    for (const auto& s : *list) {
        EXPECT_FALSE(s->configured());
        EXPECT_EQ(s->backupStatus(), 4);  // the test plug-in's default status
    }
    EXPECT_EQ((*list)[0]->serviceName(), std::optional<std::string>("Picasa"));
    EXPECT_EQ((*list)[1]->serviceName(), std::optional<std::string>("Flickr"));
}

TEST_F(KTServiceSettingControllerTest, ConfiguredServicesComeFirstAndInterruptedBackupsShowAsFailed) {
    struct Case {
        int stored;
        int listed;
    };
    // Stored 3 and 5 are listed as 2; the other four values come through unchanged.
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{4, 4}, Case{5, 2}, Case{6, 6}}) {
        SCOPED_TRACE("stored status " + std::to_string(c.stored));
        Drive drive(std::string("pw"));
        setUpService(drive, serviceRecord("c", "Flickr", c.stored));
        // Kept to show that the changed status exists only in the returned list and is not written
        // back to the drive.
        const std::string fileBefore = readTextFile(drive.serviceFile("c"));

        auto list = controller().getServiceListForDevice(drive.device);
        ASSERT_TRUE(list.has_value());
        // "c" stands at position 2 and "a" at 0, yet "c" leads because being configured outranks
        // the position.
        ASSERT_EQ(idsOf(*list), (std::vector<std::string>{"c", "a"}));
        EXPECT_TRUE((*list)[0]->configured());
        EXPECT_EQ((*list)[0]->backupStatus(), c.listed);
        EXPECT_EQ((*list)[0]->orderIndex(), 2);
        EXPECT_EQ((*list)[0]->authID(), std::optional<std::string>("user-of-c"));  // decrypted with the password
        EXPECT_FALSE((*list)[1]->configured());
        EXPECT_EQ((*list)[1]->orderIndex(), 0);
        EXPECT_EQ(readTextFile(drive.serviceFile("c")), fileBefore);

        // The settings page sees the stored status as it is.
        makeCurrent(drive);
        auto one = controller().settingsForService("c");
        ASSERT_NE(one, nullptr);
        EXPECT_TRUE(one->configured());
        EXPECT_EQ(one->backupStatus(), c.stored);
    }
}

TEST_F(KTServiceSettingControllerTest, AConfiguredServiceWhoseFileCannotBeReadGivesNoList) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    // "a" is still readable, but one unreadable file withholds the whole list rather than giving a
    // shorter one. The caller gets no value, which is different from an empty list.
    writeTextFile(drive.serviceFile("c"), "not a settings file");
    EXPECT_FALSE(controller().getServiceListForDevice(drive.device).has_value());
    EXPECT_FALSE(controller().getServiceListForDevice(nullptr).has_value());
}

TEST_F(KTServiceSettingControllerTest, SortingPutsConfiguredFirstEachGroupInServiceListOrder) {
    // Each given pair is a service ID and its configured flag, in the order handed to the sort.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> given;
        std::vector<std::string> expected;
    };
    // The configured flag decides first, then the position in ServiceList. In "two configured out
    // of order", "a" (0) and "b" (1) are configured and come first, then "c" (2).
    const std::vector<Case> cases = {
        {"one configured in the middle", {{"c", false}, {"a", true}, {"b", false}}, {"a", "b", "c"}},
        {"none configured", {{"c", false}, {"b", false}}, {"b", "c"}},
        {"all configured, reversed", {{"c", true}, {"b", true}, {"a", true}}, {"a", "b", "c"}},
        {"configured late in the list", {{"a", false}, {"b", false}, {"c", true}}, {"c", "a", "b"}},
        {"two configured out of order", {{"b", true}, {"c", false}, {"a", true}}, {"a", "b", "c"}},
        // "x" is not in ServiceList: position 0 like "a"; equal positions keep their order.
        {"unlisted before first", {{"x", false}, {"a", false}, {"b", false}}, {"x", "a", "b"}},
        {"first before unlisted", {{"a", false}, {"x", false}}, {"a", "x"}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceList given;
        for (const auto& [id, configured] : c.given) given.push_back(bare(id, configured));
        ServiceList sorted = controller().sortedServicesByConfigured(given);
        EXPECT_EQ(idsOf(sorted), c.expected);
        // The records themselves are handed back, not copies.
        for (const auto& s : sorted) EXPECT_NE(std::find(given.begin(), given.end(), s), given.end());
    }
}

TEST_F(KTServiceSettingControllerTest, PositionIsTheIndexInServiceListOrZero) {
    // The lookup is case-sensitive, so "A" is not found. A result of 0 is ambiguous: it means
    // either the first service or one that is not listed.
    const std::vector<std::pair<std::string, int>> cases = {{"a", 0}, {"b", 1}, {"c", 2}, {"z", 0}, {"A", 0}, {"", 0}};
    for (const auto& [id, position] : cases) EXPECT_EQ(controller().getSortedIndexForService(id), position) << id;
    // Read afresh: a new order counts at once.
    LiveConfig reordered({"c", "b", "a"});
    // "a" was at 0 under the fixture's list and is at 2 in the new one, so a position must not be
    // kept across configuration changes.
    EXPECT_EQ(controller().getSortedIndexForService("a"), 2);
}

TEST_F(KTServiceSettingControllerTest, SettingsOfAServiceWithoutPluginAreNothingEvenWithAFile) {
    Drive drive;
    setUpService(drive, serviceRecord("b", "Facebook"));
    makeCurrent(drive);
    // This answer depends on the settings file alone, so it is true here while the settings
    // themselves, which also need a plug-in, come back null.
    EXPECT_TRUE(controller().isServiceConfigured("b"));
    EXPECT_EQ(controller().settingsForService("b"), nullptr);
}

TEST_F(KTServiceSettingControllerTest, SettingsOfAServiceNotSetUpAreThePluginDefaults) {
    Drive drive;
    // Another service is set up on the same drive, so the defaults returned for "c" must not pick
    // up its status 1 or its configured flag.
    setUpService(drive, serviceRecord("a", "Picasa", 1));
    makeCurrent(drive);
    auto defaults = controller().settingsForService("c");
    ASSERT_NE(defaults, nullptr);
    EXPECT_FALSE(defaults->configured());
    EXPECT_EQ(defaults->serviceName(), std::optional<std::string>("Flickr"));
    EXPECT_EQ(defaults->backupStatus(), 4);

    // "a" still has its file on the drive, but with no current drive that file is not consulted
    // and the plug-in defaults are returned.
    HostController::sharedInstance()->setCurrentDevice(nullptr);
    auto withoutDrive = controller().settingsForService("a");
    ASSERT_NE(withoutDrive, nullptr);
    EXPECT_FALSE(withoutDrive->configured());
}

TEST_F(KTServiceSettingControllerTest, ConfiguredMeansTheSettingsFileExists) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    TempDir parent;
    struct Case {
        std::string id;
        std::string mountPoint;
        bool configured;
    };
    // Covers a file that exists, a service without one, a mount point that does not exist and an
    // empty mount point. The last two must answer false rather than throw.
    const std::vector<Case> cases = {
        {"a", drive.mountPoint(), true},
        {"c", drive.mountPoint(), false},
        {"a", (parent / "no-such-drive").string(), false},
        {"a", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controller().isServiceConfiguredForMountPoint(c.id, c.mountPoint), c.configured)
            << c.id << " on " << c.mountPoint;

    EXPECT_FALSE(controller().isServiceConfigured("a"));  // no current drive yet
    makeCurrent(drive);
    EXPECT_TRUE(controller().isServiceConfigured("a"));
    EXPECT_FALSE(controller().isServiceConfigured("c"));
}

TEST_F(KTServiceSettingControllerTest, UpdatingWritesTheServiceFileOnTheCurrentDrive) {
    Drive drive(std::string("pw"));
    ASSERT_TRUE(DeviceManager::sharedManager()->setDeviceSettings(drive.device, std::nullopt));  // prepared
    auto service = serviceRecord("a", "Picasa", 1);
    EXPECT_FALSE(controller().updateSettings(service));  // no current drive: nothing written, and said so
    EXPECT_FALSE(fs::exists(drive.serviceFile("a")));

    makeCurrent(drive);
    EXPECT_TRUE(controller().updateSettings(service));
    ASSERT_TRUE(fs::exists(drive.serviceFile("a")));
    // Reads the file back through DeviceManager with the drive's own password, so the secret must
    // have been stored in a form that this password recovers.
    auto stored = DeviceManager::sharedManager()->getServiceSettings("a", drive.mountPoint(), kTestSalt, "pw");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->backupStatus(), 1);
    EXPECT_EQ(stored->authPassword(), std::optional<std::string>("secret-of-a"));
}

TEST_F(KTServiceSettingControllerTest, UpdatingAnswersFalseWhenTheFileCannotBeWritten) {
    Drive drive(std::string("pw"));
    ASSERT_TRUE(DeviceManager::sharedManager()->setDeviceSettings(drive.device, std::nullopt));
    makeCurrent(drive);
    // A folder where the file belongs: the write cannot replace it, even for root.
    fs::create_directories(drive.serviceFile("a") / "in-the-way");
    EXPECT_FALSE(controller().updateSettings(serviceRecord("a", "Picasa", 1)));
    // The entry inside matters: fs::remove deletes an empty folder but not a filled one, so the
    // obstacle cannot be cleared that way.
    EXPECT_TRUE(fs::is_directory(drive.serviceFile("a")));
}

TEST_F(KTServiceSettingControllerTest, TerminatingRemovesOnlyThatServiceFromTheCurrentDrive) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    setUpService(drive, serviceRecord("c", "Flickr"));
    const fs::path settings = drive.dir / "Stratoharbor/Settings";
    // Without this check, the later absence of a.db would prove nothing.
    ASSERT_TRUE(fs::exists(settings / "a.db"));

    controller().terminateBackupForService(serviceRecord("a", "Picasa"));  // no current drive: nothing
    EXPECT_TRUE(fs::exists(drive.serviceFile("a")));

    makeCurrent(drive);
    // The record is newly built, not the object used for the set-up, so the service cannot be
    // recognised by object identity.
    controller().terminateBackupForService(serviceRecord("a", "Picasa"));
    EXPECT_FALSE(fs::exists(drive.serviceFile("a")));
    EXPECT_FALSE(fs::exists(settings / "a.db"));
    // Both files of "c" must survive, since the two services share one settings folder.
    EXPECT_TRUE(fs::exists(drive.serviceFile("c")));
    EXPECT_TRUE(fs::exists(settings / "c.db"));
}

TEST_F(KTServiceSettingControllerTest, ConfiguredServicesOfTheCurrentDriveComeFromTheFacade) {
    Drive drive;
    setUpService(drive, serviceRecord("a", "Picasa"));
    setUpService(drive, serviceRecord("c", "Flickr"));
    setUpService(drive, serviceRecord("b", "Facebook"));  // no plug-in
    EXPECT_TRUE(controller().getConfiguredServicesForCurrentDevice().empty());
    makeCurrent(drive);
    auto ids = idsOf(controller().getConfiguredServicesForCurrentDevice());
    // Compared as sets because the order is not part of this check. The size check after it
    // catches a service listed twice, which a set would hide.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"a", "c"}));
    EXPECT_EQ(ids.size(), 2u);
}

// Unlike sortedServicesByConfigured, this sort does not keep equal entries in order. From A B C D
// with B and D configured, swapping A with B gives B A C D, and swapping A with D gives B D C A,
// so C ends up before A.
TEST_F(KTServiceSettingControllerTest, GetSortedServicesSwapsPairsAndTracesTheResult) {
    std::vector<std::string> lines;
    ServiceList given = {bare("A", false), bare("B", true), bare("C", false), bare("D", true)};
    ServiceList sorted;
    {
        // The sink lives only in this block, so the console is captured during the sort alone; the
        // lines vector is declared outside and outlives it.
        ScopedConsoleSink sink([&lines](const std::string& line) { lines.push_back(line); });
        sorted = controller().getSortedServices(given);
    }
    EXPECT_EQ(idsOf(sorted), (std::vector<std::string>{"B", "D", "C", "A"}));
    EXPECT_EQ(idsOf(given), (std::vector<std::string>{"A", "B", "C", "D"}));  // the given list is left alone
    ASSERT_FALSE(lines.empty());
    // Only the last captured line is examined, so the trace of the result has to be the last thing
    // the sort prints. Each ID in it is followed by two bars.
    const std::string& trace = lines.back();
    EXPECT_LT(trace.find("B||"), trace.find("D||"));
    EXPECT_LT(trace.find("D||"), trace.find("C||"));
    EXPECT_LT(trace.find("C||"), trace.find("A||"));
}

}  // namespace

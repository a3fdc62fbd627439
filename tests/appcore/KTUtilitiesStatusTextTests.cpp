// The drive's one-line status text, with the English table, a drive in a
// temp folder named like a volume, the real test plug-ins for "services
// configured", and a fixed clock and zone for the schedule text.
#include "appcore/KTUtilities.h"

#include "ServiceFacadeTestSupport.h"

#include "appcore/KTBackupManager.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "platform/DateFormat.h"
#include "PlatformSeams.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace sfsupport;

namespace {

// A fixed zone makes the expected schedule texts independent of the machine's own setting.
const char* const kZone = "Europe/Berlin";

// A drive whose mount point ends in "MyDrive".
struct NamedDrive {
    TempDir root;
    std::shared_ptr<KTDeviceSettings> device = std::make_shared<KTDeviceSettings>();
    // The suffix goes on the device's mount point alone. The folder on disk and mountPoint() stay
    // without it, which lets a test add a trailing slash.
    explicit NamedDrive(const std::string& suffix = "") {
        std::filesystem::create_directories(root / "MyDrive");
        device->setMountPoint((root / "MyDrive").string() + suffix);
        device->setMode(true);
        device->setConfigured(true);
    }
    std::string mountPoint() const { return (root / "MyDrive").string(); }
};

// Replaces the whole live configuration, so the service list and settings path have to be repeated
// here or service a would drop out of it. Values go into the XML unescaped and must not contain
// markup characters.
void writeConfig(const std::string& frequency, const std::string& day, const std::string& dayTime) {
    auto setting = [](const std::string& name, const std::string& value) {
        return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>";
    };
    LiveConfig::write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><KtrvSettings><Configuration><appSettings>" +
                      setting("METADATAFILEPATH", "Stratoharbor/Settings/") +
                      "<setting name=\"ServiceList\" type=\"list\"><value>a</value></setting>" +
                      setting("app.culture", "en-US") + setting("backup.backupFrequency", frequency) +
                      setting("backup.weeklyBackupDay", day) + setting("backup.dayTime", dayTime) +
                      "</appSettings></Configuration></KtrvSettings>");
}

class StatusTooltipTest : public ::testing::Test {
protected:
    StatusTooltipTest() : m_plugins({{"a", "Picasa"}}) {}
    void SetUp() override {
        // The language table is shared by the process, so what an earlier test left is dropped
        // before this fixture names its language.
        KTLanguage::reset();
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_defaultTimeZoneSeam.emplace(kZone);
        // Wednesday, 12/16/2026 10:00 in the test zone.
        auto now = DateFormat("MM/dd/yyyy HH:mm", "en_US_POSIX", kZone).parse("12/16/2026 10:00");
        // The parsed time is optional; stopping here keeps the next line from dereferencing an
        // empty one.
        ASSERT_TRUE(now);
        m_clockSeam.emplace(std::make_shared<PinnedWallClock>(*now));
    }
    void TearDown() override {
        m_clockSeam.reset();
        m_defaultTimeZoneSeam.reset();
        // The backup totals set by the in-progress test live in this shared object and would
        // otherwise carry over.
        KTBackupManager::resetSharedManager();
        KTLanguage::reset();
    }
    // Sets up service "a" on the drive the way the application does.
    static void configureService(const NamedDrive& named) {
        // A failed assertion returns from this helper but does not end the calling test. Both
        // calls pass no password, so the service is stored without one.
        ASSERT_TRUE(DeviceManager::sharedManager()->setDeviceSettings(named.device, std::nullopt));
        ASSERT_TRUE(DeviceManager::sharedManager()->setServiceSettings(serviceRecord("a", "Picasa"), named.mountPoint(),
                                                                       kTestSalt, std::nullopt));
    }

    // Service a has to appear here, in m_plugins and in writeConfig's service list for the status
    // text to find it configured.
    LiveConfig m_config{{"a"}};
    TestPlugins m_plugins;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedClock> m_clockSeam;
    std::optional<ScopedDefaultTimeZone> m_defaultTimeZoneSeam;
};

TEST_F(StatusTooltipTest, EachStatusHasItsText) {
    NamedDrive named;
    struct Case {
        int status;
        int tag;
        std::string expected;
    };
    // Status 5 is the one that depends on the tag: 7 names the idle network, while 0 and 3 share
    // the other text. Status 4 asks for a service because this drive has none; with one configured
    // it gives the schedule instead. Status 3 needs totals and has its own test.
    const std::vector<Case> cases = {
        {1, 0, "Last backup succeeded on MyDrive"},
        {2, 0, "Last backup failed on MyDrive"},
        {4, 0, "Set up a service to back up on MyDrive."},
        {5, 7, "The backup waits until the network is idle."},
        {5, 0, "The backup waits for the service to accept more requests."},
        {5, 3, "The backup waits for the service to accept more requests."},
        {6, 0, ""},
        {0, 0, ""},
        {7, 0, ""},
    };
    for (const auto& c : cases) {
        // One device serves all cases, so status and tag are both set each time; a tag of 7 left
        // over would alter the later status 5 texts.
        named.device->setBackupStatus(c.status);
        named.device->setTag(c.tag);
        EXPECT_EQ(KTUtilities::statusTooltipMessageForDevice(named.device), c.expected)
            << "status " << c.status << " tag " << c.tag;
    }
}

TEST_F(StatusTooltipTest, InProgressShowsTheWholeRunsTotals) {
    NamedDrive named;
    named.device->setBackupStatus(3);
    // Sizes are shown in decimal units with one decimal: 1500 bytes become 1.5KB, not 1.46.
    KTBackupManager::sharedManager()->setTotalFileSize(1500);
    KTBackupManager::sharedManager()->setTotalFileCount(12);
    EXPECT_EQ(KTUtilities::statusTooltipMessageForDevice(named.device), "Backing up MyDrive, 1.5KB in 12 items so far");

    // The next service of the same run adds to the figures.
    KTBackupManager::sharedManager()->setTotalFileSize(2'500'000);
    // The setter replaces the total: 40.6 after 12 shows 41, where a sum of 52.6 would show 53.
    // The fraction is rounded, since cutting it off would give 40.
    KTBackupManager::sharedManager()->setTotalFileCount(40.6);
    EXPECT_EQ(KTUtilities::statusTooltipMessageForDevice(named.device), "Backing up MyDrive, 2.5MB in 41 items so far");
}

TEST_F(StatusTooltipTest, NotYetBackedUpWithServicesNamesTheNextScheduledBackup) {
    NamedDrive named;
    configureService(named);
    // The same status asked for a service in the table test; the configured service is what
    // changes the text here.
    named.device->setBackupStatus(4);

    // Scheduling off: no text at all.
    writeConfig("", "", "");
    EXPECT_EQ(KTUtilities::statusTooltipMessageForDevice(named.device), "");

    // From Wednesday the 16th the next Saturday is three days on, the 19th. The text changes after
    // each write, so the configuration in force at the call is what counts.
    writeConfig("Week", "Saturday", "9:00 AM");
    EXPECT_EQ(KTUtilities::statusTooltipMessageForDevice(named.device),
              "Not backed up yet. Next backup: Dec 19, 2026 9:00 AM on MyDrive");

    // 3:00 PM is still ahead of the pinned 10:00, so the daily backup falls on the same day. The
    // weekday may be empty for this frequency.
    writeConfig("Day", "", "3:00 PM");
    EXPECT_EQ(KTUtilities::statusTooltipMessageForDevice(named.device),
              "Not backed up yet. Next backup: Dec 16, 2026 3:00 PM on MyDrive");
}

TEST_F(StatusTooltipTest, TheVolumeNameIsTheLastComponentEvenWithATrailingSlash) {
    // The mount point now ends in "MyDrive/", where the part after the last slash is empty; the
    // name has to come from the part before it.
    NamedDrive named("/");
    named.device->setBackupStatus(2);
    EXPECT_EQ(KTUtilities::statusTooltipMessageForDevice(named.device), "Last backup failed on MyDrive");
}

TEST_F(StatusTooltipTest, NoDriveOrNoLanguageGivesNoDriveText) {
    EXPECT_EQ(KTUtilities::statusTooltipMessageForDevice(nullptr), "");

    // Without a table the texts are empty; only the drive's name remains.
    KTLanguage::reset();
    NamedDrive named;
    // With the table this status reads "Last backup succeeded on MyDrive". The reset comes after
    // SetUp, so the message part is empty and the separating space stays.
    named.device->setBackupStatus(1);
    EXPECT_EQ(KTUtilities::statusTooltipMessageForDevice(named.device), " MyDrive");
}

}  // namespace

/*
 * Drives DeviceStorage against a folder that stands in for a removable drive and checks what it
 * leaves on disk, what it reads back and what it reports. The fixture gives each test a private
 * application folder, a drive folder and a fake delegate. Most scenarios first prepare the drive
 * with setDeviceSettings, then set up a service with setServiceSettings, then change, damage, lock
 * or delete something and compare files byte for byte. Device_config.xml marks a drive as prepared
 * and a service's own settings file marks the service as set up; saving again while the marker
 * exists keeps the databases and backed-up data. Seams replace the lock wait limit, the drive type
 * and the language, and forked processes play other writers.
 */
#include "device/DeviceStorage.h"

#include "XMLParserTestFixture.h"

#include "common/DriveFileSystem.h"
#include "common/DriveLock.h"
#include "common/HostService.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "common/ServiceSettings.h"
#include "CommonSeams.h"
#include "ForkedLockHolder.h"
#include "hostcommon/AtomicFile.h"
#include "hostcommon/XMLParser.h"
#include "platform/AppPaths.h"
#include "platform/Crypto.h"
#include "platform/StringsTable.h"
#include "PlatformSeams.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The delegate gives this as the key of S1 and the tests pass it to the storage directly, so a
// service file written in one call can be deciphered in another. A test that adds a service and
// wants the delegate to know it must add its id to pkeks as well.
const std::string kSalt = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
const std::string kDevicePassword = "drive pass";

// Answers from plain members that a test may change at any time, and records the questions about
// culture and names so that a test can also check that something was not asked.
class FakeDelegate : public DeviceManagerDelegate {
public:
    std::optional<std::string> cultureForDevice(const std::string& mountPoint) override {
        cultureAsked.push_back(mountPoint);
        return culture;
    }
    // An id that is not in the map gives no key, which is different from an empty key. These
    // questions are not recorded.
    std::optional<std::string> getPKEKForService(const std::string& serviceId) override {
        auto it = pkeks.find(serviceId);
        return it == pkeks.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    std::optional<std::string> getServiceNameFromServiceSettings(const std::string& serviceId,
                                                                 const std::shared_ptr<KTDeviceSettings>&) override {
        // Recorded before the lookup, so an id without a name leaves a trace too.
        // ReadsTheDriveSettingsBack relies on this list staying empty.
        namesAsked.push_back(serviceId);
        auto it = names.find(serviceId);
        return it == names.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    // Same culture as newDevice() sets, so by default the two agree. A test that changes only this
    // one shows which of them picks the string table.
    std::optional<std::string> culture = std::string("fr-FR");
    std::map<std::string, std::string> pkeks;
    std::map<std::string, std::string> names;
    std::vector<std::string> cultureAsked;
    std::vector<std::string> namesAsked;
};

// Every regular file below a folder: relative path to content.
std::map<std::string, std::string> treeOf(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    // Folders are left out, so two trees that differ only by an empty folder compare equal; tests
    // that care about an empty folder check it separately.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) tree[e.path().lexically_relative(folder).generic_string()] = readTextFile(e.path());
    return tree;
}

// Overlapping matches count, because the search resumes one character after the last hit: "aa" is
// found 3 times in "aaaa". The log messages looked for here do not overlap themselves, so for them
// this is the plain number of entries.
std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Base of all the tests below. Its helpers build paths below m_home and fresh settings objects, so
// a test can change what it gets without touching another test's data.
class DeviceStorageTest : public XMLParserTestFixture {
protected:
    void SetUp() override {
        XMLParserTestFixture::SetUp();
        // A private application folder: a copy of the real resources that a
        // test may change.
        m_savedAppDir = AppPaths::applicationDir();
        fs::create_directories(m_home / "app");
        // Copied before the seam below redirects the application folder, while resourcesDir()
        // still leads to the real resources. Tests remove and rewrite files in this copy.
        fs::copy(AppPaths::resourcesDir(), m_home / "app/Resources", fs::copy_options::recursive);
        m_applicationDirSeam.emplace(m_home / "app");
        // Strings read from the earlier application folder must not be served for the private one,
        // so the cache is emptied once the redirection is in place. The language is reset in the
        // same way after the preferred one is set.
        StringsTable::clearCache();
        m_preferredLanguageSeam.emplace("English");
        KTLanguage::reset();
        fs::create_directories(drive());
        // The storage is handed a plain pointer to a fixture member; the fixture keeps ownership
        // of the delegate.
        m_storage.setDelegate(&m_delegate);
        m_delegate.pkeks["S1"] = kSalt;
    }
    // The seams go first and the string cache is cleared after them, so nothing loaded from the
    // private application folder reaches the next test. The base class is torn down last, as it
    // was set up first. Seams a single test has set and not reset end with the fixture object.
    void TearDown() override {
        KTLanguage::reset();
        m_applicationDirSeam.reset();
        m_preferredLanguageSeam.reset();
        StringsTable::clearCache();
        XMLParserTestFixture::TearDown();
    }

    std::string drive() const { return (m_home / "drive").string(); }
    fs::path product() const { return m_home / "drive/Stratoharbor"; }
    // Exists only once a drive is prepared or a test writes into it; several tests use its absence
    // as proof that nothing was started.
    fs::path settingsFolder() const { return m_home / "drive/Stratoharbor/Settings"; }
    fs::path deviceConfig() const { return settingsFolder() / "Device_config.xml"; }
    // The application's side, not the drive's: the shipped viewer resources, string tables and
    // empty item database that preparation copies. Being the private copy, it may be damaged by a
    // test.
    fs::path appSettingsResources() const { return m_home / "app/Resources/Settings"; }

    // A new object at each call, so a test can alter one field and save it without affecting later
    // calls. The mode true is stored as "unlocked". The file system here is just a recorded value
    // and says nothing about the real type of the folder, which m_driveTypeQuerySeam controls.
    std::shared_ptr<KTDeviceSettings> newDevice() const {
        auto device = std::make_shared<KTDeviceSettings>();
        device->setMountPoint(drive());
        device->setVersion("1.0");
        device->setMode(true);
        device->setBackupStatus(4);
        device->setLastSuccessfullBackupDate(DateFormat::parseDate("01/01/0001", "MM/dd/yyyy"));
        device->setCulture("fr-FR");
        device->setFileSystem("vfat");
        device->setBSDName("sdb1");
        return device;
    }

    // The default name leads to the folder GoogleDocs on the drive, which is why the tests look
    // there. The CEK is derived from the id, so "S1" gives "CEK-S1" and a test can tell whose
    // settings it read back.
    static std::shared_ptr<KTServiceSettings> newService(const std::string& id = "S1",
                                                         const std::string& name = "Google Docs") {
        auto service = std::make_shared<KTServiceSettings>();
        service->setServiceID(id);
        service->setServiceName(name);
        service->setCEK("CEK-" + id);
        service->setLegend("legend");
        service->setEnabled(true);
        service->setBackupFrom(DateFormat::parseDate("06/01/2011 21:15:00", "MM/dd/yyyy HH:mm:ss"));
        service->setAuthID("user@example.com");
        service->setAuthPassword("secret password");
        service->setDataTypes(std::vector<std::string>{"Documents", "Images"});
        service->setAuthMechanism("ClientLogin");
        service->setBackupStatus(4);
        return service;
    }

    // Reads a service file without going through the storage's own reader. It removes just the
    // layer made with the plug-in key, so the credentials come out still enciphered with the
    // device password; tests use that to check what is really on the drive. A text that cannot be
    // deciphered gives empty settings.
    XMLParser::ConfigSettings readServiceFile(const std::string& id, const std::string& salt = kSalt) {
        auto xml =
            XMLParser::decryptServiceSettingsText(readTextFile(DeviceStorage::serviceSettingsPath(drive(), id)), salt);
        return xml ? XMLParser().parse(*xml) : XMLParser::ConfigSettings{};
    }

    std::vector<std::string> temporaryFilesIn(const fs::path& folder) {
        std::vector<std::string> found;
        // With an error code the iterator of a missing folder is simply at its end, so a folder
        // that was never made counts as having no temporary files instead of throwing.
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(folder, ec))
            if (e.path().filename().string().find(".sh-tmp-") != std::string::npos) found.push_back(e.path());
        return found;
    }

    // Declared before the storage that points to it, so it is destroyed after the storage.
    FakeDelegate m_delegate;
    DeviceStorage m_storage;

private:
    fs::path m_savedAppDir;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationDir> m_applicationDirSeam;
    // Fixes the language for tests that compare shown texts or that must prove a text was not
    // translated.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    // How long a writer waits for a lock. Tests shorten it to see a writer give up and lengthen it
    // again where the writer should succeed.
    std::optional<ScopedDriveLockWaitLimit> m_driveLockWaitLimitSeam;
    // Replaces the answer about the drive's file system type, so that the FAT and exFAT paths run
    // whatever the temporary folder lies on.
    std::optional<ScopedDriveTypeQuery> m_driveTypeQuerySeam;
    std::optional<ScopedPreferredLanguage> m_preferredLanguageSeam;
};

// ---- preparing a drive ----

TEST_F(DeviceStorageTest, PreparesANewDrive) {
    // Asked first to show that a drive folder alone does not count as configured; the same
    // question is answered yes at the end.
    EXPECT_FALSE(m_storage.isDeviceConfigured(drive()));
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));

    EXPECT_TRUE(fs::is_directory(product()));
    EXPECT_TRUE(fs::is_directory(settingsFolder()));
    // The viewer resources and the drive culture's string table.
    auto expected = treeOf(appSettingsResources() / "Resources");
    ASSERT_FALSE(expected.empty());
    // The table for the drive's culture is stored under a fixed name without the culture, so it is
    // added to the expected tree as StringResource.js and not as StringResource_fr-FR.js.
    expected["StringResource.js"] =
        readTextFile(appSettingsResources() / "JS_LangugaeResources/StringResource_fr-FR.js");
    // Guards the comparison below: an unreadable table would give an empty text, and two empty
    // texts would match.
    ASSERT_FALSE(expected["StringResource.js"].empty());
    EXPECT_EQ(treeOf(settingsFolder() / "Resources"), expected);
    EXPECT_EQ(m_delegate.cultureAsked, std::vector<std::string>{drive()});
    // The empty item database, byte for byte.
    const std::string database = readTextFile(appSettingsResources() / "BackupMetaData.db");
    // rfind from position 0 can match only at the very start, so this tests for a prefix. Together
    // with the next check it makes sure the shipped file is a real database with the item table
    // before the copy is compared with it.
    EXPECT_EQ(database.rfind("SQLite format 3", 0), 0u);
    EXPECT_NE(database.find("CREATE TABLE backupmetadata"), std::string::npos);
    EXPECT_EQ(readTextFile(settingsFolder() / "BackupMetaData.db"), database);
    // The drive settings file.
    auto saved = XMLParser().parse(readTextFile(deviceConfig()));
    EXPECT_EQ(saved["device.version"].value(), "1.0");
    EXPECT_EQ(saved["device.culture"].value(), "fr-FR");
    EXPECT_EQ(saved["device.mode"].value(), "unlocked");
    EXPECT_EQ(saved["device.backupStatus"].value(), "4");
    // No password was passed, and then the key is left out altogether, not written empty.
    EXPECT_EQ(saved.count("device.password"), 0u);

    EXPECT_TRUE(m_storage.isDeviceConfigured(drive()));
    EXPECT_EQ(entriesOf(settingsFolder()),
              (std::vector<std::string>{"BackupMetaData.db", "Device_config.xml", "Resources"}));
    EXPECT_TRUE(temporaryFilesIn(product()).empty());
    EXPECT_TRUE(alerts().empty());
    EXPECT_EQ(errorLog(), "");
}

// The lock is held by a separate process for longer than the wait limit, so the first preparation
// must fail without making the settings folder. It then succeeds once that process has ended.
TEST_F(DeviceStorageTest, APreparationWaitsForAnotherOneAndGivesUpWhenItNeverEnds) {
    // The lock file lies in the product folder, which must exist before another process can hold
    // the lock.
    fs::create_directories(product());
    ForkedLockHolder other(DriveLock::driveLockPath(drive()));
    ASSERT_TRUE(other.held());
    m_driveLockWaitLimitSeam.emplace(std::chrono::milliseconds(200));
    const bool prepared = m_storage.setDeviceSettings(newDevice(), std::nullopt);
    // emplace destroys the short limit's seam before it makes the new one. The long limit must be
    // in force before the second attempt, which should not fail for lack of patience on a slow
    // machine.
    m_driveLockWaitLimitSeam.emplace(std::chrono::seconds(30));
    EXPECT_FALSE(prepared);
    EXPECT_FALSE(fs::exists(settingsFolder()));
    EXPECT_EQ(occurrences(errorLog(), "Another backup keeps the drive busy."), 1u);

    // The other preparation's process is gone: its lock went with it.
    other.kill();
    EXPECT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    EXPECT_TRUE(m_storage.isDeviceConfigured(drive()));
}

// A second preparation that waited for another one (another program or
// session) finds the drive ready and touches nothing: not the viewer's
// resources, not the drive's settings file the other one wrote.
TEST_F(DeviceStorageTest, APreparationThatWaitedForAnotherOneTouchesNothingItMade) {
    fs::create_directories(product());
    ForkedLockHolder other(DriveLock::driveLockPath(drive()));
    ASSERT_TRUE(other.held());
    // Told when this preparation reaches the lock (it opens the lock file
    // at every try), so the other one finishes while this one waits.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Watched before the thread starts; an opening that happened earlier would give no event and
    // the poll below would run out.
    ASSERT_GE(::inotify_add_watch(watch, DriveLock::driveLockPath(drive()).c_str(), IN_OPEN), 0);
    bool prepared = false;
    // The thread writes prepared and the test reads it only after join, so the two never touch it
    // at the same time.
    std::thread waiting([&] { prepared = m_storage.setDeviceSettings(newDevice(), std::nullopt); });
    // Aligned so that an event can be read straight into it, with 256 bytes beyond the header for
    // a file name: 255 characters and the final zero.
    alignas(inotify_event) char event[sizeof(inotify_event) + 256];
    pollfd ready{watch, POLLIN, 0};
    // Waits at most 10 seconds, so a preparation that never reaches the lock fails the test
    // instead of hanging it.
    ASSERT_EQ(::poll(&ready, 1, 10000), 1);
    ASSERT_GT(::read(watch, event, sizeof event), 0);
    ::close(watch);

    // What the other preparation leaves.
    writeTextFile(settingsFolder() / "Device_config.xml", "<the other writer's settings/>");
    writeTextFile(settingsFolder() / "Resources/StringResource.js", "the other writer's table");
    writeTextFile(settingsFolder() / "BackupMetaData.db", "the other writer's template");
    const auto made = treeOf(settingsFolder());
    // Equal contents do not prove that a file was left alone: replacing it with a copy of the same
    // bytes gives another inode. A failed stat gives 0, which no longer matches the number noted
    // before.
    const auto inode = [](const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const ino_t config = inode(settingsFolder() / "Device_config.xml");
    const ino_t resources = inode(settingsFolder() / "Resources");
    other.kill();
    waiting.join();

    // Finding the drive already prepared counts as success, even though this call's own settings
    // were not saved.
    EXPECT_TRUE(prepared);
    EXPECT_EQ(treeOf(settingsFolder()), made);
    EXPECT_EQ(inode(settingsFolder() / "Device_config.xml"), config);
    EXPECT_EQ(inode(settingsFolder() / "Resources"), resources);
    EXPECT_TRUE(temporaryFilesIn(product()).empty());
}

// A full round trip through the drive settings file, after a first read that must give null
// because the file is not there yet.
TEST_F(DeviceStorageTest, ReadsTheDriveSettingsBack) {
    EXPECT_EQ(m_storage.getDeviceSettingsWithKey(drive(), std::nullopt), nullptr);
    auto device = newDevice();
    device->setLastBackupError("500;S1");
    ASSERT_TRUE(m_storage.setDeviceSettings(device, std::nullopt));

    // A key is passed although the drive was saved without a password; the settings must still be
    // readable.
    auto read = m_storage.getDeviceSettingsWithKey(drive(), std::string("key"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->mountPoint(), drive());
    EXPECT_TRUE(read->configured());
    EXPECT_EQ(read->version(), "1.0");
    EXPECT_EQ(read->culture(), "fr-FR");
    EXPECT_TRUE(read->mode());
    EXPECT_EQ(read->backupStatus(), 4);
    EXPECT_EQ(read->lastBackupError(), "500;S1");
    // The list keeps codes: no service name is needed to read it.
    EXPECT_TRUE(m_delegate.namesAsked.empty());

    // Read through the file path itself, the mount point comes from the path.
    auto byPath = std::dynamic_pointer_cast<KTDeviceSettings>(
        m_storage.getSettings(deviceConfig(), "Device", std::nullopt, std::nullopt));
    ASSERT_NE(byPath, nullptr);
    EXPECT_EQ(byPath->mountPoint(), drive());
}

// The settings are saved with status 4 and the in-progress flag set, and they read back with
// status 2. The stored error list is carried over unchanged.
TEST_F(DeviceStorageTest, ADriveLeftInTheMiddleOfABackupReadsAsFailed) {
    m_applicationLanguageSeam.emplace("en-US");
    // With a name and a language at hand the error could be turned into a sentence, so the check
    // on "153;S1" below has something to rule out.
    m_delegate.names["S1"] = "Google Docs";
    auto device = newDevice();
    device->setLastBackupWasInProgress(true);
    device->setLastBackupError("153;S1");
    ASSERT_TRUE(m_storage.setDeviceSettings(device, std::nullopt));
    auto read = m_storage.getDeviceSettingsWithKey(drive(), std::nullopt);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->backupStatus(), 2);
    // The code form, never the sentence of the language of the moment.
    EXPECT_EQ(read->lastBackupError(), std::optional<std::string>("153;S1"));
}

// The settings folder exists but Device_config.xml does not, so the drive still counts as new and
// gets the full preparation. The three files cover a file that must disappear, a shipped file that
// must be restored and a string table that must be replaced.
TEST_F(DeviceStorageTest, ALeftoverResourcesFolderIsRefreshed) {
    writeTextFile(settingsFolder() / "Resources/old-viewer.js", "stale");
    writeTextFile(settingsFolder() / "Resources/ViewerCommon.js", "changed by hand");
    writeTextFile(settingsFolder() / "Resources/StringResource.js", "old table");
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));

    auto expected = treeOf(appSettingsResources() / "Resources");
    expected["StringResource.js"] =
        readTextFile(appSettingsResources() / "JS_LangugaeResources/StringResource_fr-FR.js");
    EXPECT_EQ(treeOf(settingsFolder() / "Resources"), expected);
    EXPECT_TRUE(temporaryFilesIn(product()).empty());
    EXPECT_TRUE(alerts().empty());
}

// The second save finds Device_config.xml and therefore skips the copying steps. The marker texts
// "kept" and "kept database" would be overwritten if the resources or the database were copied
// again.
TEST_F(DeviceStorageTest, SavingAPreparedDriveReplacesOnlyItsSettingsFile) {
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    writeTextFile(settingsFolder() / "Resources/ViewerCommon.js", "kept");
    writeTextFile(settingsFolder() / "BackupMetaData.db", "kept database");
    auto device = newDevice();
    device->setBackupStatus(1);
    device->setCulture("de-DE");
    ASSERT_TRUE(m_storage.setDeviceSettings(device, std::nullopt));
    EXPECT_EQ(readTextFile(settingsFolder() / "Resources/ViewerCommon.js"), "kept");
    EXPECT_EQ(readTextFile(settingsFolder() / "BackupMetaData.db"), "kept database");
    auto saved = XMLParser().parse(readTextFile(deviceConfig()));
    EXPECT_EQ(saved["device.backupStatus"].value(), "1");
    EXPECT_EQ(saved["device.culture"].value(), "de-DE");
    EXPECT_TRUE(temporaryFilesIn(product()).empty());
}

// The device itself still says fr-FR, whose table exists, so the failure also shows that the
// delegate's answer decides which table is taken. With the en-US table removed as well, the step
// has none to copy.
TEST_F(DeviceStorageTest, AFailedStepStopsPreparationAndKeepsWhatWasMade) {
    m_delegate.culture = "xx-XX";  // no string table for it
    fs::remove(appSettingsResources() / "JS_LangugaeResources/StringResource_en-US.js");
    EXPECT_FALSE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    // The steps run in order: the resources were made before the table failed, while the database
    // and the settings file come later and are missing. Without the settings file the drive stays
    // unconfigured, so another attempt prepares it again.
    EXPECT_TRUE(fs::is_directory(settingsFolder() / "Resources"));
    EXPECT_FALSE(fs::exists(deviceConfig()));
    EXPECT_FALSE(fs::exists(settingsFolder() / "BackupMetaData.db"));
    EXPECT_FALSE(m_storage.isDeviceConfigured(drive()));
    ASSERT_EQ(alerts().size(), 1u);
    EXPECT_EQ(alerts()[0].informativeText, StringsTable::localizedString("DEVICE_WRITE_ERROR"));
    EXPECT_EQ(occurrences(errorLog(), "Published Message Can not write data to device"), 1u);
}

// The recorded file system decides which message appears. "ntfs" gives its own alert and no log
// entry, while another type gives the general write error and one log entry. In both cases there
// is exactly one alert.
TEST_F(DeviceStorageTest, ADriveThatCannotBeWrittenIsReportedOnce) {
    m_applicationLanguageSeam.emplace("en-US");
    struct Case {
        std::string fileSystem;
        bool ntfsAlert;
    };
    for (const auto& c : std::vector<Case>{{"ntfs", true}, {"ext4", false}}) {
        SCOPED_TRACE(c.fileSystem);
        auto device = newDevice();
        device->setFileSystem(c.fileSystem);
        // Alerts and log entries add up over the cases, so each case is measured against the
        // counts before it.
        std::size_t alertsBefore = alerts().size();
        std::size_t logEntriesBefore = occurrences(errorLog(), "Can not write data to device");
        {
            ReadOnlyFolder readOnly(drive());
            // Permissions do not stop a privileged user such as root, and then the failure cannot
            // be provoked, so the test is skipped.
            SKIP_UNLESS_READ_ONLY(readOnly);
            EXPECT_FALSE(m_storage.setDeviceSettings(device, std::nullopt));
        }
        // Not even the product folder may be left behind by the failed attempt.
        EXPECT_TRUE(entriesOf(drive()).empty());
        auto shown = alerts();
        ASSERT_EQ(shown.size(), alertsBefore + 1);
        if (c.ntfsAlert) {
            EXPECT_EQ(shown.back().iconName, "MAC_60-WITH-SHADE-1.png");
            EXPECT_EQ(shown.back().messageText, "Strato Harbor\u2122 Software");
            EXPECT_EQ(shown.back().informativeText,
                      StringsTable::lookupIn("DEVICE_NTFS_ERROR", "Localizable", "English"));
            EXPECT_EQ(shown.back().buttons, std::vector<std::string>{"OK"});
            EXPECT_EQ(occurrences(errorLog(), "Can not write data to device"), logEntriesBefore);
        } else {
            EXPECT_EQ(shown.back().informativeText, StringsTable::localizedString("DEVICE_WRITE_ERROR"));
            EXPECT_EQ(occurrences(errorLog(), "Can not write data to device"), logEntriesBefore + 1);
        }
    }
    EXPECT_TRUE(fs::exists(appSettingsResources() / "../MAC_60-WITH-SHADE-1.png"));
}

// ---- service settings files ----

TEST_F(DeviceStorageTest, ANewServiceGetsItsFileAFreshDatabaseAndAnEmptyFolder) {
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    // Leftovers of an earlier set-up of the same service.
    writeTextFile(product() / "GoogleDocs/old.doc", "old data");
    writeTextFile(settingsFolder() / "S1.db", "old item rows");

    ASSERT_TRUE(m_storage.setServiceSettings(newService(), drive(), kSalt, kDevicePassword));
    EXPECT_TRUE(fs::exists(DeviceStorage::serviceSettingsPath(drive(), "S1")));
    EXPECT_EQ(readTextFile(settingsFolder() / "S1.db"), readTextFile(appSettingsResources() / "BackupMetaData.db"));
    EXPECT_TRUE(fs::is_directory(product() / "GoogleDocs"));
    EXPECT_TRUE(entriesOf(product() / "GoogleDocs").empty());
    // The services are found from the files on the drive, so any device object with the right
    // mount point will do.
    EXPECT_EQ(m_storage.getAllServices(newDevice()), std::vector<std::string>{"S1"});

    auto read = m_storage.getServiceSettings("S1", drive(), kSalt, kDevicePassword);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->serviceID(), "S1");
    EXPECT_EQ(read->serviceName(), "Google Docs");
    EXPECT_EQ(read->cEK(), "CEK-S1");
    EXPECT_TRUE(read->enabled());
    EXPECT_EQ(read->authID(), "user@example.com");
    EXPECT_EQ(read->authPassword(), "secret password");
    EXPECT_EQ(read->dataTypes(), (std::vector<std::string>{"Documents", "Images"}));
    EXPECT_EQ(DateFormat::formatDate(*read->backupFrom(), "MM/dd/yyyy"), "06/01/2011");
    EXPECT_EQ(read->backupStatus(), 4);
    // The key given for reading comes back in the settings object.
    EXPECT_EQ(read->pKEK(), kSalt);
    // The credentials are not on the drive in the clear.
    EXPECT_EQ(readServiceFile("S1")["service.autheticationId"].value()->find("user@"), std::string::npos);
    EXPECT_TRUE(temporaryFilesIn(product()).empty());
}

// The drive's empty item database is copied for each new service only when
// it is a sound database with the item table; a damaged one is kept aside
// and replaced by the application's, so no service inherits the damage.
TEST_F(DeviceStorageTest, ADamagedDriveDatabaseTemplateIsNeverCopied) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
    };
    // Three kinds of damage that fail at different points. 4096 letters have no database header at
    // all. The first 100 bytes of an SQLite file are just its header, so the cut file starts
    // correctly but has no content. A file of 0 bytes is opened by SQLite as a valid empty
    // database, so only looking for the item table reveals it.
    const std::vector<Case> cases = {
        {"garbled", [](const fs::path& db) { writeTextFile(db, std::string(4096, 'Z')); }},
        {"cut", [](const fs::path& db) { fs::resize_file(db, 100); }},
        {"emptied", [](const fs::path& db) { fs::resize_file(db, 0); }},
    };
    const fs::path templateDb = settingsFolder() / "BackupMetaData.db";
    const std::string shipped = readTextFile(appSettingsResources() / "BackupMetaData.db");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new id in each round, "S1" to "S3", makes each one a first set-up; an id already set
        // up would not get a fresh database from the template.
        const std::string id = "S" + std::to_string(++n);
        m_delegate.pkeks[id] = kSalt;
        // Prepares the drive in the first round and merely saves its settings in the next ones, so
        // the template found there is the one repaired in the round before.
        ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
        // Removes the damaged copy kept by the round before, so that the count of 1 below belongs
        // to this round.
        for (const auto& e : fs::directory_iterator(settingsFolder()))
            if (e.path().filename().string().find(".damaged-") != std::string::npos) fs::remove(e.path());
        c.damage(templateDb);
        // Taken before the set-up moves the file, to prove afterwards that the damaged content was
        // kept as it was.
        const std::string damaged = readTextFile(templateDb);

        ASSERT_TRUE(m_storage.setServiceSettings(newService(id), drive(), kSalt, kDevicePassword));
        EXPECT_EQ(readTextFile(settingsFolder() / (id + ".db")), shipped);
        // The drive's own template is repaired too, not just the new service's database.
        EXPECT_EQ(readTextFile(templateDb), shipped);
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(settingsFolder()))
            if (e.path().filename().string().find("BackupMetaData.db.damaged-") == 0) kept.push_back(e.path());
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readTextFile(kept.front()), damaged);
    }
}

// Setting a service up resets its item database and empties its folder:
// never while another writer (a backup of the service, another set-up)
// holds the service folder or the drive. It waits, then gives up having
// changed nothing; once the other writer is gone it sets the service up.
TEST_F(DeviceStorageTest, ASetUpWaitsForAnotherWriterOfTheServiceAndChangesNothingMeanwhile) {
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    // The set-up needs both locks, so holding either one alone must be enough to stop it.
    for (const std::string& lock :
         {DriveLock::folderLockPath(drive(), "GoogleDocs"), DriveLock::driveLockPath(drive())}) {
        SCOPED_TRACE(lock);
        writeTextFile(product() / "GoogleDocs/backed-up.doc", "data");
        writeTextFile(settingsFolder() / "S1.db", "item rows");
        const fs::path settingsFile = DeviceStorage::serviceSettingsPath(drive(), "S1");
        // Without its settings file the service counts as new, which is what makes the set-up want
        // to empty the folder. The round before has created the file, so it is removed in each
        // round.
        fs::remove(settingsFile);
        {
            ForkedLockHolder other(lock);
            ASSERT_TRUE(other.held());
            // Short, because the other process keeps the lock for the whole attempt; the long
            // limit returns for the attempt after this block, when the holder is gone.
            m_driveLockWaitLimitSeam.emplace(std::chrono::milliseconds(200));
            const bool setUp = m_storage.setServiceSettings(newService(), drive(), kSalt, kDevicePassword);
            m_driveLockWaitLimitSeam.emplace(std::chrono::seconds(30));
            EXPECT_FALSE(setUp);
            EXPECT_EQ(readTextFile(product() / "GoogleDocs/backed-up.doc"), "data");
            EXPECT_EQ(readTextFile(settingsFolder() / "S1.db"), "item rows");
            EXPECT_FALSE(fs::exists(settingsFile));
            EXPECT_TRUE(temporaryFilesIn(product()).empty());
        }
        ASSERT_TRUE(m_storage.setServiceSettings(newService(), drive(), kSalt, kDevicePassword));
        EXPECT_TRUE(fs::exists(settingsFile));
        // The data that survived the refused attempt is now removed, which shows that the delay
        // had protected it and that this was a real set-up.
        EXPECT_TRUE(entriesOf(product() / "GoogleDocs").empty());
    }
}

// The copies a repair would read a service's rows and catalogues back from
// go with the service's data: when it is set up anew and when its backup is
// deleted. Another service's stay.
TEST_F(DeviceStorageTest, AServicesKeptCopiesGoWithItsData) {
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    // The kept rows are named after the service id, while the kept catalogue belongs to the
    // service's folder. The clean-up therefore has to look in both places, and the Picasa copy
    // must not be caught by it.
    const fs::path keptRows = settingsFolder() / ".S1-kept";
    const fs::path keptRowsState = HostService::keptDatabaseStatePathOf((settingsFolder() / "S1.db").string());
    const fs::path keptCatalogue =
        HostService::keptCopyPathOf((product() / "GoogleDocs").string(), (product() / "GoogleDocs/Data.xml").string());
    const fs::path otherCatalogue =
        HostService::keptCopyPathOf((product() / "Picasa").string(), (product() / "Picasa/Data.xml").string());
    // Called for each way of removing the data, because the way before has already deleted the
    // first three files.
    const auto leaveKeptCopies = [&] {
        writeTextFile(keptRows, "rows");
        writeTextFile(keptRowsState, "state");
        writeTextFile(keptCatalogue, "entries");
        writeTextFile(otherCatalogue, "another service's entries");
    };
    for (const char* how : {"set up anew", "deleted"}) {
        SCOPED_TRACE(how);
        leaveKeptCopies();
        if (std::string(how) == "set up anew") {
            // Makes the next call a first set-up; with the file in place it would rewrite the
            // settings and leave the data and its kept copies.
            fs::remove(DeviceStorage::serviceSettingsPath(drive(), "S1"));
            ASSERT_TRUE(m_storage.setServiceSettings(newService(), drive(), kSalt, kDevicePassword));
        } else {
            m_storage.deleteServiceBackup(newService(), drive());
        }
        EXPECT_FALSE(fs::exists(keptRows));
        EXPECT_FALSE(fs::exists(keptRowsState));
        EXPECT_FALSE(fs::exists(keptCatalogue));
        EXPECT_EQ(readTextFile(otherCatalogue), "another service's entries");
    }
}

// The service's settings file is there, so the second call changes that file alone. The document
// and the item rows written in between must survive it.
TEST_F(DeviceStorageTest, SettingUpAServiceAgainRewritesOnlyItsFile) {
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    ASSERT_TRUE(m_storage.setServiceSettings(newService(), drive(), kSalt, kDevicePassword));
    writeTextFile(product() / "GoogleDocs/backed-up.doc", "data");
    writeTextFile(settingsFolder() / "S1.db", "item rows");

    auto changed = newService();
    changed->setLegend("new legend");
    changed->setBackupStatus(2);
    ASSERT_TRUE(m_storage.setServiceSettings(changed, drive(), kSalt, kDevicePassword));
    EXPECT_EQ(readTextFile(product() / "GoogleDocs/backed-up.doc"), "data");
    EXPECT_EQ(readTextFile(settingsFolder() / "S1.db"), "item rows");
    auto read = m_storage.getServiceSettings("S1", drive(), kSalt, kDevicePassword);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->legend(), "new legend");
    EXPECT_EQ(read->backupStatus(), 2);
}

// On FAT and exFAT (type injected) a crash between moving the old settings
// file aside and putting the new one in its place leaves only the kept copy:
// the drive still reads as set up with its services, and saving a service
// again keeps its item database and backed-up files instead of setting it
// up anew.
TEST_F(DeviceStorageTest, SettingsFilesLeftAsideByACutReplaceOnFatAreFoundAgain) {
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    ASSERT_TRUE(m_storage.setServiceSettings(newService(), drive(), kSalt, kDevicePassword));
    writeTextFile(product() / "GoogleDocs/backed-up.doc", "data");
    writeTextFile(settingsFolder() / "S1.db", "item rows");
    const fs::path deviceFile = fs::path(drive()) / "Stratoharbor/Settings/Device_config.xml";
    const fs::path serviceFile = DeviceStorage::serviceSettingsPath(drive(), "S1");
    for (const auto type : {DriveFileSystem::kMsdosSuperMagic, DriveFileSystem::kExfatSuperMagic}) {
        // Answers with the same type for every path asked about, so the whole scenario runs as on
        // a FAT drive and then as on an exFAT one.
        m_driveTypeQuerySeam.emplace([type](const std::string&) { return std::optional<std::uint64_t>(type); });
        // Leaves the state of a crash between the two renames: the kept copy exists and the real
        // name does not.
        for (const auto& file : {deviceFile, serviceFile}) fs::rename(file, AtomicFile::keptPathFor(file));

        EXPECT_TRUE(m_storage.isDeviceConfigured(drive()));
        auto read = m_storage.getServiceSettings("S1", drive(), kSalt, kDevicePassword);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->authID(), "user@example.com");
        // This rename needs the file under its real name and would throw otherwise, so the read
        // above must have put the kept copy back. Moving it aside again tests saving from the same
        // crashed state.
        fs::rename(serviceFile, AtomicFile::keptPathFor(serviceFile));
        auto changed = newService();
        changed->setLegend("new legend");
        ASSERT_TRUE(m_storage.setServiceSettings(changed, drive(), kSalt, kDevicePassword));
        // If the missing file had been taken for a new service, this document and the rows below
        // would be gone.
        EXPECT_EQ(readTextFile(product() / "GoogleDocs/backed-up.doc"), "data");
        EXPECT_EQ(readTextFile(settingsFolder() / "S1.db"), "item rows");
        EXPECT_EQ(m_storage.getServiceSettings("S1", drive(), kSalt, kDevicePassword)->legend(), "new legend");
        // Once the real files are back, no kept copy may remain for a later read to find.
        for (const auto& file : {deviceFile, serviceFile}) EXPECT_FALSE(fs::exists(AtomicFile::keptPathFor(file)));
    }
    // The real type query applies again from here.
    m_driveTypeQuerySeam.reset();
}

// Changes one key at a time and checks that the other values in the file survive, including the
// enciphered credentials. Without a settings file to change, an update fails and creates nothing.
TEST_F(DeviceStorageTest, SingleKeysChangeOnAConfiguredDrive) {
    // Not configured: nothing is written.
    EXPECT_FALSE(m_storage.updateDeviceSettings(drive(), "device.backupStatus", "1"));
    EXPECT_FALSE(m_storage.updateService("S1", drive(), kBackupStateKey, "1", kSalt));
    EXPECT_TRUE(entriesOf(drive()).empty());

    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    ASSERT_TRUE(m_storage.setServiceSettings(newService(), drive(), kSalt, kDevicePassword));
    EXPECT_TRUE(m_storage.updateService("S1", drive(), kBackupStateKey, "1", kSalt));
    EXPECT_TRUE(m_storage.updateService("S1", drive(), kBackupErrorKey, "500", kSalt));
    EXPECT_TRUE(m_storage.updateDeviceSettings(drive(), "device.backupStatus", "1"));
    // The drive is configured but S9 was never set up on it, so this is refused for the service
    // alone; the last check confirms that no file was made for it.
    EXPECT_FALSE(m_storage.updateService("S9", drive(), kBackupStateKey, "1", kSalt));

    auto service = m_storage.getServiceSettings("S1", drive(), kSalt, kDevicePassword);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->backupStatus(), 1);
    EXPECT_EQ(service->backupError(), "500");
    EXPECT_EQ(service->authID(), "user@example.com");
    EXPECT_EQ(m_storage.getDeviceSettingsWithKey(drive(), std::nullopt)->backupStatus(), 1);
    EXPECT_FALSE(fs::exists(DeviceStorage::serviceSettingsPath(drive(), "S9")));
}

TEST_F(DeviceStorageTest, UnreadableServiceFilesGiveNoSettings) {
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    ASSERT_TRUE(m_storage.setServiceSettings(newService(), drive(), kSalt, kDevicePassword));
    writeTextFile(m_home / "secret.txt", "TOP-SECRET-CONTENT");
    // A well-formed settings file whose service name is an external entity pointing to a local
    // file. If the parser resolved it, the content of secret.txt would end up in the settings.
    const std::string hostile =
        "<?xml version=\"1.0\"?><!DOCTYPE KtrvSettings [<!ENTITY xxe SYSTEM \"file://" +
        (m_home / "secret.txt").string() +
        "\">]><KtrvSettings><Configuration><appSettings><setting name=\"service.serviceId\" type=\"string\">"
        "<value>S3</value></setting><setting name=\"service.name\" type=\"string\"><value>&xxe;</value></setting>"
        "</appSettings></Configuration></KtrvSettings>";
    writeTextFile(DeviceStorage::serviceSettingsPath(drive(), "S2"), "this is not a settings file");
    // Enciphered with the right key so that it passes decipherment and reaches the XML parser;
    // otherwise it would fail for the same reason as the corrupt file.
    writeTextFile(DeviceStorage::serviceSettingsPath(drive(), "S3"),
                  *XMLParser::encryptServiceSettingsText(hostile, kSalt));

    struct Case {
        std::string label;
        std::string id;
        std::string pkek;
    };
    // S1 itself is a good file and only its key is wrong, so the cases cover a wrong key, no file,
    // an undecipherable file and a refused document. All of them give null.
    for (const auto& c : std::vector<Case>{{"a wrong plug-in key", "S1", "wrong salt"},
                                           {"a missing file", "S9", kSalt},
                                           {"a corrupt file", "S2", kSalt},
                                           {"an external entity", "S3", kSalt}}) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(m_storage.getServiceSettings(c.id, drive(), c.pkek, kDevicePassword), nullptr);
    }
    // A wrong device password leaves the credentials enciphered.
    auto wrongPassword = m_storage.getServiceSettings("S1", drive(), kSalt, std::string("not the password"));
    ASSERT_NE(wrongPassword, nullptr);
    EXPECT_NE(wrongPassword->authID(), "user@example.com");
    EXPECT_EQ(wrongPassword->authID(), readServiceFile("S1")["service.autheticationId"].value());

    // A hostile drive settings file gives no drive settings.
    writeTextFile(deviceConfig(), hostile);
    EXPECT_EQ(m_storage.getDeviceSettingsWithKey(drive(), std::nullopt), nullptr);
    EXPECT_EQ(errorLog().find("TOP-SECRET"), std::string::npos);
    EXPECT_TRUE(alerts().empty());
}

// The choice of template goes by the service's name. A marker setting added to each template is
// carried into the saved file and tells which one was used.
TEST_F(DeviceStorageTest, EachServiceTakesItsOwnTemplate) {
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    // Mark each template so that the file shows which one was used.
    const std::vector<std::string> words = {"picasa", "gdocs", "gmail", "youtube", "flickr", "twitter", "facebook"};
    for (const auto& word : words) {
        fs::path file = m_home / "app/Resources/Plugins" / (word + "_service_config.xml");
        std::string text = readTextFile(file);
        ASSERT_FALSE(text.empty()) << word;
        // The marker goes in just before the end of the settings list. In a template without that
        // tag find gives npos and insert throws, so a changed template format fails the test.
        auto at = text.find("</appSettings>");
        text.insert(at, "<setting name=\"template.word\" type=\"string\"><value>" + word + "</value></setting>");
        writeTextFile(file, text);
    }
    // The file word is not always the name in small letters: "Google Docs" uses gdocs.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Picasa", "picasa"}, {"Google Docs", "gdocs"}, {"Gmail", "gmail"},       {"YouTube", "youtube"},
        {"Flickr", "flickr"}, {"Twitter", "twitter"},   {"Facebook", "facebook"},
    };
    int n = 0;
    for (const auto& [name, word] : cases) {
        SCOPED_TRACE(name);
        // A separate id per service, "ID1" to "ID7", so that each one is set up from its template
        // and not rewritten.
        const std::string id = "ID" + std::to_string(++n);
        ASSERT_TRUE(m_storage.setServiceSettings(newService(id, name), drive(), kSalt, kDevicePassword));
        auto saved = readServiceFile(id);
        EXPECT_EQ(saved["template.word"].value(), word);
        EXPECT_EQ(saved["service.name"].value(), name);
        // The folder name follows the drive's culture, fr-FR, and not the English the application
        // prefers here, so it is computed and not spelled out.
        EXPECT_TRUE(fs::is_directory(product() / *KTLanguage::localizedServiceFolderName(name, "fr-FR", false)));
    }

    // Of two matching templates the last in listing order wins.
    writeTextFile(m_home / "app/Resources/Plugins/zz/picasa_service_config.xml",
                  "<KtrvSettings><Configuration><appSettings><setting name=\"template.word\" type=\"string\">"
                  "<value>second</value></setting></appSettings></Configuration></KtrvSettings>");
    // A new id is needed here as well, since the Picasa service set up above already has its file.
    // The added template lies in a subfolder, so the search goes below Plugins.
    ASSERT_TRUE(m_storage.setServiceSettings(newService("P2", "Picasa"), drive(), kSalt, kDevicePassword));
    EXPECT_EQ(readServiceFile("P2")["template.word"].value(), "second");

    // A service without a template is not set up at all.
    EXPECT_FALSE(m_storage.setServiceSettings(newService("U1", "Unknown Service"), drive(), kSalt, kDevicePassword));
    EXPECT_FALSE(fs::exists(DeviceStorage::serviceSettingsPath(drive(), "U1")));
    EXPECT_FALSE(fs::exists(settingsFolder() / "U1.db"));
    EXPECT_TRUE(temporaryFilesIn(product()).empty());
}

TEST_F(DeviceStorageTest, AServiceWhoseDatabaseCannotBeResetIsNotSetUp) {
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    writeTextFile(product() / "GoogleDocs/old.doc", "old data");
    // A folder with something in it takes the database's name, so the file can be neither removed
    // nor replaced there.
    fs::create_directories(settingsFolder() / "S1.db/blocked");
    EXPECT_FALSE(m_storage.setServiceSettings(newService(), drive(), kSalt, kDevicePassword));
    EXPECT_FALSE(fs::exists(DeviceStorage::serviceSettingsPath(drive(), "S1")));
    // The old data is still there although the set-up failed, so the database is reset before the
    // service folder is emptied.
    EXPECT_EQ(readTextFile(product() / "GoogleDocs/old.doc"), "old data");
    EXPECT_TRUE(temporaryFilesIn(product()).empty());

    // Once the obstacle is gone the set-up can simply be done again.
    fs::remove_all(settingsFolder() / "S1.db");
    ASSERT_TRUE(m_storage.setServiceSettings(newService(), drive(), kSalt, kDevicePassword));
    EXPECT_TRUE(entriesOf(product() / "GoogleDocs").empty());
    EXPECT_EQ(readTextFile(settingsFolder() / "S1.db"), readTextFile(appSettingsResources() / "BackupMetaData.db"));
}

// Goes by file names alone, as the contents "x" show. A name must end in _service_config.xml, and
// what comes before it is the id.
TEST_F(DeviceStorageTest, ListsTheServicesSetUpOnADrive) {
    // The settings folder does not exist at this point; that gives an empty list and no error.
    EXPECT_TRUE(m_storage.getAllServices(newDevice()).empty());
    writeTextFile(settingsFolder() / "B2_service_config.xml", "x");
    writeTextFile(settingsFolder() / "A1_service_config.xml", "x");
    writeTextFile(settingsFolder() / "C3_service_config.txt", "x");
    writeTextFile(settingsFolder() / "sub/D4_service_config.xml", "x");
    writeTextFile(settingsFolder() / "Device_config.xml", "x");
    // The name of an unfinished write contains the suffix but does not end with it, so A1 must not
    // be listed twice or under an odd id.
    writeTextFile(settingsFolder() / "A1_service_config.xml.sh-tmp-0123456789ab", "x");
    // Sorted, whatever order the files were made in. A file in a subfolder gives an id with the
    // folder in front, "sub/D4".
    EXPECT_EQ(m_storage.getAllServices(newDevice()), (std::vector<std::string>{"A1", "B2", "sub/D4"}));
    EXPECT_TRUE(m_storage.getAllServices(nullptr).empty());
}

// The text is a list of "code;service" entries separated by "|". "500;S1|153;S2" gives Gmail and
// Flickr in that order, and an id without a name, such as S9, is skipped. One entry without a ";",
// such as "FAT16", makes the whole answer nullopt and not a shorter list. An empty text and an
// absent one give nullopt too.
TEST_F(DeviceStorageTest, ServiceNamesOfALastBackupError) {
    m_delegate.names = {{"S1", "Gmail"}, {"S2", "Flickr"}};
    struct Case {
        std::optional<std::string> text;
        std::optional<std::vector<std::string>> expected;
    };
    const std::vector<Case> cases = {
        {std::string("500;S1|153;S2"), std::vector<std::string>{"Gmail", "Flickr"}},
        {std::string("500;S1|501;S9"), std::vector<std::string>{"Gmail"}},
        {std::string("500;S1|FAT16"), std::nullopt},
        {std::string(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        EXPECT_EQ(m_storage.gettingServiceName(c.text, newDevice()), c.expected);
    }
}

// ---- deleting ----

TEST_F(DeviceStorageTest, DeletingAServiceRemovesItsDataFileAndDatabase) {
    // Two services are set up so that deleting one can be seen to leave the other's folder and
    // settings.
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    ASSERT_TRUE(m_storage.setServiceSettings(newService("S1", "Google Docs"), drive(), kSalt, kDevicePassword));
    ASSERT_TRUE(m_storage.setServiceSettings(newService("S2", "Gmail"), drive(), kSalt, kDevicePassword));
    writeTextFile(product() / "GoogleDocs/a/b.doc", "data");

    m_storage.deleteServiceBackup(newService("S1", "Google Docs"), drive());
    EXPECT_FALSE(fs::exists(product() / "GoogleDocs"));
    EXPECT_FALSE(fs::exists(DeviceStorage::serviceSettingsPath(drive(), "S1")));
    EXPECT_FALSE(fs::exists(settingsFolder() / "S1.db"));
    EXPECT_EQ(m_storage.getAllServices(newDevice()), std::vector<std::string>{"S2"});
    EXPECT_TRUE(fs::is_directory(product() / "Gmail"));

    // A service never set up on the drive: nothing changes.
    auto before = treeOf(product());
    m_storage.deleteServiceBackup(newService("S7", "Twitter"), drive());
    EXPECT_EQ(treeOf(product()), before);
    EXPECT_TRUE(alerts().empty());

    // Removes the whole product folder but leaves the mount point itself, after which the drive
    // reads as not configured.
    m_storage.deleteTidestorage(drive());
    EXPECT_FALSE(fs::exists(product()));
    EXPECT_TRUE(fs::is_directory(drive()));
    EXPECT_FALSE(m_storage.isDeviceConfigured(drive()));
}

// Even with the file in place, reading gives nothing and saving leaves it unchanged; deleting does
// remove it. None of this needs a prepared drive.
TEST_F(DeviceStorageTest, PendingBackupsAreNeverReadButCanBeRemoved) {
    fs::path pending = settingsFolder() / "PendingBackups_config.xml";
    writeTextFile(pending, "<KtrvSettings/>");
    EXPECT_FALSE(m_storage.getPendingBackupsSettings(drive()).has_value());
    m_storage.savePendingBackupSettings(drive(), "S1", DateFormat::now());
    EXPECT_EQ(readTextFile(pending), "<KtrvSettings/>");
    m_storage.deletePendingBackupSettings(drive());
    EXPECT_FALSE(fs::exists(pending));
}

// ---- a drive that cannot be written ----

TEST_F(DeviceStorageTest, AReadOnlyDriveAnswersFailureAndLosesNothing) {
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    ASSERT_TRUE(m_storage.setServiceSettings(newService(), drive(), kSalt, kDevicePassword));
    // Taken before any failing call; the whole tree must be the same afterwards, contents
    // included.
    const auto saved = treeOf(product());
    {
        // Write permission on a folder covers the entries directly in it, so both are needed: the
        // settings folder for the files and the product folder for new service folders.
        ReadOnlyFolder settingsReadOnly(settingsFolder());
        ReadOnlyFolder productReadOnly(product());
        SKIP_UNLESS_READ_ONLY(settingsReadOnly);
        auto device = newDevice();
        device->setBackupStatus(1);
        EXPECT_FALSE(m_storage.setDeviceSettings(device, std::nullopt));
        EXPECT_FALSE(m_storage.updateDeviceSettings(drive(), "device.backupStatus", "2"));
        EXPECT_FALSE(m_storage.updateService("S1", drive(), kBackupStateKey, "1", kSalt));
        auto changed = newService();
        changed->setLegend("changed");
        EXPECT_FALSE(m_storage.setServiceSettings(changed, drive(), kSalt, kDevicePassword));
        EXPECT_FALSE(m_storage.setServiceSettings(newService("S2", "Gmail"), drive(), kSalt, kDevicePassword));
    }
    EXPECT_EQ(treeOf(product()), saved);
    // Checked on its own because treeOf leaves out folders, so an empty Gmail folder would not
    // show in the comparison above.
    EXPECT_FALSE(fs::exists(product() / "Gmail"));
    auto read = m_storage.getServiceSettings("S1", drive(), kSalt, kDevicePassword);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->legend(), "legend");
    // The status of the first save, not the 1 or 2 of the refused ones.
    EXPECT_EQ(m_storage.getDeviceSettingsWithKey(drive(), std::nullopt)->backupStatus(), 4);
    // The failed save of the drive settings was published as error 21.
    ASSERT_FALSE(alerts().empty());
    EXPECT_EQ(alerts().front().informativeText, StringsTable::localizedString("DEVICE_WRITE_ERROR"));
    EXPECT_NE(errorLog().find("Published Message Can not write data to device"), std::string::npos);
}

// A service id becomes part of a file path, so ids that would lead elsewhere must be refused by
// setting up, reading and updating alike.
TEST_F(DeviceStorageTest, ServiceIdsCannotLeadOutOfTheSettingsFolder) {
    ASSERT_TRUE(m_storage.setDeviceSettings(newDevice(), std::nullopt));
    // One id climbs out directly, one is an absolute path, which replaces the folder it is joined
    // to, one goes down a level and then up two, and one is empty.
    for (const std::string id : {"../escape", "/abs", "a/../../b", ""}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(m_storage.setServiceSettings(newService(id, "Gmail"), drive(), kSalt, kDevicePassword));
        EXPECT_EQ(m_storage.getServiceSettings(id, drive(), kSalt, kDevicePassword), nullptr);
        EXPECT_FALSE(m_storage.updateService(id, drive(), kBackupStateKey, "1", kSalt));
    }
    // Beside the settings only the preparation's lock file.
    EXPECT_EQ(entriesOf(product()), (std::vector<std::string>{".lock", "Settings"}));
    // Looks one level further up, where an id starting with "../" could otherwise have left a file
    // or a folder.
    EXPECT_EQ(entriesOf(drive()), std::vector<std::string>{"Stratoharbor"});
}

}  // namespace

// Drive detection end to end with a fake disk source whose volumes are temp
// folders, on a main loop whose clock the test moves by hand: every wait is
// checked to the millisecond without any test waiting in real time.
#include "device/DeviceManager.h"

#include "common/KTDeviceSettings.h"
#include "device/DeviceDetectionSettings.h"
#include "DeviceSeams.h"
#include "exception/KTRVLogger.h"
#include "exception/KTRVNSException.h"
#include "FakeDiskWatcher.h"
#include "ManualMainThread.h"
#include "platform/AlertPresenter.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/VolumeSpace.h"
#include "PlatformSeams.h"
#include "RecordingAlerts.h"
#include "TempDir.h"
#include "utility/Utilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace {

using namespace std::chrono_literals;

// Plays drives being plugged in, mounted, renamed and pulled out, and checks what the shared
// device manager tells its delegate and when. The fixture sets every seam before it first asks for
// the manager; a test then attaches disks to the fake watcher, calls listen and moves the clock.
// Time passes only in that start-up run and in advance, so a check can be pinned between two
// neighbouring milliseconds. A drive already mounted is reported 6 s after it appears; one mounted
// during its check is reported 8 s after it was plugged in.
const std::int32_t kMakerVendor = 0x1f3a;
// While the fixture's override names the maker's id, disks with this one must be ignored. Without
// the override the shipped resource accepts them.
const std::int32_t kOtherVendor = 0x0781;

// Keeps everything the manager reports, in order, and checks that drives, removals and renames
// arrive on the main thread.
class RecordingDelegate : public DeviceManagerDelegate {
public:
    // One call of the found-drives callback with the clock's time at that moment, which is what
    // the timing tests compare.
    struct Load {
        std::chrono::milliseconds at;
        DeviceList devices;
    };
    void deviceManager(DeviceManager* manager, const DeviceList& devices) override {
        EXPECT_EQ(manager, DeviceManager::sharedManager());
        EXPECT_TRUE(MainThread::instance().isMainThread());
        loads.push_back({clock ? clock->now() : 0ms, devices});
    }
    void deviceManagerDidRemoveDevice(DeviceManager*, const std::string& bsdName) override {
        EXPECT_TRUE(MainThread::instance().isMainThread());
        removed.push_back(bsdName);
    }
    void deviceManagerDidRenameDevices(DeviceManager*, const RenameMap& devices) override {
        EXPECT_TRUE(MainThread::instance().isMainThread());
        renames.push_back(devices);
    }
    // Records the mount point and offers no key. Drives that hold a settings file are asked about;
    // new ones are not.
    std::optional<std::string> deviceManagerDidGetAKEK(DeviceManager*, const std::string& mountPoint) override {
        akekAsked.push_back(mountPoint);
        return std::nullopt;
    }
    // Counts first and throws afterwards, so a failing call is counted too. The tests use it to
    // make the building of a new drive's settings fail midway.
    std::optional<std::string> applicationCulture() override {
        ++cultureAsked;
        if (failure) std::rethrow_exception(failure);
        return std::string("fr-FR");
    }
    // Differs from the application's fr-FR, so that a mix-up of the two sources would show in a
    // drive's culture.
    std::optional<std::string> cultureForDevice(const std::string&) override { return std::string("en-US"); }

    // Every drive reported, in order.
    std::vector<std::shared_ptr<KTDeviceSettings>> found() const {
        std::vector<std::shared_ptr<KTDeviceSettings>> out;
        for (const auto& l : loads) out.insert(out.end(), l.devices.begin(), l.devices.end());
        return out;
    }

    // Not owned. The fixture holds the clock in a member declared before this delegate, so it
    // lives longer.
    ManualMainThread* clock = nullptr;
    std::vector<Load> loads;
    std::vector<std::string> removed;
    std::vector<RenameMap> renames;
    std::vector<std::string> akekAsked;
    int cultureAsked = 0;
    // Thrown from applicationCulture when set.
    std::exception_ptr failure;
};

class DeviceManagerTest : public ::testing::Test {
protected:
    // The manager is first asked for on the last line, after every seam is set, so nothing it
    // creates can reach the real disks or the real loop.
    void SetUp() override {
        main = std::make_shared<ManualMainThread>();
        m_mainThreadSeam.emplace(main);
        fake = std::make_shared<FakeDiskWatcher>();
        m_diskWatcherFactorySeam.emplace(FakeDiskWatcher::factoryFor(fake));
        m_usbVendorIdOverrideSeam.emplace(kMakerVendor);
        // Gives every existing folder the same size, 8,000,000,000 bytes with 6,500,000,000 free,
        // so the expected figures do not depend on the machine. A missing folder has no answer.
        m_volumeSpaceQuerySeam.emplace([](const std::filesystem::path& p) -> std::optional<VolumeInfo> {
            if (!std::filesystem::is_directory(p)) return std::nullopt;
            return VolumeInfo{8000000000ULL, 6500000000ULL};
        });
        alerts = std::make_shared<RecordingAlerts>();
        m_alertPresenterSeam.emplace(alerts);
        m_consoleSinkSeam.emplace([this](const std::string& line) { console.push_back(line); });
        delegate.clock = main.get();
        manager()->setDelegate(&delegate);
    }

    void TearDown() override {
        // Every caller in these tests waits on the main thread itself.
        EXPECT_EQ(main->offMainWaits.load(), 0);
        // The manager goes first, while the watcher, loop and delegate it uses still stand. The
        // main loop's seam goes last.
        DeviceManager::resetSharedManager();
        m_diskWatcherFactorySeam.reset();
        m_usbVendorIdOverrideSeam.reset();
        m_volumeSpaceQuerySeam.reset();
        m_alertPresenterSeam.reset();
        m_consoleSinkSeam.reset();
        m_mainThreadSeam.reset();
    }

    // Creates the manager on the first call after a reset. A new one has no delegate, so a test
    // that resets must set it again.
    static DeviceManager* manager() { return DeviceManager::sharedManager(); }

    // Starts listening with the product's waits; the start-up run of the
    // loop (2 s) happens inside loadDevices.
    void listen() {
        manager()->loadDevices(nullptr);
        // Runs what is queued without moving the clock, so the time after listen is exactly the 2
        // s of the start-up run.
        main->drain();
    }

    // Compares whole lines; a part of a line does not match.
    bool consoleHas(const std::string& line) const {
        return std::find(console.begin(), console.end(), line) != console.end();
    }

    std::shared_ptr<ManualMainThread> main;
    std::shared_ptr<FakeDiskWatcher> fake;
    std::shared_ptr<RecordingAlerts> alerts;
    // A member of the fixture, so it outlives the manager, which TearDown drops.
    RecordingDelegate delegate;
    std::vector<std::string> console;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedAlertPresenter> m_alertPresenterSeam;
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedDiskWatcherFactory> m_diskWatcherFactorySeam;
    std::optional<ScopedMainThread> m_mainThreadSeam;
    std::optional<ScopedUsbVendorIdOverride> m_usbVendorIdOverrideSeam;
    std::optional<ScopedVolumeSpaceQuery> m_volumeSpaceQuerySeam;
};

TEST_F(DeviceManagerTest, DriveAttachedAtStartIsReportedSixSecondsAfterItAppears) {
    TempDir drive;
    // Attached before listening starts, so it appears at time 0, within the start-up run.
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, drive.path().string(), "MAKER"));
    listen();
    // The disks already attached appear at once, during the start-up run of
    // the loop, which lasts 2 s.
    EXPECT_EQ(main->now(), 2000ms);
    EXPECT_TRUE(consoleHas("10.6 and above!"));
    EXPECT_TRUE(consoleHas("Exiting from device listening notification!"));
    EXPECT_TRUE(consoleHas("DiskAppeared"));
    ASSERT_EQ(manager()->devices().size(), 1u);

    // The 6 s count from the appearance and not from the end of listen: 2000 + 3999 = 5999 ms is
    // still too early, and one more millisecond makes 6000.
    main->advance(3999ms);
    EXPECT_TRUE(delegate.loads.empty());
    main->advance(1ms);
    ASSERT_EQ(delegate.loads.size(), 1u);
    EXPECT_EQ(delegate.loads[0].at, 6000ms);
    ASSERT_EQ(delegate.loads[0].devices.size(), 1u);

    const auto& d = *delegate.loads[0].devices[0];
    EXPECT_EQ(d.mountPoint(), drive.path().string());
    EXPECT_FALSE(d.configured());
    // A drive without a settings file gets the running application's version and the other
    // starting values below.
    EXPECT_EQ(d.version(), DeviceManager::applicationShortVersion());
    EXPECT_TRUE(d.mode());
    EXPECT_EQ(d.backupStatus(), 4);
    EXPECT_EQ(d.totalSpace(), 8000000000LL);
    EXPECT_EQ(d.freeSpace(), 6500000000LL);
    // Used space stays unset, although total and free space are known.
    EXPECT_FALSE(d.usedSpace().has_value());
    EXPECT_EQ(d.lastSuccessfullBackupDate(), Utilities::getDeviceDefaultBackupDate());
    EXPECT_EQ(Utilities::getDeviceBackupSuccessfullDateToString(d.lastSuccessfullBackupDate()), "01/01/0001");
    EXPECT_EQ(d.culture(), "fr-FR");
    EXPECT_EQ(d.bSDName(), "sdb1");
    EXPECT_EQ(d.fileSystem(), "vfat");
    EXPECT_TRUE(d.configuredServices().empty());
    // The culture of a new drive comes from the application, asked once. The key is not asked for,
    // as there is nothing stored on the drive.
    EXPECT_EQ(delegate.cultureAsked, 1);
    EXPECT_TRUE(delegate.akekAsked.empty());
    EXPECT_TRUE(delegate.renames.empty());
    EXPECT_TRUE(consoleHas("checkDeviceVendor:"));
    EXPECT_TRUE(consoleHas("Detected device's vendor for volume at " + drive.path().string() + " is Fake Vendor"));
    EXPECT_TRUE(consoleHas("foundDevices:"));

    // Reported once only.
    main->advance(60000ms);
    EXPECT_EQ(delegate.loads.size(), 1u);
    // No timer may be left, or the manager would go on checking a drive it has already reported.
    EXPECT_EQ(main->pendingTimers(), 0u);
}

TEST_F(DeviceManagerTest, DrivePluggedInBeforeItsVolumeIsMountedIsReportedEightSecondsLater) {
    listen();
    TempDir drive;
    // The start-up run has already taken 2 s, so later times are measured from here.
    const auto start = main->now();
    // Plugged in: the volume and its label are known, the mount comes later.
    fake->attach(FakeDiskWatcher::usbDisk("sdc1", kMakerVendor, std::nullopt, "MY DRIVE"));
    main->advance(1000ms);
    fake->setVolumePath("sdc1", drive.path().string());
    // The mount comes at 1000 ms and the report at 1000 + 6999 + 1 = 8000 ms after plugging in.
    // Counting 6 s afresh from the mount would give 7000, so this also shows that a mount during
    // the wait does not restart it.
    main->advance(6999ms);
    EXPECT_TRUE(delegate.loads.empty());
    main->advance(1ms);
    ASSERT_EQ(delegate.loads.size(), 1u);
    EXPECT_EQ(delegate.loads[0].at - start, 8000ms);
    EXPECT_EQ(delegate.loads[0].devices[0]->mountPoint(), drive.path().string());
    // The mount was recorded when it happened; learning the same path again
    // is no rename.
    EXPECT_TRUE(delegate.renames.empty());
}

// Once the check has given up, a mount counts as a new appearance with the full 6 s, in contrast
// to the test above, where it came in time.
TEST_F(DeviceManagerTest, ADriveMountedOnlyAfterItsCheckAppearsWhenTheMountComes) {
    struct Case {
        std::string name;
        DiskDescription disk;
        bool attachedAtStart;
        // Each value lies beyond the 8 s check; 8001 ms is just one millisecond past it.
        std::chrono::milliseconds mountAfter;
    };
    // A disk without a volume kind has no file system yet; the mount that comes later makes it a
    // drive.
    auto wholeDisk = FakeDiskWatcher::usbDisk("sdg", kMakerVendor, std::nullopt, std::nullopt);
    wholeDisk.volumeKind.reset();
    const std::vector<Case> cases = {
        {"plugged in unmounted, mounted 20 s later",
         FakeDiskWatcher::usbDisk("sdc1", kMakerVendor, std::nullopt, "LATE"), false, 20000ms},
        {"mounted just after its check gave up", FakeDiskWatcher::usbDisk("sdd1", kMakerVendor, std::nullopt, "LATE"),
         false, 8001ms},
        {"present at start unmounted, mounted by hand a minute later",
         FakeDiskWatcher::usbDisk("sde1", kMakerVendor, std::nullopt, "BY HAND"), true, 60000ms},
        {"a whole disk without a file system at first", wholeDisk, false, 30000ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts with a new manager, so the delegate has to be set again. The fake
        // watcher is kept across the rows.
        DeviceManager::resetSharedManager();
        delegate.loads.clear();
        delegate.renames.clear();
        manager()->setDelegate(&delegate);
        TempDir drive, elsewhere;
        // Attaching before listen puts the appearance into the start-up run; attaching after it
        // plays plugging in while the program runs.
        if (c.attachedAtStart) fake->attach(c.disk);
        listen();
        if (!c.attachedAtStart) fake->attach(c.disk);
        main->advance(c.mountAfter);
        EXPECT_TRUE(delegate.loads.empty());
        const auto mountedAt = main->now();
        fake->setVolumePath(c.disk.bsdName, drive.path().string());
        main->advance(5999ms);
        EXPECT_TRUE(delegate.loads.empty());
        main->advance(1ms);
        ASSERT_EQ(delegate.found().size(), 1u);
        EXPECT_EQ(delegate.loads[0].at - mountedAt, 6000ms);
        EXPECT_EQ(delegate.found()[0]->mountPoint(), drive.path().string());
        EXPECT_EQ(delegate.found()[0]->bSDName(), c.disk.bsdName);
        EXPECT_TRUE(delegate.renames.empty());
        // Once it is there, a new mount point is a rename, not another drive.
        fake->setVolumePath(c.disk.bsdName, elsewhere.path().string());
        main->advance(60000ms);
        EXPECT_EQ(delegate.found().size(), 1u);
        // Exactly one call with one entry, the device name leading to its new path.
        EXPECT_EQ(delegate.renames,
                  (std::vector<DeviceManagerDelegate::RenameMap>{{{c.disk.bsdName, elsewhere.path().string()}}}));
        EXPECT_EQ(main->pendingTimers(), 0u);
        // The watcher outlives the manager, so a disk left attached would appear again when the
        // next row starts listening. Draining delivers the removal to this row's manager.
        fake->detach(c.disk.bsdName);
        main->drain();
    }
}

TEST_F(DeviceManagerTest, UnlabelledVolumeIsWaitedForLikeALabelledOne) {
    listen();
    TempDir drive;
    auto disk = FakeDiskWatcher::usbDisk("sdd1", kMakerVendor, std::nullopt, std::nullopt);
    // The label is missing but the volume kind is there. That difference is what separates this
    // case from a whole disk, which has no volume to wait for.
    ASSERT_TRUE(disk.volumeKind.has_value());
    fake->attach(disk);
    // The mount at 7000 ms still falls within the wait, and the report comes at 8000 as for a
    // labelled volume.
    main->advance(7000ms);
    fake->setVolumePath("sdd1", drive.path().string());
    main->advance(1000ms);
    ASSERT_EQ(delegate.found().size(), 1u);
    EXPECT_EQ(delegate.found()[0]->mountPoint(), drive.path().string());
}

// Removal is passed on without asking whether the disk was ever recognised, so a delegate must
// expect names it has not been given before.
TEST_F(DeviceManagerTest, DisksThatAreNeverReportedAsFoundAreStillReportedWhenRemoved) {
    TempDir volume;
    const std::string path = volume.path().string();
    struct Case {
        std::string name;
        DiskDescription disk;
    };
    auto noEjectable = FakeDiskWatcher::usbDisk("sdf1", kMakerVendor, path, "X");
    // The entry is absent, which is not the same as false: nothing says that the medium can be
    // ejected.
    noEjectable.mediaEjectable.reset();
    auto wholeDisk = FakeDiskWatcher::usbDisk("sdg", kMakerVendor, std::nullopt, std::nullopt);
    wholeDisk.volumeKind.reset();
    auto noTree = FakeDiskWatcher::usbDisk("sdj1", kMakerVendor, path, "X");
    noTree.media.reset();
    const std::vector<Case> cases = {
        {"another maker's drive", FakeDiskWatcher::usbDisk("sde1", kOtherVendor, path, "OTHER")},
        {"internal disk", FakeDiskWatcher::internalDisk("nvme0n1p2", path)},
        {"no media-ejectable entry", noEjectable},
        {"whole disk without a volume", wholeDisk},
        {"maker volume that is never mounted", FakeDiskWatcher::usbDisk("sdh1", kMakerVendor, std::nullopt, "NEVER")},
        {"no device tree", noTree},
    };
    listen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.removed.clear();
        fake->attach(c.disk);
        // Well beyond the 8 s check, so a drive reported late would also be caught here.
        main->advance(20000ms);
        EXPECT_TRUE(delegate.loads.empty());
        fake->detach(c.disk.bsdName);
        main->drain();
        EXPECT_EQ(delegate.removed, std::vector<std::string>{c.disk.bsdName});
    }
    // Only maker disks are kept: the whole disk and the never-mounted volume.
    EXPECT_EQ(manager()->devices().size(), 2u);
    // The volume that is never mounted must not leave a check that repeats for ever.
    EXPECT_EQ(main->pendingTimers(), 0u);
}

// Both entries are kept in the list, but the whole disk has no mount point, so the delegate hears
// of the volume alone.
TEST_F(DeviceManagerTest, WholeDiskAndVolumeOfOneDriveGiveOneReport) {
    TempDir drive;
    auto whole = FakeDiskWatcher::usbDisk("sdb", kMakerVendor, std::nullopt, std::nullopt);
    whole.volumeKind.reset();
    fake->attach(whole);
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, drive.path().string(), "MAKER"));
    listen();
    main->advance(10000ms);
    EXPECT_EQ(manager()->devices().size(), 2u);
    ASSERT_EQ(delegate.found().size(), 1u);
    EXPECT_EQ(delegate.found()[0]->bSDName(), "sdb1");
}

TEST_F(DeviceManagerTest, VolumePathChangesAreReportedAsRenames) {
    TempDir first, second;
    // The new label has a blank, and so has its mount point.
    std::filesystem::create_directory(second / "MY DRIVE");
    const std::string a = first.path().string(), b = (second / "MY DRIVE").string();
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, a, "A"));
    listen();
    main->advance(6000ms);
    ASSERT_EQ(delegate.found().size(), 1u);

    // A step acts on the state left by the one before: from a to b, a change of label alone, then
    // back to a. Their order therefore matters.
    struct Step {
        std::string name;
        std::function<void()> act;
        std::vector<DeviceManagerDelegate::RenameMap> expected;
    };
    const std::vector<Step> steps = {
        {"relabelled and mounted elsewhere", [&] { fake->setVolumePath("sdb1", b); }, {{{"sdb1", b}}}},
        {"label changes without a new path", [&] { fake->setVolumeName("sdb1", "MY DRIVE"); }, {}},
        {"renamed back to the first path", [&] { fake->setVolumePath("sdb1", a); }, {{{"sdb1", a}}}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // Cleared in each round so that a step is judged by its own renames.
        delegate.renames.clear();
        s.act();
        main->advance(3000ms);
        EXPECT_EQ(delegate.renames, s.expected);
    }
    // Both lines belong to the first step; the console is not cleared between steps.
    EXPECT_TRUE(consoleHas("Volume path for " + a + " has now changed to " + b));
    EXPECT_TRUE(consoleHas("Changed device's vendor for volume at " + b + " is Fake Vendor"));
    // Renames are not new drives.
    EXPECT_EQ(delegate.found().size(), 1u);
}

// The vendor is checked for renames as well as for appearances, so neither callback may come.
TEST_F(DeviceManagerTest, RenameOfAnotherMakersDriveIsIgnored) {
    TempDir first, second;
    fake->attach(FakeDiskWatcher::usbDisk("sde1", kOtherVendor, first.path().string(), "A"));
    listen();
    main->advance(6000ms);
    fake->setVolumePath("sde1", second.path().string());
    main->advance(3000ms);
    EXPECT_TRUE(delegate.renames.empty());
    EXPECT_TRUE(delegate.found().empty());
}

TEST_F(DeviceManagerTest, DrivePluggedInAgainIsANewAppearanceAndIsReportedAgain) {
    TempDir drive;
    auto disk = FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, drive.path().string(), "MAKER");
    fake->attach(disk);
    listen();
    main->advance(6000ms);
    fake->detach("sdb1");
    main->drain();
    EXPECT_EQ(delegate.removed, std::vector<std::string>{"sdb1"});
    // The list keeps what appeared.
    EXPECT_EQ(manager()->devices().size(), 1u);
    fake->attach(disk);
    main->advance(6000ms);
    // The list now holds two entries for one device name, so it must not be read as the set of
    // drives present.
    EXPECT_EQ(manager()->devices().size(), 2u);
    ASSERT_EQ(delegate.found().size(), 2u);
    // Compares the pointers: the second report carries a new settings object, not the one handed
    // out before.
    EXPECT_NE(delegate.found()[0], delegate.found()[1]);
    EXPECT_TRUE(delegate.renames.empty());
}

TEST_F(DeviceManagerTest, DriveRemovedBeforeItsCheckIsNotReportedThoughItsFolderStays) {
    // The description kept at appearance still names the folder, but no
    // volume is mounted there any more: the folder is no drive.
    TempDir drive;
    // Makes the folder look like a drive that has been used. A check that looked only at the
    // folder would still report it.
    std::filesystem::create_directories(drive / "Stratoharbor" / "Settings");
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, drive.path().string(), "MAKER"));
    listen();
    // Removed at 2000 ms, before the check is due at 6000. Advancing to 8000 passes that moment.
    fake->detach("sdb1");
    main->advance(6000ms);
    EXPECT_EQ(delegate.removed, std::vector<std::string>{"sdb1"});
    EXPECT_TRUE(delegate.found().empty());
}

TEST_F(DeviceManagerTest, ConfiguredDriveIsReportedWithItsStoredSettings) {
    TempDir drive;
    const std::string path = drive.path().string();
    {
        // Written by the settings class itself, so the file has the form the manager reads. The
        // values differ from those of a new drive, such as 4 for the status and fr-FR for the
        // culture, so a fallback to them would show.
        KTDeviceSettings stored;
        stored.setMountPoint(path);
        stored.setVersion("0.9");
        stored.setCulture("de-DE");
        stored.setMode(false);
        stored.setBackupStatus(1);
        stored.setConfigured(true);
        auto xml = stored.getDeviceSettingsXml();
        ASSERT_TRUE(xml.has_value());
        // A file at this path is what makes the manager treat the drive as configured.
        writeTextFile(drive / "Stratoharbor/Settings/Device_config.xml", *xml);
    }
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, path, "MAKER"));
    listen();
    main->advance(6000ms);
    ASSERT_EQ(delegate.found().size(), 1u);
    const auto& d = *delegate.found()[0];
    EXPECT_TRUE(d.configured());
    EXPECT_EQ(d.mountPoint(), path);
    EXPECT_EQ(d.version(), "0.9");
    EXPECT_EQ(d.culture(), "de-DE");
    EXPECT_FALSE(d.mode());
    EXPECT_EQ(d.backupStatus(), 1);
    // Space is measured on the mounted volume at the time of the report and not taken from the
    // file.
    EXPECT_EQ(d.totalSpace(), 8000000000LL);
    EXPECT_EQ(d.freeSpace(), 6500000000LL);
    EXPECT_FALSE(d.usedSpace().has_value());
    EXPECT_EQ(d.bSDName(), "sdb1");
    EXPECT_EQ(d.fileSystem(), "vfat");
    EXPECT_TRUE(d.configuredServices().empty());
    // The reverse of a new drive: the key is asked for once with the mount point, and the
    // application's culture is not needed.
    EXPECT_EQ(delegate.akekAsked, std::vector<std::string>{path});
    EXPECT_EQ(delegate.cultureAsked, 0);
}

TEST_F(DeviceManagerTest, ConfiguredDriveWhoseSettingsCannotBeReadIsNotReported) {
    TempDir drive;
    // The file exists, so the drive counts as configured, and its key is asked for before the
    // reading fails. It must not be offered as a new drive, whose preparation would write over
    // what is there.
    writeTextFile(drive / "Stratoharbor/Settings/Device_config.xml", "this is not settings XML <<<");
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, drive.path().string(), "MAKER"));
    listen();
    main->advance(6000ms);
    EXPECT_TRUE(delegate.found().empty());
    EXPECT_EQ(delegate.akekAsked.size(), 1u);
}

TEST_F(DeviceManagerTest, NewDriveIsPreparedThenReportedAsConfiguredWhenPluggedInAgain) {
    TempDir drive;
    const std::string path = drive.path().string();
    auto disk = FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, path, "MAKER");
    fake->attach(disk);
    listen();
    main->advance(6000ms);
    ASSERT_EQ(delegate.found().size(), 1u);
    auto fresh = delegate.found()[0];
    ASSERT_FALSE(fresh->configured());

    // What the host does with a new drive: prepare it and save its settings.
    ASSERT_TRUE(manager()->setDeviceSettings(fresh, std::nullopt));
    EXPECT_TRUE(std::filesystem::exists(drive / "Stratoharbor/Settings/Device_config.xml"));
    EXPECT_TRUE(alerts->alerts().empty());

    // Removal and return are queued with no run of the loop between them. They must be handled in
    // that order, or the drive would end as removed.
    fake->detach("sdb1");
    fake->attach(disk);
    main->advance(6000ms);
    ASSERT_EQ(delegate.found().size(), 2u);
    const auto& again = *delegate.found()[1];
    EXPECT_TRUE(again.configured());
    EXPECT_EQ(again.mountPoint(), path);
    // The culture was taken from the application for the new drive and is now read back from its
    // file.
    EXPECT_EQ(again.culture(), "fr-FR");
    EXPECT_EQ(again.version(), DeviceManager::applicationShortVersion());
    EXPECT_EQ(again.backupStatus(), 4);
    EXPECT_TRUE(again.mode());
    EXPECT_EQ(delegate.removed, std::vector<std::string>{"sdb1"});
}

TEST_F(DeviceManagerTest, FailureWhileBuildingSettingsIsPublishedAsErrorNine) {
    // A standard exception stands for any unexpected failure: it must leave an alert and a log
    // entry with both the context and its own text, and the drive is not reported.
    delegate.failure = std::make_exception_ptr(std::runtime_error("culture unreadable"));
    TempDir drive;
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, drive.path().string(), "MAKER"));
    listen();
    main->advance(6000ms);
    EXPECT_TRUE(delegate.found().empty());
    EXPECT_EQ(alerts->alerts().size(), 1u);
    std::string log = readTextFile(KTRVLogger::errorLogPath());
    EXPECT_NE(log.find("Error while getting settings"), std::string::npos);
    EXPECT_NE(log.find("culture unreadable"), std::string::npos);
}

TEST_F(DeviceManagerTest, HostExceptionWhileBuildingSettingsIsDroppedSilently) {
    // This type means that the failure was already shown to the user, so a second alert or log
    // entry would repeat it.
    delegate.failure = std::make_exception_ptr(KTRVNSException(std::string("already reported"), nullptr, 21));
    // The log may hold entries of earlier tests, so its content is compared before and after
    // instead of being expected empty.
    const auto logBefore = readTextFile(KTRVLogger::errorLogPath());
    TempDir drive;
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, drive.path().string(), "MAKER"));
    listen();
    main->advance(6000ms);
    EXPECT_TRUE(delegate.found().empty());
    EXPECT_TRUE(alerts->alerts().empty());
    EXPECT_EQ(readTextFile(KTRVLogger::errorLogPath()), logBefore);
}

TEST_F(DeviceManagerTest, NoWatcherMeansNoDrivesAndAConsoleLine) {
    // Set before listen, because the failure has to happen while the watcher starts.
    fake->setFailsToStart(true);
    TempDir drive;
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, drive.path().string(), "MAKER"));
    listen();
    EXPECT_TRUE(consoleHas("failed to create Disk Arbitration session"));
    EXPECT_FALSE(consoleHas("10.6 and above!"));
    main->advance(20000ms);
    // Unlike the unrecognised disks above, even a removal goes unheard here, as there is no
    // watcher to tell of it.
    fake->detach("sdb1");
    main->drain();
    EXPECT_TRUE(delegate.found().empty());
    EXPECT_TRUE(delegate.removed.empty());
}

TEST_F(DeviceManagerTest, ListeningStartsOnce) {
    TempDir drive;
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, drive.path().string(), "MAKER"));
    listen();
    // A second call must not start another watcher or replay the attached disks; either would give
    // a second entry and a second report.
    manager()->loadDevices(nullptr);
    main->advance(10000ms);
    EXPECT_EQ(delegate.found().size(), 1u);
    EXPECT_EQ(manager()->devices().size(), 1u);
}

TEST_F(DeviceManagerTest, TheShippedResourceTakesEveryVendorsUsbDriveButNoInternalDisk) {
    // Replaces the override with one that holds no id, so the choice comes from the application's
    // resource.
    m_usbVendorIdOverrideSeam.emplace(std::nullopt);
    // A present choice with default content means every vendor. That is not the same as no choice,
    // which recognises no drive at all.
    ASSERT_EQ(DeviceDetectionSettings::usbVendorChoice(), DeviceDetectionSettings::VendorChoice{});
    TempDir first, second, internal;
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", 0x0951, first.path().string(), "SHIPPED"));
    fake->attach(FakeDiskWatcher::usbDisk("sdc1", kOtherVendor, second.path().string(), "OTHER"));
    fake->attach(FakeDiskWatcher::internalDisk("nvme0n1p2", internal.path().string()));
    listen();
    main->advance(10000ms);
    std::vector<std::string> names;
    for (const auto& d : delegate.found()) names.push_back(d->bSDName().value_or(""));
    // Sorted because the order of the reports is not what is tested.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"sdb1", "sdc1"}));
}

TEST_F(DeviceManagerTest, AnUnmountedDriveIsRemovedAndComesBackWhenMountedAgain) {
    TempDir drive;
    const std::string path = drive.path().string();
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, path, "MAKER"));
    listen();
    main->advance(6000ms);
    ASSERT_EQ(delegate.found().size(), 1u);
    // Losing the mount point counts as removal although the device is still attached.
    fake->setVolumePath("sdb1", std::nullopt);
    main->drain();
    EXPECT_EQ(delegate.removed, std::vector<std::string>{"sdb1"});
    // While it stays unmounted, no report may come, however long the wait.
    main->advance(20000ms);
    EXPECT_EQ(delegate.found().size(), 1u);
    // Mounted again at the same path: a new appearance, no rename.
    fake->setVolumePath("sdb1", path);
    main->advance(6000ms);
    ASSERT_EQ(delegate.found().size(), 2u);
    EXPECT_EQ(delegate.found()[1]->mountPoint(), path);
    EXPECT_TRUE(delegate.renames.empty());
}

TEST_F(DeviceManagerTest, WithoutAVendorIdNoDriveIsRecognisedButRemovalsArePassedOn) {
    m_usbVendorIdOverrideSeam.emplace(std::nullopt);
    TempDir drive;
    {
        // An application folder without resources leaves no vendor choice. It is put back as soon
        // as listen returns, and the drive still goes unreported afterwards.
        TempDir emptyApp;
        ScopedApplicationDir withoutResources(emptyApp.path());
        ASSERT_FALSE(DeviceDetectionSettings::usbVendorChoice().has_value());
        fake->attach(FakeDiskWatcher::usbDisk("sdb1", 0x0951, drive.path().string(), "MAKER"));
        listen();
    }
    main->advance(10000ms);
    // A removal needs no vendor, so it reaches the delegate even when nothing can be recognised.
    fake->detach("sdb1");
    main->drain();
    EXPECT_TRUE(delegate.found().empty());
    EXPECT_EQ(delegate.removed, std::vector<std::string>{"sdb1"});
    EXPECT_TRUE(consoleHas("No USB vendor id is set for the maker's drives: none will be recognised"));
}

TEST_F(DeviceManagerTest, DroppedManagerLeavesNoPendingCheckBehind) {
    TempDir drive;
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, drive.path().string(), "MAKER"));
    listen();
    // Makes sure that a check really is waiting; otherwise the test would prove nothing.
    ASSERT_GT(main->pendingTimers(), 0u);
    DeviceManager::resetSharedManager();
    // Dropping the manager must cancel its timers at once, since a check that ran later would use
    // a destroyed object.
    EXPECT_EQ(main->pendingTimers(), 0u);
    EXPECT_FALSE(fake->isStarted());
    main->advance(20000ms);
    EXPECT_TRUE(delegate.found().empty());
    // A fresh manager starts from nothing.
}

TEST_F(DeviceManagerTest, TheSharedManagerIsOneObject) {
    DeviceManager* first = DeviceManager::sharedManager();
    std::vector<std::thread> threads;
    // One slot per thread, made in advance, so the threads write to different elements and need no
    // lock. Joining them makes the slots readable here.
    std::vector<DeviceManager*> seen(8, nullptr);
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = DeviceManager::sharedManager(); });
    for (auto& t : threads) t.join();
    for (auto* m : seen) EXPECT_EQ(m, first);
    // The delegate set by the fixture is still there, so none of the calls replaced the manager.
    EXPECT_EQ(manager()->delegate(), &delegate);
    // Checked by the compiler: no outside code can copy, create or destroy a manager, so
    // sharedManager and resetSharedManager stay in control of its life.
    static_assert(!std::is_copy_constructible_v<DeviceManager>);
    static_assert(!std::is_default_constructible_v<DeviceManager>);
    static_assert(!std::is_destructible_v<DeviceManager>);
}

TEST_F(DeviceManagerTest, AccessorsOfTheUnusedFieldsAndTheNotificationNames) {
    // Compares the text and not the pointers, since listeners depend on the exact names.
    EXPECT_STREQ(kUSBDeviceAddedNotification, "USB_DEVICE_ADDED");
    EXPECT_STREQ(kUSBDeviceRemovedNotification, "USB_DEVICE_REMOVED");
    manager()->setAKEKey("k");
    manager()->setM_pDeviceMountPoint("/media/x");
    EXPECT_EQ(manager()->AKEKey(), "k");
    EXPECT_EQ(manager()->m_pDeviceMountPoint(), "/media/x");
    // listen is not called here, so the one entry can only come from the setter.
    manager()->setDevices({FakeDiskWatcher::internalDisk("sda1", std::nullopt)});
    EXPECT_EQ(manager()->devices().size(), 1u);
}

}  // namespace

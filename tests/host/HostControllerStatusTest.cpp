// Drive status, error list and status time: in memory, in the drive's
// Device_config.xml on a temp-folder drive, and after a restart of the host.
#include "HostControllerTestSupport.h"

#include "host/ServiceFacade.h"
#include "HostSeams.h"
#include "utility/NotificationNames.h"
#include "utility/Utilities.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace hosttest {
namespace {

using ErrorList = HostController::ErrorList;

// A test plugs temp-folder drives in with configuredDrive, ends runs by posting the start and stop
// notifications or by calling the host directly, and compares the settings object in memory with
// the keys stored on the drive. Status reaches the file through queued writers, so after a run the
// file is read only once waitForStatusWrites has returned or the controller has been reset.
class HostControllerStatusTest : public HostControllerFixture {
protected:
    // The base SetUp has to come first: listen() drains the hand-moved main thread and loads
    // drives through the fake disk source, and both are installed there.
    void SetUp() override {
        HostControllerFixture::SetUp();
        listen();
    }

    // A configured drive at the folder with the services (id, name, status)
    // set up on it; listed and made the current drive.
    std::shared_ptr<KTDeviceSettings> configuredDrive(
        const TempDir& folder, const std::string& bsd,
        const std::vector<std::tuple<std::string, std::string, int>>& services) {
        // The order matters: a drive can be looked up only after it was plugged in and reported,
        // and its own settings are saved before those of its services. Without saveDeviceSettings
        // the drive has no Device_config.xml and counts as not configured.
        plug(bsd, folder.path());
        auto d = listed(folder.path());
        EXPECT_TRUE(d);
        // ASSERT macros return without a value and so cannot be used in this function. A failure
        // comes back as a null pointer, and the calling test asserts on it.
        if (!d) return nullptr;
        EXPECT_TRUE(host()->saveDeviceSettings(folder.path().string()));
        // The third value is the backup status stored for the service. It decides later whether an
        // old error entry of that service is kept: 2 keeps it, 1 lets it go.
        for (const auto& [id, name, status] : services)
            host()->saveDeviceServiceSettings(folder.path().string(), service(id, name, status));
        // With several drives, the one configured last is therefore the current drive.
        host()->setCurrentDevice(d);
        return d;
    }

    // Changes the stored status with the one-key update and reads it back from the drive, so a
    // write that did not happen shows here and not in a later merge. A failed ASSERT leaves only
    // this helper; the test itself goes on.
    void setServiceStatus(const TempDir& folder, const std::string& id, int status) {
        host()->updateService(id, folder.path().string(), std::to_string(status), "service.backupState", std::nullopt);
        ASSERT_EQ(serviceOnDrive(folder.path(), id)->backupStatus(), status);
    }

    // The running service is given as Picasa even for drives that have only Flickr configured. The
    // results expected for those drives come from the errors at the end of the run, not from this
    // entry.
    static void postStart(const std::shared_ptr<KTDeviceSettings>& d) {
        KTNotificationController::postServiceNotification(
            kDeviceBackupStartNotification, nullptr,
            NotificationInfo::Dictionary{{"DEVICE", d}, {"SERVICE", service("picasa", "Picasa", 3)}});
    }
    static void postFinish(const std::shared_ptr<KTDeviceSettings>& d, const ErrorList& errors) {
        NotificationInfo::Dictionary info{{"DEVICE", d}};
        // A successful run carries no ERRORS entry at all, rather than an empty list. A failed run
        // carries its errors in the order given, which is also the order in which new entries are
        // appended.
        if (!errors.empty()) {
            NotificationInfo::List list;
            for (const auto& e : errors) list.emplace_back(e);
            info.emplace("ERRORS", NotificationInfo(std::move(list)));
        }
        KTNotificationController::postServiceNotification(kDeviceStoppedBackingupAllServicesNotification, nullptr,
                                                          NotificationInfo(std::move(info)));
    }

    // Uses the same day format as the stored success date, where 01/01/0001 stands for a drive
    // that was never backed up.
    static std::string today() { return Utilities::getDeviceBackupSuccessfullDateToString(DateFormat::now()); }
};

// The steps share one drive and build on each other: each starts from the list the step before
// left behind, so they cannot be reordered or run alone.
TEST_F(HostControllerStatusTest, RunErrorsMergeIntoTheErrorList) {
    TempDir a;
    auto d = configuredDrive(a, "sdb1", {{"picasa", "Picasa", 2}, {"flickr", "Flickr", 2}});
    ASSERT_TRUE(d);
    // No list at all is expected after a success, together with status 1; a run with errors ends
    // with status 2.
    struct Step {
        std::string what;
        std::optional<int> picasaStatus;  // set on the drive first
        ErrorList errors;
        std::optional<std::string> list;
        int status;
    };
    // Picasa's entry survives the steps that report only Flickr because its stored status is still
    // 2. From "501;picasa", Flickr's 153 gives "501;picasa|153;flickr", and Flickr's 110 then
    // changes only the second entry. Once Picasa is set to 1, the next merge leaves just
    // "110;flickr".
    const std::vector<Step> steps = {
        {"no errors", std::nullopt, {}, std::nullopt, 1},
        {"first error", std::nullopt, {error("501", "picasa")}, "501;picasa", 2},
        {"another service appends", std::nullopt, {error("153", "flickr")}, "501;picasa|153;flickr", 2},
        {"a service failing again is replaced in place while picasa still fails",
         std::nullopt,
         {error("110", "flickr")},
         "501;picasa|110;flickr",
         2},
        {"a service that no longer fails loses its entry", 1, {error("110", "flickr")}, "110;flickr", 2},
        {"success clears the list", std::nullopt, {}, std::nullopt, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        // This must come before the decision, which looks at the service's status on the drive to
        // choose which old entries stay.
        if (s.picasaStatus) setServiceStatus(a, "picasa", *s.picasaStatus);
        host()->decideDeviceBackupStatusWithErrors(s.errors);
        EXPECT_EQ(d->lastBackupError(), s.list);
        EXPECT_EQ(d->backupStatus(), s.status);
    }
}

// Unlike the steps above, these cases do not depend on each other, because each sets its own
// starting list and in-progress mark.
TEST_F(HostControllerStatusTest, MergeKeepsPlacesAndDropsEntriesWithoutAService) {
    TempDir a;
    auto d = configuredDrive(a, "sdb1", {{"picasa", "Picasa", 2}, {"flickr", "Flickr", 2}, {"gmail", "Gmail", 2}});
    ASSERT_TRUE(d);
    struct Case {
        std::string what;
        std::string list;
        // The mark as it stands before the merge. A run that was decided always ends with it
        // cleared, also when it was set before.
        bool inProgress;
        ErrorList errors;
        std::string expected;
        bool inProgressAfter;
    };
    // In the last case the list is "501;picasa" and the run reports Flickr's 153 before Picasa's
    // 110. Picasa keeps the first place with its new code and Flickr is appended, giving
    // "110;picasa|153;flickr", so old positions win over the order of the errors. In the second
    // case the stored sentence has no service behind it and is dropped.
    const std::vector<Case> cases = {
        {"entry replaced at its place",
         "110;flickr|501;picasa|153;gmail",
         false,
         {error("357", "picasa")},
         "110;flickr|357;picasa|153;gmail",
         false},
        {"entry without a service dropped, in-progress mark cleared",
         "Drive went away|501;picasa",
         true,
         {error("501", "picasa")},
         "501;picasa",
         false},
        {"two errors of one run",
         "501;picasa",
         false,
         {error("153", "flickr"), error("110", "picasa")},
         "110;picasa|153;flickr",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the object in memory is prepared; the merge starts from its list and not from the
        // one in the drive's file.
        d->setLastBackupError(c.list);
        d->setLastBackupWasInProgress(c.inProgress);
        host()->decideDeviceBackupStatusWithErrors(c.errors);
        EXPECT_EQ(d->lastBackupError(), c.expected);
        EXPECT_EQ(d->lastBackupWasInProgress(), c.inProgressAfter);
        EXPECT_EQ(d->backupStatus(), 2);
    }
    // The answer depends on the service named after the semicolon and its status on the drive, not
    // on the code. "501;gmail" counts as failed while Gmail is at 2 and no longer once it is at 1.
    // YouTube is not configured on this drive, so its entry does not count as failed.
    EXPECT_TRUE(host()->checkIfServiceIsFailed("501;gmail"));
    setServiceStatus(a, "gmail", 1);
    EXPECT_FALSE(host()->checkIfServiceIsFailed("501;gmail"));
    EXPECT_FALSE(host()->checkIfServiceIsFailed("501;youtube"));
}

// A drive settings file damaged between runs does not make the status
// writes fail quietly: it is kept aside, written again from the drive's
// settings the host holds, and the run's status lands in it.
TEST_F(HostControllerStatusTest, ADamagedDriveSettingsFileIsWrittenAgainFromWhatIsKnown) {
    // The damage is a function on the file's path, so that a case can cut, overwrite or empty a
    // file that the host itself wrote.
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> damage;
        // Drives of earlier cases are not detached from the shared fake disk source, so each case
        // needs a disk name of its own.
        const char* bsd;
    };
    // Three ways a file can be unreadable: its second half is missing, it breaks off inside an
    // opening tag, or it has no bytes at all.
    const std::vector<Case> cases = {
        {"cut",
         [](const std::filesystem::path& f) { std::filesystem::resize_file(f, std::filesystem::file_size(f) / 2); },
         "sdb1"},
        {"garbled", [](const std::filesystem::path& f) { writeTextFile(f, "<Settings><setting name=\"dev"); }, "sdc1"},
        {"emptied", [](const std::filesystem::path& f) { std::filesystem::resize_file(f, 0); }, "sdd1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir a;
        auto d = configuredDrive(a, c.bsd, {{"picasa", "Picasa", 2}});
        ASSERT_TRUE(d);
        const auto file = a.path() / "Stratoharbor" / "Settings" / "Device_config.xml";
        // Read before the damage. A run does not change this key, so finding the same value
        // afterwards shows that the whole settings were written again and not just the status
        // keys.
        const auto culture = deviceKey(a.path(), "device.culture");
        c.damage(file);
        // Taken after the damage and before the run, to compare with the copy that is put aside.
        const std::string damaged = readTextFile(file);

        // The drive's object was listed while the file was still whole, so the host holds all it
        // needs to write the file again.
        postStart(d);
        postFinish(d, {error("501", "picasa")});
        host()->waitForStatusWrites();
        EXPECT_EQ(deviceKey(a.path(), "device.backupStatus"), "2");
        EXPECT_EQ(deviceKey(a.path(), "device.lastBackupError"), "501;picasa");
        EXPECT_EQ(deviceKey(a.path(), "device.backupInProgress"), "false");
        EXPECT_EQ(deviceKey(a.path(), "device.culture"), culture);
        std::vector<std::filesystem::path> kept;
        // Only the start of the name is compared, since the part after the prefix is not fixed
        // here. rfind with position 0 tests for a prefix without searching the rest.
        for (const auto& e : std::filesystem::directory_iterator(file.parent_path()))
            if (e.path().filename().string().rfind("Device_config.xml.damaged-", 0) == 0) kept.push_back(e.path());
        // Start and finish both write, yet one copy is expected: after the first write has rebuilt
        // the file, later ones find nothing to put aside.
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(readTextFile(kept.front()), damaged);
    }
}

// Follows one drive through a failed run, a restart, a successful run and a second restart. After
// each restart the values are taken from a newly listed object, so they can only have come from
// the drive.
TEST_F(HostControllerStatusTest, RunStatusIsWrittenToTheDriveAndReadBackAfterRestart) {
    TempDir a;
    auto d = configuredDrive(a, "sdb1", {{"picasa", "Picasa", 4}});
    ASSERT_TRUE(d);
    const auto neverBackedUp = deviceKey(a.path(), "device.lastSuccessfulBackupDate");
    ASSERT_EQ(neverBackedUp, "01/01/0001");
    // An old stamp is planted in the file, so that any new one can be told from it without knowing
    // the exact time of the run.
    host()->updateDeviceSettings(a.path().string(), "device.lastStatusUpdateDateTime", "01/01/2000 00:00:00");

    postStart(d);
    // The status in memory has changed by the time the post returns, so no wait is needed here.
    // The file follows through the queue and is read only after waitForStatusWrites.
    EXPECT_EQ(d->backupStatus(), 3);
    EXPECT_TRUE(d->lastStatusUpdatedTime().has_value());
    host()->waitForStatusWrites();
    EXPECT_EQ(deviceKey(a.path(), "device.backupInProgress"), "true");
    auto stamped = deviceKey(a.path(), "device.lastStatusUpdateDateTime");
    ASSERT_TRUE(stamped);
    EXPECT_NE(*stamped, "01/01/2000 00:00:00");
    // The exact time cannot be foreseen, so the test checks that the text parses in the stored
    // format.
    EXPECT_TRUE(DateFormat::parseDate(*stamped, "MM/dd/yyyy HH:mm:ss").has_value());

    postFinish(d, {error("501", "picasa")});
    host()->waitForStatusWrites();
    EXPECT_EQ(deviceKey(a.path(), "device.backupInProgress"), "false");
    EXPECT_EQ(deviceKey(a.path(), "device.lastBackupError"), "501;picasa");
    EXPECT_EQ(deviceKey(a.path(), "device.backupStatus"), "2");
    // A failed run leaves the date of the last success alone; here there has been none yet.
    EXPECT_EQ(deviceKey(a.path(), "device.lastSuccessfulBackupDate"), "01/01/0001");

    // The objects listed before belong to the old host. From here on the test must use the newly
    // listed one, which was filled from the file.
    restart();
    auto after = listed(a.path());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->lastBackupError(), "501;picasa");
    EXPECT_EQ(after->backupStatus(), 2);
    EXPECT_FALSE(after->lastBackupWasInProgress());

    // A successful run on the restarted host.
    host()->setCurrentDevice(after);
    postStart(after);
    postFinish(after, {});
    host()->waitForStatusWrites();
    const auto dayAfterRun = today();
    EXPECT_EQ(deviceKey(a.path(), "device.backupStatus"), "1");
    // The key stays in the file with an empty value when the list is cleared. An absent key would
    // give nullopt and fail this comparison.
    EXPECT_EQ(deviceKey(a.path(), "device.lastBackupError"), "");
    EXPECT_EQ(deviceKey(a.path(), "device.lastSuccessfulBackupDate"), dayAfterRun);

    restart();
    auto again = listed(a.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->backupStatus(), 1);
    EXPECT_EQ(Utilities::getDeviceBackupSuccessfullDateToString(again->lastSuccessfullBackupDate()), dayAfterRun);
}

// The current drive must not be mistaken for the drive of the run: the notification's DEVICE entry
// decides where errors are merged and status is written.
TEST_F(HostControllerStatusTest, ARunIsDecidedAndWrittenOnItsOwnDrive) {
    TempDir a, b;
    // The order of these two calls matters: the second drive becomes the current one, while the
    // run below belongs to the first.
    auto other = configuredDrive(b, "sdc1", {{"flickr", "Flickr", 2}});
    auto current = configuredDrive(a, "sdb1", {{"picasa", "Picasa", 1}});
    ASSERT_TRUE(current && other);
    ASSERT_EQ(host()->currentDevice(), current);
    // Known values on the current drive, so that a status or an error landing on it by mistake
    // would show.
    current->setBackupStatus(1);
    current->setLastBackupError(std::nullopt);
    const auto currentFile = readTextFile(a / "Stratoharbor/Settings/Device_config.xml");

    // The object of the backup request is another one than the listed drive.
    auto runDrive = DeviceManager::sharedManager()->getDeviceSettingsWithKey(b.path().string(), std::nullopt);
    // This object was read from the drive's file and is separate from the listed one. It gets its
    // mount point by hand, and listed() needs that to find it further down.
    ASSERT_TRUE(runDrive);
    runDrive->setMountPoint(b.path().string());
    postStart(runDrive);
    postFinish(runDrive, {error("153", "flickr")});
    host()->waitForStatusWrites();

    EXPECT_EQ(runDrive->backupStatus(), 2);
    EXPECT_EQ(runDrive->lastBackupError(), "153;flickr");
    EXPECT_EQ(deviceKey(b.path(), "device.backupStatus"), "2");
    EXPECT_EQ(deviceKey(b.path(), "device.lastBackupError"), "153;flickr");
    // The listed entry for that drive is now the run's object.
    EXPECT_EQ(listed(b.path()), runDrive);
    // The current drive is untouched, in memory and on its drive.
    EXPECT_EQ(current->backupStatus(), 1);
    EXPECT_FALSE(current->lastBackupError());
    EXPECT_EQ(readTextFile(a / "Stratoharbor/Settings/Device_config.xml"), currentFile);
}

TEST_F(HostControllerStatusTest, DrivesNotListedOrNotConfiguredGetNothingWritten) {
    TempDir gone, fresh;
    auto d = configuredDrive(gone, "sdb1", {{"picasa", "Picasa", 1}});
    ASSERT_TRUE(d);
    const auto before = readTextFile(gone / "Stratoharbor/Settings/Device_config.xml");
    // Takes the drive off the list but leaves the folder in place. A write to its file would still
    // succeed, so the unchanged text shows that the host did not try.
    host()->removeDeviceOfBSDName("sdb1");
    postStart(d);
    postFinish(d, {error("501", "picasa")});

    // This drive is listed but saveDeviceSettings was never called for it, so it has no settings
    // file. A finished run must not create one.
    plug("sdc1", fresh.path());
    auto unconfigured = listed(fresh.path());
    ASSERT_TRUE(unconfigured);
    postStart(unconfigured);
    postFinish(unconfigured, {});
    host()->waitForStatusWrites();

    EXPECT_EQ(readTextFile(gone / "Stratoharbor/Settings/Device_config.xml"), before);
    EXPECT_FALSE(std::filesystem::exists(fresh / "Stratoharbor/Settings/Device_config.xml"));
    // Runs reported for a removed drive do not put it back on the list.
    EXPECT_FALSE(listed(gone.path()));
}

// No wait takes place between the runs, so start and finish writes pile up in the queue. If they
// were swapped, the file could end up with the mark or error of an earlier run.
TEST_F(HostControllerStatusTest, StatusWritesOfOneDriveLandInEventOrder) {
    TempDir a;
    auto d = configuredDrive(a, "sdb1", {{"picasa", "Picasa", 2}, {"flickr", "Flickr", 2}});
    ASSERT_TRUE(d);
    // Many runs queued back to back: the file ends with the last run's values,
    // whole and readable.
    for (int run = 0; run < 30; ++run) {
        postStart(d);
        // Even runs fail with their own code, from 100 up to 128, and odd runs succeed. A value
        // left over from a wrong run can thus be told from the last one.
        if (run % 2 == 0)
            postFinish(d, {error(std::to_string(100 + run), "flickr")});
        else
            postFinish(d, {});
        // Making the same drive current again between runs must not disturb the writes already
        // queued.
        host()->setCurrentDevice(d);
    }
    // The loop ends with run 29, a success, so one more failing run gives the final state its own
    // code and status.
    postStart(d);
    postFinish(d, {error("357", "flickr")});
    host()->waitForStatusWrites();
    EXPECT_EQ(deviceKey(a.path(), "device.backupInProgress"), "false");
    EXPECT_EQ(deviceKey(a.path(), "device.lastBackupError"), "357;flickr");
    EXPECT_EQ(deviceKey(a.path(), "device.backupStatus"), "2");
    // The last run failed, so this date comes from the successful runs before it and has survived
    // the failure.
    EXPECT_EQ(deviceKey(a.path(), "device.lastSuccessfulBackupDate"), today());
    // Reads the file through the drive manager as well, which shows that it can still be loaded as
    // a drive's settings.
    auto reread = DeviceManager::sharedManager()->getDeviceSettingsWithKey(a.path().string(), std::nullopt);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->lastBackupError(), "357;flickr");
}

// Runs end on the engine's threads while the main thread waits for the
// writes: every drive's writer still writes its events in order, and a
// controller that goes away first finishes what was queued. (Run under
// scripts/test-sanitizers.sh tsan this is the writers' race check.)
TEST_F(HostControllerStatusTest, StatusWritesFromSeveralThreadsLandInOrderPerDrive) {
    TempDir a, b;
    auto first = configuredDrive(a, "sdb1", {{"picasa", "Picasa", 2}});
    auto second = configuredDrive(b, "sdc1", {{"flickr", "Flickr", 2}});
    ASSERT_TRUE(first && second);
    constexpr int kRuns = 15;
    // Written by the main thread and read by the waiting thread without a lock, hence atomic.
    std::atomic<bool> posting{true};
    std::vector<std::thread> threads;
    for (const auto& [drive, serviceId] : {std::pair{first, "picasa"}, std::pair{second, "flickr"}}) {
        // The init-captures give each thread its own copies, as a structured binding cannot be
        // captured by name in C++17. The drive is shared by pointer, and the id becomes a string
        // so that the lambda does not depend on the loop's variables.
        threads.emplace_back([drive = drive, serviceId = std::string(serviceId)] {
            for (int run = 0; run < kRuns; ++run) {
                postStart(drive);
                // The codes run from 100 to 114 (100 + 14 for the last of 15 runs), so "114" in
                // the file means the last event of that drive was also written last.
                postFinish(drive, {error(std::to_string(100 + run), serviceId)});
            }
        });
    }
    // Waits again and again while runs are still arriving, so waiting overlaps with queueing on
    // both drives.
    threads.emplace_back([&] {
        while (posting) host()->waitForStatusWrites();
    });
    // Both posting threads are joined before the flag is cleared, so the waiter keeps going for as
    // long as runs arrive. Joining the waiter before clearing the flag would hang.
    threads[0].join();
    threads[1].join();
    posting = false;
    threads[2].join();
    // Gone before its writers are idle: it finishes them first.
    HostController::resetSharedInstance();
    // No waitForStatusWrites comes before these reads. The values must be on the drives because
    // resetting the controller has returned, and that finishes the queue.
    for (const auto& [folder, last] :
         {std::pair{a.path(), std::string("114;picasa")}, std::pair{b.path(), std::string("114;flickr")}}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(deviceKey(folder, "device.backupInProgress"), "false");
        EXPECT_EQ(deviceKey(folder, "device.lastBackupError"), last);
        EXPECT_EQ(deviceKey(folder, "device.backupStatus"), "2");
    }
}

TEST_F(HostControllerStatusTest, ConfiguringAServiceStampsTheCurrentDrive) {
    TempDir a;
    auto d = configuredDrive(a, "sdb1", {{"picasa", "Picasa", 4}});
    ASSERT_TRUE(d);
    // Both copies of the time are reset, an old stamp in the file and none in memory, so that a
    // change can be seen in each.
    host()->updateDeviceSettings(a.path().string(), "device.lastStatusUpdateDateTime", "01/01/2000 00:00:00");
    d->setLastStatusUpdatedTime(std::nullopt);
    // The notification names no drive, so the host stamps the current one.
    KTNotificationController::postServiceNotification(kServiceConfiguredNotification, nullptr, {});
    host()->waitForStatusWrites();
    EXPECT_TRUE(d->lastStatusUpdatedTime().has_value());
    auto stamped = deviceKey(a.path(), "device.lastStatusUpdateDateTime");
    ASSERT_TRUE(stamped);
    EXPECT_NE(*stamped, "01/01/2000 00:00:00");
    EXPECT_TRUE(DateFormat::parseDate(*stamped, "MM/dd/yyyy HH:mm:ss").has_value());

    // Without a current drive nothing happens.
    host()->setCurrentDevice(nullptr);
    // The old stamp is planted a second time, since the first part of the test replaced it. It
    // must still be there after the notification.
    host()->updateDeviceSettings(a.path().string(), "device.lastStatusUpdateDateTime", "01/01/2000 00:00:00");
    KTNotificationController::postServiceNotification(kServiceConfiguredNotification, nullptr, {});
    host()->waitForStatusWrites();
    EXPECT_EQ(deviceKey(a.path(), "device.lastStatusUpdateDateTime"), "01/01/2000 00:00:00");
}

// Removing a service drops its entries from the list, in memory and on the drive. What remains
// depends on whether other services are left and whether a run was still marked as in progress.
TEST_F(HostControllerStatusTest, TerminatingAServiceCleansTheErrorList) {
    struct Case {
        std::string what;
        std::vector<std::string> configured;
        std::string list;
        bool inProgress;
        std::string terminated;
        // Expected afterwards.
        std::optional<std::string> listAfter;
        // 4 once the drive has no service left; otherwise the status stays at 2.
        int statusAfter;
        // Text expected in the drive's file. It is kept apart from listAfter because the two can
        // differ, as they do in the last case.
        std::string errorKey;
        std::string statusKey;
        std::string successKey;
    };
    // In the second case both Gmail entries go, so "501;picasa|110;gmail|153;gmail" becomes
    // "501;picasa". In the last case the same entry remains, but the in-progress mark is set:
    // memory then shows "153;picasa", the code for a disconnected drive, while the file keeps
    // "501;picasa". With nothing left in the list, as in the third case, the mark adds no such
    // entry.
    const std::vector<Case> cases = {
        {"the only service", {"picasa"}, "501;picasa", false, "picasa", std::nullopt, 4, "", "4", "01/01/0001"},
        {"all entries of the service go",
         {"picasa", "gmail"},
         "501;picasa|110;gmail|153;gmail",
         false,
         "gmail",
         "501;picasa",
         2,
         "501;picasa",
         "2",
         "03/04/2020"},
        {"nothing left clears the in-progress mark",
         {"picasa", "gmail"},
         "110;gmail",
         true,
         "gmail",
         std::nullopt,
         2,
         "",
         "2",
         "03/04/2020"},
        {"a run left in progress is a disconnected drive",
         {"picasa", "gmail"},
         "501;picasa|110;gmail",
         true,
         "gmail",
         "153;picasa",
         2,
         "501;picasa",
         "2",
         "03/04/2020"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir a;
        std::vector<std::tuple<std::string, std::string, int>> services;
        for (const auto& id : c.configured) services.emplace_back(id, id == "picasa" ? "Picasa" : "Gmail", 2);
        // The position in the table makes the disk names differ, from sd0 to sd3, because drives
        // of earlier cases stay attached.
        auto d = configuredDrive(a, "sd" + std::to_string(&c - cases.data()), services);
        ASSERT_TRUE(d);
        // Loads the services into the drive's object, whose list is expected to be one shorter
        // after the termination.
        d->setConfiguredServices(ServiceFacade::sharedServiceFacade()->getConfiguredServices(d));
        ASSERT_EQ(d->configuredServices().size(), c.configured.size());
        d->setLastBackupError(c.list);
        d->setBackupStatus(2);
        d->setLastBackupWasInProgress(c.inProgress);
        // The date is set only in memory. Finding 03/04/2020 in the file afterwards shows that the
        // termination writes the date too, except for the last service, where it goes back to
        // 01/01/0001.
        d->setLastSuccessfullBackupDate(DateFormat::parseDate("03/04/2020", "MM/dd/yyyy"));
        host()->updateDeviceSettings(a.path().string(), "device.backupStatus", "2");

        // The object passed in has an empty name: the id is enough to find the service and its
        // entries.
        host()->updateDeviceOnServicetermination(service(c.terminated, "", 2));
        host()->waitForStatusWrites();

        std::optional<std::string> expectedList = c.listAfter;
        if (expectedList) {
            auto at = expectedList->find("{VOL}");
            if (at != std::string::npos) expectedList->replace(at, 5, a.path().filename().string());
        }
        EXPECT_EQ(d->lastBackupError(), expectedList);
        EXPECT_EQ(d->backupStatus(), c.statusAfter);
        EXPECT_EQ(d->configuredServices().size(), c.configured.size() - 1);
        EXPECT_EQ(deviceKey(a.path(), "device.lastBackupError"), c.errorKey);
        EXPECT_EQ(deviceKey(a.path(), "device.backupStatus"), c.statusKey);
        EXPECT_EQ(deviceKey(a.path(), "device.lastSuccessfulBackupDate"), c.successKey);
        // With no service left, the success date is reset in memory as well as in the file.
        if (c.statusAfter == 4) {
            EXPECT_EQ(Utilities::getDeviceBackupSuccessfullDateToString(d->lastSuccessfullBackupDate()), "01/01/0001");
        }
    }
}

TEST_F(HostControllerStatusTest, OneKeyOfAServiceFileIsChangedWithThePluginSalt) {
    TempDir a, other;
    auto d = configuredDrive(a, "sdb1", {{"picasa", "Picasa", 4}});
    ASSERT_TRUE(d);
    const auto file = a / "Stratoharbor/Settings/picasa_service_config.xml";
    // Checked first because the later comparisons of the file's text would prove nothing if there
    // were no file.
    ASSERT_TRUE(std::filesystem::exists(file));

    // Two updates of different keys follow each other, and the status 3 from the first must still
    // be there after the second. The text given as the last argument makes no difference to the
    // result.
    host()->updateService("picasa", a.path().string(), "3", "service.backupState", std::string("unused"));
    host()->updateService("picasa", a.path().string(), "153", "service.backupError", std::nullopt);
    auto s = serviceOnDrive(a.path(), "picasa");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->backupStatus(), 3);
    EXPECT_EQ(s->backupError(), "153");

    // A mount point that no listed drive has: nothing written.
    const auto before = readTextFile(file);
    // The other folder exists but was never plugged in, so no listed drive has it as its mount
    // point.
    host()->updateService("picasa", other.path().string(), "1", "service.backupState", std::nullopt);
    EXPECT_EQ(readTextFile(file), before);

    // Without the service's plug-in there is no salt: the file is left alone.
    ScopedPluginRepository withoutPlugins(std::make_shared<PluginRepository>());
    // With the empty repository in place serviceOnDrive would return null, so the test compares
    // the raw text of the file instead.
    host()->updateService("picasa", a.path().string(), "1", "service.backupState", std::nullopt);
    EXPECT_EQ(readTextFile(file), before);
}

// Turns the stored list of the current drive into the text shown to the user, one sentence per
// entry that has a message.
TEST_F(HostControllerStatusTest, ErrorListAsOneText) {
    TempDir a;
    auto d = configuredDrive(a, "sdb1", {{"picasa", "Picasa", 2}, {"flickr", "Flickr", 2}});
    ASSERT_TRUE(d);
    // Messages name the drive by the last part of its mount point, which here is the temp folder's
    // own name.
    const std::string vol = a.path().filename().string();
    const std::string signIn = "Unable to sign in to Picasa. Please check your user name and password.";
    const std::string reach = "Unable to reach Flickr. Please check your internet connection.";
    struct Case {
        std::optional<std::string> list;
        std::optional<std::string> expected;
    };
    // Equal sentences appear once, so "110;picasa|110;picasa" gives a single sign-in text, and
    // different ones are joined with " ,". Code 999 has no message and adds neither text nor
    // separator: "999;picasa|357;flickr" gives just the Flickr sentence, and "999;picasa" alone
    // gives no text at all.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {"", std::nullopt},
        {"110;picasa|110;picasa", signIn},
        {"110;picasa|357;flickr", signIn + " ," + reach},
        {"999;picasa", std::nullopt},
        {"999;picasa|357;flickr", reach},
        {"153;flickr", "The backup drive " + vol + " was disconnected before the backup finished."},
        {"A stored message", "A stored message"},
        // A stored sentence read beside code entries stays one text of its own.
        {"The drive went.|357;flickr", "The drive went. ," + reach},
        // The drive went while no service's run was known.
        {"153;", "The backup drive " + vol + " was disconnected before the backup finished."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list.value_or("(none)"));
        d->setLastBackupError(c.list);
        EXPECT_EQ(host()->getErrorCodeString(), c.expected);
    }
    // The list is taken from the current drive, so without one there is no text.
    host()->setCurrentDevice(nullptr);
    EXPECT_FALSE(host()->getErrorCodeString());
}

TEST_F(HostControllerStatusTest, ErrorCodesAndPlaceholders) {
    // Neither plugged in nor configured: these two functions need just a current drive with a
    // mount point, whose last part, MY DRIVE, is the name in the messages.
    auto current = std::make_shared<KTDeviceSettings>();
    current->setMountPoint(std::string("/media/user/MY DRIVE"));
    host()->setCurrentDevice(current);
    struct CodeCase {
        std::string code;
        std::optional<std::string> name;
        std::string expected;
    };
    // An unknown number such as 999 gives an empty text, while an unknown word comes back
    // unchanged, as NoSuchMessageKey does. Error_Unknown is an exception among the words and gives
    // an empty text.
    const std::vector<CodeCase> codes = {
        {"110", "Gmail", "Unable to sign in to Gmail. Please check your user name and password."},
        {"999", "Gmail", ""},
        {"FAT16", std::nullopt,
         "The backup drive MY DRIVE uses the FAT16 file system, which is not supported. Please reformat the drive."},
        {"AppAlreadyRunning", std::nullopt, "Another copy of Strato Harbor™ is already running."},
        {"NoSuchMessageKey", std::nullopt, "NoSuchMessageKey"},
        {"Error_Unknown", std::nullopt, ""},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(host()->replaceErrorCodeWithErrorValue(c.code, c.name), c.expected);
    }
    struct TextCase {
        std::optional<std::string> text;
        std::optional<std::string> name;
        std::string expected;
    };
    // What {0} means depends on {1}. If the text also has {1}, {0} becomes the drive's name and
    // {1} vanishes, and a /Volumes/ in front of the name is dropped, so "At /Volumes/{0}{1}"
    // becomes "At MY DRIVE". With {0} alone it is the service's name, or nothing if none is given.
    const std::vector<TextCase> texts = {
        {"Drive {0} gone.{1}", "Picasa", "Drive MY DRIVE gone."},
        {"At /Volumes/{0}{1}", "Picasa", "At MY DRIVE"},
        {"Sign in to {0}", "Picasa", "Sign in to Picasa"},
        {"Sign in to {0}", std::nullopt, "Sign in to "},
        {"Plain text", "Picasa", "Plain text"},
        {std::nullopt, "Picasa", ""},
    };
    for (const auto& c : texts) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        EXPECT_EQ(host()->replaceVariablesInErrorString(c.text, c.name), c.expected);
    }
}

}  // namespace
}  // namespace hosttest

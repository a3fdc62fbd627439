// The host controller's view of the drives: reports from the real drive
// manager over a fake disk source with temp folders as drives, the
// notifications it posts, the settings files it writes, and the drive keys.
#include "HostControllerTestSupport.h"

#include "common/KTSecurity.h"
#include "common/KTSecuritySettings.h"
#include "security/Security.h"
#include "TestPluginControl.h"

namespace hosttest {
namespace {

// Reverses the key text form: each character (U+0000..U+00FF, in UTF-8) is
// one byte of the derived key.
std::optional<Crypto::Bytes> keyBytes(const std::string& text) {
    // An empty text gives an empty byte list, not nullopt, so a caller that passes "" for a
    // missing key gets past a null check and fails on the later comparison of bytes.
    Crypto::Bytes bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        // ASCII characters are one UTF-8 byte and stand for themselves.
        if (c < 0x80) {
            bytes.push_back(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[++i]);
            // Lead bytes 0xC2 and 0xC3 cover exactly U+0080 to U+00FF. The low two bits of the
            // lead supply the top two bits of the result and the second byte supplies the low six.
            // For 0xC3 0xA9 that is 0xC0 | 0x29 = 0xE9.
            bytes.push_back(static_cast<unsigned char>(((c & 0x03) << 6) | (next & 0x3F)));
        } else {
            // A character above U+00FF, or a lead byte with nothing after it, cannot stand for one
            // key byte, so the whole text is rejected instead of giving a partial key.
            return std::nullopt;
        }
    }
    return bytes;
}

// Builds a drive by hand, with only its BSD name and mount point set, so a test can pass a report
// straight to deviceManager() without the fake disk source or a real folder. Each call makes a new
// object, which lets tests tell two objects for the same drive apart.
std::shared_ptr<KTDeviceSettings> drive(const std::string& bsd, const std::string& mountPoint) {
    auto d = std::make_shared<KTDeviceSettings>();
    d->setBSDName(bsd);
    d->setMountPoint(mountPoint);
    return d;
}

class HostControllerDrivesTest : public HostControllerFixture {};

TEST_F(HostControllerDrivesTest, BeforeAnyReportNothingIsListedAndDefaultsAnswer) {
    EXPECT_TRUE(host()->devices().empty());
    EXPECT_EQ(host()->cultureForDevice("/media/nobody/NOTHING"), "en-US");
    // The expected key is computed by the same call without a password, so the test holds no key
    // text. Both ways of asking below must give this one value for a path that is not listed.
    auto expected = KTSecurity::sharedInstance().generateKey(std::nullopt, 256, 0);
    ASSERT_TRUE(expected);
    EXPECT_EQ(host()->getAKEKWithDriveLetter("/media/nobody/NOTHING"), expected);
    EXPECT_EQ(host()->deviceManagerDidGetAKEK(nullptr, "/elsewhere"), expected);
    EXPECT_TRUE(host()->isApplicationRunning());
    EXPECT_FALSE(host()->currentDevice());
    EXPECT_FALSE(host()->userPassword());
}

TEST_F(HostControllerDrivesTest, SingleInstanceIsSharedUntilReset) {
    auto* first = HostController::sharedInstance();
    EXPECT_EQ(first, HostController::sharedInstance());
    // The password marks this instance. Comparing addresses after the reset would prove little,
    // because a new object may be given the address of the old one.
    first->setUserPassword(std::string("typed"));
    HostController::resetSharedInstance();
    EXPECT_FALSE(HostController::sharedInstance()->userPassword());
}

TEST_F(HostControllerDrivesTest, PluggedDrivesAreListedInOrderAndAnnounced) {
    TempDir a, b;
    // Tests that call plug() call listen() first; those that only hand lists to deviceManager() do
    // without it.
    listen();
    plug("sdb1", a.path());
    plug("sdc1", b.path());

    auto list = host()->devices();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->mountPoint(), a.path().string());
    EXPECT_EQ(list[1]->mountPoint(), b.path().string());
    EXPECT_TRUE(consoleHas("deviceManager:didLoadDevices:"));
    EXPECT_TRUE(consoleHas("Devices loaded"));

    auto added = postedNamed("DEVICE_ADDED");
    // ASSERT, not EXPECT: the loop below indexes added[0] and added[1], so a wrong count has to
    // end the test here.
    ASSERT_EQ(added.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        // The notifications must come in the same order as the list, one for each plugged drive,
        // with the controller itself as the sender.
        EXPECT_EQ(added[i].object, host());
        // The info is the drive itself, not a dictionary.
        EXPECT_EQ(added[i].info.object<KTDeviceSettings>(), list[i]);
    }
    // A new drive gets the application culture ("app.culture") and answers it.
    setAppConfig("app.culture", "fr-FR");
    EXPECT_EQ(host()->applicationCulture(), "fr-FR");
    TempDir c;
    // The culture is configured before this drive is plugged, because a drive takes it over at the
    // moment it is added.
    plug("sdd1", c.path());
    EXPECT_EQ(host()->cultureForDevice(c.path().string()), "fr-FR");
}

TEST_F(HostControllerDrivesTest, ReportedListsBecomeTheListOrAddTheirLastDrive) {
    struct Case {
        std::string what;
        std::vector<std::vector<std::string>> reports;  // BSD names per report
        std::vector<std::string> expected;
        std::string lastAdded;
        // The empty default lets a case leave this out; only the last case needs a drive mounted
        // somewhere other than its own name suggests.
        std::map<std::string, std::string> mountOf = {};  // default: /media/user/<BSD name>
    };
    // Entries are matched by BSD name and also by volume path. In the last case sdq is mounted at
    // /media/user/sda, so it takes over the first slot from sda and the list reads sdq, sdb. A
    // replaced entry keeps its position; only a drive that matches nothing goes to the end.
    const std::vector<Case> cases = {
        {"first report of three drives", {{"sda", "sdb", "sdc"}}, {"sda", "sdb", "sdc"}, "sdc"},
        {"a later report adds only its last drive", {{"sda"}, {"sda", "sdb"}}, {"sda", "sdb"}, "sdb"},
        {"a drive reported twice replaces its entry", {{"sda", "sdb"}, {"sda"}}, {"sda", "sdb"}, "sda"},
        {"duplicates inside the first report", {{"sda", "sda"}}, {"sda"}, "sda"},
        {"another disk at a listed volume path replaces the old entry",
         {{"sda", "sdb"}, {"sdq"}},
         {"sdq", "sdb"},
         "sdq",
         {{"sdq", "/media/user/sda"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a controller with an empty list. Without the reset its first report
        // would count as a later one and add only its last drive.
        HostController::resetSharedInstance();
        // The number of notifications is compared with the number of reports below, so those of
        // the previous case must go.
        posted.clear();
        // The object each listed name should be: every drive of the first
        // report, then the last drive of each later report.
        std::map<std::string, std::shared_ptr<KTDeviceSettings>> last;
        bool first = true;
        for (const auto& report : c.reports) {
            HostController::DeviceList list;
            for (const auto& bsd : report) {
                auto mount = c.mountOf.count(bsd) ? c.mountOf.at(bsd) : "/media/user/" + bsd;
                auto d = drive(bsd, mount);
                // With duplicates in the first report the second object overwrites the first here,
                // so the later duplicate is the one expected to stay in the list.
                if (first) last[bsd] = d;
                list.push_back(d);
            }
            // Only the last drive of a later report is recorded. For {"sda"} followed by {"sda",
            // "sdb"}, the entry for sda must still be the object from the first report, although
            // the second report carried a new one.
            if (!first) last[report.back()] = list.back();
            first = false;
            host()->deviceManager(nullptr, list);
        }
        auto listedNow = host()->devices();
        std::vector<std::string> names;
        for (const auto& d : listedNow) names.push_back(d->bSDName().value_or(""));
        // Compares names and order first; the loop after it then compares the objects themselves,
        // which equal names alone would not show.
        EXPECT_EQ(names, c.expected);
        // The replaced entry is the newest report's object.
        for (const auto& d : listedNow) EXPECT_EQ(d, last[*d->bSDName()]);
        auto added = postedNamed("DEVICE_ADDED");
        // One notification is posted for each report, not for each drive: the first report of
        // three drives posts once and carries sdc, its last drive.
        ASSERT_EQ(added.size(), c.reports.size());
        EXPECT_EQ(added.back().info.object<KTDeviceSettings>()->bSDName(), c.lastAdded);
    }
    // An empty report changes nothing and announces nothing.
    posted.clear();
    host()->deviceManager(nullptr, {});
    EXPECT_TRUE(postedNamed("DEVICE_ADDED").empty());
}

TEST_F(HostControllerDrivesTest, RemovedDriveIsAnnouncedOnlyWhenListed) {
    TempDir a, other;
    listen();
    plug("sdb1", a.path());
    auto current = listed(a.path());
    ASSERT_TRUE(current);
    // The removed drive is also made the current one, so that the end of this step can show that
    // removal leaves currentDevice() alone.
    host()->setCurrentDevice(current);

    // A disk that is not a listed drive.
    fake->attach(FakeDiskWatcher::internalDisk("nvme0n1p3", other.path().string()));
    // Gives the detection time to handle the attached disk before it is detached; otherwise the
    // removal might concern a disk that was never looked at.
    main->advance(10000ms);
    fake->detach("nvme0n1p3");
    main->drain();
    EXPECT_TRUE(postedNamed("DEVICE_REMOVED").empty());

    fake->detach("sdb1");
    main->drain();
    auto removed = postedNamed("DEVICE_REMOVED");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].object, host());
    // The info of a removal is the BSD name as text, unlike DEVICE_ADDED, which carries the drive
    // object.
    EXPECT_EQ(removed[0].info.text(), "sdb1");
    EXPECT_TRUE(host()->devices().empty());
    // The application clears the current drive itself.
    EXPECT_EQ(host()->currentDevice(), current);

    // Declining to unlock a drive takes it out silently.
    host()->deviceManager(nullptr, {drive("sdx", "/media/user/X"), drive("sdy", "/media/user/Y")});
    // The report just above posts its own DEVICE_ADDED. It has to be cleared, or the check that
    // the removal posts nothing would fail.
    posted.clear();
    host()->removeDeviceOfBSDName("sdx");
    ASSERT_EQ(host()->devices().size(), 1u);
    EXPECT_EQ(host()->devices()[0]->bSDName(), "sdy");
    EXPECT_TRUE(posted.empty());
}

TEST_F(HostControllerDrivesTest, NewMountPointIsAppliedAndAnnounced) {
    TempDir a, moved;
    listen();
    plug("sdb1", a.path());
    auto listedDrive = listed(a.path());
    ASSERT_TRUE(listedDrive);
    // The application's current drive may be another object for the same drive.
    auto current = drive("sdb1", a.path().string());
    // Two separate objects now carry the name sdb1, the listed one and the current one. The change
    // must reach both, and it can only find the second by its BSD name.
    host()->setCurrentDevice(current);

    fake->setVolumePath("sdb1", moved.path().string());
    main->drain();
    auto changed = postedNamed("USB_MOUNT_POINT_CHANGED");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].object, host());
    ASSERT_TRUE(changed[0].info.dictionary());
    EXPECT_EQ(changed[0].info.dictionary()->size(), 1u);
    // The dictionary maps the BSD name to the new path and holds only the drive that moved.
    EXPECT_EQ(changed[0].info.value("sdb1").text(), moved.path().string());
    EXPECT_EQ(listedDrive->mountPoint(), moved.path().string());
    EXPECT_EQ(current->mountPoint(), moved.path().string());

    // An empty new path changes nothing and posts nothing.
    posted.clear();
    // Called directly with a null manager, so the controller's own handling of the pair is tested,
    // without the fake disk source in between.
    host()->deviceManagerDidRenameDevices(nullptr, {{"sdb1", ""}});
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(listedDrive->mountPoint(), moved.path().string());
    // A BSD name that is not listed changes nothing either.
    host()->deviceManagerDidRenameDevices(nullptr, {{"sdz9", "/media/user/Z"}});
    EXPECT_TRUE(posted.empty());
}

TEST_F(HostControllerDrivesTest, WaitingServicesOfAnUnprotectedDriveFailAtTheNextStart) {
    TempDir open, locked;
    listen();
    plug("sdb1", open.path());
    plug("sdc1", locked.path());
    ASSERT_TRUE(host()->saveDeviceSettings(open.path().string()));
    // The mode has to be set before the save, because after the restart the drive's state is read
    // back from its settings file. A mode of false is what makes this drive the protected one.
    listed(locked.path())->setMode(false);
    ASSERT_TRUE(host()->saveDeviceSettings(locked.path().string()));
    for (const auto& folder : {open.path(), locked.path()}) {
        // Both drives get the same two services, one with status 5 and one with status 1. Only the
        // waiting one, status 5, may turn into 2, and only on the unprotected drive.
        host()->saveDeviceServiceSettings(folder.string(), service("picasa", "Picasa", 5));
        host()->saveDeviceServiceSettings(folder.string(), service("flickr", "Flickr", 1));
    }
    ASSERT_EQ(serviceOnDrive(open.path(), "picasa")->backupStatus(), 5);
    // Kept as text from before the restart, to compare with the file afterwards.
    const auto statusKeyBefore = deviceKey(open.path(), "device.backupStatus");

    restart();

    // The drives are looked up again, since the restart builds the list anew from what is stored
    // in the folders.
    auto openDrive = listed(open.path());
    auto lockedDrive = listed(locked.path());
    ASSERT_TRUE(openDrive && lockedDrive);
    EXPECT_TRUE(openDrive->configured());
    EXPECT_EQ(openDrive->backupStatus(), 2);
    // The code form, read in the language of the moment it is shown.
    EXPECT_EQ(openDrive->lastBackupError(), "501;picasa");
    // The changed status is written to the service's own file, while the other service keeps its
    // 1.
    EXPECT_EQ(serviceOnDrive(open.path(), "picasa")->backupStatus(), 2);
    EXPECT_EQ(serviceOnDrive(open.path(), "flickr")->backupStatus(), 1);
    // Starts as false, so the check also fails when picasa is missing from the configured services
    // altogether.
    bool picasaFailedInMemory = false;
    for (const auto& s : openDrive->configuredServices())
        if (s->serviceID() == "picasa") picasaFailedInMemory = s->backupStatus() == 2;
    EXPECT_TRUE(picasaFailedInMemory);
    // The drive's own settings file is not written by the report.
    EXPECT_EQ(deviceKey(open.path(), "device.backupStatus"), statusKeyBefore);

    // A protected drive keeps its services as they are.
    EXPECT_FALSE(lockedDrive->mode());
    // The protected drive has no services loaded in memory, and the status 5 in its file stays as
    // it was saved.
    EXPECT_TRUE(lockedDrive->configuredServices().empty());
    EXPECT_EQ(serviceOnDrive(locked.path(), "picasa")->backupStatus(), 5);
    EXPECT_NE(lockedDrive->backupStatus(), 2);
}

TEST_F(HostControllerDrivesTest, SettingsFilesAreWrittenOnlyForListedDrives) {
    TempDir a, unknown;
    listen();
    plug("sdb1", a.path());
    // Beyond the false result, the folder must not appear: a path that is not listed must leave no
    // trace on the disk.
    EXPECT_FALSE(host()->saveDeviceSettings(unknown.path().string()));
    EXPECT_FALSE(std::filesystem::exists(unknown / "Stratoharbor"));
    // This call gives no result to check, so the missing folder is the only sign that nothing was
    // written.
    host()->saveDeviceServiceSettings(unknown.path().string(), service("picasa", "Picasa", 4));
    EXPECT_FALSE(std::filesystem::exists(unknown / "Stratoharbor"));

    ASSERT_TRUE(host()->saveDeviceSettings(a.path().string()));
    EXPECT_TRUE(deviceKey(a.path(), "device.driveletter").has_value());

    // A saved service becomes one of the drive's (and the current drive's)
    // configured services.
    auto current = drive("sdb1", a.path().string());
    // The current drive is a separate object for the same mount point, so the saved service has to
    // be added to two objects.
    host()->setCurrentDevice(current);
    host()->saveDeviceServiceSettings(a.path().string(), service("gmail", "Gmail", 4));
    ASSERT_EQ(listed(a.path())->configuredServices().size(), 1u);
    EXPECT_EQ(listed(a.path())->configuredServices()[0]->serviceID(), "gmail");
    ASSERT_EQ(current->configuredServices().size(), 1u);
    EXPECT_EQ(host()->getServiceNameFromServiceSettings("gmail", listed(a.path())), "Gmail");
    EXPECT_FALSE(host()->getServiceNameFromServiceSettings("flickr", listed(a.path())));

    // One key of Device_config.xml.
    host()->updateDeviceSettings(a.path().string(), "device.backupStatus", "3");
    EXPECT_EQ(deviceKey(a.path(), "device.backupStatus"), "3");
    // A drive without Device_config.xml gets nothing.
    host()->updateDeviceSettings(unknown.path().string(), "device.backupStatus", "3");
    EXPECT_FALSE(std::filesystem::exists(unknown / "Stratoharbor"));
}

TEST_F(HostControllerDrivesTest, SettingsDictionaryValuesAreKeptPerDrive) {
    host()->deviceManager(nullptr, {drive("sda", "/media/user/A")});
    auto current = drive("sda", "/media/user/A");
    // Again a second object for the same drive: the value must be stored in the listed drive and
    // in the current one.
    host()->setCurrentDevice(current);
    host()->setDeviceSettings("/media/user/A", "ui.note", SettingValue(std::string("kept")));
    EXPECT_EQ(std::get<std::string>(host()->getDeviceSettings("/media/user/A", "ui.note")), "kept");
    EXPECT_EQ(std::get<std::string>(current->settings().at("ui.note")), "kept");
    // An unlisted drive and an unknown key give the same answer, the empty alternative, so a
    // caller must check for it before taking a string out.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(host()->getDeviceSettings("/media/user/B", "ui.note")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(host()->getDeviceSettings("/media/user/A", "ui.other")));
}

TEST_F(HostControllerDrivesTest, DriveKeys) {
    auto settings = KTSecuritySettings::current();
    ASSERT_TRUE(settings);
    // The content key and the host key use different salts, so the two expected values below
    // differ even for the same password.
    const std::string contentSalt = "5E0A3C91-D7B4-4F28-A6E3-91B7C40D8F2E";
    const std::string hostSalt = "B29C5F7E-1AD0-4E3B-9F61-0C8E2D75B4A9";
    EXPECT_EQ(hostAppSecuritySalt(), hostSalt);

    // Without a password: the built-in content key, whatever the drive.
    EXPECT_EQ(host()->generateNewCEK(std::nullopt, "/media/user/A"), "PrimaryVaultSealWord");
    EXPECT_EQ(host()->generateNewCEK(std::string(), "/media/user/A"), "PrimaryVaultSealWord");

    // With a password: 256 derived bytes, one character each.
    auto a = host()->generateNewCEK(std::string("s3cret"), "/media/user/A");
    // The same password with another mount point must give the same key, so the path plays no part
    // in it; only a change of password does.
    auto b = host()->generateNewCEK(std::string("s3cret"), "/media/user/B");
    auto other = host()->generateNewCEK(std::string("other"), "/media/user/A");
    ASSERT_TRUE(a && b && other);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    // The length has to be checked on the decoded bytes. In the text each byte from 0x80 up takes
    // two UTF-8 bytes, so the size of the string may be more than 256.
    auto bytes = keyBytes(*a);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, Security::sharedInstance().generateKeyWithPassword("s3cret", contentSalt, 256));
    EXPECT_EQ(bytes->size(), 256u);
    EXPECT_TRUE(std::all_of(bytes->begin() + 64, bytes->end(), [](auto v) { return v == 0; }));

    // The detection's question uses the password last typed.
    host()->setUserPassword(std::string("s3cret"));
    // The password comes from setUserPassword() and not from an argument, and /media/user/C was
    // never reported, yet the key equals the one made for A.
    EXPECT_EQ(host()->deviceManagerDidGetCEKWithMountPoint(nullptr, "ignored", "/media/user/C"), a);

    // generateAKEK: the typed password, or the built-in pass phrase, with the host salt.
    auto typed = keyBytes(host()->generateAKEK().value_or(""));
    ASSERT_TRUE(typed);
    EXPECT_EQ(*typed, Security::sharedInstance().generateKeyWithPassword("s3cret", hostSalt, 256));
    // Clearing the typed password switches generateAKEK() to the built-in phrase; the salt stays
    // the same.
    host()->setUserPassword(std::nullopt);
    auto builtIn = keyBytes(host()->generateAKEK().value_or(""));
    ASSERT_TRUE(builtIn);
    EXPECT_EQ(*builtIn, Security::sharedInstance().generateKeyWithPassword("STOCK_KEYWORD_TEXT", hostSalt, 256));
}

TEST_F(HostControllerDrivesTest, DeviceKeyOfADriveIsItsOwnOrTheSharedDefault) {
    auto plainA = drive("sda", "/media/user/A");
    auto plainB = drive("sdb", "/media/user/B");
    auto protectedDrive = drive("sdc", "/media/user/C");
    protectedDrive->setAKEK(std::string("drive-own-key"));
    // All three drives go into one first report, because a later report would add only its last
    // drive.
    host()->deviceManager(nullptr, {plainA, plainB, protectedDrive});
    auto shared = KTSecurity::sharedInstance().generateKey(std::nullopt, 256, 0);
    EXPECT_EQ(host()->getAKEKWithDriveLetter("/media/user/A"), shared);
    EXPECT_EQ(host()->getAKEKWithDriveLetter("/media/user/B"), shared);
    // A key set on the drive itself wins over the shared default.
    EXPECT_EQ(host()->getAKEKWithDriveLetter("/media/user/C"), "drive-own-key");
}

TEST_F(HostControllerDrivesTest, PluginQuestions) {
    EXPECT_EQ(host()->getPKEKForService("picasa"), "pkek-picasa");
    EXPECT_FALSE(host()->getPKEKForService("myspace"));
    RecordingHostDelegate delegate;
    host()->setDelegate(&delegate);
    host()->deviceManager(nullptr, {drive("sda", "/media/user/A")});
    host()->didLoadDevices();
    // Exactly one load reaches the delegate over both calls above, and it carries the same drive
    // objects as devices().
    ASSERT_EQ(delegate.loads.size(), 1u);
    EXPECT_EQ(delegate.loads[0], host()->devices());
    // The delegate is a local object and the controller holds its address, so it must be detached
    // before the test ends.
    host()->setDelegate(nullptr);
}

TEST_F(HostControllerDrivesTest, StartApplicationLoadsThePlugInsAndStartsDriveDetection) {
    // A real plug-in bundle standing for the YouTube service.
    TempDir plugIns, a;
    // This must be the salt the copied bundle reports, since the key and the settings file below
    // are both checked against it.
    const std::string salt = "0f3c6a52-9b1e-4d7a-8c25-6e41b9d0a7f3";
    testplugin::copyTestBundle(plugIns / "YouTube.bundle", "youtube", "YouTube");
    // The folder has to be set before startApplication(), which loads the plug-ins from it.
    PluginRepository::sharedInstance()->setPlugInsFolder(plugIns.path());
    // The disk is attached before the start, so detection has to find a drive that is already
    // there, not only one plugged in later.
    fake->attach(FakeDiskWatcher::usbDisk("sdb1", kMakerVendor, a.path().string(), "MAKER"));

    host()->startApplication();
    EXPECT_EQ(DeviceManager::sharedManager()->delegate(), host());
    main->advance(10000ms);

    ASSERT_EQ(host()->devices().size(), 1u);
    EXPECT_EQ(host()->devices()[0]->mountPoint(), a.path().string());
    EXPECT_EQ(postedNamed("DEVICE_ADDED").size(), 1u);
    EXPECT_EQ(host()->getPKEKForService("youtube"),
              KTSecurity::sharedInstance().generateKeySaltEncryptionSize(std::nullopt, salt, 256));
    // The plug-ins registered before stay available.
    EXPECT_EQ(host()->getPKEKForService("gmail"), "pkek-gmail");

    // The loaded plug-in's salt seals the service's settings file on the drive.
    ASSERT_TRUE(host()->saveDeviceSettings(a.path().string()));
    host()->saveDeviceServiceSettings(a.path().string(), service("youtube", "YouTube", 4));
    EXPECT_EQ(host()->getServiceNameFromServiceSettings("youtube", host()->devices()[0]), "YouTube");
    auto text = readTextFile(a / "Stratoharbor/Settings/youtube_service_config.xml");
    // The first salt opens the file and a different one does not, which shows that the plug-in's
    // salt was used to write it.
    EXPECT_TRUE(XMLParser::decryptServiceSettingsText(text, salt).has_value());
    EXPECT_FALSE(XMLParser::decryptServiceSettingsText(text, "5a1e9d7c-3b2f-4e68-8c01-9d2e3f4a5b6c").has_value());
    EXPECT_TRUE(alerts->alerts().empty());
}

}  // namespace
}  // namespace hosttest

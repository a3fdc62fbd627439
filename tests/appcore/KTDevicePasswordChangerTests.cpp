/*
 * Checks what changing a drive's password does to the bytes on the drive and to the records in
 * memory. A fixture builds a drive with a key store and two services under the old password. The
 * tests call changeDevicePassword and compare snapshots taken before and after, then read the
 * credentials back with both passwords. A success has to rewrite the key store and the service
 * files together, while a refusal or failure has to leave the drive byte for byte as it was. Host,
 * key store and backup manager are process-wide, so state set on them has to be cleared before the
 * next test.
 */
#include "appcore/KTDevicePasswordChanger.h"

#include "PlatformSeams.h"
#include "ServiceFacadeTestSupport.h"

#include "appcore/KTBackupManager.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "host/HostController.h"
#include "host/KTKeyStoreManager.h"
#include "host/ServiceFacade.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

using namespace sfsupport;
namespace fs = std::filesystem;

namespace {

using Status = KTDevicePasswordChanger::Status;

const std::string kOld = "old secret";
// The non-ASCII letter makes the later checks fail if the change and the reading encode a password
// differently.
const std::string kNew = "n\u00e9w secret 2";

HostController* host() { return HostController::sharedInstance(); }
KTKeyStoreManager* keyStore() { return KTKeyStoreManager::sharedInstance(); }

// Every file below the drive's product folder with its bytes.
std::map<std::string, std::string> snapshot(const Drive& drive) {
    // Keys are paths relative to the drive folder, so comparing two maps finds added, missing and
    // altered files at once. Directories are skipped, so an empty folder left behind would not
    // show.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(drive.dir / "Stratoharbor")) {
        if (!entry.is_regular_file()) continue;
        // Binary mode keeps line endings as stored; text mode could hide a changed byte on some
        // platforms.
        std::ifstream in(entry.path(), std::ios::binary);
        files[fs::relative(entry.path(), drive.dir.path()).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The service as the application reads it with a password.
std::shared_ptr<KTServiceSettings> readService(const Drive& drive, const std::string& id, const std::string& password) {
    return DeviceManager::sharedManager()->getServiceSettings(id, drive.mountPoint(), kTestSalt, password);
}

// A protected drive with its key store and services a (Picasa) and b
// (Flickr), both with credentials under the old password.
class KTDevicePasswordChangerTest : public ::testing::Test {
protected:
    KTDevicePasswordChangerTest() : m_config({"a", "b"}), m_plugins({{"a", "Picasa"}, {"b", "Flickr"}}), m_drive(kOld) {
        m_drive.device->setMode(false);
        m_drive.device->setAuthenticated(true);
    }
    // The host outlives the fixture, and a successful change stores the new password in it.
    // Without this the next test would start with that password and with this test's drive
    // records.
    ~KTDevicePasswordChangerTest() override {
        host()->setDevices({});
        host()->setCurrentDevice(nullptr);
        host()->setUserPassword(std::nullopt);
    }
    void SetUp() override {
        setUpService(m_drive, serviceRecord("a", "Picasa"));
        // The first test reads this 1 back as the backup status of b, to show that a setting other
        // than the credentials survives the change.
        setUpService(m_drive, serviceRecord("b", "Flickr", 1));
        keyStore()->createKeyStoreForDevice(m_drive.mountPoint(), kOld);
        // A fatal failure in SetUp keeps the test body from running, so no test starts on a key
        // store that the old password does not open.
        ASSERT_TRUE(keyStore()->isUserAuthenticatedDevice(m_drive.mountPoint(), kOld));
    }

    // Both services give their plain credentials under the password.
    void expectCredentialsOpenWith(const std::string& password) {
        // The loop variable is a std::string so that "user-of-" + id joins text; two plain
        // literals could not be added.
        for (const std::string id : {"a", "b"}) {
            auto service = readService(m_drive, id, password);
            ASSERT_TRUE(service) << id;
            EXPECT_EQ(service->authID(), "user-of-" + id) << id;
            EXPECT_EQ(service->authPassword(), "secret-of-" + id) << id;
        }
    }
    // A wrong password must still give a service record, just without the right credentials. A
    // null service therefore fails here instead of counting as closed.
    void expectCredentialsClosedTo(const std::string& password) {
        for (const std::string id : {"a", "b"}) {
            auto service = readService(m_drive, id, password);
            ASSERT_TRUE(service) << id;
            EXPECT_NE(service->authID(), "user-of-" + id) << id;
            EXPECT_NE(service->authPassword(), "secret-of-" + id) << id;
        }
    }

    // Members are built in this order and destroyed in reverse, so configuration and plug-ins are
    // in place before the drive and outlast it.
    LiveConfig m_config;
    TestPlugins m_plugins;
    Drive m_drive;
};

TEST_F(KTDevicePasswordChangerTest, NewPasswordOpensKeyStoreAndCredentialsOldOneNoLonger) {
    // The host lists its own record of the same drive.
    auto listed = std::make_shared<KTDeviceSettings>();
    // This is a second object for the same mount point, not the one passed to the call. The checks
    // at the end expect both to carry the new password.
    listed->setMountPoint(m_drive.mountPoint());
    listed->setPassword(kOld);
    // The placeholder key differs from the derived one, so the later check of aKEK cannot pass on
    // the starting value.
    listed->setAKEK(std::string("old key"));
    host()->setDevices({listed});
    auto before = snapshot(m_drive);

    auto result = KTDevicePasswordChanger::changeDevicePassword(m_drive.device, kOld, kNew);

    ASSERT_TRUE(result.ok()) << result.detail;
    EXPECT_TRUE(keyStore()->isUserAuthenticatedDevice(m_drive.mountPoint(), kNew));
    EXPECT_FALSE(keyStore()->isUserAuthenticatedDevice(m_drive.mountPoint(), kOld));
    expectCredentialsOpenWith(kNew);
    expectCredentialsClosedTo(kOld);

    // Only the key store and the two service files changed; no temporary
    // file or old copy is left behind.
    auto after = snapshot(m_drive);
    // Equal counts, together with every earlier name being found again below, mean that the set of
    // files is the same.
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [file, bytes] : before) {
        ASSERT_TRUE(after.count(file)) << file;
        // The comparison works both ways: a key store or service file with unchanged bytes fails
        // just as an altered other file does.
        const bool expectChange =
            file.find("KeyStore.xml") != std::string::npos || file.find("_service_config.xml") != std::string::npos;
        EXPECT_EQ(after[file] != bytes, expectChange) << file;
    }
    // The rest of each service's settings is as it was.
    auto b = readService(m_drive, "b", kNew);
    EXPECT_EQ(b->backupStatus(), 1);
    EXPECT_EQ(b->serviceName(), "Flickr");
    EXPECT_TRUE(b->enabled());

    // The records the application reads services with carry the new password.
    EXPECT_EQ(m_drive.device->password(), kNew);
    EXPECT_EQ(listed->password(), kNew);
    EXPECT_EQ(listed->aKEK(), KTSecurity::sharedInstance().generateKey(kNew, 256, 0));
    EXPECT_EQ(host()->userPassword(), kNew);
    // This call takes no password, so the credentials come out right here only if the stored
    // records already hold the new one.
    auto services = ServiceFacade::sharedServiceFacade()->getConfiguredServices(m_drive.device);
    ASSERT_EQ(services.size(), 2u);
    for (const auto& service : services) EXPECT_EQ(service->authID(), "user-of-" + *service->serviceID());
}

TEST_F(KTDevicePasswordChangerTest, RefusedRequestsChangeNothing) {
    // backupRunning defaults to false, so just the case that needs a running backup names it.
    struct Case {
        const char* name;
        bool withDevice;
        std::string current;
        std::string next;
        Status expected;
        bool backupRunning = false;
    };
    const Case cases[] = {
        {"wrong current password", true, "not the password", kNew, Status::WrongCurrentPassword},
        {"empty current password", true, "", kNew, Status::WrongCurrentPassword},
        {"empty new password", true, kOld, "", Status::EmptyNewPassword},
        {"no drive", false, kOld, kNew, Status::NoDevice},
        {"backup running", true, kOld, kNew, Status::BackupRunning, true},
    };
    auto before = snapshot(m_drive);
    for (const auto& c : cases) {
        KTBackupManager::sharedManager()->setBackInPrgress(c.backupRunning);
        auto result =
            KTDevicePasswordChanger::changeDevicePassword(c.withDevice ? m_drive.device : nullptr, c.current, c.next);
        // The flag sits in the shared manager. Clearing it before the checks keeps it from
        // reaching the next case or another test.
        KTBackupManager::sharedManager()->setBackInPrgress(false);
        EXPECT_EQ(result.status, c.expected) << c.name;
        EXPECT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(snapshot(m_drive), before) << c.name;
        EXPECT_EQ(m_drive.device->password(), kOld) << c.name;
    }
    EXPECT_TRUE(keyStore()->isUserAuthenticatedDevice(m_drive.mountPoint(), kOld));
    expectCredentialsOpenWith(kOld);
}

TEST_F(KTDevicePasswordChangerTest, FailureMidwayLeavesTheOldPasswordWorking) {
    // Which step fails: the drive fills up as the step asks for room at its
    // file the n-th time (each service file is asked about when its new
    // content is written and again when it is replaced) and stays full.
    struct Case {
        const char* name;
        std::function<bool(const fs::path&)> matches;
        // Counts from 1 over the questions about matching files. With two service files, questions
        // 1 and 2 belong to writing the new contents and 3 and 4 to replacing, so failAt 3 fails
        // when both new files are written but neither is in place.
        int failAt;
    };
    auto isServiceFile = [](const fs::path& p) {
        const std::string name = p.filename().string();
        // The suffix has 19 characters. Asking for more than 19 demands some id in front, as in
        // a_service_config.xml with 20, and keeps size() - 19 from wrapping round.
        return name.size() > 19 && name.compare(name.size() - 19, 19, "_service_config.xml") == 0;
    };
    auto isKeyStore = [](const fs::path& p) { return p.filename() == "KeyStore.xml"; };
    const Case cases[] = {
        {"a drive full from the start", isServiceFile, 1},
        {"writing the second service's new file", isServiceFile, 2},
        {"replacing the first service file", isServiceFile, 3},
        {"replacing the second service file", isServiceFile, 4},
        {"replacing the key store", isKeyStore, 1},
    };
    auto before = snapshot(m_drive);
    for (const auto& c : cases) {
        int seen = 0;
        bool full = false;
        // Until the chosen question the drive reports 16 of 32 GiB free, and from then on 0 for
        // every path, so putting the old files back has to work without free space. The query
        // stays installed until the end of the pass, and the checks below run under it too.
        ScopedVolumeSpaceQuery fills([&](const fs::path& p) {
            if (c.matches(p) && ++seen == c.failAt) full = true;
            return std::optional<VolumeInfo>(VolumeInfo{32ull << 30, full ? 0 : 16ull << 30});
        });
        // Remembering the log so far keeps a message from an earlier case from satisfying the
        // check below.
        const std::string logBefore = errorLog();

        auto result = KTDevicePasswordChanger::changeDevicePassword(m_drive.device, kOld, kNew);

        EXPECT_EQ(result.status, Status::WriteFailed) << c.name;
        // Equality proves that the intended step was reached and that no matching file was asked
        // about after it failed.
        EXPECT_EQ(seen, c.failAt) << c.name;
        EXPECT_EQ(snapshot(m_drive), before) << c.name;  // old files back, nothing left over
        EXPECT_TRUE(keyStore()->isUserAuthenticatedDevice(m_drive.mountPoint(), kOld)) << c.name;
        EXPECT_FALSE(keyStore()->isUserAuthenticatedDevice(m_drive.mountPoint(), kNew)) << c.name;
        EXPECT_EQ(m_drive.device->password(), kOld) << c.name;
        EXPECT_NE(errorLogSince(logBefore).find("Error while changing the device password"), std::string::npos)
            << c.name;
        expectCredentialsOpenWith(kOld);
    }
}

TEST_F(KTDevicePasswordChangerTest, UnreadableServiceStopsTheChangeBeforeAnythingIsReplaced) {
    struct Case {
        const char* name;
        // The first damage spoils a listed service, the second adds a file for an id that
        // m_plugins does not contain. Both have to stop the change.
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"damaged service file", [this] { writeTextFile(m_drive.serviceFile("b"), "not a settings file"); }},
        {"service whose plug-in is not loaded",
         [this] { fs::copy_file(m_drive.serviceFile("a"), m_drive.serviceFile("zz")); }},
    };
    for (const auto& c : cases) {
        const auto original = snapshot(m_drive);
        c.damage();
        // Taken after the damage, because the call must leave even the damaged file alone;
        // original is kept for the repair.
        auto before = snapshot(m_drive);

        auto result = KTDevicePasswordChanger::changeDevicePassword(m_drive.device, kOld, kNew);

        EXPECT_EQ(result.status, Status::ServiceNotReadable) << c.name;
        EXPECT_EQ(snapshot(m_drive), before) << c.name;
        EXPECT_TRUE(keyStore()->isUserAuthenticatedDevice(m_drive.mountPoint(), kOld)) << c.name;
        // Back to the intact drive for the next case.
        for (const auto& entry : fs::directory_iterator(m_drive.dir / "Stratoharbor/Settings"))
            if (entry.is_regular_file() && !original.count(fs::relative(entry.path(), m_drive.dir.path()).string()))
                fs::remove(entry.path());
        // Writing the old bytes back repairs b but would not remove the added zz file, hence the
        // deletion before it. The keys are relative to the drive folder, so they can be joined to
        // it again.
        for (const auto& [file, bytes] : original) writeTextFile(m_drive.dir / file, bytes);
    }
    expectCredentialsOpenWith(kOld);
}

// Uses no fixture, because that one would set up two services. A drive without services must still
// get its key store changed.
TEST(KTDevicePasswordChangerNoServices, DriveWithOnlyAKeyStore) {
    LiveConfig config(std::vector<std::string>{});
    Drive drive(kOld);
    drive.device->setMode(false);
    keyStore()->createKeyStoreForDevice(drive.mountPoint(), kOld);

    auto result = KTDevicePasswordChanger::changeDevicePassword(drive.device, kOld, kNew);

    EXPECT_TRUE(result.ok()) << result.detail;
    EXPECT_TRUE(keyStore()->isUserAuthenticatedDevice(drive.mountPoint(), kNew));
    EXPECT_FALSE(keyStore()->isUserAuthenticatedDevice(drive.mountPoint(), kOld));
    // A temporary file or old copy left in the settings folder would raise this count to 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(drive.dir / "Stratoharbor/Settings"), fs::directory_iterator()), 1);
    // There is no fixture destructor here to clear the password that the change stored in the
    // host.
    host()->setUserPassword(std::nullopt);
}

}  // namespace

// A second writer of a drive: while another program's backup holds the
// service's folder (or the drive's preparation), the e2e program's run
// reports the drive busy (155) and touches nothing on the drive: not the
// viewer's resources, not the drive's or the service's settings, not the
// item database, not an item.
#include "E2eSupport.h"
#include "ForkedLockHolder.h"

#include "common/DriveLock.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <map>

using namespace e2e;

namespace {

// Every file below the product folder with its bytes, inode and change time.
std::map<std::string, std::string> snapshotOf(const fs::path& drive) {
    std::map<std::string, std::string> out;
    for (const auto& file : filesBelow(drive / "Stratoharbor")) {
        struct stat st {};
        ::stat(file.c_str(), &st);
        out[fs::relative(file, drive).string()] = readAll(file) + "|" + std::to_string(st.st_ino) + "|" +
                                                  std::to_string(st.st_ctim.tv_sec) + "." +
                                                  std::to_string(st.st_ctim.tv_nsec);
    }
    return out;
}

std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [name, state] : before) {
        auto it = after.find(name);
        if (it == after.end())
            out += "removed: " + name + "\n";
        else if (it->second != state)
            out += "written: " + name + "\n";
    }
    for (const auto& [name, state] : after)
        if (!before.count(name)) out += "added: " + name + "\n";
    return out;
}

class IntegrationBusyWriter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app.hasPicasa());
        account.albums = 1;
        account.photosPerAlbum = 2;
        standIn = std::make_unique<PicasaStandIn>(account);
        standIn->start();
        app.pointAt(*standIn);
        fs::create_directories(drive);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "60", 1);
        setenv("STRATOHARBOR_E2E_LOCK_WAIT", "300", 1);
    }
    void TearDown() override { unsetenv("STRATOHARBOR_E2E_LOCK_WAIT"); }

    PicasaStandIn::Options account;
    AppCopy app;
    TempDir work;
    fs::path drive = work / "drive";
    std::unique_ptr<PicasaStandIn> standIn;
};

TEST_F(IntegrationBusyWriter, ARunWhileAnotherProgramBacksUpTheServiceTouchesNothing) {
    ASSERT_EQ(runBackup(app, drive, account, {}, work.path()).exitCode, 0);
    const auto before = snapshotOf(drive);
    ForkedLockHolder other(DriveLock::folderLockPath(drive.string(), "Picasa"));
    ASSERT_TRUE(other.held());
    standIn->clearRequests();

    const RunResult busy = runBackup(app, drive, account, {}, work.path());
    EXPECT_NE(busy.output.find("status=2 detail=155"), std::string::npos) << busy.output;
    EXPECT_EQ(changes(before, snapshotOf(drive)), "");
    EXPECT_TRUE(standIn->requestsUnder(PicasaStandIn::kMediaPrefix).empty());
}

// Two programs start on a fresh drive at once: the other one prepares it
// and sets its service up while this one waits for the drive, then backs
// up. This one finds the drive prepared and the service busy: it reports
// the drive busy and touches nothing the other one made.
TEST_F(IntegrationBusyWriter, ARunThatWaitedWhileAnotherProgramPreparedAFreshDriveTouchesNothing) {
    // What the other program's preparation, set-up and first items leave.
    const fs::path made = work / "made";
    fs::create_directories(made);
    ASSERT_EQ(runBackup(app, made, account, {}, work.path()).exitCode, 0);

    fs::create_directories(drive / "Stratoharbor");
    auto preparing = std::make_unique<ForkedLockHolder>(DriveLock::driveLockPath(drive.string()));
    ASSERT_TRUE(preparing->held());
    // Told when this program reaches the drive's lock (it opens the lock
    // file at every try).
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, DriveLock::driveLockPath(drive.string()).c_str(), IN_OPEN), 0);
    const fs::path services = work / "busy-services.txt";
    writeAll(services, "service\tPicasa\t" + account.accountId + "\t" + account.password + "\n");
    setenv("STRATOHARBOR_E2E_LOCK_WAIT", "3000", 1);
    const pid_t busy = startProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()},
                                    work / "busy-output.txt");
    setenv("STRATOHARBOR_E2E_LOCK_WAIT", "300", 1);
    alignas(inotify_event) char event[sizeof(inotify_event) + 256];
    pollfd ready{watch, POLLIN, 0};
    const bool reached = ::poll(&ready, 1, 20000) == 1 && ::read(watch, event, sizeof event) > 0;
    ::close(watch);

    // The other program prepares the drive, sets its service up, stores its
    // first items and goes on backing up.
    for (const auto& entry : fs::directory_iterator(made / "Stratoharbor"))
        if (entry.path().filename().string().front() != '.')
            fs::copy(entry.path(), drive / "Stratoharbor" / entry.path().filename(), fs::copy_options::recursive);
    ForkedLockHolder backingUp(DriveLock::folderLockPath(drive.string(), "Picasa"));
    ASSERT_TRUE(backingUp.held());
    const auto before = snapshotOf(drive);
    preparing.reset();

    int status = 0;
    ASSERT_EQ(::waitpid(busy, &status, 0), busy);
    ASSERT_TRUE(reached) << "the program never reached the drive's lock";
    const std::string output = readAll(work / "busy-output.txt");
    EXPECT_NE(output.find("status=2 detail=155"), std::string::npos) << output;
    EXPECT_EQ(changes(before, snapshotOf(drive)), "");
}

}  // namespace

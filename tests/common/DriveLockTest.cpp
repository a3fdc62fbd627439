#include "common/DriveLock.h"

#include "ForkedLockHolder.h"
#include "TempDir.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

class DriveLockTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(drive / "Stratoharbor"); }

    TempDir drive;
    const std::string mount = drive.path().string();
};

TEST_F(DriveLockTest, LockFilesLieInTheProductFolderOnePerServiceFolder) {
    EXPECT_EQ(DriveLock::driveLockPath(mount + "/"), mount + "/Stratoharbor/.lock");
    EXPECT_EQ(DriveLock::folderLockPath(mount, "Google Docs"), mount + "/Stratoharbor/.lock-Google Docs");
    // A name from elsewhere never leaves the product folder.
    EXPECT_EQ(DriveLock::folderLockPath(mount, "../x/y"), mount + "/Stratoharbor/.lock-.._x_y");
    EXPECT_EQ(DriveLock::folderLockPath(mount, ".."), mount + "/Stratoharbor/.lock-_");
}

TEST_F(DriveLockTest, ASecondProcessIsRefusedAfterTheWaitUntilTheHolderDies) {
    const std::string facebook = DriveLock::folderLockPath(mount, "Facebook");
    ForkedLockHolder other(facebook);
    ASSERT_TRUE(other.held());
    EXPECT_FALSE(DriveLock::isHeldHere(facebook));

    // The waiter retries on the clock the test moves: 1 ms short of the wait
    // it is still asleep and has not answered; at the wait's end it is refused.
    DriveLock::Outcome outcome = DriveLock::Outcome::Held;
    {
        auto clock = std::make_shared<TestClock>();
        ScopedClock scope(clock);
        std::atomic<bool> answered{false};
        std::unique_ptr<DriveLock> got;
        std::thread waiter([&] {
            got = DriveLock::acquire(facebook, 300ms, outcome);
            answered = true;
        });
        bool asleep = true;
        for (auto step : {50ms, 50ms, 50ms, 50ms, 50ms, 49ms}) {
            asleep = asleep && clock->waitForSleepers(1);
            if (asleep) clock->advance(step);
        }
        asleep = asleep && clock->waitForSleepers(1);
        EXPECT_TRUE(asleep);
        EXPECT_FALSE(answered.load());
        clock->advance(asleep ? 1ms : 1h);
        waiter.join();
        EXPECT_EQ(got, nullptr);
    }
    EXPECT_EQ(outcome, DriveLock::Outcome::Busy);

    // Another service's folder stays free; the drive's own lock too.
    EXPECT_NE(DriveLock::tryAcquire(DriveLock::folderLockPath(mount, "Flickr")), nullptr);
    EXPECT_NE(DriveLock::tryAcquire(DriveLock::driveLockPath(mount)), nullptr);

    // Killed, the holder leaves nothing stuck.
    other.kill();
    auto lock = DriveLock::acquire(facebook, 0ms, outcome);
    EXPECT_NE(lock, nullptr);
    EXPECT_EQ(outcome, DriveLock::Outcome::Held);
    EXPECT_TRUE(DriveLock::isHeldHere(facebook));
    lock.reset();
    EXPECT_FALSE(DriveLock::isHeldHere(facebook));
}

TEST_F(DriveLockTest, AWaitingWriterGetsTheLockOnceTheHolderGoes) {
    const std::string lockFile = DriveLock::driveLockPath(mount);
    ForkedLockHolder other(lockFile);
    ASSERT_TRUE(other.held());
    auto clock = std::make_shared<TestClock>();
    ScopedClock scope(clock);
    DriveLock::Outcome outcome = DriveLock::Outcome::Busy;
    std::unique_ptr<DriveLock> lock;
    std::atomic<bool> answered{false};
    std::thread writer([&] {
        lock = DriveLock::acquire(lockFile, 20s, outcome);
        answered = true;
    });
    // The writer has found the lock held and sleeps until its next try; the
    // holder goes meanwhile.
    EXPECT_TRUE(clock->waitForSleepers(1));
    other.kill();
    clock->advance(50ms);
    // Until it answers or sleeps again (bounded); one still waiting is then
    // woken past its wait.
    for (int i = 0; i < 1000 && !answered && clock->sleepers() == 0; ++i) std::this_thread::sleep_for(10ms);
    const bool answeredAtItsNextTry = answered;
    if (!answeredAtItsNextTry) clock->advance(1h);
    writer.join();
    EXPECT_TRUE(answeredAtItsNextTry);
    EXPECT_NE(lock, nullptr);
    EXPECT_EQ(outcome, DriveLock::Outcome::Held);
}

TEST_F(DriveLockTest, HoldersInOneProcessShareTheLockUntilTheLastGoes) {
    const std::string lockFile = DriveLock::folderLockPath(mount, "Twitter");
    auto run = DriveLock::tryAcquire(lockFile);
    auto channel = DriveLock::tryAcquire(lockFile);
    ASSERT_NE(run, nullptr);
    ASSERT_NE(channel, nullptr);
    EXPECT_FALSE(freeForAnotherProcess(lockFile));
    run.reset();
    EXPECT_FALSE(freeForAnotherProcess(lockFile));
    channel.reset();
    EXPECT_TRUE(freeForAnotherProcess(lockFile));
}

TEST_F(DriveLockTest, NoProductFolderIsAFailureNotABusyDrive) {
    TempDir bare;
    DriveLock::Outcome outcome = DriveLock::Outcome::Held;
    EXPECT_EQ(DriveLock::acquire(DriveLock::driveLockPath(bare.path().string()), 0ms, outcome), nullptr);
    EXPECT_EQ(outcome, DriveLock::Outcome::Failed);
}

}  // namespace

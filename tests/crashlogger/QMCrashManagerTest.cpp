#include "QMCrashManager.h"

#include "MainThread.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

class QMCrashManagerTest : public ::testing::Test {
protected:
    ~QMCrashManagerTest() override { QMCrashManager::resetSharedCrashManager(); }
    static PlainMainThread& loop() { return dynamic_cast<PlainMainThread&>(MainThread::instance()); }
};

TEST_F(QMCrashManagerTest, KeepsItsOptionsAndStartsOneSecondAfterTheAddressIsSet) {
    auto* manager = QMCrashManager::sharedCrashManager();
    EXPECT_EQ(manager, QMCrashManager::sharedCrashManager());
    QMCrashManagerDelegate delegate;
    manager->setAutoSubmitDeviceUDID(true);
    manager->setLogCrashThreadStacks(true);
    manager->setShowAlwaysButton(true);
    manager->setDelegate(&delegate);
    manager->setSubmissionURL("https://crash.example/zephyr/fupload?udid=CrashLogs&fname=host_crashlog.txt");

    EXPECT_EQ(manager->submissionURL(), "https://crash.example/zephyr/fupload?udid=CrashLogs&fname=host_crashlog.txt");
    EXPECT_TRUE(manager->autoSubmitDeviceUDID());
    EXPECT_TRUE(manager->logCrashThreadStacks());
    EXPECT_TRUE(manager->showAlwaysButton());
    EXPECT_FALSE(manager->loggingEnabled());
    EXPECT_FALSE(manager->autoSubmitCrashReport());
    EXPECT_EQ(manager->delegate(), &delegate);

    loop().runFor(600ms);
    EXPECT_FALSE(manager->started());
    EXPECT_TRUE(loop().runUntil([&] { return manager->started(); }, 2000ms));
}

TEST_F(QMCrashManagerTest, APendingStartOfADroppedManagerDoesNothing) {
    QMCrashManager::sharedCrashManager()->setSubmissionURL("https://crash.example/a");
    QMCrashManager::resetSharedCrashManager();
    auto* fresh = QMCrashManager::sharedCrashManager();
    loop().runFor(1300ms);
    EXPECT_FALSE(fresh->started());
    EXPECT_FALSE(fresh->submissionURL());
}

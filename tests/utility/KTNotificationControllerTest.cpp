/*
 * Tests how KTNotificationController delivers: an observer, known by its address alone, registers
 * a handler for a name and optionally for one poster, and a post runs the matching handlers on the
 * posting thread before it returns. Removing an observer drops all its registrations at once and,
 * when another thread is inside one of its handlers, waits for that handler to end. The controller
 * is used through static calls, so registrations outlive a test unless they are removed. The later
 * tests change registrations during a delivery and from several threads.
 */
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// Removes its registrations when the test ends, whatever happens.
struct Observer {
    // Most handlers here capture locals by reference, and a registration left behind would let a
    // later post call into a finished test. The destructor also runs when an ASSERT returns early.
    ~Observer() { KTNotificationController::removeObserver(this); }
};

class Drive : public KTModelObject {
public:
    explicit Drive(std::string bsd) : bsdName(std::move(bsd)) {}
    std::string bsdName;
};
}  // namespace

// The texts are compared letter for letter, so changing either the constant or its text alone
// fails here.
TEST(KTNotificationController, NamesHaveTheirFixedTexts) {
    const std::vector<std::pair<const std::string*, const char*>> names = {
        {&kDeviceAddedNotification, "DEVICE_ADDED"},
        {&kDeviceRemovedNotification, "DEVICE_REMOVED"},
        {&kUSBDeviceMountPointChanged, "USB_MOUNT_POINT_CHANGED"},
        {&kHigherVersionDeviceInserted, "HIGHER_VERSION_DEVICE_INSERTED"},
        {&kDeviceChangeNotification, "DEVICE_SELECTION_CHANGED"},
        {&kAskUserPermissionToBackupLockedDevice, "ASK_USER_PERMIT_TO_BACKUP"},
        {&kUserGrantedPermissionToBackupLockedDevice, "USER_GRANTED_PERMI_TO_BACKUP"},
        {&kDeviceBackupStartNotification, "BACKUP_START"},
        {&kBackupFileSizeUpdateNotification, "BACKUP_FILESIZE_UPDATE"},
        {&kBackupStartWaitingNotification, "START_BACKUP_WAITING"},
        {&kBackupAwakeFromWaitingNotification, "AWAKE_FROM_BACKUP_WAITING"},
        {&kDeviceBackupFinishNotification, "BACKUP_FINISH"},
        {&kDeviceStoppedBackingupAllServicesNotification, "BACKUP_STOPPED_FOR_ALL_SERVICES"},
        {&kDeviceStartBackupNotification, "START_BACKUP"},
        {&kServiceConfiguredNotification, "SERVICE_CONFIGURED"},
        {&kServiceCanceledConfiguringNotification, "SERVICE_CANCELED_CONFIGURING"},
        {&kServiceBackupTerminateNotification, "SERVICE_BACKUP_TERMIATE"},
        {&kPreferenceScheduledNotification, "PREFERENCE_SCHEDULED"},
        {&kPolitenessSettingsUpdateNotification, "POLITENESS_SETTINGS_UPDATE"},
        {&kTooltipUpdateNotification, "TOOLTIP_UPDATE"},
        {&kUserClickedOutsideApplicationWindow, "USER_CLICKED_OUTSIDE_APP"},
        {&kApplicationUpdateFound, "APP_UPDATE_FOUND"},
        {&kApplicationUpdateNotFound, "APP_UPDATE_NOT_FOUND"},
        {&KExportStartNotification, "EXPORT_STARTED"},
        {&KExportFinishedNotification, "EXPORT_FINISHED"},
    };
    // Stops a row from being dropped from the table unnoticed.
    ASSERT_EQ(names.size(), 25u);
    for (const auto& [constant, text] : names) EXPECT_EQ(*constant, text);
}

TEST(KTNotificationController, PostDeliversNameObjectAndInfoBeforeItReturns) {
    Observer observer;
    int poster = 0;
    std::vector<std::string> seen;
    auto drive = std::make_shared<Drive>("sdb");
    KTNotificationController::registerObserver(
        &observer,
        [&](const KTNotification& n) {
            EXPECT_EQ(n.name(), kDeviceAddedNotification);
            EXPECT_EQ(n.object(), &poster);
            auto d = n.info().object<Drive>();
            ASSERT_NE(d, nullptr);
            seen.push_back(d->bsdName);
        },
        kDeviceAddedNotification);
    KTNotificationController::postServiceNotification(kDeviceAddedNotification, &poster, drive);
    // Read straight after the post with no waiting, which works only because delivery is
    // synchronous.
    EXPECT_EQ(seen, std::vector<std::string>{"sdb"});
    // Posts under another name with a text as info. Were the handler called, its name check and
    // its Drive check would fail too.
    KTNotificationController::postServiceNotification(kDeviceRemovedNotification, &poster, "sdb");
    EXPECT_EQ(seen.size(), 1u);
}

// Delivery does not hop to a main thread: the handler must run on the worker that posts, so code
// in a handler cannot assume a particular thread.
TEST(KTNotificationController, PostOnAWorkerRunsHandlersThereBeforeThePostReturns) {
    Observer observer;
    std::thread::id handlerThread;
    // A plain bool is enough: the handler and the read after the post run on the same worker, and
    // the join orders these writes before the checks below.
    bool handled = false;
    KTNotificationController::registerObserver(
        &observer,
        [&](const KTNotification&) {
            handlerThread = std::this_thread::get_id();
            handled = true;
        },
        kAskUserPermissionToBackupLockedDevice);

    std::thread::id workerThread;
    bool handledWhenPostReturned = false;
    std::thread worker([&] {
        workerThread = std::this_thread::get_id();
        KTNotificationController::postServiceNotification(kAskUserPermissionToBackupLockedDevice, &workerThread);
        // Copied right after the post returns. Checking handled after the join could not tell a
        // late delivery from one made in time.
        handledWhenPostReturned = handled;
    });
    worker.join();
    EXPECT_TRUE(handledWhenPostReturned);
    EXPECT_EQ(handlerThread, workerThread);
    EXPECT_NE(handlerThread, std::this_thread::get_id());
}

TEST(KTNotificationController, RemovedObserverReceivesNothingUnderAnyName) {
    Observer observer, other;
    int calls = 0, otherCalls = 0;
    // The registrations take this lambda under two names, and both add to the same counter through
    // its reference.
    auto count = [&](const KTNotification&) { ++calls; };
    KTNotificationController::registerObserver(&observer, count, kDeviceBackupStartNotification);
    KTNotificationController::registerObserver(&observer, count, kDeviceBackupFinishNotification);
    KTNotificationController::registerObserver(
        &other, [&](const KTNotification&) { ++otherCalls; }, kDeviceBackupFinishNotification);

    KTNotificationController::postServiceNotification(kDeviceBackupStartNotification, nullptr);
    KTNotificationController::postServiceNotification(kDeviceBackupFinishNotification, nullptr);
    EXPECT_EQ(calls, 2);

    // One call without a name drops both registrations of this observer and leaves the other's
    // registration for the same name alone.
    KTNotificationController::removeObserver(&observer);
    KTNotificationController::postServiceNotification(kDeviceBackupStartNotification, nullptr);
    KTNotificationController::postServiceNotification(kDeviceBackupFinishNotification, nullptr);
    EXPECT_EQ(calls, 2);
    // The finish name was posted twice, once before and once after the removal, and other heard
    // both.
    EXPECT_EQ(otherCalls, 2);
    // Removing again, or an observer that never registered, is harmless.
    KTNotificationController::removeObserver(&observer);
    // The address of an int that never registered: an unknown observer is ignored.
    KTNotificationController::removeObserver(&calls);
}

TEST(KTNotificationController, NullObjectFilterAcceptsEveryPosterAndAnObjectOnlyItself) {
    Observer any, filtered;
    int prompt = 0, otherPrompt = 0;
    std::vector<const void*> anySenders, filteredSenders;
    KTNotificationController::registerObserver(
        &any, [&](const KTNotification& n) { anySenders.push_back(n.object()); },
        kUserGrantedPermissionToBackupLockedDevice, nullptr);
    KTNotificationController::registerObserver(
        &filtered, [&](const KTNotification& n) { filteredSenders.push_back(n.object()); },
        kUserGrantedPermissionToBackupLockedDevice, &prompt);

    // The casts give the list one element type. The third post has no poster at all, which the
    // unfiltered observer still receives.
    for (const void* sender :
         {static_cast<const void*>(&prompt), static_cast<const void*>(&otherPrompt), static_cast<const void*>(nullptr)})
        KTNotificationController::postServiceNotification(kUserGrantedPermissionToBackupLockedDevice, sender);

    EXPECT_EQ(anySenders, (std::vector<const void*>{&prompt, &otherPrompt, nullptr}));
    // A null poster does not match a filter; null is a wildcard on the observer's side only.
    EXPECT_EQ(filteredSenders, std::vector<const void*>{&prompt});
}

TEST(KTNotificationController, NamesNobodyObservesReachNobody) {
    Observer observer;
    int calls = 0;
    for (const auto* name : {&kDeviceAddedNotification, &kDeviceStoppedBackingupAllServicesNotification})
        KTNotificationController::registerObserver(
            &observer, [&](const KTNotification&) { ++calls; }, *name);
    // The poster is the observer itself, registered for two other names. Delivery goes by name, so
    // being the poster brings it nothing.
    for (const auto* name :
         {&kDeviceStartBackupNotification, &kApplicationUpdateNotFound, &kPolitenessSettingsUpdateNotification})
        EXPECT_NO_THROW(KTNotificationController::postServiceNotification(*name, &observer, true));
    EXPECT_EQ(calls, 0);
}

// Handlers call back into the controller, so a post must not hold a lock that these calls need on
// the same thread.
TEST(KTNotificationController, HandlersMayPostRegisterAndRemoveDuringDelivery) {
    Observer relay, listener, late;
    std::vector<std::string> log;
    KTNotificationController::registerObserver(
        &relay,
        [&](const KTNotification&) {
            log.push_back("relay");
            // The nested post is delivered in full before this line returns, which puts "listener"
            // right after "relay" in the log.
            KTNotificationController::postServiceNotification(kTooltipUpdateNotification, &relay);
            // Registered after the nested post, so "late" is missing from the first log and
            // appears only in the second round.
            KTNotificationController::registerObserver(
                &late, [&](const KTNotification&) { log.push_back("late"); }, kTooltipUpdateNotification);
            // An observer removes itself from inside its own handler. The wait for running
            // handlers has to leave out the calling thread, which would otherwise wait for itself
            // for ever.
            KTNotificationController::removeObserver(&relay);
        },
        kBackupFileSizeUpdateNotification);
    KTNotificationController::registerObserver(
        &listener, [&](const KTNotification&) { log.push_back("listener"); }, kTooltipUpdateNotification);

    KTNotificationController::postServiceNotification(kBackupFileSizeUpdateNotification, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"relay", "listener"}));

    log.clear();
    KTNotificationController::postServiceNotification(kBackupFileSizeUpdateNotification, nullptr);
    KTNotificationController::postServiceNotification(kTooltipUpdateNotification, nullptr);
    // The first post now reaches nobody, as relay is gone, and the second reaches listener and
    // late: two entries. They are counted one by one because the order between the two is left
    // open.
    EXPECT_EQ(log.size(), 2u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "listener"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "late"), 1);
}

TEST(KTNotificationController, ObserverRemovedDuringADeliveryIsNotCalledAfterwards) {
    // Whichever of the two runs first removes the other: only one is called.
    Observer first, second;
    int calls = 0;
    KTNotificationController::registerObserver(
        &first,
        [&](const KTNotification&) {
            ++calls;
            // The removed observer may already be next in line in the same delivery. Each
            // registration must therefore be checked again just before its call; running through a
            // list taken at the start would give 2 calls.
            KTNotificationController::removeObserver(&second);
        },
        kServiceConfiguredNotification);
    KTNotificationController::registerObserver(
        &second,
        [&](const KTNotification&) {
            ++calls;
            KTNotificationController::removeObserver(&first);
        },
        kServiceConfiguredNotification);
    KTNotificationController::postServiceNotification(kServiceConfiguredNotification, nullptr);
    EXPECT_EQ(calls, 1);
}

// When removeObserver returns, the observer may be destroyed, so no handler of it may still be
// running on another thread. The test holds a handler open until the removal has begun and then
// checks which of the two finished first.
TEST(KTNotificationController, RemovalFromAnotherThreadWaitsForARunningHandler) {
    const std::string slow = "H2_TEST_SLOW", probe = "H2_TEST_PROBE";
    Observer observer;
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    std::atomic<bool> handlerDone{false};
    std::atomic<int> probeHits{0};

    // Belongs to the same observer as the slow handler, so the removal takes this registration
    // away as well, and its silence shows the slow handler that the removal has started.
    KTNotificationController::registerObserver(
        &observer, [&](const KTNotification&) { ++probeHits; }, probe);
    KTNotificationController::registerObserver(
        &observer,
        [&](const KTNotification&) {
            {
                std::lock_guard<std::mutex> lock(m);
                entered = true;
            }
            cv.notify_all();
            // Keep running until the registrations are gone, that is until
            // the remover is inside removeObserver.
            for (;;) {
                // While registered, each probe post raises probeHits, so an unchanged count means
                // the registrations are gone. removeObserver must drop them before it waits:
                // waiting first would leave this loop and the remover waiting for each other.
                int before = probeHits.load();
                KTNotificationController::postServiceNotification(probe, nullptr);
                if (probeHits.load() == before) break;
                std::this_thread::yield();
            }
            // Set as the very last step, so true means that the handler had nothing left to do.
            handlerDone = true;
        },
        slow);

    std::thread poster([&] { KTNotificationController::postServiceNotification(slow, nullptr); });
    {
        std::unique_lock<std::mutex> lock(m);
        // The remover may start only once the handler is running; an earlier removal could keep it
        // from being called at all. The predicate covers a notification sent before the wait
        // begins.
        cv.wait(lock, [&] { return entered; });
    }
    bool doneWhenRemoveReturned = false;
    std::thread remover([&] {
        KTNotificationController::removeObserver(&observer);
        // Taken the moment the removal returns. Reading handlerDone after both joins would give
        // true even if the removal had not waited.
        doneWhenRemoveReturned = handlerDone.load();
    });
    remover.join();
    poster.join();
    EXPECT_TRUE(doneWhenRemoveReturned);
}

TEST(KTNotificationController, ManyThreadsPostingAndRemovingKeepTheirOwnDeliveries) {
    constexpr int kThreads = 6;
    constexpr int kPosts = 2000;
    // Sized before the threads start and never resized. Each thread's handler touches its own
    // element only, so no lock is needed.
    std::vector<int> counts(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([t, &counts] {
            Observer own;
            const std::string name = "H2_TEST_PARALLEL_" + std::to_string(t);
            KTNotificationController::registerObserver(
                &own, [&counts, t](const KTNotification&) { ++counts[t]; }, name);
            // A shared name too, observed by every thread while it runs.
            KTNotificationController::registerObserver(
                &own, [](const KTNotification&) {}, "H2_TEST_SHARED");
            // Own posts must be counted exactly, while posts under the shared name run the
            // handlers of whichever threads are registered at that moment.
            for (int i = 0; i < kPosts; ++i) {
                KTNotificationController::postServiceNotification(name, &own, i);
                KTNotificationController::postServiceNotification("H2_TEST_SHARED", &own);
            }
            // Other threads may be delivering the shared name to this observer right now, so the
            // removal runs against live deliveries.
            KTNotificationController::removeObserver(&own);
            // Comes after the removal and must not be counted: a delivery here would make the
            // count 2001.
            KTNotificationController::postServiceNotification(name, &own);
        });
    }
    for (auto& th : threads) th.join();
    // The threads are joined, so the counts are final: 2000 each, with none lost and none taken
    // from another thread's name.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[t], kPosts) << t;
}

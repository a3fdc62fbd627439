// The device-password prompt with the real engine: a temp-folder drive
// protected by a device password (its key store made by KTKeyStoreManager),
// a real test plug-in module, and a backup request that waits for the
// prompt's answer.
#include "app/PasswordScreenController.h"

#include "AppTestSupport.h"
#include "RecordingAlerts.h"
#include "ServiceFacadeTestSupport.h"

#include "app/AppImages.h"
#include "app/PasswordScreenDelegate.h"
#include "common/BackupEventArgs.h"
#include "common/KTLanguage.h"
#include "common/KTSecurity.h"
#include "CommonSeams.h"
#include "host/BackupEngine.h"
#include "host/HostController.h"
#include "host/KTKeyStoreManager.h"
#include "host/ServiceFacade.h"
#include "host/ServiceFacadeDelegate.h"
#include "platform/Crypto.h"
#include "utility/KTNotificationController.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace sfsupport;
using namespace std::chrono_literals;

namespace {

// The accepted password. The wrong-password test types the same phrase ending in 8, so an answer
// that differs in one character must be refused too.
const std::string kPassword = "harbour light 7";

// Writes each digest byte as two lowercase hex digits, so a byte of value 10 becomes "0a" and the
// 20 bytes of a SHA-1 become 40 characters. The result is compared with the text the plug-in logs.
std::string sha1Hex(const std::string& text) {
    std::string hex;
    // Room for two digits and the terminating zero that snprintf writes.
    char part[3];
    for (auto byte : Crypto::sha1(Crypto::toBytes(text))) {
        std::snprintf(part, sizeof part, "%02x", static_cast<unsigned>(byte));
        hex += part;
    }
    return hex;
}

// The tests wait for zero here together with a facade callback, because a callback alone does not
// show that the engine has let go of the request.
std::size_t queued() { return BackupEngine::sharedBackupEngine()->getBackupQueueStatus(); }
bool engineWaits() { return BackupEngine::sharedBackupEngine()->isBackupWaitingForUserAuthentication(); }

// Stands in for the root window controller: records what the prompt tells
// it and releases the prompt as the root window controller does.
class RecordingRoot : public PasswordScreenDelegate {
public:
    // Only a yes releases the prompt. After a no it has to stay open, since the user may type
    // again into the same field.
    void controller(PasswordScreenController* prompt, bool isAuthenticated) override {
        calls.push_back(isAuthenticated ? "isAuthenticated:YES" : "isAuthenticated:NO");
        if (isAuthenticated) release(prompt);
    }
    void controllerShouldDismissAuthDialogBox(PasswordScreenController* prompt, bool dismiss) override {
        calls.push_back(dismiss ? "shouldDismiss:YES" : "shouldDismiss:NO");
        // Read before the release, so it tells whether the request was still waiting at the moment
        // the prompt asked to be dismissed.
        engineWaitedAtDismiss = engineWaits();
        release(prompt);
    }
    void closeAuthenticationWindowIfOpenedWhileBackup(PasswordScreenController* prompt) override {
        calls.push_back("closeWhileBackup");
        release(prompt);
    }
    void decideWindowToPresentOnCancelingAuthController(PasswordScreenController* prompt) override {
        calls.push_back("decideOnCancel");
        release(prompt);
    }
    std::vector<std::string> calls;
    // Starts as true, so a test that expects false can pass only if a dismissal was really
    // recorded.
    bool engineWaitedAtDismiss = true;

private:
    // The delegate is called from inside the prompt's own code, so deleting it here would return
    // into a destroyed object. The window disappears at once, while the object lives on until
    // deferred deletions are processed in promptReleased().
    static void release(PasswordScreenController* prompt) {
        prompt->window()->hide();
        prompt->deleteLater();
    }
};

// Collects what the facade reports at the end of a backup: a status for a finished one, the device
// for one whose authentication was declined. Tests wait on the sizes of these lists and then
// compare the contents.
class RecordingFacadeDelegate : public ServiceFacadeDelegate {
public:
    void facadeDidBackFinish(ServiceFacade*, const std::shared_ptr<BackupEventArgs>& event) override {
        // A missing event is stored as 0, so it fails the comparison with the expected 1 instead
        // of crashing the test.
        finishes.push_back(event ? event->backupStatus() : 0);
    }
    void facadeDidBackFinishRejectingAuthenticationForDevice(ServiceFacade*,
                                                             const std::shared_ptr<KTDeviceSettings>& device) override {
        rejected.push_back(device);
    }
    std::vector<int> finishes;
    std::vector<std::shared_ptr<KTDeviceSettings>> rejected;
};

// A drive protected by kPassword, with service "a" set up on it and nothing
// typed yet.
struct LockedDrive {
    Drive drive{kPassword};
    LockedDrive() {
        setUpService(drive, serviceRecord("a", "Picasa"));
        // Typed passwords are checked against this key store. A drive without one refuses even
        // kPassword, as the end of WithoutAWaitingBackupTheDelegateHearsTheResult shows.
        KTKeyStoreManager::sharedInstance()->createKeyStoreForDevice(drive.mountPoint(), kPassword);
        auto& d = drive.device;
        d->setMode(false);
        // Password and authenticated flag are cleared after the set-up, so when a test later finds
        // them set, the prompt must have done it.
        d->setPassword(std::nullopt);
        d->setAuthenticated(false);
        d->setBSDName(std::string("sdz1"));
    }
    std::shared_ptr<KTDeviceSettings> device() const { return drive.device; }
};

// Connects the engine with a real prompt. A locked device makes the request post a notification,
// the first observer opens the prompt on the main thread, and the prompt's answer comes back as a
// second notification that is kept in m_answers. The delegates record the rest, so a test can
// compare all sides of one exchange.
class PasswordScreenControllerTest : public ::testing::Test {
protected:
    PasswordScreenControllerTest() : m_config({"a"}), m_plugins({{"a", "Picasa"}}) {
        // The plug-in gets the paths of its log and script from the environment. m_files is the
        // first member, so its folder already exists when this body runs.
        setenv(testplugin::kLogEnv, (m_files / "calls.log").c_str(), 1);
        setenv(testplugin::kScriptEnv, (m_files / "script.txt").c_str(), 1);
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        ServiceFacade::sharedServiceFacade()->setDelegate(&m_facade);
        // The request asks from the engine's worker; the prompt is opened on
        // the main thread, as the root window controller does.
        KTNotificationController::registerObserver(
            this,
            [this, alive = m_alive](const KTNotification& n) {
                // The device is taken out of the notification now and captured by value, because
                // the posted work runs later and needs the device to be alive then.
                auto device = n.info().object<KTDeviceSettings>();
                // Queued work must not reach a fixture that has gone.
                MainThread::instance().post([this, alive, device] {
                    // The flag is shared, so it can still be read after the fixture is destroyed.
                    // The destructor and this work both run on the main thread, so the test and
                    // the call to open() cannot be split by a teardown.
                    if (*alive) open(device);
                });
            },
            kAskUserPermissionToBackupLockedDevice);
        KTNotificationController::registerObserver(
            this,
            [this](const KTNotification& n) {
                // Keeps the sender's address next to the device. The sender may be deleted soon
                // after, so the address serves for comparison only.
                m_answers.push_back({n.object(), n.info().object<KTDeviceSettings>()});
            },
            kUserGrantedPermissionToBackupLockedDevice);
    }
    // Shuts down in dependency order: no new prompts, the open prompt, the engine, then the
    // observers and shared objects that point into this fixture.
    ~PasswordScreenControllerTest() override {
        *m_alive = false;
        // A prompt deleted without an answer still posts one, which wakes a request that is
        // waiting for it. This therefore comes before the wait for an empty queue. If the prompt
        // has already gone, the pointer is null and the delete does nothing.
        delete m_prompt.data();
        BackupEngine::sharedBackupEngine()->stopBackup();
        apptest::waitUntil([] { return queued() == 0; });
        // Lets work that the engine had already posted to the main thread run while the members it
        // uses still exist.
        apptest::pumpFor(50ms);
        // The observers capture this, so they must go before the members do, but they stay until
        // now to receive answers posted during the shutdown above.
        KTNotificationController::removeObserver(this);
        ServiceFacade::sharedServiceFacade()->setDelegate(nullptr);
        // The shared controller outlives the test, so this test's drive must not stay listed for
        // the next one.
        HostController::sharedInstance()->setDevices({});
        unsetenv(testplugin::kLogEnv);
        unsetenv(testplugin::kScriptEnv);
    }

    // The prompt gets m_timings when it is constructed, so a test that wants shorter times sets
    // them first. Assigning to m_prompt does not delete an earlier prompt; that one must have been
    // released before.
    void open(const std::shared_ptr<KTDeviceSettings>& device) {
        m_prompt = new PasswordScreenController(device, &m_root, nullptr, m_timings);
        m_prompt->window()->show();
    }
    // Queues the drive's backup and waits until its request waits for the prompt.
    void startWaitingBackup(const LockedDrive& locked) {
        HostController::sharedInstance()->setDevices({locked.device()});
        ASSERT_TRUE(ServiceFacade::sharedServiceFacade()->startBackup(locked.device()));
        // Both conditions are needed. The prompt opens on the main thread while the request begins
        // to wait on the worker, and an answer given before the engine waits would test the path
        // without a backup.
        ASSERT_TRUE(apptest::waitUntil([this] { return m_prompt && engineWaits(); }));
    }
    // The backups the plug-in was asked to run: their "akek-sha1=..." parts.
    std::vector<std::string> backupKeys() const {
        std::vector<std::string> keys;
        for (const auto& line : testplugin::readLog(m_files / "calls.log")) {
            // The log holds other plug-in calls as well; only the lines that start a backup carry
            // the key of interest here.
            if (line.find(" beginBackup ") == std::string::npos) continue;
            // The key part is the last word of the line, so the text after the last space is
            // taken. The filter above guarantees that the line contains a space.
            keys.push_back(line.substr(line.rfind(' ') + 1));
        }
        return keys;
    }
    // Posts of the answer by this prompt object.
    std::size_t answersBy(const void* prompt) const {
        std::size_t n = 0;
        // Compares addresses without touching the object, so it also works for a prompt that has
        // been deleted.
        for (const auto& a : m_answers) n += a.first == prompt ? 1 : 0;
        return n;
    }
    // The delegate released the prompt with deleteLater; the test's own
    // event pumping does not reach deferred deletions by itself.
    bool promptReleased() {
        return apptest::waitUntil([this] {
            // Done again in each round of the wait, because the deletion may be requested only
            // after the first round.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return m_prompt.isNull();
        });
    }
    // Replaces the whole text at once. Qt emits textChanged for this but not textEdited.
    void type(const std::string& text) { m_prompt->passwordField()->setText(QString::fromStdString(text)); }

    // Declared first and so destroyed last: the folder outlasts the members below it.
    TempDir m_files;
    LiveConfig m_config;
    TestPlugins m_plugins;
    RecordingAlerts::Scope m_alerts;
    RecordingRoot m_root;
    RecordingFacadeDelegate m_facade;
    PasswordScreenTimings m_timings;  // 30 s unless a test shortens it
    // Becomes null by itself when the prompt is deleted, which is how promptReleased() sees the
    // end.
    QPointer<PasswordScreenController> m_prompt;
    std::vector<std::pair<const void*, std::shared_ptr<KTDeviceSettings>>> m_answers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

TEST_F(PasswordScreenControllerTest, RightPasswordWakesTheWaitingBackupWhichRunsWithTheTypedKey) {
    LockedDrive locked;
    startWaitingBackup(locked);
    // Kept as a plain pointer because m_prompt empties when the prompt goes. After the release it
    // is used only as an address for answersBy().
    PasswordScreenController* prompt = m_prompt;
    EXPECT_EQ(prompt->deviceSettings(), locked.device());
    EXPECT_TRUE(prompt->hasDismissTimer());
    apptest::saveScreenshot(prompt->window(), "PasswordScreenController");

    // Waiting: nothing has run yet.
    apptest::pumpFor(100ms);
    EXPECT_TRUE(backupKeys().empty());
    EXPECT_TRUE(engineWaits());

    type(kPassword);
    prompt->okBtn()->click();

    // The finish shows that the facade was told; the empty queue shows that the engine is done, so
    // the checks below read settled values.
    ASSERT_TRUE(apptest::waitUntil([this] { return m_facade.finishes.size() == 1 && queued() == 0; }));
    EXPECT_EQ(m_facade.finishes, (std::vector<int>{1}));
    EXPECT_TRUE(m_facade.rejected.empty());
    EXPECT_EQ(m_root.calls, (std::vector<std::string>{"closeWhileBackup"}));
    EXPECT_EQ(answersBy(prompt), 1u);
    EXPECT_EQ(m_answers.size(), 1u);
    EXPECT_EQ(m_answers[0].second, locked.device());

    // Derived here a second time from the password, to compare with both the key on the device and
    // the hash logged by the plug-in.
    auto key = KTSecurity::sharedInstance().generateKey(kPassword, 256, 0);
    ASSERT_TRUE(key);
    EXPECT_EQ(locked.device()->aKEK(), key);
    EXPECT_EQ(locked.device()->password(), kPassword);
    EXPECT_TRUE(locked.device()->authenticated());
    // Comparing the whole list also proves that the plug-in was asked to run exactly one backup.
    EXPECT_EQ(backupKeys(), (std::vector<std::string>{"akek-sha1=" + sha1Hex(*key)}));
    EXPECT_TRUE(m_alerts.recorder->alerts().empty());
    EXPECT_TRUE(promptReleased());
}

TEST_F(PasswordScreenControllerTest, WrongPasswordShowsTheErrorAndTheBackupKeepsWaitingUntilTheUserDeclines) {
    LockedDrive locked;
    startWaitingBackup(locked);
    PasswordScreenController* prompt = m_prompt;
    // LockedDrive leaves the password empty, so without this value the later check for an empty
    // password would pass even if the prompt cleared nothing.
    locked.device()->setPassword(std::string("left over"));

    type("harbour light 8");
    prompt->okBtn()->click();

    auto alerts = m_alerts.recorder->alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Strato Harbor\u2122 Software");
    EXPECT_EQ(alerts[0].messageText, "Strato Harbor\u2122 Software");
    EXPECT_EQ(alerts[0].iconName, "MAC_60-WITH-SHADE-1.png");
    // A string missing from the language table turns into "?" and fails the comparison instead of
    // throwing.
    EXPECT_EQ(alerts[0].informativeText, KTLanguage::localizedString("Error_213").value_or("?"));
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"OK"}));

    // The prompt stays with a fresh count; the stored password is gone and
    // the backup still waits.
    apptest::pumpFor(150ms);
    // Must be fatal, because the lines below use the plain pointer, which would dangle if the
    // prompt had gone.
    ASSERT_FALSE(m_prompt.isNull());
    EXPECT_FALSE(prompt->isFinished());
    EXPECT_TRUE(prompt->hasDismissTimer());
    EXPECT_EQ(locked.device()->password(), std::nullopt);
    EXPECT_FALSE(locked.device()->authenticated());
    EXPECT_TRUE(engineWaits());
    EXPECT_TRUE(m_root.calls.empty());
    EXPECT_TRUE(m_answers.empty());
    EXPECT_TRUE(backupKeys().empty());

    // Then the no-backup link: one answer, the request cancels and the
    // engine drops the drive's backups.
    prompt->dontBackupBtn()->click();
    ASSERT_TRUE(apptest::waitUntil([this] { return m_facade.rejected.size() == 1 && queued() == 0; }));
    EXPECT_EQ(m_facade.rejected[0], locked.device());
    EXPECT_EQ(m_root.calls, (std::vector<std::string>{"decideOnCancel"}));
    EXPECT_EQ(answersBy(prompt), 1u);
    EXPECT_FALSE(locked.device()->authenticated());
    EXPECT_FALSE(engineWaits());
    // Gives a backup that started in spite of the refusal time to reach the log before the log is
    // checked.
    apptest::pumpFor(100ms);
    EXPECT_TRUE(backupKeys().empty());
    EXPECT_TRUE(promptReleased());
}

// One way to end the prompt, with the complete list of calls the root must then have heard. An
// empty list means that it hears nothing. The action is a plain function pointer, so its lambda
// cannot capture anything.
struct EndingCase {
    const char* name;
    void (*end)(PasswordScreenController*);
    std::vector<std::string> rootCalls;
};

TEST_F(PasswordScreenControllerTest, EveryOtherWayOutWakesTheRequestOnceAndItCancels) {
    // Set before the loop because each prompt takes its times when it opens. One second leaves the
    // cases that act at once well ahead of the time-out and still lets the idle case end by
    // itself.
    m_timings.idle = 1000ms;
    m_timings.settle = 100ms;
    const std::vector<EndingCase> cases = {
        {"no-backup link", [](PasswordScreenController* p) { p->dontBackupBtn()->click(); }, {"decideOnCancel"}},
        {"window closed",
         [](PasswordScreenController* p) { EXPECT_TRUE(p->windowShouldClose()); },
         {"closeWhileBackup"}},
        {"idle time-out", [](PasswordScreenController*) {}, {"shouldDismiss:YES"}},
        {"prompt released unanswered", [](PasswordScreenController* p) { delete p; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The records belong to the fixture and would add up over the cases, while the checks
        // below expect exactly one answer and one rejection per case.
        m_root.calls.clear();
        m_answers.clear();
        m_facade.rejected.clear();
        LockedDrive locked;
        startWaitingBackup(locked);
        // Taken before the ending runs, since one case deletes the prompt and m_prompt is null
        // afterwards.
        const void* prompt = m_prompt.data();
        c.end(m_prompt);

        ASSERT_TRUE(apptest::waitUntil([this] { return m_facade.rejected.size() == 1 && queued() == 0; }));
        // The next round needs m_prompt to be null: startWaitingBackup() would otherwise take the
        // old prompt for the new one and return too early.
        ASSERT_TRUE(promptReleased());
        // Leaves time for a second answer or a late delegate call, which the exact counts below
        // would then catch.
        apptest::pumpFor(100ms);
        EXPECT_EQ(m_root.calls, c.rootCalls);
        EXPECT_EQ(answersBy(prompt), 1u);
        EXPECT_EQ(m_answers.size(), 1u);
        EXPECT_FALSE(locked.device()->authenticated());
        EXPECT_FALSE(engineWaits());
        EXPECT_TRUE(backupKeys().empty());
    }
    // The time-out let the request take its answer before the prompt went.
    EXPECT_FALSE(m_root.engineWaitedAtDismiss);
}

// Opens the prompt directly, with nothing queued. The result then goes to the delegate as yes or
// no, where a waiting backup would have led to closeWhileBackup, and one prompt serves both the
// failed and the successful try.
TEST_F(PasswordScreenControllerTest, WithoutAWaitingBackupTheDelegateHearsTheResult) {
    LockedDrive locked;
    open(locked.device());
    PasswordScreenController* prompt = m_prompt;

    type("wrong");
    prompt->okBtn()->click();
    EXPECT_EQ(m_root.calls, (std::vector<std::string>{"isAuthenticated:NO"}));
    EXPECT_EQ(m_alerts.recorder->alerts().size(), 1u);
    EXPECT_FALSE(locked.device()->authenticated());
    EXPECT_FALSE(prompt->isFinished());
    EXPECT_TRUE(m_answers.empty());

    type(kPassword);
    prompt->okBtn()->click();
    EXPECT_EQ(m_root.calls, (std::vector<std::string>{"isAuthenticated:NO", "isAuthenticated:YES"}));
    EXPECT_TRUE(locked.device()->authenticated());
    EXPECT_EQ(locked.device()->password(), kPassword);
    EXPECT_EQ(locked.device()->aKEK(), KTSecurity::sharedInstance().generateKey(kPassword, 256, 0));
    EXPECT_FALSE(prompt->hasDismissTimer());
    // Ended once: a later click or close changes nothing.
    EXPECT_EQ(answersBy(prompt), 1u);
    // The prompt may still be used here: the delegate has only asked for its deletion, and that is
    // not carried out before promptReleased() below.
    prompt->dontBackupBtn()->click();
    prompt->windowShouldClose();
    EXPECT_EQ(answersBy(prompt), 1u);
    EXPECT_EQ(m_root.calls.size(), 2u);
    EXPECT_TRUE(promptReleased());

    // A key store that is missing makes every password wrong.
    Drive bare;
    bare.device->setMode(false);
    open(bare.device);
    type(kPassword);
    m_prompt->okBtn()->click();
    // The two results of the first prompt are still in the list, so only the last entry belongs to
    // this one.
    EXPECT_EQ(m_root.calls.back(), "isAuthenticated:NO");
    EXPECT_FALSE(bare.device->authenticated());
}

// Ten changes 100 ms apart take about 1 s against an idle time of 400 ms. If a change did not
// restart the count, the prompt would close around the fourth one.
TEST_F(PasswordScreenControllerTest, TypingKeepsThePromptOpenAndSilenceClosesIt) {
    m_timings.idle = 400ms;
    LockedDrive locked;
    open(locked.device());
    PasswordScreenController* prompt = m_prompt;
    const void* identity = prompt;

    // A keystroke every 100 ms for well over the idle time.
    std::string typed;
    for (int i = 0; i < 10; ++i) {
        // The text grows each time because setting the same text again is no change for the field.
        typed += 'x';
        type(typed);
        apptest::pumpFor(100ms);
    }
    ASSERT_FALSE(m_prompt.isNull());
    EXPECT_TRUE(m_root.calls.empty());

    // Then silence: the prompt closes itself once.
    ASSERT_TRUE(apptest::waitUntil([this] { return !m_root.calls.empty(); }, 5000ms));
    EXPECT_EQ(m_root.calls, (std::vector<std::string>{"shouldDismiss:YES"}));
    EXPECT_EQ(answersBy(identity), 1u);
    EXPECT_FALSE(locked.device()->authenticated());
    EXPECT_TRUE(promptReleased());
}

TEST_F(PasswordScreenControllerTest, LabelsHoverAndPlacement) {
    auto device = std::make_shared<KTDeviceSettings>();
    device->setMountPoint(std::string("/media/someone/backup"));
    device->setMode(false);
    QWidget mainWindow;
    mainWindow.setGeometry(100, 100, 780, 520);
    mainWindow.show();
    open(device);
    PasswordScreenController* prompt = m_prompt;

    std::string request = KTLanguage::localizedString("LockModePasswordForm_lblEnterPassword").value_or("");
    // The replacement below depends on this: with no placeholder found, find() returns npos and
    // replace() would throw.
    ASSERT_NE(request.find("{0}"), std::string::npos);
    // The prompt names the drive by the last part of its mount point in capitals, so
    // "/media/someone/backup" appears as "BACKUP".
    request.replace(request.find("{0}"), 3, "BACKUP");
    EXPECT_EQ(prompt->infoText()->text().toStdString(), request);
    EXPECT_EQ(prompt->outlet_dontBackupText()->text().toStdString(),
              KTLanguage::localizedString("LockModePasswordForm_lnkNoBackup").value_or("?"));
    EXPECT_EQ(prompt->outlet_OkButtonText()->text().toStdString(),
              KTLanguage::localizedString("LockModePasswordForm_Ok_Text").value_or("?"));
    EXPECT_EQ(prompt->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(prompt->trackingMouseOverArea()->property("tag").toInt(), PasswordScreenController::kHoverAreaTag);
    EXPECT_EQ(prompt->window()->palette().color(QPalette::Window), QColor(Qt::white));

    const QImage normal = AppImages::pixmap("RoundButton.png").toImage();
    const QImage hover = AppImages::pixmap("RoundButton_Hover.png").toImage();
    ASSERT_FALSE(normal.isNull());
    ASSERT_FALSE(hover.isNull());
    // With two equal images the hover checks below would pass without proving that the picture
    // changes.
    ASSERT_NE(normal, hover);
    EXPECT_EQ(prompt->roundBtnImg()->pixmap().toImage(), normal);
    QEvent enter(QEvent::Enter);
    // sendEvent delivers before it returns, so the picture can be compared on the next line
    // without waiting.
    QCoreApplication::sendEvent(prompt->trackingMouseOverArea(), &enter);
    EXPECT_EQ(prompt->roundBtnImg()->pixmap().toImage(), hover);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(prompt->trackingMouseOverArea(), &leave);
    EXPECT_EQ(prompt->roundBtnImg()->pixmap().toImage(), normal);

    // Placed over the main window, and it stays there.
    prompt->placeOver(&mainWindow);
    const QPoint anchored = prompt->window()->pos();
    // Moves the window away as a user would by dragging it; the short pump then gives the prompt
    // time to put it back.
    prompt->window()->move(anchored + QPoint(40, 25));
    apptest::pumpFor(50ms);
    EXPECT_EQ(prompt->window()->pos(), anchored);
    apptest::saveScreenshot(prompt->window(), "PasswordScreenController_backup");
}

}  // namespace

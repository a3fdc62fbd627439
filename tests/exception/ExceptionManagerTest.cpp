/*
 * Checks how exceptions are turned into log entries, symbolised stack traces and alerts. The usual
 * path is a PlatformException as the cause, wrapped in a KTRVNSException with a message and a
 * code, then handed to an ExceptionManager; the results are read back from the log file, the
 * captured console and the requests noted by the fixture's presenter. Together the tests pin the
 * order of publishing: log the entry, replace the message with the alert text, show the alert,
 * then ask to quit if told to. Tool, recording and quit handler are swapped through scoped seams
 * that must be put back before the base fixture is torn down.
 */
#include "exception/ExceptionManager.h"
#include "exception/KTRVNSException.h"
#include "ExceptionSeams.h"
#include "ExceptionTestFixture.h"
#include "platform/PlatformException.h"
#include "platform/StackSymbolizer.h"
#include "PlatformSeams.h"

#include <sys/stat.h>
#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

// Must stay out of line: the stack trace test expects this function's name in the first frame, and
// an inlined copy would have no frame of its own.
__attribute__((noinline)) PlatformException exceptionManagerTestFailingOperation() {
    PlatformException e("Failure", std::string("the drive went away"));
    // Leaves work to do after the constructor call, so that call cannot become a tail call that
    // drops this function's frame before the trace is taken.
    asm volatile("" ::: "memory");
    return e;
}

namespace {
class ExceptionManagerTest : public ExceptionTestFixture {
protected:
    // The seams go first because members of this class would otherwise outlive the base TearDown
    // and be put back only when the fixture object is destroyed.
    void TearDown() override {
        m_quitRequestHandlerSeam.reset();
        m_symbolizerToolSeam.reset();
        m_stackTraceRecordingSeam.reset();
        ExceptionTestFixture::TearDown();
    }

    // Puts line breaks between frames only, as the log does: "a" and "b" give "a\nb", and no
    // frames give an empty text.
    static std::string joined(const std::vector<std::string>& frames) {
        std::string text;
        for (std::size_t i = 0; i < frames.size(); ++i) text += (i ? "\n" : "") + frames[i];
        return text;
    }
    std::string dateAndSeparator() const {
        return std::string("\n\n Date and time is ") + kPinnedDateText + kSeparator;
    }

    // A stand-in symboliser that only notes that it ran.
    fs::path installRecordingTool() {
        // Returns the path of the marker the script creates, not of the script. The script has to
        // be executable, or a missing marker would prove nothing about whether the manager tried
        // to run it.
        auto script = m_dir / "tool";
        writeTextFile(script, "#!/bin/sh\ntouch '" + (m_dir / "ran").string() + "'\n");
        ::chmod(script.c_str(), 0755);
        m_symbolizerToolSeam.emplace(script.string());
        return m_dir / "ran";
    }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedPreferredLanguage> m_preferredLanguageSeam;
    std::optional<ScopedQuitRequestHandler> m_quitRequestHandlerSeam;
    std::optional<ScopedStackTraceRecording> m_stackTraceRecordingSeam;
    std::optional<ScopedSymbolizerTool> m_symbolizerToolSeam;
};
}  // namespace

// The inner exception has user info but no stack trace entry, hence "(null)" in the third part.
// The wrapper's own frames follow the extra information without a line break.
TEST_F(ExceptionManagerTest, EntryWithReasonAndUserInfoHasAllEightParts) {
    PlatformException inner("SettingsFailure", std::string("no such key"),
                            PlatformException::UserInfo{{"file", "Device_config.xml"}});
    KTRVNSException e("Could not read the settings", &inner, 9);
    // With no frames, joined() would be empty and the comparison below would no longer show that
    // frames are logged.
    ASSERT_FALSE(e.callStackSymbols().empty());
    ExceptionManager().logException(e);
    EXPECT_EQ(logText(),
              "\n\n Exception Message SettingsFailure"
              "\n\n Exception Inner Message no such key"
              "\n\n Exception inner Inner Message (null)"
              "\n\n Published Message Could not read the settings"
              "\n\n Extra Information (null)" +
                  joined(e.callStackSymbols()) +
                  "\n\n Date and time is Mar 05, 2021 14 07 09"
                  "\n\n -----------------------*********************-------------------------- \n\n\n");
}

// Without a reason and user info, both inner lines and the wrapper's frames drop out of the entry;
// the message to log fills the extra information.
TEST_F(ExceptionManagerTest, EntryWithoutReasonOrUserInfoHasTheShortForm) {
    PlatformException inner("Plain");
    KTRVNSException e("Something failed", &inner, 14);
    e.setMessageToLog("while starting");
    ExceptionManager().logException(e);
    EXPECT_EQ(logText(),
              "\n\n Exception Message Plain"
              "\n\n Published Message Something failed"
              "\n\n Extra Information while starting" +
                  dateAndSeparator());
}

TEST_F(ExceptionManagerTest, AbsentTextsReadNullInParentheses) {
    KTRVNSException e(std::nullopt, nullptr, 15);
    ExceptionManager().logException(e);
    EXPECT_EQ(logText(),
              "\n\n Exception Message (null)"
              "\n\n Published Message (null)"
              "\n\n Extra Information (null)" +
                  dateAndSeparator());
}

// The text already in the file must survive, which shows that entries are appended. Each entry
// brings its own leading blank line, so nothing is added between them.
TEST_F(ExceptionManagerTest, TwoExceptionsGiveTwoEntriesAndNothingIsShortened) {
    writeTextFile(logPath(), "kept");
    PlatformException first("First");
    PlatformException second("Second");
    ExceptionManager manager;
    manager.logException(KTRVNSException("one", &first, 12));
    manager.logException(KTRVNSException("two", &second, 12));
    EXPECT_EQ(logText(),
              "kept"
              "\n\n Exception Message First\n\n Published Message one\n\n Extra Information (null)" +
                  dateAndSeparator() +
                  "\n\n Exception Message Second\n\n Published Message two\n\n Extra Information (null)" +
                  dateAndSeparator());
}

TEST_F(ExceptionManagerTest, EntryCarriesTheSymbolisedStackTraceOfTheInnerException) {
    m_stackTraceRecordingSeam.emplace(true);
    PlatformException inner = exceptionManagerTestFailingOperation();
    // emplace destroys the earlier seam, restoring its value, before it makes the new one, so the
    // two never overlap. Recording is on only while the inner exception is made.
    m_stackTraceRecordingSeam.emplace(false);
    KTRVNSException e("Backup failed", &inner, 15);
    ExceptionManager().logException(e);

    std::string text = logText();
    const std::string head =
        "\n\n Exception Message Failure\n\n Exception Inner Message the drive went away"
        "\n\n Exception inner Inner Message      1\texceptionManagerTestFailingOperation()";
    // Searching backwards from position 0 can match only at the very start. The rest of the trace
    // depends on the build and machine, so it is searched for fragments instead of compared whole.
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_NE(text.find("(ExceptionManagerTest.cpp:"), std::string::npos) << text;
    EXPECT_NE(text.find("\n\n Published Message Backup failed\n\n Extra Information (null)"), std::string::npos);
    EXPECT_TRUE(consoleHas("An exception of type Failure occured.\nthe drive went away"));
    EXPECT_TRUE(consoleHas("Stack trace:"));
}

TEST_F(ExceptionManagerTest, StackTraceIsNullWithoutAnEntryAndRunsNoCommand) {
    auto ran = installRecordingTool();
    ExceptionManager manager;
    PlatformException noInfo("Failure", std::string("r"));
    PlatformException otherInfo("Failure", std::string("r"), PlatformException::UserInfo{{"k", "v"}});
    // The right key with five addresses followed by shell text: the entry is refused as a whole,
    // not cut down to its readable part, and the tool is never started.
    PlatformException badEntry(
        "Failure", std::string("r"),
        PlatformException::UserInfo{{PlatformException::kStackTraceKey, "0x1  0x2  0x3  0x4  0x5  ; touch /tmp/x"}});
    EXPECT_FALSE(manager.stackTrace(noInfo));
    EXPECT_FALSE(manager.stackTrace(otherInfo));
    EXPECT_FALSE(manager.stackTrace(badEntry));
    EXPECT_FALSE(fs::exists(ran));
    EXPECT_FALSE(consoleHas("Stack trace:"));
}

TEST_F(ExceptionManagerTest, StackTraceIsNullWhenTheSymboliserCannotRun) {
    m_symbolizerToolSeam.emplace((m_dir / "missing-tool").string());
    // Recording gives the exception a real trace entry; without one the result would be null
    // anyway and the missing tool would go untested.
    m_stackTraceRecordingSeam.emplace(true);
    PlatformException e = exceptionManagerTestFailingOperation();
    m_stackTraceRecordingSeam.emplace(false);
    EXPECT_FALSE(ExceptionManager().stackTrace(e));
}

TEST_F(ExceptionManagerTest, PublishLogsThenShowsTheAlertTextOfTheCode) {
    PlatformException inner("DeviceFailure", std::string("unmounted"));
    KTRVNSException e("Could not prepare the drive", &inner, 12);
    ExceptionManager().publishException(e, "de");

    // Stops the test here if no alert came, since the reference below needs a first element.
    ASSERT_EQ(m_presenter->requests.size(), 1u);
    const AlertRequest& alert = m_presenter->requests[0];
    EXPECT_EQ(alert.iconName, "MAC_60-WITH-SHADE-1.png");
    EXPECT_EQ(alert.messageText, "Strato Harbor\u2122");
    EXPECT_EQ(alert.informativeText, "The drive could not be used.");
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
    // Publishing changes the caller's exception: its message becomes the alert text. Logging after
    // that step would lose the original wording.
    EXPECT_EQ(e.messageToPublish(), "The drive could not be used.");
    // The entry was written before the message was replaced.
    EXPECT_NE(logText().find("\n\n Published Message Could not prepare the drive\n\n"), std::string::npos);
    EXPECT_EQ(logText().find("The drive could not be used."), std::string::npos);
}

TEST_F(ExceptionManagerTest, AlertTextsFallBackToKeysAndCodesWithoutKeysShowNoText) {
    writeTextFile(m_dir / "app/Resources/English.lproj/Localizable.strings", "\"DEVICE_ERROR\" = \"Drive!\";\n");
    // The strings file was just rewritten, and a table cached from the earlier contents would hide
    // the change.
    StringsTable::clearCache();
    m_preferredLanguageSeam.emplace("English");

    KTRVNSException withKey("m", nullptr, 21);
    KTRVNSException withoutKey("m", nullptr, 5);
    ExceptionManager manager;
    manager.publishException(withKey, "en");
    manager.publishException(withoutKey, "en");
    ASSERT_EQ(m_presenter->requests.size(), 2u);
    // Code 21 has a key that the new file lacks, so the key itself is shown, as for the button.
    // Code 5 has no key: the alert text is empty and the original "m" is cleared.
    EXPECT_EQ(m_presenter->requests[0].informativeText, "DEVICE_WRITE_ERROR");
    EXPECT_EQ(m_presenter->requests[0].buttons, std::vector<std::string>{"GmailSetting_btnOkBackupData_Text"});
    EXPECT_EQ(m_presenter->requests[1].informativeText, "");
    EXPECT_FALSE(withoutKey.messageToPublish());
}

TEST_F(ExceptionManagerTest, PublishFromAWorkerShowsTheAlertOnTheMainThreadAndWaits) {
    auto* loop = dynamic_cast<PlainMainThread*>(&MainThread::instance());
    ASSERT_NE(loop, nullptr);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> alertsSeenByWorker{0};
    std::thread worker([&] {
        KTRVNSException e("Backup failed", nullptr, 15);
        ExceptionManager().publishException(e, "en");
        // The presenter's list is filled on the main thread, so the worker reads it under the
        // lock. Finding one request right after publishing returns shows that the call waited for
        // the alert.
        std::lock_guard<std::mutex> lock(m_presenter->mutex);
        alertsSeenByWorker = m_presenter->requests.size();
        done = true;
    });
    // The worker is blocked until the main thread shows its alert, so this thread must run the
    // loop before joining; joining first would leave both waiting on each other.
    EXPECT_TRUE(loop->runUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    worker.join();
    EXPECT_EQ(alertsSeenByWorker.load(), 1u);
    ASSERT_EQ(m_presenter->shownOnMainThread.size(), 1u);
    EXPECT_TRUE(m_presenter->shownOnMainThread[0]);
}

// Only the KTRVNSException type is handled; for a plain PlatformException not even an empty log
// file is created.
TEST_F(ExceptionManagerTest, OtherExceptionsAreNeitherLoggedNorShown) {
    PlatformException plain("Plain", std::string("r"));
    ExceptionManager manager;
    manager.publishException(plain, "en");
    manager.logException(plain);
    EXPECT_TRUE(m_presenter->requests.empty());
    EXPECT_FALSE(fs::exists(logPath()));
}

TEST_F(ExceptionManagerTest, OnlyTheShouldExitFormAsksTheApplicationToQuit) {
    int quitRequests = 0;
    std::size_t alertsBeforeQuit = 0;
    m_quitRequestHandlerSeam.emplace([&] {
        ++quitRequests;
        alertsBeforeQuit = m_presenter->requests.size();
    });
    ExceptionManager manager;
    manager.publishException(KTRVNSException("m", nullptr, 14), "en");
    // The temporary pointer lives until the end of the full expression, so the exception outlasts
    // the call.
    manager.publishExceptionCultureShouldExit(*std::make_unique<KTRVNSException>("m", nullptr, 14), "en", false);
    EXPECT_EQ(quitRequests, 0);
    KTRVNSException e("m", nullptr, 14);
    manager.publishExceptionCultureShouldExit(e, "en", true);
    EXPECT_EQ(quitRequests, 1);
    // Two alerts came from the calls that do not quit and one from the last, so a count of 3
    // inside the handler shows that the alert precedes the quit request.
    EXPECT_EQ(alertsBeforeQuit, 3u);
}

// A failing alert must not throw to the caller, and it also skips the quit request although true
// was passed, because quitting comes after showing.
TEST_F(ExceptionManagerTest, FailureWhileShowingEndsPublishingSilently) {
    int quitRequests = 0;
    m_quitRequestHandlerSeam.emplace([&] { ++quitRequests; });
    m_presenter->failWith = "no display";
    KTRVNSException e("original", nullptr, 12);
    EXPECT_NO_THROW(ExceptionManager().publishExceptionCultureShouldExit(e, "en", true));
    EXPECT_EQ(quitRequests, 0);
    // What was done before the failure stays done.
    EXPECT_NE(logText().find("Published Message original"), std::string::npos);
    EXPECT_EQ(e.messageToPublish(), "The drive could not be used.");
}

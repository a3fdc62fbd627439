/*
 * Swaps process-wide settings for scoped overrides before each test and undoes them afterwards, so
 * that tests in one binary don't see each other's state. Whatever the code under test logs ends up
 * below a temporary directory and is read back with logText, while console lines and alert
 * requests are collected in memory. Both collections are filled under a mutex because the tests
 * also run code on other threads. A derived fixture that overrides TearDown has to call this one,
 * or the environment variable keeps pointing at the test's folder.
 */
#pragma once
// Shared set-up of the exception library's tests: a private state folder
// for the error log, a resources folder with known strings tables, a pinned
// clock, locale and time zone for the entries' date line, captured console
// lines and a recording alert presenter.
#include "exception/KTRVLogger.h"
#include "platform/AlertPresenter.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "platform/MainThread.h"
#include "platform/StringsTable.h"
#include "PlatformSeams.h"
#include "TempDir.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class RecordingAlertPresenter : public AlertPresenter {
public:
    // Records first and throws afterwards, so an alert that is made to fail still appears in
    // requests. The two vectors grow together, which lets one index describe one alert.
    int runModal(const AlertRequest& request) override {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(request);
        shownOnMainThread.push_back(MainThread::instance().isMainThread());
        if (failWith) throw std::runtime_error(*failWith);
        return 0;
    }
    std::mutex mutex;
    std::vector<AlertRequest> requests;
    std::vector<bool> shownOnMainThread;
    std::optional<std::string> failWith;
};

class ExceptionTestFixture : public ::testing::Test {
protected:
    // 5 March 2021, 14:07:09 UTC.
    static SHDate pinnedTime() {
        using namespace std::chrono;
        // sys_days counts in UTC, so the instant is the same whatever zone the machine is set to.
        return time_point_cast<milliseconds>(sys_days{year{2021} / 3 / 5} + hours{14} + minutes{7} + seconds{9});
    }
    // Matches pinnedTime only under the en_US and UTC overrides of SetUp, and has to change
    // together with it.
    static constexpr const char* kPinnedDateText = "Mar 05, 2021 14 07 09";
    static constexpr const char* kSeparator =
        "\n\n -----------------------*********************-------------------------- \n\n\n";

    void SetUp() override {
        // The value is copied at once because the setenv below may invalidate the pointer. An
        // unset variable stays nullopt, so TearDown can tell it from one set to an empty string.
        const char* state = std::getenv("XDG_STATE_HOME");
        if (state) m_savedStateHome = state;
        setStateHome(m_dir / "state");

        m_savedAppDir = AppPaths::applicationDir();
        m_applicationDirSeam.emplace(m_dir / "app");
        writeTextFile(m_dir / "app/Resources/English.lproj/Localizable.strings",
                      "\"DEVICE_ERROR\" = \"The drive could not be used.\";\n"
                      "\"UNABLE_TO_BACKUP\" = \"The backup could not be done.\";\n"
                      "\"GmailSetting_btnOkBackupData_Text\" = \"OK\";\n");
        writeTextFile(m_dir / "app/Resources/English.lproj/eng.strings", "\"DEVICE_ERROR\" = \"Device error: \";\n");
        // Cleared once the files are in place, so that a table loaded by an earlier test isn't
        // used instead of them.
        StringsTable::clearCache();
        m_preferredLanguageSeam.emplace("English");

        m_pinnedTime.emplace(pinnedTime());
        m_defaultLocaleSeam.emplace("en_US");
        m_defaultTimeZoneSeam.emplace("UTC");

        m_consoleSinkSeam.emplace([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_consoleMutex);
            m_console.push_back(line);
        });
        m_presenter = std::make_shared<RecordingAlertPresenter>();
        m_alertPresenterSeam.emplace(m_presenter);
    }

    void TearDown() override {
        m_alertPresenterSeam.reset();
        // The sink's lambda holds this, so it is taken out while the mutex and the vector it uses
        // still exist.
        m_consoleSinkSeam.reset();
        m_pinnedTime.reset();
        m_defaultLocaleSeam.reset();
        m_defaultTimeZoneSeam.reset();
        m_preferredLanguageSeam.reset();
        m_applicationDirSeam.reset();
        StringsTable::clearCache();
        if (m_savedStateHome)
            setenv("XDG_STATE_HOME", m_savedStateHome->c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }

    void setStateHome(const std::filesystem::path& dir) { setenv("XDG_STATE_HOME", dir.c_str(), 1); }

    // Fixed to the folder chosen in SetUp; it doesn't follow a later setStateHome with another
    // folder.
    std::filesystem::path logPath() const { return m_dir / "state/Stratoharbor/KTRVException.log"; }
    std::string logText() const { return readTextFile(logPath()); }

    bool consoleHas(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_consoleMutex);
        for (const auto& l : m_console)
            if (l == line) return true;
        return false;
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // printing.
    std::vector<std::string> consoleLines() {
        std::lock_guard<std::mutex> lock(m_consoleMutex);
        return m_console;
    }

    // Declared first and therefore destroyed last, after the seams that refer to folders inside
    // it.
    TempDir m_dir;
    std::shared_ptr<RecordingAlertPresenter> m_presenter;

private:
    std::optional<std::string> m_savedStateHome;
    std::optional<PinnedWallTime> m_pinnedTime;
    std::filesystem::path m_savedAppDir;
    std::mutex m_consoleMutex;
    std::vector<std::string> m_console;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedAlertPresenter> m_alertPresenterSeam;
    std::optional<ScopedApplicationDir> m_applicationDirSeam;
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedDefaultLocale> m_defaultLocaleSeam;
    std::optional<ScopedDefaultTimeZone> m_defaultTimeZoneSeam;
    std::optional<ScopedPreferredLanguage> m_preferredLanguageSeam;
};

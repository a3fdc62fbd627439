#pragma once
// Shared set-up of the settings-file tests (hostcommon and device): a
// private state folder for the error log, a pinned locale and time zone, a
// quiet console, a recording alert presenter, and a folder that even root
// cannot write to.
#include "platform/AlertPresenter.h"
#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "platform/MainThread.h"
#include "PlatformSeams.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class XMLParserAlertRecorder : public AlertPresenter {
public:
    int runModal(const AlertRequest& request) override {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(request);
        return 0;
    }
    std::vector<AlertRequest> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }
    std::mutex mutex;
    std::vector<AlertRequest> requests;
};

// Makes a folder read-only for the calling thread for the object's life.
// Permission bits do not stop root, so a root process also drops its
// "override file permissions" capability from this thread meanwhile.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder) : m_folder(std::move(folder)) {
        ::chmod(m_folder.c_str(), 0555);
        if (::geteuid() == 0) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            if (::syscall(SYS_capget, &header, m_saved) == 0) {
                __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
                reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
                m_dropped = ::syscall(SYS_capset, &header, reduced) == 0;
            }
        }
    }
    ~ReadOnlyFolder() {
        if (m_dropped) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            ::syscall(SYS_capset, &header, m_saved);
        }
        ::chmod(m_folder.c_str(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    // Whether writing into the folder really fails here (a probe file).
    bool effective() const {
        auto probe = m_folder / ".probe";
        int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) return true;
        ::close(fd);
        ::unlink(probe.c_str());
        return false;
    }

private:
    std::filesystem::path m_folder;
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

#define SKIP_UNLESS_READ_ONLY(guard) \
    if (!(guard).effective()) GTEST_SKIP() << "this environment cannot make a folder read-only"

class XMLParserTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* state = std::getenv("XDG_STATE_HOME")) m_savedStateHome = state;
        setenv("XDG_STATE_HOME", (m_home / "state").c_str(), 1);
        m_defaultLocaleSeam.emplace("en_US");
        m_defaultTimeZoneSeam.emplace("America/New_York");
        m_consoleSinkSeam.emplace([](const std::string&) {});
        m_alerts = std::make_shared<XMLParserAlertRecorder>();
        m_alertPresenterSeam.emplace(m_alerts);
    }

    void TearDown() override {
        m_alertPresenterSeam.reset();
        m_consoleSinkSeam.reset();
        m_defaultLocaleSeam.reset();
        m_defaultTimeZoneSeam.reset();
        if (m_savedStateHome)
            setenv("XDG_STATE_HOME", m_savedStateHome->c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }

    std::string errorLog() const { return readTextFile(m_home / "state/Stratoharbor/KTRVException.log"); }
    std::vector<AlertRequest> alerts() { return m_alerts->all(); }

    static std::string bytesOf(const std::filesystem::path& file) { return readTextFile(file); }

    // The names of everything in a folder (not below it).
    static std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir m_home;
    std::shared_ptr<XMLParserAlertRecorder> m_alerts;

private:
    std::optional<std::string> m_savedStateHome;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedAlertPresenter> m_alertPresenterSeam;
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
    std::optional<ScopedDefaultLocale> m_defaultLocaleSeam;
    std::optional<ScopedDefaultTimeZone> m_defaultTimeZoneSeam;
};

// The application itself, started offscreen with its own user folders and
// sent SIGSEGV: its next start (here, the crash manager over the same
// folders) leaves a readable report.
#include "CrashSupport.h"
#include "platform/AppPaths.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {
// Prepares strings, environment and arguments before fork(), so the child has little left to do
// but system calls. The environment replaces the inherited one, which keeps the application out of
// the real user's folders. Returns -1 if fork() fails.
pid_t startApplication(const std::filesystem::path& exe, const std::filesystem::path& home) {
    std::vector<std::string> env = {"HOME=" + home.string(),
                                    "XDG_CONFIG_HOME=" + (home / "config").string(),
                                    "XDG_STATE_HOME=" + (home / "state").string(),
                                    "XDG_CACHE_HOME=" + (home / "cache").string(),
                                    "XDG_RUNTIME_DIR=" + (home / "run").string(),
                                    "QT_QPA_PLATFORM=offscreen",
                                    "PATH=/usr/bin:/bin"};
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    // These pointers refer to the strings in env, which must not change or go away before
    // execve(). The null pointer ends the list, as execve() requires.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    const std::string log = (home / "app.log").string();
    pid_t pid = fork();
    if (pid == 0) {
        // The crash is deliberate, so no core file should be left behind.
        struct rlimit noCore {
            0, 0
        };
        setrlimit(RLIMIT_CORE, &noCore);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            // Standard output and error must point at the log before descriptors from 3 up are
            // closed, since that also closes `out`.
            dup2(out, 1);
            dup2(out, 2);
        }
        ::close_range(3, ~0U, 0);
        execve(argv[0], argv, envp.data());
        // Reached when execve() fails. _exit() keeps the child from running the test process's
        // exit handlers or flushing its copied buffers.
        _exit(127);
    }
    return pid;
}
}  // namespace

TEST(IntegrationAppCrashTest, TheApplicationSentSigsegvLeavesAReadableReportAfterItsNextStart) {
    const auto exe = AppPaths::applicationDir() / "bin" / "stratoharbor";
    ASSERT_TRUE(std::filesystem::exists(exe)) << exe;
    CrashLauncher launch;
    pid_t pid = startApplication(exe, launch.home.path());
    ASSERT_GT(pid, 0);
    // The crash reporter is enabled once its folder exists; the handlers go
    // in right after it is made.
    const auto reporterDir = launch.reporterFile().parent_path();
    bool ready = false;
    // Waits at most 300 times 100 ms, about 30 seconds.
    for (int i = 0; i < 300 && !ready; ++i) {
        ready = std::filesystem::exists(reporterDir) && std::filesystem::exists(launch.crashesDir());
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Sent even if the folders didn't appear, so that the child ends and is reaped before an
    // assertion can leave the test.
    kill(pid, SIGSEGV);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    ASSERT_TRUE(ready) << readTextFile(launch.home / "app.log");
    // The process must still die of the signal itself; an exit with a status code would not count.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    ASSERT_TRUE(std::filesystem::exists(launch.reporterFile())) << readTextFile(launch.home / "app.log");
    EXPECT_EQ(std::filesystem::status(launch.crashesDir()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // The next start, with the application's own user defaults.
    auto setup = launch.setup();
    // The application keeps its defaults in a folder of its own below config, not in the file the
    // launcher uses.
    setup.defaults = std::make_shared<UserDefaults>(launch.home / "config" / "Stratoharbor" / "UserDefaults.xml");
    // Replaces the launcher's made-up version, because internal_version is compared with the
    // version the application was built with.
    setup.app.shortVersion = SH_APP_VERSION;
    QMCrashManager manager(setup);
    EXPECT_TRUE(manager.didCrashInLastSession());
    auto stored = launch.storedReports();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(std::filesystem::status(stored[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto json = parseJson(gunzipFile(stored[0]));
    auto exception = json->getObject("exception");
    EXPECT_EQ(exception->getValue<std::string>("klass"), "SIGNAL");
    EXPECT_EQ(exception->getValue<std::string>("message"), "SIGSEGV");
    EXPECT_EQ(json->getObject("application_environment")->getValue<std::string>("internal_version"), SH_APP_VERSION);
    auto backtrace = exception->getArray("backtrace");
    ASSERT_TRUE(backtrace);
    int named = 0;
    for (unsigned i = 0; i < backtrace->size(); ++i) {
        const std::string line = backtrace->getElement<std::string>(i);
        // "<n> <image> 0x<ip> <symbol> + <offset>": a name, not the image base.
        auto address = line.find(" 0x", 4);
        // A line with the image base holds a second " 0x" after the address, as in "0x00001100
        // 0x1000 + 256", and isn't counted. "0x00001234 demo(int) + 20" is.
        if (address != std::string::npos && line.compare(address + 1, 2, "0x") == 0 &&
            line.find(" 0x", address + 3) == std::string::npos)
            ++named;
    }
    EXPECT_GT(named, 0);
}

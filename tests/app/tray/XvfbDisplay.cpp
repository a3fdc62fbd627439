/*
 * Runs an Xvfb child process for the lifetime of the object. The constructor finds the program,
 * forks, and reads the display number from a pipe, which doubles as the sign that the server is
 * ready. Failures are not thrown: they leave the name empty and a reason in m_failure.
 */
#include "tray/XvfbDisplay.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Needed because execv does not search PATH. An empty entry, as in "/bin::/usr/bin", stands for
// the current directory.
std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

}  // namespace

XvfbDisplay::XvfbDisplay() {
    const std::string program = findProgram("Xvfb");
    if (program.empty()) {
        m_failure = "Xvfb is not installed (apt-get install xvfb)";
        return;
    }
    int ready[2];
    if (::pipe(ready) != 0) {
        m_failure = "no pipe for Xvfb";
        return;
    }
    // The write end stays open across fork and exec, so the child can use it under the same
    // number.
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
    std::vector<std::string> args = {program, "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(ready[0]);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    if (m_pid < 0) {
        ::close(ready[0]);
        m_failure = "Xvfb could not be started";
        return;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Short polls let the overall limit of 20 seconds be checked while nothing arrives.
        pollfd descriptor{ready[0], POLLIN, 0};
        if (::poll(&descriptor, 1, 100) <= 0) continue;
        char c = 0;
        // Ends the loop at end of file too, which comes when the child dies without writing.
        if (::read(ready[0], &c, 1) != 1) break;
        if (c == '\n') break;
        number += c;
    }
    ::close(ready[0]);
    if (number.empty()) {
        m_failure = "Xvfb did not start";
        return;
    }
    // The bytes "99\n" become ":99".
    m_name = ":" + number;
}

XvfbDisplay::~XvfbDisplay() {
    // Without a child m_pid is -1, and kill with -1 would signal every process this user may
    // signal.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
}

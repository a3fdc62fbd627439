#pragma once
#include "common/DriveLock.h"

#include <csignal>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

// Whether a separate program (flock(1), run fresh) could take the lock now.
inline bool freeForAnotherProcess(const std::string& lockFile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("flock", "flock", "--nonblock", "--conflict-exit-code", "75", lockFile.c_str(), "true",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A second writer: a child process that takes a drive lock and keeps it
// until it is killed. held() says whether the child got the lock. Made
// while this process holds no lock (a child shares its parent's).
class ForkedLockHolder {
public:
    explicit ForkedLockHolder(const std::string& lockFile) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            auto lock = DriveLock::tryAcquire(lockFile);
            const char answer = lock ? 'y' : 'n';
            (void)!::write(ready[1], &answer, 1);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char answer = 'n';
        if (m_pid > 0 && ::read(ready[0], &answer, 1) == 1) m_held = answer == 'y';
        ::close(ready[0]);
    }
    ~ForkedLockHolder() { kill(); }
    ForkedLockHolder(const ForkedLockHolder&) = delete;
    ForkedLockHolder& operator=(const ForkedLockHolder&) = delete;

    bool held() const { return m_held; }

    // SIGKILL: the holder gets no chance to let go itself.
    void kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

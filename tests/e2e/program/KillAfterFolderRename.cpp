// Preloaded into the e2e program by the kill tests (LD_PRELOAD): the program
// kills itself (SIGKILL) as soon as the n-th folder rename of its run has
// returned, with n from SH_E2E_KILL_AFTER_FOLDER_RENAME. That is the moment
// between an album's folder moving and its rows following, which no request
// or file the tests can watch from outside marks.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<int> g_folderRenames{0};

int killAt() {
    const char* text = std::getenv("SH_E2E_KILL_AFTER_FOLDER_RENAME");
    return text ? std::atoi(text) : 0;
}

// After a rename that succeeded: counts it when it moved a folder.
void afterRename(int result, int folder, const char* to) {
    if (result != 0) return;
    const int at = killAt();
    if (at <= 0) return;
    struct stat st {};
    if (::fstatat(folder, to, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return;
    if (++g_folderRenames == at) ::raise(SIGKILL);
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
    using Real = int (*)(int, const char*, int, const char*, unsigned int);
    static const Real real = next<Real>("renameat2");
    const int result = real(olddirfd, oldpath, newdirfd, newpath, flags);
    afterRename(result, newdirfd, newpath);
    return result;
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
    using Real = int (*)(int, const char*, int, const char*);
    static const Real real = next<Real>("renameat");
    const int result = real(olddirfd, oldpath, newdirfd, newpath);
    afterRename(result, newdirfd, newpath);
    return result;
}

int rename(const char* oldpath, const char* newpath) {
    using Real = int (*)(const char*, const char*);
    static const Real real = next<Real>("rename");
    const int result = real(oldpath, newpath);
    afterRename(result, AT_FDCWD, newpath);
    return result;
}

}  // extern "C"

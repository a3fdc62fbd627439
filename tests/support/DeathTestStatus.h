#pragma once
// What a death test's child must have ended with, stated so that it holds in
// a plain build and under the sanitizers, and a fault that every build lets
// happen.
#include <sys/mman.h>
#include <sys/wait.h>

#include <functional>

// The process ended through the signal. A sanitizer that takes the signal
// over (AddressSanitizer's handler, to which ours passes it on, or
// ThreadSanitizer's, which delivers signals itself) ends it with its own
// failing exit status instead.
inline std::function<bool(int)> endedBySignal(int sig) {
    return [sig](int status) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return true;
#endif
        return WIFSIGNALED(status) && WTERMSIG(status) == sig;
    };
}

// A store that faults with SIGSEGV in every build: to a page mapped without
// access. (A store through a null pointer is stopped by the undefined
// behaviour check before it faults.)
inline void storeToAForbiddenPage() {
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    int* volatile target = static_cast<int*>(page);
    *target = 1;
}

#pragma once
// How much the heap in use grows while a step is repeated: a step that
// leaves memory behind grows it by about that much each time. It stays 0
// under an allocator that keeps no such count (a sanitizer's, whose leak
// check tells instead).
#include <malloc.h>

#include <cstddef>

inline std::size_t heapInUse() { return mallinfo2().uordblks; }

// The bytes the heap grew over `times` repetitions of the step, after a few
// that fill whatever caches it has.
template <typename Step>
long long heapGrowth(int times, Step step) {
    for (int i = 0; i < 5; ++i) step();
    const std::size_t before = heapInUse();
    for (int i = 0; i < times; ++i) step();
    return static_cast<long long>(heapInUse()) - static_cast<long long>(before);
}

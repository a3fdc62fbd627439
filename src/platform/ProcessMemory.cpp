#include "platform/ProcessMemory.h"

#include <malloc.h>

#include <mutex>

namespace ProcessMemory {

void keepFreedMemoryForReuse() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Setting either one fixes both: the allocator then stops moving them
        // with the sizes it sees.
        mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    });
}

}  // namespace ProcessMemory

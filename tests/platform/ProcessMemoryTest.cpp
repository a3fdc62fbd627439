#include "platform/ProcessMemory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer allocator's figures (its public allocator interface; GCC
// ships no header for it).
extern "C" {
std::size_t __sanitizer_get_heap_size();
std::size_t __sanitizer_get_current_allocated_bytes();
int __sanitizer_get_ownership(const volatile void* p);
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace {
constexpr std::size_t kSize = 4 * 1024 * 1024;
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer its own allocator serves every block and takes no
// tuning. What the tuning is for holds there all the same: a freed block's
// memory stays with the process (the sanitizer keeps it in quarantine)
// instead of going back to the system at the free.
TEST(ProcessMemoryTest, LargeBlocksComeFromTheHeapAndStayThereOnceFreed) {
    ProcessMemory::keepFreedMemoryForReuse();
    const std::size_t heapBefore = __sanitizer_get_heap_size();
    auto* block = static_cast<char*>(std::malloc(kSize));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kSize);
    EXPECT_TRUE(__sanitizer_get_ownership(block));
    EXPECT_EQ(__sanitizer_get_allocated_size(block), kSize);
    const std::size_t heapWithBlock = __sanitizer_get_heap_size();
    EXPECT_GE(heapWithBlock, heapBefore + kSize);
    const std::size_t allocatedWithBlock = __sanitizer_get_current_allocated_bytes();
    std::free(block);
    // No longer allocated, yet still held.
    EXPECT_LE(__sanitizer_get_current_allocated_bytes() + kSize, allocatedWithBlock);
    EXPECT_GE(__sanitizer_get_heap_size(), heapWithBlock);
}
#else
// Each test runs in a process of its own: nothing has tuned the allocator yet.
TEST(ProcessMemoryTest, LargeBlocksComeFromTheHeapAndStayThereOnceFreed) {
    ProcessMemory::keepFreedMemoryForReuse();
    const auto mappedBefore = mallinfo2().hblks;
    auto* block = static_cast<char*>(std::malloc(kSize));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kSize);
    // By default a block this large is mapped on its own and unmapped when freed.
    EXPECT_EQ(mallinfo2().hblks, mappedBefore);
    std::free(block);
    // By default the heap's free top beyond 128 KiB goes back to the system.
    EXPECT_GE(mallinfo2().keepcost, kSize);
}
#endif

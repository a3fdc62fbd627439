#include "platform/ProcessMemory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

// Each test runs in a process of its own: nothing has tuned the allocator yet.
TEST(ProcessMemoryTest, LargeBlocksComeFromTheHeapAndStayThereOnceFreed) {
    ProcessMemory::keepFreedMemoryForReuse();
    constexpr std::size_t kSize = 4 * 1024 * 1024;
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

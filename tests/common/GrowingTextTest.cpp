// The catalogue's growing text: the bytes stay as appended across the move
// from the heap to mapped pages and every growth after it, and growing a
// large text never holds two copies of it.
#include "common/GrowingText.h"

#include "ProcessStatus.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

TEST(GrowingText, KeepsItsBytesThroughEveryGrowth) {
    GrowingText text;
    std::string expected;
    EXPECT_EQ(text.view(), "");
    // Pieces of every size, past the heap's limit and through many growths
    // of the mapping, a byte zero and high bytes among them.
    for (int i = 0; expected.size() < (std::size_t{3} << 20); ++i) {
        std::string piece(static_cast<std::size_t>((i * 7919) % 70000), static_cast<char>(i % 256));
        piece += std::to_string(i);
        text.append(piece);
        expected += piece;
        ASSERT_EQ(text.size(), expected.size());
    }
    EXPECT_TRUE(text.view() == expected);

    text.insertFront("<head>");
    expected.insert(0, "<head>");
    text.truncate(expected.size() - 5);
    expected.resize(expected.size() - 5);
    text.truncate(expected.size() + 100);  // never longer
    text.append("tail");
    expected += "tail";
    EXPECT_TRUE(text.view() == expected);

    // A copy is its own; a moved-from text is empty and usable.
    GrowingText copy = text;
    copy.append("more");
    EXPECT_TRUE(text.view() == expected);
    EXPECT_TRUE(copy.view() == expected + "more");
    GrowingText moved = std::move(copy);
    EXPECT_EQ(moved.size(), expected.size() + 4);
    EXPECT_TRUE(copy.empty());
    copy.append("again");
    EXPECT_EQ(copy.view(), "again");
    copy = moved;
    EXPECT_TRUE(copy.view() == moved.view());

    GrowingText small;
    small.insertFront("b");
    small.insertFront("a");
    small.append("c");
    EXPECT_EQ(small.view(), "abc");
}

TEST(GrowingText, AppendingALargeTextHoldsItOnce) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
#else
    constexpr std::size_t kBytes = std::size_t{96} << 20;
    const auto figures = measuredInChild([]() -> std::optional<std::pair<long, long> > {
        const std::string entry(500, 'e');
        GrowingText text;
        if (!resetPeakRss()) return std::nullopt;
        const long before = statusKiB("VmRSS");
        while (text.size() < kBytes) text.append(entry);
        const long after = statusKiB("VmHWM");
        if (before <= 0 || after <= 0 || text.view().back() != 'e') return std::nullopt;
        return std::pair<long, long>(after - before, static_cast<long>(text.size() / 1024));
    });
    ASSERT_TRUE(figures);
    const auto [grownKiB, textKiB] = *figures;
    // A doubling string holds its old and its new copy at each growth.
    EXPECT_LT(grownKiB, textKiB + textKiB / 8) << "text of " << textKiB << " KiB";
#endif
}

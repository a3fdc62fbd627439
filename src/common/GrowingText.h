#pragma once
// A text that grows in place. A large text lives in mapped pages that the
// kernel moves to a larger range when it outgrows them (mremap), so growing
// never holds the old and the new copy at once, as a std::string's doubling
// does: a large folder's catalogue would otherwise cost twice its size at
// each growth. A small text lives on the heap.
#include <cstddef>
#include <string_view>

class GrowingText {
public:
    GrowingText() = default;
    GrowingText(const GrowingText& other);
    GrowingText(GrowingText&& other) noexcept;
    GrowingText& operator=(const GrowingText& other);
    GrowingText& operator=(GrowingText&& other) noexcept;
    ~GrowingText();

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    char* data() { return m_data; }
    const char* data() const { return m_data; }
    std::string_view view() const { return std::string_view(m_data ? m_data : "", m_size); }

    // Room for capacity bytes in all; std::bad_alloc when there is none.
    void reserve(std::size_t capacity);
    void append(std::string_view text);
    void insertFront(std::string_view text);
    // Cuts the text to its first size bytes (no longer than it is).
    void truncate(std::size_t size);

private:
    void release() noexcept;
    // Past this the text is mapped: below it a copy costs little and a
    // mapping would cost a page and a system call per small catalogue.
    static constexpr std::size_t kMappedFrom = std::size_t{256} << 10;
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    bool m_mapped = false;
};

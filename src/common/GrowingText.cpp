/*
 * Holds one run of bytes that starts on the heap and changes over to anonymous pages once 256 KiB
 * or more is asked for. append and insertFront get their room from reserve, and release gives it
 * back; m_mapped tells both which allocator owns m_data, so pointer, capacity and flag must change
 * together. The bytes carry no terminating zero, and growth may move them, which ends earlier
 * pointers and views.
 */
#include "common/GrowingText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// With 4096-byte pages, 262145 bytes become 65 pages, 266240 bytes.
std::size_t pageRounded(std::size_t bytes) {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

}  // namespace

GrowingText::GrowingText(const GrowingText& other) {
    reserve(other.m_size);
    append(other.view());
}

GrowingText::GrowingText(GrowingText&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_capacity(std::exchange(other.m_capacity, 0)),
      m_mapped(std::exchange(other.m_mapped, false)) {}

GrowingText& GrowingText::operator=(const GrowingText& other) {
    if (this != &other) {
        // Copying first means a std::bad_alloc leaves this text as it was.
        GrowingText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

GrowingText& GrowingText::operator=(GrowingText&& other) noexcept {
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
        m_mapped = std::exchange(other.m_mapped, false);
    }
    return *this;
}

GrowingText::~GrowingText() { release(); }

void GrowingText::release() noexcept {
    if (!m_data) return;
    // munmap needs the whole mapped length, which is why reserve stores the rounded size as the
    // capacity.
    if (m_mapped)
        ::munmap(m_data, m_capacity);
    else
        std::free(m_data);
    m_data = nullptr;
    m_size = m_capacity = 0;
    m_mapped = false;
}

void GrowingText::reserve(std::size_t capacity) {
    if (capacity <= m_capacity) return;
    // A mapped text never gets here: its capacity is at least kMappedFrom, so a smaller request
    // has already returned.
    if (capacity < kMappedFrom) {
        void* grown = std::realloc(m_data, capacity);
        // A failed realloc leaves the old block valid and still owned by m_data.
        if (!grown) throw std::bad_alloc();
        m_data = static_cast<char*>(grown);
        m_capacity = capacity;
        return;
    }
    const std::size_t mapped = pageRounded(capacity);
    if (m_mapped) {
        void* moved = ::mremap(m_data, m_capacity, mapped, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) throw std::bad_alloc();
        m_data = static_cast<char*>(moved);
    } else {
        // The heap's text is small: copied once into the mapping.
        void* made = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (made == MAP_FAILED) throw std::bad_alloc();
        if (m_size > 0) std::memcpy(made, m_data, m_size);
        std::free(m_data);
        m_data = static_cast<char*>(made);
        m_mapped = true;
    }
    m_capacity = mapped;
}

void GrowingText::append(std::string_view text) {
    if (text.empty()) return;
    if (m_size + text.size() > m_capacity) {
        // Half again: appends cost little each, and a moved mapping copies
        // nothing, so the spare room can stay small.
        reserve(std::max(m_size + text.size(), m_capacity + m_capacity / 2 + 64));
    }
    std::memcpy(m_data + m_size, text.data(), text.size());
    m_size += text.size();
}

void GrowingText::insertFront(std::string_view text) {
    if (text.empty()) return;
    const std::size_t before = m_size;
    reserve(m_size + text.size());
    // Old and new places may overlap, hence memmove, and it must run before the front is
    // overwritten.
    if (before > 0) std::memmove(m_data + text.size(), m_data, before);
    std::memcpy(m_data, text.data(), text.size());
    m_size = before + text.size();
}

// The capacity stays, so later appends reuse the room.
void GrowingText::truncate(std::size_t size) { m_size = std::min(size, m_size); }

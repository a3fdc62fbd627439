#pragma once
// Bytes handed out in pieces, in order, with their size known first: a large
// catalogue and its page are written, compared and hashed without being held
// whole in memory.
#include <cstddef>
#include <functional>
#include <string_view>

struct TextPieces {
    using Put = std::function<void(std::string_view)>;
    std::size_t size = 0;
    std::function<void(const Put&)> each;

    // One piece: the bytes must outlive the pieces.
    static TextPieces of(std::string_view bytes) {
        TextPieces pieces;
        pieces.size = bytes.size();
        pieces.each = [bytes](const Put& put) { put(bytes); };
        return pieces;
    }
};

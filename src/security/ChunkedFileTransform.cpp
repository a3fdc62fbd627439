/*
 * Copies a file through a caller-supplied transform, holding one chunk in memory at a time. Output
 * goes to a randomly named temporary file, and the closing rename is the only step that touches
 * the destination. Each failure after the temporary file is open goes through one cleanup path.
 */
#include "security/ChunkedFileTransform.h"

#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Staying in the destination's folder keeps the later rename within one directory. Each random
// byte yields one hex digit, so "a.txt" becomes something like ".a.txt.3f09bc12.part".
fs::path temporaryBeside(const fs::path& destination) {
    std::string suffix;
    for (auto b : Crypto::randomBytes(8)) suffix += "0123456789abcdef"[b & 0x0f];
    return destination.parent_path() / ("." + destination.filename().string() + "." + suffix + ".part");
}

}  // namespace

FileTransformFailure transformFileInChunks(const fs::path& source, const fs::path& destination,
                                           const ChunkTransform& transform) {
    std::ifstream in(source, std::ios::binary);
    if (!in) return FileTransformFailure::Open;
    const fs::path temp = temporaryBeside(destination);
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return FileTransformFailure::Open;

    auto fail = [&](FileTransformFailure failure) {
        // Closed before removal; the removal's own error is dropped so the caller gets the
        // original failure.
        out.close();
        std::error_code ec;
        fs::remove(temp, ec);
        return failure;
    };

    Crypto::Bytes chunk(kFileTransformChunk);
    for (;;) {
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        // A read error is not the end of the file: stopping there would pass
        // off a truncated output as complete.
        if (in.bad()) return fail(FileTransformFailure::Open);
        if (got > 0) {
            auto transformed = transform(Crypto::Bytes(chunk.begin(), chunk.begin() + got));
            if (!transformed) return fail(FileTransformFailure::Write);
            out.write(reinterpret_cast<const char*>(transformed->data()),
                      static_cast<std::streamsize>(transformed->size()));
            if (!out) return fail(FileTransformFailure::Write);
        }
        // A source of exactly 65536 bytes fills the first read without reaching eof; the second
        // read gets 0 bytes and ends the loop.
        if (in.eof() || got == 0) break;
    }
    // Closing flushes buffered bytes, so a late write error shows only here, before the rename.
    out.close();
    if (!out) return fail(FileTransformFailure::Write);
    std::error_code ec;
    fs::rename(temp, destination, ec);
    if (ec) return fail(FileTransformFailure::Write);
    return FileTransformFailure::None;
}

#pragma once
// The content cipher of one file written in chunks (internal to the Common
// library).
#include "platform/Crypto.h"

#include <cstddef>
#include <cstdint>

#include <openssl/types.h>

namespace DeviceFiles {

constexpr std::size_t kCipherBlock = 16;

// One OpenSSL context carried from chunk to chunk: it chains on and holds the
// plain bytes that do not fill a block yet. Each chunk puts only whole blocks
// on the drive, appended at its end, so the writes stay aligned and nothing
// is written twice; the padded final block follows at the close. The file is
// then the cipher text that encrypting the whole plain text in one piece
// gives. A file left before its close lacks that block, and it is never
// catalogued.
class ChunkCipher {
public:
    // AES-CBC with a key of 16, 24 or 32 bytes; `chain` is the IV or the
    // last cipher block on the drive, `tail` the plain bytes after it.
    ChunkCipher(const Crypto::Bytes& key, const Crypto::Bytes& chain, const Crypto::Bytes& tail);
    ~ChunkCipher();
    ChunkCipher(const ChunkCipher&) = delete;
    ChunkCipher& operator=(const ChunkCipher&) = delete;

    // The whole blocks the held bytes and the chunk fill; the rest is held.
    const Crypto::Bytes& encrypt(const std::uint8_t* data, std::size_t size);
    // The same, added to the end of out.
    void appendEncrypted(Crypto::Bytes& out, const std::uint8_t* data, std::size_t size);
    // The held bytes padded as the final block.
    const Crypto::Bytes& finish();
    bool finished() const { return m_finished; }

private:
    EVP_CIPHER_CTX* m_ctx;
    Crypto::Bytes m_out;
    bool m_finished = false;
};

}  // namespace DeviceFiles

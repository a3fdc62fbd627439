/*
 * Encrypts a stream with AES-CBC piece by piece, continuing from a given chain block and the plain
 * bytes left over before it. Pieces pass through encrypt or appendEncrypted in stream order, then
 * finish writes the last block. encrypt and finish return the same buffer, so each call overwrites
 * the previous result.
 */
#include "common/ChunkCipher.h"

#include "common/DeviceFiles.h"

#include <openssl/evp.h>

namespace DeviceFiles {

ChunkCipher::ChunkCipher(const Crypto::Bytes& key, const Crypto::Bytes& chain, const Crypto::Bytes& tail)
    : m_ctx(EVP_CIPHER_CTX_new()) {
    const EVP_CIPHER* cipher = key.size() == 32   ? EVP_aes_256_cbc()
                               : key.size() == 24 ? EVP_aes_192_cbc()
                               : key.size() == 16 ? EVP_aes_128_cbc()
                                                  : nullptr;
    if (!m_ctx || !cipher || chain.size() != kCipherBlock || tail.size() >= kCipherBlock ||
        EVP_EncryptInit_ex(m_ctx, cipher, nullptr, key.data(), chain.data()) != 1)
        fail("The content cipher failed.");
    // The tail is shorter than a block, so it yields no output yet: after 5 tail bytes, 11 more
    // complete the first 16-byte block.
    encrypt(tail.data(), tail.size());
}

ChunkCipher::~ChunkCipher() { EVP_CIPHER_CTX_free(m_ctx); }

const Crypto::Bytes& ChunkCipher::encrypt(const std::uint8_t* data, std::size_t size) {
    m_out.clear();
    appendEncrypted(m_out, data, size);
    return m_out;
}

void ChunkCipher::appendEncrypted(Crypto::Bytes& out, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t before = out.size();
    // Bytes held from earlier calls can make the output longer than this input, hence the spare
    // block.
    out.resize(before + size + kCipherBlock);
    int written = 0;
    if (EVP_EncryptUpdate(m_ctx, out.data() + before, &written, data, static_cast<int>(size)) != 1) {
        out.resize(before);
        fail("The content cipher failed.");
    }
    out.resize(before + static_cast<std::size_t>(written));
}

const Crypto::Bytes& ChunkCipher::finish() {
    m_out.resize(kCipherBlock);
    int written = 0;
    // Padding always completes exactly one block: 5 held bytes get 11 of padding, none get 16.
    if (EVP_EncryptFinal_ex(m_ctx, m_out.data(), &written) != 1 || written != static_cast<int>(kCipherBlock))
        fail("The content cipher failed.");
    m_finished = true;
    return m_out;
}

}  // namespace DeviceFiles

/*
 * Hashes data with OpenSSL's SHA-1 and builds the keyed HMAC from passes of that same hasher. A
 * message goes through Reset, any number of Update calls and Final, after which GetHash copies the
 * digest out of the object. The HMAC runs this cycle on its own object, so a message begun there
 * earlier is dropped.
 */
#include "HMAC_SHA1.h"

#include <Poco/Exception.h>

#include <openssl/evp.h>

#include <cstring>

namespace Kelvoda_Plugin_Twitter {

struct CSHA1::State {
    EVP_MD_CTX* context = nullptr;
};

CSHA1::CSHA1() : m_state(new State) {
    m_state->context = EVP_MD_CTX_new();
    if (m_state->context == nullptr) {
        delete m_state;
        throw Poco::OutOfMemoryException("SHA-1 context");
    }
    Reset();
}

CSHA1::~CSHA1() {
    EVP_MD_CTX_free(m_state->context);
    delete m_state;
}

void CSHA1::Reset() {
    if (EVP_DigestInit_ex(m_state->context, EVP_sha1(), nullptr) != 1) throw Poco::SystemException("SHA-1 init");
}

void CSHA1::Update(unsigned char* data, unsigned long length) {
    if (length == 0) return;
    if (EVP_DigestUpdate(m_state->context, data, length) != 1) throw Poco::SystemException("SHA-1 update");
}

void CSHA1::Final() {
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_state->context, m_digest, &size) != 1 || size != sizeof m_digest)
        throw Poco::SystemException("SHA-1 final");
}

void CSHA1::GetHash(unsigned char* digest) const { std::memcpy(digest, m_digest, sizeof m_digest); }

void CHMAC_SHA1::HMAC_SHA1(unsigned char* text, int textLength, unsigned char* key, int keyLength,
                           unsigned char* digest) {
    constexpr std::size_t kBlock = 64;
    unsigned char keyBlock[kBlock] = {};
    // The key has to fill one 64-byte block. An 80-byte key is hashed to 20 bytes with 44 zeros
    // behind them; a 10-byte key is copied with 54 zeros behind it. A length of zero or less
    // leaves the block all zeros.
    if (keyLength > static_cast<int>(kBlock)) {
        Reset();
        Update(key, static_cast<unsigned long>(keyLength));
        Final();
        GetHash(keyBlock);
    } else if (keyLength > 0) {
        std::memcpy(keyBlock, key, static_cast<std::size_t>(keyLength));
    }
    unsigned char innerPad[kBlock];
    unsigned char outerPad[kBlock];
    for (std::size_t i = 0; i < kBlock; ++i) {
        innerPad[i] = static_cast<unsigned char>(0x36 ^ keyBlock[i]);
        outerPad[i] = static_cast<unsigned char>(0x5c ^ keyBlock[i]);
    }
    unsigned char innerHash[20];
    Reset();
    Update(innerPad, kBlock);
    Update(text, textLength > 0 ? static_cast<unsigned long>(textLength) : 0);
    Final();
    // The inner digest must be copied out here: the outer pass uses the same object, and its Final
    // writes over m_digest.
    GetHash(innerHash);
    Reset();
    Update(outerPad, kBlock);
    Update(innerHash, sizeof innerHash);
    Final();
    GetHash(digest);
}

}  // namespace Kelvoda_Plugin_Twitter

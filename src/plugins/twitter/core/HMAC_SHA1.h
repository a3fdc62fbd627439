#pragma once

#include <cstdint>
#include <vector>

namespace Kelvoda_Plugin_Twitter {

// SHA-1 over data given in pieces, computed by OpenSSL.
class CSHA1 {
public:
    CSHA1();
    ~CSHA1();
    CSHA1(const CSHA1&) = delete;
    CSHA1& operator=(const CSHA1&) = delete;

    // Starts a new message.
    void Reset();
    void Update(unsigned char* data, unsigned long length);
    // Ends the message; the digest stays readable through GetHash until the
    // next Reset.
    void Final();
    // Copies the 20 digest bytes.
    void GetHash(unsigned char* digest) const;

private:
    struct State;
    State* m_state;
    unsigned char m_digest[20] = {};
};

// HMAC-SHA1 (RFC 2104) of a text of any length under a key of any length.
class CHMAC_SHA1 : public CSHA1 {
public:
    // Writes the 20-byte HMAC of the text under the key to digest.
    void HMAC_SHA1(unsigned char* text, int textLength, unsigned char* key, int keyLength, unsigned char* digest);
};

}  // namespace Kelvoda_Plugin_Twitter

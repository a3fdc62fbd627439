#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The cryptographic primitives the system needs, as thin checked calls into
// OpenSSL (EVP) and libuuid. Nothing here is a cipher or hash of our own.
// Every call is free of shared state and may run on any thread.
class Crypto {
public:
    using Bytes = std::vector<std::uint8_t>;

    static Bytes toBytes(std::string_view text);
    static std::string toString(const Bytes& bytes);

    // Outcome of a cipher call, for callers that report it.
    enum class Status : int {
        Success = 0,
        ParamError = 1,      // key or IV of a size the cipher does not take
        AlignmentError = 2,  // input not a whole number of blocks where it must be
        DecodeError = 3,     // padding check failed (wrong key or damaged data)
        Failure = 4,         // any other failure inside the library
    };

    // AES in CBC mode with PKCS#7 padding. The key is 16, 24 or 32 bytes
    // (AES-128/192/256), the IV 16 bytes. Empty input encrypts to one block.
    static std::optional<Bytes> aesCbcEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv,
                                              Status* status = nullptr);
    static std::optional<Bytes> aesCbcDecrypt(const Bytes& cipher, const Bytes& key, const Bytes& iv,
                                              Status* status = nullptr);

    // aesCbcDecrypt of the cipher bytes that text holds, into text itself
    // (a large file's plain text needs no second buffer): false, with text
    // wiped, where aesCbcDecrypt gives no value.
    static bool aesCbcDecryptInPlace(std::string& text, const Bytes& key, const Bytes& iv);

    // AES in ECB mode without padding: the input must be a whole number of
    // 16-byte blocks (empty input gives empty output).
    static std::optional<Bytes> aesEcbEncrypt(const Bytes& plain, const Bytes& key);
    static std::optional<Bytes> aesEcbDecrypt(const Bytes& cipher, const Bytes& key);

    enum class Digest { Sha1, Sha256, Sha512 };
    static Bytes sha1(const Bytes& data);
    static Bytes sha512(const Bytes& data);
    static Bytes hmac(Digest digest, const Bytes& key, const Bytes& data);

    // PBKDF2 with HMAC-SHA1. Empty password and empty salt are allowed.
    // No value when the library reports a failure.
    static std::optional<Bytes> pbkdf2HmacSha1(const Bytes& password, const Bytes& salt, unsigned iterations,
                                               std::size_t keyLength);

    // Bytes from the system's secure random source; throws std::runtime_error
    // when the source fails.
    static Bytes randomBytes(std::size_t count);

    // Standard Base64 (RFC 4648 alphabet, "=" padding).
    enum class Base64Lines {
        None,    // one line
        Lf64,    // lines of 64 characters joined by "\n", none after the last
        CrLf64,  // lines of 64 characters joined by "\r\n", none after the last
    };
    static std::string base64Encode(const Bytes& data, Base64Lines lines = Base64Lines::None);
    // Strict: only the alphabet, in groups of four, with at most two "=" at
    // the very end. No value otherwise.
    static std::optional<Bytes> base64Decode(std::string_view text);
    // Lenient: every character outside the alphabet ("=" and line breaks
    // included) is skipped; a trailing group gives the bytes it completes.
    static Bytes base64DecodeLenient(std::string_view text);

    // Whether the two byte strings are equal, taking the same time for every
    // pair of equal length whatever their contents (secrets compared here
    // leak nothing through timing). Strings of different length are unequal.
    static bool constantTimeEquals(const Bytes& a, const Bytes& b);

    // A new random UUID as 36 characters of upper-case hexadecimal digits in
    // groups of 8-4-4-4-12 joined by "-".
    static std::string uuidString();
};

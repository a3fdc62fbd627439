/*
 * Wraps OpenSSL's ciphers, digests, key derivation, random source and Base64, plus libuuid, in
 * functions on byte vectors. The AES functions pick the cipher by key length and check sizes
 * first; most then share runCipher, while the in-place decryption has its own loop. Bad cipher
 * input comes back as an empty optional or false, with a status where the caller asked for one.
 * Failures of digests, HMAC and the random source throw instead. No state is kept between calls.
 */
#include "platform/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

using Bytes = Crypto::Bytes;

// Frees the context on every return path; the free also clears the key material held in it.
struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Lengths are in bytes, so 32 means AES-256. Null for another length is how callers detect a bad
// key.
const EVP_CIPHER* aesCbc(std::size_t keyLength) {
    switch (keyLength) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            return nullptr;
    }
}

const EVP_CIPHER* aesEcb(std::size_t keyLength) {
    switch (keyLength) {
        case 16:
            return EVP_aes_128_ecb();
        case 24:
            return EVP_aes_192_ecb();
        case 32:
            return EVP_aes_256_ecb();
        default:
            return nullptr;
    }
}

const EVP_MD* digestFor(Crypto::Digest digest) {
    switch (digest) {
        case Crypto::Digest::Sha1:
            return EVP_sha1();
        case Crypto::Digest::Sha256:
            return EVP_sha256();
        case Crypto::Digest::Sha512:
            return EVP_sha512();
    }
    return nullptr;
}

// The status is optional; the ECB functions pass null.
void setStatus(Crypto::Status* out, Crypto::Status value) {
    if (out) *out = value;
}

// One whole cipher run. The caller has checked key and IV sizes.
std::optional<Bytes> runCipher(const EVP_CIPHER* cipher, bool encrypt, bool padding, const Bytes& input,
                               const Bytes& key, const Bytes* iv, Crypto::Status* status) {
    // OpenSSL takes lengths as int. The margin of 32 keeps the input plus an added padding block
    // inside that range.
    if (input.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 32)) {
        setStatus(status, Crypto::Status::ParamError);
        return std::nullopt;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv ? iv->data() : nullptr, encrypt ? 1 : 0) != 1) {
        setStatus(status, Crypto::Status::Failure);
        return std::nullopt;
    }
    // With padding on, encryption adds 1 to 16 bytes. With it off, the input must be whole blocks
    // and the output has the same length.
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);

    // Room for one extra block: 20 bytes encrypt to 32 and 16 bytes also to 32, since a full
    // padding block is then added.
    Bytes out(input.size() + 16);
    int written = 0;
    // Empty input skips the update; padded encryption still gets its one block from the final
    // call.
    if (!input.empty() &&
        EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(), static_cast<int>(input.size())) != 1) {
        setStatus(status, Crypto::Status::Failure);
        return std::nullopt;
    }
    int tail = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
        // Decryption fails here when the length is not whole blocks or the
        // padding does not check out.
        setStatus(status, encrypt ? Crypto::Status::Failure : Crypto::Status::DecodeError);
        // A failed decryption may already have written plain text here, so it is wiped before the
        // buffer is freed.
        OPENSSL_cleanse(out.data(), out.size());
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written + tail));
    setStatus(status, Crypto::Status::Success);
    return out;
}

bool isBase64Symbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Decodes symbols only (no padding, no other characters); a trailing group
// of 2 or 3 symbols gives 1 or 2 bytes, a single leftover symbol nothing.
Bytes decodeSymbols(const std::string& symbols) {
    // For "TWFuTQ", whole is 4 and rest is 2, so "==" is appended and extraBytes is 1.
    // EVP_DecodeBlock reports 6 bytes for the two groups, and the result is cut to 3 + 1 = 4
    // bytes, "ManM".
    std::size_t whole = symbols.size() / 4 * 4;
    std::size_t rest = symbols.size() - whole;
    std::string padded = symbols.substr(0, whole);
    std::size_t extraBytes = 0;
    if (rest >= 2) {
        padded += symbols.substr(whole, rest);
        padded.append(4 - rest, '=');
        extraBytes = rest - 1;
    }
    Bytes out(padded.size() / 4 * 3 + 3);
    int n = padded.empty() ? 0
                           : EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(padded.data()),
                                             static_cast<int>(padded.size()));
    if (n < 0) return {};  // cannot happen: only alphabet symbols and padding
    // EVP_DecodeBlock counts the bytes of the padded last group as well.
    std::size_t size = whole / 4 * 3 + extraBytes;
    out.resize(size);
    return out;
}

}  // namespace

Bytes Crypto::toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string Crypto::toString(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The IV is 16 bytes for each key length, because the AES block size doesn't change with the key.
std::optional<Bytes> Crypto::aesCbcEncrypt(const Bytes& plain, const Bytes& key, const Bytes& iv, Status* status) {
    const EVP_CIPHER* cipher = aesCbc(key.size());
    if (!cipher || iv.size() != 16) {
        setStatus(status, Status::ParamError);
        return std::nullopt;
    }
    return runCipher(cipher, true, true, plain, key, &iv, status);
}

std::optional<Bytes> Crypto::aesCbcDecrypt(const Bytes& cipherText, const Bytes& key, const Bytes& iv, Status* status) {
    const EVP_CIPHER* cipher = aesCbc(key.size());
    if (!cipher || iv.size() != 16) {
        setStatus(status, Status::ParamError);
        return std::nullopt;
    }
    // Padded cipher text has at least one block, so empty input is refused too. 17 bytes give
    // AlignmentError here; 16 bytes with bad padding get as far as runCipher and give DecodeError.
    if (cipherText.empty() || cipherText.size() % 16 != 0) {
        setStatus(status, Status::AlignmentError);
        return std::nullopt;
    }
    return runCipher(cipher, false, true, cipherText, key, &iv, status);
}

// Turns the cipher text in the string into plain text without a second buffer. On failure the
// string is wiped and left empty, so a caller that needs the cipher text afterwards must keep a
// copy.
bool Crypto::aesCbcDecryptInPlace(std::string& text, const Bytes& key, const Bytes& iv) {
    const EVP_CIPHER* cipher = aesCbc(key.size());
    const auto wiped = [&text] {
        OPENSSL_cleanse(text.data(), text.size());
        text.clear();
        return false;
    };
    if (!cipher || iv.size() != 16 || text.empty() || text.size() % 16 != 0) return wiped();
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()) != 1) return wiped();
    // Whole blocks, each written where it was read; the padding is checked
    // here as the library checks it.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    auto* data = reinterpret_cast<unsigned char*>(text.data());
    // 16 MiB fits an int and is a multiple of 16, so each update returns exactly as many bytes as
    // it was given. A text of 40 MiB runs as 16, 16 and 8.
    constexpr std::size_t kSlice = std::size_t{1} << 24;
    for (std::size_t at = 0; at < text.size(); at += kSlice) {
        const int slice = static_cast<int>(std::min(kSlice, text.size() - at));
        int written = 0;
        if (EVP_DecryptUpdate(ctx.get(), data + at, &written, data + at, slice) != 1 || written != slice)
            return wiped();
    }
    // The last byte tells the padding length, and that many bytes must all hold the same value: 32
    // bytes ending in five bytes of 5 leave 27. The text has at least 16 bytes here, so
    // subtracting pad can't underflow.
    const unsigned char pad = data[text.size() - 1];
    if (pad == 0 || pad > 16) return wiped();
    for (std::size_t i = text.size() - pad; i < text.size(); ++i) {
        if (data[i] != pad) return wiped();
    }
    text.resize(text.size() - pad);
    return true;
}

// No padding is added: the caller must supply whole blocks, so 20 bytes are refused. The key is
// checked first, so a bad key fails even for empty input.
std::optional<Bytes> Crypto::aesEcbEncrypt(const Bytes& plain, const Bytes& key) {
    const EVP_CIPHER* cipher = aesEcb(key.size());
    if (!cipher || plain.size() % 16 != 0) return std::nullopt;
    if (plain.empty()) return Bytes{};
    return runCipher(cipher, true, false, plain, key, nullptr, nullptr);
}

// Returns as many bytes as it was given; any padding inside the plain text is left for the caller
// to remove.
std::optional<Bytes> Crypto::aesEcbDecrypt(const Bytes& cipherText, const Bytes& key) {
    const EVP_CIPHER* cipher = aesEcb(key.size());
    if (!cipher || cipherText.size() % 16 != 0) return std::nullopt;
    if (cipherText.empty()) return Bytes{};
    return runCipher(cipher, false, false, cipherText, key, nullptr, nullptr);
}

namespace {
Bytes digestOf(const EVP_MD* md, const Bytes& data) {
    // Sized for the largest digest, then cut to the real size: 20 bytes for SHA-1, 64 for SHA-512.
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1)
        throw std::runtime_error("digest failed");
    out.resize(size);
    return out;
}
}  // namespace

Bytes Crypto::sha1(const Bytes& data) { return digestOf(EVP_sha1(), data); }

Bytes Crypto::sha512(const Bytes& data) { return digestOf(EVP_sha512(), data); }

Bytes Crypto::hmac(Digest digest, const Bytes& key, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    // An empty vector's data() may be null, so this byte gives OpenSSL a real address to go with
    // the zero length.
    static const unsigned char kEmpty = 0;
    if (!HMAC(digestFor(digest), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
              data.empty() ? &kEmpty : data.data(), data.size(), out.data(), &size))
        throw std::runtime_error("HMAC failed");
    out.resize(size);
    return out;
}

std::optional<Bytes> Crypto::pbkdf2HmacSha1(const Bytes& password, const Bytes& salt, unsigned iterations,
                                            std::size_t keyLength) {
    // Zero lengths or counts are refused, and the upper limits make the casts to int below
    // lossless. An empty password or salt is accepted.
    if (keyLength == 0 || iterations == 0 || keyLength > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        password.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        salt.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        iterations > static_cast<unsigned>(std::numeric_limits<int>::max()))
        return std::nullopt;
    // OpenSSL wants real pointers even for zero lengths.
    static const unsigned char kEmpty = 0;
    Bytes key(keyLength);
    int rc = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.empty() ? &kEmpty : password.data()),
                               static_cast<int>(password.size()), salt.empty() ? &kEmpty : salt.data(),
                               static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha1(),
                               static_cast<int>(keyLength), key.data());
    if (rc != 1) return std::nullopt;
    return key;
}

// Throws rather than return bytes that aren't random, so callers need no check. A count of 0 gives
// an empty vector.
Bytes Crypto::randomBytes(std::size_t count) {
    Bytes out(count);
    if (count > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1))
        throw std::runtime_error("secure random source failed");
    return out;
}

std::string Crypto::base64Encode(const Bytes& data, Base64Lines lines) {
    // Four characters per started group of three bytes, plus the NUL that EVP_EncodeBlock writes:
    // 4 bytes need 8 + 1. The resize below drops the NUL.
    std::string flat(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = data.empty() ? 0
                         : EVP_EncodeBlock(reinterpret_cast<unsigned char*>(flat.data()), data.data(),
                                           static_cast<int>(data.size()));
    flat.resize(static_cast<std::size_t>(n));
    if (lines == Base64Lines::None) return flat;
    const char* separator = lines == Base64Lines::CrLf64 ? "\r\n" : "\n";
    std::string out;
    out.reserve(flat.size() + flat.size() / 64 * 2);
    // The separator goes between lines and never after the last: 100 bytes make 136 characters,
    // split into 64, 64 and 8.
    for (std::size_t i = 0; i < flat.size(); i += 64) {
        if (i > 0) out += separator;
        out.append(flat, i, 64);
    }
    return out;
}

// The strict form: line breaks, missing padding and "=" anywhere but the end are refused. "TQ=="
// gives one byte and "TQ" nothing, while empty text gives an empty result.
std::optional<Bytes> Crypto::base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    for (std::size_t i = 0; i < text.size() - padding; ++i)
        if (!isBase64Symbol(text[i])) return std::nullopt;
    return decodeSymbols(std::string(text.substr(0, text.size() - padding)));
}

// Skips every other character, so text broken into lines by base64Encode reads back. Padding is
// skipped too, so symbols after an inner "=" join the group before it: "TQ==TWFu" is read as
// "TQTWFu".
Bytes Crypto::base64DecodeLenient(std::string_view text) {
    std::string symbols;
    symbols.reserve(text.size());
    for (char c : text)
        if (isBase64Symbol(c)) symbols.push_back(c);
    return decodeSymbols(symbols);
}

// Only a difference in length returns early; for equal lengths the time taken doesn't show where
// the contents differ.
bool Crypto::constantTimeEquals(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Crypto::uuidString() {
    uuid_t uuid;
    uuid_generate_random(uuid);
    // 36 characters and the closing NUL.
    char text[37] = {};
    uuid_unparse_upper(uuid, text);
    return std::string(text);
}

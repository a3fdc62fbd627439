#pragma once
#include "platform/Crypto.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

// The process-wide key and cipher service. It derives keys from pass phrases
// and salts, makes fresh salts, encrypts and decrypts with the V2 cipher
// (AES-CBC, PKCS#7, key by PBKDF2-HMAC-SHA1 with 1000 iterations, fixed IV),
// encodes names on protected drives, and decrypts drive files for export.
//
// Key sizes are in bits: exactly 256 gives a 32-byte key, any other value a
// 16-byte one. Key types: 0 uses the host salt (the salt argument is
// ignored); 1 and 2 (and any other) use the salt argument.
//
// The object holds no state; the built-in pass phrase, host salt and IV come
// from KTSecuritySettings. Every operation may run on any thread at once.
// Failures give no value (or false); nothing is thrown.
class KTSecurity {
public:
    static KTSecurity& sharedInstance();
    // Bytes of a drive file read and decrypted at a time by decryptFileV2.
    static constexpr std::size_t kFileDecryptionBlock = 1u << 20;
    KTSecurity(const KTSecurity&) = delete;
    KTSecurity& operator=(const KTSecurity&) = delete;

    // ---- keys ----

    // Key type 0: derived with the host salt. Key type 1: derived with a
    // fresh UUID salt (the key cannot be derived again). Other key types: no
    // key, nothing derived.
    std::optional<std::string> generateKey(const std::optional<std::string>& password, int encryptionSize,
                                           int keyType) const;
    // Standard Base64 text of the PBKDF2 key (44 characters for size 256, 24
    // otherwise). A missing password means the default pass phrase; an empty
    // one stays empty. A salt with non-ASCII characters counts as empty.
    std::optional<std::string> generateKeySaltEncryptionSize(const std::optional<std::string>& password,
                                                             const std::string& salt, int encryptionSize) const;
    // A new upper-case UUID text: the service CEK (salt of the content cipher).
    std::string generateUserDataSaltValue() const;

    // ---- the V2 cipher ----

    // Key type 0 replaces the salt by the host salt; a missing or empty pass
    // phrase becomes the default pass phrase; a missing salt is an empty one.
    // The output is the bare cipher bytes, 16 * (n/16 + 1) for n plain bytes.
    std::optional<Crypto::Bytes> encryptedDataV2(const Crypto::Bytes& data,
                                                 const std::optional<std::string>& passPhrase,
                                                 const std::optional<std::string>& salt, int keySize,
                                                 int keyType) const;
    // No value when the key or the data is wrong (padding check), or the
    // length is not a whole number of blocks.
    std::optional<Crypto::Bytes> decryptedDataV2(const Crypto::Bytes& data,
                                                 const std::optional<std::string>& passPhrase,
                                                 const std::optional<std::string>& salt, int keySize,
                                                 int keyType) const;
    // The V2 cipher with the pass phrase and salt exactly as given.
    std::optional<Crypto::Bytes> encryptData(const Crypto::Bytes& data, const std::string& password,
                                             const std::string& salt, int encryptionSize) const;
    std::optional<Crypto::Bytes> decryptData(const Crypto::Bytes& data, const std::string& password,
                                             const std::string& salt, int encryptionSize) const;

    // ---- the credential form of service settings files ----

    // A credential value (user id, password, token, secret, verifier, frob)
    // encrypted with the V2 cipher under the key text passed as AKEK (the
    // device password as typed, possibly empty or missing; no salt, 256, key
    // type 0) and written as standard Base64 in lines of 64 characters
    // joined by CR LF.
    std::optional<std::string> encryptedCredential(const std::string& value,
                                                   const std::optional<std::string>& akek) const;
    // The reverse: characters outside the Base64 alphabet are skipped. No
    // value when the text does not decrypt under the key.
    std::optional<std::string> decryptedCredential(const std::string& storedText,
                                                   const std::optional<std::string>& akek) const;

    // ---- names on protected drives ----

    // Each "/"-separated component becomes the Base64 text of its UTF-8
    // bytes with "/" turned into "-" ("abc/Data" -> "YWJj/RGF0YQ=="). A
    // leading or trailing "/" is a component of its own. No value for an
    // empty path.
    std::optional<std::string> pathToBase64String(const std::string& path) const;
    // The reverse. Every decoded component must be a plain name: a component
    // that does not decode, is not UTF-8, is "", "." or "..", or holds "/",
    // "\", NUL or a control character refuses the whole path (no value), so
    // that names read from a drive cannot lead a path elsewhere.
    std::optional<std::string> pathFromBase64String(const std::string& path) const;

    // ---- files ----

    // Decrypts a content-cipher file of a protected drive (V2, key type 1;
    // the export passes no pass phrase, the service CEK and 128). A
    // destination named "index.htm" gets the UTF-8 byte-order mark when the
    // plain text lacks it. False, and the destination untouched, when the
    // source cannot be read or decrypted, decrypts to nothing, or an index
    // page is shorter than 3 bytes. An existing destination is replaced
    // atomically (a temporary file renamed over it). A file that fits in one
    // read block is decrypted whole in memory first; to a new name it is
    // then written into a file created exclusively for it, removed again if
    // that write fails. A larger file is streamed, kFileDecryptionBlock
    // bytes at a time, through a temporary file, so its size does not bound
    // what can be exported.
    // sourceBytes, when given, gets the size of the drive file read (as its
    // directory entry gives it), so a caller that counts bytes need not ask
    // the drive again.
    bool decryptFileV2(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const std::optional<std::string>& password, const std::optional<std::string>& salt,
                       int encryptionSize, std::uintmax_t* sourceBytes = nullptr) const;
    // decryptFileV2 of a drive file whose bytes, all of them, were read
    // already (by a reader ahead of the caller): the same checks and the same
    // rules for the destination. False for more than kFileDecryptionBlock
    // minus one cipher block.
    bool decryptBytesV2(std::span<const std::uint8_t> cipher, const std::filesystem::path& destination,
                        const std::optional<std::string>& password, const std::optional<std::string>& salt,
                        int encryptionSize) const;
    // The pass-phrase cipher (AES-ECB keyed by the pass phrase, space
    // padding) on a file; bits 128, 192 or 256.
    bool encryptFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::string& password, int encryptionSize) const;
    // No chunked decryption exists: always false, and no file is touched.
    bool decryptFileByChunks(const std::filesystem::path& source, const std::filesystem::path& destination,
                             const std::string& password, const std::string& salt, int encryptionSize) const;

private:
    KTSecurity() = default;
};

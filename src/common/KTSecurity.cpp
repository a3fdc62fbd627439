#include "common/KTSecurity.h"

#include "common/KTSecuritySettings.h"
#include "common/NSFileManagerAES.h"
#include "common/NSStringBase64.h"
#include "common/SecKeyWrapper.h"
#include "platform/TextEncoding.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <span>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr unsigned keyLengthFor(int size) { return size == 256 ? 32u : 16u; }

bool isAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

// Salts are taken as ASCII bytes; a salt with other characters has none.
Crypto::Bytes saltBytes(const std::string& salt) { return isAscii(salt) ? Crypto::toBytes(salt) : Crypto::Bytes{}; }

// A name read from a drive may become one part of a local path only when it
// cannot step out of, or across, the folder it is meant for.
bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
        if (c == 0xc2 && i + 1 < name.size()) {
            unsigned char d = static_cast<unsigned char>(name[i + 1]);
            if (d >= 0x80 && d <= 0x9f) return false;
        }
    }
    return true;
}

// Path components: a leading or trailing "/" is a component of its own,
// repeated separators count as one.
std::vector<std::string> pathComponents(const std::string& path) {
    std::vector<std::string> parts;
    if (path.empty()) return parts;
    if (path.front() == '/') parts.emplace_back("/");
    bool anyName = false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
            anyName = true;
        }
        start = end + 1;
    }
    if (anyName && path.size() > 1 && path.back() == '/') parts.emplace_back("/");
    return parts;
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Fills the buffer unless the file ends first; the count read, or -1.
ssize_t readFull(int fd, std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// A name beside the destination that no other writer uses; the destination
// only ever appears complete, by rename.
fs::path temporaryNameFor(const fs::path& destination) {
    std::string suffix;
    for (auto b : Crypto::randomBytes(6)) suffix += "0123456789abcdef"[b & 0x0f];
    return destination.parent_path() / ("." + destination.filename().string() + "." + suffix + ".tmp");
}

const std::uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// Writes a whole plain text, `prefix` then `body`, under the destination's
// name. A new name is created for it alone (O_EXCL) and written at once: a
// temporary file and a rename for every file were the larger part of
// exporting small ones. A taken name (an earlier export, a link, anything)
// is replaced whole by a temporary file renamed over it, never written
// through. False, and nothing left behind under either name, when a write
// fails.
bool writeWholeFile(const fs::path& destination, std::span<const std::uint8_t> prefix,
                    std::span<const std::uint8_t> body) {
    auto writeTo = [&](Descriptor& out) {
        return writeAll(out.get(), prefix.data(), prefix.size()) && writeAll(out.get(), body.data(), body.size()) &&
               out.close();
    };
    if (Descriptor out(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666)); out.get() >= 0) {
        if (writeTo(out)) return true;
        ::unlink(destination.c_str());  // created above: only a part of the text is in it
        return false;
    }
    if (errno != EEXIST) return false;
    const fs::path temp = temporaryNameFor(destination);
    Descriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) return false;
    std::error_code ec;
    if (writeTo(out)) {
        fs::rename(temp, destination, ec);
        if (!ec) return true;
    }
    fs::remove(temp, ec);
    return false;
}

// The two buffers of a file decrypted in one piece: its cipher text and,
// after it, room for the plain text. Files up to kReused bytes, the usual
// photo or page, use their thread's set again and again: fresh buffers for
// every file cost the allocator's system calls and newly zeroed pages each
// time, more than decrypting the file. The buffers are neither cleared nor
// touched beyond what is read; untouched parts take no memory.
class WholeFileBuffers {
public:
    static constexpr std::size_t kReused = 256 * 1024;

    explicit WholeFileBuffers(std::size_t cipherSize) {
        if (cipherSize <= kReused) {
            thread_local std::unique_ptr<std::uint8_t[]> reused;
            if (!reused) reused = std::make_unique_for_overwrite<std::uint8_t[]>(2 * kReused + 16);
            m_base = reused.get();
            m_plainOffset = kReused;
        } else {
            m_own = std::make_unique_for_overwrite<std::uint8_t[]>(2 * cipherSize + 16);
            m_base = m_own.get();
            m_plainOffset = cipherSize;
        }
    }
    std::uint8_t* cipher() const { return m_base; }
    // Room for the cipher text's length and one cipher block more.
    std::uint8_t* plain() const { return m_base + m_plainOffset; }

private:
    std::unique_ptr<std::uint8_t[]> m_own;
    std::uint8_t* m_base = nullptr;
    std::size_t m_plainOffset = 0;
};

// A whole cipher text in memory, decrypted into plainRoom (room for its
// length and one block more), then written in one go by writeWholeFile.
bool decryptWholeText(std::span<const std::uint8_t> cipher, std::uint8_t* plainRoom, const fs::path& destination,
                      EVP_CIPHER_CTX* ctx, bool indexPage) {
    // Whole blocks only, and at least one; the last one's padding decides.
    if (cipher.empty() || cipher.size() % 16 != 0 || cipher.size() > static_cast<std::size_t>(INT_MAX - 16))
        return false;
    int produced = 0;
    int last = 0;
    if (EVP_DecryptUpdate(ctx, plainRoom, &produced, cipher.data(), static_cast<int>(cipher.size())) != 1 ||
        EVP_DecryptFinal_ex(ctx, plainRoom + produced, &last) != 1)
        return false;
    const std::span<const std::uint8_t> plain(plainRoom, static_cast<std::size_t>(produced + last));
    // Decryption that gives nothing is a failure, never an empty file; so is
    // an index page too short to hold the mark.
    if (plain.empty() || (indexPage && plain.size() < 3)) return false;
    const bool needsMark = indexPage && !std::equal(kByteOrderMark, kByteOrderMark + 3, plain.begin());
    return writeWholeFile(destination,
                          needsMark ? std::span<const std::uint8_t>(kByteOrderMark) : std::span<const std::uint8_t>(),
                          plain);
}

// A file that fits in one read block, the usual case: read and decrypted
// whole in memory.
bool decryptWholeFile(int in, std::size_t size, const fs::path& destination, EVP_CIPHER_CTX* ctx, bool indexPage) {
    const WholeFileBuffers buffers(size);
    // The file as long as it was when opened: its end needs no extra read.
    const ssize_t n = readFull(in, buffers.cipher(), size);
    if (n <= 0) return false;
    return decryptWholeText(std::span<const std::uint8_t>(buffers.cipher(), static_cast<std::size_t>(n)),
                            buffers.plain(), destination, ctx, indexPage);
}

// The cipher context for a content key, or null.
std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> decryptionContext(const Crypto::Bytes& key,
                                                                        const Crypto::Bytes& iv) {
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : key.size() == 16 ? EVP_aes_128_cbc() : nullptr;
    if (!cipher || iv.size() != 16) return nullptr;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()) != 1) return nullptr;
    return ctx;
}

// A larger file, block by block through the cipher context into a temporary
// file, renamed over the destination once the padding has checked out, so
// memory stays at one read block whatever the file's size.
bool decryptFileInBlocks(int in, const fs::path& destination, EVP_CIPHER_CTX* ctx, bool indexPage) {
    const std::size_t blockSize = KTSecurity::kFileDecryptionBlock;
    const auto cipherBlock = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize);
    const auto plainBlock = std::make_unique_for_overwrite<std::uint8_t[]>(blockSize + 16);
    const fs::path temp = temporaryNameFor(destination);
    Descriptor out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (out.get() < 0) return false;
    // The first bytes of an index page wait until it is known whether the
    // byte-order mark is there.
    std::vector<std::uint8_t> head;
    bool headWritten = !indexPage;
    std::uint64_t plainSize = 0;
    auto emit = [&](const std::uint8_t* data, std::size_t size) {
        plainSize += size;
        if (headWritten) return writeAll(out.get(), data, size);
        head.insert(head.end(), data, data + size);
        if (head.size() < 3) return true;
        headWritten = true;
        if (!std::equal(kByteOrderMark, kByteOrderMark + 3, head.begin()) && !writeAll(out.get(), kByteOrderMark, 3))
            return false;
        return writeAll(out.get(), head.data(), head.size());
    };
    bool ok = true;
    std::uint64_t cipherSize = 0;
    for (;;) {
        const ssize_t n = readFull(in, cipherBlock.get(), blockSize);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        cipherSize += static_cast<std::uint64_t>(n);
        int produced = 0;
        if (EVP_DecryptUpdate(ctx, plainBlock.get(), &produced, cipherBlock.get(), static_cast<int>(n)) != 1 ||
            !emit(plainBlock.get(), static_cast<std::size_t>(produced))) {
            ok = false;
            break;
        }
        if (static_cast<std::size_t>(n) < blockSize) break;
    }
    // Whole blocks only, and at least one; the last one's padding decides.
    if (ok && (cipherSize == 0 || cipherSize % 16 != 0)) ok = false;
    if (ok) {
        int produced = 0;
        ok = EVP_DecryptFinal_ex(ctx, plainBlock.get(), &produced) == 1 &&
             emit(plainBlock.get(), static_cast<std::size_t>(produced));
    }
    // Decryption that gives nothing is a failure, never an empty file; so is
    // an index page too short to hold the mark.
    if (ok && (plainSize == 0 || !headWritten)) ok = false;
    if (!out.close()) ok = false;
    std::error_code ec;
    if (ok) {
        fs::rename(temp, destination, ec);
        if (!ec) return true;
    }
    fs::remove(temp, ec);
    return false;
}

// Decrypts an AES-CBC/PKCS#7 file into the destination. An index page gets
// the UTF-8 byte-order mark in front when it lacks one. False, and no file
// left behind nor an earlier one touched, when anything fails or nothing
// decrypts.
bool decryptFileStreaming(const fs::path& source, const fs::path& destination, const Crypto::Bytes& key,
                          const Crypto::Bytes& iv, bool indexPage, std::uintmax_t* sourceBytes) {
    const auto ctx = decryptionContext(key, iv);
    if (!ctx) return false;
    Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return false;
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return false;
    const std::size_t size = info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    if (sourceBytes) *sourceBytes = size;
    if (size + 16 <= KTSecurity::kFileDecryptionBlock)
        return decryptWholeFile(in.get(), size, destination, ctx.get(), indexPage);
    return decryptFileInBlocks(in.get(), destination, ctx.get(), indexPage);
}

}  // namespace

KTSecurity& KTSecurity::sharedInstance() {
    static KTSecurity instance;  // created once, thread-safe
    return instance;
}

// ---- keys ----

std::optional<std::string> KTSecurity::generateKey(const std::optional<std::string>& password, int encryptionSize,
                                                   int keyType) const {
    std::string salt;
    if (keyType == 0) {
        auto settings = KTSecuritySettings::current();
        if (!settings) return std::nullopt;
        salt = settings->hostSalt();
    } else if (keyType == 1) {
        salt = generateUserDataSaltValue();
    } else {
        return std::nullopt;
    }
    return generateKeySaltEncryptionSize(password, salt, encryptionSize);
}

std::optional<std::string> KTSecurity::generateKeySaltEncryptionSize(const std::optional<std::string>& password,
                                                                     const std::string& salt,
                                                                     int encryptionSize) const {
    try {
        std::string pass;
        if (password) {
            pass = *password;  // an empty password stays empty
        } else {
            auto settings = KTSecuritySettings::current();
            if (!settings) return std::nullopt;
            pass = settings->defaultPassPhrase();
        }
        Crypto::Bytes key = SecKeyWrapper::AESPbkdf2KeyForPassword(pass, saltBytes(salt), keyLengthFor(encryptionSize));
        return Crypto::base64Encode(key);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string KTSecurity::generateUserDataSaltValue() const { return Crypto::uuidString(); }

// ---- the V2 cipher ----

namespace {
struct V2Arguments {
    std::string passPhrase;
    std::string salt;
};

std::optional<V2Arguments> v2Arguments(const std::optional<std::string>& passPhrase,
                                       const std::optional<std::string>& salt, int keyType) {
    auto settings = KTSecuritySettings::current();
    if (!settings) return std::nullopt;
    V2Arguments args;
    args.salt = keyType == 0 ? settings->hostSalt() : salt.value_or(std::string());
    args.passPhrase = (passPhrase && !passPhrase->empty()) ? *passPhrase : settings->defaultPassPhrase();
    return args;
}
}  // namespace

std::optional<Crypto::Bytes> KTSecurity::encryptedDataV2(const Crypto::Bytes& data,
                                                         const std::optional<std::string>& passPhrase,
                                                         const std::optional<std::string>& salt, int keySize,
                                                         int keyType) const {
    auto args = v2Arguments(passPhrase, salt, keyType);
    if (!args) return std::nullopt;
    return encryptData(data, args->passPhrase, args->salt, keySize);
}

std::optional<Crypto::Bytes> KTSecurity::decryptedDataV2(const Crypto::Bytes& data,
                                                         const std::optional<std::string>& passPhrase,
                                                         const std::optional<std::string>& salt, int keySize,
                                                         int keyType) const {
    auto args = v2Arguments(passPhrase, salt, keyType);
    if (!args) return std::nullopt;
    return decryptData(data, args->passPhrase, args->salt, keySize);
}

std::optional<Crypto::Bytes> KTSecurity::encryptData(const Crypto::Bytes& data, const std::string& password,
                                                     const std::string& salt, int encryptionSize) const {
    auto settings = KTSecuritySettings::current();
    if (!settings) return std::nullopt;
    try {
        return SecKeyWrapper::encryptedPbkdf2DataForData(data, password,
                                                         Crypto::toBytes(settings->initializationVector()),
                                                         saltBytes(salt), nullptr, keyLengthFor(encryptionSize));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Crypto::Bytes> KTSecurity::decryptData(const Crypto::Bytes& data, const std::string& password,
                                                     const std::string& salt, int encryptionSize) const {
    auto settings = KTSecuritySettings::current();
    if (!settings) return std::nullopt;
    try {
        return SecKeyWrapper::decryptedDataForData(data, password, Crypto::toBytes(settings->initializationVector()),
                                                   saltBytes(salt), nullptr, keyLengthFor(encryptionSize));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- credentials ----

std::optional<std::string> KTSecurity::encryptedCredential(const std::string& value,
                                                           const std::optional<std::string>& akek) const {
    // ASCII values are their own bytes; other characters keep their UTF-8
    // bytes, so nothing the user typed is lost.
    auto cipher = encryptedDataV2(Crypto::toBytes(value), akek, std::nullopt, 256, 0);
    if (!cipher) return std::nullopt;
    return Crypto::base64Encode(*cipher, Crypto::Base64Lines::CrLf64);
}

std::optional<std::string> KTSecurity::decryptedCredential(const std::string& storedText,
                                                           const std::optional<std::string>& akek) const {
    auto plain = decryptedDataV2(Crypto::base64DecodeLenient(storedText), akek, std::nullopt, 256, 0);
    if (!plain) return std::nullopt;
    return Crypto::toString(*plain);
}

// ---- names ----

std::optional<std::string> KTSecurity::pathToBase64String(const std::string& path) const {
    auto parts = pathComponents(path);
    if (parts.empty()) return std::nullopt;
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto encoded = NSStringBase64::encodeBase64WithString(parts[i]);
        if (!encoded) return std::nullopt;  // cannot happen: components are never empty
        for (char& c : *encoded)
            if (c == '/') c = '-';
        if (i > 0) result += '/';
        result += *encoded;
    }
    return result;
}

std::optional<std::string> KTSecurity::pathFromBase64String(const std::string& path) const {
    auto parts = pathComponents(path);
    if (parts.empty()) return std::nullopt;
    std::string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string symbols = parts[i];
        for (char& c : symbols)
            if (c == '-') c = '/';
        auto bytes = NSStringBase64::decodeBase64WithString(symbols);
        if (!bytes) return std::nullopt;
        std::string name = Crypto::toString(*bytes);
        if (!TextEncoding::isValidUtf8(name) || !isPlainName(name)) return std::nullopt;
        if (i > 0) result += '/';
        result += name;
    }
    return result;
}

// ---- files ----

bool KTSecurity::decryptFileV2(const fs::path& source, const fs::path& destination,
                               const std::optional<std::string>& password, const std::optional<std::string>& salt,
                               int encryptionSize, std::uintmax_t* sourceBytes) const {
    try {
        auto args = v2Arguments(password, salt, 1);
        auto settings = KTSecuritySettings::current();
        if (!args || !settings) return false;
        Crypto::Bytes key = SecKeyWrapper::AESPbkdf2KeyForPassword(args->passPhrase, saltBytes(args->salt),
                                                                   keyLengthFor(encryptionSize));
        const bool done =
            decryptFileStreaming(source, destination, key, Crypto::toBytes(settings->initializationVector()),
                                 destination.filename() == "index.htm", sourceBytes);
        OPENSSL_cleanse(key.data(), key.size());
        return done;
    } catch (const std::exception&) {
        return false;
    }
}

bool KTSecurity::decryptBytesV2(std::span<const std::uint8_t> cipher, const fs::path& destination,
                                const std::optional<std::string>& password, const std::optional<std::string>& salt,
                                int encryptionSize) const {
    try {
        if (cipher.size() + 16 > kFileDecryptionBlock) return false;
        auto args = v2Arguments(password, salt, 1);
        auto settings = KTSecuritySettings::current();
        if (!args || !settings) return false;
        Crypto::Bytes key = SecKeyWrapper::AESPbkdf2KeyForPassword(args->passPhrase, saltBytes(args->salt),
                                                                   keyLengthFor(encryptionSize));
        const auto ctx = decryptionContext(key, Crypto::toBytes(settings->initializationVector()));
        OPENSSL_cleanse(key.data(), key.size());
        if (!ctx) return false;
        const WholeFileBuffers buffers(cipher.size());
        return decryptWholeText(cipher, buffers.plain(), destination, ctx.get(), destination.filename() == "index.htm");
    } catch (const std::exception&) {
        return false;
    }
}

bool KTSecurity::encryptFile(const fs::path& source, const fs::path& destination, const std::string& password,
                             int encryptionSize) const {
    return NSFileManagerAES::AESEncryptFile(source, destination, password, encryptionSize, nullptr);
}

bool KTSecurity::decryptFileByChunks(const fs::path&, const fs::path&, const std::string&, const std::string&,
                                     int) const {
    return false;
}

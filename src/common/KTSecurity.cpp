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
#include <memory>
#include <system_error>
#include <utility>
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
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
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

// Where the plain text of one file goes. While it fits in one read block it
// is held in memory; a file that is already whole then reaches a new name
// in one write to a file created for it alone, with no temporary file or
// rename per file (most exported files are small). A larger file streams
// into a temporary file instead, renamed over the destination once its
// padding has checked out, and so does any file whose name is taken: an
// earlier export is only ever replaced whole. Nothing is ever left under
// the destination's name unless it is complete.
class PlainOutput {
public:
    // `held`: where the text waits while it fits in one block (emptied here).
    PlainOutput(const fs::path& destination, std::vector<std::uint8_t>& held)
        : m_destination(destination), m_held(held) {
        m_held.clear();
    }
    ~PlainOutput() {
        if (m_out.get() >= 0) {
            m_out.close();
            std::error_code ec;
            fs::remove(m_temp, ec);
        }
    }
    PlainOutput(const PlainOutput&) = delete;
    PlainOutput& operator=(const PlainOutput&) = delete;

    bool write(const std::uint8_t* data, std::size_t size) {
        if (m_out.get() >= 0) return writeAll(m_out.get(), data, size);
        m_held.insert(m_held.end(), data, data + size);
        return true;
    }

    // More than one read block is coming: the text streams from the start.
    bool stream() {
        if (m_out.get() >= 0) return true;
        return openTemporary() && flushHeld();
    }

    // The complete text under the destination's name.
    bool commit() {
        if (m_out.get() < 0) {
            if (const int created = writeNew(); created >= 0) return created == 1;
            // The name is taken: replace it whole.
            if (!openTemporary() || !flushHeld()) return false;
        }
        const bool closed = m_out.close();
        std::error_code ec;
        if (closed) fs::rename(m_temp, m_destination, ec);
        if (closed && !ec) return true;
        fs::remove(m_temp, ec);
        return false;
    }

private:
    bool openTemporary() {
        m_temp = temporaryNameFor(m_destination);
        m_out = Descriptor(::open(m_temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        return m_out.get() >= 0;
    }

    bool flushHeld() {
        const bool written = writeAll(m_out.get(), m_held.data(), m_held.size());
        m_held.clear();
        return written;
    }

    // 1: written under a name created here; 0: failed, nothing left behind;
    // -1: the name is taken.
    int writeNew() {
        const int fd = ::open(m_destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return errno == EEXIST ? -1 : 0;
        Descriptor out(fd);
        if (writeAll(out.get(), m_held.data(), m_held.size()) && out.close()) return 1;
        // The name is this call's own: a half-written file must not stay under it.
        ::unlink(m_destination.c_str());
        return 0;
    }

    fs::path m_destination;
    fs::path m_temp;
    Descriptor m_out{-1};
    std::vector<std::uint8_t>& m_held;
};

// The buffers of one file's decryption. Files that fit in kReusedBlock, the
// usual photo or page, use their thread's set again and again: a fresh set
// per file cost the allocator's system calls and newly zeroed pages each
// time, more than decrypting the file. Larger files get a set of their own
// for the call. The buffers are neither cleared nor touched beyond what is
// read; untouched parts take no memory.
struct DecryptionBuffers {
    static constexpr std::size_t kReusedBlock = 256 * 1024;

    std::unique_ptr<std::uint8_t[]> cipher;
    std::unique_ptr<std::uint8_t[]> plain;  // a cipher block longer
    std::vector<std::uint8_t> held;
    std::size_t blockSize = 0;

    void fit(std::size_t size) {
        if (blockSize >= size) return;
        cipher = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        plain = std::make_unique_for_overwrite<std::uint8_t[]>(size + 16);
        blockSize = size;
    }

    static DecryptionBuffers& forBlock(std::size_t size, DecryptionBuffers& own) {
        if (size > kReusedBlock) {
            own.fit(size);
            return own;
        }
        thread_local DecryptionBuffers reused;
        if (reused.blockSize == 0) {
            reused.fit(kReusedBlock);
            reused.held.reserve(kReusedBlock + 16 + 3);  // the text, its last block, a byte-order mark
        }
        return reused;
    }
};

// Decrypts the AES-CBC/PKCS#7 file block by block through one cipher context,
// so memory stays at one read block whatever the file's size, into the
// destination through PlainOutput. An index page gets the UTF-8 byte-order
// mark in front when it lacks one. False, and no file left behind nor the
// destination touched, when anything fails or nothing decrypts.
bool decryptFileStreaming(const fs::path& source, const fs::path& destination, const Crypto::Bytes& key,
                          const Crypto::Bytes& iv, bool indexPage) {
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : key.size() == 16 ? EVP_aes_128_cbc() : nullptr;
    if (!cipher || iv.size() != 16) return false;
    Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return false;
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()) != 1) return false;

    // Small files, the usual case, get buffers of their own size: the
    // buffers are neither cleared nor touched beyond what is read. The file
    // is read as long as it was when opened, so its end needs no extra read.
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return false;
    const std::uint64_t sourceSize = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    const std::size_t blockSize =
        std::clamp<std::size_t>(static_cast<std::size_t>(sourceSize) + 16, 16, KTSecurity::kFileDecryptionBlock);
    DecryptionBuffers own;
    DecryptionBuffers& buffers = DecryptionBuffers::forBlock(blockSize, own);
    std::uint8_t* const cipherBlock = buffers.cipher.get();
    std::uint8_t* const plainBlock = buffers.plain.get();
    PlainOutput out(destination, buffers.held);
    if (sourceSize > blockSize && !out.stream()) return false;
    // The first bytes of an index page wait until it is known whether the
    // byte-order mark is there.
    std::vector<std::uint8_t> head;
    bool headWritten = !indexPage;
    std::uint64_t plainSize = 0;
    auto emit = [&](const std::uint8_t* data, std::size_t size) {
        plainSize += size;
        if (headWritten) return out.write(data, size);
        head.insert(head.end(), data, data + size);
        if (head.size() < 3) return true;
        static const std::uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};
        headWritten = true;
        if (!std::equal(kByteOrderMark, kByteOrderMark + 3, head.begin()) && !out.write(kByteOrderMark, 3))
            return false;
        return out.write(head.data(), head.size());
    };
    bool ok = true;
    std::uint64_t cipherSize = 0;
    while (cipherSize < sourceSize) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockSize, sourceSize - cipherSize));
        const ssize_t n = readFull(in.get(), cipherBlock, wanted);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        cipherSize += static_cast<std::uint64_t>(n);
        int produced = 0;
        if (EVP_DecryptUpdate(ctx.get(), plainBlock, &produced, cipherBlock, static_cast<int>(n)) != 1 ||
            !emit(plainBlock, static_cast<std::size_t>(produced))) {
            ok = false;
            break;
        }
        if (static_cast<std::size_t>(n) < wanted) break;  // it shrank while being read
    }
    // Whole blocks only, and at least one; the last one's padding decides.
    if (ok && (cipherSize == 0 || cipherSize % 16 != 0)) ok = false;
    if (ok) {
        int produced = 0;
        ok = EVP_DecryptFinal_ex(ctx.get(), plainBlock, &produced) == 1 &&
             emit(plainBlock, static_cast<std::size_t>(produced));
    }
    // Decryption that gives nothing is a failure, never an empty file; so is
    // an index page too short to hold the mark.
    if (ok && (plainSize == 0 || !headWritten)) ok = false;
    return ok && out.commit();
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
                               int encryptionSize) const {
    try {
        auto args = v2Arguments(password, salt, 1);
        auto settings = KTSecuritySettings::current();
        if (!args || !settings) return false;
        Crypto::Bytes key = SecKeyWrapper::AESPbkdf2KeyForPassword(args->passPhrase, saltBytes(args->salt),
                                                                   keyLengthFor(encryptionSize));
        const bool done =
            decryptFileStreaming(source, destination, key, Crypto::toBytes(settings->initializationVector()),
                                 destination.filename() == "index.htm");
        OPENSSL_cleanse(key.data(), key.size());
        return done;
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

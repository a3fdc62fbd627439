#include "KTSecurity.h"

#include "KTSecuritySettings.h"
#include "NSFileManagerAES.h"
#include "NSStringBase64.h"
#include "SecKeyWrapper.h"
#include "TextEncoding.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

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

std::optional<Crypto::Bytes> readWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return Crypto::toBytes(ss.str());
}

// Writes the bytes under a temporary name beside the destination and renames
// it over the destination, so a failure never leaves a half-written file.
bool replaceFile(const fs::path& destination, const Crypto::Bytes& bytes) {
    std::string suffix;
    for (auto b : Crypto::randomBytes(6)) suffix += "0123456789abcdef"[b & 0x0f];
    fs::path temp = destination.parent_path() / ("." + destination.filename().string() + "." + suffix + ".tmp");
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            return false;
        }
    }
    fs::rename(temp, destination, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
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
        auto cipher = readWholeFile(source);
        if (!cipher) return false;
        auto plain = decryptedDataV2(*cipher, password, salt, encryptionSize, 1);
        // Decryption that gives nothing is a failure, never an empty file.
        if (!plain || plain->empty()) return false;
        if (destination.filename() == "index.htm") {
            static const Crypto::Bytes kByteOrderMark{0xEF, 0xBB, 0xBF};
            if (plain->size() < 3) return false;
            if (!std::equal(kByteOrderMark.begin(), kByteOrderMark.end(), plain->begin()))
                plain->insert(plain->begin(), kByteOrderMark.begin(), kByteOrderMark.end());
        }
        return replaceFile(destination, *plain);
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

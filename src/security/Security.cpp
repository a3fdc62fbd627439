#include "security/Security.h"

#include "platform/Console.h"
#include "platform/PlatformException.h"
#include "security/SecurityDataAES.h"
#include "security/SecurityFileAES.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSaltCharacters = 32;
constexpr std::size_t kDigestLength = 64;
constexpr std::size_t kBufferLength = 256;
constexpr int kRounds = 4999;  // after the first hash: 5000 SHA-512 in all

std::mutex g_randomMutex;
std::function<std::uint32_t()> g_randomSource;

std::uint32_t systemRandom() {
    Crypto::Bytes bytes = Crypto::randomBytes(4);
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// Length in bytes of the UTF-8 sequence at i and how many UTF-16 code units
// the character takes. Bytes that do not start a well-formed sequence count
// as one unit each.
std::pair<std::size_t, std::size_t> utf8Character(const std::string& text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 1;
    if (i + length > text.size()) return {1, 1};
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return {1, 1};
    return {length, length == 4 ? 2 : 1};
}

// The salt counts in characters as the platform's texts did (UTF-16 code
// units). Answers the UTF-8 bytes of the first `units` units and the total
// length in units. A character that would straddle the limit is left out,
// since half of it has no UTF-8 form.
std::pair<std::string, std::size_t> utf16Prefix(const std::string& text, std::size_t units) {
    std::size_t total = 0;
    std::size_t prefixBytes = 0;
    bool prefixDone = false;
    for (std::size_t i = 0; i < text.size();) {
        auto [bytes, count] = utf8Character(text, i);
        if (!prefixDone && total + count <= units)
            prefixBytes = i + bytes;
        else
            prefixDone = true;
        total += count;
        i += bytes;
    }
    return {text.substr(0, prefixBytes), total};
}

[[noreturn]] void assertionFailure(const std::string& condition) {
    throw PlatformException(std::string("NSInternalInconsistencyException"),
                            "Invalid parameter not satisfying: " + condition);
}

// "<name without extension>_decrypted.<extension>". A leading dot starts no
// extension (".profile" has none).
std::string encryptedFileName(const std::string& fileName) {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot == 0) return fileName + "_decrypted.";
    return fileName.substr(0, dot) + "_decrypted." + fileName.substr(dot + 1);
}

}  // namespace

Security& Security::sharedInstance() {
    // Never destroyed: callers may use it during process exit.
    static Security* instance = new Security();
    return *instance;
}

std::optional<Crypto::Bytes> Security::encryptData(const Crypto::Bytes& data, const std::string& passPhrase) const {
    return SecurityDataAES::AESEncryptWithPassphrase(data, passPhrase);
}

std::optional<Crypto::Bytes> Security::decryptData(const Crypto::Bytes& data, const std::string& passPhrase) const {
    return SecurityDataAES::AESDecryptWithPassphrase(data, passPhrase);
}

bool Security::decryptFile(const fs::path& source, const fs::path& destPath, const std::string& passPhrase) const {
    SecurityFileError error;
    if (SecurityFileAES::AESDecryptFile(source, destPath, passPhrase, &error)) return true;
    Console::log("Decrypt File Failed : " + error.description());
    return false;
}

void Security::encryptFile(const fs::path& folder, const std::string& passPhrase) const {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;

    // The whole listing comes first, so that outputs written below are not
    // picked up again.
    std::vector<fs::path> paths;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) paths.push_back(it->path());

    for (const fs::path& path : paths) {
        if (!fs::is_regular_file(path, ec)) continue;
        const fs::path output = path.parent_path() / encryptedFileName(path.filename().string());
        // Never overwrite: the name may belong to a file of its own.
        if (fs::symlink_status(output, ec).type() != fs::file_type::not_found) continue;
        if (SecurityFileAES::AESEncryptFile(path, output, passPhrase)) fs::remove(path, ec);
    }
}

Crypto::Bytes Security::generateKeyWithPassword(const std::string& password, const std::string& salt, int size) const {
    auto [saltPrefix, saltLength] = utf16Prefix(salt, kSaltCharacters);
    if (saltLength < kSaltCharacters) assertionFailure("[salt length] >= 32");
    // The buffer is 256 bytes; a larger size would read and answer bytes
    // beyond it.
    if (size < 1 || size > static_cast<int>(kBufferLength)) assertionFailure("size >= 1 && size <= 256");
    const auto length = static_cast<std::size_t>(size);

    std::array<std::uint8_t, kBufferLength> buffer{};
    Crypto::Bytes digest = Crypto::sha512(Crypto::toBytes(saltPrefix + password));
    std::copy_n(digest.begin(), kDigestLength, buffer.begin());
    for (int round = 0; round < kRounds; ++round) {
        digest = Crypto::sha512(Crypto::Bytes(buffer.begin(), buffer.begin() + length));
        std::copy_n(digest.begin(), kDigestLength, buffer.begin());
    }
    return Crypto::Bytes(buffer.begin(), buffer.begin() + length);
}

Crypto::Bytes Security::generateCEKeyWithPassword(const std::string& password, const std::string& salt,
                                                  int size) const {
    return generateKeyWithPassword(password, salt, size);
}

std::string Security::getNewUserDataSaltValue() const {
    std::uint32_t value;
    {
        std::lock_guard<std::mutex> lock(g_randomMutex);
        value = g_randomSource ? g_randomSource() : systemRandom();
    }
    return std::to_string(value % 100000 + 10);
}

void Security::setRandomSource(std::function<std::uint32_t()> source) {
    std::lock_guard<std::mutex> lock(g_randomMutex);
    g_randomSource = std::move(source);
}

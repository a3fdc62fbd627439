#include "NSFileManagerAES.h"

#include "Crypto.h"
#include "NSDataAES.h"
#include "StringsTable.h"

#include <fstream>
#include <functional>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Whole blocks per read; only the last read of a file may be shorter.
constexpr std::size_t kChunk = 64 * 1024;

// The application's text for the key, or the key itself.
std::string localizedText(const std::string& key) { return StringsTable::localizedString(key); }

void fillError(AESFileError* error, const std::string& key) {
    if (!error) return;
    error->domain = NSFileManagerAES::kErrorDomain;
    error->code = NSFileManagerAES::kErrorCode;
    error->userInfo = {{"description", localizedText(key)}};
}

// A file beside the destination that becomes the destination only once it
// is complete.
fs::path temporaryBeside(const fs::path& destination) {
    std::string suffix;
    for (auto b : Crypto::randomBytes(6)) suffix += "0123456789abcdef"[b & 0x0f];
    return destination.parent_path() / ("." + destination.filename().string() + "." + suffix + ".tmp");
}

enum class Failure { None, Open, Write };

// Reads the source in chunks, transforms each and writes it to a temporary
// file that then replaces the destination.
Failure transformFile(const fs::path& source, const fs::path& destination,
                      const std::function<std::optional<Crypto::Bytes>(const Crypto::Bytes&)>& transform) {
    std::ifstream in(source, std::ios::binary);
    if (!in) return Failure::Open;
    fs::path temp = temporaryBeside(destination);
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return Failure::Open;

    auto fail = [&](Failure f) {
        out.close();
        std::error_code ec;
        fs::remove(temp, ec);
        return f;
    };

    Crypto::Bytes chunk(kChunk);
    for (;;) {
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        std::streamsize got = in.gcount();
        if (in.bad()) return fail(Failure::Open);
        if (got <= 0) break;
        Crypto::Bytes part(chunk.begin(), chunk.begin() + got);
        auto transformed = transform(part);
        if (!transformed) return fail(Failure::Write);
        out.write(reinterpret_cast<const char*>(transformed->data()),
                  static_cast<std::streamsize>(transformed->size()));
        if (!out) return fail(Failure::Write);
        if (in.eof()) break;
    }
    out.close();
    if (!out) return fail(Failure::Write);
    std::error_code ec;
    fs::rename(temp, destination, ec);
    if (ec) return fail(Failure::Write);
    return Failure::None;
}

}  // namespace

bool NSFileManagerAES::AESEncryptFile(const fs::path& source, const fs::path& destination,
                                      const std::string& passphrase, int bits, AESFileError* error) {
    if (!NSDataAES::AESKeyForPassphrase(passphrase, bits)) return false;
    try {
        Failure f = transformFile(source, destination, [&](const Crypto::Bytes& part) {
            return NSDataAES::AESEncryptWithPassphrase(part, passphrase, bits);
        });
        if (f == Failure::Open) fillError(error, "File Open Error");
        if (f == Failure::Write) fillError(error, "File write error");
        return f == Failure::None;
    } catch (const std::exception&) {
        return false;
    }
}

bool NSFileManagerAES::AESDecryptFile(const fs::path& source, const fs::path& destination,
                                      const std::string& passphrase, int bits, AESFileError* error) {
    if (!NSDataAES::AESKeyForPassphrase(passphrase, bits)) return false;
    try {
        // Chunks are whole blocks, so a trailing part shorter than a block
        // can only be in the last chunk, where the data cipher drops it.
        Failure f = transformFile(source, destination, [&](const Crypto::Bytes& part) {
            return NSDataAES::AESDecryptWithPassphrase(part, passphrase, bits);
        });
        if (f == Failure::Open) fillError(error, "File Open Error");
        return f == Failure::None;
    } catch (const std::exception&) {
        return false;
    }
}

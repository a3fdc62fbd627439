#include "SecurityFileAES.h"

#include "Crypto.h"
#include "SecurityDataAES.h"
#include "StringsTable.h"

#include <fstream>
#include <functional>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Whole blocks per read, so that only the last read of a file is short.
constexpr std::size_t kChunk = 4096 * SecurityDataAES::kBlockLength;

enum class Failure { None, Open, Write };

void fillError(SecurityFileError* error, Failure failure) {
    if (!error || failure == Failure::None) return;
    error->domain = SecurityFileAES::kErrorDomain;
    error->code = SecurityFileAES::kErrorCode;
    const char* key = failure == Failure::Open ? "File Open Error" : "File write error";
    error->userInfo = {{"description", StringsTable::localizedString(key)}};
}

fs::path temporaryBeside(const fs::path& destination) {
    std::string suffix;
    for (auto b : Crypto::randomBytes(8)) suffix += "0123456789abcdef"[b & 0x0f];
    return destination.parent_path() / ("." + destination.filename().string() + "." + suffix + ".part");
}

// Streams the source through the transform into a temporary file, which then
// takes the destination's name. The transform gets whole chunks; only the
// last one may be short.
Failure transformFile(const fs::path& source, const fs::path& destination,
                      const std::function<std::optional<Crypto::Bytes>(const Crypto::Bytes&)>& transform) {
    std::ifstream in(source, std::ios::binary);
    if (!in) return Failure::Open;
    const fs::path temp = temporaryBeside(destination);
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return Failure::Open;

    auto fail = [&](Failure failure) {
        out.close();
        std::error_code ec;
        fs::remove(temp, ec);
        return failure;
    };

    Crypto::Bytes chunk(kChunk);
    for (;;) {
        in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        const std::streamsize got = in.gcount();
        // A read error is not the end of the file: stopping there would pass
        // off a truncated output as complete.
        if (in.bad()) return fail(Failure::Open);
        if (got > 0) {
            auto transformed = transform(Crypto::Bytes(chunk.begin(), chunk.begin() + got));
            if (!transformed) return fail(Failure::Write);
            out.write(reinterpret_cast<const char*>(transformed->data()),
                      static_cast<std::streamsize>(transformed->size()));
            if (!out) return fail(Failure::Write);
        }
        if (in.eof() || got == 0) break;
    }
    out.close();
    if (!out) return fail(Failure::Write);
    std::error_code ec;
    fs::rename(temp, destination, ec);
    if (ec) return fail(Failure::Write);
    return Failure::None;
}

bool finish(Failure failure, SecurityFileError* error) {
    fillError(error, failure);
    return failure == Failure::None;
}

}  // namespace

bool SecurityFileAES::AESEncryptFile(const fs::path& source, const fs::path& destination,
                                     const std::string& passphrase, SecurityFileError* error) {
    return finish(transformFile(source, destination,
                                [&](const Crypto::Bytes& piece) {
                                    return SecurityDataAES::AESEncryptWithPassphrase(piece, passphrase);
                                }),
                  error);
}

bool SecurityFileAES::AESDecryptFile(const fs::path& source, const fs::path& destination,
                                     const std::string& passphrase, SecurityFileError* error) {
    return finish(transformFile(source, destination,
                                [&](const Crypto::Bytes& piece) {
                                    return SecurityDataAES::AESDecryptWithPassphrase(piece, passphrase);
                                }),
                  error);
}

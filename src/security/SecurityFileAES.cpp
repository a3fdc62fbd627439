/*
 * Joins the chunked file copy to the pass-phrase cipher. Each public call hands the copier a
 * lambda that ciphers one piece, then turns the resulting failure code into a bool and an optional
 * error record.
 */
#include "security/SecurityFileAES.h"

#include "platform/Crypto.h"
#include "platform/StringsTable.h"
#include "security/ChunkedFileTransform.h"
#include "security/SecurityDataAES.h"

namespace fs = std::filesystem;

namespace {

using Failure = FileTransformFailure;

void fillError(SecurityFileError* error, Failure failure) {
    // Success leaves the caller's record untouched, so old contents survive in a reused one.
    if (!error || failure == Failure::None) return;
    error->domain = SecurityFileAES::kErrorDomain;
    error->code = SecurityFileAES::kErrorCode;
    // A cipher failure arrives as Write too, and a read error midway as Open.
    const char* key = failure == Failure::Open ? "File Open Error" : "File write error";
    error->userInfo = {{"description", StringsTable::localizedString(key)}};
}

bool finish(Failure failure, SecurityFileError* error) {
    fillError(error, failure);
    return failure == Failure::None;
}

}  // namespace

bool SecurityFileAES::AESEncryptFile(const fs::path& source, const fs::path& destination, const std::string& passphrase,
                                     SecurityFileError* error) {
    return finish(transformFileInChunks(source, destination,
                                        [&](const Crypto::Bytes& piece) {
                                            // Pieces can be ciphered separately because ECB blocks
                                            // do not depend on each other. A 65546-byte source
                                            // gives 65536 bytes, then 10 padded to 16.
                                            return SecurityDataAES::AESEncryptWithPassphrase(piece, passphrase);
                                        }),
                  error);
}

bool SecurityFileAES::AESDecryptFile(const fs::path& source, const fs::path& destination, const std::string& passphrase,
                                     SecurityFileError* error) {
    return finish(transformFileInChunks(source, destination,
                                        [&](const Crypto::Bytes& piece) {
                                            // Here a last piece of 10 bytes holds no whole block
                                            // and adds nothing to the output.
                                            return SecurityDataAES::AESDecryptWithPassphrase(piece, passphrase);
                                        }),
                  error);
}

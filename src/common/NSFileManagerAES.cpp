/*
 * Runs the pass-phrase cipher over files by handing transformFileInChunks a callback that converts
 * one chunk at a time. Since ECB treats each block on its own, chunks of whole blocks give the
 * same bytes as one pass over the entire file. The failure value that comes back is turned into
 * the caller's error record and a plain true or false.
 */
#include "common/NSFileManagerAES.h"

#include "common/NSDataAES.h"
#include "platform/Crypto.h"
#include "platform/StringsTable.h"
#include "security/ChunkedFileTransform.h"

namespace fs = std::filesystem;

namespace {

// The application's text for the key, or the key itself.
std::string localizedText(const std::string& key) { return StringsTable::localizedString(key); }

// userInfo is replaced as a whole, so no entry of an earlier failure stays in a reused record.
void fillError(AESFileError* error, const std::string& key) {
    if (!error) return;
    error->domain = NSFileManagerAES::kErrorDomain;
    error->code = NSFileManagerAES::kErrorCode;
    error->userInfo = {{"description", localizedText(key)}};
}

}  // namespace

bool NSFileManagerAES::AESEncryptFile(const fs::path& source, const fs::path& destination,
                                      const std::string& passphrase, int bits, AESFileError* error) {
    // Makes a key only to test the bits: an unsupported size ends here, before either file is
    // touched and with *error unchanged.
    if (!NSDataAES::AESKeyForPassphrase(passphrase, bits)) return false;
    try {
        FileTransformFailure f = transformFileInChunks(source, destination, [&](const Crypto::Bytes& part) {
            // The cipher fills every part that is not whole blocks, so only the last part may be
            // short; otherwise spaces would land in the middle of the output.
            return NSDataAES::AESEncryptWithPassphrase(part, passphrase, bits);
        });
        if (f == FileTransformFailure::Open) fillError(error, "File Open Error");
        if (f == FileTransformFailure::Write) fillError(error, "File write error");
        return f == FileTransformFailure::None;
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
        FileTransformFailure f = transformFileInChunks(source, destination, [&](const Crypto::Bytes& part) {
            return NSDataAES::AESDecryptWithPassphrase(part, passphrase, bits);
        });
        if (f == FileTransformFailure::Open) fillError(error, "File Open Error");
        return f == FileTransformFailure::None;
    } catch (const std::exception&) {
        return false;
    }
}

/*
 * Passes file and folder steps to the process's plug-in channel and turns its numeric answers into
 * a status text ("SUC", "EXP" or "ERR") with an error text. An item's steps share one handle:
 * openFile, writeFileV2 for the data, then closeFile with its entry, or deleteFile to drop it;
 * connect comes before them. The file and directory steps first ask refusedInSignInTest, then call
 * the channel and let setResult translate. Totals and errors go to the shared
 * HostServiceUsageParams instance.
 */
#include "plugincore/HostServiceClientMac.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "plugincore/SignInTestScope.h"
#include "plugincore/StatsFile.h"

#include <Poco/Exception.h>

#include <filesystem>
#include <iostream>

namespace Kelvoda_Plugin_Core {

namespace {

// Codes the channel puts before the first underscore of its error text; these two stop the whole
// backup, see setResult.
constexpr int kDriveGone = 153;
constexpr int kDriveFull = 154;
constexpr int kChannelException = 511;
constexpr int kFileTooLarge = 156;

// The code an item's failed write is recorded with: a file too large for the
// drive's file system says so; anything else is a channel failure.
int itemFailureCode(const std::string& error) {
    // The underscore is part of the match: "156_too large" gives 156, while "1560_x" or a bare
    // "156" gives 511.
    return error.rfind(std::to_string(kFileTooLarge) + "_", 0) == 0 ? kFileTooLarge : kChannelException;
}

// The process's channel belongs to the backup: a sign-in test neither opens,
// releases nor writes through it.
bool refusedInSignInTest(std::string& status, std::string& error) {
    // True means the caller must return at once, with status and error already filled; result
    // stays as passed.
    if (!SignInTestScope::active()) return false;
    status = "EXP";
    error = "The drive is not reachable from a sign-in test";
    return true;
}

}  // namespace

HostServiceClientMac::HostServiceClientMac() = default;
HostServiceClientMac::HostServiceClientMac(void* ignored) { (void)ignored; }
HostServiceClientMac::~HostServiceClientMac() = default;

void HostServiceClientMac::connect() {
    if (SignInTestScope::active()) return;
    std::string root;
    std::string CEK;
    bool locked = false;
    std::string mount;
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    // Fills the four locals by reference, so the shared parameters must be set before connect is
    // called.
    params->getParams(root, CEK, locked, mount);
    const std::string culture = params->getCulture();
    std::string ignored;
    _initializePluginChannel(root.c_str(), CEK.c_str(), locked, mount.c_str(), culture.c_str(), ignored);
}

void HostServiceClientMac::disConnect() {
    if (SignInTestScope::active()) return;
    _releasePluginChannel();
}

// Translates one channel answer. A number other than 1, 0 and -1 changes neither status nor error,
// so the caller's earlier values remain. An "EXP" is only translated here; the calling step
// decides whether to record it and under which code.
void HostServiceClientMac::setResult(int channelStatus, const std::string& channelError, std::string& result,
                                     std::string& status, std::string& error) {
    (void)result;
    switch (channelStatus) {
        case 1:
            status = "SUC";
            error = channelError;
            break;
        case 0:
            status = "EXP";
            error = channelError;
            break;
        case -1: {
            status = "ERR";
            error = channelError;
            const auto underscore = channelError.find('_');
            if (underscore == std::string::npos) break;
            // For "154_No space" the part before the underscore gives 154, and the text after it,
            // "No space", is what gets recorded.
            const auto code = StatsFile::leadingInteger(std::string_view(channelError).substr(0, underscore));
            // These two codes concern the whole run, so besides the returned "ERR" they change the
            // shared backup state; other codes go back to the caller alone.
            if (code == kDriveGone || code == kDriveFull) {
                HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
                params->setErrorDetails(static_cast<int>(code), channelError.substr(underscore + 1));
                params->setBackupState(true);
                params->setManuallyStopped(false);
            }
            break;
        }
        default:
            break;
    }
}

void HostServiceClientMac::openFile(const std::string& path, long handle, std::string& result, std::string& status,
                                    std::string& error) {
    if (refusedInSignInTest(status, error)) return;
    std::string channelError;
    const int channelStatus = _openFile(path.c_str(), handle, channelError);
    setResult(channelStatus, channelError, result, status, error);
    // An "ERR" is not recorded here: setResult has already done so for codes 153 and 154.
    if (status == "EXP") HostServiceUsageParams::getInstance()->setErrorDetails(kChannelException, error);
}

void HostServiceClientMac::writeFileV2(int handle, const void* buffer, int length, std::string& result,
                                       std::string& status, std::string& error) {
    // Asks for the extension update by default. A Poco exception ends here as a printed line; any
    // other type passes on to the caller.
    try {
        writeFileV2(handle, buffer, length, true, result, status, error);
    } catch (const Poco::Exception& failure) {
        std::cout << failure.displayText() << std::endl;
    }
}

void HostServiceClientMac::writeFileV2(int handle, const void* buffer, int length, bool shouldUpdateExtension,
                                       std::string& result, std::string& status, std::string& error) {
    if (refusedInSignInTest(status, error)) return;
    std::string channelError;
    const int channelStatus = _writeDataToFile(" ", handle, buffer, length, shouldUpdateExtension, channelError);
    setResult(channelStatus, channelError, result, status, error);
    if (status == "SUC") {
        // Counts the bytes only after the channel has taken them, so a refused or failed write
        // adds nothing to the total.
        HostServiceUsageParams::getInstance()->addTotalSize(static_cast<double>(length));
    } else if (status == "EXP") {
        HostServiceUsageParams::getInstance()->setErrorDetails(itemFailureCode(error), error);
    }
}

void HostServiceClientMac::checkFileLength(long handle, unsigned long long length, std::string& result,
                                           std::string& status, std::string& error) {
    if (refusedInSignInTest(status, error)) return;
    std::string channelError;
    const int channelStatus = _checkFileLength(handle, length, channelError);
    // Only the drive's refusal counts: without a channel the writes fail on
    // their own.
    if (channelStatus == 0 && itemFailureCode(channelError) != kFileTooLarge) {
        // Answer 0 with a text that does not begin "156_" lets the item go on; the cleared error
        // keeps that text from looking like a failure.
        status = "SUC";
        error.clear();
        return;
    }
    setResult(channelStatus, channelError, result, status, error);
    // Only a "156_" text can still give "EXP" here, since every other 0 answer has returned above;
    // so the code is fixed.
    if (status == "EXP") HostServiceUsageParams::getInstance()->setErrorDetails(kFileTooLarge, error);
}

void HostServiceClientMac::closeFile(long handle, const char* dataXML, int length, std::string& result,
                                     std::string& status, std::string& error) {
    (void)length;  // the entry is handed on up to its NUL
    if (refusedInSignInTest(status, error)) return;
    std::string channelError;
    // A missing entry is handed on as an empty string, so the channel gets no null pointer.
    const int channelStatus = _closeFile("", handle, dataXML ? dataXML : "", channelError);
    setResult(channelStatus, channelError, result, status, error);
    // An item is counted at its successful close, not when it is opened or written.
    if (status == "SUC") HostServiceUsageParams::getInstance()->addTotalCount(1);
}

void HostServiceClientMac::deleteFile(long handle, std::string& result, std::string& status, std::string& error) {
    if (refusedInSignInTest(status, error)) return;
    std::string channelError;
    // Names the file by its handle, with an empty path; the overload below does the reverse, with
    // -1 as the handle.
    const int channelStatus = _deleteFile("", handle, channelError, false);
    setResult(channelStatus, channelError, result, status, error);
}

void HostServiceClientMac::deleteFile(const std::string& path, std::string& result, std::string& status,
                                      std::string& error) {
    if (refusedInSignInTest(status, error)) return;
    std::string channelError;
    const int channelStatus = _deleteFile(path.c_str(), -1, channelError, false);
    setResult(channelStatus, channelError, result, status, error);
}

void HostServiceClientMac::createDirectory(const std::string& path, std::string& result, std::string& status,
                                           std::string& error) {
    if (refusedInSignInTest(status, error)) return;
    std::string channelError;
    // The last argument tells a directory (true) from a file (false), here and in the delete and
    // rename calls, where both kinds share one channel function.
    const int channelStatus = _createFile(path.c_str(), channelError, true);
    setResult(channelStatus, channelError, result, status, error);
}

void HostServiceClientMac::deleteDirectory(const std::string& path, std::string& result, std::string& status,
                                           std::string& error) {
    if (refusedInSignInTest(status, error)) return;
    std::string channelError;
    const int channelStatus = _deleteFile(path.c_str(), -1, channelError, true);
    setResult(channelStatus, channelError, result, status, error);
}

void HostServiceClientMac::renameFile(const std::string& oldPath, const std::string& newPath, std::string& result,
                                      std::string& status, std::string& error) {
    if (refusedInSignInTest(status, error)) return;
    std::string channelError;
    const int channelStatus = _renameFile(oldPath.c_str(), newPath.c_str(), channelError, false);
    setResult(channelStatus, channelError, result, status, error);
}

void HostServiceClientMac::renameDirectory(const std::string& oldPath, const std::string& newPath, std::string& result,
                                           std::string& status, std::string& error) {
    if (refusedInSignInTest(status, error)) return;
    std::string channelError;
    const int channelStatus = _renameFile(oldPath.c_str(), newPath.c_str(), channelError, true);
    setResult(channelStatus, channelError, result, status, error);
}

void HostServiceClientMac::writeFolderDataXML(const std::string& folderPath, const std::string& dataXML,
                                              const std::string& unused) {
    (void)unused;
    // There is no status parameter to carry a refusal, so during a sign-in test the call just
    // returns.
    if (SignInTestScope::active()) return;
    std::string channelError;
    _writeFolderDataXML(folderPath.c_str(), dataXML.c_str(), channelError);
}

bool HostServiceClientMac::isNetworkUp() { return _isNetworkUp(); }

bool HostServiceClientMac::isFileExists(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    // Looks at the entry itself without following it, so a symbolic link whose target is gone
    // still counts as existing. A failed look fills ec instead of throwing and counts as absent.
    auto state = std::filesystem::symlink_status(path, ec);
    return !ec && std::filesystem::exists(state);
}

void HostServiceClientMac::finishBackup() {}

void HostServiceClientMac::setPort(int port) { (void)port; }

void HostServiceClientMac::updateMetadata(const std::string& dataXMLPath, const std::string& nodePath,
                                          const std::string& value, const std::string& id, std::string& result,
                                          std::string& status, std::string& error) {
    (void)dataXMLPath;
    (void)nodePath;
    (void)value;
    (void)id;
    (void)result;
    (void)status;
    (void)error;
}

void HostServiceClientMac::getXMLNodeValue(const std::string& dataXMLPath, const std::string& nodePath,
                                           const std::string& id, std::string& nodeValue, std::string& result,
                                           std::string& status, std::string& error) {
    (void)dataXMLPath;
    (void)nodePath;
    (void)id;
    (void)nodeValue;
    (void)result;
    (void)status;
    (void)error;
}

}  // namespace Kelvoda_Plugin_Core

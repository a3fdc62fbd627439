#pragma once
#include "plugincore/PluginCoreExport.h"

#include <string>

namespace Kelvoda_Plugin_Core {

// The plug-in's end of the channel to the host's device file service. It
// holds nothing: every operation goes through the channel functions
// (PluginChannelFunctions.h) to the process's one channel server, so any
// number of clients may exist at once and any of them may connect or
// disconnect the channel for all.
//
// Most operations end with three out texts:
//   result - never written;
//   status - "SUC" for channel status 1, "EXP" for 0, "ERR" for -1 (left as
//            it was for any other status);
//   error  - the channel's error text.
// A drive gone or full (status -1 with "153_..." or "154_...") records that
// code as the backup's error, raises the stop flag and marks the backup as
// not stopped by the user (HostServiceUsageParams).
//
// Inside a sign-in test (SignInTestScope) the channel is the backup's and out
// of reach: connect and disConnect do nothing, the file operations answer
// "EXP" without reaching it.
//
// Paths are relative to the plug-in root (the service's folder) unless
// named absolute; placeholder tokens in them are replaced by the channel.
class KTRV_CORE_API HostServiceClientMac {
public:
    HostServiceClientMac();
    explicit HostServiceClientMac(void* ignored);
    ~HostServiceClientMac();

    // Opens the process's channel with the running backup's parameters
    // (plug-in root, CEK, lock flag, mount point, culture) unless one is
    // open already, which then stays as it is.
    void connect();
    // Releases the process's channel, if any; files still open on it are
    // closed (and never counted into the statistics).
    void disConnect();

    // Creates an empty file and keeps it open under the caller's handle.
    // "EXP" records error 511.
    void openFile(const std::string& path, long handle, std::string& result, std::string& status, std::string& error);
    // Appends the bytes to the file open under the handle, letting the device
    // file service correct an image's extension from its first bytes. "SUC"
    // adds the length to the backup's total size, "EXP" records error 511.
    void writeFileV2(int handle, const void* buffer, int length, std::string& result, std::string& status,
                     std::string& error);
    // The same with the extension correction chosen by the caller.
    void writeFileV2(int handle, const void* buffer, int length, bool shouldUpdateExtension, std::string& result,
                     std::string& status, std::string& error);
    // Before a download's body is read: "SUC" when a file of the declared
    // length fits the drive's file system, "EXP" with the channel's
    // too-large error, recorded as code 156 (the item's failure), when it
    // does not. Nothing is written either way.
    void checkFileLength(long handle, unsigned long long length, std::string& result, std::string& status,
                         std::string& error);
    // Stores the item entry (NUL-terminated; may be empty or null) in the
    // Data.xml it names, counts the file into the statistics and closes it.
    // The length is not used: the whole text up to its NUL is handed on.
    // "SUC" adds 1 to the backup's total count.
    void closeFile(long handle, const char* dataXML, int length, std::string& result, std::string& status,
                   std::string& error);
    // Closes and deletes the file open under the handle.
    void deleteFile(long handle, std::string& result, std::string& status, std::string& error);
    // Counts the closed file out of the statistics and deletes it.
    void deleteFile(const std::string& path, std::string& result, std::string& status, std::string& error);
    // Creates the folder with any missing parents.
    void createDirectory(const std::string& path, std::string& result, std::string& status, std::string& error);
    // Deletes the folder with its contents.
    void deleteDirectory(const std::string& path, std::string& result, std::string& status, std::string& error);
    // Renames within the old path's folder to the new path's last component.
    void renameFile(const std::string& oldPath, const std::string& newPath, std::string& result, std::string& status,
                    std::string& error);
    void renameDirectory(const std::string& oldPath, const std::string& newPath, std::string& result,
                         std::string& status, std::string& error);
    // Stores a folder-level entry in the Data.xml of the folder at the
    // absolute path (inside the plug-in root). The third text is not used;
    // the outcome is not reported.
    void writeFolderDataXML(const std::string& folderPath, const std::string& dataXML, const std::string& unused);

    // Whether the network check's web page answered with any text.
    bool isNetworkUp();
    // True when a file or folder exists at the absolute path.
    bool isFileExists(const std::string& path);

    // Kept for the plug-ins that call them; they do nothing.
    void finishBackup();
    void setPort(int port);
    void updateMetadata(const std::string& dataXMLPath, const std::string& nodePath, const std::string& value,
                        const std::string& id, std::string& result, std::string& status, std::string& error);
    void getXMLNodeValue(const std::string& dataXMLPath, const std::string& nodePath, const std::string& id,
                         std::string& nodeValue, std::string& result, std::string& status, std::string& error);

    // Fills the status and error texts from a channel status and its error
    // text, and stops the backup on a drive gone or full (see above).
    void setResult(int channelStatus, const std::string& channelError, std::string& result, std::string& status,
                   std::string& error);
};

}  // namespace Kelvoda_Plugin_Core

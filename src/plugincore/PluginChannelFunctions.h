#pragma once
#include "plugincore/PluginChannelServer.h"
#include "plugincore/PluginCoreExport.h"

#include <atomic>
#include <memory>
#include <string>

// The channel functions: the plain functions of the plug-in core library
// that front the process's one channel server. Each converts its texts,
// calls one server operation and answers its status: 1 success, 0 failure
// by exception (also when no channel is open), -1 error (the drive gone,
// "153_...", or full, "154_...", among others). The error text argument
// receives the server's error text (UTF-8), empty on success.
//
// Texts are NUL-terminated UTF-8; a null pointer counts as the empty text.
// Path texts are localised (placeholder tokens replaced by the culture's
// texts) before they reach the server. No function throws.

// The process's one full channel server, or none. Made by
// _initializePluginChannel and dropped by _releasePluginChannel; a caller
// that is in the middle of an operation keeps the server it started with.
KTRV_CORE_API extern std::atomic<std::shared_ptr<Kelvoda_Plugin_Core::PluginChannelServer>> g_pChannelServer;

// Makes the channel server when none exists (nothing happens otherwise).
// The error text is never written.
KTRV_CORE_API void _initializePluginChannel(const char* pluginRoot, const char* CEK, bool deviceLocked,
                                            const char* mountPoint, const char* culture, std::string& error);
// Drops the channel server, when there is one; its open files are closed.
KTRV_CORE_API void _releasePluginChannel();
// Gives the current server a plain device file service when it has none.
KTRV_CORE_API void _setPluginWrapperObject();

// Creates the file (path relative to the plug-in root) and keeps it open
// under the handle.
KTRV_CORE_API int _openFile(const char* path, long handle, std::string& error);
// Stores the entry text (may be empty), counts the file in and closes it.
// The path is not used.
KTRV_CORE_API int _closeFile(const char* path, long handle, const char* dataXML, std::string& error);
// isFolder: creates the folder; otherwise creates a file kept under the
// handle -1.
KTRV_CORE_API int _createFile(const char* path, std::string& error, bool isFolder);
// Appends length bytes of the buffer to the file open under the handle. The
// path is not used.
KTRV_CORE_API int _writeDataToFile(const char* path, long handle, const void* buffer, long length,
                                   bool shouldUpdateExtension, std::string& error);
// Before a download's body is read: 1 when a file of the declared length fits
// the drive's file system (also for a handle the server does not know), 0
// with the too-large error otherwise.
KTRV_CORE_API int _checkFileLength(long handle, unsigned long long length, std::string& error);
// isFolder: deletes the folder at the path; else handle -1: deletes the file
// at the path; else deletes the file open under the handle.
KTRV_CORE_API int _deleteFile(const char* path, long handle, std::string& error, bool isFolder);
// Renames a folder (isFolder) or a file; both paths relative to the root.
KTRV_CORE_API int _renameFile(const char* oldPath, const char* newPath, std::string& error, bool isFolder);
// Whether the drive holds a folder (or anything) at the path relative to the
// root; false without a channel.
KTRV_CORE_API bool _isFolderStored(const char* path);
// Stores a folder-level entry in the Data.xml of the folder at the absolute
// path; an empty entry gives 0 without reaching the server.
KTRV_CORE_API int _writeFolderDataXML(const char* folderPath, const char* dataXML, std::string& error);

// Reads the network check's web page (ChannelSettings) with one plain HTTP
// request; true when any UTF-8 text came back. Blocks for the request
// (bounded by a time-out and a size limit).
KTRV_CORE_API bool _isNetworkUp();

#pragma once

// The flat boundary between the Google Docs facade and its core: plain
// functions over an opaque core handle, NUL-terminated texts in,
// caller-supplied buffers of kGdocsBufferSize bytes out, an integer status
// back (1 is success). No object, string class or exception of the core
// crosses it (except exceptions outside the Poco family, which pass through).
//
// Every text written into a buffer is cut to kGdocsBufferSize - 1 bytes and
// terminated.

#include "plugincore/CoreRun.h"

#include <cstddef>

namespace Kelvoda_Plugin_Gdocs {

inline constexpr std::size_t kGdocsBufferSize = 2048;

// A new core (GdocsPluginCore) or null when it could not be built (error
// buffer: the recorded error text).
void* createObject(const char* logFolder, const char* configFolder, char* error);
// Releases the process-wide per-backup record, then the core (null allowed).
int deleteObject(void* handle, char* error);
// Ends a core without touching the per-backup record: for a core made beside
// a running backup (the sign-in test), whose record belongs to that run.
int releaseObject(void* handle, char* error);

// Identity and configuration values; 1, or the lookup's error code. A null
// handle answers an error code with its text.
int getName(void* handle, char* value, char* error);
int getId(void* handle, char* value, char* error);
int getVersion(void* handle, char* value, char* error);
int getTargetHostVersion(void* handle, char* value, char* error);
int getSupportedDataTypes(void* handle, char* value, char* error);
int getAutheticationMechanism(void* handle, char* value, char* error);
int getServiceCEK(void* handle, char* value, char* error);
int getLegend(void* handle, char* value, char* error);
// The salt of the plug-in key (a setting: drives depend on its value).
int getPKEKSalt(void* handle, char* value, char* error);

// Items closed and bytes written in the running backup; 0 on failure.
int getProgress(double& itemCount, double& byteCount, char* error);
// Raises the stop flag of the running backup.
int stopBackup(void* handle, char* error);

// Sign-in (GDOCSSecurity.cpp): 1 when the exchange completed, the token
// buffer then holding the granted token (or empty when refused); otherwise
// the error code.
int authenticate(void* handle, char* userName, char* password, char* token, char* error);
// Keeps the plug-in's HTTP connections open (keep 1) until told otherwise
// (keep 0): a backup's requests then go out on its sign-in's connection.
int keepConnections(void* handle, int keep);

// One backup run (GdocsBackupRun): 1 on success, 511 when an item failed,
// otherwise the error code with its text in the error buffer.
[[nodiscard]] int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error);

}  // namespace Kelvoda_Plugin_Gdocs

#pragma once

// The flat boundary between the Gmail facade and its core: plain functions
// over an opaque core handle, NUL-terminated texts in, caller buffers of
// kGmailBufferSize bytes out, an integer status back (1 is success). No
// object or exception of the Poco family crosses it.

#include "plugincore/CoreRun.h"

#include <cstddef>

namespace Kelvoda_Plugin_Gmail {

inline constexpr std::size_t kGmailBufferSize = 2048;

// A new core (GmailPluginCore), or null with the error text.
void* createObject(const char* logFolder, const char* configFolder, char* error);
// Releases the process-wide per-backup record, then the core (null allowed).
int deleteObject(void* handle, char* error);
// Ends a core without touching the per-backup record (a core made beside a
// running backup, whose record belongs to that run).
int releaseObject(void* handle, char* error);

int getName(void* handle, char* value, char* error);
int getId(void* handle, char* value, char* error);
int getVersion(void* handle, char* value, char* error);
int getTargetHostVersion(void* handle, char* value, char* error);
int getSupportedDataTypes(void* handle, char* value, char* error);
int getAutheticationMechanism(void* handle, char* value, char* error);
int getServiceCEK(void* handle, char* value, char* error);
int getLegend(void* handle, char* value, char* error);

int getProgress(double& itemCount, double& byteCount, char* error);
// The account's IMAP status with the user name and password kept in the
// core: 1, 516 (IMAP not enabled), 500, or a network error code.
int isImapEnabled(void* handle, bool& enabled, char* error);
// Keeps the user name and password in the core (before isImapEnabled).
void setAccount(void* handle, const char* userName, const char* password);
// ClientLogin sign-in: 1 when the exchange completed (the token buffer then
// holds the granted token, or nothing when the service refused), otherwise
// the error code.
int authenticate(void* handle, char* userName, char* password, char* token, char* error);
int stopBackup(void* handle, char* error);
// One backup run (GmailBackupRun): 1, 511 after recorded failures, or an
// error code with its text in the error buffer.
[[nodiscard]] int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error);

}  // namespace Kelvoda_Plugin_Gmail

#pragma once

// The flat boundary between the Twitter facade and its core: plain functions
// over an opaque core handle, NUL-terminated texts in, caller-supplied
// buffers of kTwitterBufferSize bytes out, an integer status back (1 is
// success). Texts written into a buffer are cut to fit and terminated.

#include "plugincore/CoreRun.h"

#include <cstddef>

namespace Kelvoda_Plugin_Twitter {

inline constexpr std::size_t kTwitterBufferSize = 2048;

inline constexpr const char* kTwitterKeywords =
    "TidestorageKey||TwitterKey||ResourcesKey||Sun||Mon||Tue||Wed||Thu||Fri||Sat||Jan||Feb||Mar||Apr||May||Jun||Jul||"
    "Aug||Sep||Oct||Nov||Dec||AM||PM||";

// A new core or null (error buffer: the recorded error text).
void* createObject(const char* logFolder, const char* configFolder, char* error);
// Releases the per-backup record, then the core (null allowed).
int deleteObject(void* handle, char* error);

// Configuration values; 1, or the lookup's error code. A null handle answers
// an error.
int getName(void* handle, char* value, char* error);
int getId(void* handle, char* value, char* error);
int getVersion(void* handle, char* value, char* error);
int getTargetHostVersion(void* handle, char* value, char* error);
int getSupportedDataTypes(void* handle, char* value, char* error);
int getAutheticationMechanism(void* handle, char* value, char* error);
int getServiceCEK(void* handle, char* value, char* error);
int getLegend(void* handle, char* value, char* error);
// The enciphered application credentials and the plug-in's salt, as configured.
int getConsumerKey(void* handle, char* value, char* error);
int getConsumerSecret(void* handle, char* value, char* error);
int getPKEKSalt(void* handle, char* value, char* error);
void getKeywords(char* value);

int getProgress(double& itemCount, double& byteCount, char* error);
int stopBackup(void* handle, char* error);

// One whole backup (TwitterBackupRun): 1 complete (also when stopped); 511
// when a step failed without stopping the run; otherwise the code of the
// failure that ended it, its text in the error buffer.
[[nodiscard]] int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error);

}  // namespace Kelvoda_Plugin_Twitter

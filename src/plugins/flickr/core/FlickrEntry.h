#pragma once

// The flat boundary between the Flickr facade and its core: plain functions
// over an opaque core handle, NUL-terminated texts in, caller buffers of
// kFlickrBufferSize bytes out (every text cut to fit), an integer status
// back (1 is success).

#include "plugincore/CoreRun.h"

#include <cstddef>

namespace Kelvoda_Plugin_Flickr {

inline constexpr std::size_t kFlickrBufferSize = 2048;

void* createObject(const char* logFolder, const char* configFolder, char* error);
int deleteObject(void* handle, char* error);

int getName(void* handle, char* value, char* error);
int getId(void* handle, char* value, char* error);
int getVersion(void* handle, char* value, char* error);
int getTargetHostVersion(void* handle, char* value, char* error);
int getSupportedDataTypes(void* handle, char* value, char* error);
int getAutheticationMechanism(void* handle, char* value, char* error);
int getServiceCEK(void* handle, char* value, char* error);
int getLegend(void* handle, char* value, char* error);
// The enciphered values, as the configuration stores them.
int getApiKey(void* handle, char* value, char* error);
int getApiSecret(void* handle, char* value, char* error);
// The token new service settings start with ("plugin.defaultToken").
int getDefaultToken(void* handle, char* value, char* error);

int getProgress(double& itemCount, double& byteCount, char* error);
int stopBackup(void* handle, char* error);

// One backup run (FlickrBackupRun): 1 on success, otherwise the error code
// with its text in the error buffer.
[[nodiscard]] int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error);

}  // namespace Kelvoda_Plugin_Flickr

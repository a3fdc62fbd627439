#pragma once

// The flat boundary between the Facebook facade and its core: plain
// functions over an opaque core handle, NUL-terminated texts in, buffers of
// kFacebookBufferSize bytes out, an integer status back (1 is success).
// Every text written into a buffer is cut to fit and terminated.

#include "plugincore/CoreRun.h"

#include <cstddef>

namespace Kelvoda_Plugin_Facebook {

inline constexpr std::size_t kFacebookBufferSize = 2048;

inline constexpr const char* kFacebookKeywords =
    "TidestorageKey||FacebookKey||ImagesKey||ThumbnailKey||ContactsKey||ResourcesKey||MessagesKey||InboxKey||"
    "OutboxKey||VideosKey||WallMessagesKey||Sun||Mon||Tue||Wed||Thu||Fri||Sat||Jan||Feb||Mar||Apr||May||Jun||Jul||"
    "Aug||Sep||Oct||Nov||Dec||AM||PM||";

// A new core (FacebookPluginCore): configuration configFolder +
// "Facebook_plugin_config.xml", developer log logFolder + "/KTRVDevLog.log";
// null when it could not be built (error: the recorded text).
void* createObject(const char* logFolder, const char* configFolder, char* error);
// Releases the process-wide per-backup record, then the core (null allowed).
int deleteObject(void* handle, char* error);

// Identity and configuration values: 1 (a missing key gives ""), or the
// lookup's error code. A null handle answers an error without a crash.
int getName(void* handle, char* value, char* error);
int getId(void* handle, char* value, char* error);
int getVersion(void* handle, char* value, char* error);
int getTargetHostVersion(void* handle, char* value, char* error);
int getSupportedDataTypes(void* handle, char* value, char* error);
int getAutheticationMechanism(void* handle, char* value, char* error);
int getServiceCEK(void* handle, char* value, char* error);
int getLegend(void* handle, char* value, char* error);
int getApplicationID(void* handle, char* value, char* error);
// Any other key of the configuration (the facade's settings: key salt,
// default access token, API key and secret).
int getConfigurationValue(void* handle, const char* key, char* value, char* error);
void getKeywords(char* value);

// Items closed and bytes written in the running backup; 1, or 0.
int getProgress(double& itemCount, double& byteCount, char* error);
// Raises the stop flag of the running backup.
int stopBackup(void* handle, char* error);

// One backup run (FacebookBackupRun): 1 on success, otherwise the error code
// with its text in the error buffer.
[[nodiscard]] int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error);

// Does nothing; 1.
int saveVideoBackupMetadata(void* handle, const char* a, const char* b, const char* c, const char* d, bool flag,
                            const char* e);

}  // namespace Kelvoda_Plugin_Facebook

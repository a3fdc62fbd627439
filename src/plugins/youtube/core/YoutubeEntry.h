#pragma once

// The flat boundary between the YouTube facade and its core: plain functions
// over an opaque core handle, NUL-terminated texts in, caller-supplied
// buffers out (kYoutubeBufferSize bytes for values and errors,
// kYoutubeNameBufferSize for file names), an integer status back (1 is
// success). Texts are cut to fit their buffer; the video list is handed
// over whole through videoListText.

#include "plugincore/CoreRun.h"

#include <cstddef>

namespace Kelvoda_Plugin_Youtube {

inline constexpr std::size_t kYoutubeBufferSize = 2048;
inline constexpr std::size_t kYoutubeNameBufferSize = 1048;

inline constexpr const char* kYoutubeKeywords =
    "TidestorageKey||YouTubeKey||ThumbnailKey||Sun||Mon||Tue||Wed||Thu||Fri||Sat||Jan||Feb||Mar||Apr||May||Jun||Jul||"
    "Aug||Sep||Oct||Nov||Dec||AM||PM||";

void* createObject(const char* logFolder, const char* configFolder, char* error);
// Releases the per-backup record, then the core (null allowed).
int deleteObject(void* handle, char* error);
// Deletes a core of a sign-in test that runs beside a backup: the backup's
// per-backup record stays.
int releaseObject(void* handle, char* error);

int getName(void* handle, char* value, char* error);
int getId(void* handle, char* value, char* error);
int getVersion(void* handle, char* value, char* error);
int getTargetHostVersion(void* handle, char* value, char* error);
int getSupportedDataTypes(void* handle, char* value, char* error);
int getAutheticationMechanism(void* handle, char* value, char* error);
int getPauseInterval(void* handle, char* value, char* error);
int getServiceCEK(void* handle, char* value, char* error);
int getLegend(void* handle, char* value, char* error);
// Any configuration value (the facade's web-session settings).
int getSetting(void* handle, const char* key, char* value, char* error);
void getKeywords(char* value);
void setKeywords(const char* keywords);

int getProgress(double& itemCount, double& byteCount, char* error);
int stopBackup(void* handle, char* error);

// Signs in: 1 when the exchange took place (token buffer: the token, or
// empty when refused); otherwise the recorded error code.
int authenticate(void* handle, char* userId, char* password, char* token, char* error);
// Keeps the plug-in's HTTP connections open (keep 1) until told otherwise
// (keep 0): a backup's requests then go out on its sign-in's connection.
int keepConnections(void* handle, int keep);

// Lists the videos to back up (YoutubeBackupRun). 1, 511 (listed with an
// error recorded), or the code of the failure. The list text stays in the
// core for videoListText.
[[nodiscard]] int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error);
// The last backup's list text: its length in bytes (without the NUL); the
// text is copied only when size holds it and its NUL.
std::size_t videoListText(void* handle, char* buffer, std::size_t size);

// The video's file name (name buffer, kYoutubeNameBufferSize). When the
// drive holds the video under another file name (its stored derived name),
// changed is set and oldName receives that name; when under the same, changed
// is cleared; a new video leaves changed as it was.
int getUniqueFileName(void* handle, char* videoId, char* name, bool& changed, char* oldName, char* error);
// Records the video (thumbnail, entry, row; or the restricted row). 1, 0, or
// the code of a stop or failure; kYoutubeRecordedWithoutThumbnail when the
// video is recorded but its thumbnail could not be stored (the error buffer
// says why; a later run asks for the thumbnail alone).
int saveVideoBackupMetadata(void* handle, char* videoId, bool restricted, char* error);
inline constexpr int kYoutubeRecordedWithoutThumbnail = 2;
// After the last video's record: the saves' rows still open commit, and the
// channel they opened closes (writing the catalogue and the statistics). A
// video's record is durable only then or with a group committed before. 1,
// or the recorded error's code when the commit failed (those videos are
// fetched again by the next run).
int endVideoSaves(void* handle, char* error);

}  // namespace Kelvoda_Plugin_Youtube

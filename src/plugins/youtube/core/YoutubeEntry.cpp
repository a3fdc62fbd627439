/*
 * Translates flat calls on an opaque handle into calls on the core behind it, and turns the Poco
 * exceptions it catches into a status and a text in the caller's buffer. For a backup, the core
 * first lists the videos; then each is named by getUniqueFileName and recorded by
 * saveVideoBackupMetadata, and endVideoSaves commits what is still open. Naming has to come before
 * recording, because it writes the file name into the core's own Video, which the record reads.
 * The stop state and the recorded error live in the shared HostServiceUsageParams object, not in
 * the handle.
 */
#include "plugins/youtube/core/YoutubeEntry.h"

#include "plugins/youtube/core/PhotoDownloadActivity.h"
#include "plugins/youtube/core/YoutubeBackupRun.h"
#include "plugins/youtube/core/YoutubeHttp.h"
#include "plugins/youtube/core/YoutubeNames.h"
#include "plugins/youtube/core/YoutubePluginCore.h"

#include "plugincore/CoreEntryPoints.h"
#include "plugincore/DevLogger.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/GoogleClientLogin.h"
#include "plugincore/HostServiceUsageParams.h"

#include <Poco/Exception.h>

#include <cstring>
#include <string>
#include <vector>

namespace Kelvoda_Plugin_Youtube {

namespace {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

const std::string kSeparator(54, '*');

void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }
// The line is passed in because __LINE__ written here would give this helper's line and not the
// caller's.
void logDebug(const std::string& message, int line) { DevLogger::writeLog(message, 0, __FILE__, line); }

constexpr Kelvoda_Plugin_Core::EntryTexts kTexts{.service = "YouTube",
                                                 .noCore = "No YouTube core object",
                                                 .logSource = __FILE__,
                                                 .dropCoreOnFailure = true,
                                                 .stopFailure = ""};
using Entries = Kelvoda_Plugin_Core::CoreEntryPoints<YoutubePluginCore, kTexts>;

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

// The exception is handed to the core first, since both the text copied out and the code returned
// are read back from the core.
int coreFailure(YoutubePluginCore& core, const Poco::Exception& exception, char* error) {
    core.handleException("YouTube", exception, exception.displayText());
    PluginCore::copyToBuffer(core.getExceptionDetails(), error);
    return core.getExceptionCode();
}

// The recorded error when a catastrophic one has ended the run; 0 otherwise.
int catastrophicCode(char* error, bool debug) {
    if (params().isManuallyStopped()) return 0;
    int code = 0;
    std::string text;
    params().getErrorDetails(code, text);
    PluginCore::copyToBuffer(text, error);
    const std::string line =
        "Backup stopped due to catastrophic exception. Error Info - " + text + "Error code - " + std::to_string(code);
    if (debug)
        logDebug(line, __LINE__);
    else
        logInfo(line);
    logInfo(kSeparator);
    return code == 0 ? Kelvoda_Plugin_Core::ErrorCode::kUnknown : code;
}

}  // namespace

SH_CORE_ENTRY_FUNCTIONS(Entries)

int releaseObject(void* handle, char* error) { return Entries::releaseObject(handle, error); }
int getPauseInterval(void* handle, char* value, char* error) {
    return handle == nullptr ? Entries::noCore(error) : Entries::coreOf(handle)->getPauseInterval(value, error);
}
int getSetting(void* handle, const char* key, char* value, char* error) {
    // A null key is passed on as an empty one, so no text is ever built from a null pointer.
    return Entries::valueOf(handle, key == nullptr ? "" : key, value, error);
}

void getKeywords(char* value) {
    PluginCore::copyToBuffer(kYoutubeKeywords, value);
    logInfo(std::string("YouTube KeyWords Sent - ") + kYoutubeKeywords);
}

// One text serves twice: it is stored as the keywords and again as the culture.
void setKeywords(const char* keywords) {
    const std::string text = YoutubePluginCore::ToString(keywords);
    params().setKeywords(text);
    params().setCulture(text);
}

// The handle is ignored because the setting belongs to YoutubeHttp's connections and not to one
// core, so a null handle is accepted too.
int keepConnections(void*, int keep) {
    YoutubeHttp::keepConnections(keep != 0);
    return 1;
}

int authenticate(void* handle, char* userId, char* password, char* token, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    YoutubePluginCore& core = *Entries::coreOf(handle);
    logInfo("YouTube Authentication Started.");
    std::vector<char> address(PluginCore::kBufferSize, '\0');
    const int lookup = core.getValueString("plugin.autheticationUrl", address.data(), error);
    // Any status but 1 goes straight back, before the settings are loaded or the credentials are
    // sent.
    if (lookup != 1) return lookup;
    try {
        YoutubeHttp::loadSettings(core);
        std::string reply;
        // The reply's status is not what decides: a refusal is a reply without a token.
        Kelvoda_Plugin_Core::GoogleClientLogin::post(YoutubeHttp::connections(), std::string(address.data()),
                                                     YoutubePluginCore::ToString(userId),
                                                     YoutubePluginCore::ToString(password), "youtube", reply);
        std::string granted;
        if (Kelvoda_Plugin_Core::GoogleClientLogin::extractToken(reply, granted, kYoutubeBufferSize)) {
            core.setAuthToken(granted);
            PluginCore::copyToBuffer(granted, token);
            logInfo("YouTube Authentication Successful.");
        } else {
            // The status is 1 for a refusal as well, so the buffer is emptied to keep an older
            // token in it from being taken for a new one.
            PluginCore::copyToBuffer("", token);
            logInfo("YouTube Authentication Unsuccessful.");
        }
        return 1;
    } catch (const Poco::Exception& exception) {
        return coreFailure(core, exception, error);
    }
}

int backup(void* handle, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    return YoutubeBackupRun::run(*Entries::coreOf(handle), run, error);
}

std::size_t videoListText(void* handle, char* buffer, std::size_t size) {
    if (handle == nullptr) return 0;
    const std::string& text = Entries::coreOf(handle)->videoListText();
    // The comparison is strict because the NUL needs a byte as well: a text of 100 bytes is copied
    // with size 101 but not with size 100. The length is returned either way, so a caller can ask
    // with a null buffer first and then allocate the length plus one.
    if (buffer != nullptr && size > text.size()) PluginCore::copyToBuffer(text, buffer, size);
    return text.size();
}

int getUniqueFileName(void* handle, char* videoId, char* name, bool& changed, char* oldName, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    YoutubePluginCore& core = *Entries::coreOf(handle);
    try {
        const std::string id = YoutubePluginCore::ToString(videoId);
        Video* video = core.findVideo(id);
        // The service's title comes from the core's list, so backup must have listed the video on
        // this same core before its file can be named.
        if (video == nullptr) {
            PluginCore::copyToBuffer("Video not in the list: " + id, error);
            return Kelvoda_Plugin_Core::ErrorCode::kUnknown;
        }
        // The saves' connection: it sees the rows of the videos saved before
        // this one that are not committed yet, so no two get one name.
        YoutubeDbInterface& database = core.savesDatabase();
        // A video the service still calls as when it was stored keeps its
        // file; otherwise the name is made anew from the service's title.
        const std::string stored = database.getDerivedItemNamebyID(id);
        const std::string storedTitle = database.getVideoNameById(id);
        const std::string serviceName = params().getServiceName();
        std::string fileName = stored;
        // With "Trip.mp4" stored under the title "Trip", a service title that is still "Trip"
        // keeps "Trip.mp4", while "Holiday" has a new name generated. A video without a stored
        // name always gets a generated one.
        if (stored.empty() || storedTitle != video->getResourceVideoTitle()) {
            fileName = YoutubeNames::withMp4Extension(
                database.generateFileName(video->getResourceVideoTitle(), serviceName, serviceName + "_ID", id));
        }
        if (!stored.empty()) {
            // The file names are compared, not the titles, so a new title that happens to yield
            // the stored name counts as unchanged. For a new video neither changed nor oldName is
            // written, so the caller must set both beforehand.
            changed = stored != fileName;
            if (changed) PluginCore::copyToBuffer(stored, oldName, kYoutubeNameBufferSize);
        }
        // The pointer leads into the core's list, so both names stay there for
        // saveVideoBackupMetadata. The service's title survives only as the resource title.
        video->setVideoTitle(fileName);
        video->setDerivedName(fileName);
        PluginCore::copyToBuffer(fileName, name, kYoutubeNameBufferSize);
        logInfo("Derived Name - " + fileName);
        return 1;
    } catch (const Poco::Exception& exception) {
        return coreFailure(core, exception, error);
    }
}

int saveVideoBackupMetadata(void* handle, char* videoId, bool restricted, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    YoutubePluginCore& core = *Entries::coreOf(handle);
    // A stop is checked before the list or the database is touched, so a stopped backup records no
    // further video. The code returned is that of the recorded error.
    if (params().isBackupStopped()) {
        int code = 0;
        std::string text;
        params().getErrorDetails(code, text);
        PluginCore::copyToBuffer(text, error);
        logInfo("Backup stopped. Error Info - " + text + "Error code - " + std::to_string(code));
        logInfo(kSeparator);
        return code;
    }
    const std::string id = YoutubePluginCore::ToString(videoId);
    logInfo("saveVideoBackupMetadata() - Received Video ID : " + id);
    int outcome = 0;
    try {
        const Video* found = core.findVideo(id);
        if (found == nullptr) {
            PluginCore::copyToBuffer("Video not in the list: " + id, error);
            return Kelvoda_Plugin_Core::ErrorCode::kUnknown;
        }
        // A copy is taken because the pointer leads into the core's list; the steps below then do
        // not depend on that entry.
        const Video video = *found;
        const std::string serviceName = params().getServiceName();
        if (restricted) {
            YoutubeDbInterface& database = core.savesDatabase();
            // A restricted video gets only this row, with its own item type and no thumbnail
            // request or Data.xml step. A row that cannot be created gives 0.
            outcome = database.createEntry(id, video.getResourceVideoTitle(), serviceName, video.getVideoTitle(),
                                           serviceName, id, serviceName + "_ID", video.getPublishedDateTime(),
                                           video.getUpdatedDateTime(), YoutubeDbInterface::kRestricted, "", "", "", "")
                          ? 1
                          : 0;
        } else {
            // This has to stand before the readAhead calls, which send a request ahead only while
            // a connections run is kept. It lasts to the end of the block, so the last video still
            // has a run of its own after the core releases its connections below.
            Kelvoda_Plugin_Core::HttpConnections::Run keepAlive(YoutubeHttp::connections());
            // The next video's thumbnail is on its way while this one's is
            // stored and the next video downloaded; after the last one the
            // kept connections go with this record.
            const Video* next = core.videoAfter(id);
            // This covers a video whose request has not gone out yet, for example when the one
            // saved before it was restricted, since that branch reads nothing ahead.
            PhotoDownloadActivity::readAhead(video);
            if (next != nullptr)
                PhotoDownloadActivity::readAhead(*next);
            else
                core.releaseConnections();
            // The thumbnail, entry and row go through the saves' channel and
            // connection (the run's channel within a run).
            YoutubeDbInterface& database = core.savesDatabase();
            PhotoDownloadActivity activity;
            activity.registerFactory();
            activity.initialize(core.getDbInterface());
            // Must follow initialize. Sharing the saves' connection puts this row in their open
            // group, where getUniqueFileName sees it when it names the next video.
            activity.useDatabaseOf(database);
            activity.setData(video);
            activity.runActivity();
            activity.tearDown();
            // An unrecorded video gives 0, a recorded one with its thumbnail 1, and a recorded one
            // without it 2. The recorded state is tested first, because a missing thumbnail only
            // matters once the video itself is recorded.
            outcome = !activity.getDownloadStatus() ? 0
                      : activity.thumbnailStored()  ? 1
                                                    : kYoutubeRecordedWithoutThumbnail;
            if (outcome == kYoutubeRecordedWithoutThumbnail)
                PluginCore::copyToBuffer(YoutubeBackupRun::thumbnailFailure(video), error, kYoutubeBufferSize);
        }
        // The video's files and entry are complete: its row's group may commit.
        core.savesDatabase().commitGroupedRowsWhenDue();
    } catch (const Poco::Exception& exception) {
        return coreFailure(core, exception, error);
    }
    if (const int code = catastrophicCode(error, true)) return code;
    return outcome;
}

int endVideoSaves(void* handle, char* error) {
    if (handle == nullptr) return Entries::noCore(error);
    if (Entries::coreOf(handle)->endSaves()) return 1;
    int code = 0;
    std::string text;
    params().getErrorDetails(code, text);
    PluginCore::copyToBuffer("The last videos' records could not be committed: " + text, error);
    // A commit can fail without a recorded code; kUnknown then stands in, so the caller does not
    // receive 0.
    return code == 0 ? Kelvoda_Plugin_Core::ErrorCode::kUnknown : code;
}

}  // namespace Kelvoda_Plugin_Youtube

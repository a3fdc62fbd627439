/*
 * Takes one Flickr backup from the run's values to the processing of its photo sets. run() passes
 * its steps as a lambda to CoreBackupRun, whose frame surrounds them, and the lambda's return
 * value is the status of those steps. The core object is the shared store: token, key, secret,
 * metadata path and media choice are written to it first, and the listing and the processor then
 * get them from its getters. The address and the connection settings must be ready before the
 * listing starts.
 */
#include "plugins/flickr/core/FlickrBackupRun.h"

#include "plugins/flickr/core/DownloadPhotoSetListActivity.h"
#include "plugins/flickr/core/FlickrDbInterface.h"
#include "plugins/flickr/core/FlickrHttp.h"
#include "plugins/flickr/core/FlickrRebuild.h"
#include "plugins/flickr/core/PhotoSetProcessor.h"

#include "plugincore/CoreBackupRun.h"
#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugins/flickr/core/MediaDownloadActivity.h"

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

#include <vector>

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

namespace Kelvoda_Plugin_Flickr {

namespace {
void logInfo(const std::string& message, int line) { DevLogger::writeLog(message, 3, __FILE__, line); }
}  // namespace

std::string FlickrBackupRun::mediaToBackup(const std::string& dataTypes) {
    bool images = false;
    bool videos = false;
    std::string rest = dataTypes;
    // Each pass takes the text up to the first ";" and erases it together with the ";".
    // "Images;Videos;" is read as "Images", then "Videos", and gives "all". Other type names are
    // skipped, and the comparison is case-sensitive.
    for (auto semicolon = rest.find(';'); semicolon != std::string::npos; semicolon = rest.find(';')) {
        const std::string type = rest.substr(0, semicolon);
        images = images || type == "Images";
        videos = videos || type == "Videos";
        rest.erase(0, semicolon + 1);
    }
    if (images && videos) return "all";
    if (images) return "photo";
    if (videos) return "video";
    return {};
}

int FlickrBackupRun::run(FlickrPluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    return Kelvoda_Plugin_Core::CoreBackupRun(core, "Flickr", FlickrHttp::connections())
        .settlesSetAsideCopies(MediaDownloadActivity::kSetAsideSuffix)
        .rebuildsWith(std::make_shared<FlickrRebuild>())
        .run(run, error, [&] {
            HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
            core.setAuthToken(run.token);
            core.setApiKey(run.apiKey);
            core.setApiSecret(run.apiSecret);
            core.setDBConnectionString(run.metadataPath);

            logInfo("User Selected Data Types - " + run.dataTypes, __LINE__);
            core.setMediaToBackup(mediaToBackup(run.dataTypes));

            FlickrDbInterface database;
            const Poco::DateTime backupFrom = database.convertToDateTime(run.from);

            std::vector<char> dataUrl(PluginCore::kBufferSize, '\0');
            const int urlResult = core.getValueString("plugin.dataUrl", dataUrl.data(), error);
            // Only 1 means the address was read. Any other code goes back unchanged, before the
            // service is asked for anything.
            if (urlResult != 1) return urlResult;
            const std::string dataUrlText = dataUrl.data();
            FlickrHttp::loadSettings(core);

            DownloadPhotoSetListActivity setList;
            setList.setData(dataUrlText, core.getAuthToken(), core.getApiKey(), core.getApiSecret(), backupFrom,
                            core.getMediaToBackup());
            setList.runActivity();
            // A failed listing ends the run here, so no set is processed from a list that may be
            // incomplete.
            if (!setList.getDataTypeBackupStatus()) {
                logInfo("Photos/Videos is not Backedup Successfully.", __LINE__);
                return 511;
            }
            // A stop requested during the listing skips the processing but still answers 1,
            // because a user stop is not an error.
            if (!params->isBackupStopped()) {
                std::string unused;
                PhotoSetProcessor processor(unused);
                processor.initialize(core.getDBConnectionString(), core.getAuthToken(), core.getApiKey(),
                                     core.getApiSecret(), dataUrlText, core.getMediaToBackup());
                processor.processPhotoSet(setList.getPhotoSets(), backupFrom);
            }
            return 1;
        });
}

}  // namespace Kelvoda_Plugin_Flickr

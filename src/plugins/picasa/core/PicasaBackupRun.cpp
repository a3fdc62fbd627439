#include "PicasaBackupRun.h"

#include "AlbumProcessor.h"
#include "DownloadAlbumListActivity.h"
#include "PicasaDbInterface.h"
#include "PicasaHttp.h"
#include "PicasaPluginCore.h"

#include "DevLogger.h"
#include "HostServiceClientMac.h"
#include "HostServiceUsageParams.h"

#include <Poco/Exception.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

namespace Kelvoda_Plugin_Picasa {

namespace {

const std::string kSeparator(54, '*');

void logInfo(const std::string& message, int line) { DevLogger::writeLog(message, 3, __FILE__, line); }

}  // namespace

int PicasaBackupRun::run(PluginCore& core, const char* connectionString, const char* authToken,
                         const char* backupFromDate, const char* pluginRoot, const char* CEK, const char* mountPoint,
                         bool deviceLocked, const char* culture, char* error) {
    logInfo(kSeparator, __LINE__);
    logInfo("Picasa Backup Started.", __LINE__);

    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    // One kept connection per origin for the whole run, closed when it ends.
    Kelvoda_Plugin_Core::HttpConnections::Run connections(PicasaHttp::connections());
    try {
        // A channel left open by an earlier run would carry that run's drive
        // and key; the processor opens a fresh one for this run.
        Kelvoda_Plugin_Core::HostServiceClientMac channel;
        channel.disConnect();

        params->setBackupState(false);
        const std::string cultureText = PicasaPluginCore::ToString(culture);
        params->setKeywords(cultureText);
        params->setCulture(cultureText);
        logInfo("Picasa KeyWords Received - " + cultureText, __LINE__);
        params->setParams(PicasaPluginCore::ToString(pluginRoot), PicasaPluginCore::ToString(CEK), deviceLocked, 1,
                          PicasaPluginCore::ToString(mountPoint));

        // A missing, non-numeric or non-positive retry count would make every
        // step give up before trying: a configuration error, not an empty run.
        const int retryResult = core.loadRetryAttempts(error);
        if (retryResult != 1) {
            return retryResult;
        }

        PicasaDbInterface database;
        const Poco::DateTime backupFrom = database.convertToDateTime(PicasaPluginCore::ToString(backupFromDate));

        DownloadAlbumListActivity albumList;
        // The caller's buffer size, so that no configured address is cut.
        std::vector<char> dataUrl(PluginCore::kBufferSize, '\0');
        const int urlResult = core.getValueString("plugin.dataUrl", dataUrl.data(), error);
        if (urlResult != 1) {
            return urlResult;
        }
        const std::string dataUrlText = PicasaPluginCore::ToString(dataUrl.data());
        PicasaHttp::loadSettings(core);

        albumList.setData(dataUrlText, PicasaPluginCore::ToString(authToken), backupFrom);
        albumList.runActivity();
        if (!albumList.getDataTypeBackupStatus()) {
            logInfo("Images Datatype is not Backedup Successfully.", __LINE__);
            logInfo("Picasa Backup Finished.", __LINE__);
            logInfo(kSeparator, __LINE__);
            return 511;
        }

        if (!params->isBackupStopped()) {
            std::multimap<Poco::DateTime, Album> albums = albumList.getAlbums();
            AlbumProcessor processor;
            processor.initialize(PicasaPluginCore::ToString(connectionString), PicasaPluginCore::ToString(authToken),
                                 dataUrlText);
            processor.processAlbum(albums, backupFrom);
        }
    } catch (const Poco::Exception& e) {
        core.handleException("Picasa", e, "Exception occurred in Backup() : " + e.displayText());
        PluginCore::copyToBuffer(core.getExceptionDetails(), error);
        logInfo(kSeparator, __LINE__);
        return core.getExceptionCode();
    }

    int errorCode = 0;
    std::string errorText;
    if (!params->isManuallyStopped()) {
        params->getErrorDetails(errorCode, errorText);
        PluginCore::copyToBuffer(errorText, error);
        DevLogger::writeLog("Backup stopped due to catastrophic exception. Error Info - " + errorText +
                                "Error code - " + std::to_string(errorCode),
                            0, __FILE__, __LINE__);
        logInfo(kSeparator, __LINE__);
        return errorCode;
    }

    logInfo("Picasa Backup Finished.", __LINE__);
    logInfo(kSeparator, __LINE__);
    params->getErrorDetails(errorCode, errorText);
    return errorCode >= 1 ? 511 : 1;
}

}  // namespace Kelvoda_Plugin_Picasa

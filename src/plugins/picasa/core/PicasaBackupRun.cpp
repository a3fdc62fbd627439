#include "plugins/picasa/core/PicasaBackupRun.h"

#include "plugins/picasa/core/AlbumProcessor.h"
#include "plugins/picasa/core/DownloadAlbumListActivity.h"
#include "plugins/picasa/core/PicasaDbInterface.h"
#include "plugins/picasa/core/PicasaHttp.h"
#include "plugins/picasa/core/PicasaPluginCore.h"
#include "plugins/picasa/core/PicasaRebuild.h"

#include "plugincore/CoreBackupRun.h"
#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/SetAsideCopies.h"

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
    // One kept connection per origin for the whole run, closed when it ends.
    Kelvoda_Plugin_Core::HttpConnections::Run connections(PicasaHttp::connections());
    const Kelvoda_Plugin_Core::CoreRunPlace place{pluginRoot, CEK, mountPoint, deviceLocked, culture};
    return Kelvoda_Plugin_Core::CoreBackupRun(core, "Picasa")
        .settlesSetAsideCopies(Kelvoda_Plugin_Core::SetAsideCopies::kSuffix)
        .rebuildsWith(std::make_shared<PicasaRebuild>())
        .run(place, error, [&] {
            HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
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
                processor.initialize(PicasaPluginCore::ToString(connectionString),
                                     PicasaPluginCore::ToString(authToken), dataUrlText);
                processor.processAlbum(albums, backupFrom);
            }
            return 1;
        });
}

}  // namespace Kelvoda_Plugin_Picasa

/*
 * Carries out one backup as a chain of settings on the shared CoreBackupRun frame, ending in a
 * lambda that holds the steps of this service. The lambda reads the feed address, loads the HTTP
 * settings, downloads the album list and passes the albums to an AlbumProcessor; its return value
 * is the result of these steps. The settings have to be loaded before the list is downloaded, and
 * the list's own status is looked at after the albums have been processed.
 */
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

void logInfo(const std::string& message, int line) { DevLogger::writeLog(message, 3, __FILE__, line); }

}  // namespace

int PicasaBackupRun::run(PluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    return Kelvoda_Plugin_Core::CoreBackupRun(core, "Picasa", PicasaHttp::connections())
        .settlesSetAsideCopies(Kelvoda_Plugin_Core::SetAsideCopies::kSuffix)
        .rebuildsWith(std::make_shared<PicasaRebuild>())
        .run(run, error, [&] {
            HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
            PicasaDbInterface database;
            // Converted once, so the album list and the album processor work from the same date.
            const Poco::DateTime backupFrom = database.convertToDateTime(run.from);

            DownloadAlbumListActivity albumList;
            // The caller's buffer size, so that no configured address is cut.
            std::vector<char> dataUrl(PluginCore::kBufferSize, '\0');
            // A result of 1 means the value was read; other codes are passed on unchanged, before
            // the album list is asked for.
            const int urlResult = core.getValueString("plugin.dataUrl", dataUrl.data(), error);
            if (urlResult != 1) {
                return urlResult;
            }
            const std::string dataUrlText = PicasaPluginCore::ToString(dataUrl.data());
            PicasaHttp::loadSettings(core);

            albumList.setData(dataUrlText, run.token, backupFrom);
            albumList.runActivity();
            // The albums listed are backed up also when a later page of the
            // list failed; the run then ends as a failed one, and the next
            // lists again.
            if (!params->isBackupStopped()) {
                // The map is ordered by date and may hold several albums under one date.
                std::multimap<Poco::DateTime, Album> albums = albumList.getAlbums();
                AlbumProcessor processor;
                processor.initialize(run.metadataPath, run.token, dataUrlText);
                processor.processAlbum(albums, backupFrom);
            }
            if (!albumList.getDataTypeBackupStatus()) {
                logInfo("Images Datatype is not Backedup Successfully.", __LINE__);
                return 511;
            }
            return 1;
        });
}

}  // namespace Kelvoda_Plugin_Picasa

/*
 * Supplies the Facebook part of a backup as a callback inside the common CoreBackupRun frame. The
 * callback reads the settings, hands path and token to the core, and then runs one backup step for
 * each selected data type. All steps share the same start time, taken from the run's from value.
 */
#include "plugins/facebook/core/FacebookBackupRun.h"

#include "plugins/facebook/core/FacebookDbInterface.h"
#include "plugins/facebook/core/FacebookHttp.h"
#include "plugins/facebook/core/FacebookPluginCore.h"
#include "plugins/facebook/core/FacebookRebuild.h"

#include "plugincore/CoreBackupRun.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/SetAsideCopies.h"

#include <Poco/DateTime.h>

#include <memory>
#include <vector>

namespace Kelvoda_Plugin_Facebook {

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

int FacebookBackupRun::run(FacebookPluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    return Kelvoda_Plugin_Core::CoreBackupRun(core, "Facebook", FacebookHttp::connections())
        .settlesSetAsideCopies(Kelvoda_Plugin_Core::SetAsideCopies::kSuffix)
        .rebuildsWith(std::make_shared<FacebookRebuild>())
        .run(run, error, [&] {
            HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
            std::vector<char> dataUrl(PluginCore::kBufferSize, '\0');
            std::vector<char> dataUrlError(PluginCore::kBufferSize, '\0');
            // Returning 0 here ends the callback before the core has been given a path or token
            // and before any step has run.
            if (core.getValueString("plugin.dataURL", dataUrl.data(), dataUrlError.data()) != 1) return 0;
            core.setDataURL(dataUrl.data());
            FacebookHttp::loadSettings(core);

            // The steps take no path or token as arguments, so both are set on the core before the
            // first one.
            core.setDBConnectionString(run.metadataPath);
            core.setAuthToken(run.token);

            core.beginRun();
            FacebookDbInterface database;
            const Poco::DateTime since = database.convertToDateTime(run.from);

            for (const auto& [name, type] : FacebookPluginCore::splitDataTypes(run.dataTypes)) {
                // After a stop the remaining types are passed over one by one, and the callback
                // still returns 1.
                if (params->isBackupStopped()) continue;
                // The type selects the step, not the name; a type that matches none of these is
                // skipped silently.
                if (type == "Photos") {
                    core.backupImages(since);
                } else if (type == "Videos") {
                    core.backupVideos(since);
                } else if (type == "Friends") {
                    core.backupFriends(since);
                } else if (type == "Messages") {
                    core.backupMessages(since);
                } else if (type == "WallMessages") {
                    core.backupWallMessages(since);
                }
            }
            return 1;
        });
}

}  // namespace Kelvoda_Plugin_Facebook

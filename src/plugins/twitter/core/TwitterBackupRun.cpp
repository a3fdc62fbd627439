/*
 * Runs the steps of a Twitter backup inside the frame of CoreBackupRun: half-placed pictures are
 * settled, the two timeline addresses read, the run's credentials put into the core, and the
 * download activity started. The core carries the credentials: they are set from the run first and
 * read back when the activity gets its data, so the setters must come before setData.
 */
#include "plugins/twitter/core/TwitterBackupRun.h"

#include "plugins/twitter/core/DownloadTweetActivity.h"
#include "plugins/twitter/core/PicturePlacement.h"
#include "plugins/twitter/core/TwitterDbInterface.h"
#include "plugins/twitter/core/TwitterHttp.h"
#include "plugins/twitter/core/TwitterPluginCore.h"
#include "plugins/twitter/core/TwitterRebuild.h"

#include "plugincore/CoreBackupRun.h"

#include <Poco/DateTime.h>

#include <memory>
#include <vector>

namespace Kelvoda_Plugin_Twitter {

using Kelvoda_Plugin_Core::PluginCore;

int TwitterBackupRun::run(TwitterPluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    return Kelvoda_Plugin_Core::CoreBackupRun(core, "Twitter", TwitterHttp::connections())
        .rebuildsWith(std::make_shared<TwitterRebuild>())
        .run(run, error, [&] {
            // A picture download or replacement a killed run left half-way; its
            // author may never come round again to finish it.
            PicturePlacement::settle(run.root);

            // The zero fill makes a buffer read as empty text until getValueString writes to it.
            std::vector<char> userURL(PluginCore::kBufferSize, '\0');
            std::vector<char> mentionsURL(PluginCore::kBufferSize, '\0');
            // Any answer but 1 becomes the result of the run, so the activity starts only with
            // both addresses at hand.
            int result = core.getValueString("plugin.userTimelineURL", userURL.data(), error);
            if (result != 1) return result;
            result = core.getValueString("plugin.mentionsTimelineURL", mentionsURL.data(), error);
            if (result != 1) return result;
            TwitterHttp::loadSettings(core);

            core.setAuthToken(run.token);
            core.setTokenSecret(run.tokenSecret);
            core.setConsumerKey(run.consumerKey);
            core.setConsumerSecret(run.consumerSecret);
            core.setVerifier(run.verifier);
            core.setDBConnectionString(run.metadataPath);

            DownloadTweetActivity activity;
            TwitterDbInterface database;
            // The database object serves only to convert the date here; it gets no connection
            // string.
            const Poco::DateTime from = database.convertToDateTime(run.from);
            activity.setData(userURL.data(), mentionsURL.data(), core.getAuthToken(), core.getTokenSecret(),
                             core.getConsumerKey(), core.getConsumerSecret(), core.getVerifier(),
                             core.getDBConnectionString(), from);
            activity.runActivity();
            // Says only that the steps were gone through; no outcome of the activity is taken up
            // here.
            return 1;
        });
}

}  // namespace Kelvoda_Plugin_Twitter

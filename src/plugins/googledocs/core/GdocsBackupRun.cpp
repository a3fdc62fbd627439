/*
 * Carries out one backup as the steps CoreBackupRun runs inside its frame. The required addresses
 * and content servers are read first, so a configuration error ends the run before a feed is
 * asked. Then the stored rows are read on another thread while the listing is fetched, and one
 * GdocItemProcessor gets the listed documents kind by kind. The token's origins and the state of
 * the folder list must reach the processor after the listing has run and before the first document
 * is processed.
 */
#include "plugins/googledocs/core/GdocsBackupRun.h"

#include "plugins/googledocs/core/DownloadGdocItemsActivity.h"
#include "plugins/googledocs/core/GdocItemProcessor.h"
#include "plugins/googledocs/core/GdocsDbInterface.h"
#include "plugins/googledocs/core/GdocsHttp.h"
#include "plugins/googledocs/core/GdocsPluginCore.h"
#include "plugins/googledocs/core/GdocsRebuild.h"

#include "plugincore/CoreBackupRun.h"
#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"
#include "plugins/googledocs/core/DocumentDownloadActivity.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <algorithm>

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Gdocs {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

namespace {

constexpr const char* kContentServersKey = "plugin.contentServerUrl";

// Messages logged through this helper carry the helper's own file and line, not those of the
// caller.
void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }

// A feed address the run cannot do without: a missing one is a
// configuration error, raised before any request.
std::string requiredAddress(GdocsPluginCore& core, const std::string& key) {
    // getValueString writes through bare pointers, so both buffers have the full kBufferSize. The
    // zero fill makes an untouched buffer read as the empty text.
    std::vector<char> value(PluginCore::kBufferSize, '\0');
    std::vector<char> error(PluginCore::kBufferSize, '\0');
    // A key that is present but empty is refused like a missing one.
    if (core.getValueString(key, value.data(), error.data()) != 1 || value[0] == '\0')
        throw Kelvoda_Plugin_Core::CSConfigException("Exception in retrieving data from config map for key - " + key,
                                                     0);
    return std::string(value.data());
}

// The content servers, where uploaded files' content lives: "https://" origins
// separated by ";" ("https://*.<domain>" for every host under the domain).
// Absent: none. Anything but a plain https origin is a configuration error.
std::vector<Poco::URI> contentOrigins(GdocsPluginCore& core) {
    std::vector<Poco::URI> origins;
    const std::string configured = core.valueOf(kContentServersKey);
    std::string::size_type start = 0;
    while (start <= configured.size()) {
        // The last piece has no ";" after it, so npos is cut to the text's size. For "a;b" (size
        // 3) the first end is 1 and start becomes 2; the second end is 3 and start becomes 4,
        // which ends the loop.
        const auto end = std::min(configured.find(';', start), configured.size());
        const std::string text = Poco::trim(configured.substr(start, end - start));
        start = end + 1;
        // Blank pieces, as after a closing ";", are skipped; an empty setting makes one such pass
        // and gives no origins.
        if (text.empty()) continue;
        Poco::URI origin;
        try {
            // A text Poco cannot parse leaves the origin empty, so the scheme test below raises
            // the configuration error for it too.
            origin = Poco::URI(text);
        } catch (const Poco::Exception&) {
        }
        // A lone "/" counts as no path, and the scheme may be in either case. A port is not
        // tested, so an origin may name one.
        if (Poco::icompare(origin.getScheme(), "https") != 0 || origin.getHost().empty() ||
            !origin.getUserInfo().empty() || (origin.getPath() != "" && origin.getPath() != "/") ||
            !origin.getRawQuery().empty() || !origin.getFragment().empty())
            throw Kelvoda_Plugin_Core::CSConfigException(
                "The content server address of key - " + std::string(kContentServersKey) + " is not an https origin",
                0);
        origins.push_back(origin);
    }
    return origins;
}

}  // namespace

int GdocsBackupRun::run(GdocsPluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    return Kelvoda_Plugin_Core::CoreBackupRun(core, "GDoc", GdocsHttp::connections())
        .settlesSetAsideCopies(DocumentDownloadActivity::kSetAsideSuffix)
        .rebuildsWith(std::make_shared<GdocsRebuild>())
        .run(run, error, [&] {
            // Documents in no folder are recorded under the service's name; other
            // plug-ins loaded in the process may have named theirs since.
            HostServiceUsageParams::getInstance()->setServiceName(core.valueOf("plugin.serviceName"));
            const std::string& types = run.dataTypes;
            logInfo("User Selected Data Types - " + types);

            const std::string& database = run.metadataPath;
            core.setDBConnectionString(database);
            DownloadGdocItemsActivity listing;
            GdocsDbInterface dbInterface;
            const Poco::DateTime from = dbInterface.convertToDateTime(run.from);
            listing.initialize(database, run.token);

            // These lookups can throw, so they come before the second thread is started and before
            // the first request.
            const std::string dataUrl = requiredAddress(core, "plugin.dataUrl");
            const std::string labelDataUrl = requiredAddress(core, "plugin.labelDataUrl");
            std::vector<Poco::URI> trusted = contentOrigins(core);
            // The CA file has to be set before the listing opens its connections.
            GdocsHttp::loadSettings(core);
            GdocItemProcessor processor;
            processor.initialize(database, run.token, types);
            // A rerun's listing is mostly waiting for the feed: the stored
            // rows it is compared with are read meanwhile.
            processor.readStoredRowsAhead();
            listing.setData(dataUrl, labelDataUrl, from, &core);
            listing.runActivity();

            // The token may go to the content servers and to the hosts of both feeds; the
            // downloads in processDocument depend on this list.
            trusted.emplace_back(dataUrl);
            trusted.emplace_back(labelDataUrl);
            processor.setTrustedOrigins(trusted);
            // Known only once runActivity has returned; with an incomplete folder list no document
            // may count as moved.
            processor.setFoldersKnown(listing.isFolderListComplete());

            // The first text of a pair only names the kind in checkError's log line; the list is
            // chosen by the data type on the right.
            std::pair<const char*, GDocumentList> kinds[] = {
                {"document", listing.takeOfDataType("Documents")},
                {"Image", listing.takeOfDataType("Images")},
                {"Videos", listing.takeOfDataType("Videos")},
                {"Others", listing.takeOfDataType("Others")},
            };
            for (auto& [kind, documents] : kinds) {
                // A result of 0 does not end the run by itself: only a catastrophic recorded code
                // leaves the loop, otherwise the next kind is processed.
                if (processor.processDocument(std::move(documents)) == 0) {
                    const int code = core.checkError(kind);
                    if (code != 0) break;
                }
            }
            return 1;
        });
}

}  // namespace Kelvoda_Plugin_Gdocs

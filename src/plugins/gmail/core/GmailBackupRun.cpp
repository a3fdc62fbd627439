/*
 * Runs the selected Gmail backups as a callback inside CoreBackupRun, which is first given the
 * contacts connections, the set-aside suffix and a GmailRebuild. The callback hands the database
 * path and token to the core, converts the start date, then works through the semicolon-separated
 * list of types, front to back.
 */
#include "plugins/gmail/core/GmailBackupRun.h"

#include "plugins/gmail/core/ContactsHttp.h"
#include "plugins/gmail/core/GmailDbInterface.h"
#include "plugins/gmail/core/GmailPluginCore.h"
#include "plugins/gmail/core/GmailRebuild.h"

#include "plugincore/CoreBackupRun.h"
#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/SetAsideCopies.h"

#include <Poco/DateTime.h>

#include <memory>
#include <string>

namespace Kelvoda_Plugin_Gmail {

using Kelvoda_Plugin_Core::HostServiceUsageParams;

int GmailBackupRun::run(GmailPluginCore& core, const Kelvoda_Plugin_Core::CoreRun& run, char* error) {
    return Kelvoda_Plugin_Core::CoreBackupRun(core, "GMail", ContactsHttp::connections())
        .settlesSetAsideCopies(Kelvoda_Plugin_Core::SetAsideCopies::kSuffix)
        .rebuildsWith(std::make_shared<GmailRebuild>())
        .run(run, error, [&] {
            HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
            core.setDBConnectionString(run.metadataPath);
            core.setAuthToken(run.token);
            GmailDbInterface database;
            const Poco::DateTime from = database.convertToDateTime(run.from);

            // A copy, because the loop below eats it from the front.
            std::string types = run.dataTypes;
            if (!types.empty())
                Kelvoda_Plugin_Core::DevLogger::writeLog("User Selected Data Types - " + types, 3, __FILE__, __LINE__);
            // An unusable contacts address is a configuration error before any
            // request, not a run that silently backs up no contacts.
            if (types.find("Contacts;") != std::string::npos) core.contactsFeedUrl();
            // Only a name closed by a semicolon is handled: "Contacts;Messages;" gives "Contacts"
            // (at = 8), leaves "Messages;", then ends empty.
            for (std::size_t at = types.find(';'); at != std::string::npos; at = types.find(';')) {
                const std::string name = types.substr(0, at);
                // Asked anew for each name, so a stop during the contacts keeps the messages from
                // starting; the remaining names are still consumed, which ends the loop.
                if (!params->isBackupStopped()) {
                    if (name == "Contacts") {
                        core.backupContacts(core, from, error);
                    } else if (name == "Messages") {
                        core.backupEmails(core, from);
                    }
                }
                types.erase(0, at + 1);
            }
            // Returned whatever the steps recorded, so the 511 is not decided here.
            return 1;
        });
}

}  // namespace Kelvoda_Plugin_Gmail

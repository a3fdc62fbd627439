/*
 * Turns the plug-in configuration into usable settings and runs the two backup steps. The contacts
 * step downloads the feed's list and then passes it to a ContactProcessor; the mail step gives the
 * IMAP settings and the account to an EmailProcessorV2. Both take the database connection string
 * and the credentials from the core they are given, so these have to be set before a step starts.
 * Neither step catches exceptions: they reach the caller.
 */
#include "plugins/gmail/core/GmailPluginCore.h"

#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugins/gmail/core/ContactProcessor.h"
#include "plugins/gmail/core/DownloadContactListActivity.h"
#include "plugins/gmail/core/EmailProcessorV2.h"

#include "plugincore/KTRVException.h"

#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/URI.h>

#include <vector>

namespace Kelvoda_Plugin_Gmail {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {

// Absent, non-numeric, zero, negative and int-overflowing texts all give the fallback: for the
// port, "0" and "abc" both end as 993.
int positiveNumber(const std::string& text, int fallback) {
    int value = 0;
    if (Poco::NumberParser::tryParse(text, value) && value > 0) return value;
    return fallback;
}

}  // namespace

// Only the log folder gets a "/" added; configFolder has to end with its own separator.
GmailPluginCore::GmailPluginCore(const std::string& logFolder, const std::string& configFolder)
    : Kelvoda_Plugin_Core::PluginCore(configFolder + kConfigFileName, logFolder + "/" + kLogFileName) {
    initialize();
}

GmailPluginCore::~GmailPluginCore() = default;

std::string GmailPluginCore::caFile() const { return configReader().getValue("plugin.caFile"); }

ImapClient::Settings GmailPluginCore::imapSettings() const {
    ImapClient::Settings settings;
    settings.host = configReader().getValue("plugin.imapHost");
    settings.port = static_cast<std::uint16_t>(positiveNumber(configReader().getValue("plugin.imapPort"), 993));
    settings.caFile = caFile();
    settings.connectTimeout =
        std::chrono::seconds(positiveNumber(configReader().getValue("plugin.imapConnectTimeout"), 30));
    settings.readTimeout = std::chrono::seconds(positiveNumber(configReader().getValue("plugin.imapReadTimeout"), 60));
    return settings;
}

std::string GmailPluginCore::contactsFeedUrl() const {
    const std::string feedUrl = configReader().getValue("plugin.dataUrl");
    bool usable = false;
    try {
        const Poco::URI uri(feedUrl);
        // An address Poco cannot parse throws and leaves usable false, so it ends in the same
        // configuration exception as an http address or one without a host.
        usable = Poco::icompare(uri.getScheme(), "https") == 0 && !uri.getHost().empty();
    } catch (const Poco::Exception&) {
    }
    if (!usable)
        throw Kelvoda_Plugin_Core::CSConfigException(
            "Exception in retrieving data from config map for key - plugin.dataUrl: not an https address", 0);
    return feedUrl;
}

int GmailPluginCore::backupContacts(GmailPluginCore& core, Poco::DateTime backupFrom, char* /*error*/) {
    DevLogger::writeLog("Contacts Backup Started.", 3, "GmailPluginCore.cpp", __LINE__);
    // Read before the connections are set up, so an unusable address throws before the token is
    // handed to the download.
    const std::string feedUrl = core.contactsFeedUrl();
    // One kept connection serves the listing and every photo.
    ContactsHttp::setSettings(ContactsHttpSettings{core.caFile()});
    // Has to live until the method ends, because the processor's photo requests come after the
    // listing.
    Kelvoda_Plugin_Core::HttpConnections::Run connections(ContactsHttp::connections());
    DownloadContactListActivity list;
    list.setData(feedUrl, core.getAuthToken(), backupFrom);
    list.setCaFile(core.caFile());
    list.m_bSuccess = true;
    list.runActivity();
    // A stop during the download ends the step before the processor sees a list that may be
    // incomplete. The status is the same 1 as for a full run, so the stop itself shows only in
    // HostServiceUsageParams.
    if (HostServiceUsageParams::getInstance()->isBackupStopped()) return 1;
    ContactProcessor processor;
    processor.initialize(core.getDBConnectionString(), core.getAuthToken());
    processor.setFeed(feedUrl, core.caFile());
    processor.processContact(list.getContacts(), backupFrom);
    return 1;
}

void GmailPluginCore::backupEmails(GmailPluginCore& core, Poco::DateTime backupFrom) {
    DevLogger::writeLog("Emails Backup Started.", 3, "GmailPluginCore.cpp", __LINE__);
    EmailProcessorV2 processor;
    processor.setImapSettings(core.imapSettings());
    // The backup-from date reaches the processor only here; processLabels takes no arguments.
    processor.initialize(core.getDBConnectionString(), core.getUserName(), core.getPassword(), backupFrom);
    processor.processLabels();
}

}  // namespace Kelvoda_Plugin_Gmail

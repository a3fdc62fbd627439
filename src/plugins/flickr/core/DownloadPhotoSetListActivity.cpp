/*
 * Requests the list of the user's photo sets from Flickr and keeps it for the caller, together
 * with a made-up set for items that belong to none. Each attempt signs and sends one request,
 * parses the reply with parseDataV2 and stores the outcome through insertPhotoSets; the first
 * success ends the retry loop. Failures go to the exception handler with their attempt number, and
 * the last one also clears the status flag.
 */
#include "plugins/flickr/core/DownloadPhotoSetListActivity.h"

#include "plugins/flickr/core/FlickrHttp.h"
#include "plugins/flickr/core/PhotosetSaxHandler.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/DevLogger.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"

#include <Poco/SAX/SAXParser.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/URI.h>

using Kelvoda_Plugin_Core::ChannelDownload;
using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Flickr {

namespace {
void logInfo(const std::string& message, int line) { DevLogger::writeLog(message, 3, __FILE__, line); }
HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }
}  // namespace

DownloadPhotoSetListActivity::DownloadPhotoSetListActivity() : m_exceptionHandler("Flickr") {}

void DownloadPhotoSetListActivity::setData(std::string dataUrl, std::string authToken, std::string apiKey,
                                           std::string apiSecret, Poco::DateTime backupFrom,
                                           std::string mediaToBackup) {
    m_dataUrl = std::move(dataUrl);
    m_authToken = std::move(authToken);
    m_apiKey = std::move(apiKey);
    m_apiSecret = std::move(apiSecret);
    m_backupFrom = backupFrom;
    m_mediaToBackup = std::move(mediaToBackup);
}

void DownloadPhotoSetListActivity::tryGettingPhotoSetList() {
    // Counts from 0 but hands on attempt numbers from 1, so the last attempt equals the retry
    // setting. getPhotoSetList relies on this to recognise it.
    for (int count = 0; count < params().getRetryAttempts(); ++count) {
        if (params().isBackupStopped()) {
            logInfo("Backup Stopped in tryGettingPhotoSetList()", __LINE__);
            return;
        }
        logInfo("Getting PhotoSet List Attempt - " + std::to_string(count + 1), __LINE__);
        if (getPhotoSetList(count + 1) == 1) return;
    }
}

int DownloadPhotoSetListActivity::getPhotoSetList(int attempt) {
    try {
        const std::string method = "flickr.photosets.getList";
        // The signature covers the method as well, listed here in name order; the request list
        // below omits it because requestTarget takes it as its own argument.
        const std::string sig = FlickrHttp::signature(
            m_apiSecret, {{"api_key", m_apiKey}, {"auth_token", m_authToken}, {"method", method}});
        const Poco::URI dataUrl(m_dataUrl);
        const std::string target =
            FlickrHttp::requestTarget(dataUrl, method, {{"api_key", m_apiKey}, {"auth_token", m_authToken}}, sig);
        std::string body;
        const int status = FlickrHttp::getRest(dataUrl, target, body);
        const std::string message = "UNABLE TO DOWNLOAD PHOTOSET. Response Status - " + std::to_string(status) +
                                    " from " + ChannelDownload::hostOf(m_dataUrl);
        // Recorded as a configuration failure under the final attempt number, whichever attempt
        // this is. Control then goes on to the throw below, so the same reply is also recorded as
        // a network failure.
        if (status == 401) {
            m_exceptionHandler.handleException(Kelvoda_Plugin_Core::CSConfigException(message, 0), message,
                                               params().getRetryAttempts());
        }
        if (status == 200) {
            // A stop during parsing yields an empty map and still counts as success, so the status
            // flag stays true.
            insertPhotoSets(parseDataV2(body));
            return 1;
        }
        throw Kelvoda_Plugin_Core::CSNetworkException(message, 0);
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in getPhotoSetList() : " + e.displayText(), attempt);
    }
    // Earlier failures leave the flag alone: with a setting of 3, attempts 1 and 2 may fail and
    // the status still reads true if the third succeeds.
    if (attempt == params().getRetryAttempts()) m_dataTypeBackupStatus = false;
    return 0;
}

std::map<std::string, PhotoSet> DownloadPhotoSetListActivity::parseDataV2(const std::string& body) {
    PhotosetSaxHandler handler;
    Poco::XML::SAXParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setContentHandler(&handler);
    if (params().isBackupStopped()) {
        logInfo("Backup Stopped in DownloadPhotoSetListActivity::parseDataV2()", __LINE__);
        return {};
    }
    try {
        parser.parseString(body);
        // Brings out a failure the handler kept during the parse; without this call the sets read
        // up to then would pass for the full list.
        handler.rethrowIfFailed();
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
    std::map<std::string, PhotoSet> sets = handler.getPhotosetList();
    // Added after every parsed reply, so a user without sets still gets one entry and the loose
    // items are listed.
    PhotoSet anonymous;
    anonymous.setPhotoSetID(PhotoSet::kAnonymous);
    anonymous.setTitle(PhotoSet::kAnonymous);
    // Reads the title back, so it has to follow setTitle.
    anonymous.setResourceTitle(anonymous.getTitle());
    anonymous.setDescription(PhotoSet::kAnonymous);
    // emplace does not overwrite: an entry already under this key would stay.
    sets.emplace(PhotoSet::kAnonymous, anonymous);
    return sets;
}

void DownloadPhotoSetListActivity::insertPhotoSets(std::map<std::string, PhotoSet> photoSets) {
    // Entries are filed under the set's own id rather than the key of the incoming map. The target
    // is a multimap, so inserting the same sets again would double them; the retry loop avoids
    // that by ending at the first success.
    for (auto& [id, set] : photoSets) m_photoSets.emplace(set.getPhotoSetID(), set);
    logInfo("Available new/updated photo sets to process: " + std::to_string(m_photoSets.size()), __LINE__);
}

}  // namespace Kelvoda_Plugin_Flickr

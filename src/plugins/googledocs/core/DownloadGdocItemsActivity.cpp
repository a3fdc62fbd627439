/*
 * Lists an account's folders and its new or updated documents page by page, and gives the
 * documents the paths of the folders they lie in. The folder feed is read first because the paths
 * are built from it. Both feeds run through one loop that retries a page, merges it only once
 * parsed and follows its next link, while the following request is already sent ahead to save
 * waiting. Addresses, start date and token must be set before runActivity; the lists by data type
 * are taken after it.
 */
#include "plugins/googledocs/core/DownloadGdocItemsActivity.h"

#include "plugins/googledocs/core/DocumentSaxHandler.h"
#include "plugins/googledocs/core/GdocsDbInterface.h"
#include "plugins/googledocs/core/GdocsHttp.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/DevLogger.h"
#include "plugincore/FeedSaxParser.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <set>
#include <utility>

namespace Kelvoda_Plugin_Gdocs {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {

void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

void appendPath(std::string& paths, const std::string& path) {
    if (!paths.empty()) paths += ";";
    paths += path;
}

}  // namespace

DownloadGdocItemsActivity::DownloadGdocItemsActivity() : m_exceptionHandler("GDoc") {}

void DownloadGdocItemsActivity::initialize(const std::string& connectionString, const std::string& authToken) {
    m_connectionString = connectionString;
    m_authToken = authToken;
}

void DownloadGdocItemsActivity::setData(const std::string& dataUrl, const std::string& labelDataUrl,
                                        Poco::DateTime backupFrom, void* context) {
    m_dataUrl = dataUrl;
    m_labelDataUrl = labelDataUrl;
    m_backupFrom = backupFrom;
    m_context = context;
}

void DownloadGdocItemsActivity::runActivity() {
    std::string first = m_dataUrl;
    // Year 0 stands for no start date, and the address is used as configured. Otherwise
    // updated-min is joined with "&", so the configured address must already have a query.
    if (m_backupFrom.year() != 0) {
        GdocsDbInterface database;
        const std::string from = database.getGoogleDateFormat(m_backupFrom);
        if (!from.empty()) first = m_dataUrl + "&updated-min=" + from;
    }
    // Set to the final address, date limit included, before the folders are fetched, so that the
    // request sent ahead is for the same address that fetchFeed asks for later.
    m_documentFeedAhead = first;
    // Even when this listing fails, the document feed is still read, and the paths are built from
    // the folder pages merged until then.
    m_folderListComplete = fetchFeed(Feed::Labels, m_labelDataUrl, m_folderList);
    m_documentFeedAhead.clear();
    fetchFeed(Feed::Documents, first, m_documentList);
    sortDocuments();
}

// True only when a page without a next link was reached. On false, the pages merged before stay in
// the list.
bool DownloadGdocItemsActivity::fetchFeed(Feed feed, const std::string& firstUrl, GDocumentList& into) {
    const bool labels = feed == Feed::Labels;
    Poco::URI configured;
    try {
        configured = Poco::URI(firstUrl);
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Unusable feed address: " + e.displayText(), params().getRetryAttempts());
        return false;
    }
    std::set<std::string> fetched;
    std::string url = firstUrl;
    // A next link that is not followed leaves the listing incomplete: the
    // run reports it, so the next run lists again.
    const auto cutShort = [&](const std::string& why) {
        const std::string text = std::string(labels ? "Folder" : "Document") + " list incomplete: " + why;
        logInfo(text);
        m_exceptionHandler.handleException(Kelvoda_Plugin_Core::CSNetworkException(text, 0), text,
                                           params().getRetryAttempts());
        return false;
    };
    int page = 0;
    // While a page is parsed, the next one is on its way, under the rules
    // the loop below follows that link by: a page of the feed's own origin,
    // not fetched yet, within the pages followed. Its own turn takes the
    // answer (or sends again when that answer failed).
    const NextLinkSeen readAhead = [&](const std::string& link) {
        // The loop's current page number is seen here by reference. With a limit of 3, page 2 is
        // the last one followed, so 2 + 1 >= 3 sends nothing ahead.
        if (page + 1 >= GdocsHttp::kMaxPages || fetched.count(link) != 0) return;
        try {
            const Poco::URI next(link);
            // The signed request carries the token, so the origin is compared before the request
            // is built.
            if (!Kelvoda_Plugin_Core::HttpConnections::sameOrigin(next, configured)) return;
            GdocsHttp::connections().expect(next, GdocsHttp::signedGet(next, m_authToken));
        } catch (const Poco::Exception&) {
            // Not an address: its own turn reports it.
        }
    };
    // A bounded loop: a page's next link is taken only after that page is done.
    for (; page < GdocsHttp::kMaxPages; ++page) {
        // A next link leading back to an earlier page would otherwise repeat pages until the
        // limit.
        if (!fetched.insert(url).second) return cutShort("the next link names a page already fetched.");
        if (page > 0) {
            Poco::URI next;
            try {
                next = Poco::URI(url);
            } catch (const Poco::Exception&) {
                return cutShort("the next link is not an address.");
            }
            // The token goes only to the feed's own origin.
            if (!Kelvoda_Plugin_Core::HttpConnections::sameOrigin(next, configured))
                return cutShort("the next link leaves the feed's origin; not followed.");
        }
        std::string next;
        bool done = false;
        // getPage sets next only on success, so a failed attempt leaves it empty for the following
        // one. A stop is checked before each attempt and ends the listing with a log line only.
        for (int attempt = 1; attempt <= params().getRetryAttempts(); ++attempt) {
            if (params().isBackupStopped()) {
                logInfo(labels ? "Backup Stopped in tryGettingLabelItems()"
                               : "Backup Stopped in tryGettingGdocItems()");
                return false;
            }
            logInfo((labels ? "Document Label List Download Attempt - " : "Document List Download Attempt - ") +
                    std::to_string(attempt));
            if (getPage(feed, url, attempt, into, next, readAhead) == 1) {
                done = true;
                break;
            }
        }
        if (!done) return false;
        if (next.empty()) return true;
        url = next;
    }
    return cutShort("the feed has more pages than are followed.");
}

bool DownloadGdocItemsActivity::sendPageAhead(const std::string& url) {
    try {
        const Poco::URI uri(url);
        return GdocsHttp::connections().expect(uri, GdocsHttp::signedGet(uri, m_authToken));
    } catch (const Poco::Exception&) {
        // Not sent ahead: its own turn reports it.
        return false;
    }
}

// Returns 1 once the page is merged and next is set, and 0 when a Poco exception ended the
// attempt, upon which fetchFeed tries again while attempts are left.
int DownloadGdocItemsActivity::getPage(Feed feed, const std::string& url, int attempt, GDocumentList& into,
                                       std::string& next, const NextLinkSeen& nextSeen) {
    const bool labels = feed == Feed::Labels;
    try {
        const Poco::URI uri(url);
        Poco::Net::HTTPRequest request = GdocsHttp::signedGet(uri, m_authToken);
        std::string body;
        const int status = GdocsHttp::connections().exchange(
            uri, request, {}, [&body](const Poco::Net::HTTPResponse& response, std::istream& in) {
                body = Kelvoda_Plugin_Core::HttpConnections::readBounded(in, GdocsHttp::kMaxPageBytes,
                                                                         response.getContentLength64());
            });
        if (status != Poco::Net::HTTPResponse::HTTP_OK) {
            throw Kelvoda_Plugin_Core::CSNetworkException(
                std::string(labels ? "UNABLE TO DOWNLOAD LABELS. Response Status - "
                                   : "UNABLE TO DOWNLOAD DOCUMENTS. Response Status - ") +
                    std::to_string(status) + " from " + Kelvoda_Plugin_Core::ChannelDownload::hostOf(url),
                0);
        }
        // The next page is asked for before this one is read, when its head
        // names it; the reader's own link is the one followed.
        if (nextSeen) {
            // When the last folder page has to be retried, the document feed is not sent for
            // again: the exchange below empties its address on first use.
            const std::string hint = Kelvoda_Plugin_Core::peekNextLink(body);
            if (!hint.empty()) {
                nextSeen(hint);
            } else if (labels && !m_documentFeedAhead.empty()) {
                // Most likely the folder feed's last page: the document feed
                // follows. Not sent ahead, or not the next request after all,
                // it is sent in its own turn.
                sendPageAhead(std::exchange(m_documentFeedAhead, std::string()));
            }
        }
        // A page merges only when it parsed whole.
        GDocumentList page;
        std::string pageNext;
        // Parsed into locals, so an exception midway leaves the caller's list and next link
        // untouched and a retry begins from the same state.
        parseDataV2(body, page, pageNext, nextSeen);
        // An id already listed from an earlier page keeps its first record, the same rule as
        // within a page.
        for (auto& [id, record] : page) into.try_emplace(id, std::move(record));
        next = pageNext;
        return 1;
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(
            e,
            std::string(labels ? "Exception occurred in Label list Download Activity - getDocLabelItems(): "
                               : "Exception occurred in Document list Download Activity - getGdocItems(): ") +
                e.displayText(),
            attempt);
        return 0;
    }
}

void DownloadGdocItemsActivity::parseDataV2(const std::string& body, GDocumentList& into, std::string& next,
                                            const NextLinkSeen& nextSeen) {
    DocumentSaxHandler handler;
    // Must be set before parse, since the link is reported during it; the records and the final
    // next link are read afterwards.
    handler.onNextLink(nextSeen);
    handler.parse(body);
    for (auto& [id, record] : handler.takeDocumentList()) into.try_emplace(id, std::move(record));
    next = handler.nextBatchUrl();
}

void DownloadGdocItemsActivity::sortDocuments() {
    m_documentCount = m_documentList.size();
    // Each record moves on to the sorted list with its folder paths.
    while (!m_documentList.empty()) {
        // On a stop, the records not yet handled stay in the document list, and the sorted list
        // holds just those whose paths are set.
        if (params().isBackupStopped()) break;
        auto record = m_documentList.extract(m_documentList.begin());
        record.mapped().setParentFolders(folderPathsOf(record.mapped(), m_folderList));
        m_sortedList.insert(m_sortedList.end(), std::move(record));
    }
    logInfo("Available new/updated documents to process: " + std::to_string(m_documentCount));
}

// Gives one path per known parent, joined with ";": a document in "A/B" and in "C" gets "A/B;C".
// Parents not in the folder list are left out, so the result can be empty.
std::string DownloadGdocItemsActivity::folderPathsOf(const GDocument& document, const GDocumentList& folders) {
    std::string paths;
    for (const auto& [folderId, title] : document.getParentFolderList()) {
        (void)title;
        const auto folder = folders.find(folderId);
        if (folder == folders.end() || folder->second.getDocumentID().empty()) continue;
        appendPath(paths, getLabelParentFullPathV2(folder->second, folders));
    }
    return paths;
}

// Builds one path per listed parent, ending in the folder's own title. For "C" in "B" in "A",
// getLabelParentFullPath returns "A/" for "B", and the result is "A/B/C". Without a listed parent
// the title stands alone.
std::string DownloadGdocItemsActivity::getLabelParentFullPathV2(const GDocument& folder, const GDocumentList& folders) {
    std::string result;
    for (const auto& [parentId, title] : folder.getParentFolderList()) {
        (void)title;
        const auto parent = folders.find(parentId);
        if (parent == folders.end()) continue;
        appendPath(result, getLabelParentFullPath(parent->second, folders, folder.getDocumentID()) +
                               parent->second.getDocumentTitle() + "/" + folder.getDocumentTitle());
    }
    return result.empty() ? folder.getDocumentTitle() : result;
}

// Returns the titles above the folder, each followed by "/", without the folder's own; empty at
// the top. The folder is taken by value because the walk overwrites it with its parent at each
// step.
std::string DownloadGdocItemsActivity::getLabelParentFullPath(GDocument folder, const GDocumentList& folders,
                                                              const std::string& startId) {
    // Ends at the top, at a parent missing from the list (named, not
    // followed) and where the walk would come back to a folder it passed.
    std::set<std::string> passed{startId, folder.getDocumentID()};
    std::string prefix;
    while (!folder.getDocumentParentFolder().empty()) {
        const auto parent = folders.find(folder.getDocumentParentFolderID());
        // If "A" and "B" are each other's parent, the path of "A" asks for what is above "B",
        // finds "A" already passed and stops, giving "B/A" instead of looping.
        if (parent != folders.end() && passed.count(parent->first) != 0) break;
        // The name comes from the child's link, so a parent missing from the list can still be
        // named. Each step goes in front: "B/" becomes "A/B/".
        prefix = folder.getDocumentParentFolder() + "/" + prefix;
        if (parent == folders.end()) break;
        passed.insert(parent->first);
        folder = parent->second;
    }
    return prefix;
}

// Copies the matching records and leaves the sorted list whole; once takeOfDataType has run for a
// type, this finds none of it.
GDocumentList DownloadGdocItemsActivity::ofDataType(const std::string& dataType) const {
    GDocumentList out;
    for (const auto& [id, record] : m_sortedList)
        if (record.getDocumentDataType() == dataType) out.emplace(id, record);
    return out;
}

// Moves the matching records out of the sorted list, so they are handed over without a copy and a
// repeated call for the same type returns nothing.
GDocumentList DownloadGdocItemsActivity::takeOfDataType(const std::string& dataType) {
    GDocumentList out;
    for (auto record = m_sortedList.begin(); record != m_sortedList.end();) {
        // Taken before the extraction, because an extracted position no longer belongs to the list
        // and cannot be advanced.
        const auto next = std::next(record);
        if (record->second.getDocumentDataType() == dataType) out.insert(out.end(), m_sortedList.extract(record));
        record = next;
    }
    return out;
}

}  // namespace Kelvoda_Plugin_Gdocs

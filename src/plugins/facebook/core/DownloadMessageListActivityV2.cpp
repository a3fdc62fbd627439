/*
 * Fetches the messages of two folders and hands those newer than a given date to message
 * processors, all on the calling thread. For each folder the message pages fill m_fetched, the
 * thread pages turn those into m_completed, and the recipients' ids are resolved into m_users.
 * sortMessages then fills m_toProcess by date, and each entry gets its own processor. That order
 * matters, since each step reads what the one before it stored. The three message containers
 * belong to one folder at a time, while m_users is kept across both.
 */
#include "plugins/facebook/core/DownloadMessageListActivityV2.h"

#include "plugins/facebook/core/FacebookHttp.h"
#include "plugins/facebook/core/FqlRequest.h"
#include "plugins/facebook/core/MessageProcessorV2.h"
#include "plugins/facebook/core/MessageSaxHandlers.h"

#include "plugincore/HostServiceUsageParams.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <set>
#include <vector>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

// Leaves the thread subquery open after folder_id =, so the caller has to append the folder id and
// one closing parenthesis.
const char* const kMessageQuery =
    "?query=Select%20message_id%2C%20thread_id%2C%20author_id%2C%20body%2C%20created_time%2C%20attachment%20from%"
    "20message%20where%20thread_id%20in%20(select%20thread_id%20from%20thread%20where%20folder_id%20%3D%20";
// Leaves two subqueries open, the thread one inside the message one; getThreadInfo closes them at
// different points so that a date condition can go between.
const char* const kThreadQuery =
    "?query=Select%20thread_id%2C%20recipients%2C%20subject%2C%20updated_time%2C%20folder_id%20from%20thread%"
    "20where%20thread_id%20in%20(Select%20thread_id%20from%20message%20where%20thread_id%20in%20(select%"
    "20thread_id%20from%20thread%20where%20folder_id%20%3D%20";
// The id list is left open; getIDAndName adds the quoted ids and the closing parenthesis.
const char* const kUserQuery =
    "?query=SELECT%20uid%2Cname%2Cemail%2Ccontact_email%20FROM%20user%20WHERE%20uid%20IN%20(";

// The ids of a quoted list ('11','12',), each once, in order.
std::vector<std::string> idsOf(const std::string& list) {
    // Quotes are skipped and a comma ends an id, so '11','12','11', gives 11 and 12. The set finds
    // repeats while the vector keeps the order of first appearance.
    std::vector<std::string> ids;
    std::set<std::string> seen;
    std::string id;
    for (char c : list) {
        if (c == '\'') continue;
        if (c == ',') {
            if (seen.insert(id).second) ids.push_back(id);
            id.clear();
        } else {
            id.push_back(c);
        }
    }
    // The last id may come without a comma after it and would otherwise be lost.
    if (!id.empty() && seen.insert(id).second) ids.push_back(id);
    return ids;
}

FqlRequest::CallSite pageSite(const char* failure, const char* prefix) {
    FqlRequest::CallSite site;
    site.failureMessage = failure;
    site.reportPrefix = prefix;
    site.pause = false;
    site.stopTestOnEntry = true;
    return site;
}

// Calls page with growing offsets until one yields fewer rows than a full page or maxPages is
// reached. rows starts at 0 each time, so a page whose attempts all fail before parsing ends the
// loop just as an empty one does.
template <typename Page>
void pages(const Page& page) {
    const int maxPages = FacebookHttp::settings().maxPages;
    int offset = 0;
    for (int n = 0; n < maxPages; ++n) {
        int rows = 0;
        page(offset, rows);
        if (rows != FqlRequest::kPageSize) break;
        offset += FqlRequest::kPageSize;
    }
}

}  // namespace

DownloadMessageListActivityV2::DownloadMessageListActivityV2() : m_exceptionHandler("Facebook") {}

void DownloadMessageListActivityV2::setData(std::string dataUrl, std::string accessToken, Poco::DateTime since,
                                            std::string connectionString) {
    m_dataUrl = std::move(dataUrl);
    m_accessToken = std::move(accessToken);
    m_since = since;
    m_connectionString = std::move(connectionString);
}

void DownloadMessageListActivityV2::runActivity() {
    try {
        getMessages("0");
        // Without clearing, the first folder's messages would be sorted and processed again with
        // the second's. After the run messagesToProcess therefore holds the second folder only.
        m_fetched.clear();
        m_completed.clear();
        m_toProcess.clear();
        getMessages("1");
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

void DownloadMessageListActivityV2::getMessages(const std::string& folderId) {
    try {
        // The message pages have to be complete before the first thread page, because the thread
        // parser is given m_fetched to work from.
        pages([&](int offset, int& rows) { tryGettingAllMessages(offset, folderId, rows); });
        pages([&](int offset, int& rows) { tryGettingThreadInfo(offset, folderId, rows); });
        std::string recipients;
        // The lists are joined with no separator, so each must end with a comma: '11' followed
        // directly by '12' would be read as the single id 1112.
        for (const auto& [id, message] : m_completed) recipients += message.getRecepients();
        // The test covers the list as a whole: one unknown id causes the known ones to be asked
        // for again as well.
        if (isIDAndNameRequired(recipients)) {
            // Each recipient once, and in groups, so a long list stays under
            // the server's request-line limit.
            for (const auto& group : FqlRequest::batches(idsOf(recipients))) {
                const std::string list = FqlRequest::quotedList(group, "'");
                pages([&](int offset, int& rows) { tryGettingIDAndName(list, offset, rows); });
            }
        }
        sortMessages();
        // The messages' rows in one statement: a rerun does not ask once per
        // listed message. A message missing from them is looked up alone.
        MessageProcessorV2::StoredStates stored;
        // With nothing to process the database is not queried at all.
        if (!m_toProcess.empty()) {
            FacebookDbInterface rows;
            rows.setConnectionString(m_connectionString);
            stored = rows.getStoredItemStates(Kelvoda_Plugin_Core::DbInterface::StoredItemScope::ItemType,
                                              "FacebookMessage");
            rows.closeSession();
        }
        for (const auto& [date, message] : m_toProcess) {
            MessageProcessorV2 processor;
            processor.initialize(m_connectionString, m_accessToken);
            // The processor gets the address of stored, which therefore has to live until the loop
            // ends. It also sees the names gathered from both folders so far.
            processor.processMessage(message, m_users, m_since, &stored);
        }
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

void DownloadMessageListActivityV2::tryGettingAllMessages(int offset, const std::string& folderId, int& rows) {
    FqlRequest::retry([&](int attempt) { return getAllMessages(offset, folderId, attempt, rows); });
}

void DownloadMessageListActivityV2::tryGettingThreadInfo(int offset, const std::string& folderId, int& rows) {
    FqlRequest::retry([&](int attempt) { return getThreadInfo(offset, folderId, attempt, rows); });
}

void DownloadMessageListActivityV2::tryGettingIDAndName(const std::string& idList, int offset, int& rows) {
    FqlRequest::retry([&](int attempt) { return getIDAndName(idList, offset, attempt, rows); });
}

// Begins with AND, so it can only follow an existing WHERE condition, and it names created_time, a
// column of the message table.
std::string DownloadMessageListActivityV2::sinceClause() {
    return "%20AND%20created_time%20%3E%3D%20" + FqlRequest::encode(m_dbInterface.getPosixTime(m_since));
}

int DownloadMessageListActivityV2::getAllMessages(int offset, const std::string& folderId, int attempt, int& rows) {
    // The parenthesis closes the thread subquery first, so the date condition tests the messages
    // themselves. For folder 0 the end reads folder_id = 0) AND created_time >= the since time,
    // then LIMIT and OFFSET.
    std::string query = kMessageQuery + FqlRequest::encode(folderId) + ")";
    if (m_since.year() != 0) query += sinceClause();
    query += "%20LIMIT%20" + std::to_string(FqlRequest::kPageSize) + "%20OFFSET%20" + std::to_string(offset);
    return FqlRequest::send(
        m_dataUrl, query, m_accessToken,
        pageSite("UNABLE TO DOWNLOAD MESSAGE BODY. Response Status : ", "Exception occurred in getAllMessages() : "),
        attempt, m_exceptionHandler, [&](const std::string& body) { parseAllMessagesV2(body, rows); });
}

int DownloadMessageListActivityV2::getThreadInfo(int offset, const std::string& folderId, int attempt, int& rows) {
    // This parenthesis closes only the inner thread subquery. The date condition then falls into
    // the message subquery, and the one before LIMIT closes that: folder_id = 0) AND created_time
    // >= the since time) LIMIT. Moving either would apply created_time to the thread table.
    std::string query = kThreadQuery + FqlRequest::encode(folderId) + ")";
    if (m_since.year() != 0) query += sinceClause();
    query += ")%20LIMIT%20" + std::to_string(FqlRequest::kPageSize) + "%20OFFSET%20" + std::to_string(offset);
    return FqlRequest::send(
        m_dataUrl, query, m_accessToken,
        pageSite("UNABLE TO DOWNLOAD MESSAGE BODY. Response Status : ", "Exception occurred in getThreadInfo() : "),
        attempt, m_exceptionHandler, [&](const std::string& body) { parseThreadInfoV2(body, rows); });
}

int DownloadMessageListActivityV2::getIDAndName(const std::string& idList, int offset, int attempt, int& rows) {
    const std::string query = kUserQuery + idList + ")%20LIMIT%20" + std::to_string(FqlRequest::kPageSize) +
                              "%20OFFSET%20" + std::to_string(offset);
    return FqlRequest::send(
        m_dataUrl, query, m_accessToken,
        pageSite("UNABLE TO DOWNLOAD USER INFO. Response Status : ", "Exception occurred in getIDAndName() : "),
        attempt, m_exceptionHandler, [&](const std::string& body) { parseIDAndNameV2(body, rows); });
}

void DownloadMessageListActivityV2::parseAllMessagesV2(const std::string& reply, int& rows) {
    MessageSaxHandler handler;
    // The handler is new for each page, so it is given the map so far and its result replaces the
    // member; otherwise earlier pages would be lost.
    handler.setData(m_fetched);
    handler.parse(reply);
    m_fetched = handler.getMessages();
    // Despite its name, nextBatchUrl yields a number. The pages loop compares it with kPageSize,
    // so it has to count this page's rows and not the whole map.
    rows = handler.nextBatchUrl();
}

void DownloadMessageListActivityV2::parseThreadInfoV2(const std::string& reply, int& rows) {
    MessageThreadSaxHandler handler;
    // Takes both maps: the completed messages to add to and the fetched ones to complete.
    handler.setData(m_completed, m_fetched);
    handler.parse(reply);
    m_completed = handler.getMessages();
    rows = handler.nextBatchUrl();
}

void DownloadMessageListActivityV2::parseIDAndNameV2(const std::string& reply, int& rows) {
    FacebookUserSaxHandler handler;
    handler.setData(m_users);
    handler.parse(reply);
    m_users = handler.getUsers();
    rows = handler.nextBatchUrl();
}

// Works on its own copy of the list, cutting off one id at a time. With 11 known and 12 not,
// '11','12', gives true at the second id; an empty list gives false.
bool DownloadMessageListActivityV2::isIDAndNameRequired(std::string idList) const {
    idList.erase(std::remove(idList.begin(), idList.end(), '\''), idList.end());
    for (auto comma = idList.find(','); comma != std::string::npos; comma = idList.find(',')) {
        if (m_users.count(idList.substr(0, comma)) == 0) return true;
        idList.erase(0, comma + 1);
    }
    // Text left without a closing comma counts as required without being looked up.
    return !idList.empty();
}

void DownloadMessageListActivityV2::sortMessages() {
    for (const auto& [id, message] : m_completed) {
        // A message dated exactly at since passes the query's >= but not this test, so it is not
        // processed.
        if (message.getDate() > m_since) m_toProcess.emplace(message.getDate(), message);
    }
}

}  // namespace Kelvoda_Plugin_Facebook

#include "plugins/gmail/core/DownloadContactListActivity.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/DevLogger.h"
#include "plugincore/FeedSaxParser.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"
#include "plugins/gmail/core/ContactSaxHandler.h"

#include <sstream>

namespace Kelvoda_Plugin_Gmail {

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {
void logInfo(const std::string& message, int line) {
    Kelvoda_Plugin_Core::DevLogger::writeLog(message, 3, "DownloadContactListActivity.cpp", line);
}
}  // namespace

DownloadContactListActivity::DownloadContactListActivity() : m_exceptionHandler("Gmail") {}

void DownloadContactListActivity::setData(std::string feedUrl, std::string token, Poco::DateTime fromDate) {
    m_feedUrl = std::move(feedUrl);
    m_token = std::move(token);
    m_fromDate = fromDate;
}

void DownloadContactListActivity::runActivity() {
    std::string first = m_feedUrl;
    if (m_fromDate.year() != 0) {
        // The shipped address has no query of its own.
        first += first.find('?') == std::string::npos ? "?" : "&";
        first += "updated-min=" + m_db.getGmailContactsDate(m_fromDate);
    }
    tryGettingContactList(first);
    // A page that failed leaves the listing incomplete (recorded, so the run
    // reports it and the next one lists again); what was listed is kept.
    sortContacts();
}

void DownloadContactListActivity::tryGettingContactList(std::string url) {
    // A page asked for already, or one at another origin (which must not
    // see the token), is not fetched; the listing is then incomplete, and the
    // run says so (the next run lists again). The contacts listed so far are
    // still stored.
    const bool again = !m_fetched.insert(url).second;
    if (again || !ContactsHttp(m_feedUrl, m_token, m_caFile).mayReceiveToken(url)) {
        const std::string text = again ? "Next page link names a page already fetched; contact list incomplete."
                                       : "Next page link leads away from the contacts feed; contact list incomplete.";
        logInfo(text, __LINE__);
        m_exceptionHandler.handleException(Kelvoda_Plugin_Core::CSNetworkException(text, 0), text,
                                           HostServiceUsageParams::getInstance()->getRetryAttempts());
        return;
    }
    for (int attempt = 1; attempt <= HostServiceUsageParams::getInstance()->getRetryAttempts(); ++attempt) {
        if (HostServiceUsageParams::getInstance()->isBackupStopped()) {
            logInfo("Backup Stopped in tryGettingContactList()", __LINE__);
            return;
        }
        logInfo("Getting Contact List Attempt - " + std::to_string(attempt), __LINE__);
        if (getContactList(url, attempt) == 1) return;
    }
}

int DownloadContactListActivity::getContactList(std::string url, int attempt) {
    logInfo("GetContactList() called, URL - " + url, __LINE__);
    try {
        const std::optional<ContactsHttp::Reply> reply = ContactsHttp(m_feedUrl, m_token, m_caFile).get(url);
        if (!reply) return 1;
        if (reply->status != 200) {
            throw Kelvoda_Plugin_Core::CSNetworkException(
                "UNABLE TO DOWNLOAD CONTACTS (page " + std::to_string(m_fetched.size()) + ") from " +
                    Kelvoda_Plugin_Core::ChannelDownload::hostOf(url) + ": " +
                    Kelvoda_Plugin_Core::ChannelDownload::statusText(reply->status),
                0);
        }
        std::istringstream body(reply->body);
        parseDataV2(body);
        return 1;
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in getContactList() : " + e.displayText(), attempt);
        if (attempt == HostServiceUsageParams::getInstance()->getRetryAttempts()) m_bSuccess = false;
        return 0;
    }
}

void DownloadContactListActivity::parseDataV2(std::istream& body) {
    std::string text;
    char chunk[8192];
    while (body.read(chunk, sizeof chunk) || body.gcount() > 0)
        text.append(chunk, static_cast<std::size_t>(body.gcount()));
    std::string next;
    try {
        ContactSaxHandler handler;
        // A date the handler refuses is thrown after the parse, not through it.
        Kelvoda_Plugin_Core::parseWithSaxParser(text, &handler, &handler);
        for (const auto& [id, contact] : handler.getContacts()) m_byId.emplace(id, contact);
        next = handler.nextBatchUrl();
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
    if (!next.empty()) tryGettingContactList(next);
}

void DownloadContactListActivity::sortContacts() {
    for (const auto& [id, contact] : m_byId) {
        if (HostServiceUsageParams::getInstance()->isBackupStopped()) {
            logInfo("Backup Stopped in sort contacts  - sorting contacts", __LINE__);
            break;
        }
        if (contact.getUpdatedDateTime() > m_fromDate) m_byTime.emplace(contact.getUpdatedDateTime(), contact);
    }
    logInfo("Available new/updated contacts to process: " + std::to_string(m_byTime.size()), __LINE__);
}

}  // namespace Kelvoda_Plugin_Gmail

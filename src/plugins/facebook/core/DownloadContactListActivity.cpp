/*
 * Collects the user's friends over several FQL pages and orders those with a recent profile change
 * by the time of that change. On the worker thread runActivity walks the offsets, getContactList
 * builds and sends each request, parseData turns the reply's user elements into records keyed by
 * id, and sortContacts filters them once paging has ended. Keeping the records by id in between
 * stops a friend met on two pages from being listed twice.
 */
#include "plugins/facebook/core/DownloadContactListActivity.h"

#include "plugins/facebook/core/FacebookHttp.h"
#include "plugins/facebook/core/FqlDocument.h"
#include "plugins/facebook/core/FqlRequest.h"
#include "plugins/facebook/core/FqlSaxHandler.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"

#include <Poco/Exception.h>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

// The last parenthesis closes the friend subquery, so an appended AND condition applies to the
// user rows and not to the friend rows.
const char* const kFriendsQuery =
    "?query=SELECT%20uid%2Cname%2Cpic_square%2Cbirthday_date%2Cemail%2Ctimezone%2Cprofile_update_time%2Cwebsite%"
    "20FROM%20user%20WHERE%20uid%20IN%20(SELECT%20uid2%20FROM%20friend%20WHERE%20uid1%20%3D%20me())";

bool stopped() { return HostServiceUsageParams::getInstance()->isBackupStopped(); }

}  // namespace

DownloadContactListActivity::DownloadContactListActivity()
    : m_activity(this, &DownloadContactListActivity::runActivity), m_exceptionHandler("Facebook") {}

DownloadContactListActivity::~DownloadContactListActivity() {
    // The worker runs on this object, so destruction has to wait for it; runActivity does not look
    // at the activity's stop flag and ends by itself.
    m_activity.stop();
    m_activity.wait();
}

void DownloadContactListActivity::setData(std::string dataUrl, std::string accessToken, std::string connectionString,
                                          Poco::DateTime since) {
    m_dataUrl = std::move(dataUrl);
    m_accessToken = std::move(accessToken);
    m_connectionString = std::move(connectionString);
    m_since = since;
}

void DownloadContactListActivity::start() { m_activity.start(); }

void DownloadContactListActivity::stop() {
    m_activity.stop();
    m_activity.wait();
}

void DownloadContactListActivity::runActivity() {
    // Pages one after the other (bounded), not one inside the other.
    const int maxPages = FacebookHttp::settings().maxPages;
    int offset = 0;
    for (int page = 0; page < maxPages; ++page) {
        bool next = false;
        const bool read = FqlRequest::retry([&](int attempt) { return getContactList(offset, attempt, next); });
        if (!read || !next) break;
        offset += FqlRequest::kPageSize;
    }
    sortContacts();
}

// Reads a single page with its retries. The next flag is dropped, so no further page follows from
// here.
void DownloadContactListActivity::tryGettingContactList(int offset) {
    bool next = false;
    FqlRequest::retry([&](int attempt) { return getContactList(offset, attempt, next); });
}

int DownloadContactListActivity::getContactList(int offset, int attempt, bool& next) {
    std::string query = kFriendsQuery;
    // A since date of year 0 leaves the condition out and lists the friends whatever their update
    // time.
    if (m_since.year() != 0) {
        query += "%20AND%20profile_update_time%20%3E%3D%20" + FqlRequest::encode(m_dbInterface.getPosixTime(m_since));
    }
    query += "%20LIMIT%20" + std::to_string(FqlRequest::kPageSize) + "%20OFFSET%20" + std::to_string(offset);
    FqlRequest::CallSite site;
    site.failureMessage = "UNABLE TO DOWNLOAD CONTACTS. Response Status : ";
    site.reportPrefix = "Exception occurred in getContactList() : ";
    site.keepAlive = false;
    site.pause = false;
    site.stopTestOnEntry = true;
    return FqlRequest::send(m_dataUrl, query, m_accessToken, site, attempt, m_exceptionHandler,
                            [&](const std::string& body) { parseData(body, offset, next); });
}

void DownloadContactListActivity::parseData(const std::string& body, int /*offset*/, bool& next) {
    try {
        const FqlDocument document(body);
        if (document.rootName() == "error_response") {
            Kelvoda_Plugin_Core::CSConfigException invalid(0);
            m_exceptionHandler.handleException(invalid, "Invalid Auth Token",
                                               HostServiceUsageParams::getInstance()->getRetryAttempts());
        }
        const auto users = document.elements("user");
        // A full page is taken to mean that more may follow. When the friends fill exactly two
        // pages, a third request at offset 2 * kPageSize finds none and ends the loop.
        next = users.size() == static_cast<std::size_t>(FqlRequest::kPageSize);
        for (Poco::XML::Element* user : users) {
            // A stopped backup also clears next, so runActivity asks for no further page; the
            // friends read up to here stay in m_byId and are still sorted.
            if (stopped()) {
                next = false;
                break;
            }
            Contact contact;
            bool present = false;
            // The present flag tells a missing element from an empty one: a missing one leaves the
            // Contact's default untouched. A uid of 42 gives the id C_42.
            std::string text = FqlDocument::childText(user, "uid", &present);
            if (present) contact.setID("C_" + text);
            text = FqlDocument::childText(user, "name", &present);
            if (present) {
                contact.setName(text);
                contact.setResourceTitle(text);
            }
            text = FqlDocument::childText(user, "pic_square", &present);
            if (present) contact.setPhoto(text);
            text = FqlDocument::childText(user, "email", &present);
            if (present) contact.setEmail(text);
            text = FqlDocument::childText(user, "website", &present);
            if (present) contact.setUrl(text);
            text = FqlDocument::childText(user, "birthday_date", &present);
            if (present) contact.setBirthday(text);
            text = FqlDocument::childText(user, "timezone", &present);
            if (present) contact.setContactTimezone(text);
            text = FqlDocument::childText(user, "profile_update_time", &present);
            if (present) contact.setLastRevisionDateTime(epochDate(text));
            // emplace keeps the first record of an id, so a page parsed again by a retry adds no
            // duplicates.
            m_byId.emplace(contact.getID(), contact);
        }
    } catch (const Poco::Exception& e) {
        // Derived Poco exceptions leave here as the base class with the same message and code, so
        // a caller cannot tell them apart by type.
        throw Poco::Exception(e.message(), e.code());
    }
}

void DownloadContactListActivity::sortContacts() {
    for (const auto& [id, contact] : m_byId) {
        // Strictly after since, while the query also admits the equal time. Friends with the same
        // update time are all kept, as the container is a multimap.
        if (contact.getLastRevisionDateTime() > m_since) m_contacts.emplace(contact.getLastRevisionDateTime(), contact);
    }
}

}  // namespace Kelvoda_Plugin_Facebook

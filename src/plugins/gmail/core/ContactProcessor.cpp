/*
 * Sorts a listing of contacts against the rows of the item database and hands each new or changed
 * one to a ContactDownloadActivity of its own. processContact drives the work: it makes sure the
 * folders exist, reads the stored rows in one go, decides contact by contact, and finishes with
 * writeDataXML for the folder's entry. The connection string, token, feed address and CA file are
 * held here just to be passed to the activities, so initialize and setFeed have to run before
 * processContact. A stop request is checked before the folders, before each contact and before the
 * folder's entry.
 */
#include "plugins/gmail/core/ContactProcessor.h"

#include "plugincore/DevLogger.h"
#include "plugincore/FolderTemplate.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/KTRVException.h"
#include "plugins/gmail/core/ContactDownloadActivity.h"

#include <map>

namespace Kelvoda_Plugin_Gmail {

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {
void logLine(const std::string& message, int level, int line) {
    Kelvoda_Plugin_Core::DevLogger::writeLog(message, level, "ContactProcessor.cpp", line);
}
HostServiceUsageParams* params() { return HostServiceUsageParams::getInstance(); }
}  // namespace

ContactProcessor::ContactProcessor() : m_exceptionHandler("GMail") {}

void ContactProcessor::initialize(std::string connectionString, std::string token) {
    m_connectionString = std::move(connectionString);
    m_token = std::move(token);
    m_db.setConnectionString(m_connectionString);
    m_channel.connect();
}

void ContactProcessor::setFeed(std::string feedUrl, std::string caFile) {
    m_feedUrl = std::move(feedUrl);
    m_caFile = std::move(caFile);
}

// Contact rows in the database stand as proof that the folders were made, so in that case the host
// is not asked at all.
int ContactProcessor::isContactDirectoryExists() {
    if (m_db.isExists("GmailContact")) return 2;
    const std::string contacts = params()->getValue("ContactsGmailKey");
    std::string result, status, error;
    m_channel.connect();
    m_channel.createDirectory(contacts, result, status, error);
    if (status != "SUC") {
        logLine("Error occured while creating contacts directory", 0, __LINE__);
        return 0;
    }
    // The Resources folder lies inside the contacts folder, so it is requested after the first
    // call has reported SUC. Both calls fill the same status variable, which is why it is tested
    // in between.
    m_channel.createDirectory(contacts + "/" + params()->getValue("ResourcesKey"), result, status, error);
    if (status != "SUC") {
        logLine("Error occured while creating contact's Resources directory", 0, __LINE__);
        return 0;
    }
    return 1;
}

// The stored name alone decides: a row whose name is empty counts as new, just like a contact
// without a row.
int ContactProcessor::isNewContact(const GmailContact&, const std::string& storedName) const {
    return storedName.empty() ? 7 : 3;
}

void ContactProcessor::processContact(ContactsByTime contacts, Poco::DateTime) {
    if (params()->isBackupStopped()) {
        logLine("Backup Stopped in Process Contact", 3, __LINE__);
        return;
    }
    // Both 1 and 2 let the run go on. The throw is outside the try block below, so it ends
    // processContact before a contact is touched.
    if (isContactDirectoryExists() == 0) {
        throw Kelvoda_Plugin_Core::CSDeviceException("Error in creating contact directory", 0);
    }
    // The contacts' rows in one statement: a rerun does not ask twice per
    // listed contact. A contact missing from them (new, or a row rebuilt from
    // the catalogues without its type) is looked up alone.
    std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState> stored =
        contacts.empty()
            ? std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState>()
            : m_db.getStoredItemStates(Kelvoda_Plugin_Core::DbInterface::StoredItemScope::ItemType, "GmailContact");
    for (const auto& [updated, contact] : contacts) {
        if (params()->isBackupStopped()) {
            logLine("Backup Stopped in Process Contact - iterating Contact list", 3, __LINE__);
            return;
        }
        logLine("Processing Contact: " + contact.getContactTitle(), 3, __LINE__);
        // Declared outside the try block so that the catch below can still tear it down.
        ContactDownloadActivity activity;
        try {
            bool changed = false;
            const auto row = stored.find(contact.getID());
            const bool read = row != stored.end();
            // The single lookups run just for a contact absent from the map. With no row and an
            // empty name from getNameById the result is 7, the block is skipped and changed stays
            // false.
            if (isNewContact(contact, read ? row->second.itemName : m_db.getNameById(contact.getID())) == 3) {
                const std::string storedTime = read ? row->second.updatedOn : m_db.getUpdatedDateById(contact.getID());
                // A card stored without the photo the service failed to give
                // is written again, photo and all, once the photo comes.
                const bool photoMissing =
                    (read ? row->second.imageExtension : m_db.getImageExtensionByID(contact.getID())) ==
                    ContactDownloadActivity::kPhotoMissing;
                // The times are compared as text in the database's own format, and for equality,
                // not order: a listed time older than the stored one also causes a rewrite.
                if (storedTime == m_db.convertToString(contact.getUpdatedDateTime()) && !photoMissing) {
                    logLine("No Need to update " + contact.getID(), 3, __LINE__);
                    continue;
                }
                logLine("Need to update " + contact.getID(), 3, __LINE__);
                changed = true;
            }
            // The contact's row changes now: from here on it is read alone.
            if (read) stored.erase(row);
            activity.initialize(m_connectionString);
            activity.setData(contact, changed, m_token);
            activity.setFeed(m_feedUrl, m_caFile);
            activity.runActivity();
            activity.tearDown();
            logLine("Closed socket connection for activity to download contact - " + contact.getContactTitle(), 3,
                    __LINE__);
        } catch (const Poco::Exception& e) {
            activity.tearDown();
            // A Poco exception costs this one contact and the loop goes on with the next.
            // Exceptions of other kinds leave processContact.
            m_exceptionHandler.handleException(e, "Exception occurred in processContact(): " + e.displayText(),
                                               params()->getRetryAttempts());
        }
    }
    // std::prev on an empty container is undefined, hence the guard. The last element is taken as
    // the latest contact because the container is ordered by update time. The entry is written
    // even if every contact was unchanged.
    if (!contacts.empty()) {
        if (params()->isBackupStopped()) return;
        writeDataXML(std::prev(contacts.end())->second);
    }
}

void ContactProcessor::writeDataXML(const GmailContact& latest) {
    const std::string contacts = params()->getValue("ContactsGmailKey");
    Kelvoda_Plugin_Core::FolderTemplate entry;
    entry.setID("Contacts");
    entry.setTemplateType("Folder");
    entry.setName(contacts);
    entry.setPhysicalFileName(contacts);
    entry.setType("Contacts");
    // The total is counted in the database, not in this listing, which may hold just the contacts
    // changed since some date. It therefore has to be read after the loop has stored its rows.
    entry.setTotalItems(std::to_string(m_db.getTotalCountInContainer(contacts)));
    entry.setLatestUpdatedDate(m_db.createLatestUpdatedItemDate(latest.getUpdatedDateTime()));
    entry.setLatestUpdatedItem(latest.getResourceContactTitle());
    const std::string text = Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
    m_channel.writeFolderDataXML(params()->getPluginRoot() + "/", text, "");
}

}  // namespace Kelvoda_Plugin_Gmail

/*
 * Takes one message from lookup to stored file. A message passes the stop check, the folder checks
 * and the test for an existing row, and then a fresh MessageDownloadActivity writes it. Afterwards
 * its folder's entry is rebuilt from the row count. Initialize has to run before processMessage,
 * because the lookups here and the activity both use the connection string it keeps.
 */
#include "plugins/facebook/core/MessageProcessorV2.h"

#include "plugins/facebook/core/MessageDownloadActivity.h"

#include "plugincore/FolderTemplate.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"

#include <Poco/Exception.h>
#include <Poco/ThreadPool.h>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace Kelvoda_Plugin_Facebook {

namespace {

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

}  // namespace

MessageProcessorV2::MessageProcessorV2() : m_exceptionHandler("Facebook") {}

void MessageProcessorV2::initialize(std::string connectionString, std::string accessToken) {
    m_connectionString = std::move(connectionString);
    m_accessToken = std::move(accessToken);
    m_dbInterface.setConnectionString(m_connectionString);
}

int MessageProcessorV2::isMessageDirectoryExists() {
    // A stored row is taken as proof that the folder exists, so the host is asked to create it
    // only while no row is found.
    if (m_dbInterface.isExists("FacebookMessage")) return 2;
    std::string result, status, error;
    m_hostServiceClient.createDirectory(params().getValue("MessagesKey"), result, status, error);
    return status == "SUC" ? 1 : 0;
}

int MessageProcessorV2::createDirectory() {
    const std::string messages = params().getValue("MessagesKey");
    std::string result, status, error;
    m_hostServiceClient.createDirectory(messages + "/" + params().getValue("InboxKey"), result, status, error);
    if (status != "SUC") return 0;
    // Cleared so that the "SUC" of the inbox call cannot pass for the result of the outbox call.
    status.clear();
    m_hostServiceClient.createDirectory(messages + "/" + params().getValue("OutboxKey"), result, status, error);
    return status == "SUC" ? 1 : 0;
}

int MessageProcessorV2::isNewMessage(const FacebookMessage& /*message*/, const std::string& storedName) const {
    return storedName.empty() ? 3 : 4;
}

void MessageProcessorV2::processMessage(FacebookMessage message, UserMap users, Poco::DateTime /*since*/,
                                        const StoredStates* stored) {
    if (params().isBackupStopped()) {
        return;
    }
    if (isMessageDirectoryExists() == 0) return;
    if (createDirectory() == 0) return;
    FacebookMessage inbox;
    FacebookMessage outbox;
    // Asked a second time because the stop may have come during the host's folder calls above.
    if (params().isBackupStopped()) return;
    // At most one of the two copies gets filled. The other keeps its empty id, which is how the
    // end of the method knows to leave that folder's entry alone.
    if (message.getFolderID() == "0") inbox = message;
    if (message.getFolderID() == "1") outbox = message;
    const auto row = stored != nullptr ? stored->find(message.getID()) : StoredStates::const_iterator();
    // Row may be compared or dereferenced only when stored was given, so the null test has to come
    // first. Without a map, or with the id missing from it, the name is read from the database
    // instead.
    const bool read = stored != nullptr && row != stored->end();
    if (isNewMessage(message, read ? row->second.itemName : m_dbInterface.getNameById(message.getID())) == 4) return;

    MessageDownloadActivity activity;
    try {
        activity.initialize(m_connectionString);
        activity.setData(message, users);
        activity.runActivity();
        activity.tearDown();
    } catch (const Poco::Exception& e) {
        activity.tearDown();
        m_exceptionHandler.handleException(e, "Exception occurred in processMessage(): " + e.displayText(),
                                           params().getRetryAttempts());
    }
    if (!inbox.getID().empty()) writeFolderDataXML(params().getValue("InboxKey"), inbox);
    if (!outbox.getID().empty()) writeFolderDataXML(params().getValue("OutboxKey"), outbox);
    // The default pool is shared by the whole process, so this waits for all work running in it,
    // whoever started it.
    Poco::ThreadPool::defaultPool().joinAll();
}

void MessageProcessorV2::writeFolderDataXML(std::string folder, FacebookMessage message) {
    const std::string messages = params().getValue("MessagesKey");
    // Counted after the activity has run, so a row it added is already included.
    const int count = m_dbInterface.getTotalCountInContainer(folder);
    Kelvoda_Plugin_Core::FolderTemplate entry;
    entry.setID(folder);
    entry.setTemplateType("File");
    entry.setPhysicalFileName(folder);
    entry.setName(folder);
    entry.setType("Folder");
    entry.setTotalItems(std::to_string(count));
    // No date is compared here: the entry names whichever message was passed last, so the caller's
    // order decides what it shows.
    entry.setLatestUpdatedItem(message.getID());
    entry.setLatestUpdatedDate(m_dbInterface.createLatestUpdatedItemDate(message.getDate()));
    const std::string text = Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
    m_hostServiceClient.writeFolderDataXML(params().getPluginRoot() + "/" + messages + "/", text, "");
}

}  // namespace Kelvoda_Plugin_Facebook

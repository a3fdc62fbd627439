#include "plugins/googledocs/core/GdocItemProcessor.h"

#include "plugincore/ItemNames.h"
#include "plugins/googledocs/core/DocumentDownloadActivity.h"

#include "plugincore/DevLogger.h"
#include "plugincore/FileTemplate.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDataManager.h"
#include "plugincore/PluginChannelFunctions.h"
#include "plugincore/PluginChannelServer.h"

#include <Poco/Exception.h>

#include <map>
#include <system_error>

namespace Kelvoda_Plugin_Gdocs {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {

void logInfo(const std::string& message) { DevLogger::writeLog(message, 3, __FILE__, __LINE__); }

HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }

}  // namespace

GdocItemProcessor::GdocItemProcessor() : m_exceptionHandler("GDoc") {}
GdocItemProcessor::~GdocItemProcessor() {
    // Rows still being read ahead are waited for: the session is closed next.
    if (m_storedRowsAhead.valid()) m_storedRowsAhead.wait();
    // The rows of the last group commit before the channel goes.
    m_dbInterface.closeSession();
}

void GdocItemProcessor::readStoredRowsAhead() {
    if (m_storedRowsAhead.valid()) return;
    try {
        m_storedRowsAhead = std::async(std::launch::async, [this] {
            // The item database is first opened (and checked) only once the
            // start has mended the catalogues it would be rebuilt from.
            if (auto server = g_pChannelServer.load()) server->waitForStartWork();
            return readStoredRows();
        });
    } catch (const std::system_error&) {
        // No thread to spare: the rows are read in their turn.
    }
}

GdocItemProcessor::StoredRows GdocItemProcessor::readStoredRows() {
    return m_dbInterface.getStoredItemStates(Kelvoda_Plugin_Core::DbInterface::StoredItemScope::ItemType,
                                             GdocsDbInterface::kDocumentType);
}

GdocItemProcessor::StoredRows GdocItemProcessor::takeStoredRows() {
    if (m_storedRowsAhead.valid()) return m_storedRowsAhead.get();
    return readStoredRows();
}

void GdocItemProcessor::initialize(const std::string& connectionString, const std::string& authToken,
                                   const std::string& dataTypes) {
    m_connectionString = connectionString;
    m_authToken = authToken;
    m_dataTypes = dataTypes;
    m_dbInterface.setConnectionString(connectionString);
    // A row is added once its document's file and entry are written; rows
    // commit in groups, so a run does not wait for the drive once per row.
    m_dbInterface.groupInserts({});
}

std::string GdocItemProcessor::containerOf(const GDocument& document) const {
    const std::string folders = document.getParentFolders();
    return folders.empty() ? params().getServiceName() : folders;
}

int GdocItemProcessor::processDocument(GDocumentList documents) {
    // A stop leaves the channel to the run's frame, which closes it at the
    // run's end.
    if (params().isBackupStopped()) return 0;
    std::string dataType;
    try {
        // The rows of the documents in one statement: a rerun does not ask
        // three times per listed document. A document missing from them (new,
        // or a row rebuilt from the catalogues without its type) is looked up
        // alone.
        const StoredRows storedRows = documents.empty() ? StoredRows() : takeStoredRows();
        // While a document is written, the next listed one is on its way when
        // its row says it will be exported too (new, edited or renamed); its
        // own turn decides again.
        const auto readAhead = [&](auto listed) {
            DocumentDownloadActivity::readAhead(listed->second, m_trustedOrigins);
            if (++listed == documents.end()) return;
            const GDocument& next = listed->second;
            if (m_dataTypes.find(next.getDocumentDataType()) == std::string::npos) return;
            const auto nextRow = storedRows.find(listed->first);
            std::string name, updated;
            if (nextRow != storedRows.end()) {
                name = nextRow->second.itemName;
                updated = nextRow->second.updatedOn;
            } else {
                name = m_dbInterface.getDocumentNameById(listed->first);
                if (m_dbInterface.lastOperationFailed()) return;
                updated = m_dbInterface.getDocumentUpdatedById(listed->first);
                if (m_dbInterface.lastOperationFailed()) return;
            }
            if (name == next.getDocumentTitle() && updated == m_dbInterface.convertToString(next.getUpdatedDateTime()))
                return;
            DocumentDownloadActivity::readAhead(next, m_trustedOrigins);
        };
        for (auto listed = documents.begin(); listed != documents.end(); ++listed) {
            auto& [id, record] = *listed;
            if (params().isBackupStopped()) return 0;
            dataType = record.getDocumentDataType();
            logInfo("Processing Document: " + record.getDocumentTitle());
            if (record.getDocumentType() == "folder") continue;
            if (m_dataTypes.find(dataType) == std::string::npos) continue;
            logInfo("Document Data Type - " + dataType);

            const auto row = storedRows.find(id);
            const bool read = row != storedRows.end();
            const std::string storedName = read ? row->second.itemName : m_dbInterface.getDocumentNameById(id);
            if (storedName.empty()) {
                readAhead(listed);
                processDoc(record, false, false, false);
                continue;
            }
            if (!m_foldersKnown) {
                // The stored folders stand until a complete listing says otherwise.
                const std::string stored =
                    read ? row->second.derivedContainerName : m_dbInterface.getDocumentDerivedContainerNameById(id);
                if (read || !m_dbInterface.lastOperationFailed())
                    record.setParentFolders(stored == params().getServiceName() ? std::string() : stored);
            }
            const std::string storedTime = read ? row->second.updatedOn : m_dbInterface.getDocumentUpdatedById(id);
            const std::string listedTime = m_dbInterface.convertToString(record.getUpdatedDateTime());
            logInfo("Org date -" + storedTime + " Changed date - " + listedTime);
            bool renamed = false;
            if (storedName == record.getDocumentTitle()) {
                if (storedTime == listedTime) {
                    const std::string storedFolders =
                        read ? row->second.derivedContainerName : m_dbInterface.getDocumentDerivedContainerNameById(id);
                    if (storedFolders == containerOf(record)) {
                        logInfo("Document - " + record.getDocumentTitle() +
                                " already backed up no change, continuing to next document");
                    } else {
                        updateDocumentDataXML(record);
                    }
                    continue;
                }
            } else {
                renamed = true;
            }
            logInfo("Document - " + record.getDocumentTitle() + " is Edited, Downloading again.");
            readAhead(listed);
            processDoc(record, true, renamed, true);
        }
    } catch (const Poco::Exception& e) {
        logInfo("Exception in Processing : " + dataType + e.displayText());
        return 0;
    }
    // Every document of the list is on the drive with its entry.
    m_dbInterface.commitGroupedRowsWhenDue();
    return 1;
}

void GdocItemProcessor::processDoc(GDocument document, bool changed, bool renamed, bool known) {
    const std::string title = document.getDocumentTitle();
    try {
        DocumentDownloadActivity activity;
        activity.initialize(m_connectionString);
        activity.useDatabaseOf(m_dbInterface);
        activity.setTrustedOrigins(m_trustedOrigins);
        activity.setData(document, changed, renamed, known);
        activity.runActivity();
        logInfo("Closed socket connection for activity to download Document - " + title);
    } catch (const Poco::Exception& e) {
        m_exceptionHandler.handleException(e, "Exception occurred in processDoc(): " + e.displayText(),
                                           params().getRetryAttempts());
    }
}

void GdocItemProcessor::updateDocumentDataXML(GDocument document) {
    const std::string id = document.getDocumentID();
    const std::string fileName = m_dbInterface.getDerivedItemNamebyID(id);
    Kelvoda_Plugin_Core::FileTemplate entry = DocumentDownloadActivity::entryOf(document, fileName, m_dbInterface);
    const std::string text = Kelvoda_Plugin_Core::ItemDataManager().saveItemData(&entry);
    m_hostServiceClient.writeFolderDataXML(params().getPluginRoot() + "/", text, "");

    const std::string container = containerOf(document);
    const bool updated = m_dbInterface.updateDocumentContainer(
        id, container, container, m_dbInterface.convertToString(document.getUpdatedDateTime()));
    logInfo(document.getDocumentTitle() + (updated ? " successfully updated." : " is not updated successfully."));
}

}  // namespace Kelvoda_Plugin_Gdocs

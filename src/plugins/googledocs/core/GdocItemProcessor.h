#pragma once

#include "plugins/googledocs/core/GdocsDbInterface.h"
#include "plugins/googledocs/core/GDocument.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"

#include <Poco/URI.h>

#include <future>
#include <map>
#include <string>
#include <vector>

namespace Kelvoda_Plugin_Gdocs {

// Decides for every document of a list whether it is new, edited (with or
// without a new title), moved to other folders, or unchanged, by comparing it
// with the item database; downloads new and edited documents one at a time,
// rewrites a moved document's entry and row, and logs the rest.
class GdocItemProcessor {
public:
    GdocItemProcessor();
    ~GdocItemProcessor();

    // Keeps the texts. The processor writes through the run's open channel
    // and never opens or closes it.
    void initialize(const std::string& connectionString, const std::string& authToken, const std::string& dataTypes);
    // The origins the sign-in token may go to (those of the feed addresses).
    void setTrustedOrigins(const std::vector<Poco::URI>& origins) { m_trustedOrigins = origins; }
    // False when the folder listing did not complete: the listed folders are
    // then not the documents' folders, so none counts as moved and each keeps
    // the folders its row holds.
    void setFoldersKnown(bool known) { m_foldersKnown = known; }

    // 1 when the whole list was gone through, 0 when a stop or an exception
    // ended it.
    int processDocument(GDocumentList documents);

    // Reads the stored documents' rows on a thread of its own, once the
    // channel's start has settled the drive, while the caller fetches the
    // listing; the next processDocument given documents takes them. Only
    // between initialize and that call is the item database left to it.
    void readStoredRowsAhead();

private:
    using StoredRows = std::map<std::string, Kelvoda_Plugin_Core::DbInterface::StoredItemState>;
    // The rows of every stored document.
    StoredRows readStoredRows();
    // The rows read ahead when there are any, else read now.
    StoredRows takeStoredRows();

    void processDoc(GDocument document, bool changed, bool renamed, bool known);
    void updateDocumentDataXML(GDocument document);
    std::string containerOf(const GDocument& document) const;

    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    GdocsDbInterface m_dbInterface;
    std::string m_connectionString;
    std::string m_authToken;
    std::string m_dataTypes;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    std::vector<Poco::URI> m_trustedOrigins;
    bool m_foldersKnown = true;
    std::future<StoredRows> m_storedRowsAhead;
};

}  // namespace Kelvoda_Plugin_Gdocs

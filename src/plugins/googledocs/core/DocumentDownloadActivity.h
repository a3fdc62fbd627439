#pragma once

#include "plugins/googledocs/core/GdocsDbInterface.h"
#include "plugins/googledocs/core/GDocument.h"

#include "plugincore/ChannelDownload.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/FileTemplate.h"
#include "plugincore/HostServiceClientMac.h"

#include <Poco/URI.h>

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Gdocs {

// Backs up one document: chooses its file name in the service folder,
// downloads its export over HTTPS with the account's token, streams it
// through the channel into that file, hands over its Data.xml entry as the
// file closes and records it in the item database. An edited document's
// earlier file is kept aside under "<name>_OLD" until the new one stands whole,
// and put back on every failure.
class DocumentDownloadActivity {
public:
    static constexpr int kDownloaded = 6;
    static constexpr int kFailed = 7;
    // The name drives have always kept an edited document's earlier file under.
    static constexpr const char* kSetAsideSuffix = "_OLD";

    DocumentDownloadActivity();

    void initialize(const std::string& connectionString);
    // Works on the owner's connection to the item database (and its open
    // group of rows) instead of one of its own.
    void useDatabaseOf(Kelvoda_Plugin_Core::DbInterface& owner) { owner.shareSession(m_dbInterface); }
    // The origins the sign-in token may go to: those of the feed addresses
    // and the content servers ("https://*.<domain>": any host under it).
    void setTrustedOrigins(const std::vector<Poco::URI>& origins) { m_trustedOrigins = origins; }
    void setData(GDocument document, bool changed, bool renamed, bool known);
    void runActivity();

    // Sends for the document's export ahead of its turn on the plug-in's
    // connections (within the read-ahead's bounds), so that it is on its way
    // while the document before is still written; the document's own
    // download takes the answer. Only to a trusted origin; spreadsheets (whose
    // token needs a sign-in of its own) are fetched in their turn.
    static void readAhead(const GDocument& document, const std::vector<Poco::URI>& trustedOrigins);

    // kDownloaded or kFailed, after the attempts ChannelDownload's rule allows.
    int tryDownload(const std::string& url, const std::string& fileName);
    // One attempt: open, fetch (one redirect at most), close with the entry.
    Kelvoda_Plugin_Core::ChannelDownload::Outcome download(const std::string& url, const std::string& fileName,
                                                           int attempt);

    // Whether the document was stored and recorded by the last runActivity.
    bool succeeded() const { return m_succeeded; }

    // The document's entry in the service folder's Data.xml, stored under
    // that file name: one form for every writer of it, the download and the
    // update of a moved document's labels alike.
    static Kelvoda_Plugin_Core::FileTemplate entryOf(const GDocument& document, const std::string& fileName,
                                                     GdocsDbInterface& dates);

private:
    bool openFile(const std::string& fileName, long handle);
    bool closeFile(long handle, const std::string& entry, int length);
    bool deleteFile(long handle);
    bool deleteFile(const std::string& fileName);
    bool renameFile(const std::string& oldName, const std::string& newName);
    static bool isTrusted(const Poco::URI& uri, const std::vector<Poco::URI>& trustedOrigins);
    std::string dataXmlEntry(const std::string& fileName);
    // The exchange of one request; the 200 body goes into the open file
    // (ChannelDownload), and written says how that went.
    int fetch(const Poco::URI& uri, const std::string& token, long handle, std::string& location,
              Kelvoda_Plugin_Core::ChannelDownload::Outcome& written);

    bool m_renamed = false;
    bool m_known = false;
    GDocument m_document;
    bool m_changed = false;
    std::string m_connectionString;
    Kelvoda_Plugin_Core::HostServiceClientMac m_hostServiceClient;
    GdocsDbInterface m_dbInterface;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    bool m_updateExtension = false;
    std::vector<Poco::URI> m_trustedOrigins;
    bool m_succeeded = false;
};

}  // namespace Kelvoda_Plugin_Gdocs

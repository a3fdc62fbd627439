#pragma once

#include "plugins/googledocs/core/GDocument.h"

#include "plugincore/ExceptionHandlerMac.h"

#include <Poco/DateTime.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/URI.h>

#include <functional>

#include <string>

namespace Kelvoda_Plugin_Gdocs {

// Reads the user's folder feed and document feed page by page (the
// document feed from the backup-from date on), gives every document its
// folder paths and hands the documents out in four lists by data type.
// Runs on the caller's thread.
class DownloadGdocItemsActivity {
public:
    DownloadGdocItemsActivity();

    void initialize(const std::string& connectionString, const std::string& authToken);
    void setData(const std::string& dataUrl, const std::string& labelDataUrl, Poco::DateTime backupFrom, void* context);
    // Folder feed, document feed, then the folder paths.
    void runActivity();

    GDocumentList getRealDocuments() const { return ofDataType("Documents"); }
    GDocumentList getImageDocuments() const { return ofDataType("Images"); }
    GDocumentList getVideoDocuments() const { return ofDataType("Videos"); }
    GDocumentList getOthersDocuments() const { return ofDataType("Others"); }
    // The sorted records of one data type, moved out of the activity: the
    // run hands each kind on once and needs no copy.
    GDocumentList takeOfDataType(const std::string& dataType);

    // Whether every page of the folder feed was read: only then do the
    // documents' folder paths say where they are now.
    bool isFolderListComplete() const { return m_folderListComplete; }

    GDocumentList getFolderList() const { return m_folderList; }
    // How many documents the document feed listed.
    std::size_t documentCount() const { return m_documentCount; }

    // The folder paths of a record against the folder list given (the
    // activity's own after runActivity).
    static std::string folderPathsOf(const GDocument& document, const GDocumentList& folders);

private:
    enum class Feed { Labels, Documents };

    // Every page of one feed from the address on, merged into the list; true
    // when the last page was read (no page failed, no stop, no refused link).
    bool fetchFeed(Feed feed, const std::string& firstUrl, GDocumentList& into);
    using NextLinkSeen = std::function<void(const std::string&)>;

    // One attempt at one page: 1 when read and merged, 0 on failure. The
    // page's next link goes to nextSeen as soon as the parse meets it.
    int getPage(Feed feed, const std::string& url, int attempt, GDocumentList& into, std::string& next,
                const NextLinkSeen& nextSeen);
    void parseDataV2(const std::string& body, GDocumentList& into, std::string& next, const NextLinkSeen& nextSeen);
    // Sends the page at a configured address ahead; false when it is not.
    bool sendPageAhead(const std::string& url);
    void sortDocuments();
    static std::string getLabelParentFullPathV2(const GDocument& folder, const GDocumentList& folders);
    static std::string getLabelParentFullPath(GDocument folder, const GDocumentList& folders,
                                              const std::string& startId);
    GDocumentList ofDataType(const std::string& dataType) const;

    void* m_context = nullptr;
    std::string m_connectionString;
    std::string m_dataUrl;
    std::string m_labelDataUrl;
    std::string m_authToken;
    // The document feed's first page, sent ahead once the folder feed's
    // last page has come; empty once sent.
    std::string m_documentFeedAhead;
    Poco::DateTime m_backupFrom;
    GDocumentList m_documentList;
    GDocumentList m_folderList;
    GDocumentList m_sortedList;
    std::size_t m_documentCount = 0;
    Kelvoda_Plugin_Core::ExceptionHandlerMac m_exceptionHandler;
    bool m_folderListComplete = false;
};

}  // namespace Kelvoda_Plugin_Gdocs

#pragma once

#include <Poco/DateTime.h>

#include <map>
#include <string>

namespace Kelvoda_Plugin_Gdocs {

// One entry of the Google Docs list feeds (a document, a file or a folder),
// carried by value from the feed parser to the download. Holds, resets and
// copies its fields; nothing is checked.
class GDocument {
public:
    // Ordered by folder id; pairs of one id keep the order they were added in.
    using ParentFolderList = std::multimap<std::string, std::string>;

    GDocument();
    GDocument(const GDocument&) = default;
    GDocument& operator=(const GDocument&) = default;
    // Records pass from list to list by moving where the source is not kept.
    GDocument(GDocument&&) = default;
    GDocument& operator=(GDocument&&) = default;
    ~GDocument() = default;

    // Empties the texts and the folder list; both times become "now".
    void Initialize();
    // Takes every field of the source.
    void Clone(GDocument source);

    std::string getDocumentID() const { return m_documentID; }
    void setDocumentID(std::string v) { m_documentID = std::move(v); }
    std::string getDocumentTitle() const { return m_documentTitle; }
    void setDocumentTitle(std::string v) { m_documentTitle = std::move(v); }
    std::string getResourceDocumentTitle() const { return m_resourceDocumentTitle; }
    void setResourceDocumentTitle(std::string v) { m_resourceDocumentTitle = std::move(v); }
    std::string getDocumentSource() const { return m_documentSource; }
    void setDocumentSource(std::string v) { m_documentSource = std::move(v); }
    std::string getDocumentType() const { return m_documentType; }
    void setDocumentType(std::string v) { m_documentType = std::move(v); }
    std::string getDocumentDataType() const { return m_documentDataType; }
    void setDocumentDataType(std::string v) { m_documentDataType = std::move(v); }
    std::string getDocumentParentFolder() const { return m_documentParentFolder; }
    void setDocumentParentFolder(std::string v) { m_documentParentFolder = std::move(v); }
    std::string getDocumentParentFolderID() const { return m_documentParentFolderID; }
    void setDocumentParentFolderID(std::string v) { m_documentParentFolderID = std::move(v); }
    std::string getDocumentLocalPath() const { return m_documentLocalPath; }
    Poco::DateTime getPublishedDateTime() const { return m_publishedDateTime; }
    void setPublishedDateTime(Poco::DateTime v) { m_publishedDateTime = v; }
    Poco::DateTime getUpdatedDateTime() const { return m_updatedDateTime; }
    void setUpdatedDateTime(Poco::DateTime v) { m_updatedDateTime = v; }
    std::string getAuthorName() const { return m_authorName; }
    void setAuthorName(std::string v) { m_authorName = std::move(v); }
    std::string getAuthorEmail() const { return m_authorEmail; }
    void setAuthorEmail(std::string v) { m_authorEmail = std::move(v); }
    const ParentFolderList& getParentFolderList() const { return m_parentFolderList; }
    // Adds one (folder id, folder title) pair; never replaces one.
    void setParentFolder(std::string folderId, std::string folderTitle);
    std::string getParentFolders() const { return m_parentFolders; }
    void setParentFolders(std::string v) { m_parentFolders = std::move(v); }

private:
    std::string m_documentID;
    std::string m_documentTitle;
    std::string m_resourceDocumentTitle;
    std::string m_documentSource;
    std::string m_documentType;
    std::string m_documentDataType;
    std::string m_documentParentFolder;
    std::string m_documentParentFolderID;
    std::string m_documentLocalPath;
    Poco::DateTime m_publishedDateTime;
    Poco::DateTime m_updatedDateTime;
    std::string m_authorName;
    std::string m_authorEmail;
    ParentFolderList m_parentFolderList;
    std::string m_parentFolders;
};

// Records keyed by document id, byte-wise ascending.
using GDocumentList = std::map<std::string, GDocument>;

}  // namespace Kelvoda_Plugin_Gdocs

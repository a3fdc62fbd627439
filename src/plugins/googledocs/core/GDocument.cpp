/*
 * Resets, replaces and extends a document record; the plain getters and setters are in the header.
 */
#include "plugins/googledocs/core/GDocument.h"

namespace Kelvoda_Plugin_Gdocs {

GDocument::GDocument() = default;

void GDocument::Initialize() {
    m_documentID.clear();
    m_documentTitle.clear();
    m_resourceDocumentTitle.clear();
    m_documentSource.clear();
    m_documentType.clear();
    m_documentDataType.clear();
    m_documentParentFolder.clear();
    m_documentParentFolderID.clear();
    m_documentLocalPath.clear();
    // Poco's default DateTime reads the clock, so the two times may differ slightly and neither
    // marks an unset value.
    m_publishedDateTime = Poco::DateTime();
    m_updatedDateTime = Poco::DateTime();
    m_authorName.clear();
    m_authorEmail.clear();
    m_parentFolderList.clear();
    m_parentFolders.clear();
}

// The parameter is already a separate object, so moving from it leaves an lvalue argument intact.
void GDocument::Clone(GDocument source) { *this = std::move(source); }

void GDocument::setParentFolder(std::string folderId, std::string folderTitle) {
    // A multimap inserts after the pairs of an equal key: their order stays.
    m_parentFolderList.emplace(std::move(folderId), std::move(folderTitle));
}

}  // namespace Kelvoda_Plugin_Gdocs

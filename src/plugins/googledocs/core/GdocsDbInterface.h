#pragma once

#include "plugincore/ItemTableQueries.h"

#include <string>

namespace Kelvoda_Plugin_Gdocs {

// The Google Docs plug-in's queries on the item database: a document's
// stored name, update time and folders, and the update of its folders.
// A row's ItemContainerName and DerivedContainerName hold the document's
// folder paths (the service name for a document in no folder).
class GdocsDbInterface : public Kelvoda_Plugin_Core::ItemTableQueries {
public:
    // The ItemType of a document's row.
    static constexpr const char* kDocumentType = "GdocDocument";

    // The stored value, or "" when no row matched or the read failed
    // (lastOperationFailed() tells them apart).
    std::string getDocumentNameById(const std::string& documentId);
    std::string getDocumentUpdatedById(const std::string& documentId);
    std::string getDocumentDerivedContainerNameById(const std::string& documentId);
    // Sets the row's folders and update time; true when the statement ran
    // (also when no row has the id).
    bool updateDocumentContainer(const std::string& itemId, const std::string& containerName,
                                 const std::string& derivedContainerName, const std::string& newUpdatedTime);

    // A file name for the document that no other document's row uses
    // anywhere in the service folder (compared without regard to case): every
    // document is written into that one folder, whatever its folders at the
    // service. The title is confined and fitted as generateFileName does,
    // and numbered "(n)" before its extension while the name is taken.
    std::string generateServiceFileName(const std::string& title, const std::string& documentId);

private:
    bool isNameTakenByOther(const std::string& name, const std::string& documentId);
};

}  // namespace Kelvoda_Plugin_Gdocs

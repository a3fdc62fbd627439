#include "plugins/googledocs/core/GdocsDbInterface.h"

#include <Poco/Data/Session.h>

namespace Kelvoda_Plugin_Gdocs {

using Column = Kelvoda_Plugin_Core::ItemTableQueries::Column;

using namespace Poco::Data::Keywords;

namespace {

// No row's folder text is a lone "/" (folder titles are normalised): a name
// search in it sees no rows, so only confinement and fitting apply.
const char* const kNoFolder = "/";

// More documents of one title than any account holds.
constexpr int kMaxNumber = 1000000;

// The first bytes of a UTF-8 text, never ending inside a character.
std::string utf8Prefix(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

std::string GdocsDbInterface::getDocumentNameById(const std::string& documentId) {
    return valueById(Column::ItemName, documentId, "Exception occurred in getDocumentNameById() : ");
}

std::string GdocsDbInterface::getDocumentUpdatedById(const std::string& documentId) {
    return valueById(Column::ItemUpdatedOn, documentId, "Exception occurred in getDocumentUpdatedById() : ");
}

std::string GdocsDbInterface::getDocumentDerivedContainerNameById(const std::string& documentId) {
    return valueById(Column::DerivedContainerName, documentId,
                     "Exception occurred in getDocumentDerivedContainerNameById() : ");
}

bool GdocsDbInterface::updateDocumentContainer(const std::string& itemId, const std::string& containerName,
                                               const std::string& derivedContainerName,
                                               const std::string& newUpdatedTime) {
    beginOperation();
    std::string container = containerName;
    std::string derived = derivedContainerName;
    std::string updated = newUpdatedTime;
    std::string id = itemId;
    return withSession("Exception in updateDocumentContainer(): - ", [&](Poco::Data::Session& session) {
        session << "UPDATE backupmetadata SET ItemContainerName = :containerName, DerivedContainerName = "
                   ":containerDerivedName, ItemUpdatedOn = :newUpdatedTime WHERE ItemID = :itemId",
            use(container), use(derived), use(updated), use(id), now;
    });
}

bool GdocsDbInterface::isNameTakenByOther(const std::string& name, const std::string& documentId) {
    // The drive's name of a file, compared as FAT and exFAT see names; on a
    // protected drive also in the form it is stored in.
    const bool taken = selectCount(
                           "SELECT COUNT(*) FROM backupmetadata WHERE ItemID <> :itemId AND "
                           "DerivedItemName = :name COLLATE NOCASE",
                           {documentId, name}, "Exception in generateServiceFileName(): - ") > 0;
    if (taken || lastOperationFailed()) return taken;
    return isStoredNameTakenByOther(name, documentId);
}

std::string GdocsDbInterface::generateServiceFileName(const std::string& title, const std::string& documentId) {
    const std::string fitted = generateFileName(title, kNoFolder, "", documentId);
    if (!isNameTakenByOther(fitted, documentId) || lastOperationFailed()) return fitted;
    const auto dot = fitted.rfind('.');
    const std::string stem = dot == std::string::npos ? fitted : fitted.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : fitted.substr(dot);
    // Each number is new, so the search ends after at most one step per row.
    std::string candidate = fitted;
    for (int number = 1; number <= kMaxNumber; ++number) {
        const std::string suffix = "(" + std::to_string(number) + ")";
        candidate = generateFileName(stem + suffix + extension, kNoFolder, "", documentId);
        if (candidate.find(suffix) == std::string::npos) {
            // A stem at the length limit loses the number: make room for it.
            const std::string shorter = utf8Prefix(stem, stem.size() > suffix.size() ? stem.size() - suffix.size() : 0);
            candidate = generateFileName(shorter + suffix + extension, kNoFolder, "", documentId);
        }
        if (!isNameTakenByOther(candidate, documentId) || lastOperationFailed()) return candidate;
    }
    return candidate;
}

}  // namespace Kelvoda_Plugin_Gdocs

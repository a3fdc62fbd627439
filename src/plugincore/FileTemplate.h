/*
 * Holds the values of one document as plain strings and hands them out as a single text entry. A
 * caller fills the fields through the setters, in whatever order, and then calls toString, which
 * reads them together with the id, physical file name and data XML path that this class does not
 * declare itself. No setter checks or converts its value, so dates must arrive already formatted.
 */
#pragma once
#include "plugincore/Template.h"
#include "plugincore/Utils.h"

#include <string>

namespace Kelvoda_Plugin_Core {

// A document of the Google Docs plug-in; template "Document".
class KTRV_CORE_API FileTemplate final : public Template {
public:
    FileTemplate();
    ~FileTemplate();
    // The declared destructor and copy members suppress the implicit moves, so std::move on a
    // FileTemplate still copies its strings.
    FileTemplate(const FileTemplate&) = default;
    FileTemplate& operator=(const FileTemplate&) = default;

    std::string getFileName() const { return m_fileName; }
    // Taken by value and moved in: a temporary is not copied, and a named string the caller passes
    // stays as it was.
    void setFileName(std::string value) { m_fileName = std::move(value); }
    std::string getFileExtension() const { return m_fileExtension; }
    void setFileExtension(std::string value) { m_fileExtension = std::move(value); }
    std::string getCreationDate() const { return m_creationDate; }
    void setCreationDate(std::string value) { m_creationDate = std::move(value); }
    std::string getModificationDate() const { return m_modificationDate; }
    void setModificationDate(std::string value) { m_modificationDate = std::move(value); }
    std::string getAuthor() const { return m_author; }
    void setAuthor(std::string value) { m_author = std::move(value); }
    std::string getAuthorEmail() const { return m_authorEmail; }
    void setAuthorEmail(std::string value) { m_authorEmail = std::move(value); }
    std::string getLabelsPath() const { return m_labelsPath; }
    void setLabelsPath(std::string value) { m_labelsPath = std::move(value); }
    std::string getSortKeyValue() const { return m_sortKeyValue; }
    void setSortKeyValue(std::string value) { m_sortKeyValue = std::move(value); }
    std::string getLatestUpdatedDisplayDate() const { return m_latestUpdatedDisplayDate; }
    void setLatestUpdatedDisplayDate(std::string value) { m_latestUpdatedDisplayDate = std::move(value); }

    std::string toString() const override;

private:
    std::string m_fileName;
    std::string m_fileExtension;
    std::string m_creationDate;
    std::string m_modificationDate;
    std::string m_author;
    std::string m_authorEmail;
    std::string m_labelsPath;
    Utils m_utils;
    std::string m_sortKeyValue;
    std::string m_latestUpdatedDisplayDate;
};

}  // namespace Kelvoda_Plugin_Core

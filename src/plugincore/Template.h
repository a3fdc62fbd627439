#pragma once
#include "plugincore/PluginCoreExport.h"

#include <string>
#include <string_view>
#include <utility>

namespace Kelvoda_Plugin_Core {

// An item template: a small value object that a plug-in fills field by field
// for one stored item and turns into the item's entry of a folder's
// "Data.xml" with toString().
//
// Every entry text has the same shape:
//
//   <entry id="ID" template="NAME">\n
//   <physicalFileName><![CDATA[...]]></physicalFileName>\n
//   ... one line per element of the kind, each value in a CDATA section ...
//   </entry>DATA_XML_PATH
//
// The data XML path (the folder whose Data.xml lists an item stored as a
// file) rides after the closing tag; the channel takes it off before the
// entry is merged. Folder-level entries leave it empty.
//
// A template is always created and deleted as its concrete kind: the
// destructor is protected so that deleting through Template does not compile,
// and the kinds are final.
class KTRV_CORE_API Template {
public:
    Template() = default;
    Template(const Template&) = default;
    Template& operator=(const Template&) = default;

    std::string getID() const { return m_ID; }
    void setID(std::string value) { m_ID = std::move(value); }
    std::string getTemplateType() const { return m_templateType; }
    void setTemplateType(std::string value) { m_templateType = std::move(value); }
    std::string getPhysicalFileName() const { return m_physicalFileName; }
    void setPhysicalFileName(std::string value) { m_physicalFileName = std::move(value); }
    std::string getDataXMLPath() const { return m_dataXMLPath; }
    void setDataXMLPath(std::string value) { m_dataXMLPath = std::move(value); }

    // The entry text of the item.
    virtual std::string toString() const = 0;

protected:
    ~Template() = default;

    // How a value is cleaned before it is written.
    enum class Treatment {
        None,                   // written as it is
        Trimmed,                // blanks removed at both ends
        LineBreaksThenTrimmed,  // CR LF, LF and CR become "~~", then trimmed
    };

    // The opening line: <entry id="..." template="...">, a line feed after it.
    // The ID and the template name are trimmed and written as attribute
    // values.
    static std::string openingLine(const std::string& id, const std::string& templateName);

    // One element line: the indent, <name>, the cleaned value in CDATA, </name>
    // and a line feed. A value holding "]]>" is split over two CDATA sections
    // at each such place, so the element still holds the whole value.
    static std::string elementLine(std::string_view name, const std::string& value, Treatment treatment,
                                   std::string_view indent = {});

    // "</entry>" followed at once by the data XML path as set.
    static std::string closingLine(const std::string& dataXMLPath);

    // The value cleaned as the treatment says, after dropping what an XML
    // document cannot hold (see the .cpp).
    static std::string cleanValue(const std::string& value, Treatment treatment);

    std::string m_ID;
    std::string m_templateType;
    std::string m_physicalFileName;
    std::string m_dataXMLPath;
};

}  // namespace Kelvoda_Plugin_Core

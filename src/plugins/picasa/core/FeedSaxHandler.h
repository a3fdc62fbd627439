#pragma once
#include "plugincore/SaxHandlerBase.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace Poco::XML {
class Attributes;
}  // namespace Poco::XML

namespace Kelvoda_Plugin_Picasa {

// What the album-list and photo-list page handlers share: the feed's next
// link, the entry bounds, and the gathering of the text of an entry's field
// elements (named by qualified name), handed over when the field ends. One
// handler serves one page; register it as content and lexical handler of a
// SAXParser with namespaces and namespace prefixes on.
class FeedSaxHandler : public Kelvoda_Plugin_Core::SaxHandlerBase {
public:
    ~FeedSaxHandler() override;

    std::string nextBatchUrl() const { return m_nextBatchUrl; }

    // SaxHandlerBase
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;

protected:
    // The qualified names of the field elements whose text is gathered.
    explicit FeedSaxHandler(std::initializer_list<const char*> fieldNames);

    // An entry starts (its fields not yet read) or ends (every field read).
    virtual void beginEntry() = 0;
    virtual void endEntry() = 0;
    // Any element inside an entry, after its field (if any) was opened.
    virtual void entryElement(const std::string& qname, const Poco::XML::Attributes& attributes) = 0;
    // One field's text, at the field's end.
    virtual void setField(const std::string& qname, const std::string& text) = 0;

private:
    struct Field {
        std::string name;
        bool open = false;
    };
    // The field of that qualified name; null for any other element.
    Field* fieldNamed(const std::string& qname);

    bool m_bEntry = false;
    // Each field element (a handful) and its open state.
    std::vector<Field> m_fields;
    // How many of them are open now.
    int m_openFields = 0;
    std::string m_nextBatchUrl;
    // Text of the open field element, gathered until it ends.
    std::string m_text;
};

}  // namespace Kelvoda_Plugin_Picasa

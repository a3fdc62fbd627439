#pragma once

#include "plugincore/SaxHandlerBase.h"
#include "plugins/googledocs/core/GDocument.h"

#include <functional>
#include <string>

namespace Kelvoda_Plugin_Gdocs {

// Reads one page of the Google Docs list feeds (folder feed or document feed,
// Atom with the "gd" namespace) and turns every entry into a GDocument: its
// resource id, title, times, author, content type and address and parent
// links. At an entry's end the export rule fixes the record's file name and
// export address. One handler serves one page.
class DocumentSaxHandler : public Kelvoda_Plugin_Core::SaxHandlerBase {
public:
    DocumentSaxHandler();
    ~DocumentSaxHandler() override;

    // The page's records by document id; the first entry of an id wins.
    GDocumentList getDocumentList() const { return m_documentList; }
    // The same, moved out: the handler's list is empty afterwards.
    GDocumentList takeDocumentList() { return std::move(m_documentList); }
    // The page's "next" link, or empty.
    std::string nextBatchUrl() const { return m_nextBatchUrl; }
    // Called with each next link as the parse meets it (the feed names it
    // before its entries), so the next page can be asked for while the rest
    // of this one is read.
    void onNextLink(std::function<void(const std::string&)> seen) { m_nextLinkSeen = std::move(seen); }

    // The export rule: the file name with its extension and, where the type
    // is exported, "&exportFormat=<format>" after the address.
    static void appendExtensionExportFormatV2(GDocument& document);
    // "Documents", "Images", "Videos" or "Others" from a content type.
    static std::string dataTypeOf(const std::string& contentType);

    // Parses the whole page with this handler (namespaces and prefixes on, no
    // external entities). Throws the parser's exceptions, and
    // Poco::SyntaxException for an unreadable date.
    void parse(const std::string& body);

    // SaxHandlerBase
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override;
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override;
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override;

private:
    void onLink(const Poco::XML::Attributes& attributes);
    void onContent(const Poco::XML::Attributes& attributes);
    // A feed time taken as UTC and moved to the computer's local time.
    static Poco::DateTime localTimeOf(const std::string& text);

    bool m_inEntry = false;
    bool m_published = false;
    bool m_updated = false;
    bool m_title = false;
    bool m_author = false;
    bool m_name = false;
    bool m_email = false;
    bool m_resourceId = false;
    GDocument m_document;
    GDocumentList m_documentList;
    std::string m_nextBatchUrl;
    std::function<void(const std::string&)> m_nextLinkSeen;
    std::string m_text;
};

}  // namespace Kelvoda_Plugin_Gdocs

#pragma once
// The document reading of FQL answers (tags, user names, videos): the
// elements of one name below the root, each child's inner text by name.
#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/Element.h>

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Facebook {

class FqlDocument {
public:
    // Parses the text (no external entities); a failure comes back as a
    // plain Poco::Exception.
    explicit FqlDocument(const std::string& text);

    // The root element's name ("fql_query_response", "error_response").
    std::string rootName() const;
    // Every element of the name below the root, in document order.
    std::vector<Poco::XML::Element*> elements(const std::string& name) const;
    // The inner text of the element's first child of the name; empty when
    // there is none. present tells whether there was one.
    static std::string childText(Poco::XML::Element* element, const std::string& name, bool* present = nullptr);

private:
    Poco::AutoPtr<Poco::XML::Document> m_document;
};

}  // namespace Kelvoda_Plugin_Facebook

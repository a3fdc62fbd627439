#include "plugins/facebook/core/FqlDocument.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Exception.h>
#include <Poco/SAX/XMLReader.h>

namespace Kelvoda_Plugin_Facebook {

FqlDocument::FqlDocument(const std::string& text) {
    try {
        Poco::XML::DOMParser parser;
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        m_document = parser.parseString(text);
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

std::string FqlDocument::rootName() const {
    Poco::XML::Element* root = m_document ? m_document->documentElement() : nullptr;
    return root == nullptr ? std::string() : root->tagName();
}

std::vector<Poco::XML::Element*> FqlDocument::elements(const std::string& name) const {
    std::vector<Poco::XML::Element*> out;
    Poco::XML::Element* root = m_document ? m_document->documentElement() : nullptr;
    if (root == nullptr) return out;
    Poco::AutoPtr<Poco::XML::NodeList> list = root->getElementsByTagName(name);
    for (unsigned long i = 0; i < list->length(); ++i) {
        if (auto* element = dynamic_cast<Poco::XML::Element*>(list->item(i))) out.push_back(element);
    }
    return out;
}

std::string FqlDocument::childText(Poco::XML::Element* element, const std::string& name, bool* present) {
    Poco::XML::Element* child = element == nullptr ? nullptr : element->getChildElement(name);
    if (present != nullptr) *present = child != nullptr;
    return child == nullptr ? std::string() : child->innerText();
}

}  // namespace Kelvoda_Plugin_Facebook

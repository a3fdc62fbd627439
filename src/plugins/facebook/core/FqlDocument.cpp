#include "plugins/facebook/core/FqlDocument.h"

#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Node.h>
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

namespace {

// The descendants of the node that are elements of the name (every element
// for "*"), in document order: what getElementsByTagName lists, in one walk.
// The list's item(i) searches from the start for every index, which made a
// long answer cost the square of its length.
void collect(const Poco::XML::Node* parent, const std::string& name, std::vector<Poco::XML::Element*>& out) {
    for (Poco::XML::Node* node = parent->firstChild(); node != nullptr; node = node->nextSibling()) {
        if (node->nodeType() == Poco::XML::Node::ELEMENT_NODE && (name == "*" || node->nodeName() == name)) {
            if (auto* element = dynamic_cast<Poco::XML::Element*>(node)) out.push_back(element);
        }
        collect(node, name, out);
    }
}

}  // namespace

std::vector<Poco::XML::Element*> FqlDocument::elements(const std::string& name) const {
    std::vector<Poco::XML::Element*> out;
    Poco::XML::Element* root = m_document ? m_document->documentElement() : nullptr;
    if (root == nullptr) return out;
    collect(root, name, out);
    return out;
}

std::string FqlDocument::childText(Poco::XML::Element* element, const std::string& name, bool* present) {
    Poco::XML::Element* child = element == nullptr ? nullptr : element->getChildElement(name);
    if (present != nullptr) *present = child != nullptr;
    return child == nullptr ? std::string() : child->innerText();
}

}  // namespace Kelvoda_Plugin_Facebook

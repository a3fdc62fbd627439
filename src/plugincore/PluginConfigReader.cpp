/*
 * Turns an XML configuration file into a map from setting name to text. The file is read whole,
 * parsed into a DOM tree and checked for a document type before the walk over its settings begins,
 * so a refused or malformed file adds nothing to the map. Poco errors on that path leave as one
 * CSConfigException, and later lookups use the map alone.
 */
#include "plugincore/PluginConfigReader.h"

#include "plugincore/ErrorCodes.h"
#include "plugincore/KTRVException.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/DocumentType.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Element.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/FileStream.h>
#include <Poco/SAX/XMLReader.h>
#include <Poco/StreamCopier.h>

namespace Kelvoda_Plugin_Core {

namespace {

std::string readWholeFile(const std::string& path) {
    Poco::FileInputStream in(path);  // throws FileNotFoundException / OpenFileException
    std::string text;
    Poco::StreamCopier::copyToString(in, text);
    // The copy loop ends the same way at the end of the file and on a read error. Without this
    // test a partly read file would go to the parser as if it were complete.
    if (in.bad()) {
        throw Poco::ReadFileException(path);
    }
    return text;
}

// The configuration files need no document type: one the parser met, in
// whatever encoding the file came, refuses the file before any of its
// values is used, so entity tricks never reach the settings. External
// entities are never fetched in the first place.
void refuseDocumentType(const Poco::XML::Document& document) {
    if (document.doctype() != nullptr) {
        throw Poco::DataFormatException("document type declarations are not accepted");
    }
}

}  // namespace

void PluginConfigReader::initialize(const std::string& path) {
    try {
        const std::string text = readWholeFile(path);

        Poco::XML::DOMParser parser;
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
        parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
        // AutoPtr takes over the reference parseString returns. The elements used below belong to
        // this document, so it must outlive the loop.
        Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(text);
        refuseDocumentType(*document);

        Poco::XML::Element* root = document->documentElement();
        if (root == nullptr) {
            return;
        }
        Poco::AutoPtr<Poco::XML::NodeList> settings = root->getElementsByTagName("setting");
        for (unsigned long i = 0; i < settings->length(); ++i) {
            auto* setting = dynamic_cast<Poco::XML::Element*>(settings->item(i));
            if (setting == nullptr || !setting->hasAttributes()) {
                continue;
            }
            // getAttribute gives empty text for an absent attribute, so a setting with other
            // attributes but no name is stored under the empty key.
            const std::string key = setting->getAttribute("name");
            std::string value;
            if (setting->getAttribute("type") == "list") {
                value = parseValueList(setting);
            } else if (Poco::XML::Element* first = setting->getChildElement("value")) {
                value = first->innerText();
            }
            // The map is not cleared first, so a second initialize on the same reader also keeps
            // the values already there.
            m_values.emplace(key, value);  // the first setting of a key counts
        }
    } catch (const KTRVException&) {
        throw;
    } catch (const Poco::Exception& e) {
        throw CSConfigException("Exception in parsing file: " + e.displayText(), ErrorCode::kConfigFileUnreadable);
    }
}

std::string PluginConfigReader::getValue(const std::string& key) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

std::string PluginConfigReader::parseValueList(const Poco::XML::Element* setting) const {
    std::string list;
    if (setting == nullptr) {
        return list;
    }
    Poco::AutoPtr<Poco::XML::NodeList> values = setting->getElementsByTagName("value");
    for (unsigned long i = 0; i < values->length(); ++i) {
        // Values "a", "" and "b" give "a;b;": the empty one leaves no separator behind.
        const std::string text = values->item(i)->innerText();
        if (!text.empty()) {
            list += text;
            list += ";";
        }
    }
    return list;
}

}  // namespace Kelvoda_Plugin_Core

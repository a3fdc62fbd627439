#include "plugincore/FeedSaxParser.h"

#include "plugincore/SaxHandlerBase.h"

#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>

#include <expat.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace Kelvoda_Plugin_Core {

namespace {

// What expat's namespace mode gives for a name, "uri<TAB>local<TAB>prefix"
// (or less), split into the three names SAX reports; the strings keep their
// storage from one element to the next.
constexpr char kSeparator = '\t';

struct Name {
    std::string uri;
    std::string local;
    std::string qname;

    void set(const char* expatName) {
        const std::string_view all(expatName);
        const auto first = all.find(kSeparator);
        if (first == std::string_view::npos) {
            uri.clear();
            local.assign(all);
            qname.assign(all);
            return;
        }
        uri.assign(all.substr(0, first));
        const auto second = all.find(kSeparator, first + 1);
        if (second == std::string_view::npos) {
            local.assign(all.substr(first + 1));
            qname.assign(local);
            return;
        }
        local.assign(all.substr(first + 1, second - first - 1));
        qname.assign(all.substr(second + 1));
        qname += ':';
        qname += local;
    }
};

// The attributes of the element being started, as SAX's Attributes.
class ElementAttributes : public Poco::XML::Attributes {
public:
    void set(const char** atts) {
        m_count = 0;
        for (; atts[0] != nullptr; atts += 2) {
            if (m_count == m_names.size()) {
                m_names.emplace_back();
                m_values.emplace_back();
            }
            m_names[m_count].set(atts[0]);
            m_values[m_count].assign(atts[1]);
            ++m_count;
        }
    }

    int getIndex(const Poco::XML::XMLString& name) const override {
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_names[i].qname == name) return static_cast<int>(i);
        return -1;
    }
    int getIndex(const Poco::XML::XMLString& namespaceURI, const Poco::XML::XMLString& localName) const override {
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_names[i].uri == namespaceURI && m_names[i].local == localName) return static_cast<int>(i);
        return -1;
    }
    int getLength() const override { return static_cast<int>(m_count); }
    const Poco::XML::XMLString& getLocalName(int i) const override { return at(i).local; }
    const Poco::XML::XMLString& getQName(int i) const override { return at(i).qname; }
    const Poco::XML::XMLString& getType(int i) const override {
        at(i);
        return cdata();
    }
    const Poco::XML::XMLString& getType(const Poco::XML::XMLString& qname) const override {
        return getIndex(qname) < 0 ? none() : cdata();
    }
    const Poco::XML::XMLString& getType(const Poco::XML::XMLString& namespaceURI,
                                        const Poco::XML::XMLString& localName) const override {
        return getIndex(namespaceURI, localName) < 0 ? none() : cdata();
    }
    const Poco::XML::XMLString& getValue(int i) const override {
        at(i);
        return m_values[static_cast<std::size_t>(i)];
    }
    const Poco::XML::XMLString& getValue(const Poco::XML::XMLString& qname) const override {
        const int i = getIndex(qname);
        return i < 0 ? none() : m_values[static_cast<std::size_t>(i)];
    }
    const Poco::XML::XMLString& getValue(const Poco::XML::XMLString& namespaceURI,
                                         const Poco::XML::XMLString& localName) const override {
        const int i = getIndex(namespaceURI, localName);
        return i < 0 ? none() : m_values[static_cast<std::size_t>(i)];
    }
    const Poco::XML::XMLString& getURI(int i) const override { return at(i).uri; }

private:
    const Name& at(int i) const {
        if (i < 0 || static_cast<std::size_t>(i) >= m_count) throw Poco::RangeException("attribute index");
        return m_names[static_cast<std::size_t>(i)];
    }
    static const Poco::XML::XMLString& cdata() {
        static const Poco::XML::XMLString kCdata = "CDATA";
        return kCdata;
    }
    static const Poco::XML::XMLString& none() {
        static const Poco::XML::XMLString kNone;
        return kNone;
    }

    std::vector<Name> m_names;
    std::vector<Poco::XML::XMLString> m_values;
    std::size_t m_count = 0;
};

struct Reading {
    SaxHandlerBase& handler;
    Name element;
    ElementAttributes attributes;
    // The reader's own exception, passed on once expat has stopped.
    std::exception_ptr failure;
    XML_Parser parser = nullptr;

    void stop() {
        failure = std::current_exception();
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL onStart(void* data, const char* name, const char** atts) {
    auto* reading = static_cast<Reading*>(data);
    // Stopped for the reader's exception: expat may still call back.
    if (reading->failure) return;
    try {
        reading->element.set(name);
        reading->attributes.set(atts);
        reading->handler.startElement(reading->element.uri, reading->element.local, reading->element.qname,
                                      reading->attributes);
    } catch (...) {
        reading->stop();
    }
}

void XMLCALL onEnd(void* data, const char* name) {
    auto* reading = static_cast<Reading*>(data);
    // Stopped for the reader's exception: expat may still call back.
    if (reading->failure) return;
    try {
        reading->element.set(name);
        reading->handler.endElement(reading->element.uri, reading->element.local, reading->element.qname);
    } catch (...) {
        reading->stop();
    }
}

void XMLCALL onText(void* data, const char* text, int length) {
    auto* reading = static_cast<Reading*>(data);
    // Stopped for the reader's exception: expat may still call back.
    if (reading->failure) return;
    try {
        reading->handler.characters(text, 0, length);
    } catch (...) {
        reading->stop();
    }
}

// An external entity is never read: the page is refused, as SAXParser with
// external entities off refuses it.
int XMLCALL onExternalEntity(XML_Parser, const char*, const char*, const char*, const char*) {
    return XML_STATUS_ERROR;
}

// The encoding the XML declaration names, empty when it names none.
std::string declaredEncoding(const std::string& text) {
    if (text.compare(0, 5, "<?xml") != 0) return {};
    const auto end = text.find("?>");
    const std::string_view declaration = std::string_view(text).substr(0, end);
    const auto at = declaration.find("encoding");
    if (at == std::string_view::npos) return {};
    auto quote = declaration.find_first_of("'\"", at);
    if (quote == std::string_view::npos) return {};
    const auto close = declaration.find(declaration[quote], quote + 1);
    if (close == std::string_view::npos) return {};
    std::string name(declaration.substr(quote + 1, close - quote - 1));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

void parseWithSaxParser(const std::string& text, Poco::XML::ContentHandler* handler) {
    Poco::XML::SAXParser parser;
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    parser.setContentHandler(handler);
    parser.parseString(text);
}

// Takes every event and keeps none: SAXParser reads a refused page only
// for the exception it throws.
class NoReader : public SaxHandlerBase {
public:
    void startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                      const Poco::XML::Attributes&) override {}
    void endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void characters(const Poco::XML::XMLChar[], int, int) override {}
};

}  // namespace

void parseFeedPage(const std::string& text, SaxHandlerBase& handler) {
    const std::string encoding = declaredEncoding(text);
    if ((!encoding.empty() && encoding != "utf-8") || text.size() > static_cast<std::size_t>(INT_MAX)) {
        parseWithSaxParser(text, &handler);
        return;
    }
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, kSeparator),
                                                                   XML_ParserFree);
    if (!parser) throw std::bad_alloc();
    Reading reading{handler, {}, {}, nullptr, parser.get()};
    XML_SetUserData(parser.get(), &reading);
    XML_SetReturnNSTriplet(parser.get(), XML_TRUE);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetExternalEntityRefHandler(parser.get(), onExternalEntity);
    const XML_Status status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
    if (reading.failure) std::rethrow_exception(reading.failure);
    if (status != XML_STATUS_OK) {
        // SAXParser meets the same fault and reports it its own way.
        NoReader none;
        parseWithSaxParser(text, &none);
        // Refused here but read there: the page counts as refused.
        throw Poco::XML::SAXParseException(XML_ErrorString(XML_GetErrorCode(parser.get())), "", "",
                                           static_cast<int>(XML_GetCurrentLineNumber(parser.get())),
                                           static_cast<int>(XML_GetCurrentColumnNumber(parser.get())));
    }
}

}  // namespace Kelvoda_Plugin_Core

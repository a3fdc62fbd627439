/*
 * Reads the XML of a feed page and hands its elements, attributes and text to a SaxHandlerBase as
 * SAX events. parseFeedPage chooses among three readers: libxml2 records the whole page, and serve
 * replays it once the page has proved well-formed; a page left by libxml2 goes to expat, which
 * reports while it reads; other declared encodings and oversized pages go to Poco's SAXParser.
 * recordFeedPage keeps a recording, so that the same text can be replayed without a second parse.
 * While expat or SAXParser runs, a handler's exception is held and rethrown once the parser has
 * returned; during a replay it passes straight to the caller. Apart from all this, peekNextLink
 * scans a feed's head as plain text for the address of the next page.
 */
#include "plugincore/FeedSaxParser.h"

#include "common/SafeXmlReader.h"
#include "plugincore/SaxHandlerBase.h"

#include <Poco/SAX/Attributes.h>
#include <Poco/SAX/SAXException.h>
#include <Poco/SAX/SAXParser.h>

#include <expat.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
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

    // Splits at the first two tabs. With the prefix g bound to a namespace u, expat gives u, entry
    // and g, which becomes uri "u", local "entry" and qname "g:entry". With u and entry alone (a
    // default namespace) qname is "entry". A name without a tab has no namespace, and uri must be
    // cleared because the object still holds the previous name's.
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
    // Only the count goes back to zero. The strings in m_values stay allocated for the next
    // element, and slots from m_count on are leftovers that no lookup may reach.
    void clear() { m_count = 0; }
    // The name must stay until the next clear.
    void add(const Name& name, std::string_view value) {
        // Both lists grow together, and only when every slot is taken: an element with three
        // attributes after one with five reuses slots 0 to 2 and leaves two unused behind m_count.
        if (m_count == m_names.size()) {
            m_names.emplace_back();
            m_values.emplace_back();
        }
        m_names[m_count] = &name;
        m_values[m_count].assign(value);
        ++m_count;
    }

    // Gives -1 for a name the element does not carry. The value and type lookups by name build on
    // that and answer with an empty string, whereas the lookups by index throw.
    int getIndex(const Poco::XML::XMLString& name) const override {
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_names[i]->qname == name) return static_cast<int>(i);
        return -1;
    }
    int getIndex(const Poco::XML::XMLString& namespaceURI, const Poco::XML::XMLString& localName) const override {
        for (std::size_t i = 0; i < m_count; ++i)
            if (m_names[i]->uri == namespaceURI && m_names[i]->local == localName) return static_cast<int>(i);
        return -1;
    }
    int getLength() const override { return static_cast<int>(m_count); }
    const Poco::XML::XMLString& getLocalName(int i) const override { return at(i).local; }
    const Poco::XML::XMLString& getQName(int i) const override { return at(i).qname; }
    const Poco::XML::XMLString& getType(int i) const override {
        // Called for its range check alone.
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
        // Compared with m_count and not with the list's size, because the slots beyond may point
        // to names of an earlier element. A negative index is caught before the cast would turn it
        // into a huge one.
        if (i < 0 || static_cast<std::size_t>(i) >= m_count) throw Poco::RangeException("attribute index");
        return *m_names[static_cast<std::size_t>(i)];
    }
    static const Poco::XML::XMLString& cdata() {
        static const Poco::XML::XMLString kCdata = "CDATA";
        return kCdata;
    }
    // Static, because the callers return a reference that has to outlive the call.
    static const Poco::XML::XMLString& none() {
        static const Poco::XML::XMLString kNone;
        return kNone;
    }

    std::vector<const Name*> m_names;
    std::vector<Poco::XML::XMLString> m_values;
    std::size_t m_count = 0;
};

// What the expat callbacks share during one parse, reached through expat's user data pointer.
// parseWithExpat fills it by position, so the order of the fields matters.
struct Reading {
    SaxHandlerBase& handler;
    Name element;
    ElementAttributes attributes;
    std::vector<Name> attributeNames;
    // The reader's own exception, passed on once expat has stopped.
    std::exception_ptr failure;
    XML_Parser parser = nullptr;

    // To be called inside a catch block, where current_exception has something to return.
    // XML_FALSE makes the stop final: XML_Parse then returns an error status, and a set failure
    // tells parseWithExpat that the handler and not the page was the cause.
    void stop() {
        failure = std::current_exception();
        XML_StopParser(parser, XML_FALSE);
    }
};

void XMLCALL onStart(void* data, const char* name, const char** atts) {
    auto* reading = static_cast<Reading*>(data);
    // Stopped for the reader's exception: expat may still call back.
    if (reading->failure) return;
    // expat is C code, and a C++ exception must not unwind through its frames, so each callback
    // that calls the handler catches everything and leaves it in failure.
    try {
        reading->element.set(name);
        reading->attributes.clear();
        // atts is a flat list of names and values ended by a null: with two attributes the null
        // stands at atts[4], and n becomes 2.
        std::size_t n = 0;
        while (atts[2 * n] != nullptr) ++n;
        // Resized before the first add, because attributes keeps pointers to these names and a
        // resize in between could move them. The list is not shrunk, so the names keep their
        // storage for later elements.
        if (reading->attributeNames.size() < n) reading->attributeNames.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            reading->attributeNames[i].set(atts[2 * i]);
            reading->attributes.add(reading->attributeNames[i], atts[2 * i + 1]);
        }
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
        // expat may report one run of text in several calls, so a handler served this way can get
        // it in pieces. The text has no terminating zero; length alone bounds it.
        reading->handler.characters(text, 0, length);
    } catch (...) {
        reading->stop();
    }
}

// An external entity is never read: the page is refused, as SAXParser with
// external entities off refuses it.
int XMLCALL onExternalEntity(XML_Parser, const char*, const char*, const char*, const char*) {
    // Makes XML_Parse fail, so parseWithExpat goes on as it does for a malformed page.
    return XML_STATUS_ERROR;
}

// The encoding the XML declaration names, empty when it names none.
std::string declaredEncoding(const std::string& text) {
    // The declaration counts only from the very first byte. Anything in front of it, a byte order
    // mark included, gives an empty name, which the callers treat like "utf-8".
    if (text.compare(0, 5, "<?xml") != 0) return {};
    const auto end = text.find("?>");
    // Without a closing "?>" end is npos, and the view covers the whole text.
    const std::string_view declaration = std::string_view(text).substr(0, end);
    const auto at = declaration.find("encoding");
    if (at == std::string_view::npos) return {};
    auto quote = declaration.find_first_of("'\"", at);
    if (quote == std::string_view::npos) return {};
    // The value ends at the same kind of quote that opened it. For encoding='UTF-8' the name cut
    // out is "UTF-8", and the loop below makes it "utf-8", so the callers need to compare with one
    // spelling only.
    const auto close = declaration.find(declaration[quote], quote + 1);
    if (close == std::string_view::npos) return {};
    std::string name(declaration.substr(quote + 1, close - quote - 1));
    // The cast to unsigned char is needed because tolower is undefined for the negative values
    // that bytes above 0x7f can have as plain char.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Hands every event on to the handlers until one of them throws; keeps that
// exception for after the parse.
class HoldingHandler final : public Poco::XML::ContentHandler, public Poco::XML::LexicalHandler {
public:
    // Owns neither handler, so both must outlive the parse. Either may be null, and its events are
    // then dropped.
    HoldingHandler(Poco::XML::ContentHandler* content, Poco::XML::LexicalHandler* lexical)
        : m_content(content), m_lexical(lexical) {}

    // For use after the parser has returned; does nothing when no handler threw.
    void rethrowIfFailed() const {
        if (m_failure) std::rethrow_exception(m_failure);
    }

    void setDocumentLocator(const Poco::XML::Locator* locator) override {
        pass([&] { m_content->setDocumentLocator(locator); });
    }
    void startDocument() override {
        pass([&] { m_content->startDocument(); });
    }
    void endDocument() override {
        pass([&] { m_content->endDocument(); });
    }
    void startElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                      const Poco::XML::XMLString& qname, const Poco::XML::Attributes& attributes) override {
        pass([&] { m_content->startElement(uri, localName, qname, attributes); });
    }
    void endElement(const Poco::XML::XMLString& uri, const Poco::XML::XMLString& localName,
                    const Poco::XML::XMLString& qname) override {
        pass([&] { m_content->endElement(uri, localName, qname); });
    }
    void characters(const Poco::XML::XMLChar ch[], int start, int length) override {
        pass([&] { m_content->characters(ch, start, length); });
    }
    void ignorableWhitespace(const Poco::XML::XMLChar ch[], int start, int length) override {
        pass([&] { m_content->ignorableWhitespace(ch, start, length); });
    }
    void processingInstruction(const Poco::XML::XMLString& target, const Poco::XML::XMLString& data) override {
        pass([&] { m_content->processingInstruction(target, data); });
    }
    void startPrefixMapping(const Poco::XML::XMLString& prefix, const Poco::XML::XMLString& uri) override {
        pass([&] { m_content->startPrefixMapping(prefix, uri); });
    }
    void endPrefixMapping(const Poco::XML::XMLString& prefix) override {
        pass([&] { m_content->endPrefixMapping(prefix); });
    }
    void skippedEntity(const Poco::XML::XMLString& name) override {
        pass([&] { m_content->skippedEntity(name); });
    }

    void startDTD(const Poco::XML::XMLString& name, const Poco::XML::XMLString& publicId,
                  const Poco::XML::XMLString& systemId) override {
        passLexical([&] { m_lexical->startDTD(name, publicId, systemId); });
    }
    void endDTD() override {
        passLexical([&] { m_lexical->endDTD(); });
    }
    void startEntity(const Poco::XML::XMLString& name) override {
        passLexical([&] { m_lexical->startEntity(name); });
    }
    void endEntity(const Poco::XML::XMLString& name) override {
        passLexical([&] { m_lexical->endEntity(name); });
    }
    void startCDATA() override {
        passLexical([&] { m_lexical->startCDATA(); });
    }
    void endCDATA() override {
        passLexical([&] { m_lexical->endCDATA(); });
    }
    void comment(const Poco::XML::XMLChar ch[], int start, int length) override {
        passLexical([&] { m_lexical->comment(ch, start, length); });
    }

private:
    template <typename Event>
    void pass(const Event& event) {
        // pass and passLexical share m_failure, so the first exception from either handler
        // silences both. The parser still reads on, but no further event gets out and no later
        // exception can replace the first.
        if (m_failure || m_content == nullptr) return;
        try {
            event();
        } catch (...) {
            m_failure = std::current_exception();
        }
    }
    template <typename Event>
    void passLexical(const Event& event) {
        if (m_failure || m_lexical == nullptr) return;
        try {
            event();
        } catch (...) {
            m_failure = std::current_exception();
        }
    }

    Poco::XML::ContentHandler* m_content;
    Poco::XML::LexicalHandler* m_lexical;
    std::exception_ptr m_failure;
};

// Takes every event and keeps none: SAXParser reads a refused page only
// for the exception it throws.
class NoReader : public SaxHandlerBase {
public:
    void startElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&,
                      const Poco::XML::Attributes&) override {}
    void endElement(const Poco::XML::XMLString&, const Poco::XML::XMLString&, const Poco::XML::XMLString&) override {}
    void characters(const Poco::XML::XMLChar[], int, int) override {}
};

// ---- libxml2: the whole page read first, the reader served afterwards ----

// The page's events as libxml2 hands them over. Names stay in the parser's
// dictionary while it lives; values and text are copied into one buffer.
struct RecordedPage {
    enum class Kind : std::uint8_t { Start, End, Text };
    struct Event {
        Kind kind;
        const xmlChar* local;
        const xmlChar* prefix;
        const xmlChar* uri;
        // Start: the first attribute and how many; Text: where in the buffer.
        std::size_t first;
        std::size_t count;
    };
    struct Attribute {
        const xmlChar* local;
        const xmlChar* prefix;
        const xmlChar* uri;
        // An offset and not a pointer, because the buffer may be moved as it grows during the
        // parse.
        std::size_t offset;
        std::size_t length;
    };
    std::vector<Event> events;
    std::vector<Attribute> attributes;
    std::string buffer;
    // Set when a document type declaration was met; recordSoundPage then drops the whole
    // recording.
    bool documentType = false;
};

// libxml2 hands its parser context to the SAX callbacks as their user data, and recordSoundPage
// stores the page in _private before the parse begins.
RecordedPage* recordedPageOf(void* context) {
    return static_cast<RecordedPage*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// Values are copied because libxml2 gives them as start and end pointers that hold only during the
// call. Namespace declarations come in a list of their own and are not recorded; each name carries
// its resolved namespace instead.
void recordStart(void* context, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int, const xmlChar**,
                 int attributeCount, int, const xmlChar** attributes) {
    RecordedPage& page = *recordedPageOf(context);
    // The list's size before the loop is the index of this element's first attribute. If earlier
    // elements left 7 attributes and this one has 2, the event gets first = 7 and count = 2, and
    // serve reads entries 7 and 8.
    page.events.push_back({RecordedPage::Kind::Start, local, prefix, uri, page.attributes.size(),
                           static_cast<std::size_t>(attributeCount)});
    // Five pointers each: local name, prefix, namespace, value start and end.
    for (int i = 0; i < attributeCount; ++i, attributes += 5) {
        const auto length = static_cast<std::size_t>(attributes[4] - attributes[3]);
        page.attributes.push_back({attributes[0], attributes[1], attributes[2], page.buffer.size(), length});
        page.buffer.append(reinterpret_cast<const char*>(attributes[3]), length);
    }
}

void recordEnd(void* context, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
    recordedPageOf(context)->events.push_back({RecordedPage::Kind::End, local, prefix, uri, 0, 0});
}

void recordText(void* context, const xmlChar* text, int length) {
    RecordedPage& page = *recordedPageOf(context);
    // Text cut into pieces by the parser comes to the reader in one piece.
    if (page.events.empty() || page.events.back().kind != RecordedPage::Kind::Text ||
        page.events.back().first + page.events.back().count != page.buffer.size()) {
        // Starts empty at the buffer's end and is extended below. Should "a", a reference to an
        // ampersand and "b" arrive in three calls on an empty buffer, the first makes an event
        // with first = 0, the other two find it ending at the buffer's end, and count goes 1, 2,
        // 3.
        page.events.push_back({RecordedPage::Kind::Text, nullptr, nullptr, nullptr, page.buffer.size(), 0});
    }
    page.events.back().count += static_cast<std::size_t>(length);
    page.buffer.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// A document type declaration (and with it the page's own entities) is
// left to expat, which reads such pages as SAXParser does.
void leaveDocumentType(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* parser = static_cast<xmlParserCtxtPtr>(context);
    // The flag, not the parser's state after the stop, is what tells recordSoundPage why the parse
    // ended.
    recordedPageOf(context)->documentType = true;
    xmlStopParser(parser);
}

// Freeing the context also frees its dictionary, and with it the names a RecordedPage points to.
struct ParserContextFree {
    void operator()(xmlParserCtxtPtr parser) const { xmlFreeParserCtxt(parser); }
};

// The names SAX reports for one libxml2 name, made once per page.
class NameCache {
public:
    // Finds a name by its pointers, not its characters: the dictionary stores each string once, so
    // equal names on a page share an address. The reference stays valid while more names are
    // added, because an unordered_map does not move its elements on a rehash; serve needs this, as
    // ElementAttributes keeps pointers to these names.
    const Name& of(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
        auto [found, added] = m_names.try_emplace(Key{local, prefix, uri});
        Name& name = found->second;
        if (added) {
            name.uri = uri ? reinterpret_cast<const char*>(uri) : "";
            name.local = reinterpret_cast<const char*>(local);
            // A null prefix means the name was written without one, so qname equals local.
            name.qname = prefix ? std::string(reinterpret_cast<const char*>(prefix)) + ":" + name.local : name.local;
        }
        return name;
    }

private:
    struct Key {
        const xmlChar* local;
        const xmlChar* prefix;
        const xmlChar* uri;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const {
            const std::hash<const void*> hash;
            // The factors keep equal pointers from cancelling out: a prefix and a local name
            // spelled alike share one address, and a plain XOR of their hashes would be zero.
            return hash(key.local) ^ (hash(key.prefix) * 31) ^ (hash(key.uri) * 131);
        }
    };
    std::unordered_map<Key, Name, KeyHash> m_names;
};

// Replays the recording in page order. It changes nothing in the page, so one recording can be
// served repeatedly. The parser that owns the names must still be alive.
void serve(const RecordedPage& page, SaxHandlerBase& handler) {
    NameCache names;
    ElementAttributes attributes;
    for (const RecordedPage::Event& event : page.events) {
        switch (event.kind) {
            case RecordedPage::Kind::Start: {
                const Name& element = names.of(event.local, event.prefix, event.uri);
                attributes.clear();
                for (std::size_t i = event.first; i < event.first + event.count; ++i) {
                    const RecordedPage::Attribute& attribute = page.attributes[i];
                    attributes.add(names.of(attribute.local, attribute.prefix, attribute.uri),
                                   std::string_view(page.buffer).substr(attribute.offset, attribute.length));
                }
                handler.startElement(element.uri, element.local, element.qname, attributes);
                break;
            }
            case RecordedPage::Kind::End: {
                const Name& element = names.of(event.local, event.prefix, event.uri);
                handler.endElement(element.uri, element.local, element.qname);
                break;
            }
            case RecordedPage::Kind::Text:
                handler.characters(page.buffer.data() + event.first, 0, static_cast<int>(event.count));
                break;
        }
    }
}

// The handler gets its events while the page is being read, so for a malformed page it has already
// seen all that came before the fault when the exception arrives. The text must not be longer than
// INT_MAX, which parseFeedPage checks first.
void parseWithExpat(const std::string& text, SaxHandlerBase& handler) {
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, kSeparator),
                                                                   XML_ParserFree);
    if (!parser) throw std::bad_alloc();
    Reading reading{handler, {}, {}, {}, nullptr, parser.get()};
    XML_SetUserData(parser.get(), &reading);
    // Adds the prefix as the third part of a name; without it Name::set could not build a qname
    // such as "g:entry".
    XML_SetReturnNSTriplet(parser.get(), XML_TRUE);
    XML_SetElementHandler(parser.get(), onStart, onEnd);
    XML_SetCharacterDataHandler(parser.get(), onText);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetExternalEntityRefHandler(parser.get(), onExternalEntity);
    const XML_Status status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
    // Looked at before the status, since a stopped parse also returns an error and the handler's
    // own exception would be lost behind it.
    if (reading.failure) std::rethrow_exception(reading.failure);
    if (status != XML_STATUS_OK) {
        // SAXParser meets the same fault and reports it its own way.
        NoReader none;
        // Reads the page again from its start, which is why it gets a reader that ignores
        // everything: the real handler would receive the first events twice.
        parseWithSaxParser(text, &none, nullptr);
        // Refused here but read there: the page counts as refused.
        throw Poco::XML::SAXParseException(XML_ErrorString(XML_GetErrorCode(parser.get())), "", "",
                                           static_cast<int>(XML_GetCurrentLineNumber(parser.get())),
                                           static_cast<int>(XML_GetCurrentColumnNumber(parser.get())));
    }
}

}  // namespace

namespace {

// A page libxml2 read whole: its events, and the parser whose dictionary
// holds their names.
struct SoundPage {
    // Has to live as long as page, whose events point into this parser's dictionary.
    std::unique_ptr<xmlParserCtxt, ParserContextFree> parser;
    RecordedPage page;
};

// The page's events when it is sound; null for a page left to the other way.
std::unique_ptr<SoundPage> recordSoundPage(const std::string& text) {
    // libxml2 takes the length as an int. An empty page is left to expat, which reports it as a
    // fault.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX)) return nullptr;
    // UTF-16 and UTF-32 pages, and pages declaring another encoding, go the
    // other way.
    const auto lead = static_cast<unsigned char>(text[0]);
    // 0xFE and 0xFF open a UTF-16 byte order mark, and 0x00 is the first byte of big-endian text.
    // The UTF-8 mark begins with 0xEF and passes.
    if (lead == 0x00 || lead == 0xFE || lead == 0xFF) return nullptr;
    const std::string encoding = declaredEncoding(text);
    if (!encoding.empty() && encoding != "utf-8") return nullptr;
    // Pages may be read on several threads, and libxml2's global set-up has to be finished before
    // any of them parses.
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    auto sound = std::make_unique<SoundPage>();
    sound->parser.reset(xmlNewParserCtxt());
    xmlParserCtxt* parser = sound->parser.get();
    if (!parser) throw std::bad_alloc();
    xmlSAXHandler* sax = parser->sax;
    // Done before the callbacks are assigned, so that nothing it changes in the table can undo
    // them.
    SafeXmlReader::dropTreeBuilding(sax);
    sax->internalSubset = leaveDocumentType;
    sax->externalSubset = leaveDocumentType;
    sax->startElementNs = recordStart;
    sax->endElementNs = recordEnd;
    // Plain text, CDATA sections and ignorable whitespace all go to recordText, so a CDATA section
    // joins the text around it in one event.
    sax->characters = recordText;
    sax->cdataBlock = recordText;
    sax->ignorableWhitespace = recordText;
    RecordedPage& page = sound->page;
    // Room for a feed's usual share of events, so that the lists seldom move.
    page.buffer.reserve(text.size());
    // An estimate and no limit: a page of 160,000 bytes gets room for 10,000 events and 5,000
    // attributes, and the lists still grow beyond that.
    page.events.reserve(text.size() / 16);
    page.attributes.reserve(text.size() / 32);
    // Must be set before the parse, as each callback reads it. The address stays good because
    // SoundPage lives on the heap and only the pointer to it is moved.
    parser->_private = &page;
    // Entities replaced: without a document type only the predefined ones
    // and character references exist, and SAX hands their characters over.
    const int flags = XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Errors are kept quiet by the flags, because a fault here only means a null result; the
    // reader that takes the page next reports it.
    const xmlDocPtr none =
        xmlCtxtReadMemory(parser, text.data(), static_cast<int>(text.size()), nullptr, nullptr, flags);
    if (none) xmlFreeDoc(none);
    parser->_private = nullptr;
    // Both flags are needed: a prefix that is bound to no namespace clears nsWellFormed but leaves
    // wellFormed set.
    if (page.documentType || !parser->wellFormed || !parser->nsWellFormed) return nullptr;
    return sound;
}

}  // namespace

// The page's text (to tell it is the same page) and its events.
struct RecordedFeedPage::Parts {
    std::string text;
    std::unique_ptr<SoundPage> sound;
};

// Constructor and destructor are defined here because destroying a unique_ptr to Parts needs the
// complete type, and Parts and SoundPage are complete only in this source.
RecordedFeedPage::RecordedFeedPage(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}
RecordedFeedPage::~RecordedFeedPage() = default;

// False means that the handler was not called at all, so the caller can give the same page to
// another reader without any event arriving twice.
bool parseSoundFeedPage(const std::string& text, SaxHandlerBase& handler) {
    const std::unique_ptr<SoundPage> sound = recordSoundPage(text);
    if (!sound) return false;
    serve(sound->page, handler);
    return true;
}

// Null when the page is not sound. The events refer to the parser's dictionary and to their own
// buffer, not to text, so text can be moved into the result once the recording is done.
std::shared_ptr<const RecordedFeedPage> recordFeedPage(std::string text) {
    std::unique_ptr<SoundPage> sound = recordSoundPage(text);
    if (!sound) return nullptr;
    return std::make_shared<const RecordedFeedPage>(
        std::make_unique<RecordedFeedPage::Parts>(RecordedFeedPage::Parts{std::move(text), std::move(sound)}));
}

void parseFeedPage(const std::string& text, SaxHandlerBase& handler, const RecordedFeedPage* recorded) {
    // The whole text is compared, so a recording of some other page is ignored and the page is
    // parsed afresh. sound needs no check: recordFeedPage makes no object without it.
    if (recorded && recorded->parts().text == text) {
        serve(recorded->parts().sound->page, handler);
        return;
    }
    parseFeedPage(text, handler);
}

void parseWithSaxParser(const std::string& text, Poco::XML::ContentHandler* content,
                        Poco::XML::LexicalHandler* lexical) {
    // Declared before the parser, which keeps a pointer to it, and so destroyed after it.
    HoldingHandler holding(content, lexical);
    Poco::XML::SAXParser parser;
    // Both namespace features are on so that the handler gets the namespace, the local name and
    // the prefixed name of each element.
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_NAMESPACE_PREFIXES, true);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_GENERAL_ENTITIES, false);
    parser.setFeature(Poco::XML::XMLReader::FEATURE_EXTERNAL_PARAMETER_ENTITIES, false);
    parser.setContentHandler(&holding);
    // setProperty takes an untyped pointer, and HoldingHandler's two bases lie at different
    // addresses, so the cast must pick the LexicalHandler part before the type is lost.
    if (lexical != nullptr)
        parser.setProperty(Poco::XML::XMLReader::PROPERTY_LEXICAL_HANDLER,
                           static_cast<Poco::XML::LexicalHandler*>(&holding));
    try {
        parser.parseString(text);
    } catch (...) {
        // A handler's exception goes before the parser's: it came first, and the fault in the page
        // was met only because the parser read on.
        holding.rethrowIfFailed();
        throw;
    }
    // A page that is read to its end can still have had a handler fail on the way.
    holding.rethrowIfFailed();
}

void parseFeedPage(const std::string& text, SaxHandlerBase& handler) {
    // Falling through is harmless for the handler, which has received nothing when this returns
    // false.
    if (parseSoundFeedPage(text, handler)) return;
    const std::string encoding = declaredEncoding(text);
    // expat takes the length as an int, hence the size test. A UTF-16 page shows no declaration to
    // declaredEncoding, which looks for single-byte characters, and so goes on to expat, which
    // knows it by its byte order mark.
    if ((!encoding.empty() && encoding != "utf-8") || text.size() > static_cast<std::size_t>(INT_MAX)) {
        parseWithSaxParser(text, &handler, nullptr);
        return;
    }
    parseWithExpat(text, handler);
}

namespace {

// Exactly the four characters XML counts as white space; std::isspace would add others and depend
// on the locale.
bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// An attribute value with its references resolved; false for a reference
// this reading does not know (an entity declared elsewhere) or a character
// beyond ASCII written as one.
bool resolveReferences(std::string_view value, std::string& out) {
    // Cleared first, as out may hold an earlier value. After a false return it holds only the part
    // resolved so far and is not to be used.
    out.clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '&') {
            out += value[i];
            continue;
        }
        const std::size_t end = value.find(';', i);
        if (end == std::string_view::npos) return false;
        const std::string_view name = value.substr(i + 1, end - i - 1);
        if (name == "amp")
            out += '&';
        else if (name == "lt")
            out += '<';
        else if (name == "gt")
            out += '>';
        else if (name == "quot")
            out += '"';
        else if (name == "apos")
            out += '\'';
        else if (name.size() > 1 && name[0] == '#') {
            const bool hex = name[1] == 'x';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            // Six digits at most keep code from overflowing: the largest value is 0xFFFFFF.
            if (digits.empty() || digits.size() > 6) return false;
            unsigned long code = 0;
            for (const char c : digits) {
                int digit = -1;
                if (c >= '0' && c <= '9')
                    digit = c - '0';
                else if (hex && c >= 'a' && c <= 'f')
                    digit = c - 'a' + 10;
                else if (hex && c >= 'A' && c <= 'F')
                    digit = c - 'A' + 10;
                if (digit < 0) return false;
                // The decimal digits 38 give 3 * 10 + 8 = 38, and the hexadecimal 26 gives 2 * 16
                // + 6 = 38; both stand for an ampersand.
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            }
            // XML allows no zero character, and a code above 0x7f would need more than the one
            // byte appended here.
            if (code == 0 || code > 0x7f) return false;
            out += static_cast<char>(code);
        } else {
            return false;
        }
        // Goes to the semicolon, and the loop's step passes it, so a resolved character is not
        // read again: an amp reference followed by "lt;" stays an ampersand and three characters
        // and does not become a less-than sign.
        i = end;
    }
    return true;
}

}  // namespace

// Takes the first link whose rel is "next" and that has an href. An empty answer can mean that
// there is no such link, that its address is empty or that a reference in it could not be
// resolved.
std::string peekNextLink(const std::string& text) {
    // A feed's links stand before its entries; a long head is no feed's.
    constexpr std::size_t kHeadLimit = 64 * 1024;
    const std::string_view page(text.data(), std::min(text.size(), kHeadLimit));
    // Without an entry find gives npos, and min turns it into the view's size: a 200,000-byte page
    // with no entry in reach is searched through its first 65,536 bytes.
    const std::size_t headEnd = std::min(page.find("<entry"), page.size());
    const std::string_view head = page.substr(0, headEnd);
    std::string href;
    for (std::size_t at = head.find("<link"); at != std::string_view::npos; at = head.find("<link", at + 1)) {
        std::size_t i = at + 5;
        // Five characters were matched, and the next one must end the name; otherwise this is a
        // longer name such as "links" and is passed over.
        if (i >= head.size() || !(isXmlSpace(head[i]) || head[i] == '/' || head[i] == '>')) continue;
        std::string_view rel;
        std::string_view link;
        bool hasLink = false;
        while (true) {
            while (i < head.size() && isXmlSpace(head[i])) ++i;
            // Ends the tag. A ">" inside a quoted value does not get here, because the search for
            // the closing quote jumps over it.
            if (i >= head.size() || head[i] == '/' || head[i] == '>') break;
            const std::size_t nameStart = i;
            while (i < head.size() && !isXmlSpace(head[i]) && head[i] != '=' && head[i] != '>') ++i;
            const std::string_view name = head.substr(nameStart, i - nameStart);
            while (i < head.size() && isXmlSpace(head[i])) ++i;
            if (i >= head.size() || head[i] != '=') break;
            ++i;
            while (i < head.size() && isXmlSpace(head[i])) ++i;
            if (i >= head.size() || (head[i] != '\'' && head[i] != '"')) break;
            const char quote = head[i];
            const std::size_t valueEnd = head.find(quote, i + 1);
            // No closing quote in reach, for instance where the head was cut off. The tag is then
            // judged by the attributes read before.
            if (valueEnd == std::string_view::npos) break;
            const std::string_view value = head.substr(i + 1, valueEnd - i - 1);
            if (name == "rel") rel = value;
            if (name == "href") {
                link = value;
                hasLink = true;
            }
            i = valueEnd + 1;
        }
        // Judged only after the whole tag, since rel and href may stand in either order. hasLink
        // tells a missing href from an empty one. The first match settles the answer, even when
        // its address cannot be resolved.
        if (rel == "next" && hasLink) return resolveReferences(link, href) ? href : std::string();
    }
    return {};
}

}  // namespace Kelvoda_Plugin_Core

#pragma once
#include "plugincore/PluginCoreExport.h"
#include "plugincore/PreparedBody.h"

#include <memory>
#include <string>

namespace Poco::XML {
class ContentHandler;
class LexicalHandler;
}  // namespace Poco::XML

namespace Kelvoda_Plugin_Core {

class SaxHandlerBase;

// Poco's SAXParser, namespaces and namespace prefixes on and external
// entities off, reading text into the handlers (lexical may be null). An
// exception a handler throws is held until the parse has ended and thrown
// then, and no event reaches the handlers after it: thrown through expat,
// it would leave the parser's memory behind. The handler's exception goes
// before the parser's own.
KTRV_CORE_API void parseWithSaxParser(const std::string& text, Poco::XML::ContentHandler* content,
                                      Poco::XML::LexicalHandler* lexical);

// A feed page handed to a feed page reader as Poco's
// SAXParser does with namespaces and namespace prefixes on and external
// entities off: the same startElement, endElement and characters calls,
// with the same names, attributes and text, in the same order (the reader
// ignores every other event). It skips the SAX layer's copies of every
// name and attribute, which cost a long feed as much as expat itself.
//
// A sound UTF-8 page is read whole by libxml2 first (parseSoundFeedPage);
// any other goes to expat, which reads it as SAXParser does. A page that
// expat refuses is read again by SAXParser, so that it fails with
// SAXParser's own exception; a page that declares an encoding other than
// UTF-8 is read by SAXParser alone.
KTRV_CORE_API void parseFeedPage(const std::string& text, SaxHandlerBase& handler);

// A sound page read by libxml2 ahead of its reader (on another thread, say);
// parseFeedPage hands its events over later.
class KTRV_CORE_API RecordedFeedPage final : public PreparedBody {
public:
    struct Parts;
    explicit RecordedFeedPage(std::unique_ptr<Parts> parts);
    ~RecordedFeedPage() override;
    const Parts& parts() const { return *m_parts; }

private:
    std::unique_ptr<Parts> m_parts;
};
// Null for a page parseSoundFeedPage would leave to the other way.
KTRV_CORE_API std::shared_ptr<const RecordedFeedPage> recordFeedPage(std::string text);
// parseFeedPage of text, taking its events from recorded when that is a
// recording of this very text (a recording of any other is not used).
KTRV_CORE_API void parseFeedPage(const std::string& text, SaxHandlerBase& handler, const RecordedFeedPage* recorded);

// The first way parseFeedPage tries, and about twice as fast as expat:
// libxml2 reads the whole page, and the reader gets the events only when
// the page turned out sound, with adjacent text in one piece. False, with
// nothing handed to the reader, for a page it leaves to the other way: not
// well-formed, a namespace fault, a document type declaration, another
// encoding. The reader's own exception passes through.
KTRV_CORE_API bool parseSoundFeedPage(const std::string& text, SaxHandlerBase& handler);

// The href of the feed's own rel="next" link, read from the page's head (the
// text before its first entry) without parsing the page, so that the next
// page can be asked for while this one is read. Only a hint: the page's
// reader still decides which link is followed. Empty when the head has no
// such link, or writes it with a reference other than the predefined
// entities and character references.
KTRV_CORE_API std::string peekNextLink(const std::string& text);

}  // namespace Kelvoda_Plugin_Core

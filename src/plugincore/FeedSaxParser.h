#pragma once
#include "plugincore/PluginCoreExport.h"

#include <string>

namespace Kelvoda_Plugin_Core {

class SaxHandlerBase;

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

// The first way parseFeedPage tries, and about twice as fast as expat:
// libxml2 reads the whole page, and the reader gets the events only when
// the page turned out sound, with adjacent text in one piece. False, with
// nothing handed to the reader, for a page it leaves to the other way: not
// well-formed, a namespace fault, a document type declaration, another
// encoding. The reader's own exception passes through.
KTRV_CORE_API bool parseSoundFeedPage(const std::string& text, SaxHandlerBase& handler);

}  // namespace Kelvoda_Plugin_Core

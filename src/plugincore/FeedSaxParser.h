#pragma once
#include "plugincore/PluginCoreExport.h"

#include <string>

namespace Kelvoda_Plugin_Core {

class SaxHandlerBase;

// A feed page read with expat and handed to a feed page reader as Poco's
// SAXParser does with namespaces and namespace prefixes on and external
// entities off: the same startElement, endElement and characters calls,
// with the same names, attributes and text, in the same order (the reader
// ignores every other event). It skips the SAX layer's copies of every
// name and attribute, which cost a long feed as much as expat itself.
//
// A page that expat refuses is read again by SAXParser, so that it fails
// with SAXParser's own exception; a page that declares an encoding other
// than UTF-8 is read by SAXParser alone.
KTRV_CORE_API void parseFeedPage(const std::string& text, SaxHandlerBase& handler);

}  // namespace Kelvoda_Plugin_Core

#pragma once

#include "plugincore/PluginCoreExport.h"

#include <Poco/Buffer.h>

#include <string>

namespace Kelvoda_Plugin_Core {

// Text functions shared by the plug-ins and the item templates. No state:
// every function is static and may be called as Utils::f(x) or on an
// instance; each takes its text by value and returns a new text.
class KTRV_CORE_API Utils {
public:
    Utils() = default;
    ~Utils() = default;

    // A copy safe as one file or folder name: \ / : * ? " < > | # and the
    // control characters become "_"; then trimString; a result of "." or
    // ".." becomes as many "_".
    static std::string NormalizeString(std::string text);
    // The same, with "." replaced by "_" as well.
    static std::string NormalizeStringV2(std::string text);
    // Without leading and trailing blanks (0x20 only; tabs and line breaks
    // stay). A text of blanks only comes back unchanged.
    static std::string trimString(std::string text);
    // CR LF, then LF, then CR each become "~~".
    static std::string replaceLineFeed(std::string text);
    // Every LF becomes "~~"; CR stays.
    static std::string replaceLineFeedV2(std::string text);
    // "png", "gif", "bmp" or "jpg" from the first five bytes of a downloaded
    // file. Throws Poco::RangeException when the buffer holds fewer than five.
    static std::string getImageExtension(const Poco::Buffer<char>& buffer);
    // The text up to its last "."; the whole text when it has none.
    static std::string getFileNameWithoutExtension(std::string text);
    // Each byte read as an ISO 8859-1 character (0x80 as the euro sign) and
    // written as UTF-8; zero bytes are dropped.
    static std::string getUTF8EncodedString(std::string text);
};

}  // namespace Kelvoda_Plugin_Core

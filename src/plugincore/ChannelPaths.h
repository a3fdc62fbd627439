#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace Kelvoda_Plugin_Core {

// Path and text helpers of the plug-in channel. Paths that come from a
// service's data never leave the plug-in root: their components are made
// into plain names before use.
class ChannelPaths {
public:
    // The "/"-separated names of a path, each a plain name: empty and "."
    // components are dropped, ".." becomes "_", and "\", NUL and control
    // characters inside a name become "_". A leading "/" adds nothing.
    static std::vector<std::string> confinedComponents(std::string_view path);
    // Names joined by "/" (no leading or trailing "/").
    static std::string join(const std::vector<std::string>& components);
    // "/" followed by the joined names ("/" for none).
    static std::string absolute(const std::vector<std::string>& components);
    // True when the components start with all of the prefix's.
    static bool startsWith(const std::vector<std::string>& components, const std::vector<std::string>& prefix);

    // The extension of the path's last component (after its last ".", not
    // counting a leading one); empty when it has none.
    static std::string pathExtension(std::string_view path);
    // The path without that extension and its ".".
    static std::string deletingPathExtension(std::string_view path);

    static bool isValidUtf8(std::string_view text);
    // Bytes that are not UTF-8 read as ISO 8859-1 and written as UTF-8.
    static std::string latin1ToUtf8(std::string_view text);
    // ASCII upper case.
    static std::string upper(std::string text);
    // ASCII case-insensitive search.
    static bool containsIgnoringCase(std::string_view text, std::string_view part);
};

}  // namespace Kelvoda_Plugin_Core

#pragma once
#include <string>
#include <utility>
#include <vector>

namespace Kelvoda_Plugin_Youtube {

// The naming rules the core and the facade share.
namespace YoutubeNames {

// The name with ".mp4" appended unless its part after the last "." is
// exactly "mp4" or "MP4".
std::string withMp4Extension(const std::string& name);
// The file name up to its last "." (whole when none), then ".jpg".
std::string thumbnailName(const std::string& fileName);
// One list entry: id, "|", name, ".mp4;".
std::string listEntry(const std::string& id, const std::string& name);
// The non-empty entries of a list text as (id, rest after "|").
std::vector<std::pair<std::string, std::string>> splitList(const std::string& list);
// Every byte sequence that is not an ASCII letter or digit becomes one blank
// per character (a multi-byte UTF-8 character is one character).
std::string blankNonAlphanumerics(const std::string& text);
// The name without a final ".mp4" (any case).
std::string withoutMp4(const std::string& name);

}  // namespace YoutubeNames

}  // namespace Kelvoda_Plugin_Youtube

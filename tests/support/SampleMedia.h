#pragma once
#include <Poco/DateTime.h>

#include <cstddef>
#include <string>

// Small but well-formed media files and the text pieces the loopback stand-ins
// serve. The seed makes every body different, so a mixed-up download shows.
namespace sample {

// Letters that differ for every seed, n of them.
std::string filler(const std::string& seed, std::size_t n);

// Decodable files of about `size` bytes (at least their smallest form).
std::string makeJpeg(const std::string& seed, std::size_t size);
std::string makePng(const std::string& seed, std::size_t size);
std::string makeGif(const std::string& seed, std::size_t size);
std::string makeBmp(const std::string& seed, std::size_t size);
std::string makeMp4(const std::string& seed, std::size_t size);
// By extension: png, gif, bmp, mp4; anything else gives a JPEG.
std::string makeBody(const std::string& ext, const std::string& seed, std::size_t size);

// Escapes & < > ' " for XML text and attribute values.
std::string xmlEscape(const std::string& text);
// Decodes a form field: '+' is a space, then percent escapes.
std::string formDecode(const std::string& text);
// A feed timestamp: 2019-07-01T12:00:00.000Z.
std::string isoTime(const Poco::DateTime& time);

}  // namespace sample

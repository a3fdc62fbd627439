/*
 * Builds small media files byte by byte in memory, plus helpers for the text served around them.
 * The makers write a format's fixed parts through the big- or little-endian put functions, then
 * stretch a comment, free box or pixel row with filler() towards the wanted size. The seed ends up
 * in that stretch, so equal arguments give equal bytes. A size below the smallest form is no
 * error: the padding is left out. Nothing is kept between calls.
 */
#include "SampleMedia.h"

#include <Poco/Checksum.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/DeflatingStream.h>
#include <Poco/URI.h>

#include <algorithm>
#include <sstream>

namespace sample {

namespace {

void put16be(std::string& s, unsigned v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}
void put32be(std::string& s, unsigned long v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((v >> shift) & 0xFF);
}
void put16le(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32le(std::string& s, unsigned long v) {
    for (int shift = 0; shift <= 24; shift += 8) s += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts the data alone but the CRC covers type and data, so the two are joined first.
// With a four-letter type, a chunk is 12 bytes longer than its data.
std::string pngChunk(const std::string& type, const std::string& data) {
    std::string c;
    put32be(c, data.size());
    Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
    std::string typed = type + data;
    crc.update(typed.data(), static_cast<unsigned>(typed.size()));
    c += typed;
    put32be(c, crc.checksum());
    return c;
}

}  // namespace

// Filler text that differs for every seed.
std::string filler(const std::string& seed, std::size_t n) {
    std::string out;
    out.reserve(n);
    // The seed is hashed into h, which then steps once per letter. Letters come from bit 16 up
    // because the low bits of such a generator repeat quickly.
    unsigned long h = 1469598103UL;
    for (char c : seed) h = (h ^ static_cast<unsigned char>(c)) * 16777619UL;
    while (out.size() < n) {
        h = h * 1103515245UL + 12345UL;
        out += static_cast<char>('a' + (h >> 16) % 26);
    }
    return out;
}

// A baseline JPEG of one mid-grey 8x8 block; the comment segments carry the
// seed and the padding.
std::string makeJpeg(const std::string& seed, std::size_t size) {
    std::string s("\xFF\xD8", 2);
    auto comment = [&s](const std::string& text) {
        s += "\xFF\xFE";
        // The length counts its own two bytes and has 16 bits, so text can be at most 65533 bytes.
        put16be(s, static_cast<unsigned>(text.size() + 2));
        s += text;
    };
    comment(seed);
    s += "\xFF\xDB";  // quantisation table: all ones
    put16be(s, 67);
    s += '\0';
    s += std::string(64, '\x01');
    s += "\xFF\xC0";  // 8x8, one component
    put16be(s, 11);
    s += '\x08';
    put16be(s, 8);
    put16be(s, 8);
    s += std::string("\x01\x01\x11\x00", 4);
    auto table = [&s](char classAndId, char symbol) {
        s += "\xFF\xC4";
        put16be(s, 3 + 16 + 1);
        s += classAndId;
        s += '\x01';  // one code of length 1
        s += std::string(15, '\0');
        s += symbol;
    };
    table('\x00', '\x00');  // DC: category 0
    table('\x10', '\x00');  // AC: end of block
    s += "\xFF\xDA";
    put16be(s, 8);
    s += std::string("\x01\x01\x00\x00\x3F\x00", 6);
    s += '\x3F';  // DC "0", EOB "0", padded with ones
    // Keeps room for the end marker. With size 200 and a 5-byte seed, s holds 148 bytes here: room
    // is 50, the filler 46, and its segment brings s to 198.
    const std::size_t tail = 2;
    while (s.size() + tail < size) {
        // A comment segment needs at least 4 bytes.
        std::size_t room = size - tail - s.size();
        // A gap of 1 to 3 bytes cannot hold a segment; the file then ends that much short.
        if (room < 4) break;
        std::size_t text = std::min<std::size_t>(room - 4, 60000);
        std::string pad = filler(seed + std::to_string(s.size()), text);
        // Keep the end before the scan valid: comments go before SOS, so
        // rebuild with the comment inserted ahead of the frame.
        std::string seg("\xFF\xFE", 2);
        put16be(seg, static_cast<unsigned>(pad.size() + 2));
        seg += pad;
        s.insert(2, seg);
    }
    s += "\xFF\xD9";
    return s;
}

// A 1x1 RGB PNG whose colour and text chunk come from the seed.
std::string makePng(const std::string& seed, std::size_t size) {
    std::string s("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put32be(ihdr, 1);
    put32be(ihdr, 1);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    s += pngChunk("IHDR", ihdr);
    std::string text = "Comment";
    text += '\0';
    text += seed;
    // The 12s are the overhead of the three chunks still to come. 30 is an allowance for the
    // compressed pixel, whose real length is not known yet, so the result can miss the wanted
    // size.
    const std::size_t fixed = s.size() + 12 + text.size() + 12 + 30 + 12;
    if (size > fixed) text += filler(seed, size - fixed);
    s += pngChunk("tEXt", text);
    std::string raw("\x00", 1);
    std::string pad = filler(seed, 3);
    raw += pad;
    std::ostringstream z;
    {
        Poco::DeflatingOutputStream deflate(z, Poco::DeflatingStreamBuf::STREAM_ZLIB);
        deflate.write(raw.data(), static_cast<std::streamsize>(raw.size()));
        // The zlib stream is complete only once closed, so z must not be read before this.
        deflate.close();
    }
    s += pngChunk("IDAT", z.str());
    s += pngChunk("IEND", "");
    return s;
}

// A 1x1 GIF89a; comment blocks carry the seed and the padding.
std::string makeGif(const std::string& seed, std::size_t size) {
    std::string s("GIF89a", 6);
    put16le(s, 1);
    put16le(s, 1);
    s += std::string("\x80\x00\x00", 3);
    s += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    std::string text = seed;
    const std::size_t fixed = s.size() + 3 + 10 + 5 + 1 + text.size() / 255 + 2;
    if (size > fixed + 8) text += filler(seed, size - fixed - (size - fixed) / 255 - 8);
    s += "\x21\xFE";
    // A sub-block's length is a single byte: 600 bytes of text become blocks of 255, 255 and 90.
    // The zero byte after the loop ends the chain.
    for (std::size_t i = 0; i < text.size(); i += 255) {
        std::size_t n = std::min<std::size_t>(255, text.size() - i);
        s += static_cast<char>(n);
        s += text.substr(i, n);
    }
    s += '\0';
    s += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    // Code size 2, then two bytes with the 3-bit codes 4 (clear), 0 (the pixel) and 5 (end),
    // lowest bits first.
    s += std::string("\x02\x02\x44\x01\x00", 5);
    s += '\x3B';
    return s;
}

// An uncompressed 24-bit BMP, as wide as the size asks for.
std::string makeBmp(const std::string& seed, std::size_t size) {
    unsigned long width = 2;
    if (size > 58) width = (size - 54) / 4;
    // Rows are padded to a multiple of 4 bytes: 2 pixels need 6 and take 8.
    const unsigned long rowBytes = (width * 3 + 3) / 4 * 4;
    const unsigned long height = 1;
    std::string s("BM", 2);
    put32le(s, 54 + rowBytes * height);
    put32le(s, 0);
    put32le(s, 54);
    put32le(s, 40);
    put32le(s, width);
    put32le(s, height);
    put16le(s, 1);
    put16le(s, 24);
    put32le(s, 0);
    put32le(s, rowBytes * height);
    put32le(s, 2835);
    put32le(s, 2835);
    put32le(s, 0);
    put32le(s, 0);
    s += filler(seed, rowBytes * height);
    return s;
}

// An MP4 file: its type box, a free box with the seed, an empty media box.
std::string makeMp4(const std::string& seed, std::size_t size) {
    std::string s;
    put32be(s, 28);
    s += "ftypisom";
    put32be(s, 0x200);
    s += "isomiso2mp41";
    std::string pad = seed;
    // 16 covers the headers of the free and mdat boxes. With size 100 and a 6-byte seed, 50
    // letters are added and the boxes take 28 + 64 + 8 = 100.
    if (size > s.size() + 16 + pad.size()) pad += filler(seed, size - s.size() - 16 - pad.size());
    put32be(s, 8 + pad.size());
    s += "free";
    s += pad;
    put32be(s, 8);
    s += "mdat";
    return s;
}

std::string makeBody(const std::string& ext, const std::string& seed, std::size_t size) {
    if (ext == "png") return makePng(seed, size);
    if (ext == "gif") return makeGif(seed, size);
    if (ext == "bmp") return makeBmp(seed, size);
    if (ext == "mp4") return makeMp4(seed, size);
    return makeJpeg(seed, size);
}

// Escapes in one pass over the input, so its own ampersands stay single; text that is already
// escaped is escaped again.
std::string xmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The Z is literal text and no zone shift is made, so t must hold UTC.
std::string isoTime(const Poco::DateTime& t) { return Poco::DateTimeFormatter::format(t, "%Y-%m-%dT%H:%M:%S.%iZ"); }

// Plus signs go first, because a decoded %2B must stay a plus: "a+b%2Bc" gives "a b+c". Poco
// throws on a percent sign without two hex digits.
std::string formDecode(const std::string& text) {
    std::string plus = text;
    for (auto& c : plus)
        if (c == '+') c = ' ';
    std::string out;
    Poco::URI::decode(plus, out);
    return out;
}

}  // namespace sample

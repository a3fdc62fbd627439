#include "plugincore/VCardLine.h"

namespace Kelvoda_Plugin_Core {

namespace {

bool holdsLineBreak(const std::string& value) { return value.find_first_of("\r\n") != std::string::npos; }

// Quoted-printable as the card's version knows it: printable ASCII as it is,
// every other byte as =XX, a line break (CR LF, LF or CR alone) as =0D=0A,
// and a blank that ends the value encoded too (readers drop it otherwise).
std::string quotedPrintable(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3 / 2);
    auto encode = [&](unsigned char byte) {
        out += '=';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte == '\r' || byte == '\n') {
            out += "=0D=0A";
            if (byte == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
        } else if (byte == '=' || byte < 0x20 || byte >= 0x7F || ((byte == ' ') && i + 1 == value.size())) {
            encode(byte);
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

bool beyondAscii(const std::string& value) {
    for (const char c : value) {
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
    return false;
}

std::string line(const std::string& nameAndParameters, const std::string& value) {
    if (!holdsLineBreak(value)) return nameAndParameters + ":" + value;
    return nameAndParameters + (beyondAscii(value) ? ";CHARSET=UTF-8" : "") +
           ";ENCODING=QUOTED-PRINTABLE:" + quotedPrintable(value);
}

}  // namespace

std::string VCardLine::text(const std::string& nameAndParameters, const std::string& value) {
    return line(nameAndParameters, value);
}

std::string VCardLine::structured(const std::string& nameAndParameters, const std::vector<std::string>& components) {
    std::string value;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) value += ';';
        // The escape itself is escaped too: a component ending in "\" would
        // otherwise escape the ";" after it.
        for (const char c : components[i]) {
            if (c == ';' || c == '\\') value += '\\';
            value += c;
        }
    }
    return line(nameAndParameters, value);
}

}  // namespace Kelvoda_Plugin_Core

#include "GmailSignIn.h"

#include "GmailEntry.h"

namespace Kelvoda_Plugin_Gmail {

std::string GmailSignIn::formEncode(const std::string& value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string GmailSignIn::requestBody(const std::string& userName, const std::string& password) {
    return "accountType=HOSTED_OR_GOOGLE&Email=" + formEncode(userName) + "&Passwd=" + formEncode(password) +
           "&service=cp&source=Veltrano-KTRV-1.0";
}

bool GmailSignIn::extractToken(const std::string& body, std::string& token) {
    static const std::string marker = "Auth=";
    const std::size_t at = body.find(marker);
    if (at == std::string::npos) return false;
    const std::size_t start = at + marker.size();
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::string candidate = body.substr(start, end - start);
    if (!candidate.empty() && candidate.back() == '\r') candidate.pop_back();
    if (candidate.empty() || candidate.size() >= kGmailBufferSize) return false;
    for (unsigned char c : candidate) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    token = candidate;
    return true;
}

}  // namespace Kelvoda_Plugin_Gmail

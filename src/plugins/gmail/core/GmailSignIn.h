#pragma once
#include <string>

namespace Kelvoda_Plugin_Gmail {

// The pieces of the ClientLogin exchange; the entry function authenticate
// (GmailEntry.h) puts them together.
class GmailSignIn {
public:
    // The form body, account and password form-encoded.
    static std::string requestBody(const std::string& userName, const std::string& password);
    static std::string formEncode(const std::string& value);
    // The token of a reply: the rest of the first line that begins with
    // "Auth=", the line end stripped. False when there is none, or it is
    // empty, holds a control character or does not fit the caller's buffer.
    static bool extractToken(const std::string& body, std::string& token);
};

}  // namespace Kelvoda_Plugin_Gmail

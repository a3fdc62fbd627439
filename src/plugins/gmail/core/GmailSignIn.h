#pragma once
#include <string>

namespace Kelvoda_Plugin_Gmail {

// What the Gmail sign-in adds to the Google sign-in (GoogleClientLogin): the
// service it asks a token for, and the token's limits. The entry function
// authenticate (GmailEntry.h) signs in.
class GmailSignIn {
public:
    // Google's name for the contacts service, whose token the plug-in asks for.
    static constexpr const char* kServiceName = "cp";
    // The token of a reply: the rest of the first line that begins with
    // "Auth=", the line end stripped. False when there is none, or it is
    // empty, holds a control character or does not fit the caller's buffer.
    static bool extractToken(const std::string& body, std::string& token);
};

}  // namespace Kelvoda_Plugin_Gmail

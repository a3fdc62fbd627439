#include "plugins/gmail/core/GmailSignIn.h"

#include "plugins/gmail/core/GmailEntry.h"

#include "plugincore/GoogleClientLogin.h"

namespace Kelvoda_Plugin_Gmail {

using Kelvoda_Plugin_Core::GoogleClientLogin;

namespace {

// Google's name for the contacts service, whose token the plug-in asks for.
const char* const kServiceName = "cp";

}  // namespace

std::string GmailSignIn::formEncode(const std::string& value) { return GoogleClientLogin::formEncode(value); }

std::string GmailSignIn::requestBody(const std::string& userName, const std::string& password) {
    return GoogleClientLogin::requestBody(userName, password, kServiceName);
}

bool GmailSignIn::extractToken(const std::string& body, std::string& token) {
    // The caller's buffer must hold it whole; an empty token signs nothing in.
    std::string candidate;
    if (!GoogleClientLogin::extractToken(body, candidate, kGmailBufferSize) || candidate.empty()) return false;
    token = candidate;
    return true;
}

}  // namespace Kelvoda_Plugin_Gmail

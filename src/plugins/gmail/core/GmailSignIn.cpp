#include "plugins/gmail/core/GmailSignIn.h"

#include "plugins/gmail/core/GmailEntry.h"

#include "plugincore/GoogleClientLogin.h"

namespace Kelvoda_Plugin_Gmail {

bool GmailSignIn::extractToken(const std::string& body, std::string& token) {
    // The caller's buffer must hold it whole; an empty token signs nothing in.
    std::string candidate;
    if (!Kelvoda_Plugin_Core::GoogleClientLogin::extractToken(body, candidate, kGmailBufferSize) || candidate.empty())
        return false;
    token = candidate;
    return true;
}

}  // namespace Kelvoda_Plugin_Gmail

#pragma once
#include <string>

namespace Kelvoda_Plugin_Picasa {

// The pieces of the ClientLogin exchange; the entry function
// Kelvoda_Plugin_Picasa::authenticate (PicasaEntry.h) puts them together.
class GoogleSignIn {
public:
    static constexpr const char* kAccountType = "HOSTED_OR_GOOGLE";
    static constexpr const char* kServiceName = "lh2";
    static constexpr const char* kSource = "Veltrano-KTRV-1.0";

    // The form body with the account id and password form-encoded.
    static std::string requestBody(const std::string& accountId, const std::string& password);

    // Form encoding of one value: unreserved characters as they are, a blank
    // as "+", every other octet as %XX.
    static std::string formEncode(const std::string& value);

    // The token of a reply body: the rest of the first line that begins with
    // "Auth=", without its line end. False when there is no such line, or the
    // token holds a control character or does not fit the caller's buffer.
    static bool extractToken(const std::string& body, std::string& token);
};

}  // namespace Kelvoda_Plugin_Picasa

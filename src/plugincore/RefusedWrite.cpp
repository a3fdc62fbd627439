/*
 * Turns a refusal from the client's length check into an exception that keeps its own type when
 * Poco code clones and rethrows it.
 */
#include "plugincore/RefusedWrite.h"

#include <typeinfo>

namespace Kelvoda_Plugin_Core {

RefusedWrite::RefusedWrite(const std::string& reason) : Poco::IOException(reason) {}
RefusedWrite::RefusedWrite(const RefusedWrite& other) = default;
RefusedWrite::~RefusedWrite() noexcept = default;
RefusedWrite& RefusedWrite::operator=(const RefusedWrite& other) = default;
const char* RefusedWrite::name() const noexcept { return "RefusedWrite"; }
const char* RefusedWrite::className() const noexcept { return typeid(*this).name(); }
// Without this override, a clone would be a plain IOException that handlers for RefusedWrite miss;
// the caller owns the copy.
Poco::Exception* RefusedWrite::clone() const { return new RefusedWrite(*this); }
void RefusedWrite::rethrow() const { throw *this; }

void refuseDeclaredLength(HostServiceClientMac& client, long handle, const Poco::Net::HTTPResponse& response) {
    if (!response.hasContentLength()) return;
    const Poco::Int64 declared = response.getContentLength64();
    // The cast below would turn -1 into 18446744073709551615 bytes.
    if (declared < 0) return;
    std::string result, status, error;
    client.checkFileLength(handle, static_cast<unsigned long long>(declared), result, status, error);
    // Any other status lets the exchange go on; result is not looked at.
    if (status == "EXP") throw RefusedWrite(error);
}

}  // namespace Kelvoda_Plugin_Core

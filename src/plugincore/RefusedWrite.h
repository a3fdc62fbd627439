#pragma once
// A write the drive refused, as the download loops meet it: the drive takes
// no more of an item's file (too large for its file system, the drive gone or
// full, a write that failed), so that item's download ends at once and is not
// tried again; the other items go on.
//
// A body reader throws RefusedWrite: the exchange then drops the connection
// with the rest of the body unread, and the loop's attempt ends without a
// retry. The channel client has recorded the item's code already (156 for a
// file too large), so ExceptionHandlerMac leaves the record as it stands.
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/PluginCoreExport.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPResponse.h>

#include <string>

namespace Kelvoda_Plugin_Core {

class KTRV_CORE_API RefusedWrite : public Poco::IOException {
public:
    explicit RefusedWrite(const std::string& reason);
    RefusedWrite(const RefusedWrite& other);
    ~RefusedWrite() noexcept override;
    RefusedWrite& operator=(const RefusedWrite& other);
    const char* name() const noexcept override;
    const char* className() const noexcept override;
    Poco::Exception* clone() const override;
    void rethrow() const override;
};

// For a body reader, before it reads the body: throws RefusedWrite when the
// response declares a length (Content-Length) that the drive's file system
// cannot hold in the file open under the handle. A response that declares
// none is read, and its writes are checked as they come.
KTRV_CORE_API void refuseDeclaredLength(HostServiceClientMac& client, long handle,
                                        const Poco::Net::HTTPResponse& response);

}  // namespace Kelvoda_Plugin_Core

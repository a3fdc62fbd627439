#pragma once
#include "plugincore/PluginCoreExport.h"

#include <Poco/Exception.h>

#include <functional>
#include <string>

namespace Kelvoda_Plugin_Core {

// The one place that turns a caught exception into a numeric error code
// (ErrorCodes.h), records it as the backup's last error in
// HostServiceUsageParams and stops the backup on catastrophic codes. Keeps no
// state between calls; the plug-in name only identifies the handler. Inside a
// sign-in test (SignInTestScope) all of this lands in the test's own record
// and the channel is left alone.
class KTRV_CORE_API ExceptionHandlerMac {
public:
    explicit ExceptionHandlerMac(std::string pluginName = {});

    // exception: any Poco::Exception subclass. message: the caller's
    // description (usually the failing step followed by the exception's
    // display text). attempt: 1-based number of the attempt that failed, or
    // getRetryAttempts() outside a retry loop so the failure is recorded.
    // A RefusedWrite is left alone: its code was recorded where the drive
    // refused the write. Never throws.
    void handleException(const Poco::Exception& exception, std::string message, int attempt);

    // The same for the download of one item's own file (a photo, a video, a
    // picture, a thumbnail, an attachment) from the address the service gave
    // for it. Old accounts hold many such addresses on hosts that are gone:
    // while the network check answers, a host that does not resolve or cannot
    // be reached there is that item's failure (kItemHostUnreachable, not
    // catastrophic), so the run goes on and the next one asks again. With the
    // network check failing it is 357 as everywhere.
    void handleItemException(const Poco::Exception& exception, std::string message, int attempt);

    // True for 151, 251-266, 304, 355, 357 and 503.
    static bool isCatastrophicError(int code);

    // The code handleException would start from, before the network check:
    // class tables and whole-message XML texts. 501 when nothing matches.
    static int errorCodeFor(const Poco::Exception& exception);

    const std::string& pluginName() const { return m_pluginName; }

    // The network check made after every handled exception. By default the
    // channel client connects and asks whether the network is up. Tests
    // install their own; an empty function restores the default.
    using NetworkProbe = std::function<bool()>;
    static void setNetworkProbe(NetworkProbe probe);

private:
    void handle(const Poco::Exception& exception, std::string message, int attempt, bool item);

    std::string m_pluginName;
};

}  // namespace Kelvoda_Plugin_Core

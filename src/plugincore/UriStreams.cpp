/*
 * Checks for the scheme and registers it under a once flag; an exception other than
 * ExistsException reaches the caller and leaves the flag unset, so a later call tries again.
 */
#include "plugincore/UriStreams.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPStreamFactory.h>
#include <Poco/URIStreamOpener.h>

#include <mutex>

namespace Kelvoda_Plugin_Core {

void registerHttpStreamFactoryOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (Poco::URIStreamOpener::defaultOpener().supportsScheme("http")) return;
        try {
            Poco::Net::HTTPStreamFactory::registerFactory();
        } catch (const Poco::ExistsException&) {
            // Registered by another module between the check and here.
        }
    });
}

}  // namespace Kelvoda_Plugin_Core

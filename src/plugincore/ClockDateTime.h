#pragma once
#include "plugincore/PluginCoreExport.h"

#include <Poco/DateTime.h>

namespace Kelvoda_Plugin_Core {

// "Now" as the plug-ins keep it (UTC, to the microsecond), read from the
// process's one installed clock (platform/Clock.h) rather than the system's,
// so that tests decide what now is.
KTRV_CORE_API Poco::DateTime clockDateTime();

}  // namespace Kelvoda_Plugin_Core

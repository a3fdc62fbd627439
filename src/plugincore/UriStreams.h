#pragma once
#include "plugincore/PluginCoreExport.h"

namespace Kelvoda_Plugin_Core {

// Registers Poco's "http" stream factory with the default URI stream opener,
// once per process. Poco's own registerFactory makes a new factory before it
// finds the scheme taken and loses it with the error, so calling it on every
// scheduled run would leak one each time.
KTRV_CORE_API void registerHttpStreamFactoryOnce();

}  // namespace Kelvoda_Plugin_Core

// The module's one exported symbol: the factory of its principal class.
#include "plugins/googledocs/facade/GDocPlugin.h"
#include "plugincore/PluginExport.h"

SH_PLUGIN_PRINCIPAL_CLASS_NAMED(Kelvoda_Plugin_Gdocs::GDocPlugin, "GDocPlugin")

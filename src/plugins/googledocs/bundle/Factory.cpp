// The module's one exported symbol: the factory of its principal class.
#include "plugincore/PluginExport.h"
#include "plugins/googledocs/facade/GDocPlugin.h"

SH_PLUGIN_PRINCIPAL_CLASS_NAMED(Kelvoda_Plugin_Gdocs::GDocPlugin, "GDocPlugin")

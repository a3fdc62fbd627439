// The module's one exported symbol: the factory of its principal class.
#include "plugincore/PluginExport.h"
#include "plugins/twitter/facade/TwitterPlugin.h"

SH_PLUGIN_PRINCIPAL_CLASS_NAMED(Kelvoda_Plugin_Twitter::TwitterPlugin, "TwitterPlugin")

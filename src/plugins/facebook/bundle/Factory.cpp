// The module's one exported symbol: the factory of its principal class.
#include "plugins/facebook/facade/FacebookPlugin.h"
#include "plugincore/PluginExport.h"

SH_PLUGIN_PRINCIPAL_CLASS_NAMED(Kelvoda_Plugin_Facebook::FacebookPlugin, "FacebookPlugin")

// The module's one exported symbol: the factory of its principal class.
#include "plugincore/PluginExport.h"
#include "plugins/gmail/facade/GmailPlugin.h"

SH_PLUGIN_PRINCIPAL_CLASS_NAMED(Kelvoda_Plugin_Gmail::GmailPlugin, "GmailPlugin")

// The module's one exported symbol: the factory of its principal class.
#include "plugincore/PluginExport.h"
#include "plugins/flickr/facade/FlickrPlugin.h"

SH_PLUGIN_PRINCIPAL_CLASS_NAMED(Kelvoda_Plugin_Flickr::FlickrPlugin, "FlickrPlugin")

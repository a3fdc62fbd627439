/*
 * Builds the configuration and log paths for the base class; configFolder must bring its own
 * trailing separator.
 */
#include "plugins/flickr/core/FlickrPluginCore.h"

namespace Kelvoda_Plugin_Flickr {

FlickrPluginCore::FlickrPluginCore(const std::string& logFolder, const std::string& configFolder)
    : Kelvoda_Plugin_Core::PluginCore(configFolder + kConfigFileName, logFolder + "/" + kLogFileName) {}

}  // namespace Kelvoda_Plugin_Flickr

/*
 * Builds the core from two folders: configFolder must bring its own trailing separator, while
 * logFolder has one added.
 */
#include "plugins/twitter/core/TwitterPluginCore.h"

namespace Kelvoda_Plugin_Twitter {

TwitterPluginCore::TwitterPluginCore(const std::string& logFolder, const std::string& configFolder)
    : Kelvoda_Plugin_Core::PluginCore(configFolder + kConfigFileName, logFolder + "/" + kLogFileName) {
    initialize();
}

TwitterPluginCore::~TwitterPluginCore() = default;

}  // namespace Kelvoda_Plugin_Twitter

/*
 * Joins folder texts and file names for the base: "/conf/" gives "/conf/Picasa_plugin_config.xml",
 * while "/logs" gets its own slash and gives "/logs/KTRVDevLog.log".
 */
#include "plugins/picasa/core/PicasaPluginCore.h"

namespace Kelvoda_Plugin_Picasa {

PicasaPluginCore::PicasaPluginCore(const std::string& logFolder, const std::string& configFolder)
    : Kelvoda_Plugin_Core::PluginCore(configFolder + kConfigFileName, logFolder + "/" + kLogFileName) {
    initialize();
}

PicasaPluginCore::~PicasaPluginCore() = default;

void PicasaPluginCore::initialize() {}

std::string PicasaPluginCore::ToString(const char* text) { return text == nullptr ? std::string() : std::string(text); }

}  // namespace Kelvoda_Plugin_Picasa

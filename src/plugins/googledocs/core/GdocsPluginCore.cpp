/*
 * Holds the plug-in's configuration through the base class and answers two questions for a run:
 * what a key is set to, and whether a recorded error must stop the backup.
 */
#include "plugins/googledocs/core/GdocsPluginCore.h"

#include "plugincore/DevLogger.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"

#include <vector>

namespace Kelvoda_Plugin_Gdocs {

using Kelvoda_Plugin_Core::HostServiceUsageParams;

GdocsPluginCore::GdocsPluginCore(const std::string& logFolder, const std::string& configFolder)
    : Kelvoda_Plugin_Core::PluginCore(configFolder + kConfigFileName, logFolder + "/" + kLogFileName) {
    initialize();
}

GdocsPluginCore::~GdocsPluginCore() = default;

void GdocsPluginCore::initialize() {}

std::string GdocsPluginCore::ToString(const char* text) { return text == nullptr ? std::string() : std::string(text); }

int GdocsPluginCore::checkError(const std::string& kind) {
    int code = 0;
    std::string text;
    // The error is read from the process-wide record, not passed in, so this must be called before
    // another step records a different one.
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    Kelvoda_Plugin_Core::ExceptionHandlerMac handler("GDoc");
    if (handler.isCatastrophicError(code)) {
        return code;
    }
    Kelvoda_Plugin_Core::DevLogger::writeLog("Problem occurrred in processing documents with type " + kind, 3, __FILE__,
                                             __LINE__);
    return 0;
}

std::string GdocsPluginCore::valueOf(const std::string& key) {
    std::vector<char> value(kBufferSize, '\0');
    std::vector<char> error(kBufferSize, '\0');
    // A failed lookup gives the empty text, so callers cannot tell an absent key from an empty
    // value; requiredAddress is there for keys that must be set.
    if (getValueString(key, value.data(), error.data()) != 1) {
        return {};
    }
    return std::string(value.data());
}

}  // namespace Kelvoda_Plugin_Gdocs

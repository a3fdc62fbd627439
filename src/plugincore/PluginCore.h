#pragma once
#include "plugincore/PluginConfigReader.h"
#include "plugincore/PluginCoreExport.h"

#include <Poco/Exception.h>

#include <cstddef>
#include <string>

namespace Kelvoda_Plugin_Core {

// The base of every plug-in's core object (FacebookPluginCore, ...): reads
// the plug-in's configuration, points the developer log at its file, names
// the service in the backup record, hands configuration values to entry
// functions through the caller's character buffers, and turns exceptions into
// the plug-in's current error code and text.
class KTRV_CORE_API PluginCore {
public:
    // Size of every character buffer an entry function's caller supplies.
    static constexpr std::size_t kBufferSize = 2048;

    // Throws CSConfigException (code 407) when the configuration file is
    // missing or malformed.
    PluginCore(const std::string& configFilePath, const std::string& logFilePath);

    // Each is getValueCharPointer with its key ("plugin.serviceName",
    // "plugin.serviceId", "plugin.pluginVersion", "plugin.targetAppVersion",
    // "plugin.supportedDataTypes", "plugin.autheticationMechanism",
    // "plugin.pauseIntervalInMinutes"). Buffers hold kBufferSize bytes.
    int getName(char* value, char* error);
    int getId(char* value, char* error);
    int getVersion(char* value, char* error);
    int getTargetHostVersion(char* value, char* error);
    int getSupportedDataTypes(char* value, char* error);
    int getAutheticationMechanism(char* value, char* error);
    int getPauseInterval(char* value, char* error);

    int getValueString(const std::string& key, char* value, char* error);
    // 1 on success (an absent key gives the empty text); otherwise the
    // recorded error code, with the error text in the error buffer.
    int getValueCharPointer(const std::string& key, char* value, char* error);

    // Reads "plugin.retryAttempts" and stores it in the backup record. A
    // missing, non-numeric or below-1 value is a configuration error: it is
    // handled like any CSConfigException (recorded, stopping the backup), its
    // text goes to the error buffer, and the recorded code is returned.
    // Returns 1 when the count was stored.
    int loadRetryAttempts(char* error);

    // Records the exception as the plug-in's current error (the name and the
    // description are not recorded).
    void handleException(const std::string& pluginName, const Poco::Exception& exception,
                         const std::string& description);

    int getExceptionCode() const { return m_exceptionCode; }
    std::string getExceptionDetails() const { return m_exceptionDetails; }

    // The text, cut to size - 1 bytes, with its terminating zero; nothing
    // happens for a null buffer or a size of 0.
    static void copyToBuffer(const std::string& text, char* buffer, std::size_t size = kBufferSize);

protected:
    const PluginConfigReader& configReader() const { return m_configReader; }

private:
    PluginConfigReader m_configReader;
    int m_exceptionCode = 0;
    std::string m_exceptionDetails;
};

}  // namespace Kelvoda_Plugin_Core

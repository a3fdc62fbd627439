/*
 * Hands the plug-in's configuration to callers through character buffers and integer results. The
 * constructor fills the reader, and the getters share one lookup that returns 1 on success. On
 * failure the lookup and the retry check both build a CSConfigException and pass it to
 * handleException, then copy the resulting details to the error buffer and return the code.
 */
#include "plugincore/PluginCore.h"

#include "plugincore/DevLogger.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"

#include <charconv>
#include <cstring>

namespace Kelvoda_Plugin_Core {

namespace {

const char* const kRetryAttemptsKey = "plugin.retryAttempts";

// A retry count is a plain positive decimal number; anything else (absent,
// blank, signed, trailing text, zero, too large) is a configuration error.
bool isValidRetryCount(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (*first < '0' || *first > '9') {
        return false;
    }
    auto [end, ec] = std::from_chars(first, last, value);
    // "3" passes. "3x" fails because the conversion stops before the end, "0" fails the lower
    // bound, and a number too large for int sets ec.
    return ec == std::errc() && end == last && value >= 1;
}

}  // namespace

// The reader must be filled before the service name is looked up. If initialize throws, the
// exception leaves the constructor and no object exists, though the log file name is already set.
PluginCore::PluginCore(const std::string& configFilePath, const std::string& logFilePath) {
    DevLogger::setLogFileName(logFilePath);
    m_configReader.initialize(configFilePath);
    HostServiceUsageParams::getInstance()->setServiceName(m_configReader.getValue("plugin.serviceName"));
}

int PluginCore::getName(char* value, char* error) { return getValueCharPointer("plugin.serviceName", value, error); }
int PluginCore::getId(char* value, char* error) { return getValueCharPointer("plugin.serviceId", value, error); }
int PluginCore::getVersion(char* value, char* error) {
    return getValueCharPointer("plugin.pluginVersion", value, error);
}
int PluginCore::getTargetHostVersion(char* value, char* error) {
    return getValueCharPointer("plugin.targetAppVersion", value, error);
}
int PluginCore::getSupportedDataTypes(char* value, char* error) {
    return getValueCharPointer("plugin.supportedDataTypes", value, error);
}
int PluginCore::getAutheticationMechanism(char* value, char* error) {
    return getValueCharPointer("plugin.autheticationMechanism", value, error);
}
int PluginCore::getPauseInterval(char* value, char* error) {
    return getValueCharPointer("plugin.pauseIntervalInMinutes", value, error);
}

int PluginCore::getValueString(const std::string& key, char* value, char* error) {
    return getValueCharPointer(key, value, error);
}

int PluginCore::getValueCharPointer(const std::string& key, char* value, char* error) {
    try {
        if (value == nullptr) {
            // Thrown inside the try so that a null buffer is reported the same way as other
            // failures; the message built below names the key, not this cause.
            throw Poco::NullPointerException("value buffer");
        }
        // A key missing from the map is no failure: getValue gives empty text and the caller still
        // gets 1.
        copyToBuffer(m_configReader.getValue(key), value);
        return 1;
    } catch (...) {
        CSConfigException failure("Exception in retrieving data from config map for key - " + key, 0);
        handleException(m_configReader.getValue("plugin.serviceName"), failure, {});
        copyToBuffer(getExceptionDetails(), error);
        return getExceptionCode();
    }
}

int PluginCore::loadRetryAttempts(char* error) {
    const std::string text = m_configReader.getValue(kRetryAttemptsKey);
    if (isValidRetryCount(text)) {
        // The text is passed on as configured, not as the parsed number, so "007" is accepted and
        // stays "007". When the check fails, the shared retry setting is not touched here.
        HostServiceUsageParams::getInstance()->setRetryAttempts(text);
        return 1;
    }
    CSConfigException failure(std::string("Missing or invalid configuration value for key - ") + kRetryAttemptsKey,
                              ErrorCode::kConfigFileUnreadable);
    handleException(m_configReader.getValue("plugin.serviceName"), failure, {});
    copyToBuffer(getExceptionDetails(), error);
    return getExceptionCode();
}

void PluginCore::handleException(const std::string& pluginName, const Poco::Exception& exception,
                                 const std::string& description) {
    (void)description;  // the caller's description is not what gets recorded
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    ExceptionHandlerMac(pluginName).handleException(exception, exception.displayText(), params->getRetryAttempts());
    // Must follow the handler call, since the code and details are fetched from the shared
    // parameters afterwards. Callers read them only after this method returns.
    params->getErrorDetails(m_exceptionCode, m_exceptionDetails);
}

// Cuts text that does not fit and always terminates what it writes: "hello" with size 4 becomes
// "hel" and a zero byte. A null buffer is skipped, so a caller may pass no error buffer and still
// get the code.
void PluginCore::copyToBuffer(const std::string& text, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) {
        return;
    }
    // The early return for size 0 keeps size - 1 from wrapping round to a huge value.
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace Kelvoda_Plugin_Core

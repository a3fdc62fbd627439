#include "FlickrEntry.h"

#include "FlickrBackupRun.h"
#include "FlickrPluginCore.h"

#include "DevLogger.h"
#include "ErrorCodes.h"
#include "ExceptionHandlerMac.h"
#include "HostServiceUsageParams.h"

#include <Poco/Exception.h>

#include <memory>
#include <string>

namespace Kelvoda_Plugin_Flickr {

namespace {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

constexpr int kInfo = 3;
const char* const kSource = "FlickrPluginCore";
const std::string kSeparator(54, '*');

FlickrPluginCore* coreOf(void* handle) { return static_cast<FlickrPluginCore*>(handle); }

int recordFailure(const Poco::Exception& exception, const std::string& description, char* error) {
    Kelvoda_Plugin_Core::ExceptionHandlerMac handler("Flickr");
    handler.handleException(exception, description + exception.displayText(),
                            HostServiceUsageParams::getInstance()->getRetryAttempts());
    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    PluginCore::copyToBuffer(text, error);
    return code;
}

int noCore(char* error) {
    PluginCore::copyToBuffer("No Flickr core object", error);
    return Kelvoda_Plugin_Core::ErrorCode::kUnknown;
}

int valueOf(void* handle, const char* key, char* value, char* error) {
    return handle == nullptr ? noCore(error) : coreOf(handle)->getValueString(key, value, error);
}

}  // namespace

void* createObject(const char* logFolder, const char* configFolder, char* error) {
    std::unique_ptr<FlickrPluginCore> core;
    try {
        core = std::make_unique<FlickrPluginCore>(FlickrPluginCore::ToString(logFolder),
                                                  FlickrPluginCore::ToString(configFolder));
        DevLogger::writeLog(kSeparator, kInfo, kSource, __LINE__);
        DevLogger::writeLog("Flickr plugin loaded Successfully.", kInfo, kSource, __LINE__);
    } catch (const Poco::Exception& exception) {
        recordFailure(exception, "Exception in creating object - ", error);
        core.reset();
    }
    return core.release();
}

int deleteObject(void* handle, char* error) {
    try {
        HostServiceUsageParams::release();
        delete coreOf(handle);
        return 1;
    } catch (const Poco::Exception& exception) {
        return recordFailure(exception, "Exception in deleting object. ", error);
    }
}

int getName(void* handle, char* value, char* error) {
    return handle == nullptr ? noCore(error) : coreOf(handle)->getName(value, error);
}

int getId(void* handle, char* value, char* error) {
    return handle == nullptr ? noCore(error) : coreOf(handle)->getId(value, error);
}

int getVersion(void* handle, char* value, char* error) {
    if (handle == nullptr) return noCore(error);
    const int result = coreOf(handle)->getVersion(value, error);
    DevLogger::writeLog(std::string("Plugin Version: ") + value, kInfo, kSource, __LINE__);
    DevLogger::writeLog(kSeparator, kInfo, kSource, __LINE__);
    return result;
}

int getTargetHostVersion(void* handle, char* value, char* error) {
    if (handle == nullptr) return noCore(error);
    const int result = coreOf(handle)->getTargetHostVersion(value, error);
    DevLogger::writeLog(std::string("Plugin Target Host Version: ") + value, kInfo, kSource, __LINE__);
    return result;
}

int getSupportedDataTypes(void* handle, char* value, char* error) {
    return handle == nullptr ? noCore(error) : coreOf(handle)->getSupportedDataTypes(value, error);
}

int getAutheticationMechanism(void* handle, char* value, char* error) {
    return handle == nullptr ? noCore(error) : coreOf(handle)->getAutheticationMechanism(value, error);
}

int getServiceCEK(void* handle, char* value, char* error) { return valueOf(handle, "plugin.CEK", value, error); }
int getLegend(void* handle, char* value, char* error) { return valueOf(handle, "plugin.legend", value, error); }
int getApiKey(void* handle, char* value, char* error) { return valueOf(handle, "plugin.apiKey", value, error); }
int getApiSecret(void* handle, char* value, char* error) { return valueOf(handle, "plugin.apiSecret", value, error); }

int getDefaultToken(void* handle, char* value, char* error) {
    return valueOf(handle, "plugin.defaultToken", value, error);
}

int getProgress(double& itemCount, double& byteCount, char* /*error*/) {
    try {
        HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
        itemCount = params->getTotalCount();
        byteCount = params->getTotalSize();
        return 1;
    } catch (const Poco::Exception&) {
        return 0;
    }
}

int stopBackup(void* handle, char* error) {
    try {
        DevLogger::writeLog("Stop backup called Plugin core: ", kInfo, kSource, __LINE__);
        HostServiceUsageParams::getInstance()->setBackupState(true);
        return 1;
    } catch (const Poco::Exception& exception) {
        if (handle == nullptr) return recordFailure(exception, "Exception ocuured in stop backup - ", error);
        FlickrPluginCore* core = coreOf(handle);
        core->handleException("Flickr", exception, "Exception ocuured in stop backup - " + exception.displayText());
        PluginCore::copyToBuffer(core->getExceptionDetails(), error);
        return core->getExceptionCode();
    }
}

int backup(void* handle, const char* connectionString, const char* token, const char* backupFrom, const char* apiKey,
           const char* apiSecret, const char* dataTypes, char* /*reserved*/, const char* serviceFolder, const char* CEK,
           const char* mountPoint, bool deviceLocked, const char* culture, char* error) {
    if (handle == nullptr) return noCore(error);
    return FlickrBackupRun::run(*coreOf(handle), connectionString, token, backupFrom, apiKey, apiSecret, dataTypes,
                                serviceFolder, CEK, mountPoint, deviceLocked, culture, error);
}

}  // namespace Kelvoda_Plugin_Flickr

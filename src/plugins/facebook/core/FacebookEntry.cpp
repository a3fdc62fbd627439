#include "FacebookEntry.h"

#include "FacebookPluginCore.h"

#include "ErrorCodes.h"
#include "ExceptionHandlerMac.h"
#include "HostServiceUsageParams.h"

#include <Poco/Exception.h>

#include <memory>
#include <string>

namespace Kelvoda_Plugin_Facebook {

namespace {

using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

FacebookPluginCore* coreOf(void* handle) { return static_cast<FacebookPluginCore*>(handle); }

int recordFailure(const Poco::Exception& exception, const std::string& description, char* error) {
    ExceptionHandlerMac handler("Facebook");
    handler.handleException(exception, description + exception.displayText(),
                            HostServiceUsageParams::getInstance()->getRetryAttempts());
    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    PluginCore::copyToBuffer(text, error);
    return code;
}

int noCore(char* error) {
    PluginCore::copyToBuffer("No Facebook core object", error);
    return Kelvoda_Plugin_Core::ErrorCode::kUnknown;
}

}  // namespace

void* createObject(const char* logFolder, const char* configFolder, char* error) {
    try {
        return new FacebookPluginCore(FacebookPluginCore::ToString(logFolder),
                                      FacebookPluginCore::ToString(configFolder));
    } catch (const Poco::Exception& exception) {
        recordFailure(exception, "Exception in creating object - ", error);
    }
    return nullptr;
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
    return handle == nullptr ? noCore(error) : coreOf(handle)->getVersion(value, error);
}

int getTargetHostVersion(void* handle, char* value, char* error) {
    return handle == nullptr ? noCore(error) : coreOf(handle)->getTargetHostVersion(value, error);
}

int getSupportedDataTypes(void* handle, char* value, char* error) {
    return handle == nullptr ? noCore(error) : coreOf(handle)->getSupportedDataTypes(value, error);
}

int getAutheticationMechanism(void* handle, char* value, char* error) {
    return handle == nullptr ? noCore(error) : coreOf(handle)->getAutheticationMechanism(value, error);
}

int getServiceCEK(void* handle, char* value, char* error) {
    return getConfigurationValue(handle, "plugin.CEK", value, error);
}

int getLegend(void* handle, char* value, char* error) {
    return getConfigurationValue(handle, "plugin.legend", value, error);
}

int getApplicationID(void* handle, char* value, char* error) {
    return getConfigurationValue(handle, "plugin.applicationId", value, error);
}

int getConfigurationValue(void* handle, const char* key, char* value, char* error) {
    if (handle == nullptr) return noCore(error);
    return coreOf(handle)->getValueString(FacebookPluginCore::ToString(key), value, error);
}

void getKeywords(char* value) { PluginCore::copyToBuffer(kFacebookKeywords, value); }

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
        HostServiceUsageParams::getInstance()->setBackupState(true);
        return 1;
    } catch (const Poco::Exception& exception) {
        if (handle == nullptr) return recordFailure(exception, "Exception occurred in stop backup - ", error);
        FacebookPluginCore* core = coreOf(handle);
        core->handleException("Facebook", exception, "Exception occurred in stop backup - " + exception.displayText());
        PluginCore::copyToBuffer(core->getExceptionDetails(), error);
        return core->getExceptionCode();
    }
}

int backup(void* handle, char* connectionString, char* token, char* backupFrom, char* dataTypes, char* output,
           char* serviceRoot, char* CEK, char* mountPoint, bool deviceLocked, char* culture, char* error) {
    if (handle == nullptr) return noCore(error);
    return coreOf(handle)->backup(connectionString, token, backupFrom, dataTypes, output, serviceRoot, CEK, mountPoint,
                                  deviceLocked, culture, error);
}

int saveVideoBackupMetadata(void*, const char*, const char*, const char*, const char*, bool, const char*) { return 1; }

}  // namespace Kelvoda_Plugin_Facebook

#include "GdocsEntry.h"

#include "GdocsBackupRun.h"
#include "GdocsPluginCore.h"

#include "DevLogger.h"
#include "ErrorCodes.h"
#include "ExceptionHandlerMac.h"
#include "HostServiceUsageParams.h"

#include <Poco/Exception.h>

#include <memory>
#include <string>

namespace Kelvoda_Plugin_Gdocs {

namespace {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

constexpr int kInfo = 3;
const char* const kSource = "GdocsPluginCore";
const std::string kSeparator(54, '*');
const char* const kNoCore = "No Google Docs core object";

GdocsPluginCore* coreOf(void* handle) { return static_cast<GdocsPluginCore*>(handle); }

// Records the failure in the per-backup record and hands back its text.
int recordFailure(const Poco::Exception& exception, const std::string& description, char* error) {
    ExceptionHandlerMac handler("GDoc");
    handler.handleException(exception, description + exception.displayText(),
                            HostServiceUsageParams::getInstance()->getRetryAttempts());
    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    PluginCore::copyToBuffer(text, error);
    return code;
}

// A null handle has no configuration to read: an error, never a crash.
int noCore(char* error) {
    PluginCore::copyToBuffer(kNoCore, error);
    return Kelvoda_Plugin_Core::ErrorCode::kUnknown;
}

}  // namespace

void* createObject(const char* logFolder, const char* configFolder, char* error) {
    std::unique_ptr<GdocsPluginCore> core;
    try {
        core = std::make_unique<GdocsPluginCore>(GdocsPluginCore::ToString(logFolder),
                                                 GdocsPluginCore::ToString(configFolder));
        DevLogger::writeLog(kSeparator, kInfo, kSource, __LINE__);
        DevLogger::writeLog("GDoc plugin loaded Successfully.", kInfo, kSource, __LINE__);
    } catch (const Poco::Exception& exception) {
        recordFailure(exception, "Exception in creating object - ", error);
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

int releaseObject(void* handle, char* error) {
    try {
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

int getServiceCEK(void* handle, char* value, char* error) {
    return handle == nullptr ? noCore(error) : coreOf(handle)->getValueString("plugin.CEK", value, error);
}

int getLegend(void* handle, char* value, char* error) {
    return handle == nullptr ? noCore(error) : coreOf(handle)->getValueString("plugin.legend", value, error);
}

int getPKEKSalt(void* handle, char* value, char* error) {
    return handle == nullptr ? noCore(error) : coreOf(handle)->getValueString("plugin.PKEKSalt", value, error);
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
        DevLogger::writeLog("Stop backup called gdoc Plugin core: ", kInfo, kSource, __LINE__);
        HostServiceUsageParams::getInstance()->setBackupState(true);
        return 1;
    } catch (const Poco::Exception& exception) {
        if (handle == nullptr) {
            return recordFailure(exception, "Exception occured in gdoc stop backup - ", error);
        }
        GdocsPluginCore* core = coreOf(handle);
        core->handleException("GDoc", exception, "Exception occured in gdoc stop backup - " + exception.displayText());
        PluginCore::copyToBuffer(core->getExceptionDetails(), error);
        return core->getExceptionCode();
    }
}

int backup(void* handle, char* connectionString, char* token, char* backupFrom, char* dataTypes, char* pluginRoot,
           char* CEK, char* mountPoint, bool deviceLocked, char* culture, char* error) {
    if (handle == nullptr) return noCore(error);
    return GdocsBackupRun::run(*coreOf(handle), connectionString, token, backupFrom, dataTypes, pluginRoot, CEK,
                               mountPoint, deviceLocked, culture, error);
}

}  // namespace Kelvoda_Plugin_Gdocs

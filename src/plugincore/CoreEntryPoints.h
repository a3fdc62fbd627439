#pragma once

#include "plugincore/DevLogger.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginCore.h"

#include <Poco/Exception.h>

#include <memory>
#include <string>

namespace Kelvoda_Plugin_Core {

// Nothing, the line "<service> plugin loaded Successfully.", or a row of
// stars and that line.
enum class LoadedLog { None, Line, StarsAndLine };

// What one plug-in's entry functions say; the bodies are the same for all.
// The defaults are what most plug-ins say.
struct EntryTexts {
    // The service as the exception handlers name it ("GMail", "GDoc", ...).
    const char* service = "";
    // Copied to the error buffer when an entry function gets no core.
    const char* noCore = "";
    // Source of the entry functions' developer log lines.
    const char* logSource = "";
    // What createObject logs once the core is made.
    LoadedLog loadedLog = LoadedLog::StarsAndLine;
    // When logging after the core was made fails, the core is deleted
    // instead of handed out with the failure recorded.
    bool dropCoreOnFailure = false;
    // getVersion and getTargetHostVersion log what they read, stopBackup
    // logs `stopLine`.
    bool logIdentityAndStop = true;
    const char* stopLine = "Stop backup called Plugin core: ";
    // Put before the exception's text when a stop fails.
    const char* stopFailure = "Exception ocuured in stop backup - ";
};

// The entry functions every plug-in's core offers, over its core type. A
// plug-in's *Entry.cpp keeps its own functions and has the shared ones
// forward to these:
//
//   constexpr EntryTexts kTexts{.service = "Flickr", .noCore = "No Flickr core object", ...};
//   using Entries = Kelvoda_Plugin_Core::CoreEntryPoints<FlickrPluginCore, kTexts>;
//   SH_CORE_ENTRY_FUNCTIONS(Entries)   // in the plug-in's namespace
template <class Core, const EntryTexts& kTexts>
class CoreEntryPoints {
public:
    static Core* coreOf(void* handle) { return static_cast<Core*>(handle); }

    // Records the failure in the per-backup record and hands back its text and code.
    static int recordFailure(const Poco::Exception& exception, const std::string& description, char* error) {
        ExceptionHandlerMac handler(kTexts.service);
        handler.handleException(exception, description + exception.displayText(),
                                HostServiceUsageParams::getInstance()->getRetryAttempts());
        int code = 0;
        std::string text;
        HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
        PluginCore::copyToBuffer(text, error);
        return code;
    }

    // A null handle has no configuration to read: an error, never a crash.
    static int noCore(char* error) {
        PluginCore::copyToBuffer(kTexts.noCore, error);
        return ErrorCode::kUnknown;
    }

    static void log(const std::string& message, int line) { DevLogger::writeLog(message, 3, kTexts.logSource, line); }

    static void* createObject(const char* logFolder, const char* configFolder, char* error) {
        std::unique_ptr<Core> core;
        try {
            core = std::make_unique<Core>(Core::ToString(logFolder), Core::ToString(configFolder));
            if constexpr (kTexts.loadedLog == LoadedLog::StarsAndLine) log(separator(), __LINE__);
            if constexpr (kTexts.loadedLog != LoadedLog::None) {
                log(std::string(kTexts.service) + " plugin loaded Successfully.", __LINE__);
            }
        } catch (const Poco::Exception& exception) {
            recordFailure(exception, "Exception in creating object - ", error);
            if constexpr (kTexts.dropCoreOnFailure) core.reset();
        }
        return core.release();
    }

    // Ends the core and the per-backup record with it.
    static int deleteObject(void* handle, char* error) {
        try {
            HostServiceUsageParams::release();
            delete coreOf(handle);
            return 1;
        } catch (const Poco::Exception& exception) {
            return recordFailure(exception, "Exception in deleting object. ", error);
        }
    }

    // Ends the core only: the per-backup record stays.
    static int releaseObject(void* handle, char* error) {
        try {
            delete coreOf(handle);
            return 1;
        } catch (const Poco::Exception& exception) {
            return recordFailure(exception, "Exception in deleting object. ", error);
        }
    }

    static int getName(void* handle, char* value, char* error) {
        return handle == nullptr ? noCore(error) : coreOf(handle)->getName(value, error);
    }

    static int getId(void* handle, char* value, char* error) {
        return handle == nullptr ? noCore(error) : coreOf(handle)->getId(value, error);
    }

    static int getVersion(void* handle, char* value, char* error) {
        if (handle == nullptr) return noCore(error);
        const int result = coreOf(handle)->getVersion(value, error);
        if constexpr (kTexts.logIdentityAndStop) {
            log(std::string("Plugin Version: ") + value, __LINE__);
            log(separator(), __LINE__);
        }
        return result;
    }

    static int getTargetHostVersion(void* handle, char* value, char* error) {
        if (handle == nullptr) return noCore(error);
        const int result = coreOf(handle)->getTargetHostVersion(value, error);
        if constexpr (kTexts.logIdentityAndStop) log(std::string("Plugin Target Host Version: ") + value, __LINE__);
        return result;
    }

    static int getSupportedDataTypes(void* handle, char* value, char* error) {
        return handle == nullptr ? noCore(error) : coreOf(handle)->getSupportedDataTypes(value, error);
    }

    static int getAutheticationMechanism(void* handle, char* value, char* error) {
        return handle == nullptr ? noCore(error) : coreOf(handle)->getAutheticationMechanism(value, error);
    }

    // A configuration value by its key ("plugin.CEK", "plugin.legend", ...).
    static int valueOf(void* handle, const std::string& key, char* value, char* error) {
        return handle == nullptr ? noCore(error) : coreOf(handle)->getValueString(key, value, error);
    }

    static int getServiceCEK(void* handle, char* value, char* error) {
        return valueOf(handle, "plugin.CEK", value, error);
    }

    static int getLegend(void* handle, char* value, char* error) {
        return valueOf(handle, "plugin.legend", value, error);
    }

    static int getProgress(double& itemCount, double& byteCount, char* /*error*/) {
        try {
            HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
            itemCount = params->getTotalCount();
            byteCount = params->getTotalSize();
            return 1;
        } catch (const Poco::Exception&) {
            return 0;
        }
    }

    // Raises the stop flag of the per-backup record; the run stops at its next check.
    static int stopBackup(void* handle, char* error) {
        try {
            if constexpr (kTexts.logIdentityAndStop) log(kTexts.stopLine, __LINE__);
            HostServiceUsageParams::getInstance()->setBackupState(true);
            return 1;
        } catch (const Poco::Exception& exception) {
            if (handle == nullptr) return recordFailure(exception, kTexts.stopFailure, error);
            Core* core = coreOf(handle);
            core->handleException(kTexts.service, exception, kTexts.stopFailure + exception.displayText());
            PluginCore::copyToBuffer(core->getExceptionDetails(), error);
            return core->getExceptionCode();
        }
    }

private:
    static std::string separator() { return std::string(54, '*'); }
};

}  // namespace Kelvoda_Plugin_Core

// Defines, in the namespace it stands in, the entry functions every plug-in
// declares in its *Entry.h (createObject, deleteObject, the identity texts,
// getServiceCEK, getLegend, getProgress, stopBackup), each forwarding to
// `Entries`, a CoreEntryPoints.
#define SH_CORE_ENTRY_FUNCTIONS(Entries)                                                                               \
    void* createObject(const char* logFolder, const char* configFolder, char* error) {                                 \
        return Entries::createObject(logFolder, configFolder, error);                                                  \
    }                                                                                                                  \
    int deleteObject(void* handle, char* error) { return Entries::deleteObject(handle, error); }                       \
    int getName(void* handle, char* value, char* error) { return Entries::getName(handle, value, error); }             \
    int getId(void* handle, char* value, char* error) { return Entries::getId(handle, value, error); }                 \
    int getVersion(void* handle, char* value, char* error) { return Entries::getVersion(handle, value, error); }       \
    int getTargetHostVersion(void* handle, char* value, char* error) {                                                 \
        return Entries::getTargetHostVersion(handle, value, error);                                                    \
    }                                                                                                                  \
    int getSupportedDataTypes(void* handle, char* value, char* error) {                                                \
        return Entries::getSupportedDataTypes(handle, value, error);                                                   \
    }                                                                                                                  \
    int getAutheticationMechanism(void* handle, char* value, char* error) {                                            \
        return Entries::getAutheticationMechanism(handle, value, error);                                               \
    }                                                                                                                  \
    int getServiceCEK(void* handle, char* value, char* error) { return Entries::getServiceCEK(handle, value, error); } \
    int getLegend(void* handle, char* value, char* error) { return Entries::getLegend(handle, value, error); }         \
    int getProgress(double& itemCount, double& byteCount, char* error) {                                               \
        return Entries::getProgress(itemCount, byteCount, error);                                                      \
    }                                                                                                                  \
    int stopBackup(void* handle, char* error) { return Entries::stopBackup(handle, error); }

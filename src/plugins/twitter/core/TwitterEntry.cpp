#include "TwitterEntry.h"

#include "DownloadTweetActivity.h"
#include "TwitterDbInterface.h"
#include "TwitterHttp.h"
#include "TwitterPluginCore.h"

#include "DevLogger.h"
#include "ErrorCodes.h"
#include "ExceptionHandlerMac.h"
#include "HostServiceClientMac.h"
#include "HostServiceUsageParams.h"

#include <Poco/Exception.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Kelvoda_Plugin_Twitter {

namespace {

using Kelvoda_Plugin_Core::DevLogger;
using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Core::PluginCore;

constexpr int kInfo = 3;
const char* const kSource = "TwitterPluginCore";

TwitterPluginCore* coreOf(void* handle) { return static_cast<TwitterPluginCore*>(handle); }

int recordFailure(const Poco::Exception& exception, const std::string& description, char* error) {
    ExceptionHandlerMac handler("Twitter");
    handler.handleException(exception, description + exception.displayText(),
                            HostServiceUsageParams::getInstance()->getRetryAttempts());
    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    PluginCore::copyToBuffer(text, error);
    return code;
}

// A picture download killed half-way leaves its temporary file; its author
// may never come round again to replace it, so the next run clears them.
// Only "*.part" files directly inside the service folder's own folders.
void removeUnfinishedPictures(const std::string& pluginRoot) {
    std::error_code ec;
    if (pluginRoot.empty() || !std::filesystem::is_directory(pluginRoot, ec)) return;
    for (const auto& folder : std::filesystem::directory_iterator(pluginRoot, ec)) {
        if (!folder.is_directory(ec) || folder.is_symlink(ec)) continue;
        for (const auto& file : std::filesystem::directory_iterator(folder.path(), ec)) {
            if (file.is_regular_file(ec) && !file.is_symlink(ec) && file.path().extension() == ".part") {
                std::filesystem::remove(file.path(), ec);
            }
        }
    }
}

int noCore(char* error) {
    PluginCore::copyToBuffer("No Twitter core object", error);
    return Kelvoda_Plugin_Core::ErrorCode::kUnknown;
}

int valueOf(void* handle, const char* key, char* value, char* error) {
    return handle == nullptr ? noCore(error) : coreOf(handle)->getValueString(key, value, error);
}

}  // namespace

void* createObject(const char* logFolder, const char* configFolder, char* error) {
    std::unique_ptr<TwitterPluginCore> core;
    try {
        core = std::make_unique<TwitterPluginCore>(TwitterPluginCore::ToString(logFolder),
                                                   TwitterPluginCore::ToString(configFolder));
        DevLogger::writeLog("Twitter plugin loaded Successfully.", kInfo, kSource, __LINE__);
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
int getServiceCEK(void* handle, char* value, char* error) { return valueOf(handle, "plugin.CEK", value, error); }
int getLegend(void* handle, char* value, char* error) { return valueOf(handle, "plugin.legend", value, error); }
int getConsumerKey(void* handle, char* value, char* error) {
    return valueOf(handle, "plugin.consumerKey", value, error);
}
int getConsumerSecret(void* handle, char* value, char* error) {
    return valueOf(handle, "plugin.consumerSecret", value, error);
}
int getPKEKSalt(void* handle, char* value, char* error) { return valueOf(handle, "plugin.PKEKSalt", value, error); }

void getKeywords(char* value) { PluginCore::copyToBuffer(kTwitterKeywords, value); }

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
        if (handle == nullptr) return recordFailure(exception, "", error);
        TwitterPluginCore* core = coreOf(handle);
        core->handleException("Twitter", exception, exception.displayText());
        PluginCore::copyToBuffer(core->getExceptionDetails(), error);
        return core->getExceptionCode();
    }
}

int backup(void* handle, char* connectionString, char* token, char* tokenSecret, char* consumerKey,
           char* consumerSecret, char* verifier, char* backupFrom, char* pluginRoot, char* CEK, char* mountPoint,
           bool deviceLocked, char* culture, char* error) {
    if (handle == nullptr) return noCore(error);
    TwitterPluginCore& core = *coreOf(handle);
    PluginCore::copyToBuffer("", error);
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    try {
        Kelvoda_Plugin_Core::HostServiceClientMac channel;
        channel.disConnect();
        params->setBackupState(false);
        const std::string cultureText = TwitterPluginCore::ToString(culture);
        params->setKeywords(cultureText);
        params->setCulture(cultureText);
        params->setParams(TwitterPluginCore::ToString(pluginRoot), TwitterPluginCore::ToString(CEK), deviceLocked, 1,
                          TwitterPluginCore::ToString(mountPoint));
        removeUnfinishedPictures(TwitterPluginCore::ToString(pluginRoot));

        // A missing, non-numeric or non-positive count is a configuration
        // error before any request, never a run of zero attempts.
        const int retryResult = core.loadRetryAttempts(error);
        if (retryResult != 1) return retryResult;

        std::vector<char> userURL(PluginCore::kBufferSize, '\0');
        std::vector<char> mentionsURL(PluginCore::kBufferSize, '\0');
        int result = core.getValueString("plugin.userTimelineURL", userURL.data(), error);
        if (result != 1) return result;
        result = core.getValueString("plugin.mentionsTimelineURL", mentionsURL.data(), error);
        if (result != 1) return result;
        TwitterHttp::loadSettings(core);

        core.setAuthToken(TwitterPluginCore::ToString(token));
        core.setTokenSecret(TwitterPluginCore::ToString(tokenSecret));
        core.setConsumerKey(TwitterPluginCore::ToString(consumerKey));
        core.setConsumerSecret(TwitterPluginCore::ToString(consumerSecret));
        core.setVerifier(TwitterPluginCore::ToString(verifier));
        core.setDBConnectionString(TwitterPluginCore::ToString(connectionString));

        DevLogger::writeLog("Twitter Backup Started.", kInfo, kSource, __LINE__);
        {
            DownloadTweetActivity activity;
            TwitterDbInterface database;
            const Poco::DateTime from = database.convertToDateTime(TwitterPluginCore::ToString(backupFrom));
            activity.setData(userURL.data(), mentionsURL.data(), core.getAuthToken(), core.getTokenSecret(),
                             core.getConsumerKey(), core.getConsumerSecret(), core.getVerifier(),
                             core.getDBConnectionString(), from);
            activity.runActivity();
        }
        DevLogger::writeLog("Twitter Backup Finished.", kInfo, kSource, __LINE__);

        int code = 0;
        std::string text;
        params->getErrorDetails(code, text);
        if (!params->isManuallyStopped()) {
            PluginCore::copyToBuffer(text, error);
            return code;
        }
        return code >= 1 ? 511 : 1;
    } catch (const Poco::Exception& e) {
        core.handleException("Twitter", e, e.displayText());
        PluginCore::copyToBuffer(core.getExceptionDetails(), error);
        return core.getExceptionCode();
    }
}

}  // namespace Kelvoda_Plugin_Twitter

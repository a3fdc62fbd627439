#include "plugincore/CoreBackupRun.h"

#include "plugincore/DevLogger.h"
#include "plugincore/DriveRebuild.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "plugincore/PluginChannelServer.h"

#include <filesystem>
#include <system_error>

namespace Kelvoda_Plugin_Core {

namespace {
const std::string kSeparator(54, '*');

std::string textOf(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The text recorded with the run's error, for a run that answers `answer`:
// never empty, so the run's report always has words for its failure.
std::string recordedText(const std::string& label, int answer) {
    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    if (!text.empty()) return text;
    return label + " backup ended with code " + std::to_string(code != 0 ? code : answer) +
           " and no account of what failed";
}
}  // namespace

CoreBackupRun::CoreBackupRun(PluginCore& core, std::string label) : m_core(core), m_label(std::move(label)) {}

CoreBackupRun& CoreBackupRun::unrecordedFailureCode(int code) {
    m_unrecordedFailureCode = code;
    return *this;
}

CoreBackupRun& CoreBackupRun::settlesSetAsideCopies(std::string suffix) {
    m_asideSuffix = std::move(suffix);
    return *this;
}

CoreBackupRun& CoreBackupRun::rebuildsWith(std::shared_ptr<const DriveRebuild> rebuild) {
    m_rebuild = std::move(rebuild);
    return *this;
}

void CoreBackupRun::settleLeftovers(const std::string& root) const {
    // No service folder yet: nothing to settle, and no channel opened for it.
    std::error_code ec;
    if (root.empty() || !std::filesystem::is_directory(root, ec)) return;
    // The steps go on with the channel opened here; the copies are settled
    // after the channel's start work, beside the steps' first requests.
    HostServiceClientMac().connect();
    if (auto server = g_pChannelServer.load()) {
        // The server joins the thread of its start work before it goes, so
        // the task may hold it plainly.
        server->afterStartWork([channel = server.get(), label = m_label, suffix = *m_asideSuffix] {
            const int settled = channel->settleSetAsideCopies(suffix);
            if (settled > 0)
                DevLogger::writeLog(label + " settled " + std::to_string(settled) + " copies set aside.", 3, __FILE__,
                                    __LINE__);
        });
    }
}

void CoreBackupRun::log(const std::string& message, int line) const { DevLogger::writeLog(message, 3, __FILE__, line); }

int CoreBackupRun::run(const CoreRunPlace& place, char* error, const Steps& steps) {
    PluginCore::copyToBuffer("", error);
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    // The plug-in's rebuild serves this run only; a channel opened for its
    // repairs goes with the run (the facade's later steps open their own).
    struct RunScope {
        explicit RunScope(std::shared_ptr<const DriveRebuild> rebuild) { DriveRebuild::setCurrent(std::move(rebuild)); }
        ~RunScope() {
            if (openedForRepairs) HostServiceClientMac().disConnect();
            DriveRebuild::setCurrent(nullptr);
        }
        bool openedForRepairs = false;
    } scope(m_rebuild);
    try {
        HostServiceClientMac().disConnect();
        log(kSeparator, __LINE__);
        log(m_label + " Backup Started.", __LINE__);
        params->setBackupState(false);
        const std::string culture = textOf(place.culture);
        params->setKeywords(culture);
        params->setCulture(culture);
        log(m_label + " KeyWords Received - " + culture, __LINE__);
        params->setParams(textOf(place.root), textOf(place.cek), place.locked, 1, textOf(place.mount));
        const int retry = m_core.loadRetryAttempts(error);
        if (retry != 1) {
            return retry;
        }
        if (m_asideSuffix) {
            settleLeftovers(textOf(place.root));
        } else if (m_rebuild) {
            // The channel's start mends a damaged catalogue, also in a run
            // that would write nothing through it.
            std::error_code ec;
            if (!textOf(place.root).empty() && std::filesystem::is_directory(textOf(place.root), ec)) {
                HostServiceClientMac().connect();
                scope.openedForRepairs = true;
            }
        }
        const int answer = steps();
        // The channel's start work is over before the run's outcome is read.
        if (auto server = g_pChannelServer.load()) server->waitForStartWork();
        if (answer != 1) {
            // A step that ends the run says what failed, or the record does.
            if (error != nullptr && *error == '\0') PluginCore::copyToBuffer(recordedText(m_label, answer), error);
            return answer;
        }
    } catch (const Poco::Exception& exception) {
        m_core.handleException(m_label, exception, "Exception occurred in Backup() : " + exception.displayText());
        PluginCore::copyToBuffer(m_core.getExceptionDetails(), error);
        log(kSeparator, __LINE__);
        return m_core.getExceptionCode();
    }

    int code = 0;
    std::string text;
    params->getErrorDetails(code, text);
    if (!params->isManuallyStopped()) {
        const int answer = code == 0 && m_unrecordedFailureCode != 0 ? m_unrecordedFailureCode : code;
        text = recordedText(m_label, answer);
        PluginCore::copyToBuffer(text, error);
        log("Backup stopped due to catastrophic exception. Error Info - " + text + "Error code - " +
                std::to_string(code),
            __LINE__);
        log(kSeparator, __LINE__);
        return answer;
    }
    log(m_label + " Backup Finished.", __LINE__);
    log(kSeparator, __LINE__);
    // What the run found damaged and mended is no failure of the core's:
    // the facade reports it with its own code at the end of the whole run.
    if (code == ErrorCode::kItemDatabaseRebuilt || code == ErrorCode::kCatalogueRebuilt) return 1;
    // A run in which items failed says which failed last.
    if (code >= 1) {
        PluginCore::copyToBuffer(recordedText(m_label, code), error);
    }
    return code >= 1 ? 511 : 1;
}

}  // namespace Kelvoda_Plugin_Core

#include "plugincore/CoreBackupRun.h"

#include "plugincore/DevLogger.h"
#include "plugincore/DriveRebuild.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/HttpConnections.h"
#include "plugincore/PluginChannelFunctions.h"
#include "plugincore/PluginChannelServer.h"

#include <filesystem>
#include <system_error>

namespace Kelvoda_Plugin_Core {

namespace {
const std::string kSeparator(54, '*');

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

CoreBackupRun::CoreBackupRun(PluginCore& core, std::string label, HttpConnections& connections)
    : m_core(core), m_label(std::move(label)), m_connections(connections) {}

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

void CoreBackupRun::openChannel(const std::string& root) const {
    // No service folder yet: nothing to write into, and no channel for it.
    std::error_code ec;
    if (root.empty() || !std::filesystem::is_directory(root, ec)) return;
    HostServiceClientMac().connect();
    if (!m_asideSuffix) return;
    if (auto server = g_pChannelServer.load()) {
        // The copies are settled after the channel's start work, beside the
        // steps' first requests. The server joins the thread of its start
        // work before it goes, so the task may hold it plainly.
        server->afterStartWork([channel = server.get(), label = m_label, suffix = *m_asideSuffix] {
            const int settled = channel->settleSetAsideCopies(suffix);
            if (settled > 0)
                DevLogger::writeLog(label + " settled " + std::to_string(settled) + " copies set aside.", 3, __FILE__,
                                    __LINE__);
        });
    }
}

void CoreBackupRun::log(const std::string& message, int line) const { DevLogger::writeLog(message, 3, __FILE__, line); }

int CoreBackupRun::run(const CoreRun& run, char* error, const Steps& steps) {
    PluginCore::copyToBuffer("", error);
    // Every request of the run, from the first to the last, may use a kept
    // connection; the last end of a Run closes them.
    HttpConnections::Run connections(m_connections);
    Outcome ended;
    {
        // The plug-in's rebuild serves this run only; the run's channel goes
        // with it, whatever ended it (the facade's later steps open their own).
        struct RunScope {
            explicit RunScope(std::shared_ptr<const DriveRebuild> rebuild) {
                DriveRebuild::setCurrent(std::move(rebuild));
            }
            ~RunScope() {
                HostServiceClientMac().disConnect();
                DriveRebuild::setCurrent(nullptr);
            }
        } scope(m_rebuild);
        ended = outcome(run, error, steps);
    }
    log(ended.lastLine, __LINE__);
    log(kSeparator, __LINE__);
    return ended.answer;
}

CoreBackupRun::Outcome CoreBackupRun::outcome(const CoreRun& run, char* error, const Steps& steps) {
    const std::string finished = m_label + " Backup Finished.";
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    try {
        HostServiceClientMac().disConnect();
        log(kSeparator, __LINE__);
        log(m_label + " Backup Started.", __LINE__);
        params->setBackupState(false);
        params->setKeywords(run.culture);
        params->setCulture(run.culture);
        log(m_label + " KeyWords Received - " + run.culture, __LINE__);
        params->setParams(run.root, run.cek, run.locked, 1, run.mount);
        const int retry = m_core.loadRetryAttempts(error);
        if (retry != 1) return {retry, finished};
        openChannel(run.root);
        const int answer = steps();
        // The channel's start work is over before the run's outcome is read.
        if (auto server = g_pChannelServer.load()) server->waitForStartWork();
        if (answer != 1) {
            // A step that ends the run says what failed, or the record does.
            if (error != nullptr && *error == '\0') PluginCore::copyToBuffer(recordedText(m_label, answer), error);
            return {answer, finished};
        }
    } catch (const Poco::Exception& exception) {
        m_core.handleException(m_label, exception, "Exception occurred in Backup() : " + exception.displayText());
        PluginCore::copyToBuffer(m_core.getExceptionDetails(), error);
        return {m_core.getExceptionCode(), finished};
    }

    int code = 0;
    std::string text;
    params->getErrorDetails(code, text);
    if (!params->isManuallyStopped()) {
        const int answer = code == 0 && m_unrecordedFailureCode != 0 ? m_unrecordedFailureCode : code;
        text = recordedText(m_label, answer);
        PluginCore::copyToBuffer(text, error);
        return {answer, "Backup stopped due to catastrophic exception. Error Info - " + text + "Error code - " +
                            std::to_string(code)};
    }
    // What the run found damaged and mended is no failure of the core's:
    // the facade reports it with its own code at the end of the whole run.
    if (code == ErrorCode::kItemDatabaseRebuilt || code == ErrorCode::kCatalogueRebuilt) return {1, finished};
    // A run in which items failed says which failed last.
    if (code >= 1) {
        PluginCore::copyToBuffer(recordedText(m_label, code), error);
        return {511, finished};
    }
    return {1, finished};
}

}  // namespace Kelvoda_Plugin_Core

// The backup run every facade shares; the bundles give only their RunSteps.
#include "plugincore/PluginFacade.h"

#include "common/BackupParameters.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "exception/KTRVLogger.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/ItemDatabaseCheck.h"

#include <unistd.h>

#include <filesystem>

namespace Kelvoda_Plugin_Core {

namespace {

// The grant the application obtained; it counts only for the OAuth
// mechanism. None of it is ever logged. Answers whether it holds an access token.
bool readGrant(const std::shared_ptr<KTServiceSettings>& service, PluginFacade::CoreRun& run) {
    if (!service || service->authMechanism().value_or("") != "OAuth") {
        return false;
    }
    run.token = service->serviceOAuthToken().value_or("");
    run.tokenSecret = service->serviceTokenSecret().value_or("");
    run.verifier = service->serviceTokenVerifier().value_or("");
    run.consumerKey = service->serviceConsumerKey().value_or("");
    run.consumerSecret = service->serviceConsumerSecret().value_or("");
    run.apiKey = service->serviceAPIKey().value_or("");
    run.apiSecret = service->serviceAPISecret().value_or("");
    return !run.token.empty();
}

void logBackupInfo(int answer, const std::string& text) {
    KTRVLogger logger(std::nullopt, nullptr);
    logger.logMessage(text.empty() ? "Backup Info " + std::to_string(answer) + " "
                                   : "Backup Info " + std::to_string(answer) + " : " + text);
}

// A core ends a run in which items failed with the channel failure and the
// text of the failure it recorded last. When that was a file too large for
// the drive's file system, the run's report names that code instead, whose
// text tells the user what to do; the run's status stays a failed one.
void namedItemFailure(int& answer, std::string& errorText) {
    if (answer != ErrorCode::kChannelFailure) return;
    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    if (code != ErrorCode::kFileTooLarge) return;
    const std::string prefix = std::to_string(code) + "_";
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    answer = code;
    errorText = text;
}

// A run that found its item database or a catalogue damaged and mended it
// reports that with its own code and report, whose text tells the user what
// happened, when nothing else failed; its status stays a failed one, so the
// user sees it.
void repairReport(int& answer, std::string& errorText) {
    if (answer != 1) return;
    int code = 0;
    std::string text;
    HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
    if (code != ErrorCode::kItemDatabaseRebuilt && code != ErrorCode::kCatalogueRebuilt) return;
    answer = code;
    errorText = text;
}

}  // namespace

void PluginFacade::runBackup(const BackupParameters& parameters, const RunSteps& steps) {
    // Held for the whole run: a sign-in test meanwhile takes a core of its own.
    std::lock_guard<std::recursive_mutex> runLock(runMutex());
    ++m_runsUnderWay;
    std::shared_ptr<KTServiceSettings> service = parameters.serviceSettings();
    std::shared_ptr<KTDeviceSettings> device = parameters.deviceSettings();
    bool signingIn = false;
    bool resume = false;
    // A bandwidth pause may land at any step of the run: wherever the run
    // finds the stop flag up, it waits here when the stop was that pause, and
    // a resume runs the whole backup again. Answers whether it paused. A run
    // that finds another wait on already sends nothing: that wait reports.
    auto pausedForBandwidth = [&]() {
        switch (awaitBandwidthPause()) {
            case BandwidthPause::None:
                return false;
            case BandwidthPause::Resume:
                resume = true;
                break;
            case BandwidthPause::Ended:
                report(2, "501", serviceSettings(), deviceSettings());
                break;
            case BandwidthPause::OtherWait:
                break;
        }
        return true;
    };
    try {
        setServiceSettings(service);
        setDeviceSettings(device);
        if (!coreExists()) {
            initialize();
        }
        void* core = liveCore();
        setMountpoint(device ? device->mountPoint().value_or("") : std::string());

        CoreRun run;
        run.service = service;
        run.metadataPath = parameters.backupMetaDataConnectionString();
        run.root = mountpoint() + "/Stratoharbor/" + serviceFolderName(service, device);
        run.cek = service ? service->cEK().value_or("") : std::string();
        run.mount = mountpoint();
        run.culture = device ? device->culture().value_or("") : std::string();
        run.locked = device ? !device->mode() : false;
        run.dataTypes = dataTypesText(service);

        if (pausedForBandwidth()) {
            // Paused before the run began.
        } else if (m_bIsStopped) {
            report(2, "501", service, device);
        } else if (steps.needsDataTypes && run.dataTypes.empty()) {
            report(2, "500", service, device);
        } else if (steps.access == Access::OAuthGrant && !readGrant(service, run)) {
            report(2, "110", service, device);
        } else if (core == nullptr) {
            // The configuration could not be read: nothing to run with.
            report(2, "500", service, device);
        } else {
            int status = 1;
            EntryBuffer error;
            // The sign-in's connection stays open for the run that follows.
            struct KeptConnections {
                int (*keep)(void*, int);
                void* core;
                ~KeptConnections() {
                    if (keep) keep(core, 0);
                }
            } kept{steps.access == Access::Password ? m_entries.keepConnections : nullptr, core};
            if (kept.keep) kept.keep(core, 1);
            if (steps.access == Access::Password) {
                EntryBuffer token;
                signingIn = true;
                std::string user = service ? service->authID().value_or("") : std::string();
                std::string password = service ? service->authPassword().value_or("") : std::string();
                status = m_entries.authenticate(core, user.data(), password.data(), token.data(), error.data());
                signingIn = false;
                run.token = token.text();
            }
            if (pausedForBandwidth()) {
                // A pause during the sign-in is no refused sign-in.
            } else if (steps.access == Access::Password && (status != 1 || run.token.size() <= 10)) {
                // A completed exchange without a usable token is a refused sign-in.
                report(2, (status == 0 || status == 1) ? "110" : std::to_string(status), service, device);
            } else {
                startUpdater(0.5, device);
                run.from = steps.fromText(service ? service->backupFrom() : std::nullopt);
                std::error_code ec;
                std::filesystem::create_directories(run.root, ec);
                const bool folderUsable =
                    !ec && std::filesystem::is_directory(run.root, ec) && ::access(run.root.c_str(), W_OK) == 0;
                if (pausedForBandwidth()) {
                    // Paused before the core's backup began.
                } else if (!folderUsable) {
                    // Nothing could be stored: the run fails instead of
                    // passing for one that had nothing to do.
                    KTRVLogger logger(std::nullopt, nullptr);
                    logger.logMessage("Backup Info 500 : the service folder " + run.root + " cannot be written" +
                                      (ec ? ": " + ec.message() : std::string()));
                    report(2, "500", service, device);
                } else if (m_bIsStopped) {
                    report(2, "501", service, device);
                } else {
                    int answer =
                        steps.backup ? steps.backup(core, run, error) : m_entries.backup(core, run, error.data());
                    // Whatever the run's outcome, the rows it committed are
                    // what a later rebuild of its item database starts from.
                    ItemDatabaseCheck::keepCopyAfterRun(run.metadataPath, run.cek, run.mount, run.locked);
                    std::string errorText = error.text();
                    namedItemFailure(answer, errorText);
                    repairReport(answer, errorText);
                    if (answer == 1 && !m_bIsStopped) {
                        stopMonitorBandwidth();
                        m_bIsWaiting = false;
                        signalPauseCondition();
                        report(1, "", service, device);
                    } else if (pausedForBandwidth()) {
                        // Paused during the core's backup.
                    } else {
                        stopMonitorBandwidth();
                        logBackupInfo(answer, errorText);
                        report(2, m_bIsStopped ? "501" : std::to_string(answer), service, device);
                    }
                }
            }
        }
    } catch (const std::exception& exception) {
        if (signingIn) {
            logError("Unable to Authenticate to cloud service", &exception);
            report(2, "110", service, device);
        } else {
            logError("Error in Backup in ProcessBackup method", &exception);
            report(2, "500", service, device);
        }
    }
    // The core the pause stopped is ended; a resumed run makes a fresh one.
    endCore();
    if (resume) {
        // The resumed run takes over this backup and sends its one report.
        startBackup(baseBackupMetaDataConnectionString(), baseAppSettings(), baseServiceSettings(),
                    baseDeviceSettings(), baseAKEKey());
    }
    // Whatever the outcome, politeness stops sampling when the run ends.
    stopMonitorBandwidth();
    endCore();
    --m_runsUnderWay;
}

}  // namespace Kelvoda_Plugin_Core

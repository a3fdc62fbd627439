#include "GmailPlugin.h"

#include "BackupParameters.h"
#include "KTDeviceSettings.h"
#include "KTLanguage.h"
#include "KTRVLogger.h"
#include "KTSecurity.h"
#include "KTServiceSettings.h"
#include "GmailEntry.h"
#include "SignInTestScope.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace Kelvoda_Plugin_Gmail {

namespace {

// The live core of the bundle and its run lock.
Kelvoda_Plugin_Core::CoreSlot s_core;

Kelvoda_Plugin_Core::ConfigurationFolder s_configFolder;

using Buffer = Kelvoda_Plugin_Core::EntryBuffer;

void moduleAnchor() {}

Kelvoda_Plugin_Core::CoreEntries coreEntries() {
    Kelvoda_Plugin_Core::CoreEntries entries;
    entries.create = &createObject;
    entries.destroy = &deleteObject;
    entries.stop = &Kelvoda_Plugin_Gmail::stopBackup;
    entries.progress = &getProgress;
    entries.name = &Kelvoda_Plugin_Gmail::getName;
    entries.version = &Kelvoda_Plugin_Gmail::getVersion;
    entries.id = &Kelvoda_Plugin_Gmail::getId;
    entries.targetHostVersion = &Kelvoda_Plugin_Gmail::getTargetHostVersion;
    entries.autheticationMechanism = &Kelvoda_Plugin_Gmail::getAutheticationMechanism;
    entries.serviceCEK = &Kelvoda_Plugin_Gmail::getServiceCEK;
    entries.legend = &Kelvoda_Plugin_Gmail::getLegend;
    entries.supportedDataTypes = &Kelvoda_Plugin_Gmail::getSupportedDataTypes;
    entries.authenticate = &Kelvoda_Plugin_Gmail::authenticate;
    entries.release = &releaseObject;
    return entries;
}

}  // namespace

std::string GmailPlugin::configurationFolder() {
    return s_configFolder.get(reinterpret_cast<const void*>(&moduleAnchor));
}

void GmailPlugin::setConfigurationFolder(const std::string& folder) { s_configFolder.set(folder); }

GmailPlugin::GmailPlugin() : ServicePlugin(s_core, coreEntries()) {}

GmailPlugin::~GmailPlugin() { stopUpdater(); }

bool GmailPlugin::hasCore() { return s_core.core.load() != nullptr; }

// ---- identity and defaults ----

void GmailPlugin::initialize() {
    openCore(configurationFolder(), "Gmail");
    setPKEK(KTSecurity::sharedInstance().generateKeySaltEncryptionSize(std::nullopt, kPKEKSalt, 256).value_or(""));
}

void GmailPlugin::addPluginSettings(SettingsDictionary& values) {
    values["service.regionalName"] = pluginName();
    // 1 June 2011, local midnight: the first day offered to back up from.
    values["service.backupFrom"] = localMidnight(2011, 6, 1);
}

// ---- sign-in test ----

KTResult GmailPlugin::authenticate(std::shared_ptr<KTServiceSettings> settings) {
    return signInTest(std::move(settings), configurationFolder(), false);
}

int GmailPlugin::checkGmailIMAPStatusFor(const std::string& account, const std::string& password) {
    // Like the sign-in test: its record, stop flag and channel are its own.
    Kelvoda_Plugin_Core::SignInTestScope check;
    int result = 0;
    std::unique_lock<std::recursive_mutex> noRun(runMutex(), std::try_to_lock);
    void* core = nullptr;
    bool ownCore = false;
    try {
        if (!noRun.owns_lock()) {
            const std::string folder = configurationFolder();
            Buffer createError;
            core = createObject(folder.c_str(), folder.c_str(), createError.data());
            ownCore = true;
        } else {
            if (!coreExists()) {
                initialize();
            }
            core = liveCore();
        }
        if (core != nullptr) {
            setAccount(core, account.c_str(), password.c_str());
            bool enabled = false;
            Buffer error;
            result = isImapEnabled(core, enabled, error.data());
        }
    } catch (const std::exception&) {
        result = 0;
    }
    if (ownCore) {
        Buffer releaseError;
        releaseObject(core, releaseError.data());
    } else if (noRun.owns_lock()) {
        endCore();
    }
    return result;
}

// ---- backup ----

void GmailPlugin::processBackup(const BackupParameters& parameters) {
    std::lock_guard<std::recursive_mutex> run(runMutex());
    ++m_runsUnderWay;
    std::shared_ptr<KTServiceSettings> service = parameters.serviceSettings();
    std::shared_ptr<KTDeviceSettings> device = parameters.deviceSettings();
    bool signingIn = false;
    bool resume = false;
    // A bandwidth pause may land at any step of the run: wherever the run
    // finds the stop flag up, it waits here when the stop was that pause, and
    // a resume runs the whole backup again. Answers whether it paused.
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
        if (!coreExists()) {
            initialize();
        }
        void* core = liveCore();
        setServiceSettings(service);
        setDeviceSettings(device);
        setMountpoint(device ? device->mountPoint().value_or("") : std::string());

        const std::string serviceName = service ? service->serviceName().value_or("") : std::string();
        const std::optional<std::string> culture = device ? device->culture() : std::nullopt;
        const std::string folderName =
            KTLanguage::localizedServiceFolderName(serviceName, culture, false).value_or(serviceName);
        const std::string serviceFolder = mountpoint() + "/Stratoharbor/" + folderName;
        std::string cek = service ? service->cEK().value_or("") : std::string();
        const bool locked = device ? !device->mode() : false;

        if (pausedForBandwidth()) {
            // Paused before the sign-in.
        } else if (m_bIsStopped) {
            report(2, "501", service, device);
        } else if (core == nullptr) {
            // The configuration could not be read: nothing to run with.
            report(2, "500", service, device);
        } else {
            Buffer token;
            Buffer error;
            int status = 0;
            signingIn = true;
            std::string user = service ? service->authID().value_or("") : std::string();
            std::string password = service ? service->authPassword().value_or("") : std::string();
            status =
                Kelvoda_Plugin_Gmail::authenticate(core, user.data(), password.data(), token.data(), error.data());
            signingIn = false;
            const std::string tokenText = token.text();
            if (pausedForBandwidth()) {
                // A pause during the sign-in is no refused sign-in.
            } else if (status != 1 || tokenText.size() <= 10) {
                // A completed exchange without a usable token is a refused sign-in.
                report(2, (status == 0 || status == 1) ? "110" : std::to_string(status), service, device);
            } else {
                startUpdater(0.5, device);
                std::string from = backupFromText(service ? service->backupFrom() : std::nullopt);
                std::error_code ec;
                std::filesystem::create_directories(serviceFolder, ec);
                if (pausedForBandwidth()) {
                    // Paused before the core's backup began.
                } else if (m_bIsStopped) {
                    report(2, "501", service, device);
                } else {
                    std::string path = parameters.backupMetaDataConnectionString();
                    std::string root = serviceFolder;
                    std::string mount = mountpoint();
                    std::string cultureText = culture.value_or("");
                    std::string types = dataTypesText(service);
                    const int answer = Kelvoda_Plugin_Gmail::backup(core, path.data(), token.data(), from.data(),
                                                                    types.data(), root.data(), cek.data(),
                                                                    mount.data(), locked, cultureText.data(),
                                                                    error.data());
                    if (answer == 1 && !m_bIsStopped) {
                        if (service) {
                            service->setBackupStatus(1);
                        }
                        stopMonitorBandwidth();
                        m_bIsWaiting = false;
                        signalPauseCondition();
                        report(1, "", service, device);
                    } else if (pausedForBandwidth()) {
                        // Paused during the core's backup.
                    } else {
                        if (service) {
                            service->setBackupStatus(2);
                        }
                        const std::string errorText = error.text();
                        KTRVLogger logger(std::nullopt, nullptr);
                        logger.logMessage(errorText.empty()
                                              ? "Backup Info " + std::to_string(answer) + " "
                                              : "Backup Info " + std::to_string(answer) + " : " + errorText);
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
    if (resume) {
        // The resumed run takes over this backup and sends its one report.
        beginBackup(baseBackupMetaDataConnectionString(), baseAppSettings(), baseServiceSettings(),
                    baseDeviceSettings(), baseAKEKey());
    }
    // Whatever the outcome, politeness stops sampling when the run ends.
    stopMonitorBandwidth();
    stopUpdater();
    endCore();
    --m_runsUnderWay;
}

}  // namespace Kelvoda_Plugin_Gmail

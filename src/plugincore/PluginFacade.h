#pragma once

#include "common/Settings.h"
#include "platform/DateFormat.h"
#include "platform/MainThread.h"
#include "plugincore/CoreRun.h"
#include "plugincore/IPlugin.h"
#include "plugincore/PluginBase.h"
#include "plugincore/PluginCoreExport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class BackupParameters;
class ExceptionManager;
class KTServiceSettings;
class KTDeviceSettings;
class ServiceSettings;

namespace Kelvoda_Plugin_Core {

// The entry functions of a bundle's core that PluginFacade calls itself.
struct CoreEntries {
    // (handle, value, error): one identity text.
    using Text = int (*)(void* handle, char* value, char* error);
    void* (*create)(const char* logFolder, const char* configFolder, char* error) = nullptr;
    int (*destroy)(void* handle, char* error) = nullptr;
    int (*stop)(void* handle, char* error) = nullptr;
    int (*progress)(double& items, double& bytes, char* error) = nullptr;
    Text name = nullptr;
    Text version = nullptr;
    Text id = nullptr;
    Text targetHostVersion = nullptr;
    Text autheticationMechanism = nullptr;
    Text serviceCEK = nullptr;
    Text legend = nullptr;
    Text supportedDataTypes = nullptr;
    // The sign-in test's; may stay null where the application signs in itself.
    int (*authenticate)(void* handle, char* user, char* password, char* token, char* error) = nullptr;
    // (handle, keep): keep the core's HTTP connections open from now (1)
    // until told otherwise (0), so that a backup's requests use the
    // connection its sign-in opened; may stay null.
    int (*keepConnections)(void* handle, int keep) = nullptr;
    int (*release)(void* handle, char* error) = nullptr;
    // One backup run of the core (CoreBackupRun): 1 on success, otherwise
    // the error code with its text in the error buffer.
    int (*backup)(void* handle, const CoreRun& run, char* error) = nullptr;
};

// The CoreEntries of a core whose entry functions are in namespace `ns`
// under their usual names (createObject, deleteObject, stopBackup,
// getProgress, getName...). The sign-in test's two are added by the caller.
#define SH_CORE_ENTRIES(ns)                                              \
    ([] {                                                                \
        Kelvoda_Plugin_Core::CoreEntries entries;                        \
        entries.create = &ns::createObject;                              \
        entries.destroy = &ns::deleteObject;                             \
        entries.stop = &ns::stopBackup;                                  \
        entries.progress = &ns::getProgress;                             \
        entries.name = &ns::getName;                                     \
        entries.version = &ns::getVersion;                               \
        entries.id = &ns::getId;                                         \
        entries.targetHostVersion = &ns::getTargetHostVersion;           \
        entries.autheticationMechanism = &ns::getAutheticationMechanism; \
        entries.serviceCEK = &ns::getServiceCEK;                         \
        entries.legend = &ns::getLegend;                                 \
        entries.supportedDataTypes = &ns::getSupportedDataTypes;         \
        entries.backup = &ns::backup;                                    \
        return entries;                                                  \
    }())

// The live core of a bundle, and the lock its backup run holds for its whole
// length (a resumed run nests on the same thread, hence recursive). A facade
// keeps one as a static: the core outlives the facade object.
struct CoreSlot {
    std::atomic<void*> core{nullptr};
    // Reads and swaps of `core`, so that stop never reaches a core while it is being ended.
    std::mutex handleMutex;
    std::recursive_mutex runMutex;
};

// A fresh, zeroed buffer per entry-function call, as the cores' entry
// functions expect (they cut every text to fit).
class EntryBuffer {
public:
    explicit EntryBuffer(std::size_t size = 2048) : m_bytes(size, '\0') {}
    char* data() { return m_bytes.data(); }
    std::string text() const { return std::string(m_bytes.data()); }

private:
    std::vector<char> m_bytes;
};

// The folder that holds a bundle's configuration: the folder of the loaded
// module that contains `anchor` unless tests point it elsewhere. A facade
// keeps one as a static.
class KTRV_CORE_API ConfigurationFolder {
public:
    // Ends with "/".
    std::string get(const void* anchor) const;
    // An empty text restores the module's folder.
    void set(const std::string& folder);

private:
    mutable std::mutex m_mutex;
    std::string m_override;
};

// A value the configuration holds enciphered (PluginFacade::decipherConfigured),
// deciphered when it is first read: deriving its key costs every start of
// the application milliseconds per value, and most starts never read it.
// Thread-safe.
class KTRV_CORE_API DeferredPlainText {
public:
    // Deciphered under salt when first read.
    void setEnciphered(std::string configured, std::string salt);
    // Already plain.
    void setPlain(std::string plain);
    std::string value() const;

private:
    mutable std::mutex m_mutex;
    std::string m_configured;
    std::string m_salt;
    mutable std::optional<std::string> m_plain;
};

// What a facade shares with every other: the identity read from its core,
// the settings it offers, beginBackup, the completion report, the one-second
// progress timer, and the bandwidth pause's wait and resume. A facade
// derives from BundlePlugin (below) and supplies its core's entries:
//
//   FacebookPlugin::FacebookPlugin() : BundlePlugin(SH_CORE_ENTRIES(Kelvoda_Plugin_Facebook)) {}
//
//   class FacebookPlugin : public Kelvoda_Plugin_Core::BundlePlugin<FacebookPlugin> {
//       void initialize() override;          // openCore(configurationFolder(), "Facebook"), then the key
//       std::string getPKEKSaltValue() override;
//       KTResult authenticate(std::shared_ptr<KTServiceSettings>) override;  // e.g. signInTest()
//       void stopBackup() override;          // usually stopRun(coreExists())
//       void processBackup(const BackupParameters&) override;  // runBackup(parameters, the service's RunSteps)
//       // the core's backup entry runs the service's steps in CoreBackupRun
//   protected:                               // optional:
//       void addPluginSettings(SettingsDictionary&) override;    // service keys of the defaults
//       void addPluginSettingsV2(KTServiceSettings&) override;
//   };
//
// The run polls m_bIsStopped; where it finds it up it asks
// awaitBandwidthPause() whether that stop was a bandwidth pause (then it has
// waited in it and says how the pause ended).
class KTRV_CORE_API PluginFacade : public PluginBase {
public:
    PluginFacade(CoreSlot& slot, const CoreEntries& entries);
    ~PluginFacade() override;

    // Makes the core when none exists and reads the identity (and the key).
    virtual void initialize() = 0;

    // ---- identity, as read from the core ----
    BackupEventDelegate* delegate() const { return m_pDelegate.load(); }
    void setDelegate(BackupEventDelegate* eventDelegate) { m_pDelegate.store(eventDelegate); }
    std::string pluginName() const;
    void setPluginName(const std::string& v);
    std::string targetHostVersion() const;
    void setTargetHostVersion(const std::string& v);
    std::string serviceID() const;
    void setServiceID(const std::string& v);
    std::string version() const;
    void setVersion(const std::string& v);
    std::string autheticationMechanism() const;
    void setAutheticationMechanism(const std::string& v);
    std::string PKEK() const;
    void setPKEK(const std::string& v);
    // The key derived from the default passphrase and the salt (256 bits),
    // when it is first asked for: a process that never writes the service's
    // settings does not pay for the derivation.
    void setPKEKDerivedFrom(const std::string& salt);
    std::string serviceCEK() const;
    void setServiceCEK(const std::string& v);
    std::string legend() const;
    void setLegend(const std::string& v);
    std::string supportedDataTypes() const;
    void setSupportedDataTypes(const std::string& v);
    // The settings of the current run.
    std::shared_ptr<KTServiceSettings> serviceSettings() const;
    void setServiceSettings(std::shared_ptr<KTServiceSettings> v);
    std::shared_ptr<KTDeviceSettings> deviceSettings() const;
    void setDeviceSettings(std::shared_ptr<KTDeviceSettings> v);

    // The data types split at ";"; a trailing ";" is dropped from the field.
    std::vector<std::string> supportedDataTypeList();
    // The defaults a new service starts from: the common keys, then
    // addPluginSettings / addPluginSettingsV2.
    std::shared_ptr<ServiceSettings> makePluginSettings();
    std::shared_ptr<KTServiceSettings> makePluginSettingsV2();

    // Keeps the inputs for a resume, starts watching bandwidth and runs
    // processBackup with the item database's path on the drive.
    void startBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> appSettings,
                     std::shared_ptr<KTServiceSettings> serviceSettings,
                     std::shared_ptr<KTDeviceSettings> deviceSettings, const std::string& AKEKKey);
    // The whole run, usually runBackup with the bundle's steps; sends
    // exactly one report per backup.
    virtual void processBackup(const BackupParameters& parameters) = 0;

    // ---- stop, pause, resume ----
    // The user's stop: ends a pause, raises the stop flag and stops the core
    // through pauseBackup when `coreExists`; with no core and no run under
    // way the stop is reported here, once.
    void stopRun(bool coreExists);
    // Stops the progress timer, raises the stop flag and stops the core.
    void pauseBackup() override;
    void unholdWaitingCondition() override;
    void releaseBackupWaitConditionForResume(bool resume) override;

    // ---- progress ----
    // One-second progress timer on the main loop; the interval is not used.
    void startUpdater(double interval, std::shared_ptr<KTDeviceSettings> device);
    // Once it returns, no tick reads the core's totals any more.
    void stopUpdater();
    void timerUpdater(std::shared_ptr<KTDeviceSettings> device);
    bool isBackupOn() const;

    // ---- the core ----
    // The live core, or null.
    void* liveCore() const { return m_slot.core.load(); }
    bool coreExists() const { return liveCore() != nullptr; }
    // Makes the core from the configuration in `folder` when none exists
    // (a failure is logged naming `label`) and reads the identity from it.
    // Returns the core, or null. The core's own log goes to `logFolder`
    // (empty: `folder`).
    void* openCore(const std::string& folder, const std::string& label, const std::string& logFolder = {});
    // Stops the progress timer, then deletes the core: no tick reads a core
    // being deleted.
    void endCore();
    // One identity text of the core.
    static std::string coreText(void* core, CoreEntries::Text get);
    // The sign-in test of the user and password in `settings`. Its record,
    // stop flag and channel are its own. On a core of its own when
    // `ownCoreAlways` or while a backup of this bundle runs; otherwise on the
    // bundle's core, ended afterwards. `folder`: the configuration's.
    KTResult signInTest(std::shared_ptr<KTServiceSettings> settings, const std::string& folder, bool ownCoreAlways);

    // ---- the backup run (PluginFacadeRun.cpp) ----
    // What the core's backup is given (CoreRun.h).
    using CoreRun = Kelvoda_Plugin_Core::CoreRun;
    using FromText = std::function<std::string(const std::optional<SHDate>&)>;
    // Calls the core's backup; answers its status (1 is success).
    using CoreBackup = std::function<int(void* core, CoreRun& run, EntryBuffer& error)>;
    // How a run gains the service's access.
    enum class Access {
        Password,    // the entry's authenticate with the service's name and password
        OAuthGrant,  // the grant the application obtained, kept in the service settings
    };
    // What differs between the bundles' runs; everything else is the frame's.
    struct RunSteps {
        Access access = Access::Password;
        // A run without a selected data type has nothing to do: 500.
        bool needsDataTypes = false;
        FromText fromText;
        // Empty: the entry's backup, handed the run as it is.
        CoreBackup backup = {};
    };
    // The whole run, the same for every bundle: it holds the run lock, makes
    // the core, gains access (a password sign-in: a token of ten characters
    // or fewer is a refused one, 110; a grant without an access token: 110),
    // makes the service folder (one that cannot be written: 500), runs the
    // progress timer and the core's backup, meets bandwidth pauses (a resume
    // runs the backup again on a fresh core) and stops, and sends exactly one
    // report per backup. A run that finds another pause's wait on already
    // leaves the report to that wait.
    void runBackup(const BackupParameters& parameters, const RunSteps& steps);

    // ---- helpers for the facades ----
    // month/day/year in the computer's time zone; `none` without a date.
    static std::string monthDayYear(const std::optional<SHDate>& date, const std::string& none);
    // The start of that day in the computer's time zone.
    static SHDate localMidnight(int year, int month, int day);
    // The selected data types, each followed by ";".
    static std::string dataTypesText(const std::shared_ptr<KTServiceSettings>& service);
    // The plain text of a configured value (Base64 of the V2 cipher text under
    // `salt` and the default pass phrase); empty when it does not decipher.
    static std::string decipherConfigured(const std::string& configured, const std::string& salt);
    // The service's folder in the product folder, named in the drive's language.
    static std::string serviceFolderName(const std::shared_ptr<KTServiceSettings>& service,
                                         const std::shared_ptr<KTDeviceSettings>& device);
    // base + "/" + component, without doubled slashes.
    static std::string joinPathComponent(std::string base, std::string component);

protected:
    // How a bandwidth pause the run met has ended.
    enum class BandwidthPause {
        None,       // the stop flag is down, or the stop was no bandwidth pause
        Resume,     // run the backup again with the kept inputs
        Ended,      // released without a resume
        OtherWait,  // another wait was on already
    };
    // Where the run finds the stop flag up: when the stop was a bandwidth
    // pause, waits in it (unless a resume or stop already ended it).
    BandwidthPause awaitBandwidthPause();

    // ---- hooks ----
    // The core's running totals (default: the entry's getProgress).
    virtual void readProgress(double& items, double& bytes);
    // Stops the live core's backup, if a core exists (default: the entry's stopBackup).
    virtual void stopCore();
    virtual void addPluginSettings(SettingsDictionary& values) { (void)values; }
    virtual void addPluginSettingsV2(KTServiceSettings& settings) { (void)settings; }

    void report(int status, const std::string& detail, std::shared_ptr<KTServiceSettings> service,
                std::shared_ptr<KTDeviceSettings> device);
    void logError(const std::string& message, const std::exception* inner);

    // Held by a backup run for its whole length.
    std::recursive_mutex& runMutex() { return m_slot.runMutex; }

    // Depth of runs under way (a resumed run nests inside the paused one).
    std::atomic<int> m_runsUnderWay{0};

private:
    // One progress report; `generation` set: only while that timer is current.
    void progressTick(std::shared_ptr<KTDeviceSettings> device, std::optional<std::uint64_t> generation);

    CoreSlot& m_slot;
    const CoreEntries m_entries;
    std::atomic<BackupEventDelegate*> m_pDelegate{nullptr};
    mutable std::mutex m_fieldsMutex;
    std::string m_pPluginName;
    std::string m_pTargetHostVersion;
    std::string m_pServiceID;
    std::string m_pVersion;
    std::string m_pAutheticationMechanism;
    mutable std::string m_pPKEK;
    // The salt of a key still to be derived (setPKEKDerivedFrom).
    mutable std::optional<std::string> m_pkekSaltPending;
    std::string m_pServiceCEK;
    std::string m_pLegend;
    std::string m_pSupportedDataTypes;
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
    std::shared_ptr<KTDeviceSettings> m_pDeviceSettings;
    std::unique_ptr<ExceptionManager> m_pExceptionManager;
    mutable std::mutex m_updaterMutex;
    std::optional<MainThread::TimerId> m_pUpdater;
    // Held by a tick while it reads the totals; a tick of an older timer
    // generation reads nothing.
    std::mutex m_tickMutex;
    std::uint64_t m_tickGeneration = 0;
    // Ends of a pause's wait (resume, release, stop), and their count when
    // the last pause began.
    std::atomic<unsigned> m_waitEnds{0};
    std::atomic<unsigned> m_waitEndsAtPause{0};
};

// The facade as the host sees it: PluginFacade answering the IPlugin
// operations it can answer alone. Header-only, so IPlugin keeps the module's
// hidden visibility.
class ServicePlugin : public PluginFacade, public IPlugin {
public:
    using PluginFacade::PluginFacade;

    std::string getId() override { return serviceID(); }
    std::string getTargetHostVersion() override { return targetHostVersion(); }
    std::string getAutheticationMechanism() override { return autheticationMechanism(); }
    std::string getName() override { return pluginName(); }
    std::string getVersion() override { return version(); }
    std::vector<std::string> getSupportedDataType() override { return supportedDataTypeList(); }
    std::string getPKEK() override { return PKEK(); }
    std::string getServiceCEK() override { return serviceCEK(); }
    std::string getLegend() override { return legend(); }
    std::shared_ptr<ServiceSettings> getPluginSettings() override { return makePluginSettings(); }
    std::shared_ptr<KTServiceSettings> getPluginSettingsV2() override { return makePluginSettingsV2(); }
    void beginBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> appSettings,
                     std::shared_ptr<KTServiceSettings> serviceSettings,
                     std::shared_ptr<KTDeviceSettings> deviceSettings, const std::string& AKEKKey) override {
        startBackup(metadataFilePath, std::move(appSettings), std::move(serviceSettings), std::move(deviceSettings),
                    AKEKKey);
    }
    void setBackupEventDelegate(BackupEventDelegate* eventDelegate) override { setDelegate(eventDelegate); }
};

// The principal class of one bundle (Plugin: the bundle's own class) over
// ServicePlugin, with what each bundle keeps once: its live core and run
// lock, and the folder of its configuration. Being a template, it is made in
// the bundle's module, so the folder found is that module's.
template <class Plugin>
class BundlePlugin : public ServicePlugin {
public:
    explicit BundlePlugin(const CoreEntries& entries) : ServicePlugin(slot(), entries) {}
    // No progress tick reads the core once the facade is gone.
    ~BundlePlugin() override { stopUpdater(); }

    // The folder that holds the bundle's configuration, ending with "/": the
    // folder of the loaded module. Tests point it elsewhere; an empty text
    // restores the default.
    static std::string configurationFolder() { return folder().get(reinterpret_cast<const void*>(&moduleAnchor)); }
    static void setConfigurationFolder(const std::string& configured) { folder().set(configured); }

    // Whether a core handle exists now (tests).
    static bool hasCore() { return slot().core.load() != nullptr; }

private:
    // The core outlives every facade object of the bundle.
    static CoreSlot& slot() {
        static CoreSlot live;
        return live;
    }
    static ConfigurationFolder& folder() {
        static ConfigurationFolder configured;
        return configured;
    }
    static void moduleAnchor() {}
};

}  // namespace Kelvoda_Plugin_Core

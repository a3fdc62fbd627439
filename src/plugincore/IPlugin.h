#pragma once
#include "common/KTResult.h"

#include <any>
#include <memory>
#include <string>
#include <vector>

class Settings;
class ServiceSettings;
class KTServiceSettings;
class KTDeviceSettings;
class BackupEventArgs;

// The receiver of a plug-in's backup events (the backup engine). A plug-in
// keeps the object handed to IPlugin::setBackupEventDelegate and sends these
// operations to it, from whatever thread the plug-in is on: the finish and
// the waiting events from the backup's own thread (the engine's worker), the
// one-second progress reports from the main thread. All optional.
//
// These are members of the plug-in protocol too (IPlugin derives from this
// class), so the engine answers exactly the event part of IPlugin.
class BackupEventDelegate {
public:
    virtual ~BackupEventDelegate() = default;

    // One service's backup has ended; the args carry status (1 success,
    // 2 failure), detail code and the service's and drive's settings.
    virtual void didBackupFinish(std::shared_ptr<BackupEventArgs> args) { (void)args; }
    // Sent by no plug-in; the engine ignores it.
    virtual void didServiceRerunSchedule(const std::any& object) { (void)object; }
    // Progress of the running backup (items and bytes so far), about once a
    // second.
    virtual void didBackupStateUpdate(double items, double totalBackupSize, std::shared_ptr<KTDeviceSettings> device) {
        (void)items;
        (void)totalBackupSize;
        (void)device;
    }
    // The plug-in paused its backup and waits.
    virtual void didBackupStartWaitingOnDevice(std::shared_ptr<KTDeviceSettings> device,
                                               std::shared_ptr<KTServiceSettings> service) {
        (void)device;
        (void)service;
    }
    // The plug-in resumed its backup.
    virtual void didBackupAwakeFromWaitingOnDevice(std::shared_ptr<KTDeviceSettings> device,
                                                   std::shared_ptr<KTServiceSettings> service) {
        (void)device;
        (void)service;
    }
};

// The protocol of a plug-in facade, as the host uses it. One object per
// loaded plug-in module, made by the module's factory (PluginExport.h) and
// kept by PluginRepository until the process ends. Every operation is
// optional: an operation a plug-in does not answer gives an empty text, an
// empty list, no settings object, a default KTResult or 0.
//
// Calling order: construction ("init"), initialize, setBackupEventDelegate,
// getId at load; the identity and key queries (getId to getLegend, and
// getApplicationID) from any thread afterwards, fixed once initialize has
// run; beginBackup on the engine's worker thread, never for two services at
// once; stopBackup on the main thread while beginBackup still runs;
// authenticate and checkGmailIMAPStatusFor on the sign-in test's own thread.
// The backup events come from BackupEventDelegate: the engine answers them,
// a plug-in sends them to its event delegate.
class IPlugin : public BackupEventDelegate {
public:
    ~IPlugin() override = default;

    // The service id; unique per plug-in, equal to "service.serviceId" and
    // to the name prefix of the service's settings file on a drive.
    virtual std::string getId() { return {}; }
    // The application version the plug-in was built for.
    virtual std::string getTargetHostVersion() { return {}; }
    // The sign-in kind.
    virtual std::string getAutheticationMechanism() { return {}; }
    // The display name of the service.
    virtual std::string getName() { return {}; }
    // The plug-in's own version.
    virtual std::string getVersion() { return {}; }
    // The kinds of data the service offers.
    virtual std::vector<std::string> getSupportedDataType() { return {}; }
    // The plug-in key, fixed from initialize on.
    virtual std::string getPKEK() { return {}; }
    // The plug-in's fixed salt, a 36-character lower-case GUID text.
    virtual std::string getPKEKSaltValue() { return {}; }
    // The content key text from the plug-in's configuration; the service's
    // settings carry it as "service.CEK".
    virtual std::string getServiceCEK() { return {}; }
    // The legend text from the plug-in's configuration; the service's settings
    // carry it as "service.legend".
    virtual std::string getLegend() { return {}; }
    // The service's default settings as dotted keys.
    virtual std::shared_ptr<ServiceSettings> getPluginSettings() { return nullptr; }
    // A new settings object with the service's defaults.
    virtual std::shared_ptr<KTServiceSettings> getPluginSettingsV2() { return nullptr; }
    // The application's id at the service (some plug-ins).
    virtual std::string getApplicationID() { return {}; }
    // Reads the plug-in's configuration; afterwards the identity and key
    // queries answer.
    virtual void initialize() {}
    // Runs the whole backup of the service on the calling thread and
    // returns only when it has ended, having sent didBackupFinish to the
    // event delegate. metadataFilePath is the item database's path relative
    // to the drive.
    virtual void beginBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> appSettings,
                             std::shared_ptr<KTServiceSettings> serviceSettings,
                             std::shared_ptr<KTDeviceSettings> deviceSettings, const std::string& AKEKKey) {
        (void)metadataFilePath;
        (void)appSettings;
        (void)serviceSettings;
        (void)deviceSettings;
        (void)AKEKKey;
    }
    // The running backup ends early and reports its end.
    virtual void stopBackup() {}
    // The receiver of the backup events for every later backup; not owned
    // (the engine outlives every backup).
    virtual void setBackupEventDelegate(BackupEventDelegate* eventDelegate) { (void)eventDelegate; }
    // Signs in with the credentials of the given settings.
    virtual KTResult authenticate(std::shared_ptr<KTServiceSettings> settings) {
        (void)settings;
        return KTResult();
    }
    // Whether mail access over IMAP is enabled for the account (mail
    // service only).
    virtual int checkGmailIMAPStatusFor(const std::string& account, const std::string& password) {
        (void)account;
        (void)password;
        return 0;
    }
};

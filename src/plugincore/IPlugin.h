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

    // 17: one service's backup has ended; the args carry status (1 success,
    // 2 failure), detail code and the service's and drive's settings.
    virtual void didBackupFinish(std::shared_ptr<BackupEventArgs> args) { (void)args; }
    // 18: unused by the system.
    virtual void didServiceRerunSchedule(const std::any& object) { (void)object; }
    // 19: progress of the running backup, about once a second.
    virtual void didBackupStateUpdate(double items, double totalBackupSize, std::shared_ptr<KTDeviceSettings> device) {
        (void)items;
        (void)totalBackupSize;
        (void)device;
    }
    // 20: the plug-in paused its backup and waits.
    virtual void didBackupStartWaitingOnDevice(std::shared_ptr<KTDeviceSettings> device,
                                               std::shared_ptr<KTServiceSettings> service) {
        (void)device;
        (void)service;
    }
    // 21: the plug-in resumed its backup.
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
// getId at load; the identity and key queries (1 to 10 and 13) from any
// thread afterwards, fixed once initialize has run; beginBackup on the
// engine's worker thread, never for two services at once; stopBackup on the
// main thread while beginBackup still runs; authenticate and
// checkGmailIMAPStatusFor on the sign-in test's own thread.
class IPlugin : public BackupEventDelegate {
public:
    ~IPlugin() override = default;

    // 1: the service id; unique per plug-in, equal to "service.serviceId" and
    // to the name prefix of the service's settings file on a drive.
    virtual std::string getId() { return {}; }
    // 2
    virtual std::string getTargetHostVersion() { return {}; }
    // 3: sign-in kind.
    virtual std::string getAutheticationMechanism() { return {}; }
    // 4: display name of the service.
    virtual std::string getName() { return {}; }
    // 5
    virtual std::string getVersion() { return {}; }
    // 6: kinds of data the service offers.
    virtual std::vector<std::string> getSupportedDataType() { return {}; }
    // 7: the plug-in key, fixed from initialize on.
    virtual std::string getPKEK() { return {}; }
    // 8: the plug-in's fixed salt, a 36-character lower-case GUID text.
    virtual std::string getPKEKSaltValue() { return {}; }
    // 9: content key text from the plug-in's configuration.
    virtual std::string getServiceCEK() { return {}; }
    // 10
    virtual std::string getLegend() { return {}; }
    // 11: the service's default settings as dotted keys.
    virtual std::shared_ptr<ServiceSettings> getPluginSettings() { return nullptr; }
    // 12: a new settings object with the service's defaults.
    virtual std::shared_ptr<KTServiceSettings> getPluginSettingsV2() { return nullptr; }
    // 13: application id at the service (some plug-ins).
    virtual std::string getApplicationID() { return {}; }
    // 14: reads the plug-in's configuration; afterwards 1 to 13 answer.
    virtual void initialize() {}
    // 15: runs the whole backup of the service on the calling thread and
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
    // 16: the running backup ends early and reports its end.
    virtual void stopBackup() {}
    // 17 to 21: inherited from BackupEventDelegate; answered by the engine,
    // sent by a plug-in to its event delegate.
    // 22: the receiver of 17 and 19 to 21 for every later backup; not owned
    // (the engine outlives every backup).
    virtual void setBackupEventDelegate(BackupEventDelegate* eventDelegate) { (void)eventDelegate; }
    // 23: signs in with the credentials of the given settings.
    virtual KTResult authenticate(std::shared_ptr<KTServiceSettings> settings) {
        (void)settings;
        return KTResult();
    }
    // 24: whether mail access over IMAP is enabled for the account (mail
    // service only).
    virtual int checkGmailIMAPStatusFor(const std::string& account, const std::string& password) {
        (void)account;
        (void)password;
        return 0;
    }
};

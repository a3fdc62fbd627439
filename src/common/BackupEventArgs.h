#pragma once
#include "utility/KTModelObject.h"

#include <memory>
#include <string>

class KTServiceSettings;
class KTDeviceSettings;

// One backup event: how a service's backup ended (or that it failed before
// its plug-in ran). Made on the worker thread, handed on by std::shared_ptr
// to the main thread and read-only from then on; it travels as the info of
// "BACKUP_FINISH". A copy shares the settings objects of the original.
//
// backupStatus is one of the backup status codes: 1 success, 2 failure,
// 3 ongoing, 4 not yet backed up, 5 waiting, 6 disabled (0 until set).
class BackupEventArgs : public KTModelObject {
public:
    // Status 0, everything else empty.
    BackupEventArgs() = default;
    BackupEventArgs(int backupStatus, std::string serviceName);
    BackupEventArgs(int backupStatus, std::shared_ptr<KTServiceSettings> serviceSettings);

    const std::string& serviceName() const { return m_pServiceName; }
    void setServiceName(std::string name) { m_pServiceName = std::move(name); }

    int backupStatus() const { return m_eBackupStatus; }
    void setBackupStatus(int status) { m_eBackupStatus = status; }

    // A failure's detail code as decimal text ("501" stopped, "110" sign-in
    // failed, "500" unexpected, or a plug-in core code); empty otherwise.
    const std::string& detail() const { return m_pDetail; }
    void setDetail(std::string detail) { m_pDetail = std::move(detail); }

    const std::shared_ptr<KTServiceSettings>& serviceSettings() const { return m_pServiceSettings; }
    void setServiceSettings(std::shared_ptr<KTServiceSettings> settings) { m_pServiceSettings = std::move(settings); }

    const std::shared_ptr<KTDeviceSettings>& deviceSettings() const { return m_pDeviceSettings; }
    void setDeviceSettings(std::shared_ptr<KTDeviceSettings> settings) { m_pDeviceSettings = std::move(settings); }

    bool backupStoppedForcefully() const { return m_bBackupStoppedForcefully; }
    void setBackupStoppedForcefully(bool stopped) { m_bBackupStoppedForcefully = stopped; }

private:
    std::string m_pServiceName;
    int m_eBackupStatus = 0;
    std::string m_pDetail;
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
    std::shared_ptr<KTDeviceSettings> m_pDeviceSettings;
    bool m_bBackupStoppedForcefully = false;
};

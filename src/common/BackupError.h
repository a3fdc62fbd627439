#pragma once
#include "utility/KTModelObject.h"

#include <string>

// One service that failed in a backup run of a drive. The backup control
// collects them (the "ERRORS" list of "BACKUP_STOPPED_FOR_ALL_SERVICES"); the
// host controller turns them into the drive's error list.
class BackupError : public KTModelObject {
public:
    BackupError() = default;

    // The failure's code as decimal text.
    const std::string& errorCode() const { return m_pErrorCode; }
    void setErrorCode(std::string code) { m_pErrorCode = std::move(code); }

    // The service id.
    const std::string& service() const { return m_pService; }
    void setService(std::string serviceId) { m_pService = std::move(serviceId); }

    const std::string& serviceName() const { return m_pServiceName; }
    void setServiceName(std::string name) { m_pServiceName = std::move(name); }

private:
    std::string m_pErrorCode;
    std::string m_pService;
    std::string m_pServiceName;
};

/*
 * Holds the settings of one service as independent values, among them its backup switch, start
 * date, credentials and data types. Setters store what they are given without checking it, and no
 * setter changes another field.
 */
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A service as set up on a drive. A plain value offered by the library's
// interface; nothing in the application fills or reads it.
class CloudService {
public:
    using Date = std::chrono::system_clock::time_point;

    CloudService() = default;

    std::int32_t serviceId() const { return m_iServiceId; }
    void setServiceId(std::int32_t value) { m_iServiceId = value; }

    const std::string& serviceName() const { return m_pServiceName; }
    void setServiceName(std::string value) { m_pServiceName = std::move(value); }

    bool enableBackup() const { return m_bEnableBackup; }
    void setEnableBackup(bool value) { m_bEnableBackup = value; }

    // Empty until a date is set, so a missing date cannot be confused with a real one.
    const std::optional<Date>& backupStartDate() const { return m_pBackupStartDate; }
    void setBackupStartDate(std::optional<Date> value) { m_pBackupStartDate = value; }

    // The reference points into this object: a later setCredentials changes what it shows, and it
    // must not outlive the object.
    const std::map<std::string, std::string>& credentials() const { return m_pCredentials; }
    void setCredentials(std::map<std::string, std::string> value) { m_pCredentials = std::move(value); }

    const std::vector<std::string>& backupDataTypes() const { return m_pBackupDataTypes; }
    void setBackupDataTypes(std::vector<std::string> value) { m_pBackupDataTypes = std::move(value); }

private:
    std::int32_t m_iServiceId = 0;
    std::string m_pServiceName;
    bool m_bEnableBackup = false;
    std::optional<Date> m_pBackupStartDate;
    std::map<std::string, std::string> m_pCredentials;
    std::vector<std::string> m_pBackupDataTypes;
};

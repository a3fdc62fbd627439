#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Space (in megabytes) and item count of one service on a drive. A plain
// value offered by the library's interface; nothing in the application
// fills or reads it.
class ServiceCounter {
public:
    using Date = std::chrono::system_clock::time_point;

    ServiceCounter() = default;

    std::int32_t spaceTakenMb() const { return m_iSpaceTakenMb; }
    void setSpaceTakenMb(std::int32_t value) { m_iSpaceTakenMb = value; }

    std::int32_t numberOfItems() const { return m_iNumberOfItems; }
    void setNumberOfItems(std::int32_t value) { m_iNumberOfItems = value; }

    const std::optional<Date>& lastBackupTime() const { return m_pLastBackupTime; }
    void setLastBackupTime(std::optional<Date> value) { m_pLastBackupTime = value; }

    const std::string& lastBackupStatus() const { return m_pLastBackupStatus; }
    void setLastBackupStatus(std::string value) { m_pLastBackupStatus = std::move(value); }

    std::int32_t serviceId() const { return m_iServiceId; }
    void setServiceId(std::int32_t value) { m_iServiceId = value; }

    const std::string& serviceName() const { return m_pServiceName; }
    void setServiceName(std::string value) { m_pServiceName = std::move(value); }

private:
    std::int32_t m_iSpaceTakenMb = 0;
    std::int32_t m_iNumberOfItems = 0;
    std::optional<Date> m_pLastBackupTime;
    std::string m_pLastBackupStatus;
    std::int32_t m_iServiceId = 0;
    std::string m_pServiceName;
};

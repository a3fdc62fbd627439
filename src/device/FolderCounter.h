#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Item count of one backed-up folder. A plain value offered by the
// library's interface; nothing in the application fills or reads it.
class FolderCounter {
public:
    using Date = std::chrono::system_clock::time_point;

    FolderCounter() = default;

    std::int32_t numbersOfItems() const { return m_iNumbersOfItems; }
    void setNumbersOfItems(std::int32_t value) { m_iNumbersOfItems = value; }

    const std::optional<Date>& lastBackupTime() const { return m_pLastBackupTime; }
    void setLastBackupTime(std::optional<Date> value) { m_pLastBackupTime = value; }

    const std::string& folderUrl() const { return m_pFolderUrl; }
    void setFolderUrl(std::string value) { m_pFolderUrl = std::move(value); }

private:
    std::int32_t m_iNumbersOfItems = 0;
    std::optional<Date> m_pLastBackupTime;
    std::string m_pFolderUrl;
};

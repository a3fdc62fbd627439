/*
 * Holds the figures of one drive: total, used, free and backup space, the last backup, and a count
 * and size for each kind of item. Each figure is stored on its own and none is worked out from the
 * others, so whoever fills the object must keep them consistent. Setters accept any value,
 * negative ones included.
 */
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Space (in megabytes) and item counts of a drive. A plain value offered by
// the library's interface; nothing in the application fills or reads it.
class DeviceCounters {
public:
    using Date = std::chrono::system_clock::time_point;

    DeviceCounters() = default;

    // A signed 32-bit count of megabytes goes up to 2147483647, so a size in bytes must be divided
    // before it is stored here.
    std::int32_t totalSpaceMb() const { return m_iTotalSpaceMb; }
    void setTotalSpaceMb(std::int32_t value) { m_iTotalSpaceMb = value; }

    std::int32_t usedSpaceMb() const { return m_iUsedSpaceMb; }
    void setUsedSpaceMb(std::int32_t value) { m_iUsedSpaceMb = value; }

    // Not derived from total and used space: setting those to 1000 and 400 leaves this at its old
    // value, not 600.
    std::int32_t freeSpaceMb() const { return m_iFreeSpaceMb; }
    void setFreeSpaceMb(std::int32_t value) { m_iFreeSpaceMb = value; }

    std::int32_t backupSpaceMb() const { return m_iBackupSpaceMb; }
    void setBackupSpaceMb(std::int32_t value) { m_iBackupSpaceMb = value; }

    // Empty until set, which tells a drive with no recorded backup from one with a date.
    const std::optional<Date>& lastBackupTime() const { return m_pLastBackupTime; }
    void setLastBackupTime(std::optional<Date> value) { m_pLastBackupTime = value; }

    // The reference shows later changes made by setLastBackupStatus and is valid only while this
    // object lives.
    const std::string& lastBackupStatus() const { return m_pLastBackupStatus; }
    void setLastBackupStatus(std::string value) { m_pLastBackupStatus = std::move(value); }

    std::int32_t numberOfImages() const { return m_iNumberOfImages; }
    void setNumberOfImages(std::int32_t value) { m_iNumberOfImages = value; }

    std::int32_t numberOfVideos() const { return m_iNumberOfVideos; }
    void setNumberOfVideos(std::int32_t value) { m_iNumberOfVideos = value; }

    std::int32_t numberOfSocial() const { return m_iNumberOfSocial; }
    void setNumberOfSocial(std::int32_t value) { m_iNumberOfSocial = value; }

    std::int32_t numberOfDocuments() const { return m_iNumberOfDocuments; }
    void setNumberOfDocuments(std::int32_t value) { m_iNumberOfDocuments = value; }

    std::int32_t imagesSpaceMb() const { return m_iImagesSpaceMb; }
    void setImagesSpaceMb(std::int32_t value) { m_iImagesSpaceMb = value; }

    std::int32_t videosSpaceMb() const { return m_iVideosSpaceMb; }
    void setVideosSpaceMb(std::int32_t value) { m_iVideosSpaceMb = value; }

    std::int32_t socialSpaceMb() const { return m_iSocialSpaceMb; }
    void setSocialSpaceMb(std::int32_t value) { m_iSocialSpaceMb = value; }

    std::int32_t documentsSpaceMb() const { return m_iDocumentsSpaceMb; }
    void setDocumentsSpaceMb(std::int32_t value) { m_iDocumentsSpaceMb = value; }

private:
    // The numbers start at 0, so a figure that was not filled in looks the same as a real zero.
    std::int32_t m_iTotalSpaceMb = 0;
    std::int32_t m_iUsedSpaceMb = 0;
    std::int32_t m_iFreeSpaceMb = 0;
    std::int32_t m_iBackupSpaceMb = 0;
    std::optional<Date> m_pLastBackupTime;
    std::string m_pLastBackupStatus;
    std::int32_t m_iNumberOfImages = 0;
    std::int32_t m_iNumberOfVideos = 0;
    std::int32_t m_iNumberOfSocial = 0;
    std::int32_t m_iNumberOfDocuments = 0;
    std::int32_t m_iImagesSpaceMb = 0;
    std::int32_t m_iVideosSpaceMb = 0;
    std::int32_t m_iSocialSpaceMb = 0;
    std::int32_t m_iDocumentsSpaceMb = 0;
};

#pragma once
#include <cstdint>
#include <string>

// Item counts of one folder as read from its "Data.xml" (ExportData). All
// counts start at 0. The folders count is not a number of folders: it sums
// the item counts that the folder entries report.
class MediaItems {
public:
    std::int32_t contacts() const { return m_iContacts; }
    void setContacts(std::int32_t value) { m_iContacts = value; }
    std::int32_t documents() const { return m_iDocs; }
    void setDocuments(std::int32_t value) { m_iDocs = value; }
    std::int32_t folders() const { return m_iFolders; }
    void setFolders(std::int32_t value) { m_iFolders = value; }
    std::int32_t images() const { return m_iImages; }
    void setImages(std::int32_t value) { m_iImages = value; }
    std::int32_t messages() const { return m_iMessages; }
    void setMessages(std::int32_t value) { m_iMessages = value; }
    std::int32_t posts() const { return m_iPosts; }
    void setPosts(std::int32_t value) { m_iPosts = value; }
    std::int32_t videos() const { return m_iVideos; }
    void setVideos(std::int32_t value) { m_iVideos = value; }
    std::int32_t mediaFolder() const { return m_iMediaFolder; }
    void setMediaFolder(std::int32_t value) { m_iMediaFolder = value; }

    // "Contacts : %d | Documents : %d | Folders : %d | Images : %d |
    // Messages : %d | Posts : %d | Videos : %d | Media Folder : %d"
    std::string description() const;

private:
    std::int32_t m_iContacts = 0;
    std::int32_t m_iDocs = 0;
    std::int32_t m_iFolders = 0;
    std::int32_t m_iImages = 0;
    std::int32_t m_iMessages = 0;
    std::int32_t m_iPosts = 0;
    std::int32_t m_iVideos = 0;
    std::int32_t m_iMediaFolder = 0;
};

/*
 * Carries the figures of one service folder from the code that reads them to the code that shows
 * them. Each kind of data has three independent parts: a count, a size text for display and a size
 * in bytes for arithmetic. A setter stores its one value and touches nothing else, so whoever
 * changes a byte size must also set the matching text and any total that includes it. Setters can
 * be called in any order, and a figure that was not set keeps its starting value.
 */
#pragma once
#include <cstdint>
#include <string>
#include <utility>

// Statistics of one backed-up service folder as read from its "stats.txt":
// item counts, size texts ("1.5MB", from Utilities::fileSizeInFormattedString)
// and size values in bytes per kind of data. Everything starts at 0 or
// empty. The user images and videos are the photos and videos outside the
// thumbnail and resource folders; they are contained in the image and video
// figures as well. The folder figures are never filled from the file.
class MediaTypesItems {
public:
    // Counts are stored as given, with no range check; a 32-bit signed value ends at 2147483647,
    // so a larger count has to be dealt with before the call.
    std::int32_t images() const { return m_iImages; }
    void setImages(std::int32_t value) { m_iImages = value; }
    std::int32_t messages() const { return m_iMessages; }
    void setMessages(std::int32_t value) { m_iMessages = value; }
    std::int32_t docs() const { return m_iDocs; }
    void setDocs(std::int32_t value) { m_iDocs = value; }
    std::int32_t contacts() const { return m_iContacts; }
    void setContacts(std::int32_t value) { m_iContacts = value; }
    std::int32_t posts() const { return m_iPosts; }
    void setPosts(std::int32_t value) { m_iPosts = value; }
    std::int32_t videos() const { return m_iVideos; }
    void setVideos(std::int32_t value) { m_iVideos = value; }
    // Stays 0 unless a caller sets it, so a 0 here does not show that the service has no folders.
    std::int32_t folders() const { return m_iFolders; }
    void setFolders(std::int32_t value) { m_iFolders = value; }
    // A subset of images(), not an addition to it: with 10 images of which 4 are the user's,
    // images() is 10 and userImages() is 4, and adding them would count those 4 twice. The same
    // holds for userVideos() and videos().
    std::int32_t userImages() const { return m_iUserImages; }
    void setUserImages(std::int32_t value) { m_iUserImages = value; }
    std::int32_t userVideos() const { return m_iUserVideos; }
    void setUserVideos(std::int32_t value) { m_iUserVideos = value; }
    // The size texts are returned by reference into this object: copy one that must outlive the
    // object or a later call of its setter. An empty text means that no size was set, which
    // differs from a text that states a size of zero.
    const std::string& imagesSize() const { return m_pImagesSize; }
    void setImagesSize(std::string value) { m_pImagesSize = std::move(value); }
    const std::string& messagesSize() const { return m_pMessagesSize; }
    void setMessagesSize(std::string value) { m_pMessagesSize = std::move(value); }
    const std::string& docsSize() const { return m_pDocsSize; }
    void setDocsSize(std::string value) { m_pDocsSize = std::move(value); }
    const std::string& contactsSize() const { return m_pContactsSize; }
    void setContactsSize(std::string value) { m_pContactsSize = std::move(value); }
    const std::string& postsSize() const { return m_pPostsSize; }
    void setPostsSize(std::string value) { m_pPostsSize = std::move(value); }
    const std::string& videosSize() const { return m_pVideosSize; }
    void setVideosSize(std::string value) { m_pVideosSize = std::move(value); }
    const std::string& foldersSize() const { return m_pFoldersSize; }
    void setFoldersSize(std::string value) { m_pFoldersSize = std::move(value); }
    const std::string& userImagesSize() const { return m_pUserImagesSize; }
    void setUserImagesSize(std::string value) { m_pUserImagesSize = std::move(value); }
    const std::string& userVideosSize() const { return m_pUserVideosSize; }
    void setUserVideosSize(std::string value) { m_pUserVideosSize = std::move(value); }
    // Not derived from the other texts; it is whatever was last set, and changing one kind's size
    // leaves it as it was.
    const std::string& totalMediaSize() const { return m_pTotalMediaSize; }
    void setTotalMediaSize(std::string value) { m_pTotalMediaSize = std::move(value); }
    // Sizes in bytes are held as double, which is exact for whole numbers up to 2 to the power of
    // 53, far beyond the 32-bit range of the counts. Use these for sums and comparisons: as text,
    // "10MB" sorts before "9MB".
    double imagesSizeValue() const { return m_dImagesSizeValue; }
    void setImagesSizeValue(double value) { m_dImagesSizeValue = value; }
    double messagesSizeValue() const { return m_dMessagesSizeValue; }
    void setMessagesSizeValue(double value) { m_dMessagesSizeValue = value; }
    double docsSizeValue() const { return m_dDocsSizeValue; }
    void setDocsSizeValue(double value) { m_dDocsSizeValue = value; }
    double contactsSizeValue() const { return m_dContactsSizeValue; }
    void setContactsSizeValue(double value) { m_dContactsSizeValue = value; }
    double postsSizeValue() const { return m_dPostsSizeValue; }
    void setPostsSizeValue(double value) { m_dPostsSizeValue = value; }
    double videosSizeValue() const { return m_dVideosSizeValue; }
    void setVideosSizeValue(double value) { m_dVideosSizeValue = value; }
    double foldersSizeValue() const { return m_dFoldersSizeValue; }
    void setFoldersSizeValue(double value) { m_dFoldersSizeValue = value; }
    double userImagesSizeValue() const { return m_dUserImagesSizeValue; }
    void setUserImagesSizeValue(double value) { m_dUserImagesSizeValue = value; }
    double userVideosSizeValue() const { return m_dUserVideosSizeValue; }
    void setUserVideosSizeValue(double value) { m_dUserVideosSizeValue = value; }
    // Stored, not summed on demand. Code that computes it from the parts must leave out the user
    // images and videos, whose bytes are already in the image and video sizes.
    double totalMediaSizeValue() const { return m_dTotalMediaSizeValue; }
    void setTotalMediaSizeValue(double value) { m_dTotalMediaSizeValue = value; }

private:
    // The initial values matter: without them a default-constructed object would hold
    // indeterminate numbers for each kind the reader does not set.
    std::int32_t m_iImages = 0;
    std::int32_t m_iMessages = 0;
    std::int32_t m_iDocs = 0;
    std::int32_t m_iContacts = 0;
    std::int32_t m_iPosts = 0;
    std::int32_t m_iVideos = 0;
    std::int32_t m_iFolders = 0;
    std::int32_t m_iUserImages = 0;
    std::int32_t m_iUserVideos = 0;
    // These need no initializer, since a std::string starts out empty.
    std::string m_pImagesSize;
    std::string m_pMessagesSize;
    std::string m_pDocsSize;
    std::string m_pContactsSize;
    std::string m_pPostsSize;
    std::string m_pVideosSize;
    std::string m_pFoldersSize;
    std::string m_pUserImagesSize;
    std::string m_pUserVideosSize;
    std::string m_pTotalMediaSize;
    double m_dImagesSizeValue = 0;
    double m_dMessagesSizeValue = 0;
    double m_dDocsSizeValue = 0;
    double m_dContactsSizeValue = 0;
    double m_dPostsSizeValue = 0;
    double m_dVideosSizeValue = 0;
    double m_dFoldersSizeValue = 0;
    double m_dUserImagesSizeValue = 0;
    double m_dUserVideosSizeValue = 0;
    double m_dTotalMediaSizeValue = 0;
};

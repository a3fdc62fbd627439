/*
 * Carries one listed video's texts, times and tags from the listing through the naming step to the
 * recording step. It is a plain value: the getters return copies, so changing a returned text or
 * list does not change the video. Two titles travel side by side. The resource title is the
 * service's own, which getUniqueFileName compares with the stored one, while the video title is
 * overwritten there with the file name.
 */
#pragma once

#include <Poco/DateTime.h>

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Youtube {

// One uploaded video as the uploads feed lists it; the core later gives it
// its file name on the drive (title and derived name).
class Video {
public:
    std::string getDerivedName() const { return m_derivedName; }
    void setDerivedName(const std::string& v) { m_derivedName = v; }
    std::string getVideoID() const { return m_videoID; }
    void setVideoID(const std::string& v) { m_videoID = v; }
    std::string getVideoTitle() const { return m_title; }
    void setVideoTitle(const std::string& v) { m_title = v; }
    std::string getResourceVideoTitle() const { return m_resourceTitle; }
    void setResourceVideoTitle(const std::string& v) { m_resourceTitle = v; }
    void setVideoDuration(const std::string& v) { m_duration = v; }
    Poco::DateTime getPublishedDateTime() const { return m_published; }
    void setPublishedDateTime(const Poco::DateTime& v) { m_published = v; }
    Poco::DateTime getUpdatedDateTime() const { return m_updated; }
    void setUpdatedDateTime(const Poco::DateTime& v) { m_updated = v; }
    std::string getVideoThumbnailURL() const { return m_thumbnailURL; }
    void setVideoThumbnailURL(const std::string& v) { m_thumbnailURL = v; }
    std::string getDescription() const { return m_description; }
    void setDescription(const std::string& v) { m_description = v; }
    std::vector<std::string> getTags() const { return m_tags; }
    // Appends one tag.
    void setTags(const std::string& tag) { m_tags.push_back(tag); }

private:
    std::string m_derivedName;
    std::string m_videoID;
    // Holds the same text as the derived name once getUniqueFileName has run; a restricted video's
    // row is then written with it.
    std::string m_title;
    std::string m_resourceTitle;
    std::string m_duration;
    Poco::DateTime m_published;
    Poco::DateTime m_updated;
    std::string m_thumbnailURL;
    std::string m_description;
    std::vector<std::string> m_tags;
};

}  // namespace Kelvoda_Plugin_Youtube

#pragma once
#include "plugins/flickr/core/PhotoSet.h"

#include <Poco/DateTime.h>

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Flickr {

// One photo or video of a set. A plain value; the title is normalised when
// set, and a fresh record carries the moment of its construction in its
// three dates.
class Photo {
public:
    Photo() = default;

    // Empties every field but the embedded set; the three dates become one
    // and the same current time.
    void Initialize();
    void Clone(const Photo& other) { *this = other; }

    std::string getPhotoID() const { return m_photoID; }
    void setPhotoID(std::string v) { m_photoID = std::move(v); }
    std::string getRawPhotoID() const { return m_rawPhotoID; }
    void setRawPhotoID(std::string v) { m_rawPhotoID = std::move(v); }
    std::string getPhotoTitle() const { return m_photoTitle; }
    void setPhotoTitle(std::string v);
    std::string getThumbnailUrl() const { return m_thumbnailUrl; }
    void setThumbnailUrl(std::string v) { m_thumbnailUrl = std::move(v); }
    int getWidth() const { return m_width; }
    void setWidth(int v) { m_width = v; }
    int getHeight() const { return m_height; }
    void setHeight(int v) { m_height = v; }
    Poco::DateTime getUploadDateTime() const { return m_uploadDateTime; }
    void setUploadDateTime(Poco::DateTime v) { m_uploadDateTime = v; }
    Poco::DateTime getUpdatedDateTime() const { return m_updatedDateTime; }
    void setUpdatedDateTime(Poco::DateTime v) { m_updatedDateTime = v; }
    Poco::DateTime getTakenDateTime() const { return m_takenDateTime; }
    void setTakenDateTime(Poco::DateTime v) { m_takenDateTime = v; }
    // The URL of the photo or video itself.
    std::string getImagePath() const { return m_imagePath; }
    void setImagePath(std::string v) { m_imagePath = std::move(v); }
    std::string getPhotoSetID() const { return m_photoSetID; }
    void setPhotoSetID(std::string v) { m_photoSetID = std::move(v); }
    PhotoSet getPhotoSet() const { return m_photoSet; }
    void setPhotoSet(PhotoSet v) { m_photoSet = std::move(v); }
    std::string getMediaType() const { return m_mediaType; }
    void setMediaType(std::string v) { m_mediaType = std::move(v); }
    std::string getDescription() const { return m_description; }
    void setDescription(std::string v) { m_description = std::move(v); }
    std::vector<std::string> getTags() const { return m_tags; }
    // Appends one tag.
    void setTags(std::string tag) { m_tags.push_back(std::move(tag)); }
    // The type seen in the stored thumbnail's first bytes.
    std::string getImageExtension() const { return m_imageExtension; }
    void setImageExtension(std::string v) { m_imageExtension = std::move(v); }

private:
    std::string m_photoID;
    std::string m_rawPhotoID;
    std::string m_photoTitle;
    std::string m_thumbnailUrl;
    int m_width = 0;
    int m_height = 0;
    Poco::DateTime m_uploadDateTime;
    Poco::DateTime m_updatedDateTime;
    Poco::DateTime m_takenDateTime;
    std::string m_imagePath;
    std::string m_photoSetID;
    PhotoSet m_photoSet;
    std::string m_mediaType;
    std::string m_description;
    std::vector<std::string> m_tags;
    std::string m_imageExtension;
};

}  // namespace Kelvoda_Plugin_Flickr

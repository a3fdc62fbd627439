#pragma once

#include <Poco/DateTime.h>

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Picasa {

// One photo of the service as its feed describes it. A plain value: every
// map and activity holds its own copy.
class Photo {
public:
    Photo();

    // Back to the initial state: texts empty, sizes 0, no tags, both
    // date-times now.
    void Initialize();
    // Overwrites every field from the other photo.
    void Clone(Photo other);

    std::string getPhotoID() const { return m_photoID; }
    void setPhotoID(const std::string& value) { m_photoID = value; }
    std::string getPhotoTitle() const { return m_photoTitle; }
    // Stores the value normalised (Utils::NormalizeString): no path separator.
    void setPhotoTitle(const std::string& value);
    std::string getAccess() const { return m_access; }
    void setAccess(const std::string& value) { m_access = value; }
    std::string getThumbnailUrl() const { return m_thumbnailUrl; }
    void setThumbnailUrl(const std::string& value) { m_thumbnailUrl = value; }
    int getWidth() const { return m_width; }
    void setWidth(int value) { m_width = value; }
    int getHeight() const { return m_height; }
    void setHeight(int value) { m_height = value; }
    Poco::DateTime getPublishedDateTime() const { return m_publishedDateTime; }
    void setPublishedDateTime(const Poco::DateTime& value) { m_publishedDateTime = value; }
    Poco::DateTime getUpdatedDateTime() const { return m_updatedDateTime; }
    void setUpdatedDateTime(const Poco::DateTime& value) { m_updatedDateTime = value; }
    std::string getImagePath() const { return m_imagePath; }
    // Stores the address followed by "?imgmax=1600" (the full-size image).
    void setImagePath(const std::string& value);
    std::string getAlbumID() const { return m_albumID; }
    void setAlbumID(const std::string& value) { m_albumID = value; }
    std::string getDescription() const { return m_description; }
    void setDescription(const std::string& value) { m_description = value; }
    std::vector<std::string> getTags() const { return m_tags; }
    // Appends one tag.
    void setTags(const std::string& value) { m_tags.push_back(value); }
    std::string getImageExtension() const { return m_imageExtension; }
    void setImageExtension(const std::string& value) { m_imageExtension = value; }
    std::string getThumbnailImageExtension() const { return m_thumbnailImageExtension; }
    void setThumbnailImageExtension(const std::string& value) { m_thumbnailImageExtension = value; }

private:
    std::string m_photoID;
    std::string m_photoTitle;
    std::string m_access;
    std::string m_thumbnailUrl;
    int m_width = 0;
    int m_height = 0;
    Poco::DateTime m_publishedDateTime;
    Poco::DateTime m_updatedDateTime;
    std::string m_imagePath;
    std::string m_albumID;
    std::string m_description;
    std::vector<std::string> m_tags;
    std::string m_imageExtension;
    std::string m_thumbnailImageExtension;
};

}  // namespace Kelvoda_Plugin_Picasa

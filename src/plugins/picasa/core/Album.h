#pragma once

#include <Poco/DateTime.h>

#include <string>

namespace Kelvoda_Plugin_Picasa {

// One album of the service as its feed describes it. A plain value: every
// map and activity holds its own copy.
class Album {
public:
    Album();

    // Back to the initial state: texts empty, count 0, both date-times now.
    void Initialize();
    // Overwrites every field from the other album; the resource title is
    // taken from the other album's title (the feed reader relies on that).
    void Clone(Album other);

    // True when the album has not changed since it was published.
    bool isNew() const;

    std::string getAlbumID() const { return m_albumID; }
    void setAlbumID(const std::string& value) { m_albumID = value; }
    std::string getTitle() const { return m_title; }
    void setTitle(const std::string& value) { m_title = value; }
    std::string getResourceTitle() const { return m_resourceTitle; }
    // Stores the value normalised (Utils::NormalizeString).
    void setResourceTitle(const std::string& value);
    std::string getRights() const { return m_rights; }
    void setRights(const std::string& value) { m_rights = value; }
    std::string getDescription() const { return m_description; }
    void setDescription(const std::string& value) { m_description = value; }
    int getNumberOfPhotos() const { return m_numberOfPhotos; }
    void setNumberOfPhotos(int value) { m_numberOfPhotos = value; }
    Poco::DateTime getPublishedDateTime() const { return m_publishedDateTime; }
    void setPublishedDateTime(const Poco::DateTime& value) { m_publishedDateTime = value; }
    Poco::DateTime getUpdatedDateTime() const { return m_updatedDateTime; }
    void setUpdatedDateTime(const Poco::DateTime& value) { m_updatedDateTime = value; }
    std::string getCoverImageURL() const { return m_coverImageURL; }
    void setCoverImageURL(const std::string& value) { m_coverImageURL = value; }
    // Without a dot; empty until the cover has been fetched.
    std::string getImageExtension() const { return m_imageExtension; }
    void setImageExtension(const std::string& value) { m_imageExtension = value; }

private:
    std::string m_albumID;
    std::string m_title;
    std::string m_resourceTitle;
    std::string m_rights;
    std::string m_description;
    int m_numberOfPhotos = 0;
    Poco::DateTime m_publishedDateTime;
    Poco::DateTime m_updatedDateTime;
    std::string m_coverImageURL;
    std::string m_imageExtension;
};

}  // namespace Kelvoda_Plugin_Picasa

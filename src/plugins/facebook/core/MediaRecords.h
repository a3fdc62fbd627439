/*
 * Keeps album, photo and video data in private members behind getters that return copies, so a
 * caller changes a record only through its setters. Setters store what they are given without
 * checking it; the two album names are the exception and are rewritten on the way in. Album and
 * Photo can be reset and cloned in place, while Video relies on its member initializers and
 * ordinary assignment. There is no locking, so a record shared between threads needs protection
 * from outside.
 */
#pragma once
// The value records one Facebook album, photo or video travels in, from the
// list parsers to the processors and downloads. Plain, freely copied; the
// processors key them by modification time (multimaps keep equal times in
// insertion order).
#include "plugins/facebook/core/WallMessageResources.h"

#include <Poco/DateTime.h>

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Facebook {

// The cover flag is state of the object, not of the album data. An object reused for another album
// keeps the earlier flag through Initialize and Clone until setCoverImageFound changes it. Plain
// assignment, unlike Clone, copies the flag too.
class Album {
public:
    Album();

    // Reset before a parser fills the record; the cover flag stays.
    void Initialize();
    // Copies the service fields; the receiver's cover flag stays.
    void Clone(Album other);

    bool coverImageFound() const { return m_coverImageFound; }
    void setCoverImageFound(bool found) { m_coverImageFound = found; }
    std::string getID() const { return m_id; }
    void setID(std::string v) { m_id = std::move(v); }
    std::string getObjectID() const { return m_objectId; }
    void setObjectID(std::string v) { m_objectId = std::move(v); }
    std::string getCoverPID() const { return m_coverPid; }
    void setCoverPID(std::string v) { m_coverPid = std::move(v); }
    // Both store the text made safe as one name (Utils::NormalizeString).
    std::string getName() const { return m_name; }
    void setName(std::string v);
    std::string getResourceName() const { return m_resourceName; }
    void setResourceName(std::string v);
    std::string getDescription() const { return m_description; }
    void setDescription(std::string v) { m_description = std::move(v); }
    std::string getLocation() const { return m_location; }
    void setLocation(std::string v) { m_location = std::move(v); }
    // Only the stored number: nothing here compares it with actual photos, and an album that was
    // never given one also reports 0.
    int getNumberOfPhotos() const { return m_numberOfPhotos; }
    void setNumberOfPhotos(int v) { m_numberOfPhotos = v; }
    std::string getLink() const { return m_link; }
    void setLink(std::string v) { m_link = std::move(v); }
    std::string getVisible() const { return m_visible; }
    void setVisible(std::string v) { m_visible = std::move(v); }
    std::string getType() const { return m_type; }
    void setType(std::string v) { m_type = std::move(v); }
    Poco::DateTime getCreatedDateTime() const { return m_created; }
    // Created and modified times are independent, and no order between them is enforced.
    void setCreatedDateTime(Poco::DateTime v) { m_created = v; }
    Poco::DateTime getModifiedDateTime() const { return m_modified; }
    void setModifiedDateTime(Poco::DateTime v) { m_modified = v; }

private:
    bool m_coverImageFound = false;
    std::string m_id;
    std::string m_objectId;
    std::string m_coverPid;
    std::string m_name;
    std::string m_resourceName;
    std::string m_description;
    std::string m_location;
    int m_numberOfPhotos = 0;
    std::string m_link;
    std::string m_visible;
    std::string m_type;
    // A default Poco::DateTime is the current time, not an empty date, so a time that was never
    // set cannot be told from a recent one.
    Poco::DateTime m_created;
    Poco::DateTime m_modified;
};

// The image extension is the one member that Clone leaves out. Calling Initialize and then Clone
// therefore gives an empty extension even when the source has one, while plain assignment carries
// it over.
class Photo {
public:
    Photo();

    // Reset before a parser fills the record (image extension included).
    void Initialize();
    // Copies the service fields; the receiver's image extension stays.
    void Clone(Photo other);

    // The item-database key: pid "_" aid.
    std::string getID() const { return m_id; }
    // Stores the key as given. The caller joins the parts, so pid 12 in album 7 must arrive as
    // 12_7; setResourceID and setAlbumID do not rebuild it.
    void setID(std::string v) { m_id = std::move(v); }
    // The service's photo id (pid).
    std::string getResourceID() const { return m_resourceId; }
    void setResourceID(std::string v) { m_resourceId = std::move(v); }
    std::string getURL() const { return m_url; }
    void setURL(std::string v) { m_url = std::move(v); }
    std::string getThumbnailURL() const { return m_thumbnailUrl; }
    void setThumbnailURL(std::string v) { m_thumbnailUrl = std::move(v); }
    std::string getAlbumID() const { return m_albumId; }
    void setAlbumID(std::string v) { m_albumId = std::move(v); }
    std::string getCaption() const { return m_caption; }
    void setCaption(std::string v) { m_caption = std::move(v); }
    // Width and height are 0 until set, so a caller that divides by either must test for 0 first.
    int getWidth() const { return m_width; }
    void setWidth(int v) { m_width = v; }
    int getHeight() const { return m_height; }
    void setHeight(int v) { m_height = v; }
    Poco::DateTime getCreatedDateTime() const { return m_created; }
    void setCreatedDateTime(Poco::DateTime v) { m_created = v; }
    Poco::DateTime getModifiedDateTime() const { return m_modified; }
    void setModifiedDateTime(Poco::DateTime v) { m_modified = v; }
    // Returns a new vector on each call. Keep one copy before looping with iterators, since begin
    // and end from two calls belong to different vectors.
    std::vector<std::string> getTags() const { return m_tags; }
    // Appends one tag.
    void setTags(std::string tag) { m_tags.push_back(std::move(tag)); }
    std::string getImageExtension() const { return m_imageExtension; }
    void setImageExtension(std::string v) { m_imageExtension = std::move(v); }

private:
    std::string m_id;
    std::string m_resourceId;
    std::string m_url;
    std::string m_thumbnailUrl;
    std::string m_albumId;
    std::string m_caption;
    int m_width = 0;
    int m_height = 0;
    Poco::DateTime m_created;
    Poco::DateTime m_modified;
    std::vector<std::string> m_tags;
    std::string m_imageExtension;
};

// Has no reset or clone of its own. To reuse an object for another video, assign a new Video to
// it; setting the members one by one would keep the old tags and add to them, and would leave the
// wall flag as it was.
class Video {
public:
    Video();

    std::string getID() const { return m_id; }
    void setID(std::string v) { m_id = std::move(v); }
    std::string getTitle() const { return m_title; }
    void setTitle(std::string v) { m_title = std::move(v); }
    // The file name the video is stored under.
    std::string getResourceTitle() const { return m_resourceTitle; }
    void setResourceTitle(std::string v) { m_resourceTitle = std::move(v); }
    std::string getThumbnailLink() const { return m_thumbnailLink; }
    void setThumbnailLink(std::string v) { m_thumbnailLink = std::move(v); }
    std::string getURL() const { return m_url; }
    void setURL(std::string v) { m_url = std::move(v); }
    void setUrlHQ(std::string v) { m_urlHQ = std::move(v); }
    std::string getDescription() const { return m_description; }
    void setDescription(std::string v) { m_description = std::move(v); }
    Poco::DateTime getCreatedDateTime() const { return m_created; }
    void setCreatedDateTime(Poco::DateTime v) { m_created = v; }
    Poco::DateTime getModifiedDateTime() const { return m_modified; }
    void setModifiedDateTime(Poco::DateTime v) { m_modified = v; }
    std::vector<std::string> getTags() const { return m_tags; }
    // Appends one tag.
    void setTags(std::string tag) { m_tags.push_back(std::move(tag)); }
    std::string getImageExtension() const { return m_imageExtension; }
    void setImageExtension(std::string v) { m_imageExtension = std::move(v); }
    // Hands out a copy of the whole nested record, so a change made to it takes effect here only
    // after setWallMessageResource puts it back.
    WallMessageResources getWallMessageResource() const { return m_wallResource; }
    void setWallMessageResource(WallMessageResources v) { m_wallResource = std::move(v); }
    bool getIsWallVideo() const { return m_isWallVideo; }
    // Separate from the wall record: setting that record does not turn this flag on, so the code
    // that fills in a wall video sets both.
    void setIsWallVideo(bool v) { m_isWallVideo = v; }

private:
    std::string m_id;
    std::string m_title;
    std::string m_resourceTitle;
    std::string m_thumbnailLink;
    std::string m_url;
    std::string m_urlHQ;
    std::string m_description;
    // Both times start as the moment the object was constructed.
    Poco::DateTime m_created;
    Poco::DateTime m_modified;
    std::vector<std::string> m_tags;
    std::string m_imageExtension;
    WallMessageResources m_wallResource;
    bool m_isWallVideo = false;
};

}  // namespace Kelvoda_Plugin_Facebook

#pragma once
#include "plugincore/Template.h"
#include "plugincore/Utils.h"

#include <string>
#include <vector>

namespace Kelvoda_Plugin_Core {

// A photo or a video (Facebook, Flickr, Picasa, YouTube); template "Media",
// media types "Image" and "Video". The entry's name is the file name without
// its extension; the tags are written joined by ", ".
class KTRV_CORE_API MediaTemplate final : public Template {
public:
    MediaTemplate();
    ~MediaTemplate();
    MediaTemplate(const MediaTemplate&) = default;
    MediaTemplate& operator=(const MediaTemplate&) = default;

    std::string getFileName() const { return m_fileName; }
    void setFileName(std::string value) { m_fileName = std::move(value); }
    std::string getDescription() const { return m_description; }
    void setDescription(std::string value) { m_description = std::move(value); }
    std::string getDateTaken() const { return m_dateTaken; }
    void setDateTaken(std::string value) { m_dateTaken = std::move(value); }
    std::string getDateUpdated() const { return m_dateUpdated; }
    void setDateUpdated(std::string value) { m_dateUpdated = std::move(value); }
    std::string getMediaType() const { return m_mediaType; }
    void setMediaType(std::string value) { m_mediaType = std::move(value); }
    std::string getThumbnailName() const { return m_thumbnailName; }
    void setThumbnailName(std::string value) { m_thumbnailName = std::move(value); }
    std::vector<std::string> getTags() const { return m_tags; }
    // Replaces the whole list.
    void setTags(std::vector<std::string> value) { m_tags = std::move(value); }

    std::string toString() const override;

private:
    std::string m_fileName;
    std::string m_description;
    std::string m_dateTaken;
    std::string m_dateUpdated;
    std::string m_mediaType;
    std::string m_thumbnailName;
    std::vector<std::string> m_tags;
    Utils m_utils;
};

}  // namespace Kelvoda_Plugin_Core

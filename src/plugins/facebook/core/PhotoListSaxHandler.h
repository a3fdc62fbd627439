#pragma once
#include "plugins/facebook/core/FqlSaxHandler.h"
#include "plugins/facebook/core/MediaRecords.h"

#include <map>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// One page of an album's photo list: every "photo" element becomes a Photo
// keyed by pid "_" aid, added to the photos of the earlier pages (an id
// already present keeps its photo).
class PhotoListSaxHandler : public FqlSaxHandler {
public:
    PhotoListSaxHandler();

    void setData(std::map<std::string, Photo> photos) { m_photos = std::move(photos); }
    std::map<std::string, Photo> getPhotoList() const { return m_photos; }
    // The number of photo elements in this answer.
    int nextPhotoSetPresent() const { return m_count; }

protected:
    void beginItem() override;
    void setChild(const std::string& name, const std::string& text) override;
    void endItem() override;

private:
    int m_count = 0;
    Photo m_photo;
    std::map<std::string, Photo> m_photos;
};

}  // namespace Kelvoda_Plugin_Facebook

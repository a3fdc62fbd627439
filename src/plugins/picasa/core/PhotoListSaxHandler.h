#pragma once
#include "plugins/picasa/core/Album.h"
#include "plugins/picasa/core/Photo.h"

#include "plugins/picasa/core/FeedSaxHandler.h"

#include <map>
#include <string>
#include <utility>

namespace Kelvoda_Plugin_Picasa {

// Reads one page of one album's photo-list feed: the photos of its entries
// (videos left out), keyed by "<photo id>_<album id>" (the first entry of a
// key stays), and the page's next link. One handler serves one page.
class PhotoListSaxHandler : public FeedSaxHandler {
public:
    PhotoListSaxHandler(std::string albumId, Album album);
    ~PhotoListSaxHandler() override;

    std::map<std::string, Photo> getPhotos() const { return m_photos; }
    // The photos read, moved out of the handler.
    std::map<std::string, Photo> takePhotos() { return std::move(m_photos); }

    // True when the text after the first "." of the name is, lower-cased,
    // one of the video extensions.
    static bool isVideo(std::string name);

protected:
    void beginEntry() override;
    void endEntry() override;
    void entryElement(const std::string& qname, const Poco::XML::Attributes& attributes) override;
    void setField(const std::string& qname, const std::string& text) override;

private:
    bool m_bThumbnailTaken = false;
    std::string m_albumId;
    Photo m_photo;
    Album m_album;
    std::map<std::string, Photo> m_photos;
};

}  // namespace Kelvoda_Plugin_Picasa

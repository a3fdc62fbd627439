#pragma once
#include "plugins/picasa/core/Album.h"

#include "plugins/picasa/core/FeedSaxHandler.h"

#include <map>
#include <string>

namespace Kelvoda_Plugin_Picasa {

// Reads one page of the album-list feed: the albums of its entries, keyed by
// album id (the first entry of an id stays), and the page's next link.
class AlbumSaxHandler : public FeedSaxHandler {
public:
    AlbumSaxHandler();
    ~AlbumSaxHandler() override;

    std::map<std::string, Album> getAlbums() const { return m_albums; }

protected:
    void beginEntry() override;
    void endEntry() override;
    void entryElement(const std::string& qname, const Poco::XML::Attributes& attributes) override;
    void setField(const std::string& qname, const std::string& text) override;

private:
    Album m_album;
    std::map<std::string, Album> m_albums;
};

}  // namespace Kelvoda_Plugin_Picasa

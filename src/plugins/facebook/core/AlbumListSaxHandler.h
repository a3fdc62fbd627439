#pragma once
#include "plugins/facebook/core/FqlSaxHandler.h"
#include "plugins/facebook/core/MediaRecords.h"

#include <map>
#include <string>

namespace Kelvoda_Plugin_Facebook {

// One page of the album list: every "album" element becomes an Album
// (names made safe with Utils::NormalizeStringV2), added to the albums of
// the earlier pages under its id (an id already present keeps its album).
class AlbumListSaxHandler : public FqlSaxHandler {
public:
    AlbumListSaxHandler();

    void setData(std::map<std::string, Album> albums) { m_albums = std::move(albums); }
    std::map<std::string, Album> getAlbumList() const { return m_albums; }
    // The page held exactly a full page of albums: another may follow.
    bool nextAlbumSetPresent() const { return m_nextSetPresent; }
    int count() const { return m_count; }

protected:
    void beginItem() override;
    void setChild(const std::string& name, const std::string& text) override;
    void endItem() override;
    void endRoot() override;

private:
    bool m_nextSetPresent = false;
    int m_count = 0;
    Album m_album;
    std::map<std::string, Album> m_albums;
};

}  // namespace Kelvoda_Plugin_Facebook

#pragma once

#include "plugincore/DriveRebuild.h"

namespace Kelvoda_Plugin_Flickr {

// The Flickr rows and entries from what the drive holds: the service folder's
// catalogue names the photo sets (a folder each, a thumbnail folder inside)
// and the items in no set (in the service folder itself); each set's
// catalogue its items. An image's file is its drive name's stem with the
// type of its content, a video's its drive name; a thumbnail's name ends in
// "_<item id>". Not on the drive: a set's title and an item's as listed, the
// times of day of their dates, when an item was taken and which one is a
// set's cover: rows rebuilt from the catalogues alone make the items looked
// at again when next listed.
class FlickrRebuild final : public Kelvoda_Plugin_Core::DriveRebuild {
public:
    std::vector<Kelvoda_Plugin_Core::ItemRow> rowsFor(const Kelvoda_Plugin_Core::DriveFolder& folder,
                                                      const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    bool holds(const Kelvoda_Plugin_Core::ItemRow& row, const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    std::vector<std::pair<std::string, std::string>> entriesFor(
        const Kelvoda_Plugin_Core::DriveFolder& folder, const std::vector<Kelvoda_Plugin_Core::ItemRow>& rows,
        const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
};

}  // namespace Kelvoda_Plugin_Flickr

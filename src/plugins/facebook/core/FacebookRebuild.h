#pragma once

#include "plugincore/DriveRebuild.h"

namespace Kelvoda_Plugin_Facebook {

// The Facebook rows and entries from what the drive holds, for the albums
// and their photos (a folder each in the photos folder, named by its
// catalogue), the videos (the videos folder) and the friends (a card each in
// the contacts folder, its picture in the resources folder). Not on the
// drive: an album's title as listed, a video's, the times of day of their
// dates, their captions and tags but in their entries, and the hashes the
// plug-in keeps of them (rows rebuilt from the catalogues alone make them
// looked at again when next listed). Wall posts, messages and what hangs on
// them come back from the item database's kept copy only.
class FacebookRebuild final : public Kelvoda_Plugin_Core::DriveRebuild {
public:
    std::vector<Kelvoda_Plugin_Core::ItemRow> rowsFor(const Kelvoda_Plugin_Core::DriveFolder& folder,
                                                      const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    bool holds(const Kelvoda_Plugin_Core::ItemRow& row, const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    std::vector<std::pair<std::string, std::string>> entriesFor(
        const Kelvoda_Plugin_Core::DriveFolder& folder, const std::vector<Kelvoda_Plugin_Core::ItemRow>& rows,
        const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
};

}  // namespace Kelvoda_Plugin_Facebook

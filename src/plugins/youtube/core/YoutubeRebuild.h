#pragma once

#include "plugincore/DriveRebuild.h"

namespace Kelvoda_Plugin_Youtube {

// The YouTube rows and entries from what the drive holds: every video lies in
// the service folder under its drive name, its thumbnail in the thumbnail
// folder under the same stem, its entry beside it. Not on the drive: a
// video's title as listed (its drive name's stem stands in), the times of
// day of its dates, a video the service refused to hand out (no file, no
// entry), its description and keywords but in its entry: rows rebuilt from
// the catalogue alone make the videos looked at again when next listed.
class YoutubeRebuild final : public Kelvoda_Plugin_Core::DriveRebuild {
public:
    std::vector<Kelvoda_Plugin_Core::ItemRow> rowsFor(const Kelvoda_Plugin_Core::DriveFolder& folder,
                                                      const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    bool holds(const Kelvoda_Plugin_Core::ItemRow& row, const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    std::vector<std::pair<std::string, std::string>> entriesFor(
        const Kelvoda_Plugin_Core::DriveFolder& folder, const std::vector<Kelvoda_Plugin_Core::ItemRow>& rows,
        const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
};

}  // namespace Kelvoda_Plugin_Youtube

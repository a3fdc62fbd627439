#pragma once

#include "plugincore/DriveRebuild.h"

namespace Kelvoda_Plugin_Picasa {

// The Picasa rows and entries from what the drive holds: the service folder's
// catalogue names the albums (one folder each, with a thumbnail folder
// inside), each album's catalogue its photos. A photo's file is its drive
// name's stem with the extension of its content; its thumbnail has the same
// stem. The catalogues do not hold an album's service title, a photo's title
// as listed nor the times of day of its dates: rows rebuilt from them alone
// carry the drive names instead and no times, and the photos are looked at
// again (their files adopted) when next listed.
class PicasaRebuild final : public Kelvoda_Plugin_Core::DriveRebuild {
public:
    std::vector<Kelvoda_Plugin_Core::ItemRow> rowsFor(const Kelvoda_Plugin_Core::DriveFolder& folder,
                                                      const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    bool holds(const Kelvoda_Plugin_Core::ItemRow& row, const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    std::vector<std::pair<std::string, std::string>> entriesFor(
        const Kelvoda_Plugin_Core::DriveFolder& folder, const std::vector<Kelvoda_Plugin_Core::ItemRow>& rows,
        const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
};

}  // namespace Kelvoda_Plugin_Picasa

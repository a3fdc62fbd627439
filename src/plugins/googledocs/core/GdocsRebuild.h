#pragma once

#include "plugincore/DriveRebuild.h"

namespace Kelvoda_Plugin_Gdocs {

// The Google Docs rows and entries from what the drive holds: every document
// lies in the service folder, its entry there names its file, its folders at
// the service (labels), its dates (the update time to the second in the sort
// key) and its author. Not on the drive: the title of a document whose drive
// name was shortened (a numbered namesake's title is its namesake's name).
class GdocsRebuild final : public Kelvoda_Plugin_Core::DriveRebuild {
public:
    std::vector<Kelvoda_Plugin_Core::ItemRow> rowsFor(const Kelvoda_Plugin_Core::DriveFolder& folder,
                                                      const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    bool holds(const Kelvoda_Plugin_Core::ItemRow& row, const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    std::vector<std::pair<std::string, std::string>> entriesFor(
        const Kelvoda_Plugin_Core::DriveFolder& folder, const std::vector<Kelvoda_Plugin_Core::ItemRow>& rows,
        const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
};

}  // namespace Kelvoda_Plugin_Gdocs

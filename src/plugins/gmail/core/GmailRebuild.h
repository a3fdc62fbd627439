#pragma once

#include "plugincore/DriveRebuild.h"

namespace Kelvoda_Plugin_Gmail {

// The Gmail rows and entries from what the drive holds: each message is a
// ".eml" file of the messages folder, stored byte for byte (its headers and
// its hash come from it), its entry there names its labels; each contact a
// ".vcf" card of the contacts folder (its names, addresses and the time it
// was updated come from the card), its photo beside it in the resources
// folder. Not on the drive: a contact's title when its drive name was
// shortened, and how far each label's messages were looked at (those
// bookmarks come only from the item database's kept copy; without it the
// labels' messages are read again once).
class GmailRebuild final : public Kelvoda_Plugin_Core::DriveRebuild {
public:
    std::vector<Kelvoda_Plugin_Core::ItemRow> rowsFor(const Kelvoda_Plugin_Core::DriveFolder& folder,
                                                      const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    bool holds(const Kelvoda_Plugin_Core::ItemRow& row, const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    std::vector<std::pair<std::string, std::string>> entriesFor(
        const Kelvoda_Plugin_Core::DriveFolder& folder, const std::vector<Kelvoda_Plugin_Core::ItemRow>& rows,
        const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
};

}  // namespace Kelvoda_Plugin_Gmail

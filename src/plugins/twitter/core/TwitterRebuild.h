#pragma once

#include "plugincore/DriveRebuild.h"

namespace Kelvoda_Plugin_Twitter {

// The Twitter rows and entries from what the drive holds: every status is an
// "<id>.xml" file of the service folder holding the status as the service
// gave it (its time, text and author), its author's picture is
// "<user id>.<type>" in the resources folder. Not on the drive: where each
// timeline's paging stood (the timelines are paged again, every status comes
// with its page), which status first named an author (the newest stands in),
// and the target of a shortened link in a status's text (its entry shows
// the link as written).
class TwitterRebuild final : public Kelvoda_Plugin_Core::DriveRebuild {
public:
    std::vector<Kelvoda_Plugin_Core::ItemRow> rowsFor(const Kelvoda_Plugin_Core::DriveFolder& folder,
                                                      const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    bool holds(const Kelvoda_Plugin_Core::ItemRow& row, const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
    std::vector<std::pair<std::string, std::string>> entriesFor(
        const Kelvoda_Plugin_Core::DriveFolder& folder, const std::vector<Kelvoda_Plugin_Core::ItemRow>& rows,
        const Kelvoda_Plugin_Core::DriveIndex& drive) const override;
};

}  // namespace Kelvoda_Plugin_Twitter

#pragma once
#include "utility/MediaTypesItems.h"

#include <filesystem>
#include <memory>
#include <optional>

// Reader of the per-service statistics file "stats.txt" that the plug-in
// core keeps at the top of each service folder on a drive: one text of
// "KEY=value;" entries with the counts ("<KIND>.COUNT") and byte sizes
// ("<KIND>.SIZE") of what the backups stored. Holds no data; any thread.
class StatsData {
public:
    virtual ~StatsData() = default;

    // The process-wide instance, created on first use and never freed.
    static StatsData& sharedStatsData();
    // Tests put a stand-in in its place; nullptr returns to the real one.
    static void setSharedStatsData(std::shared_ptr<StatsData> instance);

    // The statistics of "<serviceFolder>/stats.txt". A file that cannot be
    // read gives zero counts, empty kind texts and a total of 0 (after the
    // console line "Error reading file at <path>\n<reason>"); a file with a
    // piece that has no "=" gives nothing. The flag changes nothing.
    virtual std::optional<MediaTypesItems> mediaTypesFiles(const std::filesystem::path& serviceFolder, bool forExport);

    // Largest "stats.txt" that is read; a larger one counts as unreadable.
    static constexpr std::size_t kMaxStatsFileBytes = 1 << 20;

protected:
    StatsData() = default;
};

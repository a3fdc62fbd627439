#pragma once
// Renaming an item folder (an album, a set) is two steps a run may be killed
// between: the folder on the drive first, then the rows that name it. The
// next run finds the folder under its new name while the rows still give
// the old one; it finishes the rename instead of trying it again (its source
// is gone), so the rows follow the folder and the items listed for it are
// stored there. A rename that fails is the backup's error, never skipped
// without a word.
#include "plugincore/PluginCoreExport.h"

#include <functional>
#include <string>

namespace Kelvoda_Plugin_Core {

class KTRV_CORE_API FolderRename {
public:
    enum class Outcome {
        Renamed,       // the folder moved now (or its name did not change)
        FoundRenamed,  // an earlier run moved it and was cut short before its rows
        Failed,        // the folder stands under neither name, or would not move
    };

    // from, to: folder paths below the plug-in root, as the channel's folder
    // steps take them. renameStep renames the folder through the channel
    // (with the plug-in's retries) and answers the last status text ("SUC"
    // on success); it is not called when the folder already stands at `to`
    // and no longer at `from`.
    static Outcome moveFolder(const std::string& from, const std::string& to,
                              const std::function<std::string()>& renameStep);

    // Records a failed rename as the backup's error (511), with a text that
    // names the item and both folders. A stop already raised (the drive gone
    // or full) keeps the error the channel recorded.
    static void recordFailure(const std::string& item, const std::string& from, const std::string& to);
};

}  // namespace Kelvoda_Plugin_Core

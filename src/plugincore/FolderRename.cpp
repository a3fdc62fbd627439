#include "plugincore/FolderRename.h"

#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"

namespace Kelvoda_Plugin_Core {

namespace {

bool folderStored(const std::string& path) { return _isFolderStored(path.c_str()); }

}  // namespace

FolderRename::Outcome FolderRename::moveFolder(const std::string& from, const std::string& to,
                                               const std::function<std::string()>& renameStep) {
    if (from == to) return Outcome::Renamed;
    // The new name is one no row holds: a folder standing there while the
    // old one is gone is this folder, moved by a run that ended before its
    // rows followed.
    if (!folderStored(from) && folderStored(to)) return Outcome::FoundRenamed;
    if (renameStep() == "SUC") return Outcome::Renamed;
    // The step may have moved it although its answer was lost.
    if (!folderStored(from) && folderStored(to)) return Outcome::FoundRenamed;
    return Outcome::Failed;
}

void FolderRename::recordFailure(const std::string& item, const std::string& from, const std::string& to) {
    HostServiceUsageParams* params = HostServiceUsageParams::getInstance();
    if (params->isBackupStopped()) return;
    params->setErrorDetails(ErrorCode::kChannelFailure,
                            "Unable to rename the folder of " + item + " from " + from + " to " + to);
}

}  // namespace Kelvoda_Plugin_Core

#pragma once
// Path confinement of the device file service (internal to the Common
// library): which paths lie inside the plug-in root, and how a path is held
// once its folder is open.
#include "common/DeviceFiles.h"
#include "platform/PlatformException.h"

#include <string>
#include <vector>

namespace DeviceFiles {

// Thrown for a path that leaves the plug-in root or is not a path at all.
class PathRefused : public PlatformException {
public:
    PathRefused();
};

// The non-empty components of a path other than ".".
std::vector<std::string> splitComponents(const std::string& path);

// A name of one component: not empty, not "." or "..", no "/" or NUL.
bool isPlainName(const std::string& name);

// The components of the path below the mount point ("Stratoharbor" first).
// Refuses relative paths, "..", NUL bytes and anything not below
// <mount point>/Stratoharbor.
std::vector<std::string> componentsBelowMount(const std::string& mountPoint, const std::string& path);

// Everything before the last "/" (empty when there is none).
std::string folderOf(const std::string& path);
std::string lastComponentOf(const std::string& path);

// A path inside the plug-in root with its folder open. The folders on the
// way were opened one by one without following links, so the folder is
// really below the product folder.
struct Location {
    FolderFd folder;
    std::string leaf;     // last component ("Stratoharbor" for the root itself)
    bool isRoot = false;  // the path is the product folder
    int error = 0;        // errno of a folder on the way that could not be opened
    std::string key;      // the folder below the mount point, components joined by "/"
    bool reused = false;  // the folder was already open before this operation
};

}  // namespace DeviceFiles

/*
 * Judges paths purely as text, without touching the drive. componentsBelowMount splits the mount
 * point and the path with splitComponents and compares them part by part. Whatever fails a check
 * ends in PathRefused, so a returned list is never empty.
 */
#include "common/ConfinedPaths.h"

#include "utility/Utilities.h"

namespace DeviceFiles {

PathRefused::PathRefused()
    : PlatformException("DeviceFileException", std::string("The path lies outside the plug-in root.")) {}

std::vector<std::string> splitComponents(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // "/a//./b/" gives "a" and "b"; ".." is kept, so callers must check for it.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = end + 1;
    }
    return parts;
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::vector<std::string> componentsBelowMount(const std::string& mountPoint, const std::string& path) {
    if (path.empty() || path.front() != '/' || mountPoint.empty() || mountPoint.front() != '/' ||
        path.find('\0') != std::string::npos)
        throw PathRefused();
    auto mountParts = splitComponents(mountPoint);
    auto parts = splitComponents(path);
    for (const auto& part : parts)
        if (part == "..") throw PathRefused();
    for (const auto& part : mountParts)
        if (part == "..") throw PathRefused();
    // One component more than the mount point is required, which keeps the index after the loop in
    // range.
    if (parts.size() <= mountParts.size()) throw PathRefused();
    // Whole components are compared, so "/mnt/usb2" does not pass for a mount point "/mnt/usb".
    for (std::size_t i = 0; i < mountParts.size(); ++i)
        if (parts[i] != mountParts[i]) throw PathRefused();
    if (parts[mountParts.size()] != Utilities::PRODUCT_FOLDER) throw PathRefused();
    return {parts.begin() + static_cast<std::ptrdiff_t>(mountParts.size()), parts.end()};
}

std::string folderOf(const std::string& path) {
    // "/a" gives an empty folder, and "/a/b/" gives "/a/b", though lastComponentOf gives "b" for
    // it.
    auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string lastComponentOf(const std::string& path) {
    auto parts = splitComponents(path);
    return parts.empty() ? std::string() : parts.back();
}

}  // namespace DeviceFiles

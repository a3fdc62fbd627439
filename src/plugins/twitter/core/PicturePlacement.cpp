/*
 * Swaps a finished picture into its place and, at a later run, settles what an interrupted swap
 * left in the folders. The work of place goes through the rename and remove functions it is given,
 * so a download can pass the channel's calls while settle passes the file system functions defined
 * here. Both paths therefore follow the same steps: set aside, rename, then remove the copies or
 * put them back.
 */
#include "plugins/twitter/core/PicturePlacement.h"

#include "plugincore/Utils.h"

#include <Poco/Buffer.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include <fcntl.h>

namespace Kelvoda_Plugin_Twitter::PicturePlacement {

namespace {

namespace fs = std::filesystem;

const char* const kImageExtensions[] = {"jpg", "png", "gif", "bmp"};
constexpr std::string_view kAsideSuffix = Kelvoda_Plugin_Core::SetAsideCopies::kSuffix;

// The text must be longer than the suffix, so a bare suffix does not match. "12.partial" does not
// end in ".part", which keeps the two kinds of download apart.
bool endsWith(const std::string& text, std::string_view suffix) {
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Never over an existing file, like the channel's rename.
bool renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL) return false;
    // A file system without the flag: the single writer of the drive checks.
    std::error_code ec;
    // symlink_status looks at the link itself, so even a link that leads nowhere counts as
    // occupying the name.
    if (fs::exists(fs::symlink_status(to, ec))) return false;
    fs::rename(from, to, ec);
    return !ec;
}

bool removeFile(const std::string& path) {
    std::error_code ec;
    // Removing a file that is already gone sets no error and counts as success.
    fs::remove(path, ec);
    return !ec;
}

// The image type the first bytes of the file call for.
std::string sniffedExtension(const fs::path& file) {
    Poco::Buffer<char> buffer(4096);
    // A file shorter than the buffer leaves zeros behind its bytes, so the type check never reads
    // leftover memory.
    std::fill(buffer.begin(), buffer.end(), '\0');
    std::ifstream in(file, std::ios::binary);
    in.read(buffer.begin(), static_cast<std::streamsize>(buffer.size()));
    return Kelvoda_Plugin_Core::Utils::getImageExtension(buffer);
}

void settleFolder(const fs::path& folder) {
    std::error_code ec;
    std::vector<std::string> names;
    // The names are collected first because the loops below rename and remove files in this same
    // folder.
    for (const auto& file : fs::directory_iterator(folder, ec)) {
        if (file.is_regular_file(ec) && !file.is_symlink(ec)) names.push_back(file.path().string());
    }
    for (const std::string& path : names) {
        if (endsWith(path, kPartialSuffix)) {
            removeFile(path);
        } else if (endsWith(path, kWholeSuffix)) {
            const std::string stem = path.substr(0, path.size() - std::string_view(kWholeSuffix).size());
            place(stem, sniffedExtension(path), renameNoReplace, removeFile);
        }
    }
    // Set-aside copies come second, once any waiting picture has had its chance to take its place.
    // That may have removed a listed copy, hence the new exists check. With "12.jpg_old", a
    // standing "12.png" makes the copy go; with no picture of "12" it becomes "12.jpg" again.
    for (const std::string& path : names) {
        if (!endsWith(path, kAsideSuffix) || !fs::exists(path, ec)) continue;
        const std::string original = path.substr(0, path.size() - kAsideSuffix.size());
        const auto dot = original.rfind('.');
        if (dot == std::string::npos) continue;
        const std::string stem = original.substr(0, dot);
        const auto isPicture = [&](const char* ext) { return original.substr(dot + 1) == ext; };
        if (std::none_of(std::begin(kImageExtensions), std::end(kImageExtensions), isPicture)) continue;
        // Superseded when a picture of the author (of any type) stands; back
        // under its name when none does.
        const bool replaced = std::any_of(std::begin(kImageExtensions), std::end(kImageExtensions),
                                          [&](const char* ext) { return fs::exists(stem + "." + ext, ec); });
        if (replaced) {
            removeFile(path);
        } else {
            renameNoReplace(path, original);
        }
    }
}

}  // namespace

bool place(const std::string& stem, const std::string& extension,
           const Kelvoda_Plugin_Core::SetAsideCopies::Rename& rename,
           const Kelvoda_Plugin_Core::SetAsideCopies::Remove& remove) {
    Kelvoda_Plugin_Core::SetAsideCopies aside(rename, remove);
    std::set<std::string> extensions(std::begin(kImageExtensions), std::end(kImageExtensions));
    // An extension outside the fixed list joins the set so that its target name is cleared too;
    // one already listed is still handled once.
    if (!extension.empty()) extensions.insert(extension);
    for (const std::string& ext : extensions) aside.setAside(stem + "." + ext);
    // On failure the ".part" file keeps its name, so a later settle can try again.
    if (!rename(stem + kWholeSuffix, stem + "." + extension)) {
        aside.putBack();
        return false;
    }
    aside.removeCopies();
    return true;
}

void settle(const std::string& pluginRoot) {
    std::error_code ec;
    if (pluginRoot.empty() || !fs::is_directory(pluginRoot, ec)) return;
    for (const auto& folder : fs::directory_iterator(pluginRoot, ec)) {
        // is_directory follows links, so the second test is what keeps linked folders out.
        if (folder.is_directory(ec) && !folder.is_symlink(ec)) settleFolder(folder.path());
    }
}

}  // namespace Kelvoda_Plugin_Twitter::PicturePlacement

// The start-of-run sweep of the copies an item's update sets aside: what a
// run cut short, or an item never fetched again, left behind.
#include "plugincore/PluginChannelServer.h"

#include "common/KTSecurity.h"
#include "platform/Console.h"
#include "plugincore/ChannelPaths.h"
#include "plugincore/SetAsideCopies.h"

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace Kelvoda_Plugin_Core {

namespace {

// The name the plug-in gave a file, from its path below the root on the
// drive: on a protected drive every component is encoded and the leaf's
// extension stays plain. None for a name that does not decode (no plug-in
// wrote it).
std::optional<std::string> plainPath(const std::string& onDrive, bool encoded) {
    if (!encoded) return onDrive;
    const std::string extension = ChannelPaths::pathExtension(onDrive);
    const auto decoded =
        KTSecurity::sharedInstance().pathFromBase64String(ChannelPaths::deletingPathExtension(onDrive));
    if (!decoded) return std::nullopt;
    return extension.empty() ? *decoded : *decoded + "." + extension;
}

}  // namespace

int PluginChannelServer::settleSetAsideCopies(const std::string& suffix) {
    // After the start's catalogue work, which reads the start's listing.
    waitForStartWork();
    const std::string root = pluginRoot();
    // Another process writing the folder may have a copy aside right now.
    if (root.empty() || !m_folderLock || !host()) return 0;
    const bool encoded = isDeviceLocked();

    // Listed first, settled after: the walk never sees its own renames.
    std::set<std::string> originals;
    const auto consider = [&](const std::string& relative) {
        // A plain name that does not end in the suffix is no copy set aside;
        // most files go by here without a path being built.
        if (!encoded && (relative.size() < suffix.size() ||
                         relative.compare(relative.size() - suffix.size(), suffix.size(), suffix) != 0))
            return;
        const auto plain = plainPath(relative, encoded);
        if (!plain) return;
        if (auto original = SetAsideCopies::originalOf(*plain, suffix)) originals.insert(*original);
    };
    // The listing the channel's start made, when this is the sweep that
    // follows it; a walk otherwise.
    std::optional<HostService::FolderListing> listing;
    {
        std::lock_guard lock(m_mutex);
        listing = std::exchange(m_startListing, std::nullopt);
    }
    if (listing) {
        for (const std::string& relative : listing->files) consider(relative);
    } else {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
            consider(it->path().lexically_relative(root).generic_string());
        }
    }

    const SetAsideCopies::Rename rename = [this](const std::string& from, const std::string& to) {
        std::string error;
        return renameFile(from, to, error) == 1;
    };
    const SetAsideCopies::Remove remove = [this](const std::string& path) {
        std::string error;
        return deleteFileWithPath(path, error) == 1;
    };
    for (const std::string& original : originals) SetAsideCopies::settle(original, rename, remove, suffix);
    if (!originals.empty()) {
        Console::log("Settled " + std::to_string(originals.size()) + " copies an earlier run left set aside.");
    }
    return static_cast<int>(originals.size());
}

}  // namespace Kelvoda_Plugin_Core

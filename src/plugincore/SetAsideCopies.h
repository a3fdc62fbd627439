#pragma once
// An item's stored files kept aside ("<name>_old", or the service's own
// suffix) while its new version is
// fetched: put back when the new one fails, removed as soon as the new files
// stand whole under their names, and only then is the item's row updated.
// So a row never describes a version whose predecessor is still aside, and
// whatever a run cut short leaves aside belongs to an item whose row still
// describes the old version: the next run fetches that item again and takes
// the copies up. A file under a stored name is always whole (files get their
// final name only once closed), so when both a copy aside and a file under
// the name are found, the file under the name is the newer one and the copy
// goes; a copy alone is the item's only stored version and is kept.
#include "plugincore/PluginCoreExport.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kelvoda_Plugin_Core {

class KTRV_CORE_API SetAsideCopies {
public:
    // The channel steps by path; true on success. rename never replaces an
    // existing file; remove of a missing file succeeds.
    using Rename = std::function<bool(const std::string& from, const std::string& to)>;
    using Remove = std::function<bool(const std::string& path)>;

    static constexpr const char* kSuffix = "_old";

    // suffix: what the service's drives have always appended ("_old",
    // Flickr's "_Old", Google Docs' "_OLD"); drives already hold such names.
    SetAsideCopies(Rename rename, Remove remove, std::string suffix = kSuffix);

    // Sets the stored file aside, first settling a copy a cut run left there.
    void setAside(const std::string& original);
    // The new version failed: the new files written (written) go, then the
    // copies come back under their names.
    void putBack(const std::vector<std::string>& written = {});
    // The new files stand whole: the copies go. Called before the row is
    // updated, never after.
    void removeCopies();
    bool empty() const { return m_copies.empty(); }

    // What a cut run left aside for the original: the copy goes when a file
    // stands under the name, and comes back under it when none does.
    static void settle(const std::string& original, const Rename& rename, const Remove& remove,
                       const std::string& suffix = kSuffix);

    static std::string asideName(const std::string& original, const std::string& suffix = kSuffix) {
        return original + suffix;
    }
    // The original of a path found on the drive when it names a copy set
    // aside: its name is a stored file's name (which always has an
    // extension, "." at least) followed by the suffix. None otherwise, so an
    // item whose own name merely ends like a copy is never taken for one.
    static std::optional<std::string> originalOf(const std::string& path, const std::string& suffix = kSuffix);

private:
    std::string asideOf(const std::string& original) const { return original + m_suffix; }

    Rename m_rename;
    Remove m_remove;
    std::string m_suffix;
    std::vector<std::pair<std::string, std::string>> m_copies;
};

}  // namespace Kelvoda_Plugin_Core

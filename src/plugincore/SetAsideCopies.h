#pragma once
// An item's stored files kept aside ("<name>_old") while its new version is
// fetched: put back when the new one fails, removed once the new one is
// recorded. A run cut short between the two leaves the copies aside; the
// next run that takes up the item finds them: a copy already aside is still
// the one the item's row describes, so it is kept (and put back or removed
// with the others) and whatever stands under the stored name (a new file the
// cut run had not recorded) is replaced by the new download.
#include "PluginCoreExport.h"

#include <functional>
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

    SetAsideCopies(Rename rename, Remove remove);

    // Sets the stored file aside. A copy left aside by a cut run is taken
    // on as this item's copy, whether or not a file stands under the name.
    void setAside(const std::string& original);
    // The new version failed: the new files written (written) go, then the
    // copies come back under their names.
    void putBack(const std::vector<std::string>& written = {});
    // The new version is recorded: the copies go.
    void removeCopies();
    bool empty() const { return m_copies.empty(); }

    static std::string asideName(const std::string& original) { return original + kSuffix; }

private:
    Rename m_rename;
    Remove m_remove;
    std::vector<std::pair<std::string, std::string>> m_copies;
};

}  // namespace Kelvoda_Plugin_Core

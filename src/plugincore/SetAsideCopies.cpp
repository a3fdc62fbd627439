#include "SetAsideCopies.h"

namespace Kelvoda_Plugin_Core {

SetAsideCopies::SetAsideCopies(Rename rename, Remove remove)
    : m_rename(std::move(rename)), m_remove(std::move(remove)) {}

void SetAsideCopies::setAside(const std::string& original) {
    const std::string aside = asideName(original);
    // When the rename fails, either nothing is stored under either name (the
    // later steps then find nothing to do) or a cut run left a copy aside:
    // that copy is the recorded one, and a file under the stored name is
    // unrecorded, replaced by the new download or removed on failure.
    m_rename(original, aside);
    m_copies.emplace_back(original, aside);
}

void SetAsideCopies::putBack(const std::vector<std::string>& written) {
    for (const std::string& path : written) m_remove(path);
    // A copy that cannot come back (a file a cut run left stands under its
    // name) stays aside for the next run to take up.
    for (const auto& [original, aside] : m_copies) m_rename(aside, original);
    m_copies.clear();
}

void SetAsideCopies::removeCopies() {
    for (const auto& [original, aside] : m_copies) m_remove(aside);
    m_copies.clear();
}

}  // namespace Kelvoda_Plugin_Core

#include "plugincore/SetAsideCopies.h"

namespace Kelvoda_Plugin_Core {

SetAsideCopies::SetAsideCopies(Rename rename, Remove remove, std::string suffix)
    : m_rename(std::move(rename)), m_remove(std::move(remove)), m_suffix(std::move(suffix)) {}

void SetAsideCopies::settle(const std::string& original, const Rename& rename, const Remove& remove,
                            const std::string& suffix) {
    const std::string aside = asideName(original, suffix);
    // The rename succeeds only when the copy is there and the name is free.
    if (!rename(aside, original)) remove(aside);
}

std::optional<std::string> SetAsideCopies::originalOf(const std::string& path, const std::string& suffix) {
    const auto slash = path.rfind('/');
    const std::size_t leafStart = slash == std::string::npos ? 0 : slash + 1;
    if (suffix.empty() || path.size() < leafStart + suffix.size() ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    std::string original = path.substr(0, path.size() - suffix.size());
    const auto dot = original.rfind('.');
    if (dot == std::string::npos || dot <= leafStart) return std::nullopt;
    return original;
}

void SetAsideCopies::setAside(const std::string& original) {
    const std::string aside = asideOf(original);
    if (m_rename(original, aside)) {
        m_copies.emplace_back(original, aside);
        return;
    }
    // Nothing under the name, or a copy a cut run left aside: settled first,
    // then whatever now stands under the name is the stored version.
    settle(original, m_rename, m_remove, m_suffix);
    if (m_rename(original, aside)) m_copies.emplace_back(original, aside);
}

void SetAsideCopies::putBack(const std::vector<std::string>& written) {
    for (const std::string& path : written) m_remove(path);
    for (const auto& [original, aside] : m_copies) m_rename(aside, original);
    m_copies.clear();
}

void SetAsideCopies::removeCopies() {
    for (const auto& [original, aside] : m_copies) m_remove(aside);
    m_copies.clear();
}

}  // namespace Kelvoda_Plugin_Core

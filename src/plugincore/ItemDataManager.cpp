/*
 * Hands back a template's own toString() text, or an empty string when given a null pointer.
 */
#include "plugincore/ItemDataManager.h"

namespace Kelvoda_Plugin_Core {

ItemDataManager::ItemDataManager() = default;
ItemDataManager::~ItemDataManager() = default;

std::string ItemDataManager::saveItemData(const Template* item) const {
    if (item == nullptr) return {};
    return item->toString();
}

}  // namespace Kelvoda_Plugin_Core

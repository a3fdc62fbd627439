#pragma once
#include "plugincore/PluginCoreExport.h"
#include "plugincore/Template.h"

#include <string>

namespace Kelvoda_Plugin_Core {

// Turns a filled item template into its Data.xml entry text. Holds no state
// and writes nothing: the plug-in hands the text to the channel itself.
class KTRV_CORE_API ItemDataManager {
public:
    ItemDataManager();
    ~ItemDataManager();

    // The template's toString(); the empty text for no template, which the
    // channel stores as no entry at all.
    std::string saveItemData(const Template* item) const;
};

}  // namespace Kelvoda_Plugin_Core

/*
 * Turns service titles, ids and requested paths into the names items are written under. Titles are
 * cut at their last dot, while paths take their extension rules from ChannelPaths. storedNameOf
 * joins the path rules with the channel server's open files; the other functions work from their
 * text arguments alone.
 */
#include "plugincore/ItemNames.h"

#include "plugincore/ChannelPaths.h"
#include "plugincore/PluginChannelFunctions.h"
#include "plugincore/PluginChannelServer.h"
#include "plugincore/Utils.h"

#include <algorithm>

namespace Kelvoda_Plugin_Core {

std::string titleExtension(const std::string& title) {
    const auto dot = title.rfind('.');
    return dot == std::string::npos ? std::string() : title.substr(dot + 1);
}

// The channel reads a stored path's extension; the plug-ins read it the same.
std::string pathExtension(const std::string& path) { return ChannelPaths::pathExtension(path); }

std::string withPathExtension(const std::string& path, const std::string& extension) {
    return ChannelPaths::deletingPathExtension(path) + "." + extension;
}

std::string storedNameOf(long handle, const std::string& requested) {
    auto server = g_pChannelServer.load();
    if (!server) return requested;
    auto file = server->fileHandleFor(handle);
    if (!file) return requested;
    const std::string extension = pathExtension(file->filePath());
    // With no stored extension there is nothing to carry over. When the stored one is "jpg", a
    // requested "photo.tmp" comes back as "photo.jpg".
    if (extension.empty() || extension == pathExtension(requested)) return requested;
    return withPathExtension(requested, extension);
}

std::string safeItemName(const std::string& name) {
    std::string safe = Utils::NormalizeString(name);
    // Tested before the dots, because all_of is true for an empty string and the replacement would
    // then leave it empty.
    if (safe.empty()) return "_";
    if (std::all_of(safe.begin(), safe.end(), [](char c) { return c == '.'; })) {
        std::replace(safe.begin(), safe.end(), '.', '_');
    }
    return safe;
}

std::string visibleName(const std::string& name) { return !name.empty() && name.front() == '.' ? "_" + name : name; }

std::string titleOrId(const std::string& title, const std::string& id) {
    // all_of is also true for an empty title, so that case yields the id too.
    const bool blank =
        std::all_of(title.begin(), title.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
    return blank ? id : title;
}

}  // namespace Kelvoda_Plugin_Core

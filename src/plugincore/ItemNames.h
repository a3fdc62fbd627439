#pragma once
// The name rules every plug-in applies to the files it writes: what counts as
// an extension, how a name gets the extension the drive gave its file, and
// how a service title or id becomes one plain name on the drive.
#include "plugincore/PluginCoreExport.h"

#include <string>

namespace Kelvoda_Plugin_Core {

// A service title's extension: everything after its last "." (a leading one
// included: ".txt" gives "txt"); empty when it has none. Titles are plain
// names, so a "/" in them is nothing special.
KTRV_CORE_API std::string titleExtension(const std::string& title);

// A path's extension: after the last "." of its last component, not counting
// a leading one (".profile" has none); empty when none.
KTRV_CORE_API std::string pathExtension(const std::string& path);

// The path with its last component's extension (as pathExtension reads it)
// replaced by the given one, or the extension added when it has none.
KTRV_CORE_API std::string withPathExtension(const std::string& path, const std::string& extension);

// The name the file open on the channel under the handle really got: the
// device file service may have given it the extension its content calls for.
// The requested path, its extension replaced by that one when they differ;
// the requested path unchanged when the channel does not know the handle.
KTRV_CORE_API std::string storedNameOf(long handle, const std::string& requested);

// A service title or id made safe as one name on the drive: the characters
// no drive takes and control characters become "_" (Utils::NormalizeString),
// an empty name becomes "_", and a name of dots only becomes as many "_" (it
// would name the folder itself, its parent, or lose its dots on FAT).
KTRV_CORE_API std::string safeItemName(const std::string& name);

// A name as it is stored on the drive: one that starts with "." gets "_"
// before it, so that file managers do not hide it; every other name stays
// as it is. Only names made for new files and folders take it: a name
// already on the drive (a row's, an entry's) is read as it was stored.
KTRV_CORE_API std::string visibleName(const std::string& name);

// The title an item is named by: the service's title, or the item's id when
// the item has none (empty or blanks only). An empty title followed by its
// extension would name a hidden file of the extension alone, shared by every
// untitled item of the folder.
KTRV_CORE_API std::string titleOrId(const std::string& title, const std::string& id);

}  // namespace Kelvoda_Plugin_Core

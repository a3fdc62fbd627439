#pragma once
#include "plugincore/PluginCoreExport.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Kelvoda_Plugin_Core {

// One row of the item table (backupmetadata), column by column.
struct KTRV_CORE_API ItemRow {
    std::string itemId, itemName, itemContainerName, derivedItemName, derivedContainerName, originalItemId,
        originalContainerId, itemType, itemCreatedOn, itemUpdatedOn, isPartOfWall, wallId, metaDataHash, imageExtension;
    bool operator==(const ItemRow&) const = default;
};

// One entry of a folder's catalogue as the drive holds it.
struct KTRV_CORE_API CatalogueEntry {
    std::string id;
    std::string templateName;
    // The text of each child element (CDATA joined), the first of a name.
    std::map<std::string, std::string> fields;
    // The entry element as written (whitespace between elements left out).
    std::string text;
    std::string field(const std::string& name) const;
};

// One folder of a service's folder on the drive, as a rebuild reads it. The
// names are plain (decoded on a protected drive); a name that would lead
// anywhere else ("", ".", "..", separators, control characters) is not
// there at all: it never reaches a row or an entry.
struct KTRV_CORE_API DriveFolder {
    // Below the service folder, "/" between the names; "" is the service
    // folder itself.
    std::string path;
    // What its catalogue names, readable entries of a damaged one and of
    // its kept copy included; an entry naming no plain file name is left out.
    std::vector<CatalogueEntry> entries;
    std::set<std::string> files;    // regular files, hidden ones left out
    std::set<std::string> folders;  // folders, hidden ones left out
    // A file's bytes (decrypted on a protected drive); nothing when it
    // cannot be read. Bounded: a file larger than the limit gives nothing.
    std::function<std::optional<std::string>(const std::string& name)> read;

    // The last name of the path ("" for the service folder).
    std::string name() const;
    bool holdsFile(const std::string& name) const { return files.count(name) != 0; }
    bool holdsFolder(const std::string& name) const { return folders.count(name) != 0; }
};

// The service's folder on the drive: every folder below it by path.
struct KTRV_CORE_API DriveIndex {
    std::map<std::string, DriveFolder> folders;
    const DriveFolder* folder(const std::string& path) const;
};

// How one plug-in's rows and catalogue entries come back from what the drive
// holds, when the item database or a catalogue was found damaged. Each
// plug-in fills it in with the rows and entries it writes itself, so that
// the next look at an item finds it stored under its name, unchanged.
class KTRV_CORE_API DriveRebuild {
public:
    virtual ~DriveRebuild();

    // The rows the plug-in writes for the items and folders the folder's
    // catalogue names (that the folder holds); the index gives the other
    // folders (a parent's entry, a folder's files).
    virtual std::vector<ItemRow> rowsFor(const DriveFolder& folder, const DriveIndex& drive) const = 0;
    // Whether a row of the item database's kept copy still stands for what
    // the drive holds (its item's file is there; rows that name no file
    // stand as they are).
    virtual bool holds(const ItemRow& row, const DriveIndex& drive) const = 0;
    // The entries (id, entry text) the plug-in writes into the folder's
    // catalogue for those of the rows whose items the folder holds. The
    // text may carry the run's tokens, as the plug-in's own entries do.
    virtual std::vector<std::pair<std::string, std::string>> entriesFor(const DriveFolder& folder,
                                                                        const std::vector<ItemRow>& rows,
                                                                        const DriveIndex& drive) const = 0;

    // The plug-in of the run under way (CoreBackupRun sets it for its run);
    // null when none said how.
    static std::shared_ptr<const DriveRebuild> current();
    static void setCurrent(std::shared_ptr<const DriveRebuild> rebuild);

    // ---- what the plug-ins' rebuilds share ----

    // Reads the service's folder below `serviceFolder`: its folders, files
    // and catalogues (a damaged catalogue's readable entries, then those of
    // its kept copy, HostService::keptCopyPathOf). `readFile` gives a file's plain text by its path on the
    // drive. On a protected drive the names below the service folder are
    // encoded (a folder's whole name, a file's name before its extension).
    using FileReader = std::function<std::optional<std::string>(const std::string& path)>;
    static DriveIndex readDrive(const std::string& serviceFolder, bool protectedDrive, const FileReader& readFile);
    // The catalogue text's entries, each naming a plain file name (others
    // are left out); a text that does not parse gives the entries that can
    // still be read from it.
    static std::vector<CatalogueEntry> entriesOf(const std::string& catalogueText);
    // A name that stays where it is put: not empty, not "." or "..", no
    // separator, NUL or control character, valid UTF-8.
    static bool isPlainName(const std::string& name);
    // A row whose names cannot lead outside the service's folder: its drive
    // name is a plain name (or empty), its containers hold no "." or ".."
    // part, no text holds NUL or a control character.
    static bool isConfined(const ItemRow& row);
    // The kept copy of the item database: "<folder>/.<name>-kept" (as a
    // protected drive stores a file: encrypted).
    static std::string keptCopyPath(const std::string& path);
    // The rows of the item database's kept copy, read with the reader (which
    // decrypts on a protected drive); nothing when there is no sound copy.
    static std::optional<std::vector<ItemRow>> keptRowsOf(const std::string& databasePath, const FileReader& readFile);

    // The entries a damaged catalogue at dataPath lost that the ids of
    // `held` leave out: first those of its kept copy whose file or folder
    // the folder still holds (as written), then the rebuild's entries for
    // the rows of the item database (or of its kept copy, when it is
    // damaged) whose items the folder holds (with the run's tokens).
    struct LostEntries {
        std::vector<std::string> kept;
        std::vector<std::string> rebuilt;
    };
    static LostEntries lostEntries(const std::string& serviceFolder, bool protectedDrive, const FileReader& readFile,
                                   const std::string& databasePath, const std::string& dataPath,
                                   const std::set<std::string>& held, const DriveRebuild& rebuild);

    // Every row of the item database at the path; nothing when it is not a
    // sound database with the item table.
    static std::optional<std::vector<ItemRow>> rowsOf(const std::string& databasePath);

    // The title a numbered drive name was made from: "Report(1).doc" was
    // "Report.doc" when one of the names is "Report.doc" (a namesake took the
    // plain name first); any other name stays as it is.
    static std::string unnumbered(const std::string& name, const std::set<std::string>& names);

    // "name.ext" -> "name"; a name without a dot stays whole.
    static std::string stemOf(const std::string& name);
    // "name.ext" -> "ext"; empty without a dot.
    static std::string extensionOf(const std::string& name);

    // The rows of one type in one container: how many, and the last of
    // them (what a folder's entry counts and names).
    struct ContainerRows {
        int total = 0;
        const ItemRow* last = nullptr;
    };
    static ContainerRows rowsIn(const std::vector<ItemRow>& rows, const std::string& type,
                                const std::string& container);
};

}  // namespace Kelvoda_Plugin_Core

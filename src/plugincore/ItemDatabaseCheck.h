#pragma once
#include "common/TextPieces.h"
#include "plugincore/PluginCoreExport.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace Kelvoda_Plugin_Core {

class DriveRebuild;

// The check a service's item database gets when a run first opens it.
//
// A database that SQLite finds damaged (PRAGMA quick_check, or no database
// at all), or that is missing, empty or without its item table while the
// service's folder holds items, would make every row lookup fail or find
// nothing: the run would write second copies or give up on every item. It
// is kept aside under a dated name ("<file>.damaged-YYYYMMDD-HHMMSS", with
// its journal), and a fresh one is built from what the drive holds, as the
// run's plug-in says (DriveRebuild): the rows of the database's kept copy
// (written at the end of every run) that still stand for an item on the
// drive, and for what the service's catalogues name beyond them, the rows
// the plug-in writes for those items. Without a plug-in's say every entry of
// the catalogues becomes a row naming the item (its id, title, drive name and
// folder) and nothing more. A database without rows in a folder without
// items is left as it is.
class KTRV_CORE_API ItemDatabaseCheck {
public:
    enum class Finding {
        Sound,    // nothing done
        Rebuilt,  // damaged: kept aside (when there was something) and rebuilt
    };
    struct Outcome {
        Finding finding = Finding::Sound;
        // What was wrong ("quick_check: ...", "no item table", ...).
        std::string reason;
        // The name the damaged file was kept under; empty when nothing was kept.
        std::string keptAs;
        std::size_t rowsRestored = 0;
        // Of those, the rows that came from the database's kept copy.
        std::size_t rowsFromKeptCopy = 0;
        // False when the fresh database could not be written (the old file
        // is then left where it was).
        bool written = true;
    };

    // The text of a Data.xml at a path (decrypted on a protected drive), or
    // nothing when it cannot be read.
    using CatalogueReader = std::function<std::optional<std::string>(const std::string& path)>;

    // Checks the database file and mends it as described above. serviceFolder
    // is the service's folder on the drive (empty: no items are looked for).
    static Outcome check(const std::string& databasePath, const std::string& serviceFolder,
                         const CatalogueReader& readCatalogue);
    // The same with the plug-in's rebuild (null: the catalogues' rows alone);
    // the reader gives any file of the service's folder, and on a protected
    // drive the names below that folder are encoded.
    static Outcome check(const std::string& databasePath, const std::string& serviceFolder,
                         const CatalogueReader& readFile, const DriveRebuild* rebuild, bool protectedDrive);

    // The run's side (DbSession): the first open of a file in a run is
    // checked; the connection it opened is inspected (ItemDatabaseFile),
    // and when needsRepair answers true for what was found the connection
    // is closed, repairInRun mends the file and the connection is opened
    // again. The service's folder is the run's plug-in root
    // (HostServiceUsageParams).
    static bool firstOpenInRun(const std::string& databasePath);
    // Damaged, or without the item table while the service's folder holds items.
    static bool needsRepair(int itemDatabaseFileState);
    // check() with the run's drive; a mended database is reported on the
    // console, in the error log and as the run's error (code
    // ErrorCode::kItemDatabaseRebuilt). Never throws.
    static void repairInRun(const std::string& databasePath);
    // Writes the database's kept copy (DriveRebuild::keptCopyPath) from the
    // database as it stands, when it is sound: what a later rebuild starts
    // from. With replaceFile the copy's bytes are stored through it (as the
    // drive stores a file: encrypted on a protected one), read a buffer at a
    // time: a large account's database is never held whole. A damaged database
    // leaves the earlier copy as it was. False when nothing was written.
    static bool keepCopy(const std::string& databasePath,
                         const std::function<bool(const std::string& path, const TextPieces& bytes)>& replaceFile = {});
    // keepCopy at the end of a run (PluginFacade), stored as the run's drive
    // stores its files: what the run stored is what a later rebuild starts
    // from. A run that committed nothing to a database whose copy an earlier
    // run's end made (in any process: the state is kept beside the copy,
    // HostService::keptDatabaseStatePathOf), still in place, keeps that copy.
    // Never throws.
    static void keepCopyAfterRun(const std::string& databasePath, const std::string& cek, const std::string& mount,
                                 bool protectedDrive);

    // A new run checks every database again (HostServiceUsageParams calls it
    // when a run's parameters are set).
    static void forgetChecked();

    // The item table's definition.
    static const char* const kItemTableSql;
};

}  // namespace Kelvoda_Plugin_Core

-- The empty item database that drive preparation copies onto every drive
-- ("Stratoharbor/Settings/BackupMetaData.db") and that each service's own
-- item database starts from. The plug-in core keeps one row per backed-up
-- item (and a few marker rows) in this one table; its INSERT names no
-- columns, so the order of the 14 columns matters. Every value is text.
--
-- BackupMetaData.db beside this file is generated from it with the sqlite3
-- command-line tool:
--   rm -f BackupMetaData.db && sqlite3 BackupMetaData.db < BackupMetaData.sql
CREATE TABLE backupmetadata (
    ItemID TEXT,
    ItemName TEXT,
    ItemContainerName TEXT,
    DerivedItemName TEXT,
    DerivedContainerName TEXT,
    OriginalItemId TEXT,
    OriginalContainerId TEXT,
    ItemType TEXT,
    ItemCreatedOn TEXT,
    ItemUpdatedOn TEXT,
    IsPartOfWall TEXT,
    WallID TEXT,
    MetaDataHash TEXT,
    ImageExtension TEXT
);
-- Per-item lookups and counts filter on these; ItemID's index and the
-- case-blind one on DerivedItemName are added when a run opens the file.
CREATE INDEX backupmetadata_DerivedContainerName ON backupmetadata(DerivedContainerName);
CREATE INDEX backupmetadata_ItemType ON backupmetadata(ItemType);
CREATE INDEX backupmetadata_OriginalContainerId ON backupmetadata(OriginalContainerId);

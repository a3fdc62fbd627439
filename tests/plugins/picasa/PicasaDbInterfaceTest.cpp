/*
 * Checks the lookups and the album rename that the Picasa plug-in makes in its item database,
 * against a fresh copy of the shipped database file for each test. Tests put rows in and read them
 * back over their own SQLite sessions, so the class under test is never used to verify itself. An
 * empty answer can mean "no such row" or "the lookup failed"; lastOperationFailed() and the code
 * in the shared HostServiceUsageParams record tell the two apart, and most tests check them next
 * to the value. That record is global to the process, so the fixture releases it before and after
 * each test.
 */
#include "plugins/picasa/core/PicasaDbInterface.h"

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"

#include "platform/AppPaths.h"
#include "PluginCoreSeams.h"
#include "TempDir.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/DateTime.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace Poco::Data::Keywords;
using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Picasa::PicasaDbInterface;

namespace {

// The text columns the tests compare, in the order insert() and read() list them. The test rows
// give an album an empty containerName and originalContainerId, while an item carries its album's
// folder name and id there.
struct Row {
    std::string itemId, itemName, containerName, derivedName, derivedContainer, originalItemId, originalContainerId,
        updatedOn;
};

class PicasaDbInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The network probe is replaced by one that answers true, so the result of a test doesn't
        // depend on the machine's connection.
        m_networkProbeSeam.emplace([] { return true; });
        HostServiceUsageParams::release();
        // The retry count lives in the shared record, so it has to be set again after each
        // release() that is followed by a database call.
        HostServiceUsageParams::getInstance()->setRetryAttempts("3");
        m_db = (m_dir / "BackupMetaData.db").string();
        // The copy gives each test the shipped schema in a file of its own, which it may fill,
        // drop or put triggers on.
        std::filesystem::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", m_db);
        Poco::Data::SQLite::Connector::registerConnector();
        m_dbi.setConnectionString(m_db);
    }
    void TearDown() override {
        HostServiceUsageParams::release();
        m_networkProbeSeam.reset();
    }

    // Takes the row by value: the statement binds references to its fields, which stay valid until
    // "now" executes it before the function returns.
    void insert(Row r) {
        Poco::Data::Session s("SQLite", m_db);
        // A named variable, because use() binds to a variable and cannot take a literal.
        std::string type = "Image";
        s << "INSERT INTO backupmetadata (ItemID, ItemName, ItemContainerName, DerivedItemName, DerivedContainerName, "
             "OriginalItemId, OriginalContainerId, ItemType, ItemUpdatedOn) VALUES (?,?,?,?,?,?,?,?,?)",
            useRef(r.itemId), useRef(r.itemName), useRef(r.containerName), useRef(r.derivedName),
            useRef(r.derivedContainer), useRef(r.originalItemId), useRef(r.originalContainerId), use(type),
            useRef(r.updatedOn), now;
    }
    // Returns the stored row, or one with all fields empty when the id is unknown. The id is
    // copied because use() wants a variable that is not const.
    Row read(const std::string& itemId) {
        Poco::Data::Session s("SQLite", m_db);
        Row r;
        std::string id = itemId;
        s << "SELECT ItemID, ItemName, ItemContainerName, DerivedItemName, DerivedContainerName, OriginalItemId, "
             "OriginalContainerId, ItemUpdatedOn FROM backupmetadata WHERE ItemID = ?",
            into(r.itemId), into(r.itemName), into(r.containerName), into(r.derivedName), into(r.derivedContainer),
            into(r.originalItemId), into(r.originalContainerId), into(r.updatedOn), use(id), now;
        return r;
    }
    int rowCount() {
        Poco::Data::Session s("SQLite", m_db);
        int n = 0;
        s << "SELECT count(*) FROM backupmetadata", into(n), now;
        return n;
    }
    // The code kept in the shared record, 0 as long as no error was recorded since the last
    // release.
    static int recordedCode() {
        int code = 0;
        std::string text;
        HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
        return code;
    }

    // Declared before the interface object, so the folder is deleted after that object is gone.
    TempDir m_dir;
    std::string m_db;
    PicasaDbInterface m_dbi;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
};

}  // namespace

TEST_F(PicasaDbInterfaceTest, LookupsReturnStoredValuesForAwkwardIds) {
    struct Case {
        std::string id, name, updated;
    };
    // Ids and names with quotes, SQL text, wildcard characters and non-ASCII bytes. They come back
    // unchanged only if values are bound and not pasted into the statement.
    const std::vector<Case> cases = {
        {"5001", "Summer", "6/7/2011 8:09 AM"},
        {"it's", "O'Brien's album", "1/1/2010 12:00 PM"},
        {"x'; DROP TABLE backupmetadata; --", "a\"b;c", "2/3/2012 1:02 AM"},
        {"%_*", "100% _done_", "3/4/2013 4:05 PM"},
        {"P1_5001", "IMG_0001.JPG", "5/6/2012 7:08 AM"},
        {"K\xC3\xB6ln", "\xE6\x97\xA5\xE6\x9C\xAC", "7/8/2014 9:10 PM"},
    };
    // All rows go in before the first lookup, so each lookup has to pick its own row among the
    // six.
    for (const auto& c : cases) insert({c.id, c.name, "", c.name, "", c.id, "", c.updated});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(m_dbi.getAlbumNameById(c.id), c.name);
        EXPECT_FALSE(m_dbi.lastOperationFailed());
        EXPECT_EQ(m_dbi.getPhotoUpdatedById(c.id), c.updated);
        EXPECT_FALSE(m_dbi.lastOperationFailed());
    }
    // Wildcards are not patterns: "%_*" matched only itself.
    EXPECT_EQ(m_dbi.getAlbumNameById("%"), "");
    // Still six rows, so the id containing DROP TABLE was handled as plain data.
    EXPECT_EQ(rowCount(), static_cast<int>(cases.size()));
}

TEST_F(PicasaDbInterfaceTest, UnknownIdIsEmptyAndRecordsNothing) {
    insert({"1", "One", "", "One", "", "1", "", "1/1/2010 1:00 AM"});
    EXPECT_EQ(m_dbi.getAlbumNameById("2"), "");
    EXPECT_FALSE(m_dbi.lastOperationFailed());
    EXPECT_EQ(m_dbi.getPhotoUpdatedById("2"), "");
    EXPECT_FALSE(m_dbi.lastOperationFailed());
    // A row that doesn't exist is a normal answer for an album not seen before, so no error may
    // reach the shared record.
    EXPECT_EQ(recordedCode(), 0);
}

TEST_F(PicasaDbInterfaceTest, StoredDateTextComparesEqualForAnUnchangedPhoto) {
    const Poco::DateTime updated(2012, 5, 6, 7, 8, 9);
    insert({"P_A", "p.jpg", "Album", "p.jpg", "Album", "P_A", "A", m_dbi.convertToString(updated)});
    // The stored text stops at the minute: 7:08:09 and 7:08:59 give the same text, while 7:09:00
    // in the next check gives another. An unchanged photo therefore compares equal even if the
    // seconds differ.
    EXPECT_EQ(m_dbi.getPhotoUpdatedById("P_A"), m_dbi.convertToString(Poco::DateTime(2012, 5, 6, 7, 8, 59)));
    EXPECT_NE(m_dbi.getPhotoUpdatedById("P_A"), m_dbi.convertToString(Poco::DateTime(2012, 5, 6, 7, 9, 0)));
}

TEST_F(PicasaDbInterfaceTest, RenameRewritesAlbumRowAndItsItems) {
    const std::string albumId = "al'b;um";
    // The album's own row has its id as item id and no container id; the two item rows below point
    // to it by their container id, which is how the rename can find them.
    insert({albumId, "Old; Name", "", "Old; Name", "", albumId, "", "1/1/2010 1:00 AM"});
    insert(
        {"p1_" + albumId, "p1.jpg", "Old; Name", "p1.jpg", "Old; Name", "p1_" + albumId, albumId, "1/1/2010 1:00 AM"});
    insert(
        {"p2_" + albumId, "p2.jpg", "Old; Name", "p2.jpg", "Old; Name", "p2_" + albumId, albumId, "1/1/2010 2:00 AM"});
    insert({"other", "o.jpg", "Else", "o.jpg", "Else", "other", "else", "1/1/2010 3:00 AM"});

    // Title and folder name differ on purpose: the album row takes the title as its name and the
    // folder as its derived name, while the items take the folder name in both container columns.
    EXPECT_EQ(m_dbi.updateContainerTitleV2(albumId, "New 'Title'", "New 'Folder'", "Old; Name", "2/2/2012 2:02 PM"), 1);
    EXPECT_FALSE(m_dbi.lastOperationFailed());

    const Row album = read(albumId);
    EXPECT_EQ(album.itemName, "New 'Title'");
    EXPECT_EQ(album.derivedName, "New 'Folder'");
    EXPECT_EQ(album.updatedOn, "2/2/2012 2:02 PM");
    for (const std::string& id : {"p1_" + albumId, "p2_" + albumId}) {
        const Row item = read(id);
        EXPECT_EQ(item.containerName, "New 'Folder'");
        EXPECT_EQ(item.derivedContainer, "New 'Folder'");
        // The first two characters of the id rebuild the file name: "p1_al'b;um" gives "p1.jpg".
        EXPECT_EQ(item.itemName, id.substr(0, 2) + ".jpg");  // the item's own name stays
    }
    // The items keep their own dates although the album's date moves; those dates are what a later
    // run compares for each photo.
    EXPECT_EQ(read("p1_" + albumId).updatedOn, "1/1/2010 1:00 AM");
    EXPECT_EQ(read("p2_" + albumId).updatedOn, "1/1/2010 2:00 AM");
    const Row other = read("other");
    EXPECT_EQ(other.containerName, "Else");
    EXPECT_EQ(other.itemName, "o.jpg");
}

TEST_F(PicasaDbInterfaceTest, RenameOfAlbumWithoutRowsOrItemsSucceeds) {
    insert({"lonely", "Lonely", "", "Lonely", "", "lonely", "", "1/1/2010 1:00 AM"});
    EXPECT_EQ(m_dbi.updateContainerTitleV2("lonely", "L2", "L2", "Lonely", "1/2/2010 1:00 AM"), 1);
    EXPECT_EQ(read("lonely").itemName, "L2");
    // An id without any row counts as success too, and the row count below shows that the rename
    // updates rows but never adds one.
    EXPECT_EQ(m_dbi.updateContainerTitleV2("nobody", "X", "X", "", "1/2/2010 1:00 AM"), 1);
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(PicasaDbInterfaceTest, MissingTableIsAReportedFailure) {
    {
        // The block closes this session before the lookups open the same file.
        Poco::Data::Session s("SQLite", m_db);
        s << "DROP TABLE backupmetadata", now;
    }
    EXPECT_EQ(m_dbi.getAlbumNameById("1"), "");
    EXPECT_TRUE(m_dbi.lastOperationFailed());
    EXPECT_NE(recordedCode(), 0);

    // A fresh record, so the nonzero code expected below must come from the second lookup and not
    // from the first.
    HostServiceUsageParams::release();
    HostServiceUsageParams::getInstance()->setRetryAttempts("3");
    EXPECT_EQ(m_dbi.getPhotoUpdatedById("1"), "");
    EXPECT_TRUE(m_dbi.lastOperationFailed());
    EXPECT_NE(recordedCode(), 0);

    EXPECT_EQ(m_dbi.updateContainerTitleV2("1", "a", "b", "c", "d"), 0);
    EXPECT_TRUE(m_dbi.lastOperationFailed());

    // A later good lookup clears the failure mark.
    std::filesystem::remove(m_db);
    // The damaged file was removed first because copy_file, without an overwrite option, fails
    // when the target exists.
    std::filesystem::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", m_db);
    EXPECT_EQ(m_dbi.getAlbumNameById("1"), "");
    EXPECT_FALSE(m_dbi.lastOperationFailed());
}

TEST_F(PicasaDbInterfaceTest, FailedSecondUpdateLeavesNoHalfRename) {
    const std::string albumId = "A";
    insert({albumId, "Old", "", "Old", "", albumId, "", "1/1/2010 1:00 AM"});
    insert({"p_A", "p.jpg", "Old", "p.jpg", "Old", "p_A", albumId, "1/1/2010 1:00 AM"});
    {
        // Make the items' update fail after the album's own update ran.
        Poco::Data::Session s("SQLite", m_db);
        // The trigger aborts any update that sets DerivedContainerName. The album's own update
        // doesn't touch that column and passes; the items' update does and is refused.
        s << "CREATE TRIGGER refuse BEFORE UPDATE OF DerivedContainerName ON backupmetadata "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END",
            now;
    }
    EXPECT_EQ(m_dbi.updateContainerTitleV2(albumId, "New", "New", "Old", "2/2/2012 2:02 PM"), 0);
    EXPECT_TRUE(m_dbi.lastOperationFailed());
    // The old name is back on the album row, so both updates share one transaction. Otherwise the
    // album would carry the new name while its photos still pointed to the old folder.
    EXPECT_EQ(read(albumId).itemName, "Old");
    EXPECT_EQ(read(albumId).derivedName, "Old");
    EXPECT_EQ(read("p_A").derivedContainer, "Old");
}

// The rows a rerun compares with a listing, read in one lookup: those of one
// album (by its id) or of one type, keyed by item id. Rows rebuilt from the
// catalogues (no album id, no type) and ids held twice are left to the single
// lookups; values are bound, never patterns.
TEST_F(PicasaDbInterfaceTest, StoredItemStatesReadOneAlbumsOrOneTypesRowsInOneLookup) {
    using Scope = PicasaDbInterface::StoredItemScope;
    // Writes the columns that getStoredItemStates reads. Name and derived name are made from the
    // id, and hash and extension have different fixed texts, so a mix-up of two columns shows in
    // the field checks below.
    const auto add = [&](const std::string& id, const std::string& containerId, const std::string& type,
                         const std::string& updated) {
        Poco::Data::Session s("SQLite", m_db);
        std::string i = id, name = id + " name", derived = id + ".jpg", folder = "Holiday", c = containerId, t = type,
                    u = updated, hash = "gif", extension = "png";
        s << "INSERT INTO backupmetadata (ItemID, ItemName, DerivedItemName, DerivedContainerName, "
             "OriginalContainerId, "
             "ItemType, ItemUpdatedOn, MetaDataHash, ImageExtension) VALUES (?,?,?,?,?,?,?,?,?)",
            use(i), use(name), use(derived), use(folder), use(c), use(t), use(u), use(hash), use(extension), now;
    };
    add("100", "", "PicasaFolder", "3/1/2021 10:00 AM");
    add("p1_100", "100", "PicasaPhoto", "2/1/2021 10:00 AM");
    add("it's_100", "100", "PicasaPhoto", "");
    add("g1_200", "200", "PicasaPhoto", "2/5/2021 10:00 AM");
    // The same id twice with different dates: neither row can be called the right one, so the id
    // must be missing from both the album's result and the type's result.
    add("twice_100", "100", "PicasaPhoto", "2/2/2021 10:00 AM");
    add("twice_100", "100", "PicasaPhoto", "2/3/2021 10:00 AM");
    add("p3_100", "", "", "");  // as rebuilt from a catalogue

    struct Case {
        Scope scope;
        std::string value;
        std::vector<std::string> ids;
    };
    // The expected ids are in ascending order, so the comparison also fixes the order in which the
    // result is walked. "%" and "Picasa%" would match rows if they were used as patterns; here
    // they must find nothing.
    const std::vector<Case> cases = {
        {Scope::OriginalContainerId, "100", {"it's_100", "p1_100"}},
        {Scope::OriginalContainerId, "200", {"g1_200"}},
        {Scope::OriginalContainerId, "%", {}},
        {Scope::OriginalContainerId, "x' OR '1'='1", {}},
        {Scope::ItemType, "PicasaPhoto", {"g1_200", "it's_100", "p1_100"}},
        {Scope::ItemType, "PicasaFolder", {"100"}},
        {Scope::ItemType, "Picasa%", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto states = m_dbi.getStoredItemStates(c.scope, c.value);
        EXPECT_FALSE(m_dbi.lastOperationFailed());
        std::vector<std::string> ids;
        for (const auto& [id, state] : states) ids.push_back(id);
        EXPECT_EQ(ids, c.ids);
    }

    const auto album = m_dbi.getStoredItemStates(Scope::OriginalContainerId, "100");
    const auto& p1 = album.at("p1_100");
    EXPECT_EQ(p1.itemName, "p1_100 name");
    EXPECT_EQ(p1.derivedItemName, "p1_100.jpg");
    EXPECT_EQ(p1.derivedContainerName, "Holiday");
    EXPECT_EQ(p1.updatedOn, "2/1/2021 10:00 AM");
    EXPECT_EQ(p1.metaDataHash, "gif");
    EXPECT_EQ(p1.imageExtension, "png");
    EXPECT_EQ(album.at("it's_100").updatedOn, "") << "an empty date reads as empty";
    EXPECT_EQ(recordedCode(), 0);

    {
        Poco::Data::Session s("SQLite", m_db);
        s << "DROP TABLE backupmetadata", now;
    }
    EXPECT_TRUE(m_dbi.getStoredItemStates(Scope::OriginalContainerId, "100").empty());
    EXPECT_TRUE(m_dbi.lastOperationFailed()) << "a failed lookup is told from an album without rows";
    EXPECT_NE(recordedCode(), 0);
}

// A damaged Data.xml mended on a real temp-folder drive with a real item
// database: the entries that neither the damaged text nor the journal still
// holds come back from the rows, the page lists them, and their rows are
// marked so that the item's next look sends its whole entry.
#include "common/HostService.h"

#include "common/KTSecurity.h"
#include "CommonSeams.h"
#include "DataXmlTestReader.h"
#include "MountedFolder.h"
#include "platform/AppPaths.h"
#include "platform/Crypto.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The services and the test's own decryption use the same key, so a catalogue that one service
// wrote encrypted can be read by the next and by the test.
const std::string kCEK = "5B0E2C7A-1D3F-4A8B-9C6D-E2F1A0B9C8D7";

// The rows are filled by position with brace lists, so the order of these members matters: a new
// one belongs at the end, or every list below must change with it.
struct ItemRow {
    std::string id, title, fileName, container, type, created, updated;
};

// Holds only the path. Each call opens a connection of its own and closes it before it returns, so
// the test keeps no handle on the database file while a service works on it or while the file is
// removed.
class ItemDatabase {
public:
    // The table is created without IF NOT EXISTS, so the file must not hold one yet. Whoever
    // builds a second database at the same path has to remove the old file first.
    explicit ItemDatabase(const fs::path& path) : m_path(path.string()) {
        fs::create_directories(path.parent_path());
        sqlite3* db = open();
        exec(db,
             "CREATE TABLE backupmetadata (ItemID TEXT, ItemName TEXT, ItemContainerName TEXT, DerivedItemName TEXT, "
             "DerivedContainerName TEXT, OriginalItemId TEXT, OriginalContainerId TEXT, ItemType TEXT, "
             "ItemCreatedOn TEXT, ItemUpdatedOn TEXT, IsPartOfWall TEXT, WallID TEXT, MetaDataHash TEXT, "
             "ImageExtension TEXT)");
        sqlite3_close(db);
    }
    void add(const ItemRow& row) {
        sqlite3* db = open();
        sqlite3_stmt* insert = nullptr;
        // There is no column list, so the fourteen values must stand in the order of CREATE TABLE.
        // The id (?1) fills both ItemID and OriginalItemId, and the container (?4) both container
        // name columns.
        sqlite3_prepare_v2(db,
                           "INSERT INTO backupmetadata VALUES (?1, ?2, ?4, ?3, ?4, ?1, 'album', ?5, ?6, ?7, '', '', "
                           "'', 'jpg')",
                           -1, &insert, nullptr);
        // The place in this array decides the parameter number: the file name at index 2 becomes
        // ?3, which the statement puts after ?4, into DerivedItemName.
        const std::string* values[] = {&row.id,   &row.title,   &row.fileName, &row.container,
                                       &row.type, &row.created, &row.updated};
        // SQLite counts parameters from 1, hence i + 1. SQLITE_TRANSIENT makes it take its own
        // copy of each text.
        for (int i = 0; i < 7; ++i) sqlite3_bind_text(insert, i + 1, values[i]->c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    // A row whose date was emptied answers "", a missing row answers "<no row>", so a test that
    // expects "" also proves that the row itself is still there.
    std::string updatedOn(const std::string& id) {
        sqlite3* db = open();
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT ItemUpdatedOn FROM backupmetadata WHERE ItemID = ?1", -1, &select, nullptr);
        sqlite3_bind_text(select, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        std::string value = "<no row>";
        if (sqlite3_step(select) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
        sqlite3_finalize(select);
        sqlite3_close(db);
        return value;
    }
    const std::string& path() const { return m_path; }

private:
    // Creates the file when it is missing. The caller owns the connection and has to close it.
    sqlite3* open() {
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(m_path.c_str(), &db), SQLITE_OK);
        return db;
    }
    static void exec(sqlite3* db, const char* sql) {
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    std::string m_path;
};

// A full entry as an item would send it, with a caption and tags for which the database has no
// column. The arguments go into CDATA as they are, so they must not contain "]]>".
std::string mediaEntry(const std::string& id, const std::string& fileName, const std::string& name) {
    return "<entry id=\"" + id + "\" template=\"Media\">\n<physicalFileName><![CDATA[" + fileName +
           "]]></physicalFileName>\n<name><![CDATA[" + name +
           "]]></name>\n<type><![CDATA[Image]]></type>\n<thumbnail><![CDATA[Thumbnails/" + fileName +
           "]]></thumbnail>\n<caption><![CDATA[a caption]]></caption>\n<dateTaken><![CDATA[Mar 04, 2011]]>"
           "</dateTaken>\n<latestUpdatedDate><![CDATA[Mar 05, 2011]]></latestUpdatedDate>\n<tags><![CDATA[sea]]>"
           "</tags>\n</entry>";
}

// Reads the bytes unchanged, which encrypted catalogues need. A file that cannot be opened gives
// an empty text.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

// The entry element of an id, as text, from the Data.xml text.
std::string entryOf(const std::string& data, const std::string& id) {
    // The closing quote belongs to the search, so that "p1" does not match an entry with the id
    // "p10".
    const auto at = data.find("<entry id=\"" + id + "\"");
    if (at == std::string::npos) return {};
    // The 8 is the length of "</entry>", so the closing tag is included: an entry starting at 10
    // whose closing tag starts at 50 gives 48 characters.
    return data.substr(at, data.find("</entry>", at) + 8 - at);
}

// The tests let one service write the catalogue, drop it, damage the file and let a new service
// mend it. The second service starts without the first one's memory, so it has only the drive and
// the database to work from.
class DataXmlRowRebuild : public ::testing::Test {
protected:
    void SetUp() override {
        m_recheckDelaySeam.emplace(std::chrono::milliseconds(0));
        // writeText does not create folders, so these must exist before a test puts files into
        // them.
        fs::create_directories(album);
        fs::create_directories(other);
        fs::create_directories(drive / "Stratoharbor" / "Settings");
    }
    void TearDown() override { m_recheckDelaySeam.reset(); }

    // Each call gives a new service on the same drive and key, so a test can play several runs one
    // after the other. The database path is not a constructor argument and has to be set on each
    // of them.
    std::shared_ptr<HostService> makeService(bool locked = false) {
        auto service =
            std::make_shared<HostService>(kCEK, drive.path().string(), locked,
                                          (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string());
        service->setItemDatabasePath(database.path());
        return service;
    }

    // Declared first because the mount, the folders and the database below are all built from its
    // path, and members are initialized in the order of their declaration.
    TempDir drive;
    MountedFolder mounted{drive.path()};
    // The last folder names, "Sea" and "Hills", are also the container names in the rows; that is
    // how a row is tied to its folder.
    const fs::path service = drive / "Stratoharbor" / "Picasa";
    const fs::path album = service / "Sea";
    const fs::path other = service / "Hills";
    ItemDatabase database{drive / "Stratoharbor" / "Settings" / "service.db"};

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
};

// Cut, garbled or emptied: every item of the
// folder that the database records has its entry; the entries that were
// still readable or journaled stay as they were; the rebuilt ones hold what
// the rows hold and are listed by the page; their rows lose the updated
// date; rows of another folder or without their file add nothing; the run
// says how many came from the rows; the next run mends nothing.
TEST_F(DataXmlRowRebuild, EntriesTheDamageTookComeBackFromTheRows) {
    // apply receives the sound Data.xml text and returns the damaged one. The ids in readable must
    // keep their written names; the others have to come from the rows.
    struct Damage {
        const char* what;
        std::function<std::string(const std::string& whole)> apply;
        std::vector<std::string> readable;  // ids whose entries survive in the text
    };
    // The entries stand in the order p1, p2, p3. The cut ends thirty characters into p2, so p2 is
    // torn, p3 is gone and only p1 is whole.
    const std::vector<Damage> damages = {
        {"cut", [](const std::string& whole) { return whole.substr(0, whole.find("<entry id=\"p2\"") + 30); }, {"p1"}},
        {"garbled",
         [](const std::string& whole) {
             std::string text = whole;
             // Forty characters are overwritten by forty others, so p2 loses its start tag while
             // p3 behind it stays whole and readable.
             text.replace(text.find("<entry id=\"p2\""), 40, std::string(40, 'Z'));
             return text;
         },
         {"p1", "p3"}},
        {"emptied", [](const std::string&) { return std::string(); }, {}},
    };
    for (const auto& damage : damages) {
        {
            SCOPED_TRACE(damage.what);
            // The fixture is set up once for all three kinds of damage, so each round clears the
            // folders and the database itself.
            fs::remove_all(album);
            fs::remove_all(other);
            fs::create_directories(album);
            fs::create_directories(other);
            const fs::path dbFile = database.path();
            fs::remove(dbFile);
            database = ItemDatabase(dbFile);
            // p2 has markup and a CDATA end in its title, and a file name that differs from it. p3
            // is a video whose title has no extension. p4 belongs to the other folder, and p5
            // names a file that is not written below.
            const std::vector<ItemRow> rows = {
                {"p1", "Beach.JPG", "Beach.JPG", "Sea", "PicasaPhoto", "3/4/2011 9:5 AM", "3/5/2011 1:2 PM"},
                {"p2", "Waves <at> dusk]]>.jpg", "Waves at dusk.jpg", "Sea", "PicasaPhoto", "3/6/2011 9:5 AM",
                 "3/7/2011 1:2 PM"},
                {"p3", "Surf", "Surf.mp4", "Sea", "PicasaVideo", "3/8/2011 9:5 AM", "3/9/2011 1:2 PM"},
                {"p4", "Hill.jpg", "Hill.jpg", "Hills", "PicasaPhoto", "4/1/2011 9:5 AM", "4/2/2011 1:2 PM"},
                {"p5", "Gone.jpg", "Gone.jpg", "Sea", "PicasaPhoto", "4/3/2011 9:5 AM", "4/4/2011 1:2 PM"},
            };
            for (const ItemRow& row : rows) database.add(row);
            // Hill.jpg is put into the album too, so p4 can be kept out only by its container and
            // not by a missing file.
            for (const char* name : {"Beach.JPG", "Waves at dusk.jpg", "Surf.mp4", "Hill.jpg"})
                writeText(album / name, std::string("bytes of ") + name);
            writeText(other / "Hill.jpg", "hill bytes");
            {
                auto writer = makeService();
                for (const char* id : {"p1", "p2", "p3"}) {
                    // The digit of the id gives the index: "p2" is '2' - '1' = 1, the second row.
                    const ItemRow& row = rows[static_cast<std::size_t>(id[1] - '1')];
                    // The name "full p1" differs from the row's title, so the name later tells
                    // whether an entry survived in the text or was rebuilt.
                    ASSERT_EQ(writer
                                  ->writeDataFile((album / "Data.xml").string(),
                                                  mediaEntry(row.id, row.fileName, "full " + row.id), 0)
                                  .statusCode(),
                              1);
                }
                ASSERT_EQ(writer->writeDataFile((other / "Data.xml").string(), mediaEntry("p4", "Hill.jpg", "hill"), 0)
                              .statusCode(),
                          1);
                // Brings the entries into Data.xml and ends the journal; otherwise the journal
                // could give back what the damage takes.
                ASSERT_EQ(writer->flushDataFiles().statusCode(), 1);
            }
            writeText(album / "Data.xml", damage.apply(readText(album / "Data.xml")));
            const std::vector<std::string> kept = damage.readable;

            auto run = makeService();
            std::vector<std::string> reports;
            run->setCatalogueRepairHook([&reports](const std::string& report) { reports.push_back(report); });
            // Only the album's catalogue is damaged. The one in Hills is sound and must not be
            // counted.
            EXPECT_EQ(run->mendDataFiles(service.string()), 1);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_NE(reports.front().find("rebuilt from the item database"), std::string::npos) << reports.front();

            const std::string data = readText(album / "Data.xml");
            std::map<std::string, std::string> names;
            for (const auto& [id, name] : dataXmlEntries(data)) names[id] = name;
            EXPECT_EQ(names.size(), 3u) << data;
            for (const std::string& id : kept) EXPECT_EQ(names[id], "full " + id) << data;
            // Each entry from a row: what the row holds, in the folder's shape.
            std::vector<std::string> fromRows;
            // For "cut" this gives p2 and p3, for "garbled" p2 alone, for "emptied" all three.
            for (const char* id : {"p1", "p2", "p3"}) {
                if (std::find(kept.begin(), kept.end(), id) == kept.end()) fromRows.push_back(id);
            }
            for (const std::string& id : fromRows) {
                SCOPED_TRACE(id);
                const std::string entry = entryOf(data, id);
                ASSERT_FALSE(entry.empty()) << data;
                EXPECT_NE(entry.find("template=\"Media\""), std::string::npos) << entry;
                EXPECT_EQ(database.updatedOn(id), "");
            }
            if (std::find(fromRows.begin(), fromRows.end(), "p2") != fromRows.end()) {
                // The extension is taken off the title, and the "]]>" inside it must come through
                // the CDATA section unharmed.
                EXPECT_EQ(names["p2"], "Waves <at> dusk]]>");
                EXPECT_NE(entryOf(data, "p2").find("<physicalFileName><![CDATA[Waves at dusk.jpg]]>"),
                          std::string::npos);
                // The row's creation date is taken over as it is written, not brought into the
                // "Mar 04, 2011" form of a sent entry.
                EXPECT_NE(entryOf(data, "p2").find("<dateTaken><![CDATA[3/6/2011 9:5 AM]]>"), std::string::npos);
            }
            if (std::find(fromRows.begin(), fromRows.end(), "p3") != fromRows.end()) {
                EXPECT_NE(entryOf(data, "p3").find("<type><![CDATA[Video]]>"), std::string::npos) << data;
            }
            // An entry that was still readable needs no new sending, so its row keeps its date.
            for (const std::string& id : kept) EXPECT_EQ(database.updatedOn(id), rows[id[1] - '1'].updated);
            // Not in this folder, or its file is gone: no entry, row untouched.
            EXPECT_TRUE(entryOf(data, "p4").empty());
            EXPECT_TRUE(entryOf(data, "p5").empty());
            EXPECT_EQ(database.updatedOn("p4"), "4/2/2011 1:2 PM");
            EXPECT_EQ(database.updatedOn("p5"), "4/4/2011 1:2 PM");
            EXPECT_FALSE(fs::exists(album / ".Data-journal"));

            // The page lists every entry the catalogue now holds.
            const std::string page = readText(album / "index.htm");
            for (const auto& [id, name] : names) EXPECT_NE(page.find(id), std::string::npos) << id;

            auto next = makeService();
            // The mended catalogue has to count as sound, or each run would mend it again.
            EXPECT_EQ(next->mendDataFiles(service.string()), 0);
        }
    }
}

// On a protected drive the catalogue is rewritten encrypted, with the
// entries from the rows, under its encoded name.
TEST_F(DataXmlRowRebuild, AnEmptiedCatalogueOnAProtectedDriveComesBackFromTheRows) {
    // Both items have rows, but only p1 is ever written to the catalogue. That p3 appears
    // afterwards shows that the rows decide, not what the catalogue once held.
    database.add({"p1", "Beach.JPG", "Beach.JPG", "Sea", "PicasaPhoto", "3/4/2011 9:5 AM", "3/5/2011 1:2 PM"});
    database.add({"p3", "Surf", "Surf.mp4", "Sea", "PicasaVideo", "3/8/2011 9:5 AM", "3/9/2011 1:2 PM"});
    writeText(album / "Beach.JPG", "beach");
    writeText(album / "Surf.mp4", "surf");
    const fs::path data = album / "RGF0YQ==.xml";
    {
        auto writer = makeService(true);
        ASSERT_EQ(writer->writeDataFile(data.string(), mediaEntry("p1", "Beach.JPG", "full p1"), 0).statusCode(), 1);
        ASSERT_EQ(writer->flushDataFiles().statusCode(), 1);
    }
    // The file stays in place with no bytes, which is damage and not the same as a folder without
    // a catalogue.
    fs::resize_file(data, 0);

    auto run = makeService(true);
    EXPECT_EQ(run->mendDataFiles(service.string()), 1);
    const auto plain =
        KTSecurity::sharedInstance().decryptedDataV2(Crypto::toBytes(readText(data)), std::nullopt, kCEK, 128, 1);
    // Stops here when the text does not decrypt, since it is dereferenced next.
    ASSERT_TRUE(plain);
    const std::string text = Crypto::toString(*plain);
    std::map<std::string, std::string> names;
    for (const auto& [id, name] : dataXmlEntries(text)) names[id] = name;
    // p1 is called "Beach" after its row and not "full p1", so nothing of the written entry was
    // left to use.
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"p1", "Beach"}, {"p3", "Surf"}})) << text;
    EXPECT_NE(entryOf(text, "p3").find("<type><![CDATA[Video]]>"), std::string::npos) << text;
    EXPECT_EQ(database.updatedOn("p1"), "");
    EXPECT_EQ(database.updatedOn("p3"), "");
}

}  // namespace

// What a rebuild reads of a drive and how the item database check uses a
// plug-in's rebuild: names from the drive (a catalogue's entries, folder and
// file names, the kept copies' rows) never lead outside the service folder,
// a kept copy's rows stand for what the drive still holds, and the
// catalogues' rows fill in what the kept copy lacks.
#include "DbInterfaceTestFixture.h"

#include "common/HostService.h"
#include "common/KTSecurity.h"
#include "platform/Console.h"
#include "platform/MountTable.h"
#include "PlatformSeams.h"
#include "plugincore/DriveRebuild.h"
#include "plugincore/ItemDatabaseCheck.h"
#include "ProcessStatus.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

namespace fs = std::filesystem;
using Kelvoda_Plugin_Core::CatalogueEntry;
using Kelvoda_Plugin_Core::DriveFolder;
using Kelvoda_Plugin_Core::DriveIndex;
using Kelvoda_Plugin_Core::DriveRebuild;
using Kelvoda_Plugin_Core::ItemDatabaseCheck;
using Kelvoda_Plugin_Core::ItemRow;

namespace {

std::string entry(const std::string& id, const std::string& file, const std::string& name = "n") {
    return "<entry id=\"" + id + "\" template=\"Media\"><physicalFileName><![CDATA[" + file +
           "]]></physicalFileName><name><![CDATA[" + name + "]]></name></entry>";
}

std::string catalogue(const std::vector<std::string>& entries) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData>";
    for (const auto& e : entries) text += e;
    return text + "</ItemData>";
}

std::optional<std::string> plainReader(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::set<std::string> idsOf(const DriveFolder& folder) {
    std::set<std::string> ids;
    for (const CatalogueEntry& e : folder.entries) ids.insert(e.id);
    return ids;
}

// A plug-in whose rows name each catalogued file by the entry's id, its drive
// name and its folder; its rows hold while their file is there.
class FileRebuild : public DriveRebuild {
public:
    std::vector<ItemRow> rowsFor(const DriveFolder& folder, const DriveIndex&) const override {
        std::vector<ItemRow> rows;
        for (const CatalogueEntry& e : folder.entries) {
            ItemRow row;
            row.itemId = row.originalItemId = e.id;
            row.itemName = e.field("name");
            row.derivedItemName = e.field("physicalFileName");
            row.itemContainerName = row.derivedContainerName = folder.path;
            row.itemType = "FromCatalogue";
            if (folder.holdsFile(row.derivedItemName)) rows.push_back(row);
        }
        return rows;
    }
    bool holds(const ItemRow& row, const DriveIndex& drive) const override {
        const DriveFolder* folder = drive.folder(row.derivedContainerName);
        return row.itemType == "Bookmark" || (folder && folder->holdsFile(row.derivedItemName));
    }
    std::vector<std::pair<std::string, std::string>> entriesFor(const DriveFolder& folder,
                                                                const std::vector<ItemRow>& rows,
                                                                const DriveIndex&) const override {
        std::vector<std::pair<std::string, std::string>> out;
        for (const ItemRow& row : rows)
            if (row.derivedContainerName == folder.path && folder.holdsFile(row.derivedItemName))
                out.emplace_back(row.itemId, entry(row.itemId, row.derivedItemName, "from its row"));
        return out;
    }
};

class DriveRebuildTest : public DbInterfaceTestFixture {
protected:
    DriveRebuildTest() : DbInterfaceTestFixture("Picasa", "svc.db") {}
    void SetUp() override {
        DbInterfaceTestFixture::SetUp();
        m_consoleSinkSeam.emplace([](const std::string&) {});
        m_service = m_drive / "Stratoharbor" / "Picasa";
        fs::create_directories(m_service / "Album");
    }
    void TearDown() override {
        m_consoleSinkSeam.reset();
        DbInterfaceTestFixture::TearDown();
    }
    // Where the catalogue's kept copy lies.
    fs::path kept(const fs::path& catalogue) const {
        const fs::path path = HostService::keptCopyPathOf(m_service.string(), catalogue.string());
        fs::create_directories(path.parent_path());
        return path;
    }
    DriveIndex read(bool protectedDrive = false) const {
        return DriveRebuild::readDrive(m_service.string(), protectedDrive, plainReader);
    }
    void insert(const std::string& databasePath, const std::vector<ItemRow>& rows) const {
        Poco::Data::Session session("SQLite", databasePath);
        for (const ItemRow& r : rows) {
            std::vector<std::string> values = {r.itemId,
                                               r.itemName,
                                               r.itemContainerName,
                                               r.derivedItemName,
                                               r.derivedContainerName,
                                               r.originalItemId,
                                               r.originalContainerId,
                                               r.itemType,
                                               r.itemCreatedOn,
                                               r.itemUpdatedOn,
                                               r.isPartOfWall,
                                               r.wallId,
                                               r.metaDataHash,
                                               r.imageExtension};
            session << "INSERT INTO backupmetadata VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                Poco::Data::Keywords::use(values[0]), Poco::Data::Keywords::use(values[1]),
                Poco::Data::Keywords::use(values[2]), Poco::Data::Keywords::use(values[3]),
                Poco::Data::Keywords::use(values[4]), Poco::Data::Keywords::use(values[5]),
                Poco::Data::Keywords::use(values[6]), Poco::Data::Keywords::use(values[7]),
                Poco::Data::Keywords::use(values[8]), Poco::Data::Keywords::use(values[9]),
                Poco::Data::Keywords::use(values[10]), Poco::Data::Keywords::use(values[11]),
                Poco::Data::Keywords::use(values[12]), Poco::Data::Keywords::use(values[13]), Poco::Data::Keywords::now;
        }
    }
    static ItemRow row(const std::string& id, const std::string& file, const std::string& folder,
                       const std::string& type = "Kept") {
        ItemRow r;
        r.itemId = r.originalItemId = id;
        r.itemName = "title of " + id;
        r.derivedItemName = file;
        r.itemContainerName = r.derivedContainerName = folder;
        r.itemType = type;
        r.itemUpdatedOn = "6/1/2019 9:5 AM";
        return r;
    }

    fs::path m_service;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
};

// Names the drive holds that would lead elsewhere never come into the index:
// entries naming no plain file, folders and files whose names do not decode
// to a plain name, links; a damaged catalogue gives the entries that can still
// be read, its kept copy those it lost.
TEST_F(DriveRebuildTest, TheIndexHoldsOnlyNamesThatStayInTheServiceFolder) {
    writeTextFile(m_service / "Album" / "a.jpg", "a");
    writeTextFile(m_service / "Album" / "b.jpg", "b");
    writeTextFile(m_service / "Album" / ".hidden", "h");
    fs::create_symlink("/etc/passwd", m_service / "Album" / "link.jpg");
    fs::create_directory_symlink("/etc", m_service / "elsewhere");
    const std::string hostile =
        catalogue({entry("up", "../../outside.jpg"), entry("slash", "sub/a.jpg"), entry("dot", "."), entry("empty", ""),
                   entry("nul", std::string("a\x01.jpg")), entry("a", "a.jpg")});
    // Cut in the middle of the last entry: the readable ones stay.
    writeTextFile(m_service / "Album" / "Data.xml", hostile + entry("b-cut", "b.jpg").substr(0, 30));
    writeTextFile(kept(m_service / "Album" / "Data.xml"),
                  catalogue({entry("a", "a.jpg", "older"), entry("b", "b.jpg")}));

    const DriveIndex drive = read();
    ASSERT_NE(drive.folder(""), nullptr);
    EXPECT_EQ(drive.folder("")->folders, std::set<std::string>{"Album"});
    EXPECT_EQ(drive.folder("elsewhere"), nullptr);
    const DriveFolder* album = drive.folder("Album");
    ASSERT_NE(album, nullptr);
    EXPECT_EQ(album->files, (std::set<std::string>{"Data.xml", "a.jpg", "b.jpg"}));
    EXPECT_EQ(idsOf(*album), (std::set<std::string>{"a", "b"}));
    // The catalogue's own entry comes first; the kept copy adds what it lost.
    ASSERT_EQ(album->entries.size(), 2u);
    EXPECT_EQ(album->entries[0].field("name"), "n");
    EXPECT_EQ(album->entries[1].id, "b");
    EXPECT_EQ(album->read("a.jpg"), std::optional<std::string>("a"));
    EXPECT_EQ(album->read("../Album/a.jpg"), std::nullopt);
    EXPECT_EQ(album->read("link.jpg"), std::nullopt);
}

// On a protected drive the index holds the decoded names; a name that does
// not decode, or decodes to one that would lead elsewhere, is not there.
TEST_F(DriveRebuildTest, AProtectedDrivesNamesAreDecodedAndCheckedAgain) {
    fs::remove_all(m_service / "Album");
    const auto encoded = [](const std::string& name) {
        return KTSecurity::sharedInstance().pathToBase64String(name).value();
    };
    const fs::path album = m_service / encoded("Holiday & Friends");
    writeTextFile(album / (encoded("Beach") + ".jpg"), "beach");
    writeTextFile(album / (encoded("Data") + ".xml"), catalogue({entry("p1", "Beach.jpg")}));
    writeTextFile(kept(album / (encoded("Data") + ".xml")), catalogue({entry("p2", "Beach.jpg")}));
    writeTextFile(album / "!!not base64!!.jpg", "x");
    writeTextFile(album / (encoded("..") + ".jpg"), "x");
    fs::create_directories(m_service / encoded(".."));
    fs::create_directories(m_service / "YS9i");  // "a/b"

    const DriveIndex drive = read(true);
    EXPECT_EQ(drive.folder("")->folders, std::set<std::string>{"Holiday & Friends"});
    const DriveFolder* folder = drive.folder("Holiday & Friends");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->files, (std::set<std::string>{"Beach.jpg", "Data.xml"}));
    EXPECT_EQ(idsOf(*folder), (std::set<std::string>{"p1", "p2"}));
    EXPECT_EQ(folder->read("Beach.jpg"), std::optional<std::string>("beach"));
}

TEST_F(DriveRebuildTest, ARowIsConfinedWhenNoneOfItsNamesLeadsOutside) {
    struct Case {
        const char* what;
        std::function<void(ItemRow&)> change;
        bool confined;
    };
    const std::vector<Case> cases = {
        {"as written", [](ItemRow&) {}, true},
        {"no drive name (a bookmark)", [](ItemRow& r) { r.derivedItemName.clear(); }, true},
        {"label path", [](ItemRow& r) { r.derivedContainerName = r.itemContainerName = "Work/Reports"; }, true},
        {"drive name with a folder", [](ItemRow& r) { r.derivedItemName = "sub/a.jpg"; }, false},
        {"drive name ..", [](ItemRow& r) { r.derivedItemName = ".."; }, false},
        {"backslash", [](ItemRow& r) { r.derivedItemName = "a\\..\\b"; }, false},
        {"container climbing", [](ItemRow& r) { r.derivedContainerName = "Album/../../x"; }, false},
        {"container .", [](ItemRow& r) { r.itemContainerName = "."; }, false},
        {"control character", [](ItemRow& r) { r.itemName = "a\nb"; }, false},
        {"not UTF-8", [](ItemRow& r) { r.metaDataHash = "\xff\xfe"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ItemRow r = row("p1", "a.jpg", "Album");
        c.change(r);
        EXPECT_EQ(DriveRebuild::isConfined(r), c.confined);
    }
}

TEST_F(DriveRebuildTest, ANumberedNameGoesBackToItsTitleOnlyBesideItsNamesake) {
    const std::set<std::string> names = {"Report.doc", "Report(1).doc", "Bob.VCF", "Bob(2).VCF", "Solo(1).txt"};
    EXPECT_EQ(DriveRebuild::unnumbered("Report(1).doc", names), "Report.doc");
    EXPECT_EQ(DriveRebuild::unnumbered("Bob(2).VCF", names), "Bob.VCF");
    EXPECT_EQ(DriveRebuild::unnumbered("Solo(1).txt", names), "Solo(1).txt");
    EXPECT_EQ(DriveRebuild::unnumbered("Report.doc", names), "Report.doc");
    EXPECT_EQ(DriveRebuild::unnumbered("(1)", {""}), "(1)");
    EXPECT_EQ(DriveRebuild::unnumbered("x(a).doc", {"x.doc"}), "x(a).doc");
}

// The plug-in's rebuild: the kept copy's rows that still stand come back as
// they were (every column), its rows whose file is gone do not (the item is
// fetched again), the catalogues' rows fill in the items the copy lacks, and
// a row whose names would lead outside comes from neither.
TEST_F(DriveRebuildTest, TheKeptCopysRowsStandAndTheCataloguesFillIn) {
    writeTextFile(m_service / "Album" / "a.jpg", "a");
    writeTextFile(m_service / "Album" / "new.jpg", "new");
    writeTextFile(m_service / "Album" / "Data.xml",
                  catalogue({entry("a", "a.jpg"), entry("new", "new.jpg"), entry("gone", "gone.jpg")}));
    params().setParams(m_service.string(), "", false, 1, m_drive.path().string());
    const ItemRow kept = row("a", "a.jpg", "Album");
    ItemRow hostile = row("h", "a.jpg", "Album/../..");
    insert(m_dbPath.string(), {kept, row("gone", "gone.jpg", "Album"), row("mark", "", "", "Bookmark"), hostile});
    ASSERT_TRUE(ItemDatabaseCheck::keepCopy(m_dbPath.string()));
    EXPECT_TRUE(fs::exists(DriveRebuild::keptCopyPath(m_dbPath.string())));
    fs::remove(m_dbPath);

    FileRebuild rebuild;
    const auto outcome = ItemDatabaseCheck::check(m_dbPath.string(), m_service.string(), plainReader, &rebuild, false);
    EXPECT_EQ(outcome.finding, ItemDatabaseCheck::Finding::Rebuilt);
    EXPECT_EQ(outcome.rowsFromKeptCopy, 2u);
    EXPECT_EQ(outcome.rowsRestored, 3u);
    const auto rows = DriveRebuild::rowsOf(m_dbPath.string());
    ASSERT_TRUE(rows.has_value());
    std::map<std::string, ItemRow> byId;
    for (const ItemRow& r : *rows) byId[r.itemId] = r;
    EXPECT_EQ(byId.size(), 3u);
    EXPECT_EQ(byId["a"], kept);
    EXPECT_EQ(byId["mark"].itemType, "Bookmark");
    EXPECT_EQ(byId["new"].itemType, "FromCatalogue");
    EXPECT_EQ(byId["new"].derivedContainerName, "Album");
    EXPECT_EQ(byId.count("gone"), 0u);
    EXPECT_EQ(byId.count("h"), 0u);
}

// A damaged database never replaces its last sound copy.
TEST_F(DriveRebuildTest, ADamagedDatabaseLeavesItsKeptCopyAsItWas) {
    insert(m_dbPath.string(), {row("a", "a.jpg", "Album")});
    ASSERT_TRUE(ItemDatabaseCheck::keepCopy(m_dbPath.string()));
    const std::string copy = readTextFile(DriveRebuild::keptCopyPath(m_dbPath.string()));
    writeTextFile(m_dbPath, std::string(8192, 'Z'));
    EXPECT_FALSE(ItemDatabaseCheck::keepCopy(m_dbPath.string()));
    EXPECT_EQ(readTextFile(DriveRebuild::keptCopyPath(m_dbPath.string())), copy);
    fs::remove(m_dbPath);
    EXPECT_FALSE(ItemDatabaseCheck::keepCopy(m_dbPath.string()));
    EXPECT_EQ(DriveRebuild::keptRowsOf(m_dbPath.string(), plainReader)->size(), 1u);
}

// On a protected drive the kept copy is stored as the drive stores a file:
// no row in the clear, read back through the drive's decryption.
TEST_F(DriveRebuildTest, AProtectedDrivesKeptCopyHoldsNoRowInTheClear) {
    MountTable::declareMounted(m_drive.path());
    HostService drive("3F2504E0-4F89-11D3-9A0C-0305E82C3301", m_drive.path().string(), true, "");
    insert(m_dbPath.string(), {row("a", "Holiday Beach.jpg", "Album")});
    ASSERT_TRUE(
        ItemDatabaseCheck::keepCopy(m_dbPath.string(), [&drive](const std::string& path, const TextPieces& bytes) {
            return drive.replaceFileContents(path, bytes).statusCode() == 1;
        }));
    const std::string stored = readTextFile(DriveRebuild::keptCopyPath(m_dbPath.string()));
    EXPECT_EQ(stored.find("Holiday Beach"), std::string::npos);
    EXPECT_NE(stored.rfind("SQLite format 3", 0), 0u);
    EXPECT_EQ(DriveRebuild::keptRowsOf(m_dbPath.string(), plainReader), std::nullopt);
    const auto rows = DriveRebuild::keptRowsOf(
        m_dbPath.string(), [&drive](const std::string& path) { return drive.readFileContents(path); });
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().derivedItemName, "Holiday Beach.jpg");
    MountTable::withdrawMounted(m_drive.path());
}

// A run that committed nothing keeps the copy the last run's end made, in
// this process or another (each case's run could be a new process: what it
// goes by is stored beside the copy); any commit, a database put back in
// place, or a copy or its record gone or changed since, makes it anew.
TEST_F(DriveRebuildTest, ARunsEndCopiesTheDatabaseOnlyWhenItOrItsCopyChanged) {
    MountTable::declareMounted(m_drive.path());
    const std::string kept = DriveRebuild::keptCopyPath(m_dbPath.string());
    const std::string state = HostService::keptDatabaseStatePathOf(m_dbPath.string());
    const auto inodeOf = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const auto endOfRun = [&] {
        ItemDatabaseCheck::keepCopyAfterRun(m_dbPath.string(), "", m_drive.path().string(), false);
    };
    insert(m_dbPath.string(), {row("a", "a.jpg", "Album")});
    endOfRun();
    ASSERT_EQ(DriveRebuild::keptRowsOf(m_dbPath.string(), plainReader)->size(), 1u);
    const struct {
        const char* change;
        std::function<void()> make;
        bool copiedAgain;
        std::size_t keptRows;
    } cases[] = {
        {"nothing", [] {}, false, 1},
        {"a row committed", [&] { insert(m_dbPath.string(), {row("b", "b.jpg", "Album")}); }, true, 2},
        {"nothing again", [] {}, false, 2},
        {"the copy removed", [&] { fs::remove(kept); }, true, 2},
        {"the copy written over", [&] { writeTextFile(kept, "not a database"); }, true, 2},
        {"nothing once more", [] {}, false, 2},
        {"its record removed", [&] { fs::remove(state); }, true, 2},
        {"its record cut short", [&] { writeTextFile(state, readTextFile(state).substr(0, 12)); }, true, 2},
        {"the database put back from a copy of itself",
         [&] {
             const fs::path aside = m_dbPath.string() + ".aside";
             fs::copy_file(m_dbPath, aside);
             fs::rename(aside, m_dbPath);
         },
         true, 2},
        {"nothing at last", [] {}, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const ino_t before = inodeOf(kept);
        c.make();
        const ino_t changed = inodeOf(kept);
        endOfRun();
        if (c.copiedAgain)
            EXPECT_NE(inodeOf(kept), changed);
        else
            EXPECT_EQ(inodeOf(kept), before);
        const auto rows = DriveRebuild::keptRowsOf(m_dbPath.string(), plainReader);
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->size(), c.keptRows);
    }
    MountTable::withdrawMounted(m_drive.path());
}

// A large account's kept copy passes through memory a buffer at a time, on
// a plain drive and on a protected one (where it was read whole, copied and
// encrypted: three times its size at once).
TEST_F(DriveRebuildTest, ALargeDatabasesKeptCopyIsNeverHeldWhole) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps freed memory";
#else
    insert(m_dbPath.string(), {row("a", "a.jpg", "Album")});
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_dbPath.string().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE Padding(b BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                               "FROM n WHERE i < 300) INSERT INTO Padding SELECT randomblob(100000) FROM n;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const auto databaseKiB = static_cast<long>(fs::file_size(m_dbPath) / 1024);
    ASSERT_GT(databaseKiB, 28 * 1024);
    MountTable::declareMounted(m_drive.path());
    for (bool locked : {false, true}) {
        SCOPED_TRACE(locked ? "protected" : "plain");
        const std::string cek = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
        const auto figures = measuredInChild([&]() -> std::optional<std::pair<long, long>> {
            HostService drive(cek, m_drive.path().string(), locked, "");
            // The code a first write runs (the cipher's among it) is in
            // memory before the peak is taken.
            if (drive.replaceFileContents((m_service / "warm-up").string(), "x").statusCode() != 1) return std::nullopt;
            if (!resetPeakRss()) return std::nullopt;
            const long before = statusKiB("VmRSS");
            const bool kept = ItemDatabaseCheck::keepCopy(
                m_dbPath.string(), [&drive](const std::string& path, const TextPieces& bytes) {
                    return drive.replaceFileContents(path, bytes).statusCode() == 1;
                });
            const long after = statusKiB("VmHWM");
            if (!kept || before <= 0 || after <= 0) return std::nullopt;
            return std::pair<long, long>(after - before, 0);
        });
        ASSERT_TRUE(figures) << "no copy kept";
        EXPECT_LT(figures->first, databaseKiB / 4) << "database of " << databaseKiB << " KiB";
        // The copy holds the database's rows, read as the drive stores them.
        HostService drive(cek, m_drive.path().string(), locked, "");
        const auto rows = DriveRebuild::keptRowsOf(
            m_dbPath.string(), [&drive](const std::string& path) { return drive.readFileContents(path); });
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->size(), 1u);
        EXPECT_EQ(fs::file_size(DriveRebuild::keptCopyPath(m_dbPath.string())),
                  locked ? (fs::file_size(m_dbPath) / 16 + 1) * 16 : fs::file_size(m_dbPath));
    }
    MountTable::withdrawMounted(m_drive.path());
#endif
}

// A damaged catalogue's lost entries: those of its kept copy whose file is
// still there, then the plug-in's for the rows whose items the folder holds;
// what the catalogue still holds comes from neither.
TEST_F(DriveRebuildTest, ACataloguesLostEntriesComeFromItsKeptCopyThenFromTheRows) {
    for (const char* file : {"a.jpg", "b.jpg", "c.jpg"}) writeTextFile(m_service / "Album" / file, file);
    const fs::path data = m_service / "Album" / "Data.xml";
    writeTextFile(data, "");
    writeTextFile(kept(data),
                  catalogue({entry("a", "a.jpg", "kept"), entry("b", "b.jpg", "kept"), entry("x", "gone.jpg")}));
    insert(m_dbPath.string(), {row("a", "a.jpg", "Album"), row("b", "b.jpg", "Album"), row("c", "c.jpg", "Album"),
                               row("elsewhere", "a.jpg", "Other")});

    const auto lost = DriveRebuild::lostEntries(m_service.string(), false, plainReader, m_dbPath.string(),
                                                data.string(), {"a"}, FileRebuild());
    ASSERT_EQ(lost.kept.size(), 1u);
    EXPECT_NE(lost.kept[0].find("id=\"b\""), std::string::npos);
    EXPECT_NE(lost.kept[0].find("kept"), std::string::npos);
    ASSERT_EQ(lost.rebuilt.size(), 1u);
    EXPECT_NE(lost.rebuilt[0].find("id=\"c\""), std::string::npos);
}

}  // namespace

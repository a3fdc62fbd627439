#include "DbInterfaceTestFixture.h"
#include "platform/Console.h"
#include "PlatformSeams.h"
#include "plugincore/ErrorCodes.h"
#include "plugincore/ItemDatabaseCheck.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace fs = std::filesystem;
using Kelvoda_Plugin_Core::ItemDatabaseCheck;
namespace ErrorCode = Kelvoda_Plugin_Core::ErrorCode;

namespace {

// A service folder with items from an earlier run: files and their catalogue
// entries in the service's folder and in an album below it, the database
// holding their rows plus enough others to span many pages.
class ItemDatabaseCheckTest : public DbInterfaceTestFixture {
protected:
    ItemDatabaseCheckTest() : DbInterfaceTestFixture("Picasa", "svc-picasa.db") {}

    void SetUp() override {
        DbInterfaceTestFixture::SetUp();
        m_consoleSinkSeam.emplace([this](const std::string& line) { m_console.push_back(line); });
        m_service = m_drive / "Stratoharbor" / "Picasa";
        fs::create_directories(m_service / "Holiday");
        writeTextFile(m_service / "stats.txt", "IMAGES.COUNT=3");
        writeTextFile(m_service / "Holiday" / "Beach.jpg", "beach bytes");
        writeTextFile(m_service / "Holiday" / "Dune.JPG", "dune bytes");
        writeTextFile(m_service / "Notes.txt", "notes");
        writeTextFile(m_service / "Holiday" / "Data.xml",
                      "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData>"
                      "<entry id=\"p1\" template=\"Media\"><physicalFileName>Beach.jpg</physicalFileName>"
                      "<name><![CDATA[Beach]]></name></entry>"
                      "<entry id=\"p2\" template=\"Media\"><physicalFileName>Dune.JPG</physicalFileName>"
                      "<name>Dune</name></entry>"
                      "<entry template=\"Media\"><physicalFileName>NoId.jpg</physicalFileName></entry>"
                      "</ItemData>");
        writeTextFile(m_service / "Data.xml",
                      "<?xml version=\"1.0\" encoding=\"utf-8\" ?><ItemData>"
                      "<entry id=\"a1\" template=\"Media\"><physicalFileName>Holiday</physicalFileName>"
                      "<name>Holiday</name></entry>"
                      "<entry id=\"n1\" template=\"Document\"><physicalFileName>Notes.txt</physicalFileName>"
                      "<name>Notes</name></entry></ItemData>");
    }
    void TearDown() override {
        m_consoleSinkSeam.reset();
        DbInterfaceTestFixture::TearDown();
    }

    // The run's parameters: a new run checks its databases again.
    void startRun() {
        params().setParams(m_service.string(), "", false, 1, m_drive.path().string());
        params().setServiceName("Picasa");
        params().setRetryAttempts("3");
    }

    void fillEarlierRows() {
        startRun();
        ASSERT_TRUE(m_db.createEntry("p1", "Beach", "Holiday", "Beach.jpg", "Holiday", "p1", "a1", {}, {},
                                     "PicasaPhotos", "", "", "", ""));
        ASSERT_TRUE(m_db.createEntry("p2", "Dune", "Holiday", "Dune.JPG", "Holiday", "p2", "a1", {}, {}, "PicasaPhotos",
                                     "", "", "", ""));
        ASSERT_TRUE(m_db.closeSession());
        // Other rows, enough to span many pages.
        execute(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 399) "
            "INSERT INTO backupmetadata (ItemID, ItemName, DerivedItemName, DerivedContainerName) "
            "SELECT 'x' || i, printf('%.200c', 'n'), 'x' || i || '.jpg', 'Other' FROM n");
    }

    std::vector<fs::path> keptAside() const {
        std::vector<fs::path> kept;
        for (const auto& e : fs::directory_iterator(m_dbPath.parent_path())) {
            if (e.path().filename().string().find(".damaged-") != std::string::npos) kept.push_back(e.path());
        }
        return kept;
    }

    fs::path m_service;
    std::vector<std::string> m_console;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedConsoleSink> m_consoleSinkSeam;
};

void overwrite(const fs::path& file, std::uintmax_t offset, std::size_t count, char byte) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    const std::string junk(count, byte);
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// Each kind of damage, with the service's items on the drive: the database is
// kept aside (when it held anything), rebuilt with a row for every catalogued
// item, the run reports it once with its code, a new file name never takes
// an item's name, and the next run finds the database sound.
TEST_F(ItemDatabaseCheckTest, ADamagedDatabaseIsKeptAsideAndRebuiltFromTheCatalogue) {
    // The kept-aside copy is named after the time it was found (UTC).
    PinnedWallTime pinned{SHDate(std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours(10) +
                                 std::chrono::minutes(15))};
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        bool keeps;  // something was there to keep aside
    };
    const std::vector<Case> cases = {
        {"deleted", [](const fs::path& db) { fs::remove(db); }, false},
        {"emptied", [](const fs::path& db) { fs::resize_file(db, 0); }, false},
        {"cut", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 3); }, true},
        {"header garbled", [](const fs::path& db) { overwrite(db, 0, 64, 'Z'); }, true},
        {"pages garbled", [](const fs::path& db) { overwrite(db, 4096 + 8, 2 * 4096, '\x5A'); }, true},
        {"item table dropped",
         [](const fs::path& db) {
             Poco::Data::Session session("SQLite", db.string());
             session << "DROP TABLE backupmetadata", Poco::Data::Keywords::now;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dbPath.parent_path());
        fs::create_directories(m_dbPath.parent_path());
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", m_dbPath);
        fillEarlierRows();
        c.damage(m_dbPath);
        m_console.clear();

        startRun();
        EXPECT_TRUE(m_db.isIdExists("p1"));
        EXPECT_FALSE(m_db.lastOperationFailed());
        EXPECT_EQ(ErrorCode::kItemDatabaseRebuilt, recorded().first);
        EXPECT_NE(std::string::npos, recorded().second.find("rebuilt with 4 items")) << recorded().second;
        EXPECT_EQ(1, std::count(m_console.begin(), m_console.end(), recorded().second));
        EXPECT_EQ(c.keeps ? 1u : 0u, keptAside().size());
        if (c.keeps && keptAside().size() == 1u) {
            EXPECT_EQ(m_dbPath.filename().string() + ".damaged-20261216-101500", keptAside()[0].filename());
        }

        const Rows rows = query(
            "SELECT ItemID, ItemName, DerivedItemName, DerivedContainerName, OriginalItemId FROM backupmetadata "
            "ORDER BY ItemID");
        const Rows expected = {{"a1", "Holiday", "Holiday", "", "a1"},
                               {"n1", "Notes", "Notes.txt", "", "n1"},
                               {"p1", "Beach", "Beach.jpg", "Holiday", "p1"},
                               {"p2", "Dune", "Dune.JPG", "Holiday", "p2"}};
        EXPECT_EQ(expected, rows);
        // A new item of the same title gets a name of its own.
        EXPECT_EQ("Dune(1).jpg", m_db.generateFileName("Dune.jpg", "Holiday", "a1", "p9"));
        // The items' files are untouched.
        EXPECT_EQ("beach bytes", readTextFile(m_service / "Holiday" / "Beach.jpg"));
        EXPECT_EQ("dune bytes", readTextFile(m_service / "Holiday" / "Dune.JPG"));
        ASSERT_TRUE(m_db.closeSession());

        // The next run is clean.
        m_console.clear();
        startRun();
        EXPECT_TRUE(m_db.isIdExists("p2"));
        EXPECT_EQ(0, recorded().first);
        EXPECT_EQ(m_console.end(), std::find_if(m_console.begin(), m_console.end(), [](const std::string& line) {
                      return line.find("item database") != std::string::npos;
                  }));
        ASSERT_TRUE(m_db.closeSession());
        for (const auto& kept : keptAside()) fs::remove(kept);
    }
}

// Without items on the drive a database without rows is what a new service
// has, and it is left as it is; so are a sound one and one on a drive that
// is gone.
TEST_F(ItemDatabaseCheckTest, WithoutItemsADatabaseWithoutRowsIsLeftAlone) {
    fs::remove_all(m_service);
    for (bool emptyFile : {false, true}) {
        SCOPED_TRACE(emptyFile ? "empty file" : "missing");
        fs::remove(m_dbPath);
        if (emptyFile) writeTextFile(m_dbPath, "");
        const auto outcome = ItemDatabaseCheck::check(m_dbPath.string(), m_service.string(), {});
        EXPECT_EQ(ItemDatabaseCheck::Finding::Sound, outcome.finding);
        EXPECT_EQ(emptyFile, fs::exists(m_dbPath));
        EXPECT_TRUE(keptAside().empty());
    }
    fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", m_dbPath,
                  fs::copy_options::overwrite_existing);
    const auto before = fs::last_write_time(m_dbPath);
    EXPECT_EQ(ItemDatabaseCheck::Finding::Sound,
              ItemDatabaseCheck::check(m_dbPath.string(), m_service.string(), {}).finding);
    EXPECT_EQ(before, fs::last_write_time(m_dbPath));
    const fs::path gone = m_drive / "gone" / "Settings" / "x.db";
    EXPECT_EQ(ItemDatabaseCheck::Finding::Sound, ItemDatabaseCheck::check(gone.string(), "", {}).finding);
    EXPECT_FALSE(fs::exists(gone.parent_path()));
}

}  // namespace

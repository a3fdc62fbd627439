#include "DbInterfaceTestFixture.h"

#include "common/DriveFileSystem.h"
#include "common/HostService.h"
#include "CommonSeams.h"
#include "MountedFolder.h"
#include "platform/MountTable.h"
#include "plugincore/PluginChannelServer.h"

#include <Poco/Data/Session.h>
#include <Poco/DateTime.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;
using namespace Poco::Data::Keywords;
namespace fs = std::filesystem;

namespace {

// One row of backupmetadata as far as the name searches look at it.
struct Row {
    std::string itemName;
    std::string derivedItemName;
    std::string derivedContainerName;
    std::string originalContainerId;
};

class DbInterfaceNamesTest : public DbInterfaceTestFixture {
protected:
    DbInterfaceNamesTest() : DbInterfaceTestFixture("Flickr", "FLK-01.db") {}

    // Rows go in straight through SQLite, independently of the class under test.
    void insert(const std::vector<Row>& rows) {
        Poco::Data::Session session("SQLite", m_dbPath.string());
        int n = 0;
        for (const Row& r : rows) {
            const std::string id = "id" + std::to_string(++n) + "-" + std::to_string(m_inserted++);
            session << "INSERT INTO backupmetadata VALUES(?, ?, ?, ?, ?, ?, ?, 'Photo', '', '', '', '', '', '')",
                bind(id), bind(r.itemName), bind(r.derivedContainerName), bind(r.derivedItemName),
                bind(r.derivedContainerName), bind(id), bind(r.originalContainerId), now;
        }
    }
    void clear() {
        Poco::Data::Session session("SQLite", m_dbPath.string());
        session << "DELETE FROM backupmetadata", now;
    }

    int m_inserted = 0;
};

// Rows of the drive folder "Sunset" with container id "Sunset_ID".
Row item(const std::string& itemName, const std::string& derivedItemName) {
    return {itemName, derivedItemName, "Sunset", "Sunset_ID"};
}

TEST_F(DbInterfaceNamesTest, FileNamesAgainstRowsOfTheFolder) {
    struct Case {
        std::string asked;
        std::vector<Row> rows;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"photo.jpg", {}, "photo.jpg"},
        {"photo.jpg", {item("photo.jpg", "x1.jpg")}, "photo(1).jpg"},
        {"photo.jpg", {item("photo.jpg", "photo.jpg"), item("other.jpg", "photo(1).jpg")}, "photo(2).jpg"},
        {"photo.jpg",
         {item("photo.jpg", "photo.jpg"), item("photo(1).jpg", "a.jpg"), item("b.jpg", "photo(2).jpg")},
         "photo(3).jpg"},
        {"notes", {item("notes", "n")}, "notes(1)"},
        {"archive.tar.gz", {item("x", "archive.tar.gz")}, "archive.tar(1).gz"},
        // A name starting with a dot would be hidden: it gets "_" before it.
        {".profile", {item(".profile", "p")}, "_.profile"},
        {".profile", {item(".profile", "_.profile")}, "_(1).profile"},
        {".hidden.jpg", {}, "_.hidden.jpg"},
        {".jpg", {}, "_.jpg"},
        {".._..jpg", {}, "_.._..jpg"},
        // A dot-leading name a drive already holds stays that item's: a new
        // item does not meet it.
        {"_.hidden.jpg", {item(".hidden.jpg", ".hidden.jpg")}, "_.hidden.jpg"},
        // A row claims its name in any case and under any extension: the
        // drive file's extension comes from its content, and FAT and exFAT
        // drives do not tell the cases apart.
        {"Photo.JPG", {item("photo.jpg", "photo.jpg")}, "Photo(1).JPG"},
        {"IMG_0002.JPG", {item("x", "img_0002.jpg")}, "IMG_0002(1).JPG"},
        {"photo.png", {item("q", "photo.jpg")}, "photo(1).png"},
        {"Test file 1", {item("Test file 1", "Test file 1")}, "Test file 1(1)"},
        {"Test file 1.jpg", {item("Test file 1", "Test file 1")}, "Test file 1(1).jpg"},
        {"\xC3\x84pfel.jpg", {item("q", "\xC3\xA4pfel.jpg")}, "\xC3\x84pfel(1).jpg"},
        {"photo(1).jpg", {item("photo.jpg", "photo.jpg")}, "photo(1).jpg"},
        // The catalogue files of the folder are never an item's.
        {"Data.xml", {}, "Data(1).xml"},
        {"INDEX.HTM", {}, "INDEX(1).HTM"},
        {"Data.jpg", {}, "Data.jpg"},
        // Another drive folder is another name space; one drive folder is one,
        // whatever container id its rows carry.
        {"photo.jpg", {{"photo.jpg", "photo.jpg", "Beach", "Sunset_ID"}}, "photo.jpg"},
        {"photo.jpg", {{"photo.jpg", "photo.jpg", "Sunset", "Beach_ID"}}, "photo(1).jpg"},
        // Service titles become single plain names on the drive.
        {"AC/DC.mp3", {}, "AC_DC.mp3"},
        {"AC/DC.mp3", {item("AC/DC.mp3", "AC_DC.mp3")}, "AC_DC(1).mp3"},
        {"../../etc/passwd", {}, "_.._.._etc_passwd"},
        {"../../escape", {}, "_.._.._escape"},
        {"a\\b\tc\x01\x7f.txt", {}, "a_b_c__.txt"},
        {std::string("x\0y.txt", 7), {}, "x_y.txt"},
        {"", {}, "_"},
        {"", {item("", "p")}, "_"},
        {".", {}, "_"},
        {"..", {}, "__"},
        {"..", {item("x", "__")}, "__(1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("asked '" + c.asked + "' expected '" + c.expected + "'");
        clear();
        insert(c.rows);
        EXPECT_EQ(c.expected, m_db.generateFileName(c.asked, "Sunset", "Sunset_ID", "item-77"));
    }
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

TEST_F(DbInterfaceNamesTest, FileSearchStepContinuesFromItsCandidate) {
    insert({item("photo.jpg", "photo.jpg"), item("q", "photo(1).jpg"), item("r", "photo(2).jpg")});
    std::string candidate = "photo(1).jpg";
    m_db.identifyFileName(candidate, "photo", "Sunset", "Sunset_ID", 1);
    EXPECT_EQ("photo(3).jpg", candidate);
    EXPECT_EQ("photo(3).jpg", m_db.generateFileName("photo(3).jpg", "Sunset", "Sunset_ID", ""));

    EXPECT_TRUE(m_db.isDownloadedFileExists("photo.jpg", "Sunset", "Sunset_ID"));
    EXPECT_FALSE(m_db.isDownloadedFileExists("photo(1).jpg", "Sunset", "Sunset_ID"));
    EXPECT_TRUE(m_db.isDerivedFileExists("photo(2).jpg", "Sunset", "Sunset_ID"));
    EXPECT_FALSE(m_db.isDerivedFileExists("photo(2).jpg", "Sunset", "Other_ID"));
}

TEST_F(DbInterfaceNamesTest, FolderNamesAgainstTheWholeTable) {
    struct Case {
        std::string asked;
        std::vector<Row> rows;
        std::string expected;
    };
    // A folder's own row: its service name, its drive name, the service level above it.
    auto folder = [](const std::string& name, const std::string& driveName) {
        return Row{name, driveName, "Flickr", "Flickr_ID"};
    };
    auto inside = [](const std::string& driveFolder) {
        return Row{"pic.jpg", "pic.jpg", driveFolder, driveFolder + "_ID"};
    };
    const std::vector<Case> cases = {
        {"Holiday", {}, "Holiday"},
        {"Holiday", {folder("Holiday", "Holiday")}, "Holiday(1)"},
        {"Holiday",
         {folder("Holiday", "Holiday"), folder("Holiday", "Holiday(1)"), inside("Holiday(1)")},
         "Holiday(2)"},
        {"Holiday", {inside("Holiday")}, "Holiday(1)"},
        // A file's service name takes a folder name as well.
        {"Holiday", {inside("Holiday"), {"Holiday", "Holiday", "Sunset", "Sunset_ID"}}, "Holiday(1)"},
        // One folder in any case: FAT and exFAT take them for one.
        {"holiday", {folder("Holiday", "Holiday"), inside("Holiday")}, "holiday(1)"},
        // The count rule would test Holiday(1) again: the search counts on.
        {"Holiday", {folder("Holiday", "Holiday"), folder("Holiday(1)", "Holiday(1)")}, "Holiday(2)"},
        {"Holiday", {inside("Holiday"), inside("Holiday(1)")}, "Holiday(2)"},
        {"Holiday",
         {folder("Holiday", "Holiday"), folder("Holiday", "Holiday(1)"), folder("Holiday(2)", "Holiday(2)"),
          folder("Holiday(2)", "Holiday(2)x")},
         "Holiday(3)"},
        // Holiday(1) is an empty album's folder on the drive (renamed album
        // moved out of Holiday): no row inside it, and still not free.
        {"Holiday", {folder("Trip", "Trip"), folder("Holiday", "Holiday(1)")}, "Holiday(2)"},
        {"Summer/2012", {}, "Summer_2012"},
        {"..", {}, "__"},
        {"", {}, "_"},
        // A folder whose name starts with a dot would be hidden, and all
        // its items with it.
        {".hidden", {}, "_.hidden"},
        {"../../escape", {}, "_.._.._escape"},
        {".hidden", {folder(".hidden", "_.hidden")}, "_.hidden(1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("asked '" + c.asked + "' expected '" + c.expected + "'");
        clear();
        insert(c.rows);
        EXPECT_EQ(c.expected, m_db.generateFolderName(c.asked, "album-9"));
    }
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

// The drive's file system as its statfs would report it (and, for a FUSE
// mount, the file system its device holds); the machine cannot mount FAT
// in its kernel.
class InjectedFileSystem {
public:
    explicit InjectedFileSystem(std::uint64_t type, std::optional<std::string> onDevice = std::nullopt) {
        m_driveTypeQuerySeam.emplace([type](const std::string&) { return std::optional<std::uint64_t>(type); });
        m_deviceTypeQuerySeam.emplace([onDevice](const std::string&) { return onDevice; });
    }
    ~InjectedFileSystem() {
        m_driveTypeQuerySeam.reset();
        m_deviceTypeQuerySeam.reset();
    }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedDeviceTypeQuery> m_deviceTypeQuerySeam;
    std::optional<ScopedDriveTypeQuery> m_driveTypeQuerySeam;
};

TEST_F(DbInterfaceNamesTest, NamesOnFatAndExfatDrivesAreValidThereAndUniqueIgnoringCase) {
    constexpr std::uint64_t fat = DriveFileSystem::kMsdosSuperMagic;
    constexpr std::uint64_t exfat = DriveFileSystem::kExfatSuperMagic;
    constexpr std::uint64_t ext4 = 0xEF53;
    const std::string hostile = "What? <Live>: \"Best\" *|.jpg";
    auto folder = [](const std::string& name, const std::string& driveName) {
        return Row{name, driveName, "Flickr", "Flickr_ID"};
    };
    struct Case {
        std::uint64_t fileSystem;
        bool isFolder;
        std::string asked;
        std::vector<Row> rows;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {fat, false, hostile, {}, "What_ _Live__ _Best_ __.jpg"},
        {exfat, false, hostile, {}, "What_ _Live__ _Best_ __.jpg"},
        {ext4, false, hostile, {}, hostile},
        {fat, false, "Untitled.", {}, "Untitled"},
        {exfat, false, "Trip . . ", {}, "Trip"},
        {ext4, false, "Untitled.", {}, "Untitled."},
        {fat, false, "...", {}, "_"},
        {fat, false, "clip.MP4 ", {}, "clip.MP4"},
        // The valid name is the one that must be free, in any case.
        {fat, false, "A?b.jpg", {item("A?b.jpg", "a_B.JPG")}, "A_b(1).jpg"},
        {exfat, false, "Report:", {item("x", "REPORT_")}, "Report_(1)"},
        {fat, true, "Album: 2012?", {}, "Album_ 2012_"},
        {fat, true, "Album: 2012?", {folder("x", "ALBUM_ 2012_")}, "Album_ 2012_(1)"},
        {exfat, true, "Summer.", {}, "Summer"},
        {ext4, true, "Album: 2012?", {}, "Album: 2012?"},
        // Folders too are one folder when they differ only in case.
        {fat, true, "holiday", {folder("Holiday", "Holiday"), item("pic.jpg", "pic.jpg")}, "holiday(1)"},
        {exfat, true, "holiday", {{"pic.jpg", "pic.jpg", "HOLIDAY", "HOLIDAY_ID"}}, "holiday(1)"},
        // And on every other drive, as file names are.
        {ext4, true, "holiday", {folder("Holiday", "Holiday")}, "holiday(1)"},
    };
    for (bool protectedDrive : {false, true}) {
        params().setParams("/drive/Stratoharbor/Flickr", "cek", protectedDrive, 1, "/drive");
        for (const auto& c : cases) {
            SCOPED_TRACE("asked '" + c.asked + "' expected '" + c.expected + "'" +
                         (protectedDrive ? " (protected)" : ""));
            InjectedFileSystem fileSystem(c.fileSystem);
            clear();
            insert(c.rows);
            EXPECT_EQ(c.expected, c.isFolder ? m_db.generateFolderName(c.asked, "album-9")
                                             : m_db.generateFileName(c.asked, "Sunset", "Sunset_ID", "item-77"));
        }
    }
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

// The name rule on every kind of drive, plain and protected, for titles met
// one after the other in one folder (files) and in the service folder
// (folders). On a protected drive a name is stored as the Base64 of its part
// before the extension (a folder's whole), which tells "Paris" (UGFyaXM=)
// from "PaXis" (UGFYaXM=) by case alone: on FAT and exFAT, which do not, the
// second would replace the first, so it is numbered there as the rule does
// for names that differ only in case. A drive mounted through FUSE is known
// by the file system on its device.
TEST_F(DbInterfaceNamesTest, TheNameRuleHoldsInStoredFormOnEveryKindOfDrive) {
    constexpr std::uint64_t ext4 = 0xEF53;
    struct Drive {
        const char* what;
        std::uint64_t statfsType;
        std::optional<std::string> onDevice;
        bool caseBlind;  // FAT or exFAT
    };
    const std::vector<Drive> drives = {
        {"ext4", ext4, std::nullopt, false},
        {"FAT32", DriveFileSystem::kMsdosSuperMagic, std::nullopt, true},
        {"exFAT", DriveFileSystem::kExfatSuperMagic, std::nullopt, true},
        {"exFAT through FUSE", DriveFileSystem::kFuseSuperMagic, "exfat", true},
        {"FAT32 through FUSE", DriveFileSystem::kFuseSuperMagic, "vfat", true},
        {"NTFS through FUSE", DriveFileSystem::kFuseSuperMagic, "ntfs", false},
    };
    struct Title {
        bool isFolder;
        std::string asked;
        // The name given: plain on another drive, protected on another
        // drive, plain on FAT or exFAT, protected there.
        std::string plain, protectedDrive, plainCaseBlind, protectedCaseBlind;
    };
    const std::string hostile = "What? <Live>: \"Best\" *|.gif";
    const std::string hostileValid = "What_ _Live__ _Best_ __.gif";
    const std::vector<Title> titles = {
        {false, "Paris.jpg", "Paris.jpg", "Paris.jpg", "Paris.jpg", "Paris.jpg"},
        {false, "PaXis.jpg", "PaXis.jpg", "PaXis(1).jpg", "PaXis.jpg", "PaXis(1).jpg"},
        // Under any extension, as the part before it claims the name.
        {false, "Summer.png", "Summer.png", "Summer.png", "Summer.png", "Summer.png"},
        {false, "SummeX", "SummeX", "SummeX(1)", "SummeX", "SummeX(1)"},
        {false, "IMG_0002.JPG", "IMG_0002.JPG", "IMG_0002.JPG", "IMG_0002.JPG", "IMG_0002.JPG"},
        {false, "img_0002.jpg", "img_0002(1).jpg", "img_0002(1).jpg", "img_0002(1).jpg", "img_0002(1).jpg"},
        {false, hostile, hostile, hostile, hostileValid, hostileValid},
        {false, "Data.xml", "Data(1).xml", "Data(1).xml", "Data(1).xml", "Data(1).xml"},
        {true, "Summer  ", "Summer  ", "Summer  ", "Summer", "Summer"},
        {true, "SUMMER", "SUMMER", "SUMMER", "SUMMER(1)", "SUMMER(1)"},
        {true, "Paris", "Paris", "Paris", "Paris", "Paris"},
        {true, "PaXis", "PaXis", "PaXis(1)", "PaXis", "PaXis(1)"},
        {true, "Holiday", "Holiday", "Holiday", "Holiday", "Holiday"},
        {true, "holiday", "holiday(1)", "holiday(1)", "holiday(1)", "holiday(1)"},
        {true, "Album: 2012?", "Album: 2012?", "Album: 2012?", "Album_ 2012_", "Album_ 2012_"},
    };
    const Poco::DateTime when(2012, 3, 5, 10, 0);
    for (const auto& drive : drives) {
        for (bool protectedDrive : {false, true}) {
            SCOPED_TRACE(std::string(drive.what) + (protectedDrive ? ", protected" : ", plain"));
            InjectedFileSystem fileSystem(drive.statfsType, drive.onDevice);
            params().setParams("/drive/Stratoharbor/Flickr", "cek", protectedDrive, 1, "/drive");
            clear();
            int n = 0;
            for (const auto& t : titles) {
                const std::string id = "item-" + std::to_string(++n);
                const std::string& expected = drive.caseBlind
                                                  ? (protectedDrive ? t.protectedCaseBlind : t.plainCaseBlind)
                                                  : (protectedDrive ? t.protectedDrive : t.plain);
                const std::string name = t.isFolder ? m_db.generateFolderName(t.asked, id)
                                                    : m_db.generateFileName(t.asked, "Sunset", "Sunset_ID", id);
                EXPECT_EQ(name, expected) << "asked '" << t.asked << "'";
                // Recorded as a plug-in does, so the titles after see it.
                ASSERT_TRUE(t.isFolder ? m_db.createEntry(id, t.asked, "Flickr", name, "Flickr", id, "Flickr_ID", when,
                                                          when, "FlickrFolder", "", "", "", "")
                                       : m_db.createEntry(id, t.asked, "Sunset", name, "Sunset", id, "Sunset_ID", when,
                                                          when, "FlickrPhotos", "", "", "", ""));
            }
        }
    }
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

// The same rule for a name that must be free in the whole service folder
// (Google Docs keeps every document there): another item's drive name whose
// stored form meets it ignoring case takes it, the item's own does not.
TEST_F(DbInterfaceNamesTest, AStoredFormMeetingAnotherItemsTakesTheNameOnAProtectedDrive) {
    insert({{"Paris.txt", "Paris.txt", "Docs", "Docs_ID"}, {"Summer", "Summer", "Work", "Work_ID"}});
    const auto idOf = [this](const std::string& derived) {
        const auto rows = query("SELECT ItemID FROM backupmetadata WHERE DerivedItemName = '" + derived + "'");
        return rows.empty() ? std::string() : rows.front().front();
    };
    struct Case {
        std::string name;
        std::string itemId;
        bool takenWhenProtected;
    };
    const std::vector<Case> cases = {
        {"PaXis.txt", "new", true},               // UGFYaXM=.txt meets UGFyaXM=.txt
        {"PaXis.TXT", "new", true},               // the extension, in clear, in any case
        {"PaXis.pdf", "new", false},              // another extension is another file
        {"SummeX", "new", true},                  // U3VtbWVY meets U3VtbWVy
        {"Paris.txt", idOf("Paris.txt"), false},  // the item's own name
        {"London.txt", "new", false},
    };
    for (bool protectedDrive : {false, true}) {
        params().setParams("/drive/Stratoharbor/Google Docs", "cek", protectedDrive, 1, "/drive");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (protectedDrive ? " (protected)" : ""));
            EXPECT_EQ(m_db.isStoredNameTakenByOther(c.name, c.itemId), protectedDrive && c.takenWhenProtected);
            EXPECT_FALSE(m_db.lastOperationFailed());
        }
        // A row added by this connection counts at once.
        const Poco::DateTime when(2012, 3, 5, 10, 0);
        ASSERT_TRUE(m_db.createEntry(protectedDrive ? "p2" : "p1", "London.txt", "Docs", "London.txt", "Docs", "x",
                                     "Docs_ID", when, when, "Document", "", "", "", ""));
        EXPECT_EQ(m_db.isStoredNameTakenByOther("London.txt", "new"), protectedDrive);
        execute("DELETE FROM backupmetadata WHERE DerivedItemName = 'London.txt'");
    }
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

// After a rebuilt item database an item may have no row while its file from
// an earlier run is on the drive. Its next download takes that same name (no
// "name(1).ext" beside it), and the earlier file stays whole until the new
// one closes complete; a download that fails leaves it as it was.
TEST_F(DbInterfaceNamesTest, AFileNoRowClaimsKeepsItsNameAndStaysUntilItsSuccessorIsWhole) {
    constexpr std::uint64_t fat = DriveFileSystem::kMsdosSuperMagic;
    constexpr std::uint64_t exfat = DriveFileSystem::kExfatSuperMagic;
    constexpr std::uint64_t ext4 = 0xEF53;
    struct Case {
        const char* what;
        std::uint64_t fileSystem;
        std::string title;
        std::string onDrive;  // the earlier run's file
        bool completes;
    };
    const std::vector<Case> cases = {
        {"the download completes", ext4, "photo.jpg", "photo.jpg", true},
        {"the download fails", ext4, "photo.jpg", "photo.jpg", false},
        {"FAT name, the download completes", fat, "Live? <2012>.jpg", "Live_ _2012_.jpg", true},
        {"exFAT name, the download fails", exfat, "Live? <2012>.jpg", "Live_ _2012_.jpg", false},
    };
    const fs::path mount = m_drive.path();
    const fs::path root = mount / "Stratoharbor" / "Flickr";
    const fs::path folder = root / "Sunset";
    MountedFolder mounted(mount);
    ScopedRecheckDelay noRecheckWait(std::chrono::milliseconds(0));
    params().setParams(root.string(), "", false, 1, mount.string());
    const std::string earlier = "earlier run's bytes";
    const std::string fresh = "the new download, longer than the earlier one";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InjectedFileSystem fileSystem(c.fileSystem);
        fs::remove_all(folder);
        fs::create_directories(folder);
        writeTextFile(folder / c.onDrive, earlier);
        writeTextFile(folder / "other.jpg", "other item");
        // The rebuilt rows: the other item's only.
        clear();
        insert({item("other.jpg", "other.jpg")});

        const std::string name = m_db.generateFileName(c.title, "Sunset", "Sunset_ID", "item-1");
        EXPECT_EQ(name, c.onDrive);

        PluginChannelServer server(root.string(), "", false, mount.string(), "en-US");
        std::string error;
        ASSERT_EQ(server.createFile("Sunset/" + name, 7, error), 1) << error;
        ASSERT_EQ(server.writeFile(7, PluginChannelServer::Buffer(fresh.begin(), fresh.end()), false, error), 1)
            << error;
        EXPECT_EQ(readTextFile(folder / c.onDrive), earlier) << "touched before the new file is whole";
        if (c.completes) {
            ASSERT_EQ(server.closeFile(7, "", error), 1) << error;
        } else {
            ASSERT_EQ(server.deleteFile(7, error), 1) << error;
        }
        EXPECT_EQ(readTextFile(folder / c.onDrive), c.completes ? fresh : earlier);
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
        EXPECT_EQ(names, (std::set<std::string>{c.onDrive, "other.jpg"}));
    }
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

// SQLite's own count of the rows its statements stepped over in full-table
// scans, on every connection opened while one of these lives.
class FullScanSteps {
public:
    FullScanSteps() {
        s_steps = 0;
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&hook));
    }
    ~FullScanSteps() { sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&hook)); }
    FullScanSteps(const FullScanSteps&) = delete;
    FullScanSteps& operator=(const FullScanSteps&) = delete;
    long steps() const { return s_steps; }

private:
    static int hook(sqlite3* db, const char**, const sqlite3_api_routines*) {
        sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &finished, nullptr);
        return SQLITE_OK;
    }
    // Called as each run of a statement ends; its count starts again.
    static int finished(unsigned, void*, void* statement, void*) {
        s_steps += sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
        return 0;
    }
    static inline std::atomic<long> s_steps{0};
};

// A run that makes many folders in a large account reads the table's names
// once, not once per folder, and still numbers every name a row takes: those
// already stored and those its own rows add on the way.
TEST_F(DbInterfaceNamesTest, ARunsNewFoldersReadTheStoredNamesOnce) {
    constexpr int kFolders = 20;
    constexpr int kPerFolder = 100;
    std::vector<Row> stored;
    for (int f = 0; f < kFolders; ++f) {
        const std::string name = "Trip " + std::to_string(f);
        stored.push_back({name, name, "Flickr", "Flickr_ID"});
        for (int p = 0; p < kPerFolder; ++p)
            stored.push_back(
                {"IMG_" + std::to_string(p) + ".JPG", "IMG_" + std::to_string(p) + ".JPG", name, name + "_ID"});
    }
    insert(stored);

    const FullScanSteps scans;
    DbInterface run;
    run.setConnectionString(m_dbPath.string());
    const Poco::DateTime when(2012, 3, 5, 10, 0);
    for (int f = 0; f < kFolders; ++f) {
        const std::string id = "new-" + std::to_string(f);
        // Stored in another case; the previous folder's photo name in upper case.
        const std::string asked = f % 2 == 0 ? "trip " + std::to_string(f) : "PHOTO " + std::to_string(f - 1);
        const std::string expected = asked + "(1)";
        const std::string name = run.generateFolderName(asked, id);
        EXPECT_EQ(expected, name);
        EXPECT_FALSE(run.lastOperationFailed());
        ASSERT_TRUE(run.createEntry(id, asked, "Flickr", name, "Flickr", id, "Flickr_ID", when, when, "FlickrFolder",
                                    "", "", "", ""));
        ASSERT_TRUE(run.createEntry(id + "-p", "photo", name, "Photo " + std::to_string(f), name, id + "-p", id, when,
                                    when, "FlickrPhotos", "", "", "", ""));
    }
    const long tableRows = static_cast<long>(stored.size()) + 2 * kFolders;
    EXPECT_LE(scans.steps(), tableRows) << "full-scan steps for " << kFolders << " folders of a table of " << tableRows
                                        << " rows";
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

TEST_F(DbInterfaceNamesTest, FolderExistenceTests) {
    insert({{"Holiday", "Holiday", "Flickr", "Flickr_ID"},
            {"Holiday", "Holiday(1)", "Flickr", "Flickr_ID"},
            {"pic.jpg", "pic.jpg", "Holiday", "Holiday_ID"}});
    EXPECT_EQ(2, m_db.isDownloadedFolderExistsV2("Holiday"));
    EXPECT_EQ(0, m_db.isDownloadedFolderExistsV2("Holiday(1)"));
    EXPECT_TRUE(m_db.isDerivedFolderExists("Holiday"));
    EXPECT_FALSE(m_db.isDerivedFolderExists("Holiday(1)"));
}

// Items with one title, written one after the other as a plug-in does: ask
// for a name, create the file or folder on the drive (failing if it exists),
// record the row. Every name must be new on the drive.
TEST_F(DbInterfaceNamesTest, RepeatedTitlesNeverMeetOnTheDrive) {
    const fs::path serviceFolder = m_drive / "Stratoharbor" / "Flickr";
    const Poco::DateTime when(2012, 3, 5, 10, 0);
    std::set<std::string> folderNames;
    for (int album = 0; album < 3; ++album) {
        const std::string albumId = "set-" + std::to_string(album);
        const std::string folderName = m_db.generateFolderName("Holiday", albumId);
        ASSERT_TRUE(fs::create_directories(serviceFolder / folderName)) << folderName;
        ASSERT_TRUE(m_db.createEntry(albumId, "Holiday", "Flickr", folderName, "Flickr", albumId, "Flickr_ID", when,
                                     when, "FlickrFolder", "", "", "", ""));
        folderNames.insert(folderName);
        for (int photo = 0; photo < 4; ++photo) {
            const std::string photoId = albumId + "-p" + std::to_string(photo);
            const std::string fileName = m_db.generateFileName("IMG 0001.jpg", folderName, folderName + "_ID", photoId);
            const fs::path file = serviceFolder / folderName / fileName;
            const int fd = ::open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
            ASSERT_GE(fd, 0) << file << " exists already";
            ::close(fd);
            ASSERT_TRUE(m_db.createEntry(photoId, "IMG 0001.jpg", "Holiday", fileName, folderName, photoId,
                                         folderName + "_ID", when, when, "FlickrPhotos", "", "", "", ""));
        }
    }
    EXPECT_EQ((std::set<std::string>{"Holiday", "Holiday(1)", "Holiday(2)"}), folderNames);
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(serviceFolder / "Holiday(2)")) {
        files.insert(entry.path().filename().string());
    }
    EXPECT_EQ((std::set<std::string>{"IMG 0001.jpg", "IMG 0001(1).jpg", "IMG 0001(2).jpg", "IMG 0001(3).jpg"}), files);
}

// Titles longer than a drive name may be are cut to fit with their extension
// kept and room left for what the file may still gain (an extension from its
// content, "_old" while an edit is in progress); the cut stays unique, never
// splits a character, and on a protected drive fits once Base64-encoded.
TEST_F(DbInterfaceNamesTest, LongTitlesAreShortenedToFitTheDrive) {
    std::string title;
    for (int i = 0; i < 100; ++i) title += "\xE6\x97\xA5";  // 300 bytes of one CJK character
    const std::vector<std::string> titles = {title + ".jpg", std::string(400, 'b') + ".JPEG", title,
                                             std::string(300, 'c') + "." + std::string(60, 'e')};
    const auto plainBytes = [](const std::string& name, bool protectedDrive) {
        const auto dot = name.rfind('.');
        const std::size_t stem = dot == std::string::npos ? name.size() : dot;
        return (protectedDrive ? (stem + 2) / 3 * 4 : stem) + (name.size() - stem);
    };
    for (bool protectedDrive : {false, true}) {
        SCOPED_TRACE(protectedDrive ? "protected" : "plain");
        params().setParams("/drive/Stratoharbor/Flickr", "cek", protectedDrive, 1, "/drive");
        clear();
        for (const std::string& asked : titles) {
            std::set<std::string> names;
            for (int n = 0; n < 12; ++n) {
                const std::string name = m_db.generateFileName(asked, "Sunset", "Sunset_ID", "i");
                SCOPED_TRACE(name);
                // Room for ".jpg" and "_old" afterwards.
                EXPECT_LE(plainBytes(name, protectedDrive) + 8, 255u);
                EXPECT_GE(plainBytes(name, protectedDrive) + 16, 240u) << "cut more than needed";
                const auto dot = asked.rfind('.');
                if (dot != std::string::npos && asked.size() - dot <= 33) {
                    EXPECT_EQ(name.substr(name.rfind('.')), asked.substr(dot));
                }
                // Whole characters only: every lead byte keeps its two followers.
                std::size_t leads = 0, followers = 0;
                for (char c : name) {
                    leads += c == '\xE6';
                    followers += c == '\x97' || c == '\xA5';
                }
                EXPECT_EQ(2 * leads, followers);
                EXPECT_TRUE(names.insert(name).second) << "given twice";
                insert({item(asked, name)});
            }
        }
        const std::string folder = m_db.generateFolderName(std::string(300, 'f'), "album-1");
        EXPECT_LE((protectedDrive ? (folder.size() + 2) / 3 * 4 : folder.size()) + 8, 255u);
        EXPECT_EQ(folder, std::string(folder.size(), 'f'));
    }
    EXPECT_EQ(0, recorded().first) << recorded().second;
}

TEST_F(DbInterfaceNamesTest, UnreadableDatabaseLeavesNamesFreeAndReports) {
    // SQLite creates the missing file empty: every test then fails (no table).
    m_db.setConnectionString((m_drive / "missing.db").string());
    EXPECT_EQ("photo.jpg", m_db.generateFileName("photo.jpg", "Sunset", "Sunset_ID", "1"));
    auto [code, text] = recorded();
    EXPECT_NE(0, code);
    EXPECT_TRUE(m_db.lastOperationFailed());
    EXPECT_EQ(0u, text.rfind("Exception in identifyFileName(): - ", 0)) << text;
    EXPECT_NE(std::string::npos, text.find("backupmetadata")) << text;

    params().setErrorDetails(0, "");
    EXPECT_FALSE(m_db.isDownloadedFileExists("photo.jpg", "Sunset", "Sunset_ID"));
    EXPECT_EQ(0u, recorded().second.rfind("Exception in isDownloadedFileExists(): - ", 0)) << recorded().second;
    EXPECT_TRUE(m_db.lastOperationFailed());

    params().setErrorDetails(0, "");
    EXPECT_EQ(0, m_db.isDownloadedFolderExistsV2("Holiday"));
    EXPECT_EQ(0u, recorded().second.rfind("Exception in isDownloadedFolderExists(): - ", 0)) << recorded().second;

    params().setErrorDetails(0, "");
    EXPECT_FALSE(m_db.isDerivedFolderExists("Holiday"));
    EXPECT_EQ(0u, recorded().second.rfind("Exception in isDerivedFolderExists(): - ", 0)) << recorded().second;

    params().setErrorDetails(0, "");
    EXPECT_EQ("Holiday", m_db.generateFolderName("Holiday", "9"));
    EXPECT_NE(0, recorded().first);
}

}  // namespace

// The entry function backup: a whole run against the stand-in, the real
// channel and a real item database on a temp drive.
#include "GdocsTestSupport.h"
#include "plugins/googledocs/core/DocumentDownloadActivity.h"
#include "plugins/googledocs/core/GdocsEntry.h"

#include "plugincore/ErrorCodes.h"
#include "plugincore/HostServiceUsageParams.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>

namespace {

using namespace gdocs_test;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
namespace gdocs = Kelvoda_Plugin_Gdocs;

class IntegrationGdocsBackupRunTest : public GdocsDriveTest {
protected:
    // Signs in (as the facade does before every run) and runs one backup.
    int runBackup(const std::string& retry = "2", const std::vector<std::string>& leaveOut = {},
                  std::string* errorText = nullptr,
                  const std::vector<std::pair<std::string, std::string>>& overrides = {}) {
        writeConfig(configDir.path(), standIn, retry, leaveOut, overrides);
        std::vector<char> error(gdocs::kGdocsBufferSize, '\0');
        const std::string folder = configDir.path().string() + "/";
        void* core = gdocs::createObject(configDir.path().c_str(), folder.c_str(), error.data());
        EXPECT_NE(core, nullptr);
        std::vector<char> token(gdocs::kGdocsBufferSize, '\0');
        std::string user = "docs.user@example.com";
        std::string password = "p&ss=w+rd%1";
        EXPECT_EQ(gdocs::authenticate(core, user.data(), password.data(), token.data(), error.data()), 1);
        Kelvoda_Plugin_Core::CoreRun run;
        run.metadataPath = dbPath;
        run.token = token.data();
        run.from = "1/1/2001";
        run.dataTypes = "Documents;Images;Videos;Others;";
        run.root = drive.root;
        run.mount = drive.mount;
        run.culture = "en-US";
        const int result = gdocs::backup(core, run, error.data());
        if (errorText) *errorText = error.data();
        gdocs::releaseObject(core, error.data());
        return result;
    }
    std::size_t exports() const { return standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size(); }

    TempDir configDir;
};

TEST_F(IntegrationGdocsBackupRunTest, FirstRunStoresEveryDocumentAndTheSecondFetchesNothing) {
    ASSERT_EQ(runBackup(), 1);
    EXPECT_EQ(exports(), standIn.documents().size());
    EXPECT_EQ(rowCount(), static_cast<int>(standIn.documents().size()));
    for (const auto& d : standIn.documents()) {
        const auto name = column("DerivedItemName", "ItemID", d.id);
        ASSERT_EQ(name.size(), 1u) << d.id;
        EXPECT_EQ(readFile(fs::path(drive.root) / name[0]), standIn.exportBody(d.id)) << d.id;
    }
    const std::string xml = dataXml();
    for (const auto& d : standIn.documents()) EXPECT_NE(xml.find("id=\"" + d.id + "\""), std::string::npos) << d.id;
    EXPECT_GT(HostServiceUsageParams::getInstance()->getTotalCount(), 0);

    standIn.clearRequests();
    ASSERT_EQ(runBackup(), 1);
    EXPECT_EQ(exports(), 0u);
}

// Titles that would name hidden files get visible names: a path up and out,
// a leading dot, an extension alone (named after the document's id).
TEST_F(IntegrationGdocsBackupRunTest, TitlesWithALeadingDotGetVisibleNames) {
    ASSERT_EQ(runBackup(), 1);
    const struct {
        const char* id;
        const char* stored;
    } cases[] = {{"dEscape", "_.._.._escape.doc"}, {"dHidden", "_.hidden.txt"}, {"dExtOnly", "dExtOnly.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(column("DerivedItemName", "ItemID", c.id), std::vector<std::string>{c.stored});
        EXPECT_EQ(readFile(fs::path(drive.root) / c.stored), standIn.exportBody(c.id));
    }
    for (const auto& e : fs::recursive_directory_iterator(drive.root))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

// A drive an earlier version wrote holds a document under a name with a
// leading dot: it stays readable there, is not fetched again while nothing
// changes, and an edit replaces it under that name.
TEST_F(IntegrationGdocsBackupRunTest, ADocumentStoredUnderALeadingDotKeepsItsName) {
    ASSERT_EQ(runBackup(), 1);
    fs::rename(fs::path(drive.root) / "_.hidden.txt", fs::path(drive.root) / ".hidden.txt");
    exec("UPDATE backupmetadata SET DerivedItemName = '.hidden.txt' WHERE ItemID = 'dHidden'");

    standIn.clearRequests();
    ASSERT_EQ(runBackup(), 1);
    EXPECT_EQ(exports(), 0u);
    EXPECT_EQ(readFile(fs::path(drive.root) / ".hidden.txt"), standIn.exportBody("dHidden"));

    standIn.editDocument("dHidden");
    ASSERT_EQ(runBackup(), 1);
    EXPECT_EQ(exports(), 1u);
    EXPECT_EQ(column("DerivedItemName", "ItemID", "dHidden"), std::vector<std::string>{".hidden.txt"});
    EXPECT_EQ(readFile(fs::path(drive.root) / ".hidden.txt"), standIn.exportBody("dHidden"));
    EXPECT_FALSE(fs::exists(fs::path(drive.root) / "_.hidden.txt"));
}

// Every file on the drive: its bytes and when it was last written.
std::map<std::string, std::pair<std::string, fs::file_time_type>> driveFiles(const fs::path& mount) {
    std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
    for (const auto& e : fs::recursive_directory_iterator(mount))
        if (e.is_regular_file())
            files[fs::relative(e.path(), mount).string()] = {readFile(e.path()), fs::last_write_time(e.path())};
    return files;
}

// A rerun with nothing new at the service reads the two feeds and nothing
// else: no document's content is asked for, and no file on the drive (the
// documents, the catalogues, the item database) is written or added.
TEST_F(IntegrationGdocsBackupRunTest, RerunWithNothingNewReadsOnlyTheFeedsAndWritesNothing) {
    ASSERT_EQ(runBackup(), 1);
    _releasePluginChannel();
    const auto before = driveFiles(drive.mount);
    ASSERT_GT(before.size(), standIn.documents().size());

    standIn.clearRequests();
    ASSERT_EQ(runBackup(), 1);
    _releasePluginChannel();
    std::size_t pages = 0;
    for (const auto& r : standIn.requests()) {
        if (r.path == GoogleDocsStandIn::kSignInPath || r.path == GoogleDocsStandIn::kSecondSignInPath) continue;
        EXPECT_EQ(r.path.rfind("/feeds/", 0), 0u) << r.target;
        ++pages;
    }
    EXPECT_GT(pages, 2u);
    const auto after = driveFiles(drive.mount);
    EXPECT_EQ(after.size(), before.size());
    for (const auto& [name, file] : before) {
        const auto found = after.find(name);
        ASSERT_NE(found, after.end()) << name;
        // (Compared as a whole: a failure names the file, not its bytes.)
        EXPECT_TRUE(found->second.first == file.first) << name << " has other bytes";
        EXPECT_TRUE(found->second.second == file.second) << name << " was written again";
    }
    EXPECT_EQ(recordedError(), 0);
}

// The rows a rerun compares its listing with are read while the listing is
// fetched; a damaged item database is still checked and rebuilt from the
// catalogues before they are read, and no document is lost.
TEST_F(IntegrationGdocsBackupRunTest, ADamagedItemDatabaseIsRebuiltBeforeTheRerunReadsItsRows) {
    ASSERT_EQ(runBackup(), 1);
    _releasePluginChannel();
    std::map<std::string, std::string> stored;
    for (const auto& d : standIn.documents())
        stored[d.id] = readFile(fs::path(drive.root) / column("DerivedItemName", "ItemID", d.id).at(0));
    {
        std::fstream file(dbPath, std::ios::in | std::ios::out | std::ios::binary);
        file.write(std::string(200, 'Z').data(), 200);
    }

    standIn.clearRequests();
    runBackup();
    EXPECT_EQ(recordedError(), Kelvoda_Plugin_Core::ErrorCode::kItemDatabaseRebuilt);
    _releasePluginChannel();
    EXPECT_EQ(rowCount(), static_cast<int>(standIn.documents().size()));
    for (const auto& d : standIn.documents()) {
        const auto name = column("DerivedItemName", "ItemID", d.id);
        ASSERT_EQ(name.size(), 1u) << d.id;
        EXPECT_EQ(readFile(fs::path(drive.root) / name[0]), stored.at(d.id)) << d.id;
    }

    standIn.clearRequests();
    ASSERT_EQ(runBackup(), 1);
    EXPECT_EQ(exports(), 0u);
}

// What a run cut short left set aside, for documents no later run fetches
// again (unchanged at the service): a copy beside a whole file (a drive an
// older build left with the row already updated) goes, a copy alone comes
// back under its name. The run's start settles both.
TEST_F(IntegrationGdocsBackupRunTest, ARunsStartSettlesCopiesLeftAsideForDocumentsNotFetchedAgain) {
    ASSERT_EQ(runBackup(), 1);
    const auto& documents = standIn.documents();
    ASSERT_GE(documents.size(), 2u);
    const fs::path beside = fs::path(drive.root) / column("DerivedItemName", "ItemID", documents[0].id).at(0);
    const fs::path alone = fs::path(drive.root) / column("DerivedItemName", "ItemID", documents[1].id).at(0);
    const std::string suffix = gdocs::DocumentDownloadActivity::kSetAsideSuffix;
    const std::string besideText = readFile(beside);
    const std::string aloneText = readFile(alone);
    { std::ofstream(beside.string() + suffix, std::ios::binary) << "the earlier version"; }
    fs::rename(alone, alone.string() + suffix);

    standIn.clearRequests();
    ASSERT_EQ(runBackup(), 1);
    EXPECT_EQ(exports(), 0u);
    EXPECT_FALSE(fs::exists(beside.string() + suffix));
    EXPECT_EQ(readFile(beside), besideText);
    EXPECT_FALSE(fs::exists(alone.string() + suffix));
    ASSERT_TRUE(fs::exists(alone));
    EXPECT_EQ(readFile(alone), aloneText);
}

// A rerun fetches exactly the documents whose rows do not match the listing:
// edited, renamed, new, one whose row was rebuilt from the catalogues (no
// type, no update date) and one whose entry was rebuilt from its row (the
// row lost its update date); a moved one gets its new folders without a
// fetch, the rest are left alone.
TEST_F(IntegrationGdocsBackupRunTest, RerunFetchesExactlyTheEditedRenamedNewAndRebuiltDocuments) {
    ASSERT_EQ(runBackup(), 1);
    const auto documents = standIn.documents();
    ASSERT_GE(documents.size(), 6u);
    const std::string edited = documents[0].id, renamed = documents[1].id, moved = documents[3].id,
                      rebuilt = documents[4].id, resent = documents[5].id;
    ASSERT_FALSE(documents[3].parents.empty()) << "the moved document leaves its folder";
    standIn.editDocument(edited);
    standIn.renameDocument(renamed, "Renamed at the service");
    standIn.moveDocument(moved, {});
    GoogleDocsStandIn::Document added = documents[0];
    added.id = "dAdded";
    added.title = "Added later";
    added.parents = {};
    standIn.addDocument(added);
    // As the rebuild writes a row: its id twice, names and folder, every
    // other column empty.
    exec(
        "UPDATE backupmetadata SET OriginalItemId = ItemID, OriginalContainerId = '', ItemType = '', "
        "ItemCreatedOn = '', ItemUpdatedOn = '' WHERE ItemID = '" +
        rebuilt + "'");
    exec("UPDATE backupmetadata SET ItemUpdatedOn = '' WHERE ItemID = '" + resent + "'");
    standIn.clearRequests();

    ASSERT_EQ(runBackup(), 1);
    std::set<std::string> fetched;
    for (const auto& r : standIn.requestsUnder(GoogleDocsStandIn::kExportPath)) fetched.insert(r.param("id"));
    EXPECT_EQ(fetched, (std::set<std::string>{edited, renamed, rebuilt, resent, "dAdded"}));
    EXPECT_EQ(standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size(), 5u) << "each once";
    EXPECT_EQ(column("DerivedContainerName", "ItemID", moved), std::vector<std::string>{"Google Docs"});
    for (const std::string& id : {edited, renamed, rebuilt, resent, std::string("dAdded")}) {
        const auto name = column("DerivedItemName", "ItemID", id);
        ASSERT_EQ(name.size(), 1u) << id;
        EXPECT_EQ(readFile(fs::path(drive.root) / name[0]), standIn.exportBody(id)) << id;
    }
    EXPECT_EQ(recordedError(), 0);

    standIn.clearRequests();
    ASSERT_EQ(runBackup(), 1);
    std::set<std::string> again;
    for (const auto& r : standIn.requestsUnder(GoogleDocsStandIn::kExportPath)) again.insert(r.param("id"));
    EXPECT_EQ(again, std::set<std::string>{}) << "the refetched rows now match";
}

TEST_F(IntegrationGdocsBackupRunTest, ConfigurationErrorsComeBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::string retry;
        std::vector<std::string> leaveOut;
        std::vector<std::pair<std::string, std::string>> overrides;
    };
    const Case cases[] = {
        {"no retry count", "2", {"plugin.retryAttempts"}, {}},
        {"retry count 0", "0", {}, {}},
        {"retry count below 0", "-1", {}, {}},
        {"no document feed", "2", {"plugin.dataUrl"}, {}},
        {"no folder feed", "2", {"plugin.labelDataUrl"}, {}},
        {"content servers over http", "2", {}, {{"plugin.contentServerUrl", "http://localhost:1"}}},
        {"content servers with a path", "2", {}, {{"plugin.contentServerUrl", "https://localhost/files"}}},
        {"content servers not an address", "2", {}, {{"plugin.contentServerUrl", "https://a.example;:"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.clearRequests();
        std::string error;
        const int result = runBackup(c.retry, c.leaveOut, &error, c.overrides);
        EXPECT_NE(result, 1);
        EXPECT_NE(result, 511);
        EXPECT_NE(error, "");
        EXPECT_TRUE(standIn.requestsUnder("/feeds/").empty());
        EXPECT_TRUE(standIn.requestsUnder(GoogleDocsStandIn::kExportPath).empty());
        HostServiceUsageParams::release();
    }
}

TEST_F(IntegrationGdocsBackupRunTest, UploadedFilesComeFromTheConfiguredContentServersOnly) {
    // Without the content servers configured, or with only hosts under
    // another domain, uploaded files are not fetched: the run says so.
    struct Case {
        const char* name;
        std::vector<std::string> leaveOut;
        std::vector<std::pair<std::string, std::string>> overrides;
    };
    const Case cases[] = {
        {"no content servers", {"plugin.contentServerUrl"}, {}},
        {"hosts under another domain",
         {},
         {{"plugin.contentServerUrl", "https://*.localhost:" + std::to_string(standIn.port())}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.clearRequests();
        EXPECT_EQ(runBackup("2", c.leaveOut, nullptr, c.overrides), 511);
        for (const auto& r : standIn.requests()) EXPECT_NE(r.target.rfind(standIn.contentOrigin(), 0), 0u);
        EXPECT_TRUE(column("ItemID", "ItemID", "dScan").empty());
        EXPECT_EQ(column("ItemID", "ItemID", "dMinutes").size(), 1u);
        HostServiceUsageParams::release();
    }

    standIn.clearRequests();
    ASSERT_EQ(runBackup(), 1);
    std::set<std::string> fromContentServers;
    for (const auto& r : standIn.requestsUnder(GoogleDocsStandIn::kExportPath)) {
        EXPECT_EQ(r.target.rfind(standIn.contentOrigin(), 0), 0u) << r.target;
        EXPECT_EQ(r.header("Authorization"), "GoogleLogin auth=DQAAAGdocsWritelyToken0123456789");
        fromContentServers.insert(r.param("id"));
    }
    EXPECT_EQ(fromContentServers,
              (std::set<std::string>{"dExtOnly", "dGuide", "dHidden", "dNotes", "dReadme", "dScan"}));
    for (const auto& id : fromContentServers) {
        const auto name = column("DerivedItemName", "ItemID", id);
        ASSERT_EQ(name.size(), 1u) << id;
        EXPECT_EQ(readFile(fs::path(drive.root) / name[0]), standIn.exportBody(id)) << id;
    }
}

TEST_F(IntegrationGdocsBackupRunTest, ListingCutShortByANextLinkNotFollowedIsReported) {
    using Feed = GoogleDocsStandIn::Feed;
    struct Case {
        const char* name;
        Feed feed;
        bool self;
    };
    const Case cases[] = {
        {"documents, next link to another origin", Feed::Documents, false},
        {"documents, next link to itself", Feed::Documents, true},
        {"folders, next link to another origin", Feed::Folders, false},
        {"folders, next link to itself", Feed::Folders, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostServiceUsageParams::release();
        const auto link = c.self ? &GoogleDocsStandIn::setSelfNextLink : &GoogleDocsStandIn::setForeignNextLink;
        (standIn.*link)(c.feed, true);
        EXPECT_EQ(runBackup(), 511);
        (standIn.*link)(c.feed, false);
    }
    // Nothing went to the other origin, and the next run completes.
    const std::string foreignHost = standIn.foreignOrigin().substr(std::string("https://").size());
    for (const auto& r : standIn.requests()) EXPECT_NE(r.header("Host"), foreignHost) << r.target;
    HostServiceUsageParams::release();
    EXPECT_EQ(runBackup(), 1);
    EXPECT_EQ(rowCount(), static_cast<int>(standIn.documents().size()));
}

TEST_F(IntegrationGdocsBackupRunTest, FolderFeedFailureLeavesLabelsAsTheyWere) {
    ASSERT_EQ(runBackup(), 1);
    standIn.setFailPage(GoogleDocsStandIn::Feed::Folders, 0);
    standIn.editDocument("dBudget");
    standIn.clearRequests();
    // The failed pages are recorded: the run ends with 511.
    EXPECT_EQ(runBackup(), 511);
    EXPECT_EQ(exports(), 1u);
    EXPECT_EQ(column("ItemContainerName", "ItemID", "dBudget"), std::vector<std::string>{"Work/Reports"});
    EXPECT_EQ(column("ItemContainerName", "ItemID", "dLong"), std::vector<std::string>{"Priv\xC3\xA9;Work"});
    EXPECT_NE(dataXml().find("<labels><![CDATA[Work/Reports]]></labels>"), std::string::npos);
}

}  // namespace

// Whole Google Docs backups: the e2e program (host engine, the real Google
// Docs module from a copy of the application folder) against the loopback
// stand-in, onto temp-folder drives.
#include "GoogleDocsE2eSupport.h"
#include "NetworkCheckPage.h"

#include "common/KTSecurity.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>

using namespace e2e;

namespace {

// Runs whole backups of a scripted document service onto a temporary drive and checks what lands
// there. The fixture starts the loopback service and writes its addresses into a private copy of
// the application. A test then calls run() and reads the results back through the service folder,
// the item database and the request list. The app copy, drive and service stay the same for the
// length of one test, so a second run() sees what the first one stored. Tests clear the request
// list between runs where they want to count the fetches of one run alone.
class IntegrationGoogleDocsE2e : public ::testing::Test {
protected:
    // A fatal assertion here makes googletest skip the test body, so no test runs without the
    // plug-in. The service is started before its addresses are written into the copy's
    // configuration.
    void SetUp() override {
        ASSERT_TRUE(hasGoogleDocs(app)) << "the Google Docs bundle is not in the built application folder";
        standIn = std::make_unique<GoogleDocsStandIn>();
        standIn->start();
        pointGoogleDocsAt(app, *standIn);
        fs::create_directories(drive);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
    }

    // The password holds &, =, + and %, which have meanings of their own in form encoding, so a
    // login that sent them unescaped would arrive changed. An empty devicePassword leaves the
    // "protected" line out of the services file.
    RunResult run(const std::string& devicePassword = {}) {
        return runGoogleDocsBackup(app, drive, "docs.user@example.com", "p&ss=w+rd%1", devicePassword, work.path());
    }
    fs::path product() const { return drive / "Stratoharbor"; }
    // The service folder: the one folder beside Settings.
    fs::path serviceFolder() const {
        // Returns the first folder that is not Settings, so it relies on the drive holding one
        // service. An empty path means no such folder, but a missing product folder makes the
        // iterator throw.
        for (const auto& entry : fs::directory_iterator(product()))
            if (entry.is_directory() && entry.path().filename() != "Settings") return entry.path();
        return {};
    }
    fs::path database() const {
        // Both the extension and the name fragment must match, which passes over other files that
        // may lie in Settings. An empty path means no match.
        for (const auto& file : filesBelow(product() / "Settings"))
            if (file.extension() == ".db" && file.filename().string().find("3A815768") != std::string::npos)
                return file;
        return {};
    }
    // Document id -> (drive name, container) of every row.
    std::map<std::string, std::pair<std::string, std::string>> rows() const {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", database().string());
        std::vector<std::string> ids, names, containers;
        // The trailing "now" executes the statement at once. The three vectors are filled in
        // parallel, so index i is the same row in each.
        session << "SELECT ItemID, DerivedItemName, ItemContainerName FROM backupmetadata",
            Poco::Data::Keywords::into(ids), Poco::Data::Keywords::into(names), Poco::Data::Keywords::into(containers),
            Poco::Data::Keywords::now;
        std::map<std::string, std::pair<std::string, std::string>> out;
        // A repeated id would overwrite the earlier entry, so the size of this map counts distinct
        // ids and not rows.
        for (std::size_t i = 0; i < ids.size(); ++i) out[ids[i]] = {names[i], containers[i]};
        return out;
    }
    std::size_t exports() const { return standIn->requestsUnder(GoogleDocsStandIn::kExportPath).size(); }

    // Every served document once, under the name its row gives, with the
    // served bytes, and an entry with its labels; index.htm and stats.txt.
    void expectDriveMatchesService() {
        const fs::path folder = serviceFolder();
        // Fatal assertions in this helper return from the helper only; the calling test carries on
        // with its next line.
        ASSERT_FALSE(folder.empty());
        const auto stored = rows();
        const std::string catalogue = readAll(folder / "Data.xml");
        // Together with the lookup of each served id below, equal sizes also rule out rows for
        // documents the service does not have.
        EXPECT_EQ(stored.size(), standIn->documents().size());
        std::size_t documentFiles = 0;
        for (const auto& d : standIn->documents()) {
            SCOPED_TRACE(d.id);
            const auto row = stored.find(d.id);
            // Must stay fatal, because the lines below dereference the iterator.
            ASSERT_NE(row, stored.end());
            EXPECT_EQ(readAll(folder / row->second.first), standIn->exportBody(d.id));
            EXPECT_NE(catalogue.find("<entry id=\"" + d.id + "\" template=\"Document\">"), std::string::npos);
            EXPECT_NE(catalogue.find("<physicalFileName><![CDATA[" + row->second.first + "]]>"), std::string::npos)
                << "the entry names the file its row does";
            // A container of "Google Docs" is what a document such as dScan gets, and no labels
            // are looked for then. For dPlan the text sought is "Work/Reports/2012" inside the
            // labels element.
            if (row->second.second != "Google Docs") {
                EXPECT_NE(catalogue.find("<labels><![CDATA[" + row->second.second + "]]></labels>"), std::string::npos);
            }
        }
        for (const auto& file : filesBelow(folder)) {
            const std::string name = file.filename().string();
            EXPECT_EQ(name.find("_OLD"), std::string::npos) << name;
            EXPECT_EQ(name.find("_old"), std::string::npos) << name;
            // The generated pages and dot files are not documents. What remains must equal the
            // served count, so a stale copy under an old name shows up as one file too many.
            if (name != "Data.xml" && name != "index.htm" && name != "clone.htm" && name != "stats.txt" &&
                name[0] != '.')
                ++documentFiles;
        }
        EXPECT_EQ(documentFiles, standIn->documents().size());
        // Titles that would name hidden files ("../../escape", ".hidden.txt",
        // ".txt") get visible names.
        EXPECT_EQ(hiddenNamesBelow(product()), "");
        EXPECT_TRUE(fs::exists(folder / "index.htm"));
        bool stats = false;
        for (const auto& file : filesBelow(product())) stats = stats || file.filename() == "stats.txt";
        EXPECT_TRUE(stats);
        // HasFailure() covers the whole test so far, so the listing also appears when an earlier
        // check failed and this helper found nothing wrong.
        if (HasFailure()) {
            std::string listing;
            for (const auto& file : filesBelow(product()))
                listing += fs::relative(file, drive).string() + " (" + std::to_string(fs::file_size(file)) + ")\n";
            ADD_FAILURE() << "the drive holds:\n" << listing;
        }
    }

    AppCopy app;
    TempDir work;
    // Initialised from work, so it must be declared after it.
    fs::path drive = work / "drive";
    std::unique_ptr<GoogleDocsStandIn> standIn;
};

TEST_F(IntegrationGoogleDocsE2e, FirstRunThenSecondRunFetchesNothing) {
    auto first = run();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("status=1"), std::string::npos) << first.output;
    expectDriveMatchesService();
    const auto stored = rows();
    // Two documents of one title in two folders both survive.
    EXPECT_NE(stored.at("dReportA").first, stored.at("dReportB").first);
    EXPECT_EQ(stored.at("dPlan").second, "Work/Reports/2012");
    EXPECT_EQ(stored.at("dScan").second, "Google Docs");

    // Without this the exports of the first run would still be counted below.
    standIn->clearRequests();
    auto second = run();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(exports(), 0u);
    expectDriveMatchesService();
}

TEST_F(IntegrationGoogleDocsE2e, EditedRenamedMovedAndFolderFailure) {
    ASSERT_EQ(run().exitCode, 0);
    const auto before = rows();
    const std::string guideName = before.at("dGuide").first;
    // Read before the move, so the later comparison shows that the stored content stayed the same
    // under the new label.
    const std::string notesBytes = readAll(serviceFolder() / before.at("dNotes").first);

    standIn->editDocument("dMinutes");
    standIn->renameDocument("dGuide", "Handbook");
    standIn->moveDocument("dNotes", {"fReports"});
    standIn->changeKind("dReadme", "document", "text/html");
    standIn->clearRequests();
    auto changed = run();
    ASSERT_EQ(changed.exitCode, 0) << changed.output;
    // Four documents were changed but three exports are expected, so one of the changes must be
    // handled without a new download.
    EXPECT_EQ(exports(), 3u);
    const auto after = rows();
    EXPECT_EQ(after.at("dMinutes").first, before.at("dMinutes").first);
    EXPECT_EQ(after.at("dGuide").first, "Handbook.pdf");
    // A rename has to remove the file under the old name, not just add the new one.
    EXPECT_FALSE(fs::exists(serviceFolder() / guideName));
    EXPECT_EQ(after.at("dNotes").second, "Work/Reports");
    EXPECT_EQ(readAll(serviceFolder() / after.at("dNotes").first), notesBytes);
    EXPECT_EQ(after.at("dReadme").first, "README.doc");
    expectDriveMatchesService();

    // The folder feed fails: labels stay as they were, the service reports
    // the failure (511, or the stopping code when no network is seen).
    standIn->setFailPage(GoogleDocsStandIn::Feed::Folders, 0);
    standIn->editDocument("dBudget");
    auto failing = run();
    EXPECT_NE(failing.output.find("status=2"), std::string::npos) << failing.output;
    EXPECT_EQ(failing.output.find("detail=0"), std::string::npos) << failing.output;
    const auto kept = rows();
    // Only the container is compared; at() throws, and so fails the test, if a row was lost in the
    // failed run.
    for (const auto& [id, row] : after) EXPECT_EQ(kept.at(id).second, row.second) << id;
    standIn->setFailPage(GoogleDocsStandIn::Feed::Folders, -1);
    // The full check after this run also proves that the edit to dBudget reached the drive.
    ASSERT_EQ(run().exitCode, 0);
    expectDriveMatchesService();
}

TEST_F(IntegrationGoogleDocsE2e, ProtectedDriveRunsTwice) {
    auto first = run("drive password 1");
    ASSERT_EQ(first.exitCode, 0) << first.output;
    EXPECT_EQ(rows().size(), standIn->documents().size());
    // No title is stored in the clear.
    for (const auto& file : filesBelow(product()))
        EXPECT_EQ(file.filename().string().find("Minutes"), std::string::npos);
    standIn->clearRequests();
    auto second = run("drive password 1");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(exports(), 0u);
}

// Uploaded files' content lives on content servers, one host name per file.
// While the network check answers, a file on a content host that no longer
// resolves and one on a content server that refuses are those files'
// failures: every other document is stored, the run ends as an item failure
// naming the file and the host, and the next run asks for both again.
TEST_F(IntegrationGoogleDocsE2e, FilesOnContentServersThatAreGoneFailAloneAndComeWhenTheyAnswer) {
    const StateFolder state(work.path() / "state");
    const NetworkCheckPage network;
    network.pointAt(app);
    // One attempt each: a retry waits a second first.
    pointGoogleDocsAt(app, *standIn, 1);
    setPluginSetting(
        googleDocsConfig(app), "plugin.contentServerUrl",
        standIn->contentOrigin() + ";https://*.example.invalid;" + dead_links::origin(DeadLink::Refused, ""));
    std::vector<GoogleDocsStandIn::Document> uploaded;
    for (const auto& d : standIn->documents())
        if (d.kind == "file" || d.kind == "pdf") uploaded.push_back(d);
    // Guards the two indexed reads below.
    ASSERT_GE(uploaded.size(), 2u);
    const GoogleDocsStandIn::Document lost = uploaded[0];
    const GoogleDocsStandIn::Document refused = uploaded[1];
    standIn->setDeadLink(lost.id, DeadLink::Unresolvable);
    standIn->setDeadLink(refused.id, DeadLink::Refused);

    const RunResult first = run();
    EXPECT_NE(first.output.find("status=2 detail=511"), std::string::npos) << first.output;
    const auto stored = rows();
    for (const auto& d : standIn->documents()) {
        const bool failed = d.id == lost.id || d.id == refused.id;
        EXPECT_EQ(stored.count(d.id), failed ? 0u : 1u) << d.title;
        // The count is tested again so that a missing row is reported above and does not throw
        // from at().
        if (!failed && stored.count(d.id)) {
            EXPECT_EQ(readAll(serviceFolder() / stored.at(d.id).first), standIn->exportBody(d.id)) << d.title;
        }
    }
    const std::string log = state.errorLog();
    EXPECT_EQ(log.find("Backup Info 357"), std::string::npos) << log;
    // Either of the two messages is enough for the check below; the full log is printed when
    // neither is found.
    const bool namesLost = log.find("(id " + lost.id + ") from " + std::string(dead_links::kUnresolvableHost) +
                                    ": its host does not resolve") != std::string::npos;
    const bool namesRefused = log.find("(id " + refused.id + ") from " + dead_links::hostOf(DeadLink::Refused) +
                                       ": the connection was refused") != std::string::npos;
    EXPECT_TRUE(namesLost || namesRefused) << log;

    standIn->setDeadLink(lost.id, DeadLink::None);
    standIn->setDeadLink(refused.id, DeadLink::None);
    standIn->clearRequests();
    const RunResult rerun = run();
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    expectDriveMatchesService();
    // Only the two that failed were fetched again.
    std::set<std::string> asked;
    // A set, so repeated requests for one id count once and the comparison is about which
    // documents were asked for.
    for (const auto& request : standIn->requestsUnder(GoogleDocsStandIn::kExportPath))
        asked.insert(request.param("id"));
    EXPECT_EQ(asked, (std::set<std::string>{lost.id, refused.id}));
}

TEST_F(IntegrationGoogleDocsE2e, ServerGoneMidRunFailsTheServiceAndARerunCompletes) {
    standIn->setStopAfterExports(3);
    auto broken = run();
    EXPECT_NE(broken.exitCode, 0) << broken.output;
    EXPECT_NE(broken.output.find("status=2"), std::string::npos) << broken.output;
    EXPECT_EQ(broken.output.find("detail=0"), std::string::npos) << broken.output;
    std::printf("[ note ] server gone mid-run: %s", broken.output.c_str());

    // The limit is lifted before the restart. The configuration is not written again, so the rerun
    // uses the addresses stored in SetUp.
    standIn->setStopAfterExports(-1);
    standIn->start();
    auto rerun = run();
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    expectDriveMatchesService();
}

}  // namespace

// Kill and rerun for Google Docs: the e2e program is killed (SIGKILL) at
// fixed points of a slowed first backup, and of an update run with new and
// changed documents, against the stand-in (while the n-th export streams);
// a plain rerun must then leave every document on the drive
// once, under the name its row and its entry give, with the served bytes,
// and no earlier copy or temporary file behind.
#include "GoogleDocsE2eSupport.h"
#include "KillSupport.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace e2e;

namespace {

// What is wrong with the drive against the service, one line each.
std::string problemsOf(const fs::path& drive, const GoogleDocsStandIn& standIn) {
    std::string out;
    const fs::path product = drive / "Stratoharbor";
    fs::path folder, database;
    for (const auto& entry : fs::directory_iterator(product))
        if (entry.is_directory() && entry.path().filename() != "Settings") folder = entry.path();
    for (const auto& file : filesBelow(product / "Settings"))
        if (file.extension() == ".db" && file.filename().string().find("3A815768") != std::string::npos)
            database = file;
    if (folder.empty() || database.empty()) return "no service folder or database\n";

    Poco::Data::SQLite::Connector::registerConnector();
    Poco::Data::Session session("SQLite", database.string());
    std::vector<std::string> ids, names;
    session << "SELECT ItemID, DerivedItemName FROM backupmetadata", Poco::Data::Keywords::into(ids),
        Poco::Data::Keywords::into(names), Poco::Data::Keywords::now;
    std::map<std::string, std::string> rows;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (rows.count(ids[i])) out += "two rows for " + ids[i] + "\n";
        rows[ids[i]] = names[i];
    }
    const std::string catalogue = readAll(folder / "Data.xml");
    std::size_t documents = 0;
    for (const auto& d : standIn.documents()) {
        ++documents;
        const auto row = rows.find(d.id);
        if (row == rows.end()) {
            out += "no row for " + d.id + "\n";
            continue;
        }
        if (readAll(folder / row->second) != standIn.exportBody(d.id)) out += "other bytes in " + row->second + "\n";
        const auto entry = catalogue.find("<entry id=\"" + d.id + "\"");
        if (entry == std::string::npos)
            out += "no entry for " + d.id + "\n";
        else if (catalogue.find("<![CDATA[" + row->second + "]]>", entry) == std::string::npos)
            out += "entry of " + d.id + " does not name " + row->second + "\n";
        if (catalogue.find("<entry id=\"" + d.id + "\"", entry + 1) != std::string::npos)
            out += "two entries for " + d.id + "\n";
    }
    if (rows.size() != documents) out += "rows: " + std::to_string(rows.size()) + "\n";
    std::size_t files = 0;
    for (const auto& file : filesBelow(folder)) {
        const std::string name = file.filename().string();
        if (name.find("_OLD") != std::string::npos || name.find("_old") != std::string::npos)
            out += "earlier copy left: " + name + "\n";
        if (name.find(".tmp") != std::string::npos || name.find(".sh-tmp-") != std::string::npos)
            out += "temporary left: " + name + "\n";
        if (name != "Data.xml" && name != "index.htm" && name != "clone.htm" && name != "stats.txt" && name[0] != '.')
            ++files;
    }
    if (files != documents) out += "document files: " + std::to_string(files) + "\n";
    return out;
}

TEST(IntegrationGoogleDocsKill, KilledFirstRunsEndLikeOneRunAfterAPlainRerun) {
    GoogleDocsStandIn::Options options;
    options.bodyBytes = 20000;  // five pieces of 4 KiB
    options.exportPause = std::chrono::milliseconds(15);
    GoogleDocsStandIn standIn(options);
    standIn.start();
    AppCopy app;
    ASSERT_TRUE(hasGoogleDocs(app));
    pointGoogleDocsAt(app, standIn);
    setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);

    for (const int killAt : {1, 4, 8, 11}) {
        SCOPED_TRACE("killed while export " + std::to_string(killAt) + " streams");
        TempDir work;
        const fs::path drive = work / "drive";
        fs::create_directories(drive);
        standIn.clearRequests();
        const fs::path services = work / "services.txt";
        writeAll(services, "service\tGoogle Docs\tdocs.user@example.com\tp&ss=w+rd%1\n");
        const pid_t pid =
            startProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()}, work / "killed.txt");
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size() < static_cast<std::size_t>(killAt) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid, SIGKILL);
        const int killed = waitFor(pid);
        EXPECT_EQ(killed, -SIGKILL) << readAll(work / "killed.txt");

        auto rerun = runGoogleDocsBackup(app, drive, "docs.user@example.com", "p&ss=w+rd%1", {}, work.path());
        ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
        EXPECT_EQ(problemsOf(drive, standIn), "");
    }
}

TEST(IntegrationGoogleDocsKill, KilledUpdateRunsEndLikeOneRunAfterAPlainRerun) {
    GoogleDocsStandIn::Options options;
    options.bodyBytes = 20000;
    options.exportPause = std::chrono::milliseconds(15);
    GoogleDocsStandIn standIn(options);
    standIn.start();
    AppCopy app;
    ASSERT_TRUE(hasGoogleDocs(app));
    pointGoogleDocsAt(app, standIn);
    setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);

    // An update run: documents edited in place, renamed, edited again (each
    // first moved aside) and new ones; killed while its first, then its
    // third export streams.
    for (const int killAt : {1, 3}) {
        SCOPED_TRACE("update run killed while export " + std::to_string(killAt) + " streams");
        TempDir work;
        const fs::path drive = work / "drive";
        fs::create_directories(drive);
        ASSERT_EQ(runGoogleDocsBackup(app, drive, "docs.user@example.com", "p&ss=w+rd%1", {}, work.path()).exitCode, 0);
        const std::string n = std::to_string(killAt);
        standIn.editDocument("dMinutes");
        standIn.renameDocument("dGuide", "Handbook " + n);
        standIn.editDocument("dScan");
        standIn.addDocument({"dNew" + n, "file", "New upload " + n + ".TXT", "text/plain", {"fWork"}, 1, "", ""});
        standIn.addDocument({"dNewDoc" + n, "document", "New document " + n, "text/html", {}, 1, "", ""});
        standIn.clearRequests();
        const fs::path services = work / "services.txt";
        const pid_t pid =
            startProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()}, work / "killed.txt");
        ASSERT_GT(pid, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size() < static_cast<std::size_t>(killAt) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::kill(pid, SIGKILL);
        EXPECT_EQ(waitFor(pid), -SIGKILL);

        auto rerun = runGoogleDocsBackup(app, drive, "docs.user@example.com", "p&ss=w+rd%1", {}, work.path());
        ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
        EXPECT_EQ(problemsOf(drive, standIn), "");
    }
}

}  // namespace

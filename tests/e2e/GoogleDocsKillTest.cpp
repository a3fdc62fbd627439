// Kill and rerun for Google Docs: the e2e program is killed (SIGKILL) at
// fixed points of a slowed first backup, and of an update run with new and
// changed documents, against the stand-in (before a given piece of the n-th
// export answer goes out); a plain rerun must then leave every document on
// the drive once, under the name its row and its entry give, with the served
// bytes, and no earlier copy or temporary file behind.
#include "GoogleDocsE2eSupport.h"
#include "KillSupport.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// A kill point: the export answer (1 for the first) and the share of its
// body sent before the kill.
using KillPoint = std::pair<int, double>;

std::string describe(const KillPoint& point) {
    return "killed at export answer " + std::to_string(point.first) + ", " +
           std::to_string(static_cast<int>(point.second * 100)) + "%";
}

class IntegrationGoogleDocsKill : public ::testing::Test {
protected:
    void SetUp() override {
        GoogleDocsStandIn::Options options;
        options.bodyBytes = 20000;  // five pieces of 4 KiB
        options.exportPause = std::chrono::milliseconds(15);
        standIn = std::make_unique<GoogleDocsStandIn>(options);
        standIn->start();
        ASSERT_TRUE(hasGoogleDocs(app));
        pointGoogleDocsAt(app, *standIn);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
        writeAll(services, "service\tGoogle Docs\tdocs.user@example.com\tp&ss=w+rd%1\n");
    }

    // A run killed before the piece of the point's export answer that holds
    // its share of the body; answers the program's exit.
    int killedRun(const fs::path& drive, const KillPoint& point) {
        auto kill = std::make_shared<KillSwitch>();
        standIn->setExportProgress([kill, point](int answer, std::size_t sent, std::size_t size) {
            if (answer == point.first && sent + 4096 > static_cast<std::size_t>(size * point.second)) kill->now();
        });
        const pid_t child =
            startProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()}, work / "killed.txt");
        kill->child = child;
        const int code = child > 0 ? waitFor(child) : -1000;
        standIn->setExportProgress({});
        if (!kill->done)
            ADD_FAILURE() << "the run ended before it was " << describe(point) << ":\n" << readAll(work / "killed.txt");
        return code;
    }

    RunResult plainRun(const fs::path& drive) {
        return runGoogleDocsBackup(app, drive, "docs.user@example.com", "p&ss=w+rd%1", {}, work.path());
    }

    AppCopy app;
    TempDir work;
    const fs::path services = work / "services.txt";
    std::unique_ptr<GoogleDocsStandIn> standIn;
};

TEST_F(IntegrationGoogleDocsKill, KilledFirstRunsEndLikeOneRunAfterAPlainRerun) {
    // At the start of the first body, half-way through later ones, near the
    // end of the last ones.
    const std::vector<KillPoint> points = {{1, 0.0}, {4, 0.5}, {8, 0.5}, {11, 0.9}};
    int n = 0;
    for (const KillPoint& point : points) {
        SCOPED_TRACE(describe(point));
        const fs::path drive = work / ("drive" + std::to_string(++n));
        fs::create_directories(drive);
        EXPECT_EQ(killedRun(drive, point), -SIGKILL) << readAll(work / "killed.txt");

        const RunResult rerun = plainRun(drive);
        ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
        EXPECT_EQ(problemsOf(drive, *standIn), "");
    }
}

TEST_F(IntegrationGoogleDocsKill, KilledUpdateRunsEndLikeOneRunAfterAPlainRerun) {
    // An update run: documents edited in place, renamed, edited again (each
    // first moved aside) and new ones; killed in its first, then its third
    // export answer.
    const std::vector<KillPoint> points = {{1, 0.5}, {3, 0.0}};
    int n = 0;
    for (const KillPoint& point : points) {
        SCOPED_TRACE("update run " + describe(point));
        const fs::path drive = work / ("update" + std::to_string(++n));
        fs::create_directories(drive);
        ASSERT_EQ(plainRun(drive).exitCode, 0);
        const std::string tag = std::to_string(n);
        standIn->editDocument("dMinutes");
        standIn->renameDocument("dGuide", "Handbook " + tag);
        standIn->editDocument("dScan");
        standIn->addDocument({"dNew" + tag, "file", "New upload " + tag + ".TXT", "text/plain", {"fWork"}, 1, "", ""});
        standIn->addDocument({"dNewDoc" + tag, "document", "New document " + tag, "text/html", {}, 1, "", ""});
        EXPECT_EQ(killedRun(drive, point), -SIGKILL) << readAll(work / "killed.txt");

        const RunResult rerun = plainRun(drive);
        ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
        EXPECT_EQ(problemsOf(drive, *standIn), "");
    }
}

}  // namespace

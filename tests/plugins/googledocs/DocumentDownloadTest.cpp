// One document's download, and the processing of document lists, against the
// stand-in, the real channel and a real item database on a temp drive.
#include "GdocsTestSupport.h"
#include "plugins/googledocs/core/DocumentDownloadActivity.h"
#include "plugins/googledocs/core/DownloadGdocItemsActivity.h"
#include "plugins/googledocs/core/GdocItemProcessor.h"
#include "plugins/googledocs/core/GdocsDbInterface.h"
#include "plugins/googledocs/core/GDOCSSecurity.h"

#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <set>

namespace {

// A copy set aside for an update, whatever the case of its suffix.
bool setAside(std::string name) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes of a non-ASCII title would be where char is signed.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    // The size test comes first so that size() - 4 cannot wrap round for a short name. It also
    // asks for something before the suffix: "Minutes.doc_OLD" counts, a file named just "_old"
    // does not.
    return name.size() > 4 && name.compare(name.size() - 4, 4, "_old") == 0;
}

using namespace gdocs_test;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Gdocs::DocumentDownloadActivity;
using Kelvoda_Plugin_Gdocs::DownloadGdocItemsActivity;
using Kelvoda_Plugin_Gdocs::GdocItemProcessor;
using Kelvoda_Plugin_Gdocs::GdocsDbInterface;
using Kelvoda_Plugin_Gdocs::GDOCSSecurity;
using Kelvoda_Plugin_Gdocs::GDocument;
using Kelvoda_Plugin_Gdocs::GDocumentList;

// Tests reach the code at two levels: downloadOne runs a single download with flags the test
// chooses, and process lets the processor decide from the stored rows what needs downloading. Both
// work on the same drive and database, so a second call sees what the first one left.
class IntegrationDocumentDownloadTest : public GdocsDriveTest {
protected:
    void SetUp() override {
        GdocsDriveTest::SetUp();
        GDOCSSecurity* security = GDOCSSecurity::getInstance();
        security->setUserName("docs.user@example.com");
        security->setPassword("p&ss=w+rd%1");
        security->setSignInUrl(standIn.clientLoginUrl());
        security->setAuthToken("DQAAAGdocsWritelyToken0123456789");
        Kelvoda_Plugin_Core::HostServiceClientMac().connect();
    }
    void TearDown() override { GdocsDriveTest::TearDown(); }

    // The listed records of the stand-in's documents, as the feeds give them.
    GDocumentList listed() {
        DownloadGdocItemsActivity feeds;
        feeds.initialize(dbPath, "DQAAAGdocsWritelyToken0123456789");
        feeds.setData(standIn.dataUrl(), standIn.labelDataUrl(), Poco::DateTime(0, 1, 1), nullptr);
        feeds.runActivity();
        // The activity sorts documents into four lists by kind; they are merged so that tests can
        // look up any document by its id, whichever list it came in.
        GDocumentList all;
        for (const auto& list : {feeds.getRealDocuments(), feeds.getImageDocuments(), feeds.getVideoDocuments(),
                                 feeds.getOthersDocuments()})
            all.insert(list.begin(), list.end());
        return all;
    }

    // With the default flags the record counts as new: not changed, not renamed, not known from an
    // earlier run. A fresh activity is made for each call, so no state carries over between
    // downloads.
    bool downloadOne(const GDocument& record, bool changed = false, bool renamed = false, bool known = false) {
        DocumentDownloadActivity activity;
        activity.initialize(dbPath);
        activity.setTrustedOrigins(trusted());
        activity.setData(record, changed, renamed, known);
        activity.runActivity();
        return activity.succeeded();
    }

    // The result is 1 for a run that went through and 0 for one that was stopped. Pass false for
    // foldersKnown when the folder feed was incomplete, so that empty labels are not taken for a
    // move.
    int process(const GDocumentList& list, bool foldersKnown = true) {
        GdocItemProcessor processor;
        processor.initialize(dbPath, "", "Documents;Images;Videos;Others;");
        processor.setTrustedOrigins(trusted());
        processor.setFoldersKnown(foldersKnown);
        return processor.processDocument(list);
    }

    // What a run trusts: the feeds' origin and the content servers.
    std::vector<Poco::URI> trusted() const {
        return {Poco::URI(standIn.dataUrl()), Poco::URI(standIn.contentOrigin())};
    }

    std::string fileText(const std::string& name) const { return readFile(fs::path(drive.root) / name); }
    // Counts the export requests for one document since the last clearRequests. Repeated attempts
    // count separately, so one failed download with its retry gives 2.
    std::size_t exportsOf(const std::string& id) const {
        std::size_t n = 0;
        for (const auto& r : standIn.requestsUnder(GoogleDocsStandIn::kExportPath))
            if (r.param("id") == id) ++n;
        return n;
    }

    // Repeated attempts do not wait in tests; the waits are recorded.
    std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    // Must stay below clock: members are initialised in the order they are declared, and this one
    // is built from that pointer.
    ScopedClock clockScope{clock};
};

TEST_F(IntegrationDocumentDownloadTest, NewDocumentIsWrittenWithItsEntryAndRow) {
    const auto docs = listed();
    ASSERT_TRUE(downloadOne(docs.at("dBudget")));
    EXPECT_EQ(fileText("Budget.final.xls"), standIn.exportBody("dBudget"));
    const auto exports = standIn.requestsUnder(GoogleDocsStandIn::kExportPath);
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].param("exportFormat"), "xls");
    // A spreadsheet goes with a fresh "wise" token.
    EXPECT_EQ(exports[0].header("Authorization"), "GoogleLogin auth=DQAAAGdocsWiseToken9876543210");
    EXPECT_EQ(exports[0].target.rfind(standIn.origin(), 0), 0u);

    EXPECT_EQ(column("DerivedItemName", "ItemID", "dBudget"), std::vector<std::string>{"Budget.final.xls"});
    EXPECT_EQ(column("ItemContainerName", "ItemID", "dBudget"), std::vector<std::string>{"Work/Reports"});
    EXPECT_EQ(column("ItemType", "ItemID", "dBudget"), std::vector<std::string>{"GdocDocument"});
    const std::string xml = dataXml();
    EXPECT_NE(xml.find("Budget.final.xls"), std::string::npos);
    EXPECT_NE(xml.find("Work/Reports"), std::string::npos);
    EXPECT_NE(xml.find("dBudget"), std::string::npos);

    // A document in no folder is recorded under the service's name.
    ASSERT_TRUE(downloadOne(docs.at("dScan")));
    EXPECT_EQ(column("ItemContainerName", "ItemID", "dScan"), std::vector<std::string>{"Google Docs"});
    EXPECT_EQ(fileText("scan.PDF"), standIn.exportBody("dScan"));
}

TEST_F(IntegrationDocumentDownloadTest, RedirectsAreFollowedOnceAndOnlyWithinTheOrigin) {
    const auto docs = listed();
    // The export address now answers with a redirect to the download path on the same origin. The
    // token must go along with the second request, which is checked below.
    standIn.setRedirectExports(true);
    ASSERT_TRUE(downloadOne(docs.at("dMinutes")));
    EXPECT_EQ(fileText("Minutes.doc"), standIn.exportBody("dMinutes"));
    const auto downloads = standIn.requestsUnder(GoogleDocsStandIn::kDownloadPath);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].header("Authorization"), "GoogleLogin auth=DQAAAGdocsWritelyToken0123456789");

    standIn.setRedirectExports(false);
    standIn.setForeignRedirect(true);
    standIn.clearRequests();
    EXPECT_FALSE(downloadOne(docs.at("dNotes")));
    // The redirect leads to another origin and must not be followed. The document then fails as a
    // whole: no file, no row, and an error recorded for the run.
    EXPECT_TRUE(standIn.requestsUnder(GoogleDocsStandIn::kDownloadPath).empty());
    const auto names = files();
    EXPECT_EQ(std::count(names.begin(), names.end(), "notes.txt"), 0);
    EXPECT_TRUE(column("ItemID", "ItemID", "dNotes").empty());
    EXPECT_NE(recordedError(), 0);

    // An export address on another origin gets no token at all.
    standIn.clearRequests();
    GDocument foreign = docs.at("dNotes");
    // Here the first address is already outside the origins given by trusted(), so the download
    // must fail before any request is sent.
    foreign.setDocumentSource(standIn.foreignOrigin() + "/export?id=dNotes");
    EXPECT_FALSE(downloadOne(foreign));
    EXPECT_TRUE(standIn.requests().empty());
}

TEST_F(IntegrationDocumentDownloadTest, FailedAttemptsDeleteThePartialFileAndRetryAfterAPause) {
    const auto docs = listed();
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The faults are stored as functions because each may only be switched on inside the loop,
    // after the one before it has been undone.
    const Case cases[] = {
        {"body short of its length", [this] { standIn.setTruncateExports(true); }},
        {"export answers 500", [this] { standIn.setFailExport("dMinutes"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Everything the previous case left behind is cleared first. Otherwise truncation would
        // still be on while the 500 answer is tested, and an old pause or error could satisfy the
        // checks below.
        standIn.setTruncateExports(false);
        standIn.setFailExport("");
        standIn.clearRequests();
        clock->takeSleeps();
        HostServiceUsageParams::getInstance()->setErrorDetails(0, "");
        c.arrange();
        EXPECT_FALSE(downloadOne(docs.at("dMinutes")));
        // Two requests and one pause of 2000 ms: the first attempt, the wait, one repeat, and no
        // wait after the last failure.
        EXPECT_EQ(exportsOf("dMinutes"), 2u);
        EXPECT_EQ(clock->sleeps(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2000)});
        const auto names = files();
        EXPECT_EQ(std::count(names.begin(), names.end(), "Minutes.doc"), 0);
        EXPECT_TRUE(column("ItemID", "ItemID", "dMinutes").empty());
        EXPECT_NE(recordedError(), 0);
    }
}

TEST_F(IntegrationDocumentDownloadTest, TwoDocumentsOfOneTitleInTwoFoldersBothSurvive) {
    const auto docs = listed();
    // The order matters: the first download takes "Report.doc", and the second finds it taken and
    // gets "(1)" before the extension. The row keeps both names, ItemName as the title gives it
    // and DerivedItemName as the file is called on the drive.
    ASSERT_TRUE(downloadOne(docs.at("dReportA")));
    ASSERT_TRUE(downloadOne(docs.at("dReportB")));
    EXPECT_EQ(fileText("Report.doc"), standIn.exportBody("dReportA"));
    EXPECT_EQ(fileText("Report(1).doc"), standIn.exportBody("dReportB"));
    EXPECT_EQ(column("DerivedItemName", "ItemID", "dReportB"), std::vector<std::string>{"Report(1).doc"});
    EXPECT_EQ(column("ItemName", "ItemID", "dReportB"), std::vector<std::string>{"Report.doc"});
}

TEST_F(IntegrationDocumentDownloadTest, ProcessingSortsNewEditedRenamedMovedAndUnchanged) {
    ASSERT_EQ(process(listed()), 1);
    const std::size_t firstExports = standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size();
    // On an empty database every document is new, so there is one export and one row for each.
    EXPECT_EQ(firstExports, standIn.documents().size());
    EXPECT_EQ(rowCount(), static_cast<int>(standIn.documents().size()));
    // The file name is read from the row and the body saved before the move, so that the
    // comparison at the end shows the file was left alone.
    const std::string movedFile = column("DerivedItemName", "ItemID", "dNotes").at(0);
    const std::string movedBody = fileText(movedFile);

    // Nothing changed: nothing is downloaded.
    standIn.clearRequests();
    ASSERT_EQ(process(listed()), 1);
    EXPECT_TRUE(standIn.requestsUnder(GoogleDocsStandIn::kExportPath).empty());

    // One change of each kind, made together, so a single run has to tell them apart. The edit and
    // the rename cost one export each and the move none, which accounts for the total of 2 below.
    standIn.editDocument("dMinutes");
    standIn.renameDocument("dGuide", "Handbook");
    standIn.moveDocument("dNotes", {"fWork", "f2012"});
    standIn.clearRequests();
    ASSERT_EQ(process(listed()), 1);
    EXPECT_EQ(exportsOf("dMinutes"), 1u);
    EXPECT_EQ(exportsOf("dGuide"), 1u);
    // Moved without an edit: new labels, no download, the file as it was.
    EXPECT_EQ(exportsOf("dNotes"), 0u);
    EXPECT_EQ(standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size(), 2u);

    EXPECT_EQ(fileText("Minutes.doc"), standIn.exportBody("dMinutes"));
    EXPECT_EQ(fileText("Handbook.pdf"), standIn.exportBody("dGuide"));
    const auto names = files();
    // The file under the old title must be gone after a rename, and no set-aside copy may remain
    // from either update.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Guide.pdf"), 0);
    for (const auto& n : names) EXPECT_FALSE(setAside(n)) << n;
    EXPECT_EQ(column("DerivedItemName", "ItemID", "dGuide"), std::vector<std::string>{"Handbook.pdf"});
    // A document in several folders gets all its paths, joined by ";". The nested folder is given
    // with its full path, "Work/Reports/2012".
    EXPECT_EQ(column("ItemContainerName", "ItemID", "dNotes"), std::vector<std::string>{"Work/Reports/2012;Work"});
    EXPECT_EQ(fileText(movedFile), movedBody);
    EXPECT_NE(dataXml().find("Work/Reports/2012;Work"), std::string::npos);
    EXPECT_EQ(rowCount(), static_cast<int>(standIn.documents().size()));
}

// A document moved to other folders without an edit keeps its file and gets
// its new labels; the rest of its entry stays as its download wrote it, its
// dates in the forms the viewer shows.
TEST_F(IntegrationDocumentDownloadTest, AMovedDocumentsEntryChangesOnlyInItsLabels) {
    // Takes the entry's text from its opening tag up to, but not including, "</entry>". If the id
    // is not found, begin is npos and the second search fails too, so the one check on end covers
    // both.
    const auto entryOf = [this](const std::string& id) {
        const std::string xml = dataXml();
        const auto begin = xml.find("<entry id=\"" + id + "\"");
        const auto end = xml.find("</entry>", begin);
        EXPECT_NE(end, std::string::npos) << id << " has no entry in " << xml;
        return end == std::string::npos ? std::string() : xml.substr(begin, end - begin);
    };
    // Builds the expected entry from the earlier one by exchanging only the labels. The replaced
    // stretch stops before "</labels>", so the closing tag stays in place.
    const auto labelled = [](std::string entry, const std::string& labels) {
        const auto begin = entry.find("<labels>");
        const auto end = entry.find("</labels>", begin);
        EXPECT_NE(end, std::string::npos) << entry;
        if (end != std::string::npos) entry.replace(begin, end - begin, "<labels><![CDATA[" + labels + "]]>");
        return entry;
    };
    ASSERT_EQ(process(listed()), 1);
    const std::string downloaded = entryOf("dNotes");
    // Makes sure the entry holds a display date at all; without one, the final comparison would
    // say nothing about the dates being kept.
    EXPECT_NE(downloaded.find("<latestUpdatedDisplayDate><![CDATA["), std::string::npos) << downloaded;

    standIn.moveDocument("dNotes", {"fWork", "f2012"});
    standIn.clearRequests();
    ASSERT_EQ(process(listed()), 1);
    EXPECT_EQ(exportsOf("dNotes"), 0u);
    EXPECT_EQ(entryOf("dNotes"), labelled(downloaded, "Work/Reports/2012;Work"));
}

TEST_F(IntegrationDocumentDownloadTest, EditedDocumentWhoseDownloadFailsKeepsItsEarlierCopy) {
    ASSERT_EQ(process(listed()), 1);
    const std::string before = fileText("Minutes.doc");
    const auto row = column("ItemUpdatedOn", "ItemID", "dMinutes");
    standIn.editDocument("dMinutes");
    standIn.setFailExport("dMinutes");
    // One document's failed download does not fail the run, so the result is still 1.
    ASSERT_EQ(process(listed()), 1);
    // Renamed back: under its own name, with its row as it was.
    EXPECT_EQ(fileText("Minutes.doc"), before);
    for (const auto& n : files()) EXPECT_FALSE(setAside(n)) << n;
    // The stored update time has to stay at the earlier version. It is what makes the next run see
    // the document as changed and fetch it again, though nobody edits it in between.
    EXPECT_EQ(column("ItemUpdatedOn", "ItemID", "dMinutes"), row);

    // The next run that succeeds replaces it.
    standIn.setFailExport("");
    ASSERT_EQ(process(listed()), 1);
    EXPECT_EQ(fileText("Minutes.doc"), standIn.exportBody("dMinutes"));
    for (const auto& n : files()) EXPECT_FALSE(setAside(n)) << n;
}

TEST_F(IntegrationDocumentDownloadTest, IncompleteFolderListingKeepsStoredLabels) {
    ASSERT_EQ(process(listed()), 1);
    // The edit gives the run one document it has to download, so the test covers both a fetched
    // document and untouched ones while folders are unknown.
    standIn.editDocument("dMinutes");
    // The folder feed fails: every document looks as if it were in no folder.
    standIn.setFailPage(GoogleDocsStandIn::Feed::Folders, 0);
    // The feeds are run here by hand instead of through listed(), because the test has to ask the
    // activity whether its folder list is complete.
    DownloadGdocItemsActivity feeds;
    feeds.initialize(dbPath, "DQAAAGdocsWritelyToken0123456789");
    feeds.setData(standIn.dataUrl(), standIn.labelDataUrl(), Poco::DateTime(0, 1, 1), nullptr);
    feeds.runActivity();
    ASSERT_FALSE(feeds.isFolderListComplete());
    GDocumentList all = feeds.getRealDocuments();
    const auto others = feeds.getOthersDocuments();
    all.insert(others.begin(), others.end());
    standIn.clearRequests();
    // With true, the missing folders would look like a move to no folder, and stored labels would
    // be overwritten with nothing.
    ASSERT_EQ(process(all, false), 1);
    // Only the edited document is fetched again, and it keeps its folders.
    EXPECT_EQ(standIn.requestsUnder(GoogleDocsStandIn::kExportPath).size(), 1u);
    EXPECT_EQ(column("ItemContainerName", "ItemID", "dMinutes"), std::vector<std::string>{"Work"});
    EXPECT_EQ(column("ItemContainerName", "ItemID", "dBudget"), std::vector<std::string>{"Work/Reports"});
    // The entries in the data file must keep their folders as well as the rows.
    EXPECT_EQ(dataXml().find("<labels></labels>"), std::string::npos);
}

TEST_F(IntegrationDocumentDownloadTest, StopEndsProcessingBeforeAnyRecord) {
    HostServiceUsageParams::getInstance()->setBackupState(true);
    EXPECT_EQ(process(listed()), 0);
    EXPECT_TRUE(standIn.requestsUnder(GoogleDocsStandIn::kExportPath).empty());
    // An empty list also gives 0 while the stop is set and 1 once it is lifted, so 0 means stopped
    // and not that there was nothing to do.
    EXPECT_EQ(process({}), 0);
    // The flag lives in a shared instance and would stop the runs of later tests if it stayed set.
    HostServiceUsageParams::getInstance()->setBackupState(false);
    EXPECT_EQ(process({}), 1);
}

}  // namespace

// A changed document's earlier copy goes once the new file stands, before
// its row follows. A run cut short at the row's update (here the update
// fails, as the database refuses it) leaves the new file, no copy aside, and
// the row on the earlier version; the next run fetches the document again and
// ends as one uninterrupted run does.
TEST_F(IntegrationDocumentDownloadTest, AChangedDocumentsRowThatCannotFollowLeavesNoCopyAsideAndItIsFetchedAgain) {
    struct Case {
        const char* what;
        std::string id;
        std::function<void(GoogleDocsStandIn&)> change;
        std::string newName;
    };
    // A rename is tried as well as an edit because there the new file has a different name from
    // the one in the row, which still says "Guide.pdf" after the failed update.
    const std::vector<Case> cases = {
        {"edited", "dMinutes", [](GoogleDocsStandIn& s) { s.editDocument("dMinutes"); }, "Minutes.doc"},
        {"renamed", "dGuide", [](GoogleDocsStandIn& s) { s.renameDocument("dGuide", "Handbook"); }, "Handbook.pdf"},
    };
    // The first full run creates the rows; without them the later runs would insert instead of
    // update, and the trigger would not fire.
    ASSERT_EQ(process(listed()), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto updatedBefore = column("ItemUpdatedOn", "ItemID", c.id);
        ASSERT_EQ(updatedBefore.size(), 1u);
        c.change(standIn);
        // The trigger fires only for this document's row, so updates of other rows go through.
        // RAISE(ABORT) makes the statement fail and undoes what it changed, which leaves the row
        // exactly as it was.
        exec("CREATE TRIGGER cut BEFORE UPDATE ON backupmetadata WHEN OLD.ItemID = '" + c.id +
             "' BEGIN SELECT RAISE(ABORT, 'cut'); END");
        // The result is not checked, since this test pins only what the cut-short run leaves on
        // the drive and in the row.
        process(listed());
        EXPECT_EQ(column("ItemUpdatedOn", "ItemID", c.id), updatedBefore) << "the row left the earlier version";
        for (const auto& n : files()) EXPECT_FALSE(setAside(n)) << n;
        EXPECT_EQ(fileText(c.newName), standIn.exportBody(c.id));

        // The trigger has to go before the next run, which must be able to update the row, and
        // before the next case, which creates one of the same name.
        exec("DROP TRIGGER cut");
        standIn.clearRequests();
        ASSERT_EQ(process(listed()), 1);
        EXPECT_EQ(exportsOf(c.id), 1u) << "not fetched again";
        EXPECT_NE(column("ItemUpdatedOn", "ItemID", c.id), updatedBefore);
        // The new file from the cut-short run is already there under this name. The repeat must
        // take the name over and not step aside to one with "(1)".
        EXPECT_EQ(column("DerivedItemName", "ItemID", c.id), std::vector<std::string>{c.newName});
        for (const auto& n : files()) EXPECT_FALSE(setAside(n)) << n;
        EXPECT_EQ(fileText(c.newName), standIn.exportBody(c.id));
        EXPECT_NE(dataXml().find(c.newName), std::string::npos);
    }
}

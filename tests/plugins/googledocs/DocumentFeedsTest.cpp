// The folder and document feeds read from the loopback stand-in.
#include "GdocsTestSupport.h"
#include "plugins/googledocs/core/DownloadGdocItemsActivity.h"

#include "plugincore/HostServiceUsageParams.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace {

using namespace gdocs_test;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Gdocs::DownloadGdocItemsActivity;
using Kelvoda_Plugin_Gdocs::GDocument;
using Kelvoda_Plugin_Gdocs::GDocumentList;
using Feed = GoogleDocsStandIn::Feed;

// The tests share this fixture: run() drives one whole download against the inherited standIn, and
// the two static helpers reduce the results to sets and maps that compare in one step. A test
// arranges standIn first, calls run(), then reads both the returned activity and the requests that
// standIn noted.
class IntegrationDocumentFeedsTest : public GdocsDriveTest {
protected:
    // Builds a new activity for each call, so a test can run twice without state left in the
    // activity itself. The order is initialize, setData, runActivity, and the results are read
    // from the returned object afterwards. The default date in year 0 acts as no start date: the
    // first test expects no updated-min from it.
    DownloadGdocItemsActivity run(Poco::DateTime from = Poco::DateTime(0, 1, 1)) {
        DownloadGdocItemsActivity activity;
        activity.initialize(dbPath, "DQAAAGdocsWritelyToken0123456789");
        activity.setData(standIn.dataUrl(), standIn.labelDataUrl(), from, nullptr);
        activity.runActivity();
        return activity;
    }
    static std::set<std::string> idsOf(const GDocumentList& list) {
        std::set<std::string> ids;
        for (const auto& [id, record] : list) ids.insert(id);
        return ids;
    }
    // Merges the four lists by id. Since insert keeps a record that is already there, an id
    // present in two lists would count once and the size would fall below documentCount(); the
    // failed-page test compares both with 4.
    static GDocumentList all(const DownloadGdocItemsActivity& a) {
        GDocumentList out;
        for (const auto& list :
             {a.getRealDocuments(), a.getImageDocuments(), a.getVideoDocuments(), a.getOthersDocuments()})
            out.insert(list.begin(), list.end());
        return out;
    }
};

TEST_F(IntegrationDocumentFeedsTest, EveryPageOfBothFeedsWithHeadersAndFolderPaths) {
    const auto activity = run();
    EXPECT_TRUE(activity.isFolderListComplete());
    EXPECT_EQ(activity.getFolderList().size(), standIn.folders().size());
    // Both totals come from standIn, so a document added there passes here, but the id sets and
    // the page count of nine below are written out and have to be changed by hand.
    EXPECT_EQ(activity.documentCount(), standIn.documents().size());

    // The three filled lists hold 15, 1 and 2 ids, 18 in all; in pages of two that makes the nine
    // document requests expected below.
    EXPECT_EQ(
        idsOf(activity.getRealDocuments()),
        (std::set<std::string>{"dBudget", "dDeck", "dEscape", "dExtOnly", "dHidden", "dHostile", "dLong", "dMinutes",
                               "dMinutesCaps", "dNotes", "dPaXis", "dParis", "dReadme", "dReportA", "dReportB"}));
    EXPECT_EQ(idsOf(activity.getImageDocuments()), std::set<std::string>{"dPlan"});
    EXPECT_EQ(idsOf(activity.getOthersDocuments()), (std::set<std::string>{"dGuide", "dScan"}));
    EXPECT_TRUE(activity.getVideoDocuments().empty());

    const auto docs = all(activity);
    // Paths read from the top folder down to the one that holds the document. Looking up with at()
    // throws for an id that was not downloaded, so a lost document fails the test at this point.
    EXPECT_EQ(docs.at("dMinutes").getParentFolders(), "Work");
    EXPECT_EQ(docs.at("dBudget").getParentFolders(), "Work/Reports");
    EXPECT_EQ(docs.at("dPlan").getParentFolders(), "Work/Reports/2012");
    EXPECT_EQ(docs.at("dScan").getParentFolders(), "");
    // Two parents: two paths, in the order of the folder ids.
    EXPECT_EQ(docs.at("dLong").getParentFolders(), "Priv\xC3\xA9;Work");

    // Pages of two: every request is an absolute-form GET with the token.
    const auto pages = standIn.requestsUnder("/feeds/");
    // Two folder pages plus nine document pages. A retry, or a request sent after the last page,
    // would make the sum larger.
    EXPECT_EQ(pages.size(), 2u + 9u);
    for (const auto& r : pages) {
        EXPECT_EQ(r.method, "GET");
        // With position 0, rfind can match only at the very start, so the result 0 means that the
        // target begins with the origin.
        EXPECT_EQ(r.target.rfind(standIn.origin(), 0), 0u) << r.target;
        EXPECT_EQ(r.header("Authorization"), "GoogleLogin auth=DQAAAGdocsWritelyToken0123456789");
        EXPECT_EQ(r.header("GData-Version"), "3.0");
        EXPECT_EQ(r.param("updated-min"), "");
    }
}

TEST_F(IntegrationDocumentFeedsTest, BackupFromDateLimitsOnlyTheDocumentFeed) {
    standIn.editDocument("dScan");  // updated in 2013
    run(Poco::DateTime(2013, 1, 1));
    for (const auto& r : standIn.requestsUnder(GoogleDocsStandIn::kFolderFeedPath)) {
        if (r.path == GoogleDocsStandIn::kFolderFeedPath) {
            EXPECT_EQ(r.param("updated-min"), "");
        }
    }
    // The folder feed's path lies under the document feed's path, which the next-link test relies
    // on when it subtracts, so document pages are picked here by comparing the whole path.
    const auto docs = standIn.requests();
    // The date is checked inside a condition. Without this flag the test would also pass if no
    // document page had been requested.
    bool sawFilter = false;
    for (const auto& r : docs)
        if (r.path == GoogleDocsStandIn::kDocumentFeedPath) {
            EXPECT_EQ(r.param("updated-min"), "2013-01-01");
            sawFilter = true;
        }
    EXPECT_TRUE(sawFilter);
    // A full run puts dGuide and dScan in this list. Only dScan, whose edit moved it past the
    // start date, may remain.
    EXPECT_EQ(idsOf(run(Poco::DateTime(2013, 1, 1)).getOthersDocuments()), std::set<std::string>{"dScan"});
}

TEST_F(IntegrationDocumentFeedsTest, FolderPathsOfNestingCyclesAndMissingParents) {
    GDocumentList folders;
    // Adds one folder record to the map. The single parent fields hold the last parent given,
    // while setParentFolder collects every pair, so a record looks like one filled from parent
    // links.
    auto folder = [&folders](const std::string& id, const std::string& title,
                             std::vector<std::pair<std::string, std::string>> parents) {
        GDocument f;
        f.setDocumentID(id);
        f.setDocumentTitle(title);
        f.setDocumentType("folder");
        for (const auto& [pid, ptitle] : parents) {
            f.setDocumentParentFolderID(pid);
            f.setDocumentParentFolder(ptitle);
            f.setParentFolder(pid, ptitle);
        }
        folders[id] = f;
    };
    folder("T", "Top", {});
    folder("H", "Mid", {{"T", "Top"}});
    folder("G", "Low", {{"H", "Mid"}});
    folder("L", "Leaf", {{"G", "Low"}});
    // These two name each other as parent. Walking up from A gives Ay, then Bee, and must stop on
    // meeting A again, hence the expected "Bee/Ay".
    folder("A", "Ay", {{"B", "Bee"}});
    folder("B", "Bee", {{"A", "Ay"}});
    // The expected path names this folder twice, "Self/Self", whereas the cycle of two names each
    // of its folders once.
    folder("S", "Self", {{"S", "Self"}});
    // No record has the id "gone"; its title is known only from this folder's own parent entry.
    // The expected "Gone/Orphan/Nested" therefore takes the title from the child.
    folder("M", "Orphan", {{"gone", "Gone"}});
    folder("N", "Nested", {{"M", "Orphan"}});

    struct Case {
        const char* name;
        std::vector<std::string> parents;
        std::string paths;
    };
    // Parents are listed as T, G in the case with two of them, but the result starts with the path
    // of G, because paths follow the sorted ids: "Top/Mid/Low" for G, then "Top" for T.
    const Case cases[] = {
        {"top level", {}, ""},
        {"in a top folder", {"T"}, "Top"},
        {"four deep", {"L"}, "Top/Mid/Low/Leaf"},
        {"two parents", {"T", "G"}, "Top/Mid/Low;Top"},
        {"parent not listed", {"zz"}, ""},
        {"folder cycle", {"A"}, "Bee/Ay"},
        {"own parent", {"S"}, "Self/Self"},
        {"grandparent not listed", {"N"}, "Gone/Orphan/Nested"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GDocument d;
        // The titles are left empty here, so the names in the expected paths have to come from the
        // folder records and not from the document.
        for (const auto& p : c.parents) d.setParentFolder(p, "");
        EXPECT_EQ(DownloadGdocItemsActivity::folderPathsOf(d, folders), c.paths);
    }
}

TEST_F(IntegrationDocumentFeedsTest, ServedFolderCycleAndMissingFolderGivePathsThatEnd) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::map<std::string, std::string> paths;
    };
    // In the first case dMinutes lies in Work, and the walk up meets Work, 2012, Reports and then
    // Work again, where it ends: "Reports/2012/Work". dBudget starts at Reports and gets the same
    // ring from another point.
    const Case cases[] = {
        {"Work inside 2012 inside Reports inside Work",
         [this] { standIn.setFolderParents("fWork", {"f2012"}); },
         {{"dMinutes", "Reports/2012/Work"}, {"dBudget", "2012/Work/Reports"}}},
        {"Reports not served",
         [this] {
             // Undoes the first case, since both cases work on the same standIn. Without it Work
             // would still lie inside 2012.
             standIn.setFolderParents("fWork", {});
             standIn.hideFolder("fReports");
         },
         {{"dMinutes", "Work"}, {"dBudget", ""}, {"dPlan", "2012"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const auto docs = all(run());
        for (const auto& [id, paths] : c.paths) EXPECT_EQ(docs.at(id).getParentFolders(), paths) << id;
    }
}

TEST_F(IntegrationDocumentFeedsTest, FailedPageEndsThatFeedKeepingEarlierPages) {
    // Page numbers count from zero: document page 2 is the third page, with start-index 2 * 2 + 1
    // = 5, and folder page 1 is the second. That leaves two document pages and one folder page.
    standIn.setFailPage(Feed::Documents, 2);
    standIn.setFailPage(Feed::Folders, 1);
    const auto activity = run();
    // Folders: page one only, so the listing is incomplete.
    EXPECT_FALSE(activity.isFolderListComplete());
    EXPECT_EQ(activity.getFolderList().size(), 2u);
    // Documents: pages one and two stay merged and are handed out.
    EXPECT_EQ(activity.documentCount(), 4u);
    EXPECT_EQ(all(activity).size(), 4u);
    // Every attempt of the failed pages was made, and the failure recorded.
    int failedDocumentPages = 0;
    for (const auto& r : standIn.requestsUnder(GoogleDocsStandIn::kDocumentFeedPath))
        if (r.path == GoogleDocsStandIn::kDocumentFeedPath && r.param("start-index") == "5") ++failedDocumentPages;
    EXPECT_EQ(failedDocumentPages, 2);
    EXPECT_NE(recordedError(), 0);
}

TEST_F(IntegrationDocumentFeedsTest, NextLinksBackToAPageOrToAnotherOriginEndPaging) {
    struct Case {
        const char* name;
        bool self;
        std::size_t documentRequests;
        bool complete;
    };
    // Not following is right, but the listing is then incomplete: it says so.
    const Case cases[] = {{"next link to itself", true, 1, false}, {"next link to another origin", false, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.clearRequests();
        // Clears the error of the round before, so that the check of recordedError() below speaks
        // for this case alone.
        HostServiceUsageParams::getInstance()->setErrorDetails(0, "");
        // The two switches are set to opposite values in every round, which also turns off the one
        // used by the previous case.
        standIn.setSelfNextLink(Feed::Documents, c.self);
        standIn.setForeignNextLink(Feed::Documents, !c.self);
        standIn.setSelfNextLink(Feed::Folders, c.self);
        standIn.setForeignNextLink(Feed::Folders, !c.self);
        const auto activity = run();
        // Requests under the document path include those of the folder feed, so these are
        // subtracted to leave the document pages alone.
        EXPECT_EQ(standIn.requestsUnder(GoogleDocsStandIn::kDocumentFeedPath).size() -
                      standIn.requestsUnder(GoogleDocsStandIn::kFolderFeedPath).size(),
                  c.documentRequests);
        EXPECT_EQ(activity.documentCount(), 2u);
        EXPECT_EQ(activity.isFolderListComplete(), c.complete);
        EXPECT_NE(recordedError(), 0);
        // Nothing went anywhere else.
        for (const auto& r : standIn.requests()) EXPECT_EQ(r.target.rfind(standIn.origin(), 0), 0u);
    }
}

// With the run's connections kept, a feed's next page is sent for while the
// page before is parsed. Paging keeps its rules: each page goes out once per
// attempt and none after the last; a cut or failing answer read ahead is that
// page's failed attempt, and its next turn asks again; a next link to another
// origin or back to a fetched page is not sent for, ahead or in turn.
TEST_F(IntegrationDocumentFeedsTest, NextPagesReadAheadFollowThePagingRules) {
    const std::size_t allDocuments = standIn.documents().size();
    struct Case {
        const char* name;
        std::function<void(GoogleDocsStandIn&)> arrange;
        // Requests per page, by start-index ("" for the first page).
        std::map<std::string, int> documentPages;
        std::map<std::string, int> folderPages;
        std::size_t documents;
        bool foldersComplete;
        bool errorRecorded;
        // The kept connection, one of its own for the pages sent ahead, and
        // one more after each cut answer (which closes its connection).
        std::size_t connects;
    };
    // Start-index counts from 1 and each page holds two items, so the nine pages begin at 1 (sent
    // without the parameter), 3, 5 and so on up to 17.
    const std::map<std::string, int> everyDocumentPage{{"", 1},   {"3", 1},  {"5", 1},  {"7", 1}, {"9", 1},
                                                       {"11", 1}, {"13", 1}, {"15", 1}, {"17", 1}};
    const std::map<std::string, int> everyFolderPage{{"", 1}, {"3", 1}};
    const Case cases[] = {
        {"every page once", [](GoogleDocsStandIn&) {}, everyDocumentPage, everyFolderPage, allDocuments, true, false,
         2},
        {"a cut page is asked for again",
         [](GoogleDocsStandIn& s) { s.setCutPage(Feed::Documents, 2); },
         {{"", 1}, {"3", 1}, {"5", 2}, {"7", 1}, {"9", 1}, {"11", 1}, {"13", 1}, {"15", 1}, {"17", 1}},
         everyFolderPage,
         allDocuments,
         true,
         false,
         3},
        {"cut last pages are asked for again",
         [](GoogleDocsStandIn& s) {
             // Counted from zero, page 7 begins at 2 * 7 + 1 = 15 and folder page 1 at 3. These
             // are the two entries expected twice, and the two cut answers raise the connection
             // limit from 2 to 4.
             s.setCutPage(Feed::Documents, 7);
             s.setCutPage(Feed::Folders, 1);
         },
         {{"", 1}, {"3", 1}, {"5", 1}, {"7", 1}, {"9", 1}, {"11", 1}, {"13", 1}, {"15", 2}, {"17", 1}},
         {{"", 1}, {"3", 2}},
         allDocuments,
         true,
         false,
         4},
        {"a failing page ends its feed",
         [](GoogleDocsStandIn& s) { s.setFailPage(Feed::Documents, 2); },
         {{"", 1}, {"3", 1}, {"5", 2}},
         everyFolderPage,
         4,
         true,
         true,
         2},
        {"a next link to another origin",
         [](GoogleDocsStandIn& s) { s.setForeignNextLink(Feed::Documents, true); },
         {{"", 1}},
         everyFolderPage,
         2,
         true,
         true,
         2},
        {"a next link back to the page",
         [](GoogleDocsStandIn& s) { s.setSelfNextLink(Feed::Folders, true); },
         everyDocumentPage,
         {{"", 1}},
         allDocuments,
         false,
         true,
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.clearRequests();
        HostServiceUsageParams::getInstance()->setErrorDetails(0, "");
        c.arrange(standIn);
        // The counter runs on across cases, so each case compares only the difference.
        const std::size_t connectsBefore = Kelvoda_Plugin_Gdocs::GdocsHttp::connections().connectsMade();
        {
            // The inner braces end the lifetime of kept before the requests are counted and before
            // the next case begins.
            Kelvoda_Plugin_Core::HttpConnections::Run kept(Kelvoda_Plugin_Gdocs::GdocsHttp::connections());
            const auto activity = run();
            EXPECT_EQ(activity.documentCount(), c.documents);
            EXPECT_EQ(activity.isFolderListComplete(), c.foldersComplete);
        }
        std::map<std::string, int> documentPages, folderPages;
        for (const auto& r : standIn.requests()) {
            // Nothing went anywhere else.
            EXPECT_EQ(r.target.rfind(standIn.origin(), 0), 0u) << r.target;
            // Whatever is not the folder feed counts as a document page, so an unexpected request
            // shows up as a difference in that map.
            ++(r.path == GoogleDocsStandIn::kFolderFeedPath ? folderPages : documentPages)[r.param("start-index")];
        }
        EXPECT_EQ(documentPages, c.documentPages);
        EXPECT_EQ(folderPages, c.folderPages);
        EXPECT_EQ(recordedError() != 0, c.errorRecorded);
        // An upper limit, not an exact number: a run that manages with fewer connections passes
        // too.
        EXPECT_LE(Kelvoda_Plugin_Gdocs::GdocsHttp::connections().connectsMade() - connectsBefore, c.connects);
        // The switches must be turned off again or they would shape the next case. A cut page
        // needs no reset, because it is expected to spoil a single answer: the last case wants
        // start-index 15 only once.
        standIn.setFailPage(Feed::Documents, -1);
        standIn.setForeignNextLink(Feed::Documents, false);
        standIn.setSelfNextLink(Feed::Folders, false);
    }
}

TEST_F(IntegrationDocumentFeedsTest, StopOrNoAttemptsFetchNothing) {
    HostServiceUsageParams::getInstance()->setBackupState(true);
    auto stopped = run();
    EXPECT_FALSE(stopped.isFolderListComplete());
    EXPECT_TRUE(all(stopped).empty());
    // Lifted before the second run, so that the missing attempts alone account for its empty
    // result.
    HostServiceUsageParams::getInstance()->setBackupState(false);
    HostServiceUsageParams::getInstance()->setRetryAttempts("0");
    auto none = run();
    EXPECT_TRUE(all(none).empty());
    // Checked once at the end, this covers both runs.
    EXPECT_TRUE(standIn.requests().empty());
}

}  // namespace

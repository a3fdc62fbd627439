// The document queries on a real item database made from the resource.
#include "GdocsTestSupport.h"
#include "plugins/googledocs/core/GdocsDbInterface.h"

#include <gtest/gtest.h>

namespace {

using namespace gdocs_test;
using Kelvoda_Plugin_Gdocs::GdocsDbInterface;

class GdocsDbInterfaceTest : public GdocsDriveTest {
protected:
    // The base set-up has to run first, because it assigns dbPath and copies the empty database
    // there; before that there is no path to connect to.
    void SetUp() override {
        GdocsDriveTest::SetUp();
        db.setConnectionString(dbPath);
    }
    void addRow(const std::string& id, const std::string& name, const std::string& derived,
                const std::string& container) {
        // The fourth argument is the derived file name, which the name generator has to avoid, and
        // the second date is the one getDocumentUpdatedById reads back. A failed ASSERT_TRUE
        // leaves only this helper, so the calling test still runs on.
        ASSERT_TRUE(db.createEntry(id, name, container, derived, container, id, container + "_ID",
                                   Poco::DateTime(2011, 1, 1), Poco::DateTime(2012, 3, 4, 5, 6, 7), "GdocDocument", "",
                                   "", "", ""));
    }
    GdocsDbInterface db;
};

TEST_F(GdocsDbInterfaceTest, ReadsAnswerTheRowOrEmptyAndTheUpdateBindsEveryValue) {
    // The apostrophes in the id and the name would end a quoted SQL literal early, so these reads
    // work only if values are bound rather than pasted in.
    addRow("d'1", "It's.doc", "It's.doc", "Work");
    EXPECT_EQ(db.getDocumentNameById("d'1"), "It's.doc");
    EXPECT_EQ(db.getDocumentUpdatedById("d'1"), db.convertToString(Poco::DateTime(2012, 3, 4, 5, 6, 7)));
    EXPECT_EQ(db.getDocumentDerivedContainerNameById("d'1"), "Work");
    // "d" is a mere prefix of the stored id, and the second value would match every row if pasted
    // into the statement. Both must count as no row, which is an empty answer and not a failure.
    for (const std::string missing : {"d", "' OR '1'='1"}) {
        EXPECT_EQ(db.getDocumentNameById(missing), "");
        EXPECT_EQ(db.getDocumentUpdatedById(missing), "");
        EXPECT_EQ(db.getDocumentDerivedContainerNameById(missing), "");
        EXPECT_FALSE(db.lastOperationFailed());
    }

    EXPECT_TRUE(db.updateDocumentContainer("d'1", "Work/\"Q\";Home", "Work/\"Q\";Home", "1/2/2013 4:05 AM"));
    EXPECT_EQ(column("ItemContainerName", "ItemID", "d'1"), std::vector<std::string>{"Work/\"Q\";Home"});
    EXPECT_EQ(db.getDocumentDerivedContainerNameById("d'1"), "Work/\"Q\";Home");
    EXPECT_EQ(db.getDocumentUpdatedById("d'1"), "1/2/2013 4:05 AM");
    // No row: nothing changes, the statement still ran.
    EXPECT_TRUE(db.updateDocumentContainer("nobody", "X", "X", "1/1/2013 1:00 AM"));
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(GdocsDbInterfaceTest, UnreadableDatabaseGivesEmptyAndRecordsTheError) {
    // SQLite can create a missing file but not a missing folder, so opening this path fails.
    db.setConnectionString(drive.product + "/Settings/missing-folder/none.db");
    EXPECT_EQ(db.getDocumentNameById("d1"), "");
    EXPECT_TRUE(db.lastOperationFailed());
    // The fixture released the record during set-up, so a non-zero code can only come from this
    // test.
    EXPECT_NE(recordedError(), 0);
    // An update that cannot run gives false, unlike the update above that ran and matched no row.
    EXPECT_FALSE(db.updateDocumentContainer("d1", "A", "A", "t"));
}

TEST_F(GdocsDbInterfaceTest, FileNamesAreUniqueAcrossTheWholeServiceFolder) {
    // Two documents of one title in two folders must not meet on the drive.
    EXPECT_EQ(db.generateServiceFileName("Report.doc", "a"), "Report.doc");
    addRow("a", "Report.doc", "Report.doc", "Work");
    EXPECT_EQ(db.generateServiceFileName("Report.doc", "b"), "Report(1).doc");
    addRow("b", "Report.doc", "Report(1).doc", "Home");
    // The comparison ignores case: Report.doc and Report(1).doc are both taken, so the next free
    // number is 2, while the result keeps the caller's capitals.
    EXPECT_EQ(db.generateServiceFileName("REPORT.DOC", "c"), "REPORT(2).DOC");
    // A document's own row does not block its name.
    EXPECT_EQ(db.generateServiceFileName("Report.doc", "a"), "Report.doc");
    // Names that would leave the folder or take the folder's own files.
    EXPECT_EQ(db.generateServiceFileName("..", "x"), "__");
    EXPECT_EQ(db.generateServiceFileName("a/../b.doc", "y"), "a_.._b.doc");
    // No row holds this name; it is numbered because the channel keeps its own Data.xml in the
    // same folder.
    EXPECT_EQ(db.generateServiceFileName("Data.xml", "z"), "Data(1).xml");

    // A name at the length limit keeps its number.
    std::string longTitle(300, 'x');
    // The wanted name has 300 + 4 = 304 characters and must be cut to at most 255.
    const std::string first = db.generateServiceFileName(longTitle + ".doc", "l1");
    EXPECT_LE(first.size(), 255u);
    addRow("l1", longTitle + ".doc", first, "Work");
    const std::string second = db.generateServiceFileName(longTitle + ".doc", "l2");
    EXPECT_NE(second, first);
    // The 7 characters of "(1).doc" leave room for at most 248 of the title, so the title must be
    // cut before the number is added. Cutting afterwards would lose the number and give the first
    // name again.
    EXPECT_NE(second.find("(1).doc"), std::string::npos);
    EXPECT_LE(second.size(), 255u);
}

}  // namespace

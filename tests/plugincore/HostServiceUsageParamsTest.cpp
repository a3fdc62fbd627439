/*
 * Exercises a record shared by the whole process, reached through getInstance() and set back to
 * its starting state by release(). One group of tests writes fields through the setters and reads
 * them back, using a helper that fills the record and another that checks its initial values. A
 * second group feeds text to the two keyword loaders and to the retry count parser. The last group
 * runs several threads against the same record to check sums, paired values and a stop flag. Since
 * the state outlives a single test, the fixture releases the record around each one.
 */
#include "plugincore/HostServiceUsageParams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {

// Releases on both sides of a test: before it, so that values left by other code in the process
// cannot be seen, and after it, so that nothing leaks into the next one.
class HostServiceUsageParamsTest : public ::testing::Test {
protected:
    void SetUp() override { HostServiceUsageParams::release(); }
    void TearDown() override { HostServiceUsageParams::release(); }
    // Looks the record up again on each call instead of caching the pointer, so a test may call
    // release() between two uses and still reach the current record.
    static HostServiceUsageParams& params() { return *HostServiceUsageParams::getInstance(); }
};

struct Token {
    const char* name;
    const char* value;
};

// The placeholder tokens a drive's folder names and dates are built from;
// written out here independently of the record's own list.
const std::vector<Token> kBuiltInTokens = {
    {"TidestorageKey", "A5C418C1-5A89-4461-BAD2-BAF8533FD3CE_Stratoharbor"},
    {"FacebookKey", "AE755D0D-5960-4132-9ED4-F0BA1494A9AC_Facebook"},
    {"FlickrKey", "D96D9CEA-5FFB-479d-A266-E5F8D8D2E516_Flickr"},
    {"GoogleDocsKey", "8E6D117A-F91C-4fc4-9A77-A0739981BCA0_GoogleDocs"},
    {"GmailKey", "D18C7A12-7F80-4d3f-9EE0-1F3953DC4790_Gmail"},
    {"PicasaKey", "1B862A5C-1BD5-4e14-85B5-8390869C402F_Picasa"},
    {"TwitterKey", "4B6B4104-CAC3-4c39-866A-0FC28A5AE76A_Twitter"},
    {"YouTubeKey", "9BDA67F2-CC8B-4b2f-BAF9-E6F09B8012D7_YouTube"},
    {"ImagesKey", "E8831181-2BEE-4ef6-B311-72E832B2F4FC_Photos"},
    {"ThumbnailKey", "26721A28-718C-4796-A52E-13C0E252F97C_Thumbnail"},
    {"ContactsKey", "FCC35BB5-2CC7-40b4-8413-EA5E81F721CF_Contacts"},
    {"ContactsGmailKey", "ECD09281-DC8C-4694-BD93-4D308932A191_ContactsGmail"},
    {"ResourcesKey", "16DC0EF4-CDCC-4265-A24B-25870C3C5539_Resources"},
    {"MessagesKey", "01045DAD-40DA-40be-A1B7-9E1A14698AE8_Messages"},
    {"InboxKey", "C438DF28-9C82-4706-9FAD-8968CC788F7F_Inbox"},
    {"OutboxKey", "A1B55707-076E-47f0-9711-2027E1C6AE15_Outbox"},
    {"VideosKey", "9150DB23-A13C-43be-8EE6-4FB08F6C7AAC_Videos"},
    {"WallMessagesKey", "E1D0803C-5D04-44e2-8D64-BD25258EDCE3_WallMessages"},
    {"Sun", "74C55755-285B-4efe-9863-4212D47FD617_Sun"},
    {"Mon", "47E95C66-3982-4723-A7F8-4A6005E569BD_Mon"},
    {"Tue", "B242BDA1-D5DF-409d-8FAC-91275A7C07F8_Tue"},
    {"Wed", "6551A634-24D5-4cc3-90C9-F251D80CBD50_Wed"},
    {"Thu", "2341D826-FFBF-4d78-8171-15BB9AB4DD57_Thu"},
    {"Fri", "3F60FB2A-8A4C-46b3-8C3A-772BE2C99DBC_Fri"},
    {"Sat", "63FEC6BE-CD15-438e-8ACF-662718CCC33A_Sat"},
    {"Jan", "9D5247C1-9B20-49ca-9896-717661E513D1_Jan"},
    {"Feb", "AEAD0AC2-E5C1-4df3-9AE6-A2B1535B33DA_Feb"},
    {"Mar", "2FCA9F0A-1892-4f7f-BFA2-46F4E99A92A7_Mar"},
    {"Apr", "C84BA6DF-03A6-4e1a-AD60-41BC24E22039_Apr"},
    {"May", "E8EE7568-C8F5-4401-9662-BCA09CDFABC0_May"},
    {"Jun", "1A7A033D-C762-45e2-B2BD-B5B3B1D7E283_Jun"},
    {"Jul", "FED5C18E-89A9-40ea-B15B-A907FF15B254_Jul"},
    {"Aug", "0556B1ED-4A3D-4d3e-BF25-69CF11833DDE_Aug"},
    {"Sep", "8398AB3B-EE14-4471-A161-381921294D83_Sep"},
    {"Oct", "E43821BC-64A3-4d27-B8A5-88F8A6BB1148_Oct"},
    {"Nov", "A76FF90A-D9BB-4ba3-B75C-EC551F1AA1ED_Nov"},
    {"Dec", "E54F0044-553F-406f-9A03-90057B436FF0_Dec"},
    {"AM", "7D5AB85A-DE11-45d8-A6BD-7EDBC7E0204B_AM"},
    {"PM", "F215BCC3-0F52-45e4-9FFE-6F85682FA988_PM"},
};

// Passes only for a record that looks unused. The output variables start with values that differ
// from the expected ones ("x", true, -7), so a getter that left its arguments untouched would fail
// here instead of passing by luck.
void expectInitialValues(HostServiceUsageParams& p) {
    std::string root = "x", cek = "x", mount = "x", errorText = "x";
    bool locked = true;
    int errorCode = -7;
    p.getParams(root, cek, locked, mount);
    p.getErrorDetails(errorCode, errorText);
    EXPECT_EQ(root, "");
    EXPECT_EQ(cek, "");
    EXPECT_FALSE(locked);
    EXPECT_EQ(mount, "");
    EXPECT_EQ(p.getWorkerNumber(), 0);
    EXPECT_FALSE(p.isBackupStopped());
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(errorText, "");
    // This flag starts as true, unlike the other two booleans, which start as false. Code that
    // adds a reset has to keep that difference.
    EXPECT_TRUE(p.isManuallyStopped());
    EXPECT_EQ(p.getServiceName(), "");
    EXPECT_EQ(p.getTotalCount(), 0.0);
    EXPECT_EQ(p.getTotalSize(), 0.0);
    // A name that was not loaded reads as an empty string. dirty() loads both PicasaKey and the
    // wide A, so these two lines also show that a release empties both keyword maps.
    EXPECT_EQ(p.getValue("PicasaKey"), "");
    EXPECT_EQ(p.getValueV2(L"A"), L"");
    EXPECT_EQ(p.getCulture(), "");
    EXPECT_EQ(p.getRetryAttempts(), 0);
    EXPECT_EQ(p.getPluginRoot(), "");
}

// Fills every field with a non-initial value.
void dirty(HostServiceUsageParams& p) {
    // Has to come before setErrorDetails(), because setParams() clears the last error. In the
    // reverse order the 153 and its text would be wiped and the error would be back at its initial
    // value.
    p.setParams("/m/Stratoharbor/Picasa", "cek", true, 1, "/m");
    p.setBackupState(true);
    // False is the changed value here, since the flag starts as true.
    p.setManuallyStopped(false);
    p.setErrorDetails(153, "153_Unable to create file.");
    p.setServiceName("Picasa");
    p.setTotalCount(4);
    p.setTotalSize(4096);
    p.setKeywords("en-US");
    p.setKeywordsV2(L"A=1||");
    p.setCulture("en-US");
    p.setRetryAttempts("3");
}

}  // namespace

TEST_F(HostServiceUsageParamsTest, GetInstanceCreatesOneRecordWithInitialValues) {
    HostServiceUsageParams* first = HostServiceUsageParams::getInstance();
    ASSERT_NE(first, nullptr);
    // Compares addresses: a second call must hand back the same object, not an equal copy.
    EXPECT_EQ(HostServiceUsageParams::getInstance(), first);
    expectInitialValues(*first);
}

TEST_F(HostServiceUsageParamsTest, ReleaseStartsTheNextBackupFromInitialValues) {
    dirty(params());
    HostServiceUsageParams::release();
    expectInitialValues(params());
}

TEST_F(HostServiceUsageParamsTest, ReleaseTwiceOrBeforeAnyRecordIsHarmless) {
    // SetUp() has already released, and no getInstance() call lies between, so both calls meet a
    // record that is already released.
    HostServiceUsageParams::release();
    HostServiceUsageParams::release();
    dirty(params());
    // The same pair again, this time after the record was filled: the first call has values to
    // clear and the second finds nothing left to do.
    HostServiceUsageParams::release();
    HostServiceUsageParams::release();
    expectInitialValues(params());
}

TEST_F(HostServiceUsageParamsTest, PointerHeldAcrossReleaseStaysUsable) {
    // The progress timer on the main thread may still hold the record while
    // the backup thread releases it.
    HostServiceUsageParams* held = HostServiceUsageParams::getInstance();
    // Reads and writes below go through the old pointer on purpose. They hold only if release()
    // leaves the object alive and resets what it contains.
    dirty(*held);
    HostServiceUsageParams::release();
    expectInitialValues(*held);
    held->setBackupState(true);
    EXPECT_TRUE(held->isBackupStopped());
}

TEST_F(HostServiceUsageParamsTest, SetParamsStoresFieldsAndClearsTheLastError) {
    // An error is stored first, so that the 0 and the empty text expected below can only come from
    // setParams() clearing it.
    params().setErrorDetails(511, "Unable to write file");
    params().setParams("/media/u/Drive/Stratoharbor/Picasa", "C3K", true, 1, "/media/u/Drive");

    std::string root, cek, mount, errorText = "x";
    bool locked = false;
    int errorCode = -1;
    params().getParams(root, cek, locked, mount);
    params().getErrorDetails(errorCode, errorText);
    EXPECT_EQ(root, "/media/u/Drive/Stratoharbor/Picasa");
    EXPECT_EQ(cek, "C3K");
    EXPECT_TRUE(locked);
    EXPECT_EQ(mount, "/media/u/Drive");
    EXPECT_EQ(params().getWorkerNumber(), 1);
    // The plugin root is the first argument of setParams(), the same text that getParams() returns
    // as root.
    EXPECT_EQ(params().getPluginRoot(), "/media/u/Drive/Stratoharbor/Picasa");
    EXPECT_EQ(errorCode, 0);
    EXPECT_EQ(errorText, "");
}

TEST_F(HostServiceUsageParamsTest, FlagsErrorAndTextFieldsRoundTrip) {
    params().setBackupState(true);
    EXPECT_TRUE(params().isBackupStopped());
    params().setBackupState(false);
    EXPECT_FALSE(params().isBackupStopped());

    params().setManuallyStopped(false);
    EXPECT_FALSE(params().isManuallyStopped());

    params().setErrorDetails(154, "154_Unable to create data file. full");
    int code = 0;
    std::string text;
    params().getErrorDetails(code, text);
    EXPECT_EQ(code, 154);
    EXPECT_EQ(text, "154_Unable to create data file. full");

    params().setServiceName("Twitter");
    params().setCulture("fr-FR");
    EXPECT_EQ(params().getServiceName(), "Twitter");
    EXPECT_EQ(params().getCulture(), "fr-FR");

    // Counts 2, then 2 + 1 = 3 by reading and setting, then 3 + 2 = 5 through addTotalCount(). The
    // size goes from 1.5e9 to 2.0e9. These are whole numbers that a double holds exactly, so
    // EXPECT_EQ needs no tolerance.
    params().setTotalCount(2);
    params().setTotalCount(params().getTotalCount() + 1);
    params().setTotalSize(1.5e9);
    params().addTotalSize(0.5e9);
    params().addTotalCount(2);
    EXPECT_EQ(params().getTotalCount(), 5.0);
    EXPECT_EQ(params().getTotalSize(), 2.0e9);
}

// The argument of setKeywords() has no effect on what is loaded. The third text tries to add A and
// Sunday and to replace PicasaKey; the first two must stay missing, and PicasaKey must keep its
// built-in value.
TEST_F(HostServiceUsageParamsTest, SetKeywordsLoadsExactlyTheBuiltInTokensWhateverTheArgument) {
    for (const std::string argument : {"en-US", "", "A=1||PicasaKey=mine||Sunday=x||"}) {
        SCOPED_TRACE(argument);
        // Empties the map for each argument. Without it, tokens loaded in the first round would
        // satisfy the checks of the later ones.
        HostServiceUsageParams::release();
        params().setKeywords(argument);
        for (const Token& token : kBuiltInTokens) {
            EXPECT_EQ(params().getValue(token.name), token.value) << token.name;
        }
        EXPECT_EQ(params().getValue("A"), "");
        EXPECT_EQ(params().getValue("Sunday"), "");
        // Lookup respects case: "Sun" is loaded, "sun" is not found.
        EXPECT_EQ(params().getValue("sun"), "");
        EXPECT_EQ(params().getValue(""), "");
    }
    // Guards the table in this test: a row lost here would otherwise just mean one check fewer in
    // the loop.
    EXPECT_EQ(kBuiltInTokens.size(), 39u);
}

// Compares the whole string, so the order of the tokens counts as well as their content. A new
// built-in token has to be added at the same position in kBuiltInTokens, and the two size checks
// follow from that.
TEST_F(HostServiceUsageParamsTest, BuiltInListIsThirtyNineTokensEachEndedBySeparator) {
    std::string expected;
    for (const Token& token : kBuiltInTokens) {
        expected += std::string(token.name) + "=" + token.value + "||";
    }
    EXPECT_EQ(HostServiceUsageParams::builtInKeywords(), expected);
}

TEST_F(HostServiceUsageParamsTest, SetKeywordsV2ParsesTokensUpToTheLastSeparator) {
    struct Case {
        const wchar_t* text;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> present;
        std::vector<const wchar_t*> absent;
    };
    // Only text in front of a "||" is parsed, so "A=1||B=2" yields A and drops B, and "A=1" yields
    // nothing. The first of two equal names wins, a token without "=" is skipped, and the split is
    // at the first "=", which makes "E=a=b||" give the value "a=b". An empty name is accepted as a
    // key.
    const std::vector<Case> cases = {
        {L"A=1||B=2", {{L"A", L"1"}}, {L"B"}},
        {L"A=1||A=2||", {{L"A", L"1"}}, {}},
        {L"K=||", {{L"K", L""}}, {}},
        {L"X||Y=3||", {{L"Y", L"3"}}, {L"X"}},
        {L"E=a=b||", {{L"E", L"a=b"}}, {}},
        {L"=v||", {{L"", L"v"}}, {}},
        {L"", {}, {L"A"}},
        {L"A=1", {}, {L"A"}},
        {L"D=\u00e9t\u00e9||", {{L"D", L"\u00e9t\u00e9"}}, {}},
    };
    for (const Case& c : cases) {
        // Needed between cases because several of them use A, and a value kept from one case would
        // spoil the next one's expectation.
        HostServiceUsageParams::release();
        params().setKeywordsV2(c.text);
        for (const auto& [name, value] : c.present) {
            EXPECT_EQ(params().getValueV2(name), value);
        }
        for (const wchar_t* name : c.absent) {
            // getValueV2() answers a missing name with an empty string, which is also what it
            // returns for a name stored with an empty value, such as K.
            EXPECT_EQ(params().getValueV2(name), L"");
        }
    }
}

// Loads Sun into both maps with different values. Each getter must return its own map's value, and
// PicasaKey, which setKeywords() loads, must not show up through getValueV2().
TEST_F(HostServiceUsageParamsTest, KeywordMapsAreSeparate) {
    params().setKeywords("");
    params().setKeywordsV2(L"Sun=Sunday||");
    EXPECT_EQ(params().getValue("Sun"), "74C55755-285B-4efe-9863-4212D47FD617_Sun");
    EXPECT_EQ(params().getValueV2(L"Sun"), L"Sunday");
    EXPECT_EQ(params().getValueV2(L"PicasaKey"), L"");
}

TEST_F(HostServiceUsageParamsTest, SetRetryAttemptsReadsTheLeadingInteger) {
    struct Case {
        const char* text;
        int expected;
    };
    // Leading white space is skipped, one sign is accepted, and reading stops at the first
    // character that is not a digit, so "12abc" gives 12. In "- 4" the space separates the sign
    // from the digit, which leaves no number and gives 0. Values out of range are held at INT_MAX
    // or INT_MIN.
    const std::vector<Case> cases = {
        {"3", 3},
        {"", 0},
        {"  7", 7},
        {"\t\n5 tries", 5},
        {"12abc", 12},
        {"abc", 0},
        {"-2", -2},
        {"+4", 4},
        {"- 4", 0},
        {"0", 0},
        {"99999999999999999999", INT_MAX},
        {"-99999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) {
        // Sets 9 first, so that a text without a number is seen to store 0 and not to leave the
        // earlier count in place.
        params().setRetryAttempts("9");
        params().setRetryAttempts(c.text);
        EXPECT_EQ(params().getRetryAttempts(), c.expected) << '"' << c.text << '"';
    }
}

// Adding must be one indivisible step inside the record. A caller that combined getTotalCount()
// with setTotalCount() could lose an addition made by another thread in between.
TEST_F(HostServiceUsageParamsTest, TotalsStayExactWhenSeveralThreadsAdd) {
    constexpr int kThreads = 4;
    constexpr int kAdds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kAdds; ++i) {
                HostServiceUsageParams::getInstance()->addTotalCount(1);
                HostServiceUsageParams::getInstance()->addTotalSize(8192);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 4 threads with 20000 additions give 80000, and 80000 * 8192 = 655360000 bytes. Both are far
    // below the limit up to which a double holds whole numbers exactly.
    EXPECT_EQ(params().getTotalCount(), double(kThreads * kAdds));
    EXPECT_EQ(params().getTotalSize(), double(kThreads) * kAdds * 8192);
}

// Two writers store different pairs while a reader fetches code and text in a single call. The
// record has to write and read both under one lock; otherwise 511 could be seen with the text of
// 153.
TEST_F(HostServiceUsageParamsTest, ErrorCodeAndTextStayPairedUnderConcurrentWriters) {
    constexpr int kWrites = 20000;
    std::atomic<bool> mismatch{false};
    std::thread writerA([] {
        for (int i = 0; i < kWrites; ++i) {
            HostServiceUsageParams::getInstance()->setErrorDetails(511, "Error 511: the channel failed");
        }
    });
    std::thread writerB([] {
        for (int i = 0; i < kWrites; ++i) {
            HostServiceUsageParams::getInstance()->setErrorDetails(153, "153_Unable to create file.");
        }
    });
    std::thread reader([&mismatch] {
        for (int i = 0; i < kWrites; ++i) {
            int code = 0;
            std::string text;
            HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
            // The pair of 0 and empty text is valid too, since the reader may run before either
            // writer has stored anything.
            const bool paired = (code == 0 && text.empty()) ||
                                (code == 511 && text == "Error 511: the channel failed") ||
                                (code == 153 && text == "153_Unable to create file.");
            if (!paired) {
                mismatch = true;
            }
        }
    });
    writerA.join();
    writerB.join();
    reader.join();
    EXPECT_FALSE(mismatch);
}

TEST_F(HostServiceUsageParamsTest, StopFlagSetOnOneThreadIsSeenByTheBackupLoop) {
    // Cleared before the thread starts, because the loop below ends only when it sees the flag
    // set.
    params().setBackupState(false);
    std::thread backup([] {
        // The loop of a backup: one unit of work per poll.
        while (!HostServiceUsageParams::getInstance()->isBackupStopped()) {
            HostServiceUsageParams::getInstance()->addTotalCount(1);
            std::this_thread::yield();
        }
    });
    // The stopper may run before the loop has done any work, so the total count can be anything
    // from 0 upwards and is not checked. If the flag did not become visible to the other thread,
    // backup.join() would not return.
    std::thread stopper([] { HostServiceUsageParams::getInstance()->setBackupState(true); });
    stopper.join();
    backup.join();
    EXPECT_TRUE(params().isBackupStopped());
}

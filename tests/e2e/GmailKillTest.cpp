// Kill and rerun for the Gmail plug-in: the e2e program is killed (SIGKILL)
// as the n-th file appears below the drive during a first backup, or an
// update run with new and changed items, of mail (real Dovecot) and
// contacts (HTTPS stand-in, untidy titles); a plain rerun
// must leave the drive as one uninterrupted run does: the same files with the
// same bytes, the same rows, no temporary file.
#include "KillSupport.h"

#include "DovecotServer.h"
#include "GmailStandIn.h"
#include "LoopbackTls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace e2e;

namespace {

const char* const kUser = "kill@example.com";
const char* const kPassword = "kill-Passw0rd";

class IntegrationGmailKill : public ::testing::Test {
protected:
    void SetUp() override {
        if (!DovecotServer::available()) GTEST_SKIP() << "needs root and dovecot";
        // A killed program leaves broken connections behind; with the signal ignored, a write to
        // one returns an error instead of ending the test process.
        std::signal(SIGPIPE, SIG_IGN);
        server.addUser(kUser, kPassword);
        server.start();
        server.createMailbox(kUser, "Work");
        // The é is given as its two UTF-8 bytes. The "t" after it is no hex digit, so the escape
        // ends there; a letter from a to f would be swallowed.
        server.createMailbox(kUser, "Proj\xC3\xA9t");
        // Eight messages in ten saves: 3 and 6 go to Work, the other six to INBOX, and 4 and 8
        // also to the third mailbox, so messages with two labels are among those interrupted. Each
        // body has its own letter, so mixed-up contents show in the comparison.
        for (int i = 1; i <= 8; ++i) {
            const std::string m = DovecotServer::message("Sender " + std::to_string(i) + " <s@example.com>", kUser,
                                                         "Mon, " + std::to_string(i) + " Jun 2020 09:00:00 +0000",
                                                         "Message " + std::to_string(i), std::string(6000, 'a' + i));
            server.save(kUser, i % 3 == 0 ? "Work" : "INBOX", m);
            if (i % 4 == 0) server.save(kUser, "Proj\xC3\xA9t", m);
        }
        // Longer than the 255 bytes that common file systems allow for one name, so the title has
        // to be shortened.
        const std::string longTitle(280, 'L');
        standIn.setAccount(kUser, kPassword, "DQAAAGmailKillToken0123456789");
        // Each title strains the naming of files in its own way: no extension, a picture extension
        // on a contact, a non-ASCII letter, excess length, and two equal titles of which only the
        // second has a picture.
        standIn.setContacts({
            {"http://g/base/t1", "No extension", "2020-01-02T03:04:05.000Z", "A", "B", "", "", "",
             GmailStandIn::pngBytes("t1"), ""},
            {"http://g/base/t2", "Upper.JPG", "2020-01-03T03:04:05.000Z", "", "", "", "", "",
             GmailStandIn::jpegBytes("t2"), ""},
            {"http://g/base/t3", "J\xC3\xBCrgen", "2020-01-04T03:04:05.000Z", "", "", "", "", "", "", ""},
            {"http://g/base/t4", longTitle, "2020-01-05T03:04:05.000Z", "", "", "", "", "", "", ""},
            {"http://g/base/t5", "Twin", "2020-01-06T03:04:05.000Z", "", "", "", "", "", "", ""},
            {"http://g/base/t6", "Twin", "2020-01-07T03:04:05.000Z", "", "", "", "", "", GmailStandIn::pngBytes("t6"),
             ""},
            // Titles that would name hidden cards and pictures.
            {"http://g/base/t8", "../../escape", "2020-01-08T03:04:05.000Z", "", "", "", "", "",
             GmailStandIn::jpegBytes("t8"), ""},
            {"http://g/base/t9", ".hidden", "2020-01-09T03:04:05.000Z", "", "", "", "", "",
             GmailStandIn::pngBytes("t9"), ""},
        });
        writeAll(work / "ca.pem", readAll(server.caFile()) + readAll(standIn.caFile()));
        const fs::path config = app.path() / "PlugIns/Gmail.bundle/Gmail_plugin_config.xml";
        ASSERT_TRUE(fs::exists(config));
        setPluginSetting(config, "plugin.autheticationUrl", standIn.signInUrl());
        setPluginSetting(config, "plugin.dataUrl", standIn.feedUrl());
        setPluginSetting(config, "plugin.caFile", (work / "ca.pem").string());
        setPluginSetting(config, "plugin.imapHost", "127.0.0.1");
        setPluginSetting(config, "plugin.imapPort", std::to_string(server.port()));
        setenv("STRATOHARBOR_E2E_TIMEOUT", "60", 1);
    }

    // Called for each run, so the file always matches that run's device password; without one the
    // "protected" line is left out.
    fs::path servicesFile(const std::string& devicePassword) {
        const fs::path services = work / "services.txt";
        std::string text;
        if (!devicePassword.empty()) text += "protected\t" + devicePassword + "\n";
        text += std::string("service\tGmail\t") + kUser + "\t" + kPassword + "\n";
        writeAll(services, text);
        return services;
    }

    // One run; with killAt > 0, SIGKILL as the killAt-th file appears.
    int runOn(const fs::path& drive, const std::string& devicePassword, int killAt = 0) {
        fs::create_directories(drive);
        auto kill = std::make_shared<KillSwitch>();
        std::unique_ptr<CreationWatcher> watcher;
        // The watcher is set up before the program starts, so that the first files it creates are
        // counted too. Its callback holds a share of the switch and keeps it alive.
        if (killAt > 0) {
            // Every file counts: item files, catalogue temporaries, databases alike.
            watcher = std::make_unique<CreationWatcher>(
                drive, killAt, [](const std::string&) { return true; }, [kill] { kill->now(); });
        }
        const pid_t pid =
            startProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), servicesFile(devicePassword).string()},
                         work / "e2e-output.txt");
        kill->child = pid;
        const int code = waitFor(pid);
        watcher.reset();
        lastOutput = readAll(work / "e2e-output.txt");
        // A point beyond the last file of the run would test nothing, so it is reported as a
        // failure here instead of passing unnoticed.
        if (killAt > 0 && !kill->done) ADD_FAILURE() << "the run ended before file " << killAt << ":\n" << lastOutput;
        return code;
    }

    void killAndRerun(const std::vector<int>& points, const std::string& devicePassword) {
        const fs::path reference = work / "reference";
        ASSERT_EQ(runOn(reference, devicePassword), 0) << lastOutput;
        const DriveState expected = stateOf(reference);
        ASSERT_FALSE(expected.files.empty());
        // front() is evaluated only when the assertion fails, so never on an empty list.
        ASSERT_TRUE(expected.temporaries.empty()) << expected.temporaries.front();
        EXPECT_EQ(hiddenNamesBelow(reference / "Stratoharbor"), "");
        // Entries can be matched with their files only where both are readable, so a protected
        // drive skips this check.
        if (devicePassword.empty()) {
            EXPECT_EQ(entriesWithoutTheirFile(reference / "Stratoharbor"), "");
        }
        // The checks in the loop are non-fatal, so one failing point does not hide the others; the
        // trace tells which point a message belongs to.
        for (int point : points) {
            SCOPED_TRACE("killed as file " + std::to_string(point) + " appeared");
            const fs::path drive = work / ("drive" + std::to_string(point));
            EXPECT_EQ(runOn(drive, devicePassword, point), -SIGKILL) << lastOutput;
            EXPECT_EQ(runOn(drive, devicePassword), 0) << lastOutput;
            EXPECT_EQ(differences(expected, stateOf(drive)), "");
            fs::remove_all(drive);
        }
    }

    DovecotServer server;
    GmailStandIn standIn;
    AppCopy app;
    TempDir workDir;
    // Copied from workDir, which must stay declared before it and owns the folder.
    fs::path work = workDir.path();
    std::string lastOutput;
};

// The points spread from the first files to late in the run. Each must lie below the number of
// files that a first run creates.
TEST_F(IntegrationGmailKill, RerunAfterAKillLeavesTheDriveAsOneUninterruptedRun) {
    killAndRerun({3, 6, 10, 15, 22, 30, 40}, "");
}

TEST_F(IntegrationGmailKill, RerunAfterAKilledUpdateRunLeavesTheDriveAsOneUninterruptedRun) {
    const std::vector<int> points = {1, 3, 6};
    const fs::path reference = work / "reference";
    ASSERT_EQ(runOn(reference, ""), 0) << lastOutput;
    // Every drive gets its first run before the servers change, because they hold only one state
    // at a time. The points name the drives and must differ: a repeated one would meet a drive
    // that is already updated.
    for (int point : points) ASSERT_EQ(runOn(work / ("drive" + std::to_string(point)), ""), 0) << lastOutput;

    // The update: new mail in two labels, a changed contact (its card is
    // rewritten) and a new one.
    for (int i = 1; i <= 3; ++i) {
        // The letters l, m and n do not occur as bodies in the first batch, which uses b to i.
        const std::string m = DovecotServer::message("Later " + std::to_string(i) + " <l@example.com>", kUser,
                                                     "Mon, " + std::to_string(14 + i) + " Jun 2020 09:00:00 +0000",
                                                     "Later " + std::to_string(i), std::string(6000, 'k' + i));
        server.save(kUser, i == 2 ? "Work" : "INBOX", m);
    }
    // The call hands over the whole list, so unchanged contacts are repeated with their old dates.
    // Only t1, with a later date and one more field, and the new t7 differ.
    standIn.setContacts({
        {"http://g/base/t1", "No extension", "2020-03-02T03:04:05.000Z", "A", "B", "", "", "changed",
         GmailStandIn::pngBytes("t1"), ""},
        {"http://g/base/t2", "Upper.JPG", "2020-01-03T03:04:05.000Z", "", "", "", "", "", GmailStandIn::jpegBytes("t2"),
         ""},
        {"http://g/base/t3", "J\xC3\xBCrgen", "2020-01-04T03:04:05.000Z", "", "", "", "", "", "", ""},
        {"http://g/base/t4", std::string(280, 'L'), "2020-01-05T03:04:05.000Z", "", "", "", "", "", "", ""},
        {"http://g/base/t5", "Twin", "2020-01-06T03:04:05.000Z", "", "", "", "", "", "", ""},
        {"http://g/base/t6", "Twin", "2020-01-07T03:04:05.000Z", "", "", "", "", "", GmailStandIn::pngBytes("t6"), ""},
        {"http://g/base/t7", "Newcomer", "2020-03-03T03:04:05.000Z", "", "", "", "", "", "", ""},
        {"http://g/base/t8", "../../escape", "2020-01-08T03:04:05.000Z", "", "", "", "", "",
         GmailStandIn::jpegBytes("t8"), ""},
        {"http://g/base/t9", ".hidden", "2020-01-09T03:04:05.000Z", "", "", "", "", "", GmailStandIn::pngBytes("t9"),
         ""},
    });
    // The reference takes the same two steps as the other drives, a first run and then an update,
    // but without a kill; its state is recorded only after the second.
    ASSERT_EQ(runOn(reference, ""), 0) << lastOutput;
    const DriveState expected = stateOf(reference);
    ASSERT_TRUE(expected.temporaries.empty()) << expected.temporaries.front();
    for (int point : points) {
        SCOPED_TRACE("update run killed as file " + std::to_string(point) + " appeared");
        const fs::path drive = work / ("drive" + std::to_string(point));
        EXPECT_EQ(runOn(drive, "", point), -SIGKILL) << lastOutput;
        EXPECT_EQ(runOn(drive, ""), 0) << lastOutput;
        EXPECT_EQ(differences(expected, stateOf(drive)), "");
    }
}

// On a protected drive the comparison covers the stored, encoded files, so the rerun must arrive
// at the same names and bytes as the reference under the same password.
TEST_F(IntegrationGmailKill, RerunAfterAKillOnAProtectedDrive) { killAndRerun({5, 14, 27}, "drive password 1"); }

}  // namespace

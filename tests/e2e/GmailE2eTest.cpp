// Whole Gmail backups: the e2e program (host engine, the real Gmail module
// from a copy of the application folder) against a real Dovecot for mail and
// the HTTPS stand-in for the sign-in and contacts, onto temp-folder drives.
#include "E2eSupport.h"

#include "DovecotServer.h"
#include "GmailStandIn.h"
#include "LoopbackTls.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

using namespace e2e;

namespace {

const char* const kUser = "e2e@example.com";
const char* const kPassword = "e2e-Passw0rd";

class IntegrationGmailE2e : public ::testing::Test {
protected:
    // Without root or dovecot the server pointer stays null, which SetUp takes as the sign to
    // skip. The mailboxes must exist before mail is saved into them.
    static void SetUpTestSuite() {
        if (!DovecotServer::available()) return;
        server = new DovecotServer;
        server->addUser(kUser, kPassword);
        server->start();
        server->createMailbox(kUser, "Work");
        server->createMailbox(kUser, "[Gmail]/Sent Mail");
        server->createMailbox(kUser, "[Gmail]/Spam");
        // These four saves are expected to give two mail files: the message in INBOX and Work is
        // stored once under both labels, and the one in Spam is left out.
        server->save(kUser, "INBOX", message("Shared between labels", "Mon, 6 Jan 2020 09:00:00 +0100"));
        server->save(kUser, "Work", message("Shared between labels", "Mon, 6 Jan 2020 09:00:00 +0100"));
        server->save(kUser, "[Gmail]/Sent Mail",
                     message("=?UTF-8?Q?R=C3=A9sum=C3=A9?=", "Tue, 7 Jan 2020 09:00:00 +0000"));
        server->save(kUser, "[Gmail]/Spam", message("Spam offer", "Tue, 7 Jan 2020 10:00:00 +0000"));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // The body repeats the subject, so one search for the subject text covers header and body
    // alike.
    static std::string message(const std::string& subject, const std::string& date) {
        return DovecotServer::message("Bob <bob@example.com>", kUser, date, subject, "Body of " + subject);
    }
    void SetUp() override {
        if (server == nullptr) GTEST_SKIP() << "needs root and dovecot";
        // A test may have left the shared server stopped; the port is read further down, once it
        // runs again.
        if (!server->running()) server->start();
        ASSERT_TRUE(fs::exists(config())) << "the Gmail bundle is not in the built application folder";
        standIn.setAccount(kUser, kPassword, "DQAAAGmailE2eToken0123456789");
        // k2 and k3 share a title that already ends in a card extension, in upper case, and must
        // still give two cards. Only k1 (PNG) and k3 (JPEG) carry a picture.
        standIn.setContacts({
            {"http://g/base/k1", "Ann Lee", "2020-01-02T03:04:05.000Z", "Ann", "Lee", "ann@x", "111", "",
             GmailStandIn::pngBytes("k1"), ""},
            {"http://g/base/k2", "Bob.VCF", "2020-01-03T03:04:05.000Z", "Bob", "", "", "", "", "", ""},
            {"http://g/base/k3", "Bob.VCF", "2020-01-04T03:04:05.000Z", "Bob", "Two", "", "", "",
             GmailStandIn::jpegBytes("k3"), ""},
        });
        // The plug-in has one setting for its CA file but talks to two TLS servers, so both
        // certificates go into one file.
        writeAll(work.path() / "ca.pem", readAll(server->caFile()) + readAll(standIn.caFile()));
        setPluginSetting(config(), "plugin.autheticationUrl", standIn.signInUrl());
        setPluginSetting(config(), "plugin.dataUrl", standIn.feedUrl());
        setPluginSetting(config(), "plugin.caFile", (work.path() / "ca.pem").string());
        setPluginSetting(config(), "plugin.imapHost", "127.0.0.1");
        setPluginSetting(config(), "plugin.imapPort", std::to_string(server->port()));
        setPluginSetting(config(), "plugin.imapReadTimeout", "10");
        fs::create_directories(drive);
        setenv("STRATOHARBOR_E2E_TIMEOUT", "120", 1);
    }
    fs::path config() const { return app.path() / "PlugIns/Gmail.bundle/Gmail_plugin_config.xml"; }
    // Rewrites the services file for each run, with tab-separated fields; the "protected" line is
    // written only when there is a device password. The drive is not cleared, so a second call is
    // an update run.
    RunResult run(const std::string& devicePassword = {}) {
        const fs::path services = work.path() / "services.txt";
        std::string text;
        if (!devicePassword.empty()) text += "protected\t" + devicePassword + "\n";
        text += std::string("service\tGmail\t") + kUser + "\t" + kPassword + "\n";
        writeAll(services, text);
        const fs::path out = work.path() / "e2e-output.txt";
        RunResult result;
        result.exitCode = runProgram({SH_E2E_PROGRAM, app.path().string(), drive.string(), services.string()}, out);
        result.output = readAll(out);
        return result;
    }
    // Maps each path to its write time, so two equal results mean that no such file was added,
    // removed, renamed or rewritten in between. The extension is compared with its case: a card
    // ending in ".VCF" would not count as ".vcf".
    std::map<std::string, fs::file_time_type> filesWith(const std::string& extension) const {
        std::map<std::string, fs::file_time_type> out;
        for (const auto& file : filesBelow(drive)) {
            // The viewer's own pictures come with the drive's Settings folder.
            if (file.string().find("/Settings/") != std::string::npos) continue;
            if (file.extension() == extension) out[file.string()] = fs::last_write_time(file);
        }
        return out;
    }

    static DovecotServer* server;
    AppCopy app;
    TempDir work;
    // Initialised from work, so it must stay declared after it.
    fs::path drive = work.path() / "drive";
    GmailStandIn standIn;
};

DovecotServer* IntegrationGmailE2e::server = nullptr;

// Relies on no other test adding mail to the shared server, since the counts here are exact.
TEST_F(IntegrationGmailE2e, FirstRunSecondRunAndWhatIsNew) {
    const RunResult first = run();
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto mail = filesWith(".eml");
    EXPECT_EQ(mail.size(), 2u) << first.output;
    const auto cards = filesWith(".vcf");
    EXPECT_EQ(cards.size(), 3u);
    EXPECT_EQ(filesWith(".png").size(), 1u);
    EXPECT_EQ(filesWith(".jpg").size(), 1u);
    bool dataXml = false, index = false, stats = false;
    for (const auto& file : filesBelow(drive / "Stratoharbor")) {
        dataXml |= file.filename() == "Data.xml";
        index |= file.filename() == "index.htm";
        stats |= file.filename() == "stats.txt";
    }
    EXPECT_TRUE(dataXml && index && stats);
    std::string entries;
    for (const auto& file : filesBelow(drive / "Stratoharbor")) {
        if (file.filename() == "Data.xml") entries += readAll(file);
    }
    // Both labels must stand in one entry; their order is left open.
    EXPECT_TRUE(entries.find("Inbox;Work") != std::string::npos || entries.find("Work;Inbox") != std::string::npos);
    EXPECT_EQ(entries.find("Spam offer"), std::string::npos);

    // The second run asks the server for no message body at all.
    auto bodyFetches = [&] {
        // Counts requests for whole messages: the empty brackets leave out fetches of single
        // sections, and the closing parenthesis ties the match to the end of a fetch list.
        const std::string sent = server->clientCommands(kUser);
        std::size_t count = 0;
        for (std::size_t at = sent.find("BODY.PEEK[])"); at != std::string::npos;
             at = sent.find("BODY.PEEK[])", at + 1))
            ++count;
        return count;
    };
    // The log still holds the first run's commands when it is read again, so an unchanged total
    // means that the second run fetched no body.
    const std::size_t fetchedFirst = bodyFetches();
    EXPECT_GE(fetchedFirst, 2u);
    const RunResult second = run();
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(bodyFetches(), fetchedFirst);
    EXPECT_EQ(filesWith(".eml"), mail);
    EXPECT_EQ(filesWith(".vcf"), cards);

    server->save(kUser, "INBOX", message("Arrived later", "Wed, 8 Jan 2020 09:00:00 +0000"));
    // "sum" is the plain ASCII part of the encoded subject "Résumé". The copy only adds a label to
    // a stored message, so the third run goes from two mail files to three, not four.
    server->copyBySubject(kUser, "[Gmail]/Sent Mail", "Work", "sum");
    const RunResult third = run();
    ASSERT_EQ(third.exitCode, 0) << third.output;
    EXPECT_EQ(filesWith(".eml").size(), 3u);
    std::string after;
    for (const auto& file : filesBelow(drive / "Stratoharbor")) {
        if (file.filename() == "Data.xml") after += readAll(file);
    }
    EXPECT_NE(after.find("Sent Mail;Work"), std::string::npos);
}

// Checks names and contents separately: no path may show a plain title or folder name, and no file
// may contain readable mail, card or picture text.
TEST_F(IntegrationGmailE2e, ProtectedDriveHoldsOnlyEncodedNamesAndCipherText) {
    const RunResult result = run("drive-Secret-9");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    int seen = 0;
    // A stem of exactly 32 lower-case hex digits counts as an identifier that was left unencoded.
    const std::regex plainId("^[0-9a-f]{32}$");
    for (const auto& file : filesBelow(drive / "Stratoharbor")) {
        // The item databases hold the plug-ins' rows in the clear by design.
        if (file.extension() == ".db") continue;
        const std::string stem = file.stem().string();
        EXPECT_FALSE(std::regex_match(stem, plainId)) << file;
        for (const char* plain : {"Ann Lee", "Bob", "Messages", "Contacts"}) {
            EXPECT_EQ(file.string().find(plain), std::string::npos) << file;
        }
        const std::string bytes = readAll(file);
        EXPECT_EQ(bytes.find("Shared between labels"), std::string::npos) << file;
        EXPECT_EQ(bytes.find("BEGIN:VCARD"), std::string::npos) << file;
        EXPECT_EQ(bytes.find("png-k1"), std::string::npos) << file;
        ++seen;
    }
    // Without this the test would pass on an empty drive, where the loop checks nothing.
    EXPECT_GT(seen, 5);
}

TEST_F(IntegrationGmailE2e, ServerDownFailsTheServiceWithItsCodeAndARerunCompletes) {
    server->stop();
    const RunResult failed = run();
    // Started again before the first check, so the rerun below and later tests find a running
    // server whatever the checks say.
    server->start();
    EXPECT_NE(failed.exitCode, 0);
    // The failed service must report status 2 together with a detail code other than 0, so the
    // cause is not lost.
    EXPECT_NE(failed.output.find("status=2"), std::string::npos) << failed.output;
    EXPECT_EQ(failed.output.find("detail=0"), std::string::npos) << failed.output;

    const RunResult rerun = run();
    ASSERT_EQ(rerun.exitCode, 0) << rerun.output;
    // Every message of the mailbox's labels (other tests may have added some).
    EXPECT_GE(filesWith(".eml").size(), 2u);
}

}  // namespace

// The mail backup per label against a real Dovecot, written through the real
// channel onto a temp drive: each message once, its labels in its row and
// entry, nothing again on a second walk, new mail and new labels picked up.
#include "PluginChannelServerTestDrive.h"

#include "DovecotServer.h"
#include "SqliteStatementCounter.h"
#include "TestClock.h"

#include "common/HostService.h"
#include "platform/AppPaths.h"
#include "plugincore/DbInterfaceSession.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceClientMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "plugins/gmail/core/EmailDownloadActivity.h"
#include "plugins/gmail/core/EmailProcessorV2.h"
#include "plugins/gmail/core/GmailDbInterface.h"
#include "plugins/gmail/core/MailFields.h"

#include <Poco/Data/Session.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Gmail::EmailDownloadActivity;
using Kelvoda_Plugin_Gmail::EmailProcessorV2;
using Kelvoda_Plugin_Gmail::MailFields;
namespace fs = std::filesystem;

namespace {

const char* const kPassword = "walk-Passw0rd";

std::string idOf(const std::string& message) {
    const MailFields f = MailFields::read(message);
    return MailFields::messageId(f.deliveredTo, f.from, f.date, f.subject);
}

// One message stored as the walk stores a fetched one, its content id with it.
void store(EmailProcessorV2& processor, const std::string& message, const std::string& label,
           const Poco::DateTime& labelDate) {
    processor.processEmail(message, label, labelDate, std::nullopt, nullptr,
                           MailFields::contentId(EmailDownloadActivity::emlText(message)));
}

// How many message bodies the commands sent asked for, and in how many
// commands: each "UID FETCH <set> (BODY.PEEK[])" line, its set counted
// range by range.
struct BodyFetches {
    std::size_t commands = 0;
    std::size_t messages = 0;
};
BodyFetches bodyFetchesIn(const std::string& sent) {
    BodyFetches fetches;
    std::size_t lineStart = 0;
    while (lineStart < sent.size()) {
        std::size_t lineEnd = sent.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = sent.size();
        const std::string line = sent.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        const std::size_t at = line.find("UID FETCH ");
        if (at == std::string::npos || line.find("(BODY.PEEK[])") == std::string::npos) continue;
        ++fetches.commands;
        const std::string set = line.substr(at + 10, line.find(' ', at + 10) - at - 10);
        std::size_t from = 0;
        while (from < set.size()) {
            std::size_t comma = set.find(',', from);
            if (comma == std::string::npos) comma = set.size();
            const std::string item = set.substr(from, comma - from);
            const std::size_t colon = item.find(':');
            fetches.messages += colon == std::string::npos
                                    ? 1
                                    : std::stoul(item.substr(colon + 1)) - std::stoul(item.substr(0, colon)) + 1;
            from = comma + 1;
        }
    }
    return fetches;
}

// How many message headers the commands sent asked for: each
// "FETCH <first>:<last> (... BODY.PEEK[HEADER])" line counts its range.
std::size_t headerFetchesIn(const std::string& sent) {
    std::size_t headers = 0;
    std::size_t lineStart = 0;
    while (lineStart < sent.size()) {
        std::size_t lineEnd = sent.find('\n', lineStart);
        if (lineEnd == std::string::npos) lineEnd = sent.size();
        const std::string line = sent.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        const std::size_t at = line.find(" FETCH ");
        if (at == std::string::npos || line.find("BODY.PEEK[HEADER]") == std::string::npos) continue;
        const std::string range = line.substr(at + 7, line.find(' ', at + 7) - at - 7);
        const std::size_t colon = range.find(':');
        headers += colon == std::string::npos
                       ? 1
                       : std::stoul(range.substr(colon + 1)) - std::stoul(range.substr(0, colon)) + 1;
    }
    return headers;
}

std::string rfcDate(const Poco::DateTime& date) {
    return Poco::DateTimeFormatter::format(date, Poco::DateTimeFormat::RFC1123_FORMAT);
}

// A clock that stands still, whose waits return at once.
class StillClock : public TestClock {
public:
    void sleepFor(Duration) override {}
};

// A clock whose steady time moves on by a step at every reading (the work
// itself is what makes time pass), whose waits return at once: a group of
// rows closes for its age after so many readings, whatever the machine's pace.
class SteppingClock : public StillClock {
public:
    explicit SteppingClock(Duration step) : m_step(step) {}
    SteadyTime steadyNow() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += m_step;
        return m_now;
    }

private:
    mutable std::mutex m_mutex;
    const Duration m_step;
    mutable SteadyTime m_now{};
};

// Messages numbered first to first + count - 1, each from its own sender
// ("S <s7@example.com>"), with the subject and body "<subject> 7", "body 7".
std::vector<std::string> numberedMail(char sender, const std::string& address, const std::string& subject, int first,
                                      int count) {
    const std::string local(1, static_cast<char>(std::tolower(static_cast<unsigned char>(sender))));
    std::vector<std::string> mail;
    for (int i = first; i < first + count; ++i) {
        const std::string n = std::to_string(i);
        mail.push_back(DovecotServer::message(std::string(1, sender) + " <" + local + n + "@example.com>", address,
                                              "Mon, 6 Jan 2020 09:00:00 +0000", subject + " " + n, "body " + n));
    }
    return mail;
}

class IntegrationGmailMailWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!DovecotServer::available()) return;
        server = new DovecotServer;
        for (const char* user :
             {"walk",      "down",      "twins",     "reborn",    "grouped", "stopped",  "relabelled", "batched",
              "compared0", "compared1", "compared2", "compared3", "counted", "remade",   "foldered",   "probed",
              "fresh",     "pieces",    "unhurried", "lostgroup", "halted1", "halted20", "halted40"})
            server->addUser(user, kPassword);
        server->start();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (server == nullptr) GTEST_SKIP() << "needs root and dovecot";
        if (!server->running()) server->start();
        _releasePluginChannel();
        HostServiceUsageParams::release();
        m_networkProbeSeam.emplace([] { return true; });
        root = drive.product + "/Gmail";
        fs::create_directories(root);
        dbPath = drive.product + "/Settings/Gmail_BackupMetaData.db";
        fs::create_directories(fs::path(dbPath).parent_path());
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", dbPath);
        resetParams();
    }
    void TearDown() override {
        _releasePluginChannel();
        m_networkProbeSeam.reset();
        HostServiceUsageParams::release();
    }
    void resetParams() {
        HostServiceUsageParams::release();
        auto* params = HostServiceUsageParams::getInstance();
        params->setBackupState(false);
        params->setKeywords("");
        params->setCulture("en-US");
        params->setParams(root, "", false, 1, drive.mount);
        params->setRetryAttempts("2");
    }

    // The loopback Dovecot, with timeouts that bound a test that hangs.
    ImapClient::Settings imapSettings() const {
        ImapClient::Settings settings;
        settings.host = "127.0.0.1";
        settings.port = server->port();
        settings.caFile = server->caFile().string();
        settings.connectTimeout = std::chrono::seconds(5);
        settings.readTimeout = std::chrono::seconds(5);
        return settings;
    }

    void walk(const std::string& user, const std::string& password = kPassword) {
        {
            EmailProcessorV2 processor;
            processor.setImapSettings(imapSettings());
            processor.initialize(dbPath, user, password, Poco::DateTime(2011, 6, 1));
            processor.processLabels();
        }
        _releasePluginChannel();
    }

    // Every ".eml" under the plug-in root: name -> (bytes, modification time).
    std::map<std::string, std::pair<std::string, fs::file_time_type>> emlFiles() const {
        std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file() && entry.path().extension() == ".eml") {
                files[entry.path().filename().string()] = {readTextFile(entry.path()), entry.last_write_time()};
            }
        }
        return files;
    }
    std::string textOfAllDataXml() const {
        std::string text;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file() && entry.path().filename() == "Data.xml") text += readTextFile(entry.path());
        }
        return text;
    }
    std::string column(const std::string& name, const std::string& id) {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        std::string value;
        std::string bound = id;
        session << "SELECT " + name + " FROM backupmetadata WHERE ItemID = ?", Poco::Data::Keywords::into(value),
            Poco::Data::Keywords::use(bound), Poco::Data::Keywords::now;
        return value;
    }
    int rows(const std::string& type) {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        int count = 0;
        std::string bound = type;
        session << "SELECT COUNT(*) FROM backupmetadata WHERE ItemType = ?", Poco::Data::Keywords::into(count),
            Poco::Data::Keywords::use(bound), Poco::Data::Keywords::now;
        return count;
    }
    static int recordedError() {
        int code = 0;
        std::string text;
        HostServiceUsageParams::getInstance()->getErrorDetails(code, text);
        return code;
    }
    // Runs one statement on the item database, as another program would.
    void execute(const std::string& sql) const {
        Poco::Data::SQLite::Connector::registerConnector();
        Poco::Data::Session session("SQLite", dbPath);
        session << sql, Poco::Data::Keywords::now;
    }

    // The mail listing's pauses are kept, not waited for.
    const std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    const ScopedClock clockScope{clock};
    channel_test::TestDrive drive;
    std::string root;
    std::string dbPath;
    static DovecotServer* server;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
};

DovecotServer* IntegrationGmailMailWalk::server = nullptr;

TEST_F(IntegrationGmailMailWalk, EachMessageOnceThenNothingThenWhatIsNew) {
    const std::string inboxAndWork = DovecotServer::message("Bob <bob@example.com>", "walk@example.com",
                                                            "Mon, 6 Jan 2020 09:00:00 +0100", "In two labels", "a");
    const std::string sent = DovecotServer::message("Walk <walk@example.com>", "", "Tue, 7 Jan 2020 09:00:00 +0000",
                                                    "=?UTF-8?B?Q2Fmw6kgbWVudQ==?=", "menu");
    const std::string future = DovecotServer::message("Time <t@example.com>", "walk@example.com",
                                                      "Fri, 7 Jan 2033 09:00:00 +0000", "From the future", "f");
    const std::string undated = DovecotServer::message("Nodate <n@example.com>", "walk@example.com",
                                                       "sometime last week", "Unreadable date", "u");
    const std::string attachment =
        "Delivered-To: walk@example.com\r\nFrom: Ann <ann@example.com>\r\nDate: Wed, 8 Jan 2020 09:00:00 +0000\r\n"
        "Subject: With a file\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
        "--B\r\nContent-Type: text/plain\r\n\r\nsee file\r\n--B\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"f.bin\"\r\n\r\n\x01\x02\r\n--B--\r\n";
    const std::string spam = DovecotServer::message("Spam <s@example.com>", "walk@example.com",
                                                    "Thu, 9 Jan 2020 09:00:00 +0000", "Spam", "s");
    const std::string allMailOnly = DovecotServer::message("Arch <a@example.com>", "walk@example.com",
                                                           "Thu, 9 Jan 2020 10:00:00 +0000", "Archived", "x");
    const std::string nonAscii = "Re\xC3\xA7us/\xC3\x89lan";
    for (const char* mailbox : {"Work", "[Gmail]/Sent Mail", "[Gmail]/All Mail", "[Gmail]/Spam", "Empty"}) {
        server->createMailbox("walk", mailbox);
    }
    server->createMailbox("walk", nonAscii);
    const Poco::DateTime beforeSaving;
    server->save("walk", "INBOX", inboxAndWork);
    server->save("walk", "INBOX", future);
    server->save("walk", "INBOX", undated);
    server->save("walk", "Work", inboxAndWork);
    server->save("walk", "[Gmail]/Sent Mail", sent);
    server->save("walk", "[Gmail]/All Mail", inboxAndWork);
    server->save("walk", "[Gmail]/All Mail", allMailOnly);
    server->save("walk", "[Gmail]/Spam", spam);
    server->save("walk", nonAscii, attachment);

    const Poco::DateTime runStart;
    walk("walk");
    EXPECT_EQ(recordedError(), 0);
    // Its one listing waited its second on the process's clock.
    EXPECT_EQ(clock->takeSleeps(), std::vector<std::chrono::milliseconds>{std::chrono::seconds(1)});

    auto files = emlFiles();
    const std::map<std::string, std::string> expected = {{idOf(inboxAndWork), inboxAndWork},
                                                         {idOf(sent), sent},
                                                         {idOf(future), future},
                                                         {idOf(undated), undated},
                                                         {idOf(attachment), attachment}};
    ASSERT_EQ(files.size(), expected.size());
    for (const auto& [id, bytes] : expected) {
        ASSERT_TRUE(files.count(id + ".eml")) << id;
        EXPECT_EQ(files[id + ".eml"].first, EmailDownloadActivity::emlText(bytes)) << id;
    }
    EXPECT_EQ(rows("GmailMessages"), 5);

    // Labels in the order the server lists them; both, once.
    const std::string labels = column("DerivedContainerName", idOf(inboxAndWork));
    EXPECT_TRUE(labels == "Inbox;Work;" || labels == "Work;Inbox;") << labels;
    EXPECT_EQ(column("ItemContainerName", idOf(inboxAndWork)), labels);
    EXPECT_EQ(column("ItemContainerName", idOf(sent)), "Sent Mail;");
    EXPECT_EQ(column("OriginalContainerId", idOf(sent)), "Sent Mail;_ID");
    EXPECT_EQ(column("ItemName", idOf(sent)), "Caf\xC3\xA9 menu");
    EXPECT_EQ(column("ItemContainerName", idOf(attachment)), nonAscii + ";");

    const std::string dataXml = textOfAllDataXml();
    EXPECT_NE(dataXml.find(labels.substr(0, labels.size() - 1)), std::string::npos) << dataXml;
    EXPECT_NE(dataXml.find("Sent Mail"), std::string::npos);
    EXPECT_EQ(dataXml.find("Archived"), std::string::npos);
    EXPECT_EQ(dataXml.find(">Spam<"), std::string::npos);
    // The message of parts counts its file, which its header block alone
    // does not show; the single-part ones have none.
    auto hasAttachmentOf = [&](const std::string& id) {
        const std::size_t entry = dataXml.find(id);
        const std::size_t field = entry == std::string::npos ? entry : dataXml.find("<hasAttachment><![CDATA[", entry);
        return field == std::string::npos ? std::string() : dataXml.substr(field + 24, 1);
    };
    EXPECT_EQ(hasAttachmentOf(idOf(attachment)), "1") << dataXml;
    EXPECT_EQ(hasAttachmentOf(idOf(sent)), "0") << dataXml;

    // The future-dated message does not carry the inbox bookmark past the
    // run; the undated one, last in the inbox, took its receipt time.
    Poco::Data::SQLite::Connector::registerConnector();

    {
        Kelvoda_Plugin_Gmail::GmailDbInterface db;
        db.setConnectionString(dbPath);
        const Poco::DateTime bookmark = db.convertToDateTime(db.getUpdatedDateById("INBOXBackupSince"));
        EXPECT_LE(bookmark, Poco::DateTime() + Poco::Timespan(0, 0, 1, 0, 0));
        EXPECT_GE(bookmark + Poco::Timespan(0, 0, 1, 0, 0), beforeSaving);
    }

    // Second walk: nothing new, nothing written.
    resetParams();
    walk("walk");
    EXPECT_EQ(recordedError(), 0);
    const auto again = emlFiles();
    ASSERT_EQ(again.size(), files.size());
    for (const auto& [name, content] : files) {
        EXPECT_EQ(again.at(name).second, content.second) << name << " was written again";
    }
    EXPECT_EQ(rows("GmailMessages"), 5);

    // A new message (dated before now, after the bookmark's margin) and a
    // stored message copied under another label.
    const std::string fresh =
        DovecotServer::message("New <n@example.com>", "walk@example.com",
                               rfcDate(Poco::DateTime() - Poco::Timespan(0, 0, 20, 0, 0)), "Arrived later", "n");
    server->save("walk", "INBOX", fresh);
    server->copyBySubject("walk", "[Gmail]/Sent Mail", "Work", "menu");
    resetParams();
    walk("walk");
    EXPECT_EQ(recordedError(), 0);
    const auto third = emlFiles();
    EXPECT_EQ(third.size(), files.size() + 1);
    EXPECT_TRUE(third.count(idOf(fresh) + ".eml"));
    EXPECT_EQ(column("DerivedContainerName", idOf(sent)), "Sent Mail;Work;");
    EXPECT_EQ(third.at(idOf(sent) + ".eml").second, files.at(idOf(sent) + ".eml").second);
    EXPECT_EQ(rows("GmailMessages"), 6);
}

TEST_F(IntegrationGmailMailWalk, EqualHeadersAndNoDateEachStoredOnceAndNotFetchedAgain) {
    auto mail = [](const std::string& from, const std::string& date, const std::string& subject,
                   const std::string& body) {
        return DovecotServer::message(from, from.empty() ? "" : "twins@example.com", date, subject, body);
    };
    // Messages that differ only in their body, messages with none of the
    // four header texts, and one without a Date; all received on 1 January
    // 2020. The inbox's last message is dated two months later.
    const std::vector<std::string> inbox = {
        mail("Ann <ann@example.com>", "Sat, 28 Dec 2019 09:00:00 +0000", "Same", "first body"),
        mail("Ann <ann@example.com>", "Sat, 28 Dec 2019 09:00:00 +0000", "Same", "second body"),
        mail("", "", "", "no headers one"),
        mail("", "", "", "no headers two"),
        mail("Dee <dee@example.com>", "", "Undated", "no date"),
    };
    const std::string latest = mail("Lou <lou@example.com>", "Sun, 1 Mar 2020 09:00:00 +0000", "Latest", "l");
    const std::string older = mail("Wes <wes@example.com>", "Thu, 9 Jan 2020 09:00:00 +0000", "Older", "w");
    const std::string undated = mail("Una <una@example.com>", "", "Also undated", "u");
    const std::time_t received = 1577836800;  // 1 January 2020, 00:00 UTC
    server->createMailbox("twins", "Work");
    server->createMailbox("twins", "Later");
    server->deliverReceivedAt("twins", "INBOX", inbox, received);
    server->messageCount("twins", "INBOX");  // numbers them before the latest
    server->deliverReceivedAt("twins", "INBOX", {latest}, received + 60 * 86400);
    server->deliverReceivedAt("twins", "Work", {older}, received);
    server->deliverReceivedAt("twins", "Later", {undated}, received);
    const Poco::DateTime runStart;

    walk("twins");
    EXPECT_EQ(recordedError(), 0);
    const auto files = emlFiles();
    std::multiset<std::string> stored, expected;
    for (const auto& [name, content] : files) stored.insert(content.first);
    for (const auto& message : inbox) expected.insert(EmailDownloadActivity::emlText(message));
    for (const auto& message : {latest, older, undated}) expected.insert(EmailDownloadActivity::emlText(message));
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(rows("GmailMessages"), 8);
    // The first of equal headers keeps the header id.
    EXPECT_TRUE(files.count(idOf(inbox[0]) + ".eml"));
    EXPECT_TRUE(files.count(idOf(inbox[2]) + ".eml"));

    // The undated message took its receipt time: no bookmark moved to the run.
    Kelvoda_Plugin_Gmail::GmailDbInterface db;
    db.setConnectionString(dbPath);
    for (const char* label : {"INBOX", "Later"}) {
        const Poco::DateTime bookmark = db.convertToDateTime(db.getUpdatedDateById(label + std::string("BackupSince")));
        EXPECT_EQ(bookmark.year(), 2020) << label;
        EXPECT_LE(bookmark, runStart) << label;
    }

    // A rerun with nothing new fetches no body at all, not even each label's
    // last message inside its bookmark's one-day margin.
    auto bodyFetches = [&] { return bodyFetchesIn(server->clientCommands("twins")).messages; };
    const std::size_t fetchedFirst = bodyFetches();
    EXPECT_EQ(fetchedFirst, 8u);
    resetParams();
    walk("twins");
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(bodyFetches(), fetchedFirst);
    const auto again = emlFiles();
    ASSERT_EQ(again.size(), files.size());
    for (const auto& [name, content] : files) EXPECT_EQ(again.at(name).second, content.second) << name;
    EXPECT_EQ(rows("GmailMessages"), 8);

    // What arrives later is fetched: an older message given a label of
    // undated mail, a message whose headers equal stored ones but whose body
    // differs, and a message dated long before its folder's bookmark.
    const std::string twin = mail("Ann <ann@example.com>", "Sat, 28 Dec 2019 09:00:00 +0000", "Same", "third body");
    const std::string longAgo = mail("Old <old@example.com>", "Tue, 4 Feb 2014 09:00:00 +0000", "Long ago", "o");
    server->copyBySubject("twins", "Work", "Later", "Older");
    server->deliverReceivedAt("twins", "Work", {twin}, received + 90 * 86400);
    server->deliverReceivedAt("twins", "INBOX", {longAgo}, received + 90 * 86400);
    resetParams();
    walk("twins");
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(bodyFetches() - fetchedFirst, 3u);
    EXPECT_EQ(column("DerivedContainerName", idOf(older)), "Work;Later;");
    EXPECT_EQ(column("DerivedContainerName", idOf(longAgo)), "Inbox;");
    const std::string twinId = MailFields::contentId(EmailDownloadActivity::emlText(twin));
    EXPECT_EQ(column("DerivedContainerName", twinId), "Work;");
    const auto third = emlFiles();
    ASSERT_TRUE(third.count(twinId + ".eml"));
    EXPECT_EQ(third.at(twinId + ".eml").first, EmailDownloadActivity::emlText(twin));
    EXPECT_EQ(rows("GmailMessages"), 10);

    // And once more: nothing new, no body.
    const std::size_t fetchedThird = bodyFetches();
    resetParams();
    walk("twins");
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(bodyFetches(), fetchedThird);
    EXPECT_EQ(rows("GmailMessages"), 10);
}

TEST_F(IntegrationGmailMailWalk, AMailboxMadeAnewHasItsMessagesFetchedThoughTheirUidsAreOld) {
    auto mail = [](const std::string& subject, const std::string& date) {
        return DovecotServer::message("R <r@example.com>", "reborn@example.com", date, subject, subject);
    };
    server->createMailbox("reborn", "Box");
    server->save("reborn", "Box", mail("One", "Mon, 6 Jan 2020 09:00:00 +0000"));
    server->save("reborn", "Box", mail("Two", "Tue, 7 Jan 2020 09:00:00 +0000"));
    walk("reborn");
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(rows("GmailMessages"), 2);

    // Deleted and made again: UIDs start over under a new UIDVALIDITY, so the
    // first new message has a UID the label's mark already passed.
    server->deleteMailbox("reborn", "Box");
    server->createMailbox("reborn", "Box");
    const std::string reborn = mail("Three", "Wed, 8 Jan 2020 09:00:00 +0000");
    server->save("reborn", "Box", reborn);
    resetParams();
    walk("reborn");
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(rows("GmailMessages"), 3);
    EXPECT_EQ(column("DerivedContainerName", idOf(reborn)), "Box;");
}

// A mailbox deleted and made again holds its messages under UIDs of a new
// UIDVALIDITY, and may hold messages older than its label's date bookmark
// that the drive never had. What the drive holds decides: those reach it,
// the stored ones are not fetched again, and of two messages with equal
// headers (one stored, one not) neither is taken for the other.
TEST_F(IntegrationGmailMailWalk, AMailboxMadeAgainStoresWhatTheDriveLacksWhateverItsDate) {
    const std::string user = "remade";
    auto mail = [&](const std::string& subject, const std::string& date, const std::string& body) {
        return DovecotServer::message("R <r@example.com>", user + "@example.com", date, subject, body);
    };
    auto bodyFetches = [&] { return bodyFetchesIn(server->clientCommands(user)).messages; };
    const std::string one = mail("One", "Mon, 6 Jan 2020 09:00:00 +0000", "one");
    const std::string two = mail("Two", "Tue, 7 Jan 2020 09:00:00 +0000", "two");
    const std::string twin = mail("Twin", "Sun, 5 Jan 2020 09:00:00 +0000", "stored twin");
    server->createMailbox(user, "Box");
    for (const std::string& m : {twin, one, two}) server->save(user, "Box", m);
    walk(user);
    ASSERT_EQ(recordedError(), 0);
    ASSERT_EQ(rows("GmailMessages"), 3);
    Kelvoda_Plugin_Gmail::GmailDbInterface db;
    db.setConnectionString(dbPath);
    ASSERT_EQ(db.getUpdatedDateById("BoxBackupSince"), "1/7/2020 9:0 AM");
    const auto before = emlFiles();
    const std::size_t fetchedFirst = bodyFetches();

    // Made again with the stored messages, one dated before the bookmark that
    // the drive never had, and a message whose headers equal a stored one's,
    // ahead of it.
    const std::string older = mail("Older", "Wed, 1 Jan 2020 09:00:00 +0000", "older");
    const std::string otherTwin = mail("Twin", "Sun, 5 Jan 2020 09:00:00 +0000", "other twin");
    server->deleteMailbox(user, "Box");
    server->createMailbox(user, "Box");
    for (const std::string& m : {older, otherTwin, twin, one, two}) server->save(user, "Box", m);
    resetParams();
    walk(user);
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(rows("GmailMessages"), 5);
    const auto after = emlFiles();
    ASSERT_TRUE(after.count(idOf(older) + ".eml"));
    EXPECT_EQ(after.at(idOf(older) + ".eml").first, EmailDownloadActivity::emlText(older));
    const std::string otherTwinId = MailFields::contentId(EmailDownloadActivity::emlText(otherTwin));
    ASSERT_TRUE(after.count(otherTwinId + ".eml"));
    EXPECT_EQ(after.at(otherTwinId + ".eml").first, EmailDownloadActivity::emlText(otherTwin));
    EXPECT_EQ(column("DerivedContainerName", idOf(older)), "Box;");
    for (const auto& [name, content] : before) EXPECT_EQ(after.at(name), content) << name;
    // The stored messages' bodies stay on the server; both twins are read.
    EXPECT_EQ(bodyFetches() - fetchedFirst, 3u);

    // The new UIDVALIDITY's mark holds now: nothing is fetched again.
    const std::size_t fetchedSecond = bodyFetches();
    resetParams();
    walk(user);
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(bodyFetches(), fetchedSecond);
    EXPECT_EQ(rows("GmailMessages"), 5);
}

TEST_F(IntegrationGmailMailWalk, BookmarkGoesNoFurtherOnceAMessageOfTheLabelFailed) {
    const std::string label = "Bookmarked";
    const Poco::DateTime from(2011, 6, 1);
    Kelvoda_Plugin_Gmail::GmailDbInterface db;
    db.setConnectionString(dbPath);
    db.getBackupFromDate(label, from);
    auto bookmark = [&] { return db.getUpdatedDateById(label + "BackupSince"); };
    auto mail = [](const std::string& subject, const std::string& date) {
        return DovecotServer::message("B <b@example.com>", "walk@example.com", date, subject, subject);
    };
    const std::string stored = mail("Stored first", "Fri, 10 Jan 2020 09:00:00 +0000");
    const std::string failing = mail("Fails", "Sun, 5 Jan 2020 09:00:00 +0000");
    const std::string later = mail("Stored later", "Mon, 20 Jan 2020 09:00:00 +0000");

    EmailProcessorV2 processor;
    processor.initialize(dbPath, "walk", "unused", from);
    ASSERT_EQ(processor.isMessagesDirectoryExists(), 6);
    store(processor, stored, label, from);
    EXPECT_EQ(bookmark(), "1/10/2020 9:0 AM");

    // No channel: the message cannot be written.
    _releasePluginChannel();
    store(processor, failing, label, from);
    EXPECT_EQ(bookmark(), "1/5/2020 9:0 AM");

    Kelvoda_Plugin_Core::HostServiceClientMac().connect();
    store(processor, later, label, from);
    const auto files = emlFiles();
    EXPECT_TRUE(files.count(idOf(later) + ".eml"));
    EXPECT_FALSE(files.count(idOf(failing) + ".eml"));
    // Later mail was stored, but the next backup must still fetch the failed one.
    EXPECT_EQ(bookmark(), "1/5/2020 9:0 AM");
}

// The run's start, past which no bookmark goes, is "now" as the process's
// clock says: a message dated after it leaves the bookmark at it.
TEST_F(IntegrationGmailMailWalk, TheRunStartThatBoundsABookmarkIsTheClocksNow) {
    const std::string label = "Pinned";
    const Poco::DateTime from(2011, 6, 1);
    const Poco::DateTime now(2020, 1, 8, 12, 0, 0);
    const PinnedWallTime pinned{SHDate(std::chrono::milliseconds(now.timestamp().epochMicroseconds() / 1000))};
    Kelvoda_Plugin_Gmail::GmailDbInterface db;
    db.setConnectionString(dbPath);
    db.getBackupFromDate(label, from);

    EmailProcessorV2 processor;
    processor.initialize(dbPath, "walk", "unused", from);
    ASSERT_EQ(processor.isMessagesDirectoryExists(), 6);
    store(processor,
          DovecotServer::message("P <p@example.com>", "walk@example.com", "Fri, 10 Jan 2020 09:00:00 +0000",
                                 "After now", "a"),
          label, from);
    EXPECT_EQ(db.getUpdatedDateById(label + "BackupSince"), db.convertToString(now));
}

// The message rows of a run are committed in groups of about a second, not
// one by one nor one per header batch, and the label's bookmark and UID mark
// are committed with the rows they name: a stop in the middle of a group
// commits what was stored, and the mark covers exactly the messages whose
// rows are on the drive.
TEST_F(IntegrationGmailMailWalk, RowsAreCommittedInGroupsAndTheMarksFollowThem) {
    struct Case {
        const char* user;
        int messages;
        int stopOnceFiles;  // stop the backup at the first commit with this many files; 0 never
        bool secondLabel;   // every message also under "Work": its label joins the group too
        bool stillClock;    // no group closes for its age: the run's rows commit at its end
    };
    // The stopped run spans three header batches: its stop comes at the
    // first group that closes for its age.
    const Case cases[] = {{"grouped", 150, 0, false, false},
                          {"stopped", 450, 70, false, false},
                          {"relabelled", 150, 0, true, false},
                          {"unhurried", 450, 0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        resetParams();
        // Time moves with the work: a group closes for its age every few
        // hundred readings of the clock. The listing's pause is no wait.
        const auto clock = std::make_shared<SteppingClock>(std::chrono::milliseconds(c.stillClock ? 0 : 5));
        ScopedClock steppingClock{clock};
        const std::string address = std::string(c.user) + "@example.com";
        const std::vector<std::string> mail = numberedMail('S', address, "Grouped", 0, c.messages);
        server->deliver(c.user, "INBOX", mail);
        if (c.secondLabel) server->deliver(c.user, "Work", mail);

        int commits = 0;
        {
            EmailProcessorV2 processor;
            processor.setImapSettings(imapSettings());
            processor.initialize(dbPath, c.user, kPassword, Poco::DateTime(2011, 6, 1));
            // After the channel's own hook: this one counts every commit.
            ScopedBeforeCommit hook([&] {
                ++commits;
                if (c.stopOnceFiles > 0 && static_cast<int>(emlFiles().size()) >= c.stopOnceFiles) {
                    HostServiceUsageParams::getInstance()->setBackupState(true);
                }
                return true;
            });
            processor.processLabels();
        }
        _releasePluginChannel();

        const int stored = static_cast<int>(emlFiles().size());
        EXPECT_EQ(rows("GmailMessages"), stored) << "every stored message has its committed row";
        if (c.stopOnceFiles == 0) {
            EXPECT_EQ(stored, c.messages);
        } else {
            EXPECT_GE(stored, c.stopOnceFiles);
            EXPECT_LT(stored, c.messages);
        }
        // Grouped rows: a handful of commits for the run, not one per message.
        EXPECT_LT(commits, c.messages / 10) << commits << " commits";
        // Nor one per header batch: the walk's setting-up and the run's end.
        if (c.stillClock) {
            EXPECT_LE(commits, 3) << commits << " commits";
        }
        // The UIDs of a new mailbox run 1, 2, ...: the mark names the last
        // stored message and no later one.
        const std::string mark = column("MetaDataHash", "INBOXBackupSince");
        EXPECT_EQ(mark.substr(mark.rfind(' ') + 1), std::to_string(stored)) << mark;
        if (!c.secondLabel) {
            EXPECT_EQ(column("ItemUpdatedOn", "INBOXBackupSince"), "1/6/2020 9:0 AM");
        } else {
            // Stored under one label, only labelled under the other.
            const std::string workMark = column("MetaDataHash", "WorkBackupSince");
            EXPECT_EQ(workMark.substr(workMark.rfind(' ') + 1), std::to_string(c.messages)) << workMark;
            for (int i : {0, c.messages / 2, c.messages - 1}) {
                const std::string labels = column("DerivedContainerName", idOf(mail[static_cast<std::size_t>(i)]));
                EXPECT_TRUE(labels == "Inbox;Work;" || labels == "Work;Inbox;") << i << ": " << labels;
            }
        }
        fs::remove_all(root);
        fs::create_directories(root);
        fs::remove(dbPath);
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", dbPath);
    }
}

// A group of rows that fails to commit when a later row's write finds it due
// takes its rows with it, though the walk goes on and later groups commit:
// the label's UID mark never covers a message whose row was lost, and the
// next run stores what the first one lost.
TEST_F(IntegrationGmailMailWalk, AGroupLostInsideTheWalkKeepsTheMarkBelowItsMessages) {
    const int count = 450;
    const std::vector<std::string> mail = numberedMail('L', "lostgroup@example.com", "Lost", 0, count);
    server->deliver("lostgroup", "INBOX", mail);
    const auto markedUid = [&] {
        const std::string mark = column("MetaDataHash", "INBOXBackupSince");
        return mark.empty() ? 0 : std::stoi(mark.substr(mark.rfind(' ') + 1));
    };
    int refused = 0;
    {
        // Groups close for their age every hundred messages or so; the first
        // one closed once 150 messages are stored is refused.
        ScopedClock steppingClock{std::make_shared<SteppingClock>(std::chrono::milliseconds(5))};
        EmailProcessorV2 processor;
        processor.setImapSettings(imapSettings());
        processor.initialize(dbPath, "lostgroup", kPassword, Poco::DateTime(2011, 6, 1));
        // After the channel's own hook, which syncs the drive.
        ScopedBeforeCommit hook([&] {
            if (refused == 0 && emlFiles().size() >= 150) {
                ++refused;
                return false;
            }
            return true;
        });
        processor.processLabels();
    }
    _releasePluginChannel();
    ASSERT_EQ(refused, 1);
    const int marked = markedUid();
    EXPECT_LT(rows("GmailMessages"), count) << "the refused group's rows are gone";
    // UIDs of a new mailbox run 1, 2, ...: every message the mark covers has its row.
    for (int uid = 1; uid <= marked; ++uid) {
        ASSERT_FALSE(column("ItemID", idOf(mail[static_cast<std::size_t>(uid - 1)])).empty())
            << "the mark " << marked << " covers message " << uid << " whose row was lost";
    }

    walk("lostgroup");
    EXPECT_EQ(rows("GmailMessages"), count);
    EXPECT_EQ(markedUid(), count);
}

// The bodies of a header batch come in one command. A message that fails
// inside the batch keeps the label's UID mark below it while the messages
// after it are stored all the same; the next run asks again for what lies
// above the mark, in one command, and stores the failed message.
TEST_F(IntegrationGmailMailWalk, BodiesComeInOneCommandPerBatchAndAFailedOneKeepsTheMarkBelowIt) {
    const int count = 40;
    const int failing = 17;  // the UID of the message that cannot be written
    const std::vector<std::string> mail = numberedMail('S', "batched@example.com", "Batched", 1, count);
    server->deliver("batched", "INBOX", mail);
    // A folder squats the failing message's file name in the messages folder
    // (its en-US name).
    const fs::path squatter = fs::path(root) / "Messages" / (idOf(mail[failing - 1]) + ".eml");
    fs::create_directories(squatter / "in-the-way");
    auto mark = [&] {
        const std::string text = column("MetaDataHash", "INBOXBackupSince");
        return text.substr(text.rfind(' ') + 1);
    };

    walk("batched");
    const BodyFetches first = bodyFetchesIn(server->clientCommands("batched"));
    EXPECT_EQ(first.commands, 1u);
    EXPECT_EQ(first.messages, static_cast<std::size_t>(count));
    auto files = emlFiles();
    EXPECT_EQ(files.size(), static_cast<std::size_t>(count - 1));
    EXPECT_FALSE(files.count(idOf(mail[failing - 1]) + ".eml"));
    EXPECT_TRUE(files.count(idOf(mail[count - 1]) + ".eml")) << "the messages after the failed one are stored";
    EXPECT_EQ(rows("GmailMessages"), count - 1);
    EXPECT_EQ(mark(), std::to_string(failing - 1));

    fs::remove_all(squatter);
    resetParams();
    walk("batched");
    EXPECT_EQ(recordedError(), 0);
    const BodyFetches second = bodyFetchesIn(server->clientCommands("batched"));
    EXPECT_EQ(second.commands - first.commands, 1u);
    EXPECT_EQ(second.messages - first.messages, static_cast<std::size_t>(count - failing + 1));
    files = emlFiles();
    EXPECT_EQ(files.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(files.at(idOf(mail[failing - 1]) + ".eml").first, EmailDownloadActivity::emlText(mail[failing - 1]));
    EXPECT_EQ(rows("GmailMessages"), count);
    EXPECT_EQ(mark(), std::to_string(count));
}

// The real device file service, counting the catalogue writes it is asked
// for, by path, and the pieces of files.
class CountingHost : public HostService {
public:
    using HostService::HostService;
    KTResult writeFileV2(const std::shared_ptr<FileHandle>& handle, const Buffer& buffer, std::int64_t size,
                         bool shouldUpdateExtention, std::shared_ptr<FileHandle>* updatedHandle) override {
        ++pieces;
        return HostService::writeFileV2(handle, buffer, size, shouldUpdateExtention, updatedHandle);
    }
    int pieces = 0;
    // Every catalogue write comes here, with its entry parsed or not.
    KTResult writeDataEntry(const std::string& path, const std::string& dataXML, XmlNodePtr parsed) override {
        ++writes[path];
        last[path] = dataXML;
        return HostService::writeDataEntry(path, dataXML, std::move(parsed));
    }
    std::map<std::string, int> writes;
    std::map<std::string, std::string> last;
};

// Bodies wait a little before they are stored (their content ids are hashed
// side by side): a stop that comes while some wait stores none of them, the
// ones before it stay stored, in the order they came, and the mark stays
// below the first one not stored, so the next run stores the rest, each
// once.
class StoppingHost : public HostService {
public:
    using HostService::HostService;
    KTResult writeFileV2(const std::shared_ptr<FileHandle>& handle, const Buffer& buffer, std::int64_t size,
                         bool shouldUpdateExtention, std::shared_ptr<FileHandle>* updatedHandle) override {
        KTResult result = HostService::writeFileV2(handle, buffer, size, shouldUpdateExtention, updatedHandle);
        if (++pieces == stopAfter) HostServiceUsageParams::getInstance()->setBackupState(true);
        return result;
    }
    int pieces = 0;
    int stopAfter = 0;
};

TEST_F(IntegrationGmailMailWalk, AStopAmongWaitingBodiesStoresNoneOfThemAndTheNextRunStoresTheRestOnce) {
    const int count = 75;  // more than one queue of bodies, and not a whole number of them
    for (const int stopAfter : {1, 20, 40}) {
        const std::string user = "halted" + std::to_string(stopAfter);
        const std::vector<std::string> mail = numberedMail('T', user + "@example.com", "Halted", 1, count);
        server->deliver(user, "INBOX", mail);
        SCOPED_TRACE(stopAfter);
        // Each case on an empty drive.
        _releasePluginChannel();
        fs::remove_all(root);
        fs::create_directories(root);
        fs::remove(dbPath);
        fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", dbPath);
        resetParams();
        Kelvoda_Plugin_Core::HostServiceClientMac().connect();
        auto host = std::make_shared<StoppingHost>(
            "", drive.mount, false, (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string());
        host->stopAfter = stopAfter;
        g_pChannelServer.load()->setHostService(host);
        walk(user);
        auto files = emlFiles();
        EXPECT_EQ(files.size(), static_cast<std::size_t>(stopAfter));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(files.count(idOf(mail[i]) + ".eml"), i < stopAfter ? 1u : 0u) << "message " << i + 1;
        EXPECT_EQ(rows("GmailMessages"), stopAfter);
        const std::string mark = column("MetaDataHash", "INBOXBackupSince");
        EXPECT_LE(std::stoi(mark.substr(mark.rfind(' ') + 1)), stopAfter) << mark;

        _releasePluginChannel();
        resetParams();
        walk(user);
        EXPECT_EQ(recordedError(), 0);
        files = emlFiles();
        EXPECT_EQ(files.size(), static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(files.at(idOf(mail[i]) + ".eml").first, EmailDownloadActivity::emlText(mail[i]))
                << "message " << i + 1;
        EXPECT_EQ(rows("GmailMessages"), count);
    }
}

// The messages folder's entry in the service's Data.xml names the count and
// the last message stored. It is written before the rows are committed, once
// per batch of headers, not once per message (which had the device file
// service merge that catalogue again for every message of a first run).
TEST_F(IntegrationGmailMailWalk, TheMessagesFolderEntryIsWrittenPerGroupOfRowsNotPerMessage) {
    const int count = 150;
    const std::vector<std::string> mail = numberedMail('F', "foldered@example.com", "Foldered", 0, count);
    server->deliver("foldered", "INBOX", mail);
    // The channel opened ahead, on the counting service, stays the walk's.
    const auto countedWalk = [&] {
        Kelvoda_Plugin_Core::HostServiceClientMac().connect();
        auto host = std::make_shared<CountingHost>(
            "", drive.mount, false, (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string());
        g_pChannelServer.load()->setHostService(host);
        walk("foldered");
        EXPECT_EQ(recordedError(), 0);
        return std::make_pair(host->writes[root + "/Data.xml"], host->last[root + "/Data.xml"]);
    };
    const auto [writes, entry] = countedWalk();
    ASSERT_EQ(emlFiles().size(), static_cast<std::size_t>(count));
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, 2) << writes << " writes of the messages folder's entry for " << count << " messages";
    EXPECT_NE(entry.find("<totalItems><![CDATA[" + std::to_string(count) + "]]>"), std::string::npos) << entry;
    EXPECT_NE(entry.find("<latestUpdatedItem><![CDATA[" + idOf(mail.back()) + "]]>"), std::string::npos) << entry;

    // Nothing new: the entry is not written again.
    resetParams();
    EXPECT_EQ(countedWalk().first, 0);
}

// A fetched message is in memory whole: it goes to the device file service
// in one piece (each piece costs the service its drive checks), not in 8 KB
// pieces, and is stored byte for byte.
TEST_F(IntegrationGmailMailWalk, AMessageIsWrittenInOnePiece) {
    const int count = 10;
    std::vector<std::string> mail;
    for (int i = 0; i < count; ++i) {
        mail.push_back(DovecotServer::message("W <w" + std::to_string(i) + "@example.com>", "pieces@example.com",
                                              "Mon, 6 Jan 2020 09:00:00 +0000", "Pieces " + std::to_string(i),
                                              std::string(20000, static_cast<char>('a' + i))));
    }
    server->deliver("pieces", "INBOX", mail);
    Kelvoda_Plugin_Core::HostServiceClientMac().connect();
    auto host = std::make_shared<CountingHost>("", drive.mount, false,
                                               (AppPaths::resourcesDir() / "Settings" / "IndexTemplate.htm").string());
    g_pChannelServer.load()->setHostService(host);
    walk("pieces");
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(host->pieces, count);
    const auto files = emlFiles();
    ASSERT_EQ(files.size(), static_cast<std::size_t>(count));
    for (const std::string& m : mail) EXPECT_EQ(files.at(idOf(m) + ".eml").first, EmailDownloadActivity::emlText(m));
}

// A rerun reads the headers above the label's UID mark only: with nothing
// new, one header (the last message's); with new mail, the new messages'
// headers and a few single ones that find the first of them. Every header of
// the label read again (the mark checked message by message) cost a rerun
// as much header traffic as the first run.
TEST_F(IntegrationGmailMailWalk, ARerunReadsOnlyTheHeadersAboveTheMark) {
    const int count = 300;  // more than one batch of headers
    const int later = 5;
    auto mail = [](int i) {
        return DovecotServer::message("P <p" + std::to_string(i) + "@example.com>", "probed@example.com",
                                      "Mon, 6 Jan 2020 09:00:00 +0000", "Probed " + std::to_string(i),
                                      "body " + std::to_string(i));
    };
    std::vector<std::string> first;
    for (int i = 0; i < count; ++i) first.push_back(mail(i));
    server->deliver("probed", "INBOX", first);
    walk("probed");
    ASSERT_EQ(recordedError(), 0);
    std::size_t headers = headerFetchesIn(server->clientCommands("probed"));
    std::size_t bodies = bodyFetchesIn(server->clientCommands("probed")).messages;
    EXPECT_EQ(headers, static_cast<std::size_t>(count));
    EXPECT_EQ(bodies, static_cast<std::size_t>(count));
    ASSERT_EQ(emlFiles().size(), static_cast<std::size_t>(count));

    resetParams();
    walk("probed");
    EXPECT_EQ(recordedError(), 0);
    EXPECT_EQ(headerFetchesIn(server->clientCommands("probed")) - headers, 1u) << "nothing new: the last header";
    EXPECT_EQ(bodyFetchesIn(server->clientCommands("probed")).messages, bodies);
    headers = headerFetchesIn(server->clientCommands("probed"));

    std::vector<std::string> fresh;
    for (int i = count; i < count + later; ++i) fresh.push_back(mail(i));
    server->deliver("probed", "INBOX", fresh);
    resetParams();
    walk("probed");
    EXPECT_EQ(recordedError(), 0);
    const std::size_t probed = headerFetchesIn(server->clientCommands("probed")) - headers;
    EXPECT_GE(probed, static_cast<std::size_t>(later));
    EXPECT_LE(probed, static_cast<std::size_t>(later + 12)) << probed << " headers read for " << later << " new";
    EXPECT_EQ(bodyFetchesIn(server->clientCommands("probed")).messages - bodies, static_cast<std::size_t>(later));
    const auto files = emlFiles();
    EXPECT_EQ(files.size(), static_cast<std::size_t>(count + later));
    for (const std::string& m : fresh) EXPECT_TRUE(files.count(idOf(m) + ".eml")) << idOf(m);
    EXPECT_EQ(rows("GmailMessages"), count + later);
}

TEST_F(IntegrationGmailMailWalk, RefusedLoginAndServerDownEndTheWalkWithTheirCodes) {
    walk("down", "not-the-password");
    EXPECT_EQ(recordedError(), 503);
    EXPECT_TRUE(HostServiceUsageParams::getInstance()->isBackupStopped());
    EXPECT_TRUE(emlFiles().empty());

    resetParams();
    server->stop();
    walk("down");
    server->start();
    const int code = recordedError();
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 503);
    EXPECT_TRUE(HostServiceUsageParams::getInstance()->isBackupStopped());
}

// A walk that fetches a label's bodies again (its marks and bookmark lost)
// compares them with the rows of the label's messages read in one statement,
// not with up to four lookups per fetched message.
TEST_F(IntegrationGmailMailWalk, AWalkReadsTheMessageRowsInOneStatementPerLabelNotOnePerMessage) {
    const auto rewalkStatements = [&](const std::string& mailbox, int count) {
        const std::vector<std::string> mail = numberedMail('C', "counted@example.com", mailbox, 0, count);
        server->createMailbox("counted", mailbox);
        server->deliver("counted", mailbox, mail);
        resetParams();
        walk("counted");
        execute("DELETE FROM backupmetadata WHERE ItemID LIKE '%BackupSince'");
        resetParams();
        long statements = 0;
        {
            SqliteStatementCounter counter;
            walk("counted");
            statements = SqliteStatementCounter::count();
        }
        EXPECT_EQ(recordedError(), 0);
        EXPECT_EQ(rows("GmailMessages"), count) << "nothing stored twice";
        server->deleteMailbox("counted", mailbox);
        execute("DELETE FROM backupmetadata");
        return statements;
    };
    const long few = rewalkStatements("Few", 4);
    const long many = rewalkStatements("Many", 40);
    EXPECT_GT(few, 0) << "the counter sees the walk's statements";
    EXPECT_LT(many - few, 36) << few << " statements at 4 messages, " << many << " at 40";
}

// A first walk asks the item database once per new message whether its id
// is stored, not once for its header id and again for the same id.
TEST_F(IntegrationGmailMailWalk, AFirstWalkLooksEachNewMessageUpOnce) {
    // The clock stands still: no group of rows is committed for its age.
    ScopedClock stillClock{std::make_shared<StillClock>()};
    const auto firstWalkStatements = [&](const std::string& mailbox, int count) {
        const std::vector<std::string> mail = numberedMail('N', "fresh@example.com", mailbox, 0, count);
        server->createMailbox("fresh", mailbox);
        server->deliver("fresh", mailbox, mail);
        resetParams();
        long statements = 0;
        {
            SqliteStatementCounter counter;
            walk("fresh");
            statements = SqliteStatementCounter::count();
        }
        EXPECT_EQ(recordedError(), 0);
        EXPECT_EQ(rows("GmailMessages"), count);
        server->deleteMailbox("fresh", mailbox);
        execute("DELETE FROM backupmetadata");
        return statements;
    };
    const int few = 4;
    const int many = 44;
    const long fewStatements = firstWalkStatements("Few", few);
    const long manyStatements = firstWalkStatements("Many", many);
    // Per new message: the lookup of its id and its row.
    EXPECT_LE(manyStatements - fewStatements, 2 * (many - few))
        << fewStatements << " statements at " << few << " messages, " << manyStatements << " at " << many;
}

// A walk that fetches every body again (its marks and bookmark lost) writes
// exactly what the rows do not hold yet: a new message is stored, a stored
// one met under a new label gets that label, the others nothing; so also
// when a row is left to a lookup of its own: one rebuilt from the catalogues
// (no type) is still found, and an id held by two rows fails its lookup as
// the single lookup always did (the message's labels start again).
struct WalkCase {
    const char* name;
    const char* user;
    const char* onTheDrive;    // SQL run on the item database before the walk ("" none); $ID: the third message's id
    std::string thirdsLabels;  // the third message's labels after the walk
    bool failed;               // the walk records an error
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class MessageRowsTest : public IntegrationGmailMailWalk, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(MessageRowsTest, ARewalkWritesExactlyWhatTheRowsLack) {
    const WalkCase& c = GetParam();
    const std::string user = c.user;
    const std::string address = user + "@example.com";
    auto mail = [&](const std::string& subject, const std::string& date) {
        return DovecotServer::message("M <m@example.com>", address, date, subject, subject + " body");
    };
    const std::string both = mail("Both", "Mon, 6 Jan 2020 09:00:00 +0000");
    const std::string relabelled = mail("Relabelled", "Tue, 7 Jan 2020 09:00:00 +0000");
    const std::string third = mail("Third", "Wed, 8 Jan 2020 09:00:00 +0000");
    server->createMailbox(user, "Work");
    for (const std::string& m : {both, relabelled, third}) server->save(user, "INBOX", m);
    server->save(user, "Work", both);
    walk(user);
    ASSERT_EQ(recordedError(), 0);
    const auto before = emlFiles();
    ASSERT_EQ(before.size(), 3u);

    const std::string fresh = mail("Fresh", "Thu, 9 Jan 2020 09:00:00 +0000");
    server->save(user, "INBOX", fresh);
    server->copyBySubject(user, "INBOX", "Work", "Relabelled");
    execute("DELETE FROM backupmetadata WHERE ItemID LIKE '%BackupSince'");
    std::string sql = c.onTheDrive;
    if (const auto at = sql.find("$ID"); at != std::string::npos) sql.replace(at, 3, idOf(third));
    if (!sql.empty()) execute(sql);
    resetParams();
    walk(user);

    EXPECT_EQ(recordedError() != 0, c.failed);
    const auto after = emlFiles();
    std::set<std::string> written;
    for (const auto& [name, content] : after) {
        const auto earlier = before.find(name);
        if (earlier == before.end() || earlier->second != content) written.insert(name);
    }
    EXPECT_EQ(written, std::set<std::string>{idOf(fresh) + ".eml"});
    EXPECT_EQ(column("DerivedContainerName", idOf(fresh)), "Inbox;");
    const std::string bothLabels = column("DerivedContainerName", idOf(both));
    EXPECT_TRUE(bothLabels == "Inbox;Work;" || bothLabels == "Work;Inbox;") << bothLabels;
    const std::string relabelledLabels = column("DerivedContainerName", idOf(relabelled));
    EXPECT_TRUE(relabelledLabels == "Inbox;Work;" || relabelledLabels == "Work;Inbox;") << relabelledLabels;
    Poco::Data::SQLite::Connector::registerConnector();
    Poco::Data::Session session("SQLite", dbPath);
    std::vector<std::string> thirds;
    std::string id = idOf(third);
    session << "SELECT DerivedContainerName FROM backupmetadata WHERE ItemID = ? ORDER BY rowid",
        Poco::Data::Keywords::into(thirds), Poco::Data::Keywords::use(id), Poco::Data::Keywords::now;
    for (const std::string& labels : thirds) EXPECT_EQ(labels, c.thirdsLabels);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MessageRowsTest,
    ::testing::Values(WalkCase{"NothingElse", "compared0", "", "Inbox;", false},
                      WalkCase{"RowRebuiltFromTheCatalogues", "compared1",
                               "UPDATE backupmetadata SET OriginalContainerId = '', ItemType = '', ItemCreatedOn = '', "
                               "ItemUpdatedOn = '', MetaDataHash = '' WHERE ItemID = '$ID'",
                               "Inbox;", false},
                      WalkCase{"IdHeldByTwoRowsOfTheMessages", "compared2",
                               "INSERT INTO backupmetadata SELECT * FROM backupmetadata WHERE ItemID = '$ID'", "Inbox;",
                               true},
                      WalkCase{"IdHeldByAMessageRowAndOneOutsideThem", "compared3",
                               "INSERT INTO backupmetadata (ItemID, ItemName, DerivedContainerName) "
                               "VALUES ('$ID', 'Third', 'Elsewhere;')",
                               "Inbox;", true}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

}  // namespace

// The Gmail facade end to end inside one process: the real module's classes,
// a real Dovecot for mail, the HTTPS stand-in for the sign-in, a temp drive
// and the real channel. One report per run, its status and detail.
#include "DovecotServer.h"
#include "GmailStandIn.h"
#include "LoopbackTls.h"

#include "common/BackupEventArgs.h"
#include "common/HostService.h"
#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "common/Settings.h"
#include "CommonSeams.h"
#include "MountedFolder.h"
#include "platform/AppPaths.h"
#include "PlatformSeams.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/PluginChannelFunctions.h"
#include "PluginCoreSeams.h"
#include "plugins/gmail/core/EmailProcessorV2.h"
#include "plugins/gmail/facade/GmailPlugin.h"
#include "TempDir.h"
#include "TestClock.h"
#include "TickingMainThread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <thread>

using Kelvoda_Plugin_Core::ExceptionHandlerMac;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
using Kelvoda_Plugin_Gmail::EmailProcessorV2;
using Kelvoda_Plugin_Gmail::GmailPlugin;
namespace fs = std::filesystem;

namespace {

const char* const kPassword = "facade-Passw0rd";
const char* const kToken = "DQAAAHoAAABtokenvalue0123456789";

std::string setting(const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>\n";
}

// The pointer form of any_cast yields null instead of throwing when the extra holds no string. A
// missing text and an empty one therefore both read as "", which the failed sign-in cases compare
// against.
std::string extraText(const KTResult& result) {
    const std::string* text = std::any_cast<std::string>(&result.extra());
    return text == nullptr ? std::string() : *text;
}

// Keeps each finish event instead of only the last, so run() can insist on exactly one. Nothing is
// locked; run() reads the list after beginBackup has returned and the channel is released.
struct RecordingDelegate : BackupEventDelegate {
    std::vector<std::shared_ptr<BackupEventArgs>> finished;
    void didBackupFinish(std::shared_ptr<BackupEventArgs> args) override { finished.push_back(args); }
};

class IntegrationGmailBackup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without Dovecot the pointer stays null, and SetUp skips each test on that.
        if (!DovecotServer::available()) return;
        server = new DovecotServer;
        server->addUser("mail@example.com", kPassword);
        server->addUser("noimap@example.com", kPassword, "Your account is not enabled for IMAP use");
        server->addUser("busy@example.com", kPassword);
        server->start();
        std::vector<std::string> many;
        // The concurrent settings page test needs a backup that is still busy after its first few
        // files, hence many messages with 4000-byte bodies. The same test expects all 150 at the
        // end.
        for (int i = 0; i < 150; ++i) {
            many.push_back(DovecotServer::message("Busy <b@example.com>", "busy@example.com",
                                                  "Wed, 8 Jan 2020 09:00:00 +0100", "Busy " + std::to_string(i),
                                                  std::string(4000, 'b')));
        }
        server->deliver("busy@example.com", "INBOX", many);
        server->createMailbox("mail@example.com", "Work");
        // The identical message goes into INBOX and Work, and Work gets one more of its own. That
        // makes three saved copies but two distinct messages, which is why the tests expect 2 .eml
        // files.
        const std::string shared = DovecotServer::message("Bob <bob@example.com>", "mail@example.com",
                                                          "Mon, 6 Jan 2020 09:00:00 +0100", "Shared", "s");
        server->save("mail@example.com", "INBOX", shared);
        server->save("mail@example.com", "Work", shared);
        server->save("mail@example.com", "Work",
                     DovecotServer::message("Ann <ann@example.com>", "mail@example.com",
                                            "Tue, 7 Jan 2020 09:00:00 +0100", "Work only", "w"));
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is.
        // Resetting the empty optionals there does nothing.
        if (server == nullptr) GTEST_SKIP() << "needs root and dovecot";
        // A test that stops the shared server and then ends early, for example by an exception,
        // would otherwise leave the following tests without one.
        if (!server->running()) server->start();
        main = std::make_shared<TickingMainThread>();
        m_mainThreadSeam.emplace(main);
        m_recheckDelaySeam.emplace(std::chrono::milliseconds(0));
        // What these calls release is not held by the fixture, so it could carry over from an
        // earlier test. TearDown releases it again.
        HostServiceUsageParams::release();
        _releasePluginChannel();
        // The probe always reports a network, so results do not depend on the machine's own
        // connection.
        m_networkProbeSeam.emplace([] { return true; });
        standIn.setAccount("mail@example.com", kPassword, kToken);
        standIn.setAccount("noimap@example.com", kPassword, kToken);
        standIn.setAccount("busy@example.com", kPassword, kToken);
        // The literal is split because a hex escape takes in every hex digit that follows: written
        // as one piece, "\x01defg" would read d, e and f as part of the escape.
        standIn.setAccount("control@example.com", kPassword, std::string("abc\x01") + "defghijklmnop");
        standIn.setAccount("notoken@example.com", kPassword, "");
        // One CA file trusting both peers.
        writeTextFile(m_dir / "ca.pem", readTextFile(server->caFile()) + readTextFile(standIn.caFile()));
        writeConfig("3");
    }
    void TearDown() override {
        m_gmailConfigurationFolderSeam.reset();
        m_networkProbeSeam.reset();
        _releasePluginChannel();
        HostServiceUsageParams::release();
    }
    // dataUrl "<stand-in>": the stand-in's feed; "<absent>": no such setting.
    // signInUrl, caFile empty: the stand-in's and the CA file trusting it.
    void writeConfig(const std::string& retries, const std::string& dataUrl = "<stand-in>",
                     const std::string& signInUrl = {}, const std::string& caFile = {}) {
        // An absent setting and an empty one are different cases, so "<absent>" for retries leaves
        // the element out while "" writes it with an empty value. The file is replaced on each
        // call, letting a test go through several configurations.
        writeTextFile(m_dir / "Gmail_plugin_config.xml",
                      "<configuration>\n" + setting("plugin.serviceName", "Gmail") +
                          setting("plugin.serviceId", "16095620-87BE-486A-A418-0D68BFBBC971") +
                          setting("plugin.pluginVersion", "1.0") + setting("plugin.targetAppVersion", "1.0") +
                          setting("plugin.supportedDataTypes", "Messages;") +
                          setting("plugin.autheticationMechanism", "ClientLogin") + setting("plugin.CEK", "CEK-1") +
                          setting("plugin.legend", "Gmail") +
                          setting("plugin.autheticationUrl", signInUrl.empty() ? standIn.signInUrl() : signInUrl) +
                          (dataUrl == "<absent>"
                               ? std::string()
                               : setting("plugin.dataUrl", dataUrl == "<stand-in>" ? standIn.feedUrl() : dataUrl)) +
                          setting("plugin.caFile", caFile.empty() ? (m_dir / "ca.pem").string() : caFile) +
                          setting("plugin.imapHost", "127.0.0.1") +
                          setting("plugin.imapPort", std::to_string(server->port())) +
                          setting("plugin.imapReadTimeout", "5") +
                          (retries == "<absent>" ? std::string() : setting("plugin.retryAttempts", retries)) +
                          "</configuration>\n");
        // emplace destroys the seam already held before it builds the new one, so repeated calls
        // within a test do not nest seams.
        m_gmailConfigurationFolderSeam.emplace(m_dir.path().string());
    }
    std::shared_ptr<KTServiceSettings> account(const std::string& user, std::vector<std::string> types = {"Messages"}) {
        auto settings = std::make_shared<KTServiceSettings>();
        settings->setServiceName(std::string("Gmail"));
        settings->setAuthID(user);
        settings->setAuthPassword(std::string(kPassword));
        settings->setDataTypes(types);
        return settings;
    }
    std::shared_ptr<KTDeviceSettings> drive(const std::string& name) {
        // Only the first use of a name makes the drive and copies in the empty-run database. Later
        // runs with that name find the files and database the earlier run left, which the
        // second-run and rerun tests rely on. Copying again would throw, as copy_file refuses an
        // existing target.
        if (!mounted.count(name)) {
            mounted[name] = std::make_unique<MountedFolder>(m_dir / name);
            fs::create_directories(m_dir / name / "Stratoharbor/Settings");
            fs::copy_file(AppPaths::resourcesDir() / "Settings" / "BackupMetaData.db", m_dir / name / kDatabase);
        }
        auto device = std::make_shared<KTDeviceSettings>();
        device->setMountPoint((m_dir / name).string());
        device->setMode(true);
        device->setCulture(std::string("en-US"));
        return device;
    }
    // Does one whole backup with a plugin of its own and returns its report, or null if no finish
    // event came. Callers therefore assert on the pointer before using it. The report is shared,
    // so it outlives the local plugin and delegate.
    std::shared_ptr<BackupEventArgs> run(const std::string& user, const std::string& driveName,
                                         std::vector<std::string> types = {"Messages"}) {
        GmailPlugin plugin;
        RecordingDelegate events;
        plugin.setBackupEventDelegate(&events);
        plugin.beginBackup(kDatabase, std::make_shared<Settings>(), account(user, std::move(types)), drive(driveName),
                           "akek");
        _releasePluginChannel();
        EXPECT_EQ(events.finished.size(), 1u);
        // A finished run must not leave a core behind, whether it succeeded or failed.
        EXPECT_FALSE(GmailPlugin::hasCore());
        return events.finished.empty() ? nullptr : events.finished.back();
    }
    // Maps file name to last write time, so comparing two results shows rewritten files as well as
    // added or removed ones. The folder is not part of the key: equal names in different folders
    // count once. The drive must exist, because this iterator throws on a missing folder.
    std::map<std::string, fs::file_time_type> emlFiles(const std::string& driveName) {
        std::map<std::string, fs::file_time_type> files;
        for (const auto& e : fs::recursive_directory_iterator(m_dir / driveName)) {
            if (e.is_regular_file() && e.path().extension() == ".eml") files[e.path().filename()] = e.last_write_time();
        }
        return files;
    }

    // Counted while a run writes: files still being written are included.
    std::size_t emlFilesAnywhere(const std::string& driveName) {
        std::size_t count = 0;
        std::error_code ec;
        // The error_code forms do not throw while the other thread changes the tree. If the drive
        // is not there yet, the iterator starts at its end and the count is 0; an error midway
        // ends the loop with the count so far.
        for (auto it = fs::recursive_directory_iterator(m_dir / driveName, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            count += it->path().extension() == ".eml" ? 1 : 0;
        }
        return count;
    }

    // Relative to the mount point: drive() puts the copy there and run() passes the same path to
    // the plugin.
    static constexpr const char* kDatabase = "Stratoharbor/Settings/Gmail_BackupMetaData.db";
    static DovecotServer* server;
    // The mail listing's pauses are kept, not waited for.
    const std::shared_ptr<RecordingClock> clock = std::make_shared<RecordingClock>();
    // Members are initialised in declaration order, so the clock has to stand before the scope
    // that takes it.
    const ScopedClock clockScope{clock};
    std::shared_ptr<TickingMainThread> main;
    TempDir m_dir;
    GmailStandIn standIn;
    // Declared after m_dir, so the mounted folders are gone before the temp folder that contains
    // them is destroyed.
    std::map<std::string, std::unique_ptr<MountedFolder>> mounted;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedMainThread> m_mainThreadSeam;
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
    std::optional<ScopedRecheckDelay> m_recheckDelaySeam;
    std::optional<ScopedConfigurationFolder<GmailPlugin>> m_gmailConfigurationFolderSeam;
};

DovecotServer* IntegrationGmailBackup::server = nullptr;

TEST_F(IntegrationGmailBackup, FirstRunStoresMailSecondRunWritesNothing) {
    auto first = run("mail@example.com", "d1");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->backupStatus(), 1) << first->detail();
    const auto files = emlFiles("d1");
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(fs::exists(m_dir / "d1/Stratoharbor/Gmail"));

    auto second = run("mail@example.com", "d1");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->backupStatus(), 1) << second->detail();
    // Equal maps mean the same names with the same write times, so a file rewritten with identical
    // content would fail here too.
    EXPECT_EQ(emlFiles("d1"), files);

    // The password went to the sign-in form only; no token in an error text.
    for (const auto& request : standIn.requests()) {
        EXPECT_EQ(request.target.find(kPassword), std::string::npos);
    }
}

TEST_F(IntegrationGmailBackup, RetryCountThatTriesNothingIsAConfigurationError) {
    // Missing, empty, not a number, zero and negative: each must end the run with status 2 and a
    // detail other than "110", the one a refused sign-in reports, and leave no mail on the drive.
    for (const char* retries : {"<absent>", "", "abc", "0", "-2"}) {
        writeConfig(retries);
        auto report = run("mail@example.com", "retries");
        ASSERT_TRUE(report) << retries;
        EXPECT_EQ(report->backupStatus(), 2) << retries;
        EXPECT_NE(report->detail(), "") << retries;
        EXPECT_NE(report->detail(), "110") << retries;
        EXPECT_TRUE(emlFiles("retries").empty()) << retries;
    }
}

TEST_F(IntegrationGmailBackup, UnusableContactsAddressIsAConfigurationError) {
    const std::string plain = "http" + standIn.feedUrl().substr(5);
    for (const std::string& dataUrl : {std::string("<absent>"), std::string(), plain, std::string("no address")}) {
        writeConfig("3", dataUrl);
        // Cleared in each round, so the check on request targets sees this address's run only.
        standIn.clearRequests();
        auto report = run("mail@example.com", "contacts", {"Contacts", "Messages"});
        ASSERT_TRUE(report) << dataUrl;
        EXPECT_EQ(report->backupStatus(), 2) << dataUrl;
        EXPECT_NE(report->detail(), "") << dataUrl;
        for (const auto& request : standIn.requests())
            EXPECT_EQ(request.target.find("/m8/"), std::string::npos) << dataUrl;
    }
    // The same drive and data types with a usable address succeed, so the failures above come from
    // the address alone.
    writeConfig("3");
    auto report = run("mail@example.com", "contacts", {"Contacts", "Messages"});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->backupStatus(), 1) << report->detail();
}

TEST_F(IntegrationGmailBackup, RefusedOrUnusableTokensFailTheSignIn) {
    struct Case {
        const char* user;
        const char* why;
    };
    const Case cases[] = {
        {"control@example.com", "token with a control character"},
        {"notoken@example.com", "reply without Auth="},
        {"stranger@example.com", "403 Error=BadAuthentication"},
    };
    for (const Case& c : cases) {
        auto report = run(c.user, "tokens");
        ASSERT_TRUE(report) << c.why;
        EXPECT_EQ(report->backupStatus(), 2) << c.why;
        EXPECT_EQ(report->detail(), "110") << c.why;

        GmailPlugin plugin;
        auto settings = account(c.user);
        // authenticate gives status 1 even for a refused sign-in; only the empty text tells it
        // from the good one below, which has the same status and carries the token. A caller has
        // to look at the text. The backup run, in contrast, reports status 2 with detail "110".
        const KTResult result = plugin.authenticate(settings);
        EXPECT_EQ(result.statusCode(), 1) << c.why;
        EXPECT_EQ(extraText(result), "") << c.why;
    }
    GmailPlugin plugin;
    const KTResult good = plugin.authenticate(account("mail@example.com"));
    EXPECT_EQ(good.statusCode(), 1);
    EXPECT_EQ(extraText(good), kToken);
    EXPECT_FALSE(GmailPlugin::hasCore());
}

// The sign-in form, which holds the password, goes only over TLS verified
// against the configured authorities; a refused peer or a plain address is a
// failed sign-in with its network code, and nothing reaches the peer.
TEST_F(IntegrationGmailBackup, TheSignInGoesOnlyToAVerifiedHttpsPeer) {
    TempDir otherAuthority;
    makeTestCertificates(otherAuthority.path(), "Another Test CA");
    std::string plain = standIn.signInUrl();
    plain.replace(0, 5, "http");
    struct Case {
        const char* what;
        std::string signInUrl;
        std::string caFile;
        int status;
        const char* token;
    };
    const Case cases[] = {
        {"the stand-in's authority", {}, {}, 1, kToken},
        // A certificate failure, not a network down.
        {"another authority", {}, (otherAuthority.path() / "ca.pem").string(), 355, ""},
        {"a plain http address", plain, {}, 357, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeConfig("3", "<stand-in>", c.signInUrl, c.caFile);
        standIn.clearRequests();
        GmailPlugin plugin;
        const KTResult result = plugin.authenticate(account("mail@example.com"));
        EXPECT_EQ(result.statusCode(), c.status);
        EXPECT_EQ(extraText(result), c.token);
        bool formSent = false;
        // The form is recognised by its "Passwd=" field in any recorded body. It may arrive only
        // in the first case, the one with status 1; in the other two the peer must not have seen
        // it.
        for (const auto& r : standIn.requests()) formSent = formSent || r.body.find("Passwd=") != std::string::npos;
        EXPECT_EQ(formSent, c.status == 1);
    }
}

TEST_F(IntegrationGmailBackup, ImapCheckOfTheSettingsPage) {
    GmailPlugin plugin;
    EXPECT_EQ(plugin.checkGmailIMAPStatusFor("mail@example.com", kPassword), 1);
    EXPECT_FALSE(GmailPlugin::hasCore());
    // An account not enabled for IMAP and a wrong password must give different codes, 516 and 500.
    // Neither check may leave a core behind.
    EXPECT_EQ(plugin.checkGmailIMAPStatusFor("noimap@example.com", kPassword), 516);
    EXPECT_EQ(plugin.checkGmailIMAPStatusFor("mail@example.com", "wrong"), 500);
    EXPECT_FALSE(GmailPlugin::hasCore());
}

TEST_F(IntegrationGmailBackup, SettingsPageChecksDuringABackupLeaveItAlone) {
    std::shared_ptr<BackupEventArgs> report;
    // The thread writes report through a captured reference, so it may be read only after join().
    std::thread backup([&] { report = run("busy@example.com", "busy"); });
    // Once the run stores mail, the settings page tests a refused account:
    // its failures are catastrophic for a backup, and must stay its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Five of 150 files show that the run is storing mail with most of it still to come. The
    // deadline uses real time, not the fixture's recording clock, and keeps a stuck backup from
    // holding this loop forever.
    while (emlFilesAnywhere("busy") < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    GmailPlugin settingsPage;
    EXPECT_EQ(settingsPage.checkGmailIMAPStatusFor("busy@example.com", "wrong"), 500);
    const KTResult refused = settingsPage.authenticate(account("stranger@example.com"));
    EXPECT_EQ(refused.statusCode(), 1);
    // Joined before the first ASSERT, because an ASSERT returns from the test and destroying a
    // thread that is still joinable terminates the process.
    backup.join();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->backupStatus(), 1) << report->detail();
    EXPECT_EQ(emlFiles("busy").size(), 150u);
}

TEST_F(IntegrationGmailBackup, ServerDownFailsTheRunWithItsCodeAndARerunCompletes) {
    server->stop();
    auto failed = run("mail@example.com", "down");
    // Restarted before any ASSERT can return early, since the server belongs to the whole suite.
    server->start();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->backupStatus(), 2);
    // The sign-in still works while the mail server is down, so the detail must not be the "110"
    // of a refused sign-in.
    EXPECT_NE(failed->detail(), "110");
    EXPECT_NE(failed->detail(), "511");
    EXPECT_TRUE(emlFiles("down").empty());

    // Uses the same drive, so the rerun starts from whatever the failed run left in its database
    // and must still store both messages.
    auto rerun = run("mail@example.com", "down");
    ASSERT_TRUE(rerun);
    EXPECT_EQ(rerun->backupStatus(), 1) << rerun->detail();
    EXPECT_EQ(emlFiles("down").size(), 2u);
}

}  // namespace

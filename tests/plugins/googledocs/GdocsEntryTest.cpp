// The entry functions over a core made from a real configuration file, and
// the sign-in against the loopback stand-in.
#include "GdocsTestSupport.h"
#include "plugins/googledocs/core/GdocsEntry.h"
#include "plugins/googledocs/core/GdocsPluginCore.h"
#include "plugins/googledocs/core/GDOCSSecurity.h"

#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/SignInTestScope.h"

#include <Poco/String.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace gdocs_test;
using Kelvoda_Plugin_Core::HostServiceUsageParams;
namespace gdocs = Kelvoda_Plugin_Gdocs;

// The entry functions write into buffers the caller owns. Both start filled with zeros, so a
// buffer that was never written reads as an empty string.
struct Buffers {
    std::vector<char> token = std::vector<char>(gdocs::kGdocsBufferSize, '\0');
    std::vector<char> error = std::vector<char>(gdocs::kGdocsBufferSize, '\0');
};

// Lets a unique_ptr own the untyped handle, so a core is released even when an ASSERT leaves the
// test early. unique_ptr does not call the deleter for a null handle.
struct CoreDeleter {
    void operator()(void* core) const {
        std::vector<char> error(gdocs::kGdocsBufferSize, '\0');
        gdocs::releaseObject(core, error.data());
    }
};
using CoreHandle = std::unique_ptr<void, CoreDeleter>;

// HostServiceUsageParams is one record shared by the whole process, so it is released before and
// after each test to keep counts and flags from leaking between them. A core held in a test body
// is gone before TearDown runs and before the temp folders are removed.
class GdocsEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        standIn.start();
        HostServiceUsageParams::release();
    }
    void TearDown() override { HostServiceUsageParams::release(); }

    CoreHandle makeCore(const std::vector<std::string>& leaveOut = {}) {
        writeConfig(configDir.path(), standIn, "2", leaveOut);
        std::vector<char> error(gdocs::kGdocsBufferSize, '\0');
        const std::string folder = configDir.path().string() + "/";
        return CoreHandle(gdocs::createObject(logDir.path().c_str(), folder.c_str(), error.data()));
    }

    // User and password are taken by value because authenticate wants writable char pointers;
    // data() on these copies gives them without touching the caller's strings.
    int signIn(void* core, std::string user, std::string password, Buffers& b) {
        return gdocs::authenticate(core, user.data(), password.data(), b.token.data(), b.error.data());
    }

    GoogleDocsStandIn standIn;
    TempDir configDir;
    TempDir logDir;
};

// Suites that talk to the stand-in.
class IntegrationGdocsSignInTest : public GdocsEntryTest {};

TEST_F(GdocsEntryTest, CoreAnswersItsIdentityFromTheConfiguration) {
    auto core = makeCore();
    ASSERT_NE(core.get(), nullptr);
    using Getter = int (*)(void*, char*, char*);
    // The getters share one signature, so a single loop can check them all against the values
    // writeConfig puts in the file.
    const std::vector<std::pair<Getter, std::string>> cases = {
        {&gdocs::getName, "Google Docs"},
        {&gdocs::getId, "3A815768-35D9-4199-90FB-9C0B9867347F"},
        {&gdocs::getVersion, "1.0"},
        {&gdocs::getTargetHostVersion, "1.0"},
        {&gdocs::getSupportedDataTypes, "Documents;Images;Videos;Others;"},
        {&gdocs::getAutheticationMechanism, "ClientLogin"},
        {&gdocs::getServiceCEK, "A7C41E92-3B6D-4F08-8E15-D29B60C7F3A4"},
        {&gdocs::getLegend, "Google Docs"},
        {&gdocs::getPKEKSalt, "f6a2d018-93e7-4c5b-a71d-2e8c4b90d3a6"},
    };
    for (const auto& [get, expected] : cases) {
        // New buffers for each getter, so text left by the previous one cannot pass for an answer.
        Buffers b;
        EXPECT_EQ(get(core.get(), b.token.data(), b.error.data()), 1);
        EXPECT_EQ(std::string(b.token.data()), expected);
    }
}

TEST_F(GdocsEntryTest, MissingConfigurationGivesNoCoreAndAnErrorText) {
    std::vector<char> error(gdocs::kGdocsBufferSize, '\0');
    const std::string folder = configDir.path().string() + "/";
    // makeCore was not called, so the folder is empty and there is no configuration file to read.
    void* core = gdocs::createObject(logDir.path().c_str(), folder.c_str(), error.data());
    EXPECT_EQ(core, nullptr);
    EXPECT_NE(std::string(error.data()), "");
    // Entry functions answer an error for a null handle instead of crashing.
    Buffers b;
    EXPECT_NE(gdocs::getName(nullptr, b.token.data(), b.error.data()), 1);
}

TEST_F(GdocsEntryTest, DeleteWithNullHandleReleasesTheRecordAndStopRaisesTheFlag) {
    std::vector<char> error(gdocs::kGdocsBufferSize, '\0');
    // The record is filled directly, so progress, stop and delete can be checked here without any
    // core.
    HostServiceUsageParams::getInstance()->setTotalCount(3);
    HostServiceUsageParams::getInstance()->setTotalSize(4096);
    double items = 0, bytes = 0;
    EXPECT_EQ(gdocs::getProgress(items, bytes, error.data()), 1);
    EXPECT_EQ(items, 3);
    EXPECT_EQ(bytes, 4096);
    EXPECT_EQ(gdocs::stopBackup(nullptr, error.data()), 1);
    EXPECT_TRUE(HostServiceUsageParams::getInstance()->isBackupStopped());
    EXPECT_EQ(gdocs::deleteObject(nullptr, error.data()), 1);
    // Deleting released the record, so getInstance now hands out a new one: the stop flag is down
    // again and the count of 3 is back to 0.
    EXPECT_FALSE(HostServiceUsageParams::getInstance()->isBackupStopped());
    EXPECT_EQ(HostServiceUsageParams::getInstance()->getTotalCount(), 0);
}

TEST_F(IntegrationGdocsSignInTest, SignInSendsTheFormTwiceAndKeepsBothTokens) {
    auto core = makeCore();
    Buffers b;
    // The password holds characters with a meaning of their own in a form body. Unescaped, its "&"
    // would end the Passwd field after "p" and its "+" would be read as a blank.
    ASSERT_EQ(signIn(core.get(), "docs.user@example.com", "p&ss=w+rd%1", b), 1);
    EXPECT_EQ(std::string(b.token.data()), "DQAAAGdocsWritelyToken0123456789");
    EXPECT_EQ(gdocs::GDOCSSecurity::getInstance()->getAuthToken(), "DQAAAGdocsWritelyToken0123456789");

    const auto requests = standIn.requests();
    // One authenticate call makes two posts, first to the sign-in address and then to the second
    // one, and both carry the same form.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, GoogleDocsStandIn::kSignInPath);
    EXPECT_EQ(requests[1].path, GoogleDocsStandIn::kSecondSignInPath);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-type"), "application/x-www-form-urlencoded");
        // A declared length only: never beside chunked transfer.
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_EQ(r.header("Transfer-Encoding"), "");
        // The escapes to expect are "@" as %40, "&" as %26, "=" as %3D, "+" as %2B and "%" as %25.
        // The whole body is compared, so the order of the fields counts too.
        EXPECT_EQ(r.body,
                  "accountType=HOSTED_OR_GOOGLE&Email=docs.user%40example.com&Passwd=p%26ss%3Dw%2Brd%251"
                  "&service=writely&source=Veltrano-KTRV-1.0");
    }

    // The spreadsheet token comes from the "wise" service, the documents
    // token stays.
    EXPECT_TRUE(gdocs::GDOCSSecurity::getInstance()->authenticate("wise", true));
    EXPECT_EQ(gdocs::GDOCSSecurity::getInstance()->getSpreadSheetAuthToken(), "DQAAAGdocsWiseToken9876543210");
    // The call for "wise" passes no user or password, so it depends on the account left by the
    // sign-in above. Each service has its own token, and fetching one must not overwrite the
    // other.
    EXPECT_EQ(gdocs::GDOCSSecurity::getInstance()->getAuthToken(), "DQAAAGdocsWritelyToken0123456789");
}

TEST_F(IntegrationGdocsSignInTest, RefusedSignInCompletesWithoutTokenAndKeepsEarlierTokens) {
    auto core = makeCore();
    // Gives the singleton a known token, so the end of the test can tell a kept token from a
    // cleared or replaced one.
    gdocs::GDOCSSecurity::getInstance()->setSpreadSheetAuthToken("earlier-wise");
    struct Case {
        const char* name;
        std::string password;
        bool reject;
    };
    const Case cases[] = {{"wrong password", "wrong", false}, {"service answers 403", "p&ss=w+rd%1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.setRejectSignIn(c.reject);
        // The request count below is per case, so requests from the case before must go.
        standIn.clearRequests();
        Buffers b;
        // A refusal still returns 1, because the exchange itself completed. Callers have to look
        // at the token, which is empty here, to know whether the sign-in worked.
        EXPECT_EQ(signIn(core.get(), "docs.user@example.com", c.password, b), 1);
        EXPECT_EQ(std::string(b.token.data()), "");
        // No token, no second request.
        EXPECT_EQ(standIn.requests().size(), 1u);
    }
    // Set again so that this part does not depend on which case came last in the table.
    standIn.setRejectSignIn(true);
    EXPECT_FALSE(gdocs::GDOCSSecurity::getInstance()->authenticate("wise", true));
    EXPECT_EQ(gdocs::GDOCSSecurity::getInstance()->getSpreadSheetAuthToken(), "earlier-wise");
}

TEST_F(IntegrationGdocsSignInTest, MissingSignInAddressFailsBeforeAnyRequest) {
    auto core = makeCore({"plugin.autheticationUrl"});
    // Unlike a refused sign-in, a missing address makes the call itself fail, with a result other
    // than 1 and an error text.
    Buffers b;
    // An absent key reads as empty text: no address, no request.
    EXPECT_NE(signIn(core.get(), "docs.user@example.com", "p&ss=w+rd%1", b), 1);
    EXPECT_NE(std::string(b.error.data()), "");
    EXPECT_TRUE(standIn.requests().empty());
}

TEST_F(IntegrationGdocsSignInTest, SignInTestLeavesTheBackupsAccountAndTokens) {
    auto core = makeCore();
    // Stands for a backup already signed in. It is set after the core is made, so creating the
    // core cannot disturb it.
    gdocs::GDOCSSecurity::getInstance()->setUserName("backup.user@example.com");
    gdocs::GDOCSSecurity::getInstance()->setAuthToken("backup-writely");
    {
        // The scope object lives only inside these braces. Its end puts the earlier state back, so
        // the token check has to come after the block.
        Kelvoda_Plugin_Core::SignInTestScope test;
        Buffers b;
        EXPECT_EQ(signIn(core.get(), "docs.user@example.com", "p&ss=w+rd%1", b), 1);
        EXPECT_EQ(std::string(b.token.data()), "DQAAAGdocsWritelyToken0123456789");
    }
    // Two requests show that the test sign-in really went to the service and was not answered from
    // the stored token.
    EXPECT_EQ(standIn.requests().size(), 2u);
    EXPECT_EQ(gdocs::GDOCSSecurity::getInstance()->getAuthToken(), "backup-writely");
}

// The reply's token: only the "Auth=" line, without its line end; control
// characters refuse it.
TEST(IntegrationGdocsTokenReplyTest, OnlyTheAuthLineIsTheToken) {
    struct Case {
        const char* name;
        GoogleDocsStandIn::Options options;
    };
    GoogleDocsStandIn::Options last;
    last.authLineEnd = false;
    GoogleDocsStandIn::Options lastWithEnd;
    lastWithEnd.authLineEnd = true;
    GoogleDocsStandIn::Options first;
    // With other lines after the "Auth=" line, the token must stop at its line end; reading to the
    // end of the reply would take in the rest.
    first.authLast = false;
    const Case cases[] = {{"Auth last", last}, {"Auth last with line end", lastWithEnd}, {"Auth first", first}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GoogleDocsStandIn standIn(c.options);
        standIn.start();
        TempDir configDir;
        TempDir logDir;
        writeConfig(configDir.path(), standIn);
        std::vector<char> error(gdocs::kGdocsBufferSize, '\0');
        const std::string folder = configDir.path().string() + "/";
        // Declared after the two folders, so it is destroyed before them at the end of each round.
        CoreHandle core(gdocs::createObject(logDir.path().c_str(), folder.c_str(), error.data()));
        Buffers b;
        std::string user = "docs.user@example.com";
        std::string password = "p&ss=w+rd%1";
        ASSERT_EQ(gdocs::authenticate(core.get(), user.data(), password.data(), b.token.data(), b.error.data()), 1);
        EXPECT_EQ(std::string(b.token.data()), "DQAAAGdocsWritelyToken0123456789");
        // This is a plain TEST with no fixture to clean up, so the shared record is released by
        // hand before the next case.
        HostServiceUsageParams::release();
    }
}

}  // namespace

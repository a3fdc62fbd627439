// The frame every plug-in's backup runs in (each of the seven cores hands it
// its steps): whatever failed and however it was recorded, a failed run's
// answer comes with a text that says what failed.
#include "plugincore/CoreBackupRun.h"

#include "plugincore/ErrorCodes.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/HttpConnections.h"
#include "plugincore/KTRVException.h"
#include "plugincore/PluginCore.h"
#include "TempDir.h"
#include "UsageParamsTestFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;

namespace {

// Gives each case a configuration on disk and the shared usage parameters through which steps and
// run talk. The steps record failures there or write into the error buffer, and CoreBackupRun
// turns what it finds into an answer and a text.
class CoreBackupRunTest : public UsageParamsTestFixture {
protected:
    std::string writeConfig() {
        const auto file = m_dir.path() / "Twitter_plugin_config.xml";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a core is given the path.
        std::ofstream(file) << "<?xml version=\"1.0\"?><configuration><appSettings>"
                               "<setting name=\"plugin.serviceName\" type=\"string\"><value>Twitter</value></setting>"
                               "<setting name=\"plugin.retryAttempts\" type=\"string\"><value>2</value></setting>"
                               "</appSettings></configuration>";
        return file.string();
    }
    // Holds the configuration and the log path of each round's core, so it has to outlive them
    // all. As a fixture member it does.
    TempDir m_dir;
};

// What a core's steps may leave: a failure recorded on the way (by the
// exception handler, the channel, or the core itself), a code the steps
// answer, a stop of the core's own.
TEST_F(CoreBackupRunTest, EveryFailedRunAnswersWithTheTextOfWhatFailed) {
    // Sets the flags of a stop that no user asked for and records no error. The cases combine it
    // with a recorded reason or leave that out.
    const auto stopByCore = [] {
        params().setBackupState(true);
        params().setManuallyStopped(false);
    };
    struct Case {
        const char* name;
        std::function<int(char* error)> steps;
        int answer;
        std::string text;  // what the error buffer holds (a part of it)
    };
    // An answer of 1 from the steps does not settle the matter: a failure recorded on the way
    // turns it into an error code. Where the steps answer a code themselves, that code is kept.
    const std::vector<Case> cases = {
        {"nothing failed", [](char*) { return 1; }, 1, ""},
        {"an item failed, recorded as it was",
         [](char*) {
             params().setErrorDetails(ErrorCode::kNetworkDown,
                                      "The link http://no-such-host.invalid/a in status 42 could not be followed");
             return 1;
         },
         ErrorCode::kChannelFailure, "The link http://no-such-host.invalid/a in status 42"},
        {"an item failed, through the exception handler",
         [](char*) {
             // Both the exception and the caller bring words here, and it is the caller's that
             // must reach the answer, since they name the file.
             ExceptionHandlerMac("Flickr").handleException(CSNetworkException("answered 500", 0),
                                                           "The file Set 1/Photo 2.jpg could not be fetched", 2);
             return 1;
         },
         ErrorCode::kChannelFailure, "The file Set 1/Photo 2.jpg could not be fetched"},
        {"an exception without words of the caller",
         [](char*) {
             // With an empty text from the caller, the exception's own message has to take its
             // place.
             ExceptionHandlerMac("Gmail").handleException(CSNetworkException("The label list was refused", 0), "", 2);
             return 1;
         },
         ErrorCode::kChannelFailure, "The label list was refused"},
        {"a code recorded without a text",
         [](char*) {
             // The expected text names 502, while the case that only answers kChannelFailure names
             // 511. The number in the text therefore comes from the recorded code, not from the
             // code the run answers.
             params().setErrorDetails(ErrorCode::kServiceError, "");
             return 1;
         },
         ErrorCode::kChannelFailure, "code 502"},
        {"the steps end the run, the reason recorded",
         [](char*) {
             params().setErrorDetails(ErrorCode::kServiceError, "The photo set list could not be read");
             return ErrorCode::kChannelFailure;
         },
         ErrorCode::kChannelFailure, "The photo set list could not be read"},
        {"the steps end the run with a text of their own",
         [](char* error) {
             // Two texts compete: one recorded for an earlier item and one the steps wrote into
             // the buffer themselves. The buffer's must survive, since it tells why the run ended.
             params().setErrorDetails(ErrorCode::kServiceError, "an earlier item");
             PluginCore::copyToBuffer("Missing configuration value plugin.dataUrl", error);
             return ErrorCode::kConfigFileUnreadable;
         },
         ErrorCode::kConfigFileUnreadable, "Missing configuration value plugin.dataUrl"},
        {"the steps end the run, nothing recorded", [](char*) { return ErrorCode::kChannelFailure; },
         ErrorCode::kChannelFailure, "code 511"},
        {"a catastrophic failure stops the core",
         [](char*) {
             // The steps go on and answer 1, yet the run must answer kConfigOrSignIn and not the
             // general kChannelFailure that an ordinary failed item leads to.
             ExceptionHandlerMac("Picasa").handleException(CSConfigException("Invalid Auth Token", 0),
                                                           "The account's token was refused", 2);
             return 1;
         },
         ErrorCode::kConfigOrSignIn, "The account's token was refused"},
        {"the drive went away",
         [&stopByCore](char*) {
             // Recorded before the stop, so the run has a reason to report and answers kDriveGone
             // instead of the fallback code.
             params().setErrorDetails(ErrorCode::kDriveGone, "The drive is no longer attached");
             stopByCore();
             return 1;
         },
         ErrorCode::kDriveGone, "The drive is no longer attached"},
        {"the core stopped itself without recording why",
         [&stopByCore](char*) {
             // Nothing is recorded, so the answer is the code given to unrecordedFailureCode()
             // below, and the text is made from its number.
             stopByCore();
             return 1;
         },
         ErrorCode::kUnknown, "code 501"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The usage parameters are shared state. Without this release at the start of a round, an
        // error or stop flag left by the previous case would decide this one.
        HostServiceUsageParams::release();
        PluginCore core(writeConfig(), (m_dir.path() / "KTRVDevLog.log").string());
        // Filled with '#' and without a terminator, so the empty text expected of a good run shows
        // that the run ended the string itself.
        std::vector<char> error(PluginCore::kBufferSize, '#');
        HttpConnections connections;
        // The steps get the same buffer that run() is given, which lets a case write its own text
        // before the run decides what to report.
        const int answer = CoreBackupRun(core, "Twitter", connections)
                               .unrecordedFailureCode(ErrorCode::kUnknown)
                               .run(CoreRun{}, error.data(), [&] { return c.steps(error.data()); });
        EXPECT_EQ(answer, c.answer);
        const std::string text = error.data();
        if (c.answer == 1) {
            EXPECT_EQ(text, "");
        } else {
            // Only a part is compared, because the run may put more words around the recorded text
            // or the code.
            EXPECT_NE(text.find(c.text), std::string::npos) << text;
        }
    }
}

}  // namespace

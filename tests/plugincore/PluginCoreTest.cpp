/*
 * Builds PluginCore objects from a generated configuration file and checks what they hand back
 * through caller-supplied char buffers. Calls return 1 on success and an error code otherwise.
 * Failures are also checked in the core's own exception code and details, and in the backup record
 * reached through params(). That record is shared state outside the core, so a test that builds
 * several cores in a loop has to release it between cases.
 */
#include "plugincore/PluginCore.h"

#include "platform/AppPaths.h"
#include "plugincore/DevLogger.h"
#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "plugincore/KTRVException.h"
#include "TempDir.h"
#include "UsageParamsTestFixture.h"

#include <Poco/Net/NetException.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Kelvoda_Plugin_Core;

namespace {

// Name and value are inserted without escaping, so they must not contain XML special characters.
std::string setting(const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>\n";
}

// GoogleTest creates a new fixture object for each test, so every test gets its own directory and
// configuration file.
class PluginCoreTest : public UsageParamsTestFixture {
protected:
    // Extra settings come last, and the reader keeps the first of two equal keys, so they can add
    // keys but not override the ones here. plugin.retryAttempts is left out on purpose for the
    // tests that supply it.
    std::string writeConfig(const std::string& extraSettings) {
        const auto file = m_dir / "Plugins" / "Picasa_plugin_config.xml";
        writeTextFile(file, "<?xml version=\"1.0\"?><configuration><appSettings>" +
                                setting("plugin.serviceName", "Picasa") + setting("plugin.serviceId", "PIC-01") +
                                setting("plugin.pluginVersion", "1.2.0") + setting("plugin.targetAppVersion", "1.0") +
                                "<setting name=\"plugin.supportedDataTypes\" type=\"list\"><value>Photos</value>"
                                "<value>Videos</value></setting>" +
                                setting("plugin.autheticationMechanism", "UserPassword") +
                                setting("plugin.pauseIntervalInMinutes", "5") + extraSettings +
                                "</appSettings></configuration>");
        return file.string();
    }
    std::string logPath() const { return (m_dir / "Plugins" / "KTRVDevLog.log").string(); }

    TempDir m_dir;
};

// A buffer the size callers hand over, with a guard zone after it.
struct GuardedBuffer {
    // These bytes lie past the size PluginCore is told about, so a write running over the end
    // lands here instead of in unrelated memory.
    static constexpr std::size_t kGuard = 32;
    char bytes[PluginCore::kBufferSize + kGuard];
    // The fill contains no terminator, so text() may be called only after something has written a
    // terminated string.
    GuardedBuffer() { std::memset(bytes, '#', sizeof bytes); }
    char* data() { return bytes; }
    std::string text() const { return std::string(bytes); }
    bool guardIntact() const {
        for (std::size_t i = PluginCore::kBufferSize; i < sizeof bytes; ++i) {
            if (bytes[i] != '#') return false;
        }
        return true;
    }
};

TEST_F(PluginCoreTest, ConstructionNamesTheServiceInTheBackupRecord) {
    // The constructor alone must load the configuration and put the service name in the record; no
    // further call is made before the checks.
    PluginCore core(writeConfig(""), logPath());
    EXPECT_EQ("Picasa", params().getServiceName());
    EXPECT_EQ(0, core.getExceptionCode());
    EXPECT_EQ("", core.getExceptionDetails());
}

TEST_F(PluginCoreTest, MissingConfigurationThrowsConfigException407) {
    try {
        // The exception has to leave the constructor itself, so no half-configured core ever
        // exists.
        PluginCore core((m_dir / "Plugins" / "Absent_plugin_config.xml").string(), logPath());
        FAIL() << "constructed without a configuration";
    } catch (const CSConfigException& e) {
        EXPECT_EQ(407, e.code());
        EXPECT_EQ(0u, e.message().rfind("Exception in parsing file: ", 0));
    }
}

TEST_F(PluginCoreTest, GettersCopyTheirKeysValues) {
    PluginCore core(writeConfig(""), logPath());
    struct Getter {
        const char* label;
        // The first argument receives the value and the second the error text. The lambdas hold
        // core by reference, so it has to outlive the table.
        std::function<int(char*, char*)> call;
        const char* expected;
    };
    // The last row asks for a key that is not configured: that counts as success with empty text,
    // not as an error.
    const std::vector<Getter> getters = {
        {"getName", [&](char* v, char* e) { return core.getName(v, e); }, "Picasa"},
        {"getId", [&](char* v, char* e) { return core.getId(v, e); }, "PIC-01"},
        {"getVersion", [&](char* v, char* e) { return core.getVersion(v, e); }, "1.2.0"},
        {"getTargetHostVersion", [&](char* v, char* e) { return core.getTargetHostVersion(v, e); }, "1.0"},
        {"getSupportedDataTypes", [&](char* v, char* e) { return core.getSupportedDataTypes(v, e); }, "Photos;Videos;"},
        {"getAutheticationMechanism", [&](char* v, char* e) { return core.getAutheticationMechanism(v, e); },
         "UserPassword"},
        {"getPauseInterval", [&](char* v, char* e) { return core.getPauseInterval(v, e); }, "5"},
        {"getValueString absent", [&](char* v, char* e) { return core.getValueString("plugin.nothing", v, e); }, ""},
    };
    for (const auto& g : getters) {
        SCOPED_TRACE(g.label);
        GuardedBuffer value, error;
        EXPECT_EQ(1, g.call(value.data(), error.data()));
        EXPECT_EQ(g.expected, value.text());
        EXPECT_TRUE(value.guardIntact());
    }
}

TEST_F(PluginCoreTest, LongValuesAreCutToFitTheBuffer) {
    // The lengths straddle the limit of 2047 characters plus terminator: 2046 and 2047 arrive
    // whole, while 2048 and 5000 are both cut to 2047.
    const std::vector<std::size_t> lengths = {2046, 2047, 2048, 5000};
    std::string extra;
    for (std::size_t n : lengths) {
        extra += setting("long" + std::to_string(n), std::string(n, 'v'));
    }
    PluginCore core(writeConfig(extra), logPath());
    for (std::size_t n : lengths) {
        SCOPED_TRACE(n);
        GuardedBuffer value, error;
        // The result stays 1 even when the value was cut, so a caller gets no sign of the
        // truncation from the return code.
        EXPECT_EQ(1, core.getValueString("long" + std::to_string(n), value.data(), error.data()));
        EXPECT_EQ(std::min<std::size_t>(n, 2047), std::strlen(value.data()));
        EXPECT_TRUE(value.guardIntact());
    }
}

TEST_F(PluginCoreTest, AFailedCopyRecordsAConfigErrorAndReturnsItsCode) {
    PluginCore core(writeConfig(""), logPath());
    GuardedBuffer error;
    // A null value buffer forces the copy to fail while the error buffer stays usable, so the
    // message can still be delivered.
    EXPECT_EQ(503, core.getValueString("plugin.serviceId", nullptr, error.data()));
    const std::string expected =
        "ConfigException: Exception in retrieving data from config map for key - plugin.serviceId";
    EXPECT_EQ(expected, error.text());
    EXPECT_EQ(503, core.getExceptionCode());
    EXPECT_EQ(expected, core.getExceptionDetails());
    // A configuration error stops the backup, but it must not look like a stop requested by the
    // user.
    EXPECT_TRUE(params().isBackupStopped());
    EXPECT_FALSE(params().isManuallyStopped());
}

TEST_F(PluginCoreTest, HandleExceptionRecordsTheDisplayTextRegardlessOfAttempts) {
    PluginCore core(writeConfig(""), logPath());
    params().setRetryAttempts("4");
    // The recorded details are Poco's display text, the exception's name followed by its message.
    // The third argument does not appear in them.
    core.handleException("Picasa", Poco::Net::HTTPException("404 Not Found"), "while listing albums");
    EXPECT_EQ(306, core.getExceptionCode());
    EXPECT_EQ("HTTP Exception: 404 Not Found", core.getExceptionDetails());
    // Unlike the configuration error above, this network error leaves the backup running.
    EXPECT_FALSE(params().isBackupStopped());
}

TEST_F(PluginCoreTest, RetryAttemptsMustBeAPositiveNumber) {
    struct Case {
        const char* label;
        std::string settingXml;  // empty: key absent
        int result;
        int stored;
    };
    // The result is a status and not the count: "3" gives result 1 and stores 3. The whole text
    // must be a positive number, so "3 tries" is rejected instead of being read as 3, and
    // 99999999999 fails because it exceeds a 32-bit int. A rejected value leaves 0 stored.
    const std::vector<Case> cases = {
        {"three", setting("plugin.retryAttempts", "3"), 1, 3},
        {"one", setting("plugin.retryAttempts", "1"), 1, 1},
        {"absent", "", 503, 0},
        {"empty", setting("plugin.retryAttempts", ""), 503, 0},
        {"words", setting("plugin.retryAttempts", "three"), 503, 0},
        {"trailing text", setting("plugin.retryAttempts", "3 tries"), 503, 0},
        {"zero", setting("plugin.retryAttempts", "0"), 503, 0},
        {"negative", setting("plugin.retryAttempts", "-2"), 503, 0},
        {"too large", setting("plugin.retryAttempts", "99999999999"), 503, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Must come before the core is built, because the constructor writes to the record.
        // Without it, the count stored by "one" or the stopped flag of a failed case would leak
        // into the next.
        HostServiceUsageParams::release();
        PluginCore core(writeConfig(c.settingXml), logPath());
        GuardedBuffer error;
        EXPECT_EQ(c.result, core.loadRetryAttempts(error.data()));
        EXPECT_EQ(c.stored, params().getRetryAttempts());
        if (c.result == 1) {
            EXPECT_FALSE(params().isBackupStopped());
        } else {
            // The message has to name the offending key, so that the setting can be found in the
            // configuration.
            EXPECT_NE(std::string::npos, error.text().find("plugin.retryAttempts"));
            int code = 0;
            std::string text;
            params().getErrorDetails(code, text);
            EXPECT_EQ(503, code);
            EXPECT_TRUE(params().isBackupStopped());
        }
    }
}

TEST_F(PluginCoreTest, CopyToBufferIsBoundedAndTerminated) {
    // Filled without a terminator, so the string comparison works only if the copy writes one:
    // "abcdef" in 4 bytes becomes a, b, c and the terminator.
    char small[4] = {'x', 'x', 'x', 'x'};
    PluginCore::copyToBuffer("abcdef", small, sizeof small);
    EXPECT_STREQ("abc", small);
    PluginCore::copyToBuffer("", small, sizeof small);
    EXPECT_STREQ("", small);
    // A null destination is ignored here instead of raising an error.
    EXPECT_NO_THROW(PluginCore::copyToBuffer("abc", nullptr));
    char untouched = 'u';
    // With size 0 there is no room even for a terminator, so the byte must keep its value.
    PluginCore::copyToBuffer("abc", &untouched, 0);
    EXPECT_EQ('u', untouched);
}

TEST_F(PluginCoreTest, DeveloperLogGoesToTheStateFolderNotTheApplicationFolder) {
    PluginCore core(writeConfig(""), logPath());
    // The path handed to the constructor lies in the Plugins folder, yet the logger has to report
    // the same file name under the state directory.
    EXPECT_EQ((AppPaths::stateDir() / "KTRVDevLog.log").string(), DevLogger::logFilePath());
}

}  // namespace

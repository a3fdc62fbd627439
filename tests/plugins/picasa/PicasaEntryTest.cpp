/*
 * Exercises the plug-in's C-style entry functions, which pass text through caller-owned character
 * buffers and report success as 1. createObject reads the configuration from a folder and returns
 * the core as an opaque pointer; the identity functions take that pointer, and deleteObject ends
 * it. Progress and stop work on the shared HostServiceUsageParams record instead, so the last test
 * can call them without a core.
 */
#include "plugincore/HostServiceUsageParams.h"
#include "plugins/picasa/core/PicasaEntry.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace picasa = Kelvoda_Plugin_Picasa;
using Kelvoda_Plugin_Core::HostServiceUsageParams;

namespace {

// The value is pasted in unescaped, so callers must pass text that is valid inside XML.
std::string setting(const std::string& name, const std::string& value) {
    return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>\n";
}

// Writes a complete configuration without a legend; extra goes in as further setting elements
// before the closing tag.
void writeConfig(const std::filesystem::path& folder, const std::string& extra) {
    writeTextFile(folder / "Picasa_plugin_config.xml",
                  "<configuration>\n" + setting("plugin.serviceName", "Picasa") +
                      setting("plugin.serviceId", "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35") +
                      setting("plugin.pluginVersion", "2.0") + setting("plugin.targetAppVersion", "1.5") +
                      setting("plugin.supportedDataTypes", "Photos;") +
                      setting("plugin.autheticationMechanism", "ClientLogin") + setting("plugin.CEK", "CEK-1") + extra +
                      "</configuration>\n");
}

// One zeroed buffer for the value and one for the error text, each of the full size the entry
// functions may write.
struct Buffers {
    std::vector<char> value = std::vector<char>(picasa::kPicasaBufferSize, '\0');
    std::vector<char> error = std::vector<char>(picasa::kPicasaBufferSize, '\0');
};

}  // namespace

TEST(PicasaEntryTest, IdentityFunctionsReadTheConfiguration) {
    TempDir dir;
    writeConfig(dir.path(), "");
    // Passed with a trailing slash, and used for both folder arguments of createObject.
    const std::string folder = dir.path().string() + "/";
    Buffers create;
    void* core = picasa::createObject(folder.c_str(), folder.c_str(), create.error.data());
    ASSERT_NE(core, nullptr) << create.error.data();

    struct Case {
        int (*get)(void*, char*, char*);
        const char* expected;
    };
    const std::vector<Case> cases = {
        {&picasa::getName, "Picasa"},
        {&picasa::getId, "E18EB97A-0190-4f0b-A6FC-ABE7C740EB35"},
        {&picasa::getVersion, "2.0"},
        {&picasa::getTargetHostVersion, "1.5"},
        {&picasa::getSupportedDataTypes, "Photos;"},
        {&picasa::getAutheticationMechanism, "ClientLogin"},
        {&picasa::getServiceCEK, "CEK-1"},
        {&picasa::getLegend, ""},  // not configured: empty, still a success
    };
    for (const Case& c : cases) {
        Buffers b;
        // Old text in the buffer shows that an empty value is really written: without that, the
        // legend case would still read "stale".
        std::strcpy(b.value.data(), "stale");
        EXPECT_EQ(c.get(core, b.value.data(), b.error.data()), 1) << c.expected;
        EXPECT_STREQ(b.value.data(), c.expected);
        EXPECT_STREQ(b.error.data(), "");
    }
    Buffers del;
    EXPECT_EQ(picasa::deleteObject(core, del.error.data()), 1);
}

TEST(PicasaEntryTest, LongValueIsCutAndTerminated) {
    TempDir dir;
    // 3000 characters are more than the buffer holds, so the value has to be cut.
    writeConfig(dir.path(), setting("plugin.legend", std::string(3000, 'L')));
    const std::string folder = dir.path().string() + "/";
    Buffers b;
    void* core = picasa::createObject(folder.c_str(), folder.c_str(), b.error.data());
    ASSERT_NE(core, nullptr);
    // Guard bytes after the buffer must stay untouched.
    std::vector<char> guarded(picasa::kPicasaBufferSize + 16, 'G');
    picasa::getLegend(core, guarded.data(), b.error.data());
    // The last byte of the buffer is kept for the terminating zero, hence one character less than
    // its size.
    EXPECT_EQ(std::strlen(guarded.data()), picasa::kPicasaBufferSize - 1);
    for (std::size_t i = picasa::kPicasaBufferSize; i < guarded.size(); ++i) {
        EXPECT_EQ(guarded[i], 'G');
    }
    picasa::deleteObject(core, b.error.data());
}

TEST(PicasaEntryTest, MissingConfigurationGivesNoCoreAndAnErrorText) {
    TempDir dir;
    const std::string folder = dir.path().string() + "/";
    Buffers b;
    EXPECT_EQ(picasa::createObject(folder.c_str(), folder.c_str(), b.error.data()), nullptr);
    EXPECT_STRNE(b.error.data(), "");
    // Without a core the identity functions answer an error, never crash.
    EXPECT_NE(picasa::getName(nullptr, b.value.data(), b.error.data()), 1);
}

TEST(PicasaEntryTest, KeywordsListTheTwentyFourKeys) {
    Buffers b;
    picasa::getKeywords(b.value.data());
    const std::string text = b.value.data();
    std::size_t count = 0;
    // The search goes on two characters behind each hit, so a separator is counted once. Every key
    // ends with one, so their number is the number of keys.
    for (std::size_t at = text.find("||"); at != std::string::npos; at = text.find("||", at + 2)) {
        ++count;
    }
    EXPECT_EQ(count, 24u);
    // The 14 characters of the first key and its separator make 16; the list also ends with a
    // separator, as the next check shows.
    EXPECT_EQ(text.substr(0, 16), "TidestorageKey||");
    EXPECT_EQ(text.substr(text.size() - 4), "PM||");
}

TEST(PicasaEntryTest, ProgressStopAndDeleteActOnThePerBackupRecord) {
    Buffers b;
    HostServiceUsageParams::getInstance()->setTotalCount(5);
    HostServiceUsageParams::getInstance()->setTotalSize(1024);
    // Starting at -1 shows that getProgress writes both numbers, also when they are 0.
    double items = -1;
    double bytes = -1;
    EXPECT_EQ(picasa::getProgress(items, bytes, b.error.data()), 1);
    EXPECT_EQ(items, 5);
    EXPECT_EQ(bytes, 1024);

    EXPECT_EQ(picasa::stopBackup(nullptr, b.error.data()), 1);
    EXPECT_TRUE(HostServiceUsageParams::getInstance()->isBackupStopped());

    // Deleting releases the shared record even without a core: the stop flag is down again and
    // both totals are back to 0, so the next backup doesn't start as a stopped one.
    EXPECT_EQ(picasa::deleteObject(nullptr, b.error.data()), 1);
    EXPECT_FALSE(HostServiceUsageParams::getInstance()->isBackupStopped());
    EXPECT_EQ(picasa::getProgress(items, bytes, b.error.data()), 1);
    EXPECT_EQ(items, 0);
    EXPECT_EQ(bytes, 0);
}

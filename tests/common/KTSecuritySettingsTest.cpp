// The security service's built-in values, read from the application's
// resources with libxml2.
#include "common/KTSecuritySettings.h"
#include "CommonSeams.h"
#include "KTSecurityTestSupport.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>

using namespace ktsecurity_test;

namespace {

// Values go into the XML unescaped: callers must write "&amp;" for "&", and can pass an entity
// reference such as "&ext;". The doctype sits between the XML declaration and the root element,
// the place where XML allows it.
std::string settingsXml(const std::string& passPhrase, const std::string& salt, const std::string& iv,
                        const std::string& doctype = "") {
    auto setting = [](const std::string& name, const std::string& value) {
        return "<setting name=\"" + name + "\" type=\"string\"><value>" + value + "</value></setting>";
    };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + doctype + "<KtrvSettings><Configuration><appSettings>" +
           setting(KTSecuritySettings::kDefaultPassPhraseKey, passPhrase) +
           setting(KTSecuritySettings::kHostSaltKey, salt) + setting(KTSecuritySettings::kInitializationVectorKey, iv) +
           "</appSettings></Configuration></KtrvSettings>";
}

}  // namespace

// These values feed the key derivation and the cipher, so a changed resource would leave data
// encrypted under the old ones unreadable.
TEST(KTSecuritySettingsTest, ResourceHoldsTheValuesDrivesDependOn) {
    // Null means no installed settings, so current() has to go to the resource.
    ScopedSecuritySettings fromResource(nullptr);
    auto settings = KTSecuritySettings::current();
    ASSERT_TRUE(settings) << KTSecuritySettings::resourcePath();
    EXPECT_EQ(settings->defaultPassPhrase(), kDefaultPassPhrase);
    EXPECT_EQ(settings->hostSalt(), kHostSalt);
    EXPECT_EQ(settings->initializationVector(), kInitializationVector);
    // This compares pointers: the second call must return the same object, not just equal values.
    EXPECT_EQ(KTSecuritySettings::current(), settings);  // read once, then kept
}

TEST(KTSecuritySettingsTest, ReadsAWellFormedFile) {
    TempDir dir;
    // The parser turns "&amp;" back into "&", hence "phrase & more" below.
    writeTextFile(dir / "s.xml", settingsXml("phrase &amp; more", "SALT", "0123456789abcdef"));
    auto settings = KTSecuritySettings::loadFromFile(dir / "s.xml");
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->defaultPassPhrase(), "phrase & more");
    EXPECT_EQ(settings->hostSalt(), "SALT");
    EXPECT_EQ(settings->initializationVector(), "0123456789abcdef");
}

TEST(KTSecuritySettingsTest, RefusesBadFiles) {
    struct Case {
        const char* what;
        std::string content;
    };
    // A valid 16-character vector, so the rows using it can fail only for their own defect.
    const std::string iv = "0123456789abcdef";
    // The non-ASCII vector is 14 ASCII characters plus a two-byte one, 16 bytes in all, so a byte
    // count alone would let it through. In the last row, expanding the entity would give the
    // usable pass phrase "x"; the file must be refused all the same.
    const std::vector<Case> cases = {
        {"not XML", "pass phrase = x"},
        {"no settings", "<KtrvSettings><Configuration><appSettings/></Configuration></KtrvSettings>"},
        {"IV of 15 characters", settingsXml("p", "s", "0123456789abcde")},
        {"IV of 17 characters", settingsXml("p", "s", "0123456789abcdefg")},
        {"IV not ASCII", settingsXml("p", "s", "0123456789abcd\xC3\xA9")},
        {"empty pass phrase", settingsXml("", "s", iv)},
        {"empty salt", settingsXml("p", "", iv)},
        {"salt not ASCII", settingsXml("p", "s\xC3\xA4lt", iv)},
        {"a DTD with an external entity",
         settingsXml("&ext;", "s", iv, "<!DOCTYPE KtrvSettings [<!ENTITY ext SYSTEM \"file:///etc/hostname\">]>")},
        {"a DTD with an internal entity", settingsXml("&e;", "s", iv, "<!DOCTYPE KtrvSettings [<!ENTITY e \"x\">]>")},
    };
    for (const auto& c : cases) {
        // A new directory for each row keeps one row's s.xml from being read by the next.
        TempDir dir;
        writeTextFile(dir / "s.xml", c.content);
        EXPECT_FALSE(KTSecuritySettings::loadFromFile(dir / "s.xml").has_value()) << c.what;
    }
    // Nothing is written here, so the load meets a file that does not exist.
    TempDir dir;
    EXPECT_FALSE(KTSecuritySettings::loadFromFile(dir / "missing.xml").has_value());
}

TEST(KTSecuritySettingsTest, InstallReplacesAndNullReloads) {
    auto custom = std::make_shared<const KTSecuritySettings>("p", "s", "0123456789abcdef");
    // The guard limits the replacement to this test; the custom phrase must not reach tests that
    // expect the resource's values.
    ScopedSecuritySettings installed(custom);
    EXPECT_EQ(KTSecuritySettings::current(), custom);
    KTSecuritySettings::install(nullptr);  // the setter under test: the resource's settings again
    auto reloaded = KTSecuritySettings::current();
    ASSERT_TRUE(reloaded);
    // The custom phrase was "p", so a match here shows that the settings were read again.
    EXPECT_EQ(reloaded->defaultPassPhrase(), kDefaultPassPhrase);
}

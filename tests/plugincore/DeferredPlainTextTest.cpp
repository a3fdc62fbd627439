// A configured value deciphered on first read gives what deciphering it at
// once gives, and a plain value set later replaces it.
#include "plugincore/PluginFacade.h"

#include "common/KTSecurity.h"
#include "platform/Crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using Kelvoda_Plugin_Core::DeferredPlainText;
using Kelvoda_Plugin_Core::PluginFacade;

namespace {

// The configuration's form: Base64 of the V2 cipher under the salt and the
// default pass phrase.
std::string enciphered(const std::string& plain, const std::string& salt) {
    const auto cipher =
        KTSecurity::sharedInstance().encryptedDataV2(Crypto::toBytes(plain), std::nullopt, salt, 256, 2);
    EXPECT_TRUE(cipher.has_value());
    return cipher ? Crypto::base64Encode(*cipher) : std::string();
}

}  // namespace

TEST(DeferredPlainText, ReadsAsDecipheringAtOnceWouldAndASetValueWins) {
    const std::string salt = "a-salt-of-the-module";
    const std::string configured = enciphered("the application's key", salt);
    struct Case {
        const char* what;
        std::string configured;
        std::string salt;
    };
    const std::vector<Case> cases = {
        {"a sound value", configured, salt},
        {"under another salt", configured, "another salt"},
        {"not Base64", "%%%", salt},
        {"nothing configured", "", salt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeferredPlainText value;
        value.setEnciphered(c.configured, c.salt);
        EXPECT_EQ(value.value(), PluginFacade::decipherConfigured(c.configured, c.salt));
    }
    DeferredPlainText value;
    value.setEnciphered(configured, salt);
    EXPECT_EQ(value.value(), "the application's key");
    value.setPlain("set by hand");
    EXPECT_EQ(value.value(), "set by hand");
    // A new configured value is deciphered again, not the old answer kept.
    value.setEnciphered(enciphered("a second key", salt), salt);
    EXPECT_EQ(value.value(), "a second key");
}

TEST(DeferredPlainText, ReadersOnManyThreadsAllGetThePlainText) {
    const std::string salt = "s";
    DeferredPlainText value;
    value.setEnciphered(enciphered("shared", salt), salt);
    std::vector<std::string> seen(8);
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < seen.size(); ++i) readers.emplace_back([&, i] { seen[i] = value.value(); });
    for (auto& reader : readers) reader.join();
    for (const std::string& s : seen) EXPECT_EQ(s, "shared");
}

#pragma once
// Shared set-up of the small shell windows' tests: the English texts and a
// fresh live application configuration whose keys a test may change.
#include "common/ConfigSetting.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/ConfigurationManager.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace shelltest {

// Sets one key of the live application configuration (seeded from the
// shipped copy when there is none yet).
inline void setConfigValue(const std::string& key, const std::string& value) {
    ConfigurationManager manager;
    auto configuration = manager.getApplicationConfiguration();
    ASSERT_TRUE(configuration) << "no application configuration";
    configuration->settings()[key] = ConfigSetting("string", value);
    manager.setApplicationConfiguration(*configuration);
}

// Drops the live configuration, so the next reader starts again from the
// shipped one.
inline void resetConfiguration() {
    std::error_code ec;
    std::filesystem::remove(ConfigurationManager::applicationConfigurationPath(), ec);
}

class ShellWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetConfiguration();
        m_applicationLanguageSeam.emplace(std::string("en-US"));
    }
    void TearDown() override {
        KTLanguage::reset();
        resetConfiguration();
    }
    static std::string text(const std::string& key) { return KTLanguage::localizedString(key).value_or(""); }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
};

}  // namespace shelltest

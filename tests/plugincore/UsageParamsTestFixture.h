#pragma once

#include "plugincore/ExceptionHandlerMac.h"
#include "plugincore/HostServiceUsageParams.h"
#include "PluginCoreSeams.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

// Every test starts from fresh usage parameters and a network that answers,
// and leaves nothing of either behind.
class UsageParamsTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
        m_networkProbeSeam.emplace([] { return true; });
    }
    void TearDown() override {
        m_networkProbeSeam.reset();
        Kelvoda_Plugin_Core::HostServiceUsageParams::release();
    }

    static Kelvoda_Plugin_Core::HostServiceUsageParams& params() {
        return *Kelvoda_Plugin_Core::HostServiceUsageParams::getInstance();
    }
    // The error code and text the last failure left in the parameters.
    static std::pair<int, std::string> recorded() {
        int code = -1;
        std::string text;
        params().getErrorDetails(code, text);
        return {code, text};
    }

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedNetworkProbe> m_networkProbeSeam;
};

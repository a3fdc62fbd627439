#pragma once
// Shared by the first-generation window's tests: English texts, no host
// start and no data viewer when the window loads, and a network probe that
// always answers; when it goes, the window is thrown away, the application's
// own starters and viewer come back and the host forgets its drives.
#include "app/legacy/KTHMainWindowController.h"
#include "app/legacy/LegacySupport.h"
#include "AppSeams.h"
#include "AppTestSupport.h"
#include "common/KTLanguage.h"
#include "CommonSeams.h"
#include "host/HostController.h"

#include <chrono>
#include <optional>
#include <string>

namespace legacytest {

class LegacyWindowScope {
public:
    LegacyWindowScope() {
        m_applicationLanguageSeam.emplace(std::string("en-US"));
        m_legacyProbeSeam.emplace([] { return true; });
        m_hostStarterSeam.emplace(nullptr);
        m_dataViewerFactorySeam.emplace(nullptr);
    }
    ~LegacyWindowScope() {
        using namespace std::chrono_literals;
        KTHMainWindowController::resetSharedInstance();
        m_dataViewerFactorySeam.reset();
        m_hostStarterSeam.reset();
        apptest::pumpFor(50ms);
        m_legacyProbeSeam.reset();
        HostController::sharedInstance()->setDevices({});
        HostController::sharedInstance()->setCurrentDevice(nullptr);
        KTLanguage::reset();
    }
    LegacyWindowScope(const LegacyWindowScope&) = delete;
    LegacyWindowScope& operator=(const LegacyWindowScope&) = delete;

protected:
    // Seams set by the fixture and its tests; each is put back when reset, at the latest when the fixture ends.
    std::optional<ScopedApplicationLanguage> m_applicationLanguageSeam;
    std::optional<ScopedDataViewerFactory> m_dataViewerFactorySeam;
    std::optional<ScopedHostStarter> m_hostStarterSeam;
    std::optional<ScopedLegacyProbe> m_legacyProbeSeam;
};

}  // namespace legacytest

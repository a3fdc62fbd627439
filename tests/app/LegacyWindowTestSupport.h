#pragma once
// Shared by the first-generation window's tests: English texts, no host
// start and no data viewer when the window loads, and a network probe that
// always answers; when it goes, the window is thrown away, the application's
// own starters and viewer come back and the host forgets its drives.
#include "app/legacy/KTHMainWindowController.h"
#include "app/legacy/LegacySupport.h"
#include "AppTestSupport.h"
#include "common/KTLanguage.h"
#include "host/HostController.h"

#include <chrono>
#include <string>

namespace legacytest {

class LegacyWindowScope {
public:
    LegacyWindowScope() {
        KTLanguage::setApplicationLangauge(std::string("en-US"));
        Legacy::setProbe([] { return true; });
        KTHMainWindowController::setHostStarter({});
        KTHMainWindowController::setDataViewerFactory({});
    }
    ~LegacyWindowScope() {
        using namespace std::chrono_literals;
        KTHMainWindowController::resetSharedInstance();
        KTHMainWindowController::setDataViewerFactory(KTHMainWindowController::applicationDataViewerFactory());
        KTHMainWindowController::setHostStarter([] { HostController::sharedInstance()->startApplication(); });
        apptest::pumpFor(50ms);
        Legacy::setProbe({});
        HostController::sharedInstance()->setDevices({});
        HostController::sharedInstance()->setCurrentDevice(nullptr);
        KTLanguage::reset();
    }
    LegacyWindowScope(const LegacyWindowScope&) = delete;
    LegacyWindowScope& operator=(const LegacyWindowScope&) = delete;
};

}  // namespace legacytest

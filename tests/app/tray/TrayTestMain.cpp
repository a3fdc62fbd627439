// The status-area test program starts here: a virtual X display with a
// system tray on it, then a QApplication on Qt's X11 platform, the Qt
// main-thread backend, the assembled application folder and private user
// folders. Without Xvfb the tests say so and are skipped.
#include "app/AppFonts.h"
#include "app/QtMainThread.h"
#include "app/WebEngineSupport.h"
#include "host/HostController.h"
#include "platform/AppPaths.h"
#include "tray/TrayEnvironment.h"
#include "tray/XembedTrayHost.h"
#include "tray/XvfbDisplay.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {
std::string g_unavailable = "the test program did not start its display";
XembedTrayHost* g_tray = nullptr;
}  // namespace

const std::string& trayenv::unavailable() { return g_unavailable; }
XembedTrayHost* trayenv::tray() { return g_tray; }

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    AppPaths::setApplicationDir(SH_APP_DIR);

    // Listing the tests needs no display.
    std::unique_ptr<XvfbDisplay> display;
    std::unique_ptr<XembedTrayHost> tray;
    if (!GTEST_FLAG_GET(list_tests)) {
        display = std::make_unique<XvfbDisplay>();
        if (display->name().empty()) {
            g_unavailable = display->failure();
        } else {
            tray = std::make_unique<XembedTrayHost>(display->name());
            if (tray->running()) {
                g_tray = tray.get();
                g_unavailable.clear();
            } else {
                g_unavailable = "the system tray could not be set up on " + display->name();
            }
        }
    }
    if (g_tray) {
        setenv("DISPLAY", display->name().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
        // No session bus: Qt docks its icon through XEMBED, not through a
        // status notifier on the bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }

    std::string home =
        (std::filesystem::temp_directory_path() / ("shtraytest-home-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);

    // The drive page's web view: its sandbox refuses to start as root, which
    // CI runs as.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    WebEngineSupport::prepareApplication();
    int rc = 0;
    {
        QApplication app(argc, argv);
        AppFonts::loadApplicationFonts();
        MainThread::install(std::make_shared<QtMainThread>());
        rc = RUN_ALL_TESTS();
        HostController::resetSharedInstance();
    }
    g_tray = nullptr;
    tray.reset();
    display.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}

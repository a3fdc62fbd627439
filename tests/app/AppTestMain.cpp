// The GUI test program starts here: a QApplication on the offscreen
// platform, the Qt main-thread backend, the assembled application folder and
// private user folders.
#include "app/AppFonts.h"
#include "app/QtMainThread.h"
#include "app/WebEngineSupport.h"
#include "host/HostController.h"
#include "platform/AppPaths.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    AppPaths::setApplicationDir(SH_APP_DIR);

    std::string home =
        (std::filesystem::temp_directory_path() / ("shapptest-home-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);

    // The web views' sandbox refuses to start as root, which CI runs as.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    WebEngineSupport::prepareApplication();
    QApplication app(argc, argv);
    // The windows are measured and pictured with the fonts users see.
    AppFonts::loadApplicationFonts();
    MainThread::install(std::make_shared<QtMainThread>());

    int rc = RUN_ALL_TESTS();
    // A test that ends with drive status writes still queued must not leave
    // their threads writing while the process's libraries shut down.
    HostController::resetSharedInstance();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}

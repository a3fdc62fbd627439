// The web session tests start here: a QApplication on the offscreen
// platform, the Qt main-thread backend and web view, private user folders.
#include "app/QtMainThread.h"
#include "app/QtWebView.h"
#include "app/WebEngineSupport.h"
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
    const std::string home =
        (std::filesystem::temp_directory_path() / ("shyoutubetest-home-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    // The web views' sandbox refuses to start as root, which CI runs as.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    WebEngineSupport::prepareApplication();
    QApplication app(argc, argv);
    MainThread::install(std::make_shared<QtMainThread>());
    QtWebView::install();
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}

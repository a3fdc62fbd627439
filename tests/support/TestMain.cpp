// Every test binary starts here: the application folder is the one the build
// assembled, the user's folders are a private temp folder, and the calling
// thread is the main thread of a plain event loop.
#include "platform/AppPaths.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    AppPaths::setApplicationDir(SH_APP_DIR);

    std::string home =
        (std::filesystem::temp_directory_path() / ("shtest-home-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    MainThread::install(std::make_shared<PlainMainThread>());

    int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}

// The application's entry point. Until the windowed shell exists it starts
// the engine headless: it loads the plug-ins, watches for the maker's drives
// for a few seconds, reports what it found and exits.
#include "AppPaths.h"
#include "HostController.h"
#include "IPlugin.h"
#include "KTDeviceSettings.h"
#include "KTExceptionHandler.h"
#include "MainThread.h"
#include "PluginDecorator.h"
#include "PluginRepository.h"
#include "UncaughtExceptionHandler.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    // How long to watch for drives; detection reports a drive about 6 s after
    // it appears.
    int seconds = 8;
    if (argc > 2 && std::string(argv[1]) == "--seconds") seconds = std::max(0, std::atoi(argv[2]));

    auto loop = std::make_shared<PlainMainThread>();
    MainThread::install(loop);
    KTExceptionHandler::sharedHandler().registerExceptionHandler();
    InstallUncaughtExceptionHandler();

    auto resources = AppPaths::resourcesDir();
    if (!std::filesystem::is_directory(resources)) {
        std::cerr << "Stratoharbor: the application folder has no Resources: " << resources << "\n";
        return 1;
    }
    std::cout << "Stratoharbor application folder: " << AppPaths::applicationDir().string() << "\n";

    HostController::sharedInstance()->startApplication();
    loop->runFor(std::chrono::seconds(seconds));

    auto plugins = PluginRepository::sharedInstance()->plugins();
    std::cout << "Plug-ins loaded: " << plugins.size() << "\n";
    for (const auto& [id, decorator] : plugins)
        if (decorator && decorator->plugin()) std::cout << "  " << decorator->plugin()->getName() << " (" << id << ")\n";

    auto drives = HostController::sharedInstance()->devices();
    std::cout << "Drives found: " << drives.size() << "\n";
    for (const auto& drive : drives)
        if (drive) std::cout << "  " << drive->mountPoint().value_or("(no mount point)") << "\n";
    return 0;
}

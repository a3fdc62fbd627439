// stratoharbor-e2e: one drive's backup, headless, as the application runs it
// after set-up.
//
//   stratoharbor-e2e <application folder> <drive folder> <services file>
//
// The services file has one entry per line, fields separated by tabs:
//   protected<TAB><device password>                  (optional: a protected drive)
//   service<TAB><plug-in name or id><TAB><user name><TAB><password>
//   service<TAB><plug-in name or id><TAB><user name><TAB><password><TAB><OAuth token><TAB><token secret><TAB><verifier>
//                                                    (a service that signs in with OAuth, such as Twitter)
//   service<TAB><plug-in name or id><TAB><user name><TAB><token><TAB>OAuth
//                                                    (a signed-in account: the
//                                                    token stands in the password)
//   service<TAB><plug-in name or id><TAB><user name><TAB><password><TAB><OAuth access token>
// Lines starting with "#" and empty lines are skipped.
//
// The drive folder counts as a mounted drive while it exists, unless it is a
// real mount point: then it counts while it stays mounted.
// The drive is prepared when it has no Device_config.xml yet; a service's
// settings file is written when the drive has none for it yet (so a rerun
// keeps what the previous run recorded). Then every enabled service of the
// drive is backed up by the host engine with the plug-in modules found in
// <application folder>/PlugIns, and one line per service is printed:
//   SERVICE <id> <name> status=<backup status> detail=<detail code>
// and then how long the backups took inside the running application, from
// the first one queued until the last one finished (process start, module
// loading and exit left out, as a running application pays them once):
//   BACKUPS seconds=<seconds>
// The exit status is 0 only when every service ended with status 1.
//
// STRATOHARBOR_E2E_FILE_SYSTEM=fat32 makes the drive's file system read as
// FAT (whatever it is): this machine mounts no FAT32, and its limits (a file
// of 4 GiB or more is refused) are what such a run checks.
// STRATOHARBOR_E2E_LOCK_WAIT (milliseconds) shortens how long a run waits
// for another writer of the drive before it reports the drive busy.
//
// A YouTube line (the plug-in fetches its videos through a hidden web view)
// runs the backup on the application's Qt main loop, offscreen, with its web
// view; every other run keeps the plain main loop.
#include "common/BackupEventArgs.h"
#include "common/DriveFileSystem.h"
#include "common/DriveLock.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "device/DeviceStorage.h"
#include "E2eWebSession.h"
#include "host/BackupEngine.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "host/PluginDecorator.h"
#include "host/PluginRepository.h"
#include "host/ServiceFacade.h"
#include "host/ServiceFacadeDelegate.h"
#include "platform/AppPaths.h"
#include "platform/MainThread.h"
#include "platform/MountTable.h"
#include "plugincore/IPlugin.h"

#include <dlfcn.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;

namespace {

struct ServiceLine {
    std::string plugin;
    std::string user;
    std::string password;
    // OAuth services only.
    std::optional<std::string> oauthToken;
    std::string tokenSecret;
    std::string verifier;
    // "OAuth": the password field is the account's token.
    std::string mechanism;
};

struct RunFile {
    std::optional<std::string> devicePassword;
    std::vector<ServiceLine> services;
};

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        auto tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return out;
}

RunFile readRunFile(const fs::path& file) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    RunFile run;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        auto fields = splitTabs(line);
        if (fields[0] == "protected" && fields.size() == 2) {
            run.devicePassword = fields[1];
        } else if (fields[0] == "service" && fields.size() == 4) {
            run.services.push_back({fields[1], fields[2], fields[3], std::nullopt, {}, {}, {}});
        } else if (fields[0] == "service" && fields.size() == 7) {
            run.services.push_back({fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], {}});
        } else if (fields[0] == "service" && fields.size() == 5 && fields[4] == "OAuth") {
            run.services.push_back({fields[1], fields[2], fields[3], std::nullopt, {}, {}, fields[4]});
        } else if (fields[0] == "service" && fields.size() == 5) {
            run.services.push_back({fields[1], fields[2], fields[3], fields[4], {}, {}, {}});
        } else {
            throw std::runtime_error("unreadable line in " + file.string() + ": " + fields[0]);
        }
    }
    return run;
}

// Hears the facade's events on the main thread.
class Outcomes : public ServiceFacadeDelegate {
public:
    void facadeDidBackFinish(ServiceFacade*, const std::shared_ptr<BackupEventArgs>& event) override {
        finishes.push_back(event);
    }
    void facadeDidBackFinishRejectingAuthenticationForDevice(ServiceFacade*,
                                                             const std::shared_ptr<KTDeviceSettings>&) override {
        rejected = true;
    }
    std::vector<std::shared_ptr<BackupEventArgs>> finishes;
    bool rejected = false;
};

std::shared_ptr<IPlugin> findPlugin(const std::string& nameOrId) {
    auto repository = PluginRepository::sharedInstance();
    std::shared_ptr<IPlugin> plugin;
    if (repository->getPlugin(plugin, nameOrId)) return plugin;
    for (const auto& [id, decorator] : repository->plugins()) {
        if (decorator && decorator->plugin() && decorator->plugin()->getName() == nameOrId) return decorator->plugin();
    }
    return nullptr;
}

// A service record as the settings pages make it from the plug-in.
std::shared_ptr<KTServiceSettings> serviceFor(const std::shared_ptr<IPlugin>& plugin, const ServiceLine& line) {
    std::shared_ptr<KTServiceSettings> service = plugin->getPluginSettingsV2();
    if (!service) service = std::make_shared<KTServiceSettings>();
    service->setServiceID(plugin->getId());
    service->setServiceName(plugin->getName());
    if (!service->cEK() || service->cEK()->empty()) service->setCEK(plugin->getServiceCEK());
    if (!service->legend() || service->legend()->empty()) service->setLegend(plugin->getLegend());
    if (!service->dataTypes() || service->dataTypes()->empty()) service->setDataTypes(plugin->getSupportedDataType());
    service->setAuthMechanism(plugin->getAutheticationMechanism());
    service->setAuthID(line.user);
    if (line.mechanism == "OAuth") {
        service->setServiceOAuthToken(line.password);
    } else {
        service->setAuthPassword(line.password);
    }
    if (line.oauthToken && !line.oauthToken->empty()) {
        service->setServiceOAuthToken(*line.oauthToken);
        if (!line.tokenSecret.empty()) service->setServiceTokenSecret(line.tokenSecret);
        if (!line.verifier.empty()) service->setServiceTokenVerifier(line.verifier);
    }
    service->setEnabled(true);
    service->setConfigured(true);
    service->setBackupStatus(4);
    return service;
}

// This program's own file (its web-session module lies beside it).
std::string programPath() {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).string();
}

// The YouTube plug-in's name or service id.
bool isYouTube(const std::string& plugin) {
    std::string lower;
    for (char c : plugin) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == "youtube" || lower == "9f63ca5d-6563-4729-a2e2-11cae52ca9eb";
}

int run(const fs::path& appFolder, const fs::path& drive, const fs::path& runFile, int& argc, char** argv) {
    const RunFile setup = readRunFile(runFile);
    AppPaths::setApplicationDir(appFolder);
    if (const char* wait = std::getenv("STRATOHARBOR_E2E_LOCK_WAIT"))
        DriveLock::setWaitLimit(std::chrono::milliseconds(std::atoi(wait)));
    bool webSession = false;
    for (const auto& line : setup.services) webSession = webSession || isYouTube(line.plugin);
    std::shared_ptr<PlainMainThread> loop;
    // The Qt side comes from its own module, loaded only for a web session.
    void (*processEvents)(int) = nullptr;
    void (*stopWeb)() = nullptr;
    if (webSession) {
        const fs::path module = fs::path(programPath()).parent_path() / "libsh_e2e_web.so";
        void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_GLOBAL);
        auto* start = handle ? reinterpret_cast<bool (*)(int*, char**)>(::dlsym(handle, "sh_e2e_web_start")) : nullptr;
        processEvents =
            handle ? reinterpret_cast<void (*)(int)>(::dlsym(handle, "sh_e2e_web_process_events")) : nullptr;
        stopWeb = handle ? reinterpret_cast<void (*)()>(::dlsym(handle, "sh_e2e_web_stop")) : nullptr;
        if (!start || !processEvents || !stopWeb || !start(&argc, argv)) {
            std::cerr << "the web session module cannot be used: " << module << " " << (handle ? "" : ::dlerror())
                      << "\n";
            return 2;
        }
    } else {
        loop = std::make_shared<PlainMainThread>();
        MainThread::install(loop);
    }
    // The QApplication ends with the run, after everything made below.
    struct WebSessionEnd {
        void (*stop)();
        ~WebSessionEnd() {
            if (stop) stop();
        }
    } webSessionEnd{stopWeb};
    // Runs the main loop until the predicate holds or the time is up.
    auto runUntil = [&](const std::function<bool()>& finished, std::chrono::milliseconds limit) {
        if (loop) return loop->runUntil(finished, limit);
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!finished() && std::chrono::steady_clock::now() < until) processEvents(20);
        return finished();
    };

    // The engine loads the plug-ins from the application folder.
    BackupEngine* engine = BackupEngine::sharedBackupEngine();
    engine->initialize();

    // The drive folder is handed over as a mounted drive (no disk watcher
    // runs here). A folder that is a real mount point keeps the real rule,
    // so unmounting it mid-run is noticed.
    MountTable::declareMounted(drive);

    auto device = std::make_shared<KTDeviceSettings>();
    device->setMountPoint(drive.string());
    device->setConfigured(true);
    device->setCulture(std::string("en-US"));
    device->setMode(!setup.devicePassword.has_value());
    if (setup.devicePassword) {
        // What the password prompt leaves behind once the right password was typed.
        device->setPassword(*setup.devicePassword);
        device->setAKEK(KTSecurity::sharedInstance().generateKey(*setup.devicePassword, AES_CBC_256, 0));
        device->setAuthenticated(true);
    }
    HostController* host = HostController::sharedInstance();
    host->setUserPassword(setup.devicePassword);
    host->setDevices({device});
    host->setCurrentDevice(device);

    ConfigurationManager configuration;
    if (!fs::exists(drive / "Stratoharbor/Settings/Device_config.xml")) {
        if (!configuration.setDeviceConfiguration(device)) {
            std::cerr << "cannot prepare the drive " << drive << "\n";
            return 3;
        }
    }
    for (const auto& line : setup.services) {
        auto plugin = findPlugin(line.plugin);
        if (!plugin) {
            std::cerr << "no plug-in named " << line.plugin << " in " << AppPaths::plugInsDir() << "\n";
            return 3;
        }
        if (!fs::exists(DeviceStorage::serviceSettingsPath(drive.string(), plugin->getId())))
            configuration.setServiceConfigurationV2(serviceFor(plugin, line), device);
    }

    Outcomes outcomes;
    ServiceFacade* facade = ServiceFacade::sharedServiceFacade();
    facade->setDelegate(&outcomes);
    engine->setDelegate(facade);

    int queued = 0;
    const auto backupsStart = std::chrono::steady_clock::now();
    for (const auto& service : facade->getConfiguredServices(device)) {
        if (!service->enabled()) continue;
        if (facade->backUp(service, drive.string()) >= 0) ++queued;
    }
    if (queued == 0) {
        std::cerr << "no enabled service on the drive\n";
        return 3;
    }

    const char* limitText = std::getenv("STRATOHARBOR_E2E_TIMEOUT");
    const auto limit = std::chrono::seconds(limitText ? std::atoi(limitText) : 600);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto reported = [&] { return outcomes.rejected || static_cast<int>(outcomes.finishes.size()) >= queued; };
    bool done = runUntil(reported, limit);
    // The queue lets go of the last request just after its finish reached
    // the main thread, and says nothing when it does: look at it often, so
    // the figure below is the backups' and not the main loop's polling.
    while (done && !outcomes.rejected && engine->getBackupQueueStatus() != 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            done = false;
            break;
        }
        if (loop)
            loop->runReady();
        else
            processEvents(1);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // What the run's end posted to the main thread (its last notices) runs
    // before the figures are read; the web session's loop gets a short while.
    if (loop)
        loop->runReady();
    else
        runUntil([] { return false; }, std::chrono::milliseconds(50));
    host->waitForStatusWrites();
    const std::chrono::duration<double> backupsTook = std::chrono::steady_clock::now() - backupsStart;
    facade->setDelegate(nullptr);

    bool allGood = done && !outcomes.rejected && static_cast<int>(outcomes.finishes.size()) == queued;
    for (const auto& finish : outcomes.finishes) {
        auto service = finish->serviceSettings();
        std::cout << "SERVICE " << (service ? service->serviceID().value_or("?") : "?") << " " << finish->serviceName()
                  << " status=" << finish->backupStatus()
                  << " detail=" << (finish->detail().empty() ? "0" : finish->detail()) << "\n";
        if (finish->backupStatus() != 1) allGood = false;
    }
    std::cout << "BACKUPS seconds=" << backupsTook.count() << "\n";
    if (!done) std::cout << "TIMEOUT\n";
    if (outcomes.rejected) std::cout << "REJECTED\n";
    return allGood ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: stratoharbor-e2e <application folder> <drive folder> <services file>\n";
        return 2;
    }
    int rc = 3;
    if (const char* fileSystem = std::getenv("STRATOHARBOR_E2E_FILE_SYSTEM");
        fileSystem && std::string(fileSystem) == "fat32") {
        DriveFileSystem::setTypeQuery(
            [](const std::string&) { return std::optional<std::uint64_t>(DriveFileSystem::kMsdosSuperMagic); });
    }
    try {
        rc = run(argv[1], argv[2], argv[3], argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "stratoharbor-e2e: " << e.what() << "\n";
        rc = 3;
    }
    std::cout.flush();
    std::fflush(nullptr);
    // Plug-in modules stay loaded with their threads: leave without running
    // the static destructors they might still reach. The leak check that
    // would run at exit runs here instead, so it covers the whole backup.
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(rc);
}

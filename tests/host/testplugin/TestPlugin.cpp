// A scriptable plug-in facade for the host's tests. Its configuration, script
// and call log are described in TestPluginControl.h.
#include "TestPluginControl.h"

#include "common/BackupEventArgs.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "common/SafeXmlReader.h"
#include "common/ServiceSettings.h"
#include "exception/KTRVNSException.h"
#include "platform/Console.h"
#include "platform/Crypto.h"
#include "plugincore/IPlugin.h"
#include "plugincore/PluginExport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// The folder of the module this code was loaded from: the bundle.
fs::path ownBundleDir() {
    // Looking up this function's own address finds the file that contains it, so two loaded copies
    // of the plug-in each report their own folder. An empty path means the lookup failed.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownBundleDir), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    fs::path module = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path(info.dli_fname).parent_path() : module.parent_path();
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Looks at direct children and takes the first element of that name. A missing element and an
// empty one both give an empty string.
std::string childText(const xmlNode* parent, const char* name) {
    for (const xmlNode* child = parent->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE || xmlStrcmp(child->name, BAD_CAST name) != 0) continue;
        // xmlNodeGetContent hands over a newly allocated string, so its text is copied out and the
        // original freed before returning.
        xmlChar* content = xmlNodeGetContent(child);
        std::string text = content ? reinterpret_cast<const char*>(content) : "";
        xmlFree(content);
        return text;
    }
    return {};
}

// Empty items are dropped and spaces are kept: "a,,b" gives "a" and "b", while "a, b" gives "a"
// and " b".
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

std::string hex(const Crypto::Bytes& bytes) {
    std::string out;
    char buffer[3];
    for (auto b : bytes) {
        std::snprintf(buffer, sizeof buffer, "%02x", static_cast<unsigned>(b));
        out += buffer;
    }
    return out;
}

struct ScriptLine {
    std::string command = "succeed";
    std::vector<std::string> args;
};

// The script is read anew on each call, so a test can change it between backups. A line "id slow 3
// 50" gives the command slow with the arguments 3 and 50. Without a matching line the default
// command, succeed, applies.
ScriptLine scriptFor(const std::string& serviceId) {
    ScriptLine chosen;
    const char* file = std::getenv(testplugin::kScriptEnv);
    if (!file || !*file) return chosen;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::stringstream words(line);
        std::string id;
        if (!(words >> id) || id[0] == '#' || id != serviceId) continue;
        ScriptLine parsed;
        if (!(words >> parsed.command)) continue;
        for (std::string arg; words >> arg;) parsed.args.push_back(arg);
        // No break here: when several lines name the same service, the last one that has a command
        // wins.
        chosen = parsed;
    }
    return chosen;
}

// stol reads leading digits, so "12x" gives 12. Text that does not start with a number, or a
// number too large for a long, throws and gives the fallback, as does a missing argument.
long argNumber(const ScriptLine& line, std::size_t index, long fallback) {
    if (index >= line.args.size()) return fallback;
    try {
        return std::stol(line.args[index]);
    } catch (const std::exception&) {
        return fallback;
    }
}

std::string restOfLine(const ScriptLine& line, const std::string& fallback) {
    if (line.args.empty()) return fallback;
    std::string text;
    for (const auto& arg : line.args) text += (text.empty() ? "" : " ") + arg;
    return text;
}

// beginBackup occupies its caller's thread until the scripted command is done, so a stop arrives
// from another thread or from within a delegate call. m_mutex guards the state both sides share.
// The delegate is called after the mutex is released, because a callback may enter the plug-in
// again and the mutex is not recursive.
class TestPlugin : public IPlugin {
public:
    // log puts the bundle's name in front of each line, so m_bundleDir has to be set before the
    // body runs.
    TestPlugin() : m_bundleDir(ownBundleDir()) { log("init"); }
    ~TestPlugin() override { log("destroy"); }

    // The text getters answer with members that initialize fills, and leave a log line per call.
    // Before initialize they return empty strings.
    std::string getId() override { return logged("getId", m_id); }
    std::string getTargetHostVersion() override { return logged("getTargetHostVersion", m_targetHostVersion); }
    std::string getAutheticationMechanism() override { return logged("getAutheticationMechanism", m_authMechanism); }
    std::string getName() override { return logged("getName", m_name); }
    std::string getVersion() override { return logged("getVersion", m_version); }
    std::vector<std::string> getSupportedDataType() override {
        log("getSupportedDataType");
        return m_dataTypes;
    }
    std::string getPKEK() override { return logged("getPKEK", m_pkek); }
    std::string getPKEKSaltValue() override { return logged("getPKEKSaltValue", m_salt); }
    std::string getServiceCEK() override { return logged("getServiceCEK", m_cek); }
    std::string getLegend() override { return logged("getLegend", m_legend); }

    std::shared_ptr<ServiceSettings> getPluginSettings() override {
        log("getPluginSettings");
        auto settings = std::make_shared<ServiceSettings>();
        settings->settings()[kServiceIDKey] = m_id;
        settings->settings()[kServiceNameKey] = m_name;
        settings->settings()[kSelectedDataTypeKey] = m_dataTypes;
        settings->settings()[kBackupStateKey] = std::int64_t{4};
        return settings;
    }

    std::shared_ptr<KTServiceSettings> getPluginSettingsV2() override {
        log("getPluginSettingsV2");
        auto settings = std::make_shared<KTServiceSettings>();
        settings->setServiceID(m_id);
        settings->setServiceName(m_name);
        settings->setCEK(m_cek);
        settings->setLegend(m_legend);
        settings->setEnabled(true);
        settings->setDataTypes(m_dataTypes);
        settings->setAuthMechanism(m_authMechanism);
        settings->setBackupStatus(4);
        settings->setConfigured(false);
        settings->setPKEK(m_pkek);
        // 1 January 2001, 00:00 UTC.
        settings->setBackupFrom(SHDate(std::chrono::milliseconds(978307200000LL)));
        return settings;
    }

    void initialize() override {
        log("initialize");
        // As every plug-in does: a failure here is caught and logged, and the
        // plug-in answers with what it has.
        try {
            fs::path file = m_bundleDir / testplugin::kConfigFileName;
            std::string error;
            XmlDocPtr doc = SafeXmlReader::readDocument(readAll(file), SafeXmlReader::Options{false}, &error);
            if (!doc) throw std::runtime_error("cannot read " + file.string() + ": " + error);
            const xmlNode* root = xmlDocGetRootElement(doc.get());
            if (!root) throw std::runtime_error("empty " + file.string());
            // The fields are assigned one at a time: a failure before this point leaves them all
            // as they were, and a later one keeps those already set.
            m_id = childText(root, "Id");
            m_name = childText(root, "Name");
            m_version = childText(root, "Version");
            m_targetHostVersion = childText(root, "TargetHostVersion");
            m_authMechanism = childText(root, "AuthenticationMechanism");
            m_cek = childText(root, "CEK");
            m_legend = childText(root, "Legend");
            m_salt = childText(root, "Salt");
            m_dataTypes = splitList(childText(root, "DataTypes"));
            // Has to follow the salt, which goes into the derivation. If no key comes back, the
            // member becomes an empty string.
            m_pkek = KTSecurity::sharedInstance().generateKeySaltEncryptionSize(std::nullopt, m_salt, 256).value_or("");
        } catch (const std::exception& failure) {
            Console::log(std::string("TestPlugin initialize failed: ") + failure.what());
        }
    }

    void setBackupEventDelegate(BackupEventDelegate* eventDelegate) override {
        char pointer[32];
        // The address in the log lets a test tell which delegate was set. The pointer is not
        // owned, so the delegate must outlive its use here.
        std::snprintf(pointer, sizeof pointer, "%p", static_cast<void*>(eventDelegate));
        log(std::string("setBackupEventDelegate ") + pointer);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_delegate = eventDelegate;
    }

    void beginBackup(const std::string& metadataFilePath, std::shared_ptr<Settings> /*appSettings*/,
                     std::shared_ptr<KTServiceSettings> serviceSettings,
                     std::shared_ptr<KTDeviceSettings> deviceSettings, const std::string& AKEKKey) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_running = true;
            // Clears a stop left over from an earlier run; otherwise this run would end without a
            // finish report.
            m_stopped = false;
            m_service = serviceSettings;
            m_device = deviceSettings;
        }
        // Logged once a stopBackup would be honoured.
        log("beginBackup " + metadataFilePath + " " +
            (AKEKKey.empty() ? std::string("akek=none") : "akek-sha1=" + hex(Crypto::sha1(Crypto::toBytes(AKEKKey)))));
        // Runs on every way out, including the early returns and the scripted exceptions.
        // Afterwards stopBackup finds nothing running and sends no report, and the settings are
        // released.
        struct RunningGuard {
            TestPlugin* self;
            ~RunningGuard() {
                std::lock_guard<std::mutex> lock(self->m_mutex);
                self->m_running = false;
                self->m_service.reset();
                self->m_device.reset();
            }
        } guard{this};

        // With an empty id no script line can match, so a plug-in that was never initialized takes
        // the default and succeeds.
        ScriptLine script = scriptFor(m_id);
        const std::string& command = script.command;
        if (command == "succeed") {
            finish(1, "");
        } else if (command == "fail") {
            finish(2, script.args.empty() ? "" : script.args[0]);
        } else if (command == "progress" || command == "slow") {
            // "slow 3 50" waits 50 ms before each of three updates, which carry 1 and 1024, 2 and
            // 2048, 3 and 3072, then finishes with status 1. "progress 3" sends the same without
            // waiting. A count of zero or less goes straight to the finish.
            long steps = argNumber(script, 0, 1);
            long delayMs = command == "slow" ? argNumber(script, 1, 100) : 0;
            for (long k = 1; k <= steps; ++k) {
                // No finish here: stopBackup sends the report for a stopped run itself.
                if (delayMs > 0 && waitForStop(std::chrono::milliseconds(delayMs))) return;
                // Catches a stop when there is no delay, since waitForStop is then not called.
                if (isStopped()) return;
                if (auto* receiver = eventDelegate()) {
                    receiver->didBackupStateUpdate(static_cast<double>(k), static_cast<double>(k * 1024),
                                                   deviceSettings);
                }
            }
            finish(1, "");
        } else if (command == "waitstop") {
            // Tells the test that a stop is now honoured.
            if (auto* receiver = eventDelegate()) receiver->didBackupStateUpdate(0.0, 0.0, deviceSettings);
            // A stop within the limit, 60 seconds by default, returns silently; otherwise the run
            // ends as a failure with detail 500.
            if (waitForStop(std::chrono::milliseconds(argNumber(script, 0, 60000)))) return;
            finish(2, "500");
        } else if (command == "linger") {
            // Reports its finish, then takes its time to return, as a plug-in
            // that tidies up after its last report does.
            finish(1, "");
            // The backup still counts as running during this sleep, as the guard resets the flag
            // on return.
            std::this_thread::sleep_for(std::chrono::milliseconds(argNumber(script, 0, 1000)));
        } else if (command == "pause") {
            // The two calls follow each other without a wait, and the delegate is fetched again
            // for the second in case it was replaced.
            if (auto* receiver = eventDelegate())
                receiver->didBackupStartWaitingOnDevice(deviceSettings, serviceSettings);
            if (auto* receiver = eventDelegate())
                receiver->didBackupAwakeFromWaitingOnDevice(deviceSettings, serviceSettings);
            finish(1, "");
        } else if (command == "throw") {
            throw std::runtime_error(restOfLine(script, "scripted failure"));
        } else if (command == "throwkt") {
            throw KTRVNSException(restOfLine(script, "scripted failure"), nullptr, 15);
        } else {
            // A command not known here, such as a misspelled one, ends as a failure and so cannot
            // pass for a success.
            finish(2, "500");
        }
    }

    void stopBackup() override {
        log("stopBackup");
        std::shared_ptr<KTServiceSettings> service;
        std::shared_ptr<KTDeviceSettings> device;
        BackupEventDelegate* receiver = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A call with nothing running, or a second call in the same run, ends here and leaves
            // only its log line.
            if (!m_running || m_stopped) return;
            m_stopped = true;
            service = m_service;
            device = m_device;
            receiver = m_delegate;
        }
        m_stopCondition.notify_all();
        if (service) service->setBackupStatus(2);
        auto args = makeArgs(2, "501", service, device);
        args->setBackupStoppedForcefully(true);
        if (receiver) receiver->didBackupFinish(args);
    }

    KTResult authenticate(std::shared_ptr<KTServiceSettings> /*settings*/) override {
        log("authenticate");
        return KTResult();
    }

private:
    std::string logged(const char* operation, const std::string& value) {
        log(operation);
        return value;
    }

    // One write per line with O_APPEND, so that lines of several modules in
    // one file do not interleave.
    void log(const std::string& line) const {
        // The variable is read at each call, and without it nothing is logged. A log file that
        // cannot be opened is ignored too, so it does not disturb the call being logged.
        const char* file = std::getenv(testplugin::kLogEnv);
        if (!file || !*file) return;
        std::string text = m_bundleDir.stem().string() + " " + line + "\n";
        int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        ssize_t written = ::write(fd, text.data(), text.size());
        (void)written;
        ::close(fd);
    }

    BackupEventDelegate* eventDelegate() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delegate;
    }

    bool isStopped() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopped;
    }

    // True when stopBackup came within the time.
    bool waitForStop(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate is tested before waiting, so a stop that came earlier returns at once, and
        // a spurious wakeup goes back to waiting.
        return m_stopCondition.wait_for(lock, limit, [this] { return m_stopped; });
    }

    std::shared_ptr<BackupEventArgs> makeArgs(int status, const std::string& detail,
                                              const std::shared_ptr<KTServiceSettings>& service,
                                              const std::shared_ptr<KTDeviceSettings>& device) const {
        auto args = std::make_shared<BackupEventArgs>(status, m_name);
        args->setDetail(detail);
        args->setServiceSettings(service);
        args->setDeviceSettings(device);
        return args;
    }

    // The end of a backup that was not stopped.
    void finish(int status, const std::string& detail) {
        std::shared_ptr<KTServiceSettings> service;
        std::shared_ptr<KTDeviceSettings> device;
        BackupEventDelegate* receiver = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // A stop that came first has already claimed the report, so this one is dropped.
            if (m_stopped) return;
            service = m_service;
            device = m_device;
            receiver = m_delegate;
        }
        if (receiver) receiver->didBackupFinish(makeArgs(status, detail, service, device));
    }

    const fs::path m_bundleDir;
    // initialize writes these without the mutex, so it must not overlap with calls that read them.
    std::string m_id, m_name, m_version, m_targetHostVersion, m_authMechanism, m_cek, m_legend, m_salt, m_pkek;
    std::vector<std::string> m_dataTypes;

    std::mutex m_mutex;
    std::condition_variable m_stopCondition;
    BackupEventDelegate* m_delegate = nullptr;
    bool m_running = false;
    bool m_stopped = false;
    std::shared_ptr<KTServiceSettings> m_service;
    std::shared_ptr<KTDeviceSettings> m_device;
};

}  // namespace

#ifndef SH_TESTPLUGIN_NO_FACTORY
// Building with SH_TESTPLUGIN_NO_FACTORY leaves this line out, which gives a module that holds the
// class but does not declare it as the principal one.
SH_PLUGIN_PRINCIPAL_CLASS(TestPlugin)
#endif

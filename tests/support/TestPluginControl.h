#pragma once
// The test plug-in: a real plug-in module (TestPlugin.cpp, principal class
// "TestPlugin") built into several bundles below the test binaries' folder,
// and what a test uses to script it and to read what it was asked.
//
// Bundles built (in <build>/tests/PlugIns/, never in the application's
// PlugIns folder):
//   BrokenNoFactory.bundle  the same code without its factory: fails to load
//   TestServiceA.bundle     service id "TestServiceA", name "Test Service A"
//   TestServiceB.bundle     service id "TestServiceB", name "Test Service B"
// Each holds Info.xml, libTestPlugin.so and TestPlugin_plugin_config.xml.
// A test may copy a bundle elsewhere and rewrite its configuration with
// writeTestPluginConfig (a copied module file is a separate module).
//
// Configuration (TestPlugin_plugin_config.xml, read at initialize):
//   <TestPluginConfig>
//     <Id>TestServiceA</Id> <Name>Test Service A</Name> <Version>1.0</Version>
//     <TargetHostVersion>1.0</TargetHostVersion>
//     <AuthenticationMechanism>UserNamePassword</AuthenticationMechanism>
//     <CEK>...</CEK> <Legend>...</Legend>
//     <Salt>36-character lower-case GUID</Salt>
//     <DataTypes>Photos,Videos</DataTypes>
//   </TestPluginConfig>
// getPKEK is KTSecurity generateKeySaltEncryptionSize(no pass phrase, Salt, 256);
// getPluginSettingsV2 answers a new KTServiceSettings with id, name, CEK,
// legend, enabled, the data types, the mechanism, status 4, not configured,
// the PKEK and a backup-from date of 1 January 2001 (UTC).
//
// SCRIPT. The environment variable SH_TESTPLUGIN_SCRIPT names a text file,
// read afresh at every beginBackup. One line per service:
//   <serviceId> <command> [arguments]
// Blank lines and lines starting with '#' are ignored; for a service with
// several lines the last one counts; a service without a line (or no file)
// runs "succeed". The service id is the one of the plug-in's configuration.
// Commands:
//   succeed              didBackupFinish with status 1
//   fail <detail>        didBackupFinish with status 2 and that detail code
//   progress <n>         n didBackupStateUpdate reports from the calling
//                        thread (items k, size k*1024, the drive; k = 1..n),
//                        then status 1
//   slow <n> <ms>        as progress, waiting <ms> before each report; a
//                        stopBackup ends it at once with no further report
//   waitstop [<ms>]      sends one didBackupStateUpdate (0 items, 0 bytes)
//                        once a stop is honoured, then blocks until
//                        stopBackup (at most <ms>, default 60000; when that
//                        passes: status 2, detail "500")
//   linger [<ms>]        status 1, then returns only <ms> later (default 1000)
//   pause                didBackupStartWaitingOnDevice, then
//                        didBackupAwakeFromWaitingOnDevice, then status 1
//   throw [<text>]       beginBackup throws std::runtime_error(text) and
//                        sends no finish
//   throwkt [<text>]     the same with a KTRVNSException
// Anything else: status 2 with detail "500".
// Every finish carries a BackupEventArgs with the service's name, its service
// settings and its drive settings. stopBackup while a backup runs sets the
// service settings' status to 2 and at once sends didBackupFinish with
// status 2, detail "501" and backupStoppedForcefully true; the running
// beginBackup then returns without another finish. stopBackup while nothing
// runs does nothing.
//
// CALL LOG. When SH_TESTPLUGIN_LOG names a file, every operation appends one
// line "<bundle name without .bundle> <operation>[ <details>]":
//   init | initialize | setBackupEventDelegate <pointer as %p> | getId |
//   getName | getPKEK | getPKEKSaltValue | getPluginSettingsV2 |
//   beginBackup <item-database path> akek-sha1=<hex of the key's SHA-1>|akek=none |
//   stopBackup | authenticate | destroy
// (other getters log their own names too).

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testplugin {

inline constexpr const char* kScriptEnv = "SH_TESTPLUGIN_SCRIPT";
inline constexpr const char* kLogEnv = "SH_TESTPLUGIN_LOG";
inline constexpr const char* kConfigFileName = "TestPlugin_plugin_config.xml";
inline constexpr const char* kModuleFileName = "libTestPlugin.so";
inline constexpr const char* kPrincipalClass = "TestPlugin";

// <build>/tests/PlugIns: beside the test binaries.
inline std::filesystem::path testPlugInsDir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return exe.parent_path() / "PlugIns";
}

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

inline void writeBundleInfo(const std::filesystem::path& bundle, const std::string& principalClass,
                            const std::string& module) {
    writeFile(bundle / "Info.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Bundle><PrincipalClass>" +
                                       principalClass + "</PrincipalClass><Module>" + module + "</Module></Bundle>\n");
}

inline void writeTestPluginConfig(const std::filesystem::path& bundle, const std::string& id, const std::string& name,
                                  const std::string& salt = "0f3c6a52-9b1e-4d7a-8c25-6e41b9d0a7f3") {
    writeFile(bundle / kConfigFileName,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TestPluginConfig><Id>" + id + "</Id><Name>" + name +
                  "</Name><Version>1.0</Version><TargetHostVersion>1.0</TargetHostVersion>"
                  "<AuthenticationMechanism>UserNamePassword</AuthenticationMechanism><CEK>CEK-" +
                  id + "</CEK><Legend>Legend of " + name + "</Legend><Salt>" + salt +
                  "</Salt><DataTypes>Photos,Videos</DataTypes></TestPluginConfig>\n");
}

// Copies a built bundle (module included) to `target` and gives it its own
// id and name.
inline void copyTestBundle(const std::filesystem::path& target, const std::string& id, const std::string& name,
                           const std::string& from = "TestServiceA.bundle") {
    std::filesystem::create_directories(target);
    std::filesystem::copy(testPlugInsDir() / from, target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    writeTestPluginConfig(target, id, name);
}

// The call log's lines.
inline std::vector<std::string> readLog(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace testplugin

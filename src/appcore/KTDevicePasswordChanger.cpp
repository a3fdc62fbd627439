#include "appcore/KTDevicePasswordChanger.h"

#include "platform/Console.h"

#include "appcore/KTBackupManager.h"
#include "common/KTDeviceSettings.h"
#include "common/KTSecurity.h"
#include "common/KTServiceSettings.h"
#include "device/DeviceManager.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVNSException.h"
#include "host/HostController.h"
#include "host/KTKeyStoreManager.h"
#include "host/PluginRepository.h"
#include "hostcommon/AtomicFile.h"
#include "hostcommon/XMLParser.h"
#include "platform/PlatformException.h"
#include "platform/TextEncoding.h"
#include "plugincore/IPlugin.h"
#include "utility/Utilities.h"

#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Status = KTDevicePasswordChanger::Status;
using Result = KTDevicePasswordChanger::Result;

// The settings whose values are kept under the device password.
const char* const* credentialKeys() {
    static const char* const keys[] = {
        kAuthIDKey,   kAuthPasswordKey, kServiceOAuthToken, kServiceTokenSecret, kServiceTokenVerifier,
        kServiceFrob, nullptr};
    return keys;
}

// Whether the drive that holds the file still has room for the step that
// rewrites it, by the application's rule for a full drive. A drive that has
// filled up, even since the change began, takes no further write.
bool roomFor(const fs::path& file) { return !Utilities::isDeviceFull(file); }

Result failure(Status status, std::string detail) { return Result{status, std::move(detail)}; }

// One service file being re-wrapped: the file, its new content under a
// temporary name, and (once committed) the copy of its old content.
struct StagedFile {
    fs::path target;
    fs::path staged;
    fs::path backup;
    bool committed = false;
};

void removeQuietly(const fs::path& file) {
    if (file.empty()) return;
    std::error_code ignored;
    fs::remove(file, ignored);
}

// The plain credential under the old password; nothing for a value that the
// old password does not protect (it is then left exactly as stored).
std::optional<std::string> plainCredential(const std::string& stored, const std::string& password) {
    auto plain = KTSecurity::sharedInstance().decryptedCredential(stored, password);
    if (!plain || plain->empty() || !TextEncoding::isValidUtf8(*plain)) return std::nullopt;
    return plain;
}

// The settings XML of a service file, decrypted with its plug-in's salt.
std::optional<XMLParser::ConfigSettings> readServiceFile(const fs::path& file, const std::string& salt) {
    auto raw = AtomicFile::read(file, XMLParser::kMaxFileBytes);
    if (!raw) return std::nullopt;
    auto text = XMLParser::decryptServiceSettingsText(*raw, salt);
    if (!text) return std::nullopt;
    auto settings = XMLParser().parse(*text);
    if (settings.empty()) return std::nullopt;
    return settings;
}

// Writes the service file's new content under a temporary name and checks
// it by reading it back. The old file is not touched.
Result stageService(const std::string& mountPoint, const std::string& serviceId, const std::string& oldPassword,
                    const std::string& newPassword, StagedFile& out) {
    out.target = DeviceStorage::serviceSettingsPath(mountPoint, serviceId);
    std::shared_ptr<IPlugin> plugin;
    if (!PluginRepository::sharedInstance()->getPlugin(plugin, serviceId) || !plugin)
        return failure(Status::ServiceNotReadable, "the plug-in of service " + serviceId + " is not loaded");
    const std::string salt = plugin->getPKEKSaltValue();
    auto settings = readServiceFile(out.target, salt);
    if (!settings)
        return failure(Status::ServiceNotReadable, "the settings of service " + serviceId + " cannot be read");

    // New stored texts by key, with the plain texts they must give back.
    std::map<std::string, std::pair<std::string, std::string>> rewrapped;
    for (const char* const* key = credentialKeys(); *key; ++key) {
        auto found = settings->find(*key);
        if (found == settings->end() || !found->second.value() || found->second.value()->empty()) continue;
        auto plain = plainCredential(*found->second.value(), oldPassword);
        if (!plain) continue;
        auto stored = KTSecurity::sharedInstance().encryptedCredential(*plain, newPassword);
        if (!stored)
            return failure(Status::WriteFailed, "a credential of service " + serviceId + " cannot be encrypted");
        rewrapped[*key] = {*stored, *plain};
    }

    out.staged = AtomicFile::temporaryPathFor(out.target);
    if (!roomFor(out.target))
        return failure(Status::WriteFailed,
                       "the drive is full: the settings of service " + serviceId + " cannot be written");
    if (!AtomicFile::copy(out.target, out.staged))
        return failure(Status::WriteFailed, "the settings of service " + serviceId + " cannot be written");
    XMLParser parser;
    for (const auto& [key, value] : rewrapped) {
        if (!parser.updateSettingsFile(out.staged, key, value.first, true, salt))
            return failure(Status::WriteFailed, "the settings of service " + serviceId + " cannot be written");
    }
    // Read back what is on the drive: every credential must open under the
    // new password before the old file may go.
    auto written = readServiceFile(out.staged, salt);
    if (!written) return failure(Status::WriteFailed, "the new settings of service " + serviceId + " do not read back");
    for (const auto& [key, value] : rewrapped) {
        auto found = written->find(key);
        std::optional<std::string> plain;
        if (found != written->end() && found->second.value())
            plain = KTSecurity::sharedInstance().decryptedCredential(*found->second.value(), newPassword);
        if (!plain || *plain != value.second)
            return failure(Status::WriteFailed, "the new settings of service " + serviceId + " do not read back");
    }
    return Result{Status::Changed, {}};
}

// Replaces the old file by the staged one, keeping a copy of the old one.
bool commit(StagedFile& file) {
    file.backup = AtomicFile::temporaryPathFor(file.target);
    if (!roomFor(file.target) || !AtomicFile::copy(file.target, file.backup)) return false;
    std::error_code ec;
    fs::rename(file.staged, file.target, ec);
    if (ec) return false;
    file.staged.clear();
    file.committed = true;
    return true;
}

// Puts the old files back and removes whatever was made on the way.
void rollBack(std::vector<StagedFile>& files) {
    for (auto& file : files) {
        removeQuietly(file.staged);
        if (file.committed) {
            std::error_code ec;
            fs::rename(file.backup, file.target, ec);
            // A copy that could not be put back is the only old file left:
            // it stays where it is (named in the error log).
            if (ec) {
                Console::log("The earlier service file stays at " + file.backup.string());
                continue;
            }
            file.backup.clear();
        }
        removeQuietly(file.backup);
    }
}

void logFailure(const Result& result) {
    try {
        PlatformException inner(std::string("DevicePasswordChangeError"), result.detail);
        KTRVNSException exception(std::string("Error while changing the device password"), &inner, 21);
        ExceptionManager().logException(exception);
    } catch (const std::exception&) {
        // Reporting must not fail the caller.
    }
}

// The in-memory records read the services with the drive's password: they
// must carry the new one from now on.
void adoptNewPassword(const std::shared_ptr<KTDeviceSettings>& device, const std::string& mountPoint,
                      const std::string& newPassword) {
    auto* host = HostController::sharedInstance();
    std::vector<std::shared_ptr<KTDeviceSettings>> records{device};
    for (const auto& listed : host->devices())
        if (listed && listed != device && listed->mountPoint() == mountPoint) records.push_back(listed);
    std::optional<std::string> newKey;
    for (const auto& record : records) {
        record->setPassword(newPassword);
        if (record->aKEK()) {
            if (!newKey) newKey = KTSecurity::sharedInstance().generateKey(newPassword, AES_CBC_256, 0);
            record->setAKEK(newKey);
        }
    }
    host->setUserPassword(newPassword);
}

}  // namespace

KTDevicePasswordChanger::Result KTDevicePasswordChanger::changeDevicePassword(
    const std::shared_ptr<KTDeviceSettings>& device, const std::string& currentPassword,
    const std::string& newPassword) {
    if (!device || !device->mountPoint() || device->mountPoint()->empty()) return failure(Status::NoDevice, "no drive");
    const std::string mountPoint = *device->mountPoint();
    auto* keyStore = KTKeyStoreManager::sharedInstance();
    if (!keyStore->isUserAuthenticatedDevice(mountPoint, currentPassword))
        return failure(Status::WrongCurrentPassword, "the current password does not open the key store");
    // The cipher takes an empty pass phrase for the built-in one: the drive
    // would no longer be protected by anything the user knows.
    if (newPassword.empty()) return failure(Status::EmptyNewPassword, "the new password is empty");
    // A backup writes the status keys of the service files while it runs; a
    // file rewritten by it during the change would keep the old wrapping.
    if (KTBackupManager::sharedManager()->backInPrgress()) return failure(Status::BackupRunning, "a backup is running");

    std::vector<StagedFile> files;
    Result result{Status::Changed, {}};
    try {
        for (const auto& serviceId : DeviceManager::sharedManager()->getAllServices(device)) {
            files.emplace_back();
            result = stageService(mountPoint, serviceId, currentPassword, newPassword, files.back());
            if (!result.ok()) break;
        }
        if (result.ok()) {
            for (auto& file : files) {
                if (!commit(file)) {
                    result = failure(Status::WriteFailed, "cannot replace " + file.target.filename().string());
                    break;
                }
            }
        }
        if (result.ok()) {
            const fs::path keyStorePath = KTKeyStoreManager::keyStorePath(mountPoint);
            const fs::path keyStoreBackup = AtomicFile::temporaryPathFor(keyStorePath);
            if (!AtomicFile::copy(keyStorePath, keyStoreBackup)) {
                result = failure(Status::WriteFailed, "cannot keep a copy of the key store");
            } else {
                // The key store manager writes the new key store under a
                // temporary name and renames it over the old one.
                bool replaced = false;
                try {
                    if (roomFor(keyStorePath)) keyStore->createKeyStoreForDevice(mountPoint, newPassword);
                    replaced = keyStore->isUserAuthenticatedDevice(mountPoint, newPassword);
                } catch (const std::exception&) {
                    replaced = false;
                }
                bool keepCopy = false;
                if (!replaced) {
                    std::error_code ec;
                    fs::rename(keyStoreBackup, keyStorePath, ec);
                    // Without the old key store back, its copy is all that is left.
                    keepCopy = static_cast<bool>(ec);
                    if (keepCopy) Console::log("The earlier key store stays at " + keyStoreBackup.string());
                    result = failure(Status::WriteFailed, "the key store cannot be replaced");
                }
                if (!keepCopy) removeQuietly(keyStoreBackup);
            }
        }
    } catch (const std::exception& e) {
        result = failure(Status::WriteFailed, e.what());
    }

    if (!result.ok()) {
        rollBack(files);
        logFailure(result);
        return result;
    }
    for (auto& file : files) removeQuietly(file.backup);
    adoptNewPassword(device, mountPoint, newPassword);
    return result;
}

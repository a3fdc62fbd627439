#include "device/DeviceStorage.h"

#include "common/DamagedCopy.h"
#include "common/DriveLock.h"
#include "common/HostService.h"

#include "common/ItemDatabaseFile.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "common/ServiceSettings.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVLogger.h"
#include "exception/KTRVNSException.h"
#include "hostcommon/AtomicFile.h"
#include "platform/AlertPresenter.h"
#include "platform/AppPaths.h"
#include "platform/MountTable.h"
#include "platform/PlatformException.h"
#include "platform/TextSplit.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <system_error>

const char* const DEVICE_BACKUP_PATH = "Stratoharbor";
const char* const TIDE_STORAGE_PATH = "Stratoharbor";
const char* const DEVICE_SETTING_PATH = "Stratoharbor/Settings";
const char* const DEVICE_SERVICE_CONFIGSETTING_PATH = "Stratoharbor/Settings";
const char* const DEVICE_CONFIGSETTING_PATH = "Stratoharbor/Settings/Device_config.xml";
const char* const DEVICE_PENDINGBACKUPS_CONFIGSETTING_PATH = "Stratoharbor/Settings/PendingBackups_config.xml";
const char* const DEVICE_METADATA_FILEPATH = "Stratoharbor/Settings/BackupMetaData.db";
const char* const KEYSTORE_XML_PATH = "Stratoharbor/Settings/KeyStore.xml";
const char* const SERVICE_BACKUP_PATH = "%@/Stratoharbor/%@";

namespace fs = std::filesystem;

namespace {

const char* const kServiceConfigSuffix = "_service_config.xml";
const char* const kServiceConfigMarker = "_service_config";
const char* const kDefaultCulture = "en-US";
const char* const kNTFSAlertIcon = "MAC_60-WITH-SHADE-1.png";
const char* const kNTFSAlertTitle = "Strato Harbor\u2122 Software";

// The application's resources that drive preparation copies.
fs::path settingsResources() { return AppPaths::resourcesDir() / "Settings"; }
fs::path emptyItemDatabase() { return settingsResources() / "BackupMetaData.db"; }

// Hands the call stack of a caught failure to a logger without a file, as
// the drive layer's file operations do with their failures.
void logCallStack(const PlatformException& failure) {
    const auto& frames = failure.callStackSymbols();
    if (frames.empty()) return;
    std::string text;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (i) text += "\n";
        text += frames[i];
    }
    KTRVLogger().logMessage(text);
}

void publish(const std::string& message, const std::exception& failure, std::int32_t code) {
    KTRVNSException exception(message, &failure, code);
    ExceptionManager().publishException(exception, std::string());
}

bool isPresent(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// The drive's empty item database, when it is a sound one with the item
// table; otherwise the application's. A damaged one would be copied into
// every service set up later: it is kept aside under a dated name and the
// drive gets the application's copy again, and the error log says so.
fs::path soundDatabaseTemplate(const fs::path& driveDatabase) {
    if (!isPresent(driveDatabase)) return emptyItemDatabase();
    std::string reason;
    if (ItemDatabaseFile::inspect(driveDatabase.string(), &reason) == ItemDatabaseFile::State::WithTable)
        return driveDatabase;
    std::string text = "The drive's empty item database " + driveDatabase.string() + " is damaged (" + reason +
                       "); the application's copy is used instead";
    const std::string stamp = damagedCopyStamp();
    fs::path kept = driveDatabase;
    kept += std::string(".damaged-") + stamp;
    std::error_code ec;
    if (!isPresent(kept)) fs::rename(driveDatabase, kept, ec);
    if (!ec && !isPresent(kept)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (!ec) {
        text += "; it was kept as " + kept.filename().string();
        AtomicFile::copy(emptyItemDatabase(), driveDatabase);
    }
    KTRVLogger(std::nullopt, nullptr).logMessage(text + ".");
    return emptyItemDatabase();
}

// A single plain file or folder name: text from a drive or a table that
// becomes part of a path must not lead anywhere else.
bool isPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

// A relative path below a folder that cannot leave it.
bool isInsideRelative(const std::string& rel) {
    if (rel.empty() || rel.front() == '/') return false;
    for (unsigned char c : rel)
        if (c < 0x20 || c == 0x7F || c == '\\') return false;
    for (const auto& part : fs::path(rel))
        if (part == ".." || part == ".") return false;
    return true;
}

std::string asciiLower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The regular files below a folder as paths relative to it ("/" between
// components), in name order.
std::vector<std::string> listFiles(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return out;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError)) out.push_back(it->path().lexically_relative(folder).generic_string());
    }
    if (ec) throw fs::filesystem_error("Cannot list the folder", folder, ec);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

DeviceStorage::DeviceStorage() = default;
DeviceStorage::~DeviceStorage() = default;

// ---- paths ----

fs::path DeviceStorage::serviceSettingsPath(const std::string& mountPoint, const std::string& serviceId) {
    return fs::path(mountPoint) / DEVICE_SERVICE_CONFIGSETTING_PATH / (serviceId + kServiceConfigSuffix);
}

fs::path DeviceStorage::itemDatabasePath(const std::string& mountPoint, const std::string& serviceId) {
    return fs::path(mountPoint) / DEVICE_SETTING_PATH / (serviceId + ".db");
}

std::string DeviceStorage::templatePattern(const std::string& serviceName) {
    std::string word = serviceName == "Google Docs" ? std::string("gdocs") : serviceName;
    return asciiLower(word) + kServiceConfigSuffix;
}

std::string DeviceStorage::cultureOf(const std::string& mountPoint) {
    std::optional<std::string> culture = m_delegate ? m_delegate->cultureForDevice(mountPoint) : std::nullopt;
    // The culture names a resource file: only a plain name will do.
    if (!culture || !isPlainName(*culture)) return kDefaultCulture;
    return *culture;
}

std::optional<std::string> DeviceStorage::serviceFolderName(const std::string& serviceName,
                                                            const std::string& mountPoint) {
    auto name = KTLanguage::localizedServiceFolderName(serviceName, cultureOf(mountPoint), false);
    if (!name || !isPlainName(*name)) return std::nullopt;
    return name;
}

// ---- the drive settings file ----

bool DeviceStorage::setDeviceSettings(const std::shared_ptr<KTDeviceSettings>& device,
                                      const std::optional<std::string>& /*AKEKey*/) {
    try {
        if (!device) return false;
        auto mountPoint = device->mountPoint();
        if (!mountPoint || mountPoint->empty()) return false;
        fs::path file = fs::path(*mountPoint) / DEVICE_CONFIGSETTING_PATH;
        // A new drive's settings file is its preparation's last step, made
        // under the drive's lock; a drive another writer prepared meanwhile
        // keeps what that writer wrote.
        std::unique_ptr<DriveLock> preparing;
        if (!AtomicFile::exists(file)) {
            switch (prepareDevice(*device, *mountPoint, preparing)) {
                case Preparation::Failed:
                    return false;
                case Preparation::MadeMeanwhile:
                    return true;
                case Preparation::Made:
                    break;
            }
        }

        auto xml = device->getDeviceSettingsXml();
        if (!xml) return false;
        // Written beside the old file and renamed over it: a failed write
        // leaves the drive's settings as they were.
        DeviceWriteError error;
        if (!AtomicFile::write(file, *xml, &error)) {
            displayDeviceWriteErrorMessage(&error);
            return false;
        }
        return true;
    } catch (const PlatformException& failure) {
        logCallStack(failure);
        return false;
    } catch (const std::exception&) {
        return false;
    }
}

DeviceStorage::Preparation DeviceStorage::prepareDevice(const KTDeviceSettings& device, const std::string& mountPoint,
                                                        std::unique_ptr<DriveLock>& driveLock) {
    DeviceWriteError error;
    std::error_code ec;

    fs::path product = fs::path(mountPoint) / DEVICE_BACKUP_PATH;
    if (!isPresent(product)) {
        fs::create_directory(product, ec);
        if (ec) {
            if (asciiLower(device.fileSystem().value_or(std::string())).starts_with("ntfs")) {
                showNTFSAlert();
            } else {
                error = DeviceWriteError::fromErrorCode(ec, "create", product);
                displayDeviceWriteErrorMessage(&error);
            }
            return Preparation::Failed;
        }
    }

    // One preparation at a time: a second one (another program or session)
    // waits for the first, then finds the drive ready.
    DriveLock::Outcome outcome = DriveLock::Outcome::Failed;
    driveLock = DriveLock::acquire(DriveLock::driveLockPath(mountPoint), outcome);
    if (!driveLock) {
        error.localizedDescription = outcome == DriveLock::Outcome::Busy ? "Another backup keeps the drive busy."
                                                                         : "The drive's lock file could not be opened.";
        error.localizedFailureReason = product.string();
        displayDeviceWriteErrorMessage(&error);
        return Preparation::Failed;
    }

    // Prepared by the writer that held the lock before us: nothing is
    // touched.
    if (AtomicFile::exists(fs::path(mountPoint) / DEVICE_CONFIGSETTING_PATH)) {
        driveLock.reset();
        return Preparation::MadeMeanwhile;
    }

    fs::path settings = fs::path(mountPoint) / DEVICE_SETTING_PATH;
    if (!isPresent(settings)) {
        fs::create_directory(settings, ec);
        if (ec) {
            error = DeviceWriteError::fromErrorCode(ec, "create", settings);
            displayDeviceWriteErrorMessage(&error);
            return Preparation::Failed;
        }
    }

    // A Resources folder left from an earlier set-up is refreshed: the new
    // copy is made aside and takes the old one's place.
    fs::path resources = settings / "Resources";
    if (!AtomicFile::replaceFolder(settingsResources() / "Resources", resources, &error)) {
        displayDeviceWriteErrorMessage(&error);
        return Preparation::Failed;
    }

    fs::path table = settingsResources() / "JS_LangugaeResources" / ("StringResource_" + cultureOf(mountPoint) + ".js");
    if (!AtomicFile::copy(table, resources / "StringResource.js", &error)) {
        displayDeviceWriteErrorMessage(&error);
        return Preparation::Failed;
    }

    fs::path database = fs::path(mountPoint) / DEVICE_METADATA_FILEPATH;
    if (!isPresent(database) && !AtomicFile::copy(emptyItemDatabase(), database, &error)) {
        displayDeviceWriteErrorMessage(&error);
        return Preparation::Failed;
    }
    return Preparation::Made;
}

void DeviceStorage::showNTFSAlert() {
    AlertRequest alert;
    alert.iconName = kNTFSAlertIcon;
    alert.messageText = kNTFSAlertTitle;
    alert.informativeText = KTLanguage::localizedString("DEVICE_NTFS_ERROR").value_or(std::string());
    alert.buttons = {"OK"};
    AlertPresenter::showOnMainThread(alert);
}

std::shared_ptr<KTDeviceSettings> DeviceStorage::getDeviceSettingsWithKey(const std::string& mountPoint,
                                                                          const std::optional<std::string>& key) {
    try {
        if (mountPoint.empty()) return nullptr;
        auto device = std::dynamic_pointer_cast<KTDeviceSettings>(
            getSettings(fs::path(mountPoint) / DEVICE_CONFIGSETTING_PATH, "device", std::nullopt, key));
        if (!device) return nullptr;
        device->setMountPoint(mountPoint);
        device->setConfigured(isDeviceConfigured(mountPoint));
        return device;
    } catch (const KTRVNSException&) {
        return nullptr;
    } catch (const std::exception& failure) {
        publish("Error while geting device settings", failure, 9);
        return nullptr;
    }
}

bool DeviceStorage::isDeviceConfigured(const std::string& mountPoint) {
    try {
        if (mountPoint.empty()) return false;
        return AtomicFile::exists(fs::path(mountPoint) / DEVICE_CONFIGSETTING_PATH);
    } catch (const std::exception&) {
        return false;
    }
}

// A drive is valid while a volume is mounted at its path; a mount folder
// left behind by a volume that went is none.
bool DeviceStorage::isValidDevice(const std::string& mountPoint) { return MountTable::isMountPoint(mountPoint); }

std::shared_ptr<Settings> DeviceStorage::getSettings(const fs::path& file, const std::string& type,
                                                     const std::optional<std::string>& PKEK,
                                                     const std::optional<std::string>& AKEK) {
    try {
        const bool isService = asciiLower(type) == "service";
        auto raw = AtomicFile::read(file, XMLParser::kMaxFileBytes);
        if (!raw) return nullptr;
        auto text = isService ? XMLParser::decryptServiceSettingsText(*raw, PKEK) : raw;
        // A file that does not decrypt or read as settings gives no
        // settings rather than an empty object taken for real ones.
        if (!text) return nullptr;
        auto parsed = XMLParser().parse(*text);
        if (parsed.empty()) return nullptr;

        SettingsDictionary map;
        for (const auto& [key, setting] : parsed) {
            if (!setting.values().empty())
                map[key] = setting.values();
            else if (setting.value())
                map[key] = *setting.value();
            else
                map[key] = std::monostate{};
        }

        if (isService) {
            auto service = std::make_shared<KTServiceSettings>();
            service->setValuesForKeysWithDictionary(map);
            auto id = service->serviceID();
            service->setPKEK(m_delegate && id ? m_delegate->getPKEKForService(*id) : std::nullopt);
            service->decryptRequiredCredentialswithAKEK(AKEK);
            return service;
        }

        auto device = std::make_shared<KTDeviceSettings>();
        device->setValuesForKeysWithDictionary(map);
        std::string mountPoint = file.string();
        const std::string tail = std::string("/") + DEVICE_CONFIGSETTING_PATH;
        for (std::size_t at; (at = mountPoint.find(tail)) != std::string::npos;) mountPoint.erase(at, tail.size());
        device->setMountPoint(mountPoint);
        // The services the drive's error list names keep their entries, now
        // as the drive's going away.
        std::vector<std::string> ids;
        for (const auto& entry : splitText(device->lastBackupError().value_or(std::string()), '|')) {
            auto fields = splitText(entry, ';');
            if (fields.size() >= 2 && !fields[1].empty()) ids.push_back(fields[1]);
        }
        device->decideLastBackupStatus(ids);
        return device;
    } catch (const KTRVNSException&) {
        return nullptr;
    } catch (const std::exception& failure) {
        publish("Error while getting settings", failure, 9);
        return nullptr;
    }
}

std::optional<std::vector<std::string>> DeviceStorage::gettingServiceName(
    const std::optional<std::string>& errorText, const std::shared_ptr<KTDeviceSettings>& device) {
    try {
        if (!errorText) return std::nullopt;
        std::vector<std::string> names;
        for (const auto& part : splitText(*errorText, '|')) {
            auto fields = splitText(part, ';');
            if (fields.size() < 2) return std::nullopt;
            auto name = m_delegate ? m_delegate->getServiceNameFromServiceSettings(fields[1], device) : std::nullopt;
            if (name && !name->empty()) names.push_back(*name);
        }
        return names;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- service settings files ----

std::vector<std::string> DeviceStorage::getAllServices(const std::shared_ptr<KTDeviceSettings>& device) {
    std::vector<std::string> ids;
    try {
        auto mountPoint = device ? device->mountPoint() : std::nullopt;
        if (!mountPoint || mountPoint->empty()) return ids;
        for (const auto& rel : listFiles(fs::path(*mountPoint) / DEVICE_SERVICE_CONFIGSETTING_PATH)) {
            if (fs::path(rel).extension() != ".xml") continue;
            auto at = rel.find(kServiceConfigMarker);
            if (at != std::string::npos) ids.push_back(rel.substr(0, at));
        }
    } catch (const KTRVNSException&) {
        // Published where it was raised.
    } catch (const std::exception& failure) {
        publish("Error while loading services", failure, 12);
    }
    return ids;
}

std::shared_ptr<KTServiceSettings> DeviceStorage::getServiceSettings(const std::string& serviceId,
                                                                     const std::string& mountPoint,
                                                                     const std::optional<std::string>& PKEK,
                                                                     const std::optional<std::string>& AKEK) {
    try {
        if (mountPoint.empty() || !isInsideRelative(serviceId)) return nullptr;
        fs::path file = serviceSettingsPath(mountPoint, serviceId);
        if (!AtomicFile::exists(file)) return nullptr;
        return std::dynamic_pointer_cast<KTServiceSettings>(getSettings(file, "service", PKEK, AKEK));
    } catch (const KTRVNSException&) {
        return nullptr;
    } catch (const std::exception& failure) {
        publish("Error while loading service settings", failure, 12);
        return nullptr;
    }
}

bool DeviceStorage::setServiceSettings(const std::shared_ptr<KTServiceSettings>& service, const std::string& mountPoint,
                                       const std::optional<std::string>& PKEK, const std::optional<std::string>& AKEK) {
    fs::path staging;
    try {
        if (!service || mountPoint.empty()) return false;
        const std::string serviceId = service->serviceID().value_or(std::string());
        const std::string serviceName = service->serviceName().value_or(std::string());
        if (!isInsideRelative(serviceId) || serviceName.empty()) return false;
        const auto folderName = serviceFolderName(serviceName, mountPoint);
        const fs::path target = serviceSettingsPath(mountPoint, serviceId);
        const std::string pattern = templatePattern(serviceName);
        const fs::path plugins = AppPaths::resourcesDir() / "Plugins";

        // A service new on the drive is set up under the drive's lock and
        // its folder's: no other set-up or backup of it may be writing what
        // is reset here. Another writer that keeps either leaves everything
        // as it is.
        std::unique_ptr<DriveLock> driveLock, folderLock;
        bool isNew = !AtomicFile::exists(target);
        if (isNew) {
            DriveLock::Outcome outcome = DriveLock::Outcome::Failed;
            driveLock = DriveLock::acquire(DriveLock::driveLockPath(mountPoint), outcome);
            if (driveLock && folderName)
                folderLock = DriveLock::acquire(DriveLock::folderLockPath(mountPoint, *folderName), outcome);
            if (!driveLock || (folderName && !folderLock)) {
                KTRVLogger().logMessage(
                    std::string("The service ") + serviceName + " was not set up on " + mountPoint + ": " +
                    (outcome == DriveLock::Outcome::Busy ? "another writer keeps the drive busy."
                                                         : "the drive's lock file could not be opened."));
                return false;
            }
            // Set up by the writer that held the locks before us.
            isNew = !AtomicFile::exists(target);
        }
        // A new service's settings file is written under a temporary name
        // first: it appears only once its item database and data folder have
        // been reset, so a failure on the way can be retried as a new set-up.
        const fs::path destination = isNew ? (staging = AtomicFile::temporaryPathFor(target)) : target;

        const SettingsDictionary values = service->dictionaryRepresentation();
        bool written = false;
        for (const auto& rel : listFiles(plugins)) {
            if (rel.find(pattern) == std::string::npos) continue;
            auto text = AtomicFile::read(plugins / rel, XMLParser::kMaxFileBytes);
            if (!text) continue;
            // The last template that matches wins.
            if (XMLParser().createServiceConfigurationFile(destination, *text, values, AKEK, PKEK)) written = true;
        }
        if (!written) {
            if (!staging.empty()) fs::remove(staging);
            return false;
        }
        if (!isNew) return true;

        // Earlier data of this service on the drive no longer belongs to a
        // set-up service: a fresh item database and an empty data folder, so
        // that the first backup fetches everything again.
        fs::path driveDatabase = fs::path(mountPoint) / DEVICE_METADATA_FILEPATH;
        if (!AtomicFile::copy(soundDatabaseTemplate(driveDatabase), itemDatabasePath(mountPoint, serviceId))) {
            fs::remove(staging);
            return false;
        }
        if (folderName) {
            std::error_code ignored;
            fs::path data = fs::path(mountPoint) / DEVICE_BACKUP_PATH / *folderName;
            fs::remove_all(data, ignored);
            fs::create_directory(data, ignored);
            // An earlier set-up's kept copies would bring back what is gone.
            HostService::removeKeptCopies(data.string(), itemDatabasePath(mountPoint, serviceId).string());
        }
        std::error_code ec;
        fs::rename(staging, target, ec);
        if (ec) {
            fs::remove(staging, ec);
            return false;
        }
        return true;
    } catch (const PlatformException& failure) {
        logCallStack(failure);
    } catch (const std::exception& failure) {
        KTRVLogger().logMessage(failure.what());
    }
    if (!staging.empty()) {
        std::error_code ignored;
        fs::remove(staging, ignored);
    }
    return false;
}

void DeviceStorage::createdServiceConfiguration(const ServiceSettings& settings, const std::string& mountPoint,
                                                const std::optional<std::string>& PKEK,
                                                const std::optional<std::string>& AKEK) {
    try {
        if (mountPoint.empty()) return;
        auto id = settings.settings().find(kServiceIDKey);
        if (id == settings.settings().end()) return;
        const auto* serviceId = std::get_if<std::string>(&id->second);
        if (!serviceId || !isInsideRelative(*serviceId)) return;
        const fs::path target = serviceSettingsPath(mountPoint, *serviceId);
        const fs::path plugins = AppPaths::resourcesDir() / "Plugins";
        for (const auto& rel : listFiles(plugins)) {
            if (isPresent(target)) return;
            if (rel.find(kServiceConfigSuffix) == std::string::npos) continue;
            auto text = AtomicFile::read(plugins / rel, XMLParser::kMaxFileBytes);
            if (text) XMLParser().createServiceConfigurationFile(target, *text, settings.settings(), AKEK, PKEK);
        }
    } catch (const PlatformException& failure) {
        logCallStack(failure);
    } catch (const std::exception& failure) {
        KTRVLogger().logMessage(failure.what());
    }
}

// ---- single keys ----

bool DeviceStorage::updateService(const std::string& serviceId, const std::string& mountPoint, const std::string& key,
                                  const std::string& value, const std::optional<std::string>& passwordKey) {
    try {
        if (!isDeviceConfigured(mountPoint) || !isInsideRelative(serviceId)) return false;
        fs::path file = serviceSettingsPath(mountPoint, serviceId);
        if (!AtomicFile::exists(file)) return false;
        return XMLParser().updateSettingsFile(file, key, value, true, passwordKey);
    } catch (const std::exception&) {
        return false;
    }
}

bool DeviceStorage::updateDeviceSettings(const std::string& mountPoint, const std::string& key,
                                         const std::string& value) {
    try {
        if (!isDeviceConfigured(mountPoint)) return false;
        return XMLParser().updateSettingsFile(fs::path(mountPoint) / DEVICE_CONFIGSETTING_PATH, key, value, false,
                                              std::nullopt);
    } catch (const std::exception&) {
        return false;
    }
}

// ---- deleting ----

void DeviceStorage::deleteServiceBackup(const std::shared_ptr<KTServiceSettings>& service,
                                        const std::string& mountPoint) {
    try {
        if (!service || mountPoint.empty()) return;
        std::error_code ignored;
        const std::string serviceId = service->serviceID().value_or(std::string());
        if (auto folderName = serviceFolderName(service->serviceName().value_or(std::string()), mountPoint)) {
            fs::path data = fs::path(mountPoint) / DEVICE_BACKUP_PATH / *folderName;
            if (isPresent(data)) fs::remove_all(data, ignored);
            HostService::removeKeptCopies(data.string(), isInsideRelative(serviceId)
                                                             ? itemDatabasePath(mountPoint, serviceId).string()
                                                             : std::string());
        }
        if (!isInsideRelative(serviceId)) return;
        fs::path file = serviceSettingsPath(mountPoint, serviceId);
        if (isPresent(file)) fs::remove(file, ignored);
        fs::path database = itemDatabasePath(mountPoint, serviceId);
        if (isPresent(database)) fs::remove(database, ignored);
    } catch (const PlatformException& failure) {
        logCallStack(failure);
    } catch (const std::exception& failure) {
        KTRVLogger().logMessage(failure.what());
    }
}

void DeviceStorage::deleteTidestorage(const std::string& mountPoint) {
    try {
        if (mountPoint.empty()) return;
        fs::path product = fs::path(mountPoint) / TIDE_STORAGE_PATH;
        std::error_code ignored;
        if (isPresent(product)) fs::remove_all(product, ignored);
    } catch (const PlatformException& failure) {
        logCallStack(failure);
    } catch (const std::exception& failure) {
        KTRVLogger().logMessage(failure.what());
    }
}

// ---- pending backups ----

std::optional<XMLParser::ConfigSettings> DeviceStorage::getPendingBackupsSettings(const std::string& mountPoint) {
    try {
        return XMLParser().parsePendingBackups(fs::path(mountPoint) / DEVICE_PENDINGBACKUPS_CONFIGSETTING_PATH);
    } catch (const PlatformException& failure) {
        logCallStack(failure);
    } catch (const std::exception& failure) {
        KTRVLogger().logMessage(failure.what());
    }
    return std::nullopt;
}

void DeviceStorage::deletePendingBackupSettings(const std::string& mountPoint) {
    try {
        if (mountPoint.empty()) return;
        fs::path file = fs::path(mountPoint) / DEVICE_PENDINGBACKUPS_CONFIGSETTING_PATH;
        std::error_code ignored;
        if (isPresent(file)) fs::remove(file, ignored);
    } catch (const PlatformException& failure) {
        logCallStack(failure);
    } catch (const std::exception& failure) {
        KTRVLogger().logMessage(failure.what());
    }
}

void DeviceStorage::savePendingBackupSettings(const std::string& /*mountPoint*/, const std::string& /*serviceId*/,
                                              const std::optional<SHDate>& /*nextRunTime*/) {}

// ---- errors ----

void DeviceStorage::displayDeviceWriteErrorMessage(const DeviceWriteError* error) {
    try {
        PlatformException inner(error ? std::optional<std::string>(error->localizedDescription) : std::nullopt,
                                error ? error->localizedFailureReason : std::nullopt,
                                error ? error->userInfo : std::nullopt);
        publish("Can not write data to device", inner, 21);
    } catch (const std::exception&) {
        // Reporting a failed write must not fail the caller.
    }
}

// ---- offered; they change nothing ----

void DeviceStorage::createIndexFile(const Settings& settings, const std::string& /*mountPoint*/) {
    try {
        auto name = settings.settings().find(kServiceNameKey);
        const std::string* folder =
            name == settings.settings().end() ? nullptr : std::get_if<std::string>(&name->second);
        createIndexForFolder(folder ? *folder : std::string(), 0);
    } catch (const PlatformException& failure) {
        logCallStack(failure);
    } catch (const std::exception& failure) {
        KTRVLogger().logMessage(failure.what());
    }
}

void DeviceStorage::createIndexForFolder(const std::string& /*folder*/, int /*level*/) {}

void DeviceStorage::copyResourceFile(const fs::path& /*resource*/, const fs::path& /*deviceResourcePath*/) {}

void DeviceStorage::updateKeyStoreFileWithServiceCEK(const std::optional<std::string>& /*serviceCEK*/,
                                                     const std::string& /*mountPoint*/,
                                                     const std::optional<std::string>& /*PKEK*/,
                                                     const std::optional<std::string>& /*AKEK*/) {}

std::optional<std::string> DeviceStorage::getMetadataFileConnectionString(const std::string& /*mountPoint*/) {
    return std::nullopt;
}

std::optional<std::string> DeviceStorage::createServiceSettingsFile(const std::string& /*mountPoint*/,
                                                                    const Settings& /*settings*/,
                                                                    const std::optional<std::string>& /*key*/) {
    return std::nullopt;
}

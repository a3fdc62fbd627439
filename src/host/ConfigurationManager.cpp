/*
 * Reads and writes the application's XML configuration and passes drive and service settings to
 * the drive manager with the keys they need. Application settings go from the live file, or the
 * shipped one, through the XML parser into a fresh object, and return as XML written over the live
 * file. Drive and service calls first look up a key or a plug-in and then delegate to the
 * DeviceManager pointer, the only state the class holds. Failures in these operations end as null,
 * false or a plain return: application-level ones are logged, drive and service ones are
 * published.
 */
#include "host/ConfigurationManager.h"

#include "common/KTDeviceSettings.h"
#include "common/KTServiceSettings.h"
#include "common/ServiceSettings.h"
#include "device/DeviceManager.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVNSException.h"
#include "host/HostController.h"
#include "host/PluginRepository.h"
#include "hostcommon/AtomicFile.h"
#include "hostcommon/XMLParser.h"
#include "platform/AppPaths.h"
#include "platform/PlatformException.h"
#include "plugincore/IPlugin.h"

#include <array>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

const char* const kConfigFileName = "ApplicationConfig.xml";
// HostController::applicationCulture reads the same setting name, so the two have to change
// together.
const char* const kCultureKey = "app.culture";

// The seven cultures of the user interface and their link files.
constexpr std::array<std::pair<const char*, const char*>, 7> kLinkFiles{{
    {"en-US", "ApplicationLinks_en.xml"},
    {"es-ES", "ApplicationLinks_es.xml"},
    {"fr-FR", "ApplicationLinks_fr.xml"},
    {"ja-JP", "ApplicationLinks_ja.xml"},
    {"zh-CHS", "ApplicationLinks_zh.xml"},
    {"de-DE", "ApplicationLinks_de.xml"},
    {"it-IT", "ApplicationLinks_it.xml"},
}};

// Throws a PlatformException, not a KTRVNSException, so that the std::exception handlers of the
// operations below pick it up and report it. Most of them drop a KTRVNSException, taking it as
// reported already.
[[noreturn]] void fail(const std::string& reason) {
    throw PlatformException(std::string("ConfigurationError"), reason);
}

// The error_code form of fs::exists makes a path that cannot be examined count as absent instead
// of throwing.
bool pathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Puts the shipped configuration in place as the live copy when there is no
// live copy yet. The copy is made under a temporary name and linked to the
// live name only if that name is still free, so a live copy written in the
// meantime by another thread is never replaced by the shipped one.
void seedLiveCopy(const fs::path& live, const fs::path& shipped) {
    // Nothing here reports a failure. The caller looks for the live file again afterwards and
    // falls back to the shipped text when it is still missing.
    std::error_code ec;
    fs::create_directories(live.parent_path(), ec);
    fs::path temp = AtomicFile::temporaryPathFor(live);
    if (!AtomicFile::copy(shipped, temp)) return;
    // A rename could replace a file that has appeared under the live name, while creating a hard
    // link fails if the name is taken. Removing the temporary name afterwards leaves the content
    // reachable through the live name.
    fs::create_hard_link(temp, live, ec);
    fs::remove(temp, ec);
}

// The text of the configuration: the live copy, seeded first when missing;
// the shipped copy when the live one cannot be made; nothing when neither
// exists. Throws when an existing live copy cannot be read.
std::optional<std::string> readConfigurationText() {
    fs::path live = ConfigurationManager::applicationConfigurationPath();
    fs::path shipped = ConfigurationManager::shippedApplicationConfigurationPath();
    if (!pathExists(live) && pathExists(shipped)) seedLiveCopy(live, shipped);
    // Tested again after the seeding, which can fail without telling. In that case control falls
    // through to the shipped copy below.
    if (pathExists(live)) {
        DeviceWriteError error;
        auto text = AtomicFile::read(live, XMLParser::kMaxXmlBytes, &error);
        if (!text)
            fail("The application configuration " + live.string() + " cannot be read: " + error.localizedDescription);
        return text;
    }
    // No error object is passed here: a shipped file that cannot be read gives no text, which
    // getApplicationConfiguration treats like having no configuration.
    if (pathExists(shipped)) return AtomicFile::read(shipped, XMLParser::kMaxXmlBytes);
    return std::nullopt;
}

// Used by the application configuration and the links. The failure travels as the cause of a code
// 9 exception that is handed to logException, not to publishException.
void logFailure(const std::string& message, const std::exception& failure) {
    KTRVNSException exception(message, &failure, 9);
    ExceptionManager().logException(exception);
}

// The counterpart of logFailure for the drive and service operations. The code is the caller's
// choice, and the callers here pass 9.
void publishFailure(const std::string& message, const std::exception& failure, std::int32_t code) {
    KTRVNSException exception(message, &failure, code);
    ExceptionManager().publishException(exception, std::string());
}

// There is no underlying failure to wrap, so the cause is null. The setters and
// createdServiceConfiguration pass the service name, getServiceConfiguration the service id; a
// name that is absent shows as "(null)".
void publishMissingPlugin(const std::optional<std::string>& name) {
    KTRVNSException exception(
        "Unable to load plugin " + name.value_or("(null)") + " while reading service configurations", nullptr, 4);
    ExceptionManager().publishException(exception, std::string());
}

// Folds three cases into a null result, so that callers need one test: no service id, a repository
// that answers no, and a repository that answers yes but leaves the pointer empty.
std::shared_ptr<IPlugin> pluginFor(const std::optional<std::string>& serviceId) {
    std::shared_ptr<IPlugin> plugin;
    if (!serviceId) return plugin;
    if (!PluginRepository::sharedInstance()->getPlugin(plugin, *serviceId)) return nullptr;
    return plugin;
}

}  // namespace

ConfigurationManager::ConfigurationManager() : m_pDeviceManager(DeviceManager::sharedManager()) {}

fs::path ConfigurationManager::applicationConfigurationPath() { return AppPaths::configDir() / kConfigFileName; }

fs::path ConfigurationManager::shippedApplicationConfigurationPath() {
    return AppPaths::resourcesDir() / "KTH" / kConfigFileName;
}

fs::path ConfigurationManager::applicationLinksPath(const std::optional<std::string>& culture) {
    // Cultures outside the seven (the empty one of a first launch among
    // them) read the English links, so the updater and the help pages still
    // have addresses.
    const char* file = kLinkFiles.front().second;
    // The whole culture string has to match: "de-DE" selects ApplicationLinks_de.xml, while "de"
    // or "de-AT" keeps the English file chosen above.
    if (culture)
        for (const auto& [name, linkFile] : kLinkFiles)
            if (*culture == name) file = linkFile;
    return AppPaths::resourcesDir() / "KTH" / file;
}

// Callers have to tell two results apart: null means that loading failed, while an object without
// entries means that neither copy gave any text.
std::shared_ptr<ApplicationSettings> ConfigurationManager::getApplicationConfiguration() {
    try {
        auto settings = std::make_shared<ApplicationSettings>();
        // Only what the file holds: the base class's built-in version entry
        // is not a configuration entry and could not be written back.
        settings->settings().clear();
        auto text = readConfigurationText();
        if (!text) return settings;  // no configuration at all: no values
        XMLParser::ConfigSettings parsed = XMLParser().parse(*text);
        // Text that parses to no settings counts as a damaged file, not as an empty configuration.
        // The exception is caught below, so it is logged and the caller gets null.
        if (parsed.empty())
            fail("The application configuration " + applicationConfigurationPath().string() + " holds no settings");
        for (auto& [name, setting] : parsed) settings->settings()[name] = std::move(setting);
        return settings;
    } catch (const KTRVNSException&) {
        // This handler has to stand before the std::exception one, which would also match and
        // report the same failure a second time.
        return nullptr;
    } catch (const std::exception& failure) {
        logFailure("Error while loading application configurations", failure);
        return nullptr;
    }
}

// The XML is built completely in memory before the file is touched, so settings that cannot be
// converted leave the live copy as it was.
void ConfigurationManager::setApplicationConfiguration(const ApplicationSettings& settings) {
    try {
        fs::path live = applicationConfigurationPath();
        // Either copy is enough to go on. With only the shipped one present, the write below
        // creates the live file.
        if (!pathExists(live) && !pathExists(shippedApplicationConfigurationPath())) return;
        auto xml = settings.getSettingsXml(std::nullopt, false, true);
        if (!xml) fail("The application settings cannot be written as settings XML");
        std::error_code ec;
        // The result is not looked at: a folder that could not be made shows up as a failed write
        // just below, which is reported.
        fs::create_directories(live.parent_path(), ec);
        DeviceWriteError error;
        if (!AtomicFile::write(live, *xml, &error))
            fail("The application configuration " + live.string() +
                 " cannot be written: " + error.localizedDescription);
    } catch (const KTRVNSException&) {
        // Published where it was raised.
    } catch (const std::exception& failure) {
        logFailure("Error while setting application configurations", failure);
    }
}

// Loads the application configuration first, only to learn the culture. A configuration that is
// missing or broken does not stop the links: the culture stays unset and the English file is read.
std::shared_ptr<KTApplicationLinksSettings> ConfigurationManager::getApplicationLinks() {
    try {
        auto configuration = getApplicationConfiguration();
        std::optional<std::string> culture;
        if (configuration) {
            auto entry = configuration->settings().find(kCultureKey);
            if (entry != configuration->settings().end())
                if (const auto* setting = std::get_if<ConfigSetting>(&entry->second)) culture = setting->value();
        }
        auto links = std::make_shared<KTApplicationLinksSettings>();
        auto text = AtomicFile::read(applicationLinksPath(culture), XMLParser::kMaxXmlBytes);
        if (!text) return links;  // no link file: no values
        // setValue takes the value first and the name second. Unlike the application
        // configuration, a link file without entries is accepted and gives an object without
        // links.
        for (const auto& [name, setting] : XMLParser().parse(*text)) links->setValue(setting.value(), name);
        return links;
    } catch (const std::exception& failure) {
        logFailure("Error while loading application links", failure);
        return nullptr;
    }
}

bool ConfigurationManager::setDeviceConfiguration(const std::shared_ptr<KTDeviceSettings>& device) {
    try {
        if (!device) fail("No drive settings were given");
        std::string mountPoint = device->mountPoint().value_or(std::string());
        // The host controller finds the drive in its list by mount point and otherwise falls back
        // to the shared default key, so a drive that is not listed yet can still be given a key.
        auto key = HostController::sharedInstance()->getAKEKWithDriveLetter(mountPoint);
        // A drive that is not there is an ordinary outcome and is answered with false alone,
        // whereas a missing settings object above is published as an error.
        if (mountPoint.empty() || !pathExists(mountPoint)) return false;
        return m_pDeviceManager->setDeviceSettings(device, key);
    } catch (const KTRVNSException&) {
        return false;
    } catch (const std::exception& failure) {
        publishFailure("Error while setting device configurations", failure, 9);
        return false;
    }
}

bool ConfigurationManager::setServiceConfigurationV2(const std::shared_ptr<KTServiceSettings>& service,
                                                     const std::shared_ptr<KTDeviceSettings>& device) {
    try {
        if (!service || !device) fail("No service or drive settings were given");
        // The plug-in is resolved before the drive manager is called, because its salt is one of
        // the arguments of the write.
        auto plugin = pluginFor(service->serviceID());
        if (!plugin) {
            publishMissingPlugin(service->serviceName());
            return false;
        }
        // The password is taken from the drive settings given by the caller.
        // setServiceConfiguration passes the host controller's drive key in the same position.
        return m_pDeviceManager->setServiceSettings(service, device->mountPoint().value_or(std::string()),
                                                    plugin->getPKEKSaltValue(), device->password());
    } catch (const KTRVNSException&) {
        // Published where it was raised.
    } catch (const std::exception& failure) {
        publishFailure("Error while setting service configurations", failure, 9);
    }
    return false;
}

std::shared_ptr<KTDeviceSettings> ConfigurationManager::getDeviceConfiguration(const std::string& mountPoint,
                                                                               bool /*encryption*/) {
    try {
        // Asks without a key, whatever the caller's encryption flag says.
        return m_pDeviceManager->getDeviceSettingsWithKey(mountPoint, std::nullopt);
    } catch (const KTRVNSException&) {
        return nullptr;
    } catch (const std::exception& failure) {
        publishFailure("Error while loading device configurations", failure, 9);
        return nullptr;
    }
}

std::shared_ptr<KTServiceSettings> ConfigurationManager::getServiceConfiguration(const std::string& serviceId,
                                                                                 const std::string& mountPoint,
                                                                                 bool encryption) {
    try {
        // This path needs neither the plug-in nor the host controller, so the settings of a
        // service whose plug-in is not loaded can be requested this way.
        if (!encryption) return m_pDeviceManager->getServiceSettings(serviceId, mountPoint, std::nullopt, std::nullopt);
        auto plugin = pluginFor(serviceId);
        if (!plugin) {
            publishMissingPlugin(serviceId);
            return nullptr;
        }
        return m_pDeviceManager->getServiceSettings(
            serviceId, mountPoint, plugin->getPKEK(),
            HostController::sharedInstance()->getAKEKWithDriveLetter(mountPoint));
    } catch (const KTRVNSException&) {
        return nullptr;
    } catch (const std::exception& failure) {
        publishFailure("Error while loading service configurations", failure, 9);
        return nullptr;
    }
}

// Works on general settings instead of a KTServiceSettings object, so the service's id and name
// have to be looked up by key first.
void ConfigurationManager::createdServiceConfiguration(const ServiceSettings& settings, const std::string& mountPoint) {
    try {
        std::optional<std::string> serviceId;
        std::optional<std::string> serviceName;
        // A value may be held as plain text or as a ConfigSetting. An absent entry or another type
        // gives no text, and an absent id then ends in the missing plug-in report.
        auto textOf = [&settings](const char* key) -> std::optional<std::string> {
            auto entry = settings.settings().find(key);
            if (entry == settings.settings().end()) return std::nullopt;
            if (const auto* text = std::get_if<std::string>(&entry->second)) return *text;
            if (const auto* setting = std::get_if<ConfigSetting>(&entry->second)) return setting->value();
            return std::nullopt;
        };
        serviceId = textOf(kServiceIDKey);
        serviceName = textOf(kServiceNameKey);
        auto plugin = pluginFor(serviceId);
        if (!plugin) {
            publishMissingPlugin(serviceName);
            return;
        }
        m_pDeviceManager->createdServiceConfiguration(
            settings, mountPoint, plugin->getPKEK(),
            HostController::sharedInstance()->getAKEKWithDriveLetter(mountPoint));
    } catch (const KTRVNSException&) {
        // Published where it was raised.
    } catch (const std::exception& failure) {
        publishFailure("Error while loading service configurations", failure, 9);
    }
}

// Follows the same steps as setServiceConfigurationV2, but the mount point comes from the caller
// and the drive manager's answer is dropped. Callers that need to know whether the file was
// written have to use the other one.
void ConfigurationManager::setServiceConfiguration(const std::shared_ptr<KTServiceSettings>& service,
                                                   const std::string& mountPoint) {
    try {
        if (!service) fail("No service settings were given");
        auto plugin = pluginFor(service->serviceID());
        if (!plugin) {
            publishMissingPlugin(service->serviceName());
            return;
        }
        m_pDeviceManager->setServiceSettings(service, mountPoint, plugin->getPKEKSaltValue(),
                                             HostController::sharedInstance()->getAKEKWithDriveLetter(mountPoint));
    } catch (const KTRVNSException&) {
        // Published where it was raised.
    } catch (const std::exception& failure) {
        publishFailure("Error while setting service configurations", failure, 9);
    }
}

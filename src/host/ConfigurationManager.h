#pragma once
#include "common/ApplicationSettings.h"
#include "common/KTApplicationLinksSettings.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class DeviceManager;
class KTDeviceSettings;
class KTServiceSettings;
class ServiceSettings;

// The host's access to configuration: the application configuration
// ("ApplicationConfig.xml"), the web links of the user interface culture
// ("KTH/ApplicationLinks_<lang>.xml" in the resources), and the drive and
// service settings files it writes through the drive manager with the keys
// each file needs.
//
// The shipped configuration ("KTH/ApplicationConfig.xml" in the resources)
// may lie in a read-only folder, so the configuration that is read and
// written is the live copy in the user's configuration folder, seeded from
// the shipped one on first use. Writes go to a temporary file that is then
// renamed over the live copy, so a reader on another thread (the backup
// worker) sees the old or the new file, never a half-written one. A live copy
// that cannot be read is reported (error 9) and left as it is for the user to
// mend: it is never replaced by the shipped defaults behind their back.
//
// Not a single instance: every user makes one, uses it and drops it. No
// cache and no lock: every call reads or writes the files afresh.
class ConfigurationManager {
public:
    // Holds the process-wide drive manager.
    ConfigurationManager();

    // The application configuration: one ConfigSetting per setting name. A
    // new object on every call; nothing on failure (a broken live copy is
    // logged as error 9 "Error while loading application configurations").
    std::shared_ptr<ApplicationSettings> getApplicationConfiguration();

    // Writes the settings in the application form over the live copy
    // (seeding it first when only the shipped copy exists). With no
    // configuration file at all, nothing is written and nothing reported.
    // A settings object that cannot be written is logged as error 9.
    void setApplicationConfiguration(const ApplicationSettings& settings);

    // The links of the link file that "app.culture" selects ("en-US" ->
    // "_en", "es-ES" -> "_es", "fr-FR" -> "_fr", "ja-JP" -> "_ja", "zh-CHS" ->
    // "_zh", "de-DE" -> "_de", "it-IT" -> "_it", compared exactly); any other
    // culture, the empty one included, reads the English file. Nothing on
    // failure (logged as error 9 "Error while loading application links").
    std::shared_ptr<KTApplicationLinksSettings> getApplicationLinks();

    // Writes the drive's Device_config.xml (preparing the drive when new)
    // with the host controller's key for the drive. False when the mount
    // point does not exist (the drive manager is not asked) or the write
    // failed; an unexpected failure is published as error 9.
    bool setDeviceConfiguration(const std::shared_ptr<KTDeviceSettings>& device);

    // Writes the service's settings file on the drive: the file enciphered
    // with its plug-in's salt, the credentials with the drive's typed
    // password. A service without a loaded plug-in publishes error 4
    // "Unable to load plugin <name> while reading service configurations"
    // and writes nothing. Answers whether the file was written.
    bool setServiceConfigurationV2(const std::shared_ptr<KTServiceSettings>& service,
                                   const std::shared_ptr<KTDeviceSettings>& device);

    // Offered; nothing in the application calls them.
    // The drive's settings read from its Device_config.xml (the flag is not used).
    std::shared_ptr<KTDeviceSettings> getDeviceConfiguration(const std::string& mountPoint, bool encryption);
    // A service's settings from the drive: with the plug-in's key and the
    // drive's key when encryption is true, without keys otherwise.
    std::shared_ptr<KTServiceSettings> getServiceConfiguration(const std::string& serviceId,
                                                               const std::string& mountPoint, bool encryption);
    // Writes the service file named by "service.serviceId" from its template
    // when it does not exist yet.
    void createdServiceConfiguration(const ServiceSettings& settings, const std::string& mountPoint);
    // As setServiceConfigurationV2, with the drive's key instead of its password.
    void setServiceConfiguration(const std::shared_ptr<KTServiceSettings>& service, const std::string& mountPoint);

    // The live copy: <user config folder>/ApplicationConfig.xml.
    static std::filesystem::path applicationConfigurationPath();
    // The shipped copy: <resources>/KTH/ApplicationConfig.xml.
    static std::filesystem::path shippedApplicationConfigurationPath();
    // The link file of a culture as chosen by getApplicationLinks.
    static std::filesystem::path applicationLinksPath(const std::optional<std::string>& culture);

private:
    DeviceManager* m_pDeviceManager;
};

#pragma once
#include "common/ConfigSetting.h"
#include "common/Settings.h"
#include "hostcommon/DeviceWriteError.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// Reads settings XML (root > "Configuration" > "appSettings" > "setting"
// elements, the form Settings writes) into ConfigSetting objects, writes a
// service's encrypted settings file from its template, and changes one
// setting inside an existing settings file.
//
// A service settings file holds the Base64 text (lines of 64 characters
// joined by CR LF) of the V2 cipher of the settings XML: no pass phrase, the
// plug-in salt (PKEK) as salt, key size 256, key type 2. Inside it the
// credential settings are in the credential form, under the AKEK.
//
// XML read here may come from a drive: it is parsed without entity
// substitution, without loading or validating against a DTD, without
// network access, and only up to kMaxXmlBytes; a document that declares a
// DTD is refused. Files replaced here are written to a temporary name and
// renamed over the old file.
//
// No state: callers make one per use on their own thread.
class XMLParser {
public:
    using ConfigSettings = std::map<std::string, ConfigSetting>;

    // Settings XML larger than this is not read.
    static constexpr std::size_t kMaxXmlBytes = 1024 * 1024;
    // A settings file on a drive larger than this is not read.
    static constexpr std::size_t kMaxFileBytes = 2 * kMaxXmlBytes;

    // The settings of the text by their "name" attribute; empty when the
    // text is not (safe) XML. A document without the expected elements, or
    // a setting without a name, ends the walk with the settings read so far
    // and publishes error 9 "Error while getting settings".
    ConfigSettings parse(const std::string& xml);

    // The pending-backups file is not read: always nothing.
    std::optional<ConfigSettings> parsePendingBackups(const std::filesystem::path& file);

    // Fills the template's settings from the dictionary (credentials in the
    // credential form under AKEK, the backup-from date as "MM/dd/yyyy", the
    // backup state as its status text, lists into the value children) and
    // writes the encrypted file, replacing any file there. True when the
    // file was written.
    bool createServiceConfigurationFile(const std::filesystem::path& path, const std::string& xmlString,
                                        const SettingsDictionary& dictionary, const std::optional<std::string>& AKEK,
                                        const std::optional<std::string>& PKEK);

    // Sets the text of every setting named key, found as parse finds them,
    // to value (a service file's "service.backupState" as its status text)
    // and writes the file again: encrypted with passwordKey as salt when
    // isService, plain UTF-8 otherwise. A key no setting has leaves the
    // settings as they were. False, with an error-log entry (code 21), when
    // the file cannot be read, decrypted, parsed or written, or when the
    // setting would not read back as value; the file is then as it was.
    bool updateSettingsFile(const std::filesystem::path& path, const std::string& key, const std::string& value,
                            bool isService, const std::optional<std::string>& passwordKey);

    // Writes the failed write to the error log as a KTRVNSException "Can not
    // write data to device while updating device", code 21. Shows nothing.
    void displayDeviceWriteErrorMessage(const DeviceWriteError* error);

    // The service settings file format on its own.
    // The file text of the settings XML: encrypted with the salt, Base64.
    static std::optional<std::string> encryptServiceSettingsText(const std::string& xml,
                                                                 const std::optional<std::string>& salt);
    // The settings XML of a file text; nothing when it does not decrypt
    // under the salt or is not UTF-8 text.
    static std::optional<std::string> decryptServiceSettingsText(const std::string& fileText,
                                                                 const std::optional<std::string>& salt);
};

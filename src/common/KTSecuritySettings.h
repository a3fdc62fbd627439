#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// The built-in values of the security service: the default pass phrase, the
// host salt and the fixed IV of the V2 cipher. They live in the resource
// "KTH/SecuritySettings.xml" (settings XML: KtrvSettings > Configuration >
// appSettings > setting name=... > value) rather than in the code, with the
// values every drive written so far depends on. Every component that reads
// the same drives must use the same file.
class KTSecuritySettings {
public:
    static constexpr const char* kDefaultPassPhraseKey = "security.defaultPassPhrase";
    static constexpr const char* kHostSaltKey = "security.hostSalt";
    static constexpr const char* kInitializationVectorKey = "security.initializationVector";
    // The host controller's drive keys (optional in the file).
    static constexpr const char* kContentKeySaltKey = "security.contentKeySalt";
    static constexpr const char* kBuiltInPassPhraseKey = "security.builtInPassPhrase";
    static constexpr const char* kBuiltInContentKeyKey = "security.builtInContentKey";

    KTSecuritySettings(std::string defaultPassPhrase, std::string hostSalt, std::string initializationVector);

    // Pass phrase of the V2 cipher and of key derivation when none is given.
    const std::string& defaultPassPhrase() const { return m_defaultPassPhrase; }
    // Salt of key type 0 (the host library's hostAppSecuritySalt is the same).
    const std::string& hostSalt() const { return m_hostSalt; }
    // The 16 ASCII characters whose bytes are the IV of every V2 call.
    const std::string& initializationVector() const { return m_initializationVector; }
    // Salt of the device-level content key derived from a device password.
    const std::optional<std::string>& contentKeySalt() const { return m_contentKeySalt; }
    // Pass phrase of the host controller's generateAKEK when no password is known.
    const std::optional<std::string>& builtInPassPhrase() const { return m_builtInPassPhrase; }
    // Device-level content key of a drive without a device password.
    const std::optional<std::string>& builtInContentKey() const { return m_builtInContentKey; }
    void setHostControllerKeys(std::optional<std::string> contentKeySalt, std::optional<std::string> builtInPassPhrase,
                               std::optional<std::string> builtInContentKey);

    // Where the application keeps the file: Resources/KTH/SecuritySettings.xml.
    static std::filesystem::path resourcePath();

    // Reads a settings file with no network access and no entity expansion.
    // No value when the file is missing or malformed, a value is missing, or
    // the IV is not 16 ASCII characters.
    static std::optional<KTSecuritySettings> loadFromFile(const std::filesystem::path& file);

    // The settings in use: loaded from resourcePath() on first use. Null when
    // they cannot be loaded (then every cipher operation fails; no built-in
    // fallback exists). Thread-safe.
    static std::shared_ptr<const KTSecuritySettings> current();
    // Tests put their own settings in place; null makes the next current()
    // read the resource again.
    static void install(std::shared_ptr<const KTSecuritySettings> settings);

private:
    std::string m_defaultPassPhrase;
    std::string m_hostSalt;
    std::string m_initializationVector;
    std::optional<std::string> m_contentKeySalt;
    std::optional<std::string> m_builtInPassPhrase;
    std::optional<std::string> m_builtInContentKey;
};

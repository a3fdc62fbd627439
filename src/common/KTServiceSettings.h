#pragma once
#include "common/Settings.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The dotted keys of a service's settings file, in copyKeys order.
extern const char* const kServiceIDKey;           // "service.serviceId"
extern const char* const kServiceNameKey;         // "service.name"
extern const char* const kServiceCEKKey;          // "service.CEK"
extern const char* const kServiceLegendKey;       // "service.legend"
extern const char* const kServiceEnabledKey;      // "service.enabled"
extern const char* const kBackupFromKey;          // "service.backupFrom"
extern const char* const kAuthIDKey;              // "service.autheticationId"
extern const char* const kAuthPasswordKey;        // "service.authenticationPwd"
extern const char* const kSelectedDataTypeKey;    // "service.userSelectedDataType"
extern const char* const kAuthMechanismKey;       // "service.autheticationMechanism"
extern const char* const kBackupStateKey;         // "service.backupState"
extern const char* const kBackupErrorKey;         // "service.backupError"
extern const char* const kServiceAppIDKey;        // "service.applicationId"
extern const char* const kServiceOAuthToken;      // "service.autheticationToken"
extern const char* const kServiceAPIKey;          // "service.apiKey"
extern const char* const kServiceAPISecret;       // "service.apiSecret"
extern const char* const kServiceTokenVerifier;   // "service.tokenVerifier"
extern const char* const kServiceTokenSecret;     // "service.tokenSecret"
extern const char* const kServiceFrob;            // "service.tokenFrob"
extern const char* const kServiceConsumerKey;     // "service.consumerKey"
extern const char* const kServiceConsumerSecret;  // "service.consumerSecret"

// One online service on one drive: which service, whether and from when it
// is backed up, with which data types and credentials, and how its last
// backup ended. Reached by typed accessors and by the dotted "service." keys
// of the settings files (setValue / valueForKey convert between the stored
// texts and the typed fields). The inherited dictionary is not used for the
// fields.
//
// Backup status codes: 1 "SUCCESS", 2 "FAILURE", 3 "ONGOING",
// 4 "NOT_YET_BACKEDUP", 5 "WAITING", 6 "DISABLED".
//
// Shared by std::shared_ptr between the application and the engine's worker;
// every field access takes the record's lock, so accessors return copies.
class KTServiceSettings : public Settings {
public:
    using Text = std::optional<std::string>;
    using TextList = std::optional<std::vector<std::string>>;

    // Empty fields, flags false, integers 0.
    KTServiceSettings();
    ~KTServiceSettings() override = default;
    KTServiceSettings(const KTServiceSettings&) = delete;
    KTServiceSettings& operator=(const KTServiceSettings&) = delete;

    std::int32_t orderIndex() const;
    void setOrderIndex(std::int32_t index);
    Text serviceName() const;
    void setServiceName(Text v);
    Text serviceID() const;
    void setServiceID(Text v);
    Text cEK() const;
    void setCEK(Text v);
    Text legend() const;
    void setLegend(Text v);
    bool enabled() const;
    void setEnabled(bool v);
    bool configured() const;
    void setConfigured(bool v);
    std::optional<SHDate> backupFrom() const;
    void setBackupFrom(std::optional<SHDate> v);
    // Enciphered (Base64) until decryptRequiredCredentialswithAKEK has run.
    Text authID() const;
    void setAuthID(Text v);
    Text authPassword() const;
    void setAuthPassword(Text v);
    TextList dataTypes() const;
    void setDataTypes(TextList v);
    Text authMechanism() const;
    void setAuthMechanism(Text v);
    std::int32_t backupStatus() const;
    void setBackupStatus(std::int32_t v);
    Text backupError() const;
    void setBackupError(Text v);
    Text serviceAppID() const;
    void setServiceAppID(Text v);
    Text serviceOAuthToken() const;
    void setServiceOAuthToken(Text v);
    Text serviceAPIKey() const;
    void setServiceAPIKey(Text v);
    Text serviceAPISecret() const;
    void setServiceAPISecret(Text v);
    Text serviceConsumerKey() const;
    void setServiceConsumerKey(Text v);
    Text serviceConsumerSecret() const;
    void setServiceConsumerSecret(Text v);
    Text serviceTokenSecret() const;
    void setServiceTokenSecret(Text v);
    Text serviceTokenVerifier() const;
    void setServiceTokenVerifier(Text v);
    Text serviceFrob() const;
    void setServiceFrob(Text v);
    Text pKEK() const;
    void setPKEK(Text v);
    Text previousAuthID() const;
    void setPreviousAuthID(Text v);
    Text previousPassword() const;
    void setPreviousPassword(Text v);

    // Stores a value given under one of the 21 keys, converted for its field
    // (texts, "true" for the flag, "MM/dd/yyyy" for the backup-from date, a
    // list of texts for the data types, a status text for the state); any
    // other key is ignored.
    void setValue(const SettingValue& value, const std::string& key);
    // setValue for every entry.
    void setValuesForKeysWithDictionary(const SettingsDictionary& values);
    // The value of one of the 21 keys: "true"/"false", the backup-from date
    // as "yyyy-MM-dd HH:mm:ss Z", the status as decimal text, the data types
    // as a list, other fields as their text; the null marker when a field has
    // no value or the key is unknown.
    SettingValue valueForKey(const std::string& key) const;
    // The 21 keys in table order.
    static std::vector<std::string> copyKeys();
    // Every one of the 21 keys mapped to its valueForKey.
    SettingsDictionary dictionaryRepresentation() const;
    // "<service id>||<service name>" ("(null)" for a missing one).
    std::string description() const;

    // The plain text of one stored credential (Base64 of the V2 cipher under
    // the key text, no salt, 256, key type 0). Nothing for an empty text;
    // the stored text itself when it does not decrypt under the key.
    Text decryptUserCredentials(const Text& stored, const Text& key) const;
    // Replaces the six enciphered credential fields by their plain texts.
    void decryptRequiredCredentialswithAKEK(const Text& key);
    // The plain user id or password, leaving the record as it is.
    Text decryptedUserIdWithKey(const Text& key) const;
    Text decryptedUserPasswordWithKey(const Text& key) const;

    // "1".."6" to the status text; anything else "NOT_YET_BACKEDUP".
    static std::string backupStatusString(const Text& code);
    // The status text to its code; anything else 4.
    static std::int32_t backupStatusFromString(const Text& text);

private:
    Text* textField(const std::string& key);

    mutable std::mutex m_mutex;
    std::int32_t m_orderIndex = 0;
    Text m_serviceName;
    Text m_serviceID;
    Text m_cEK;
    Text m_legend;
    bool m_enabled = false;
    bool m_configured = false;
    std::optional<SHDate> m_backupFrom;
    Text m_authID;
    Text m_authPassword;
    TextList m_dataTypes;
    Text m_authMechanism;
    std::int32_t m_backupStatus = 0;
    Text m_backupError;
    Text m_serviceAppID;
    Text m_serviceOAuthToken;
    Text m_serviceAPIKey;
    Text m_serviceAPISecret;
    Text m_serviceConsumerKey;
    Text m_serviceConsumerSecret;
    Text m_serviceTokenSecret;
    Text m_serviceTokenVerifier;
    Text m_serviceFrob;
    Text m_pKEK;
    Text m_previousAuthID;
    Text m_previousPassword;
};

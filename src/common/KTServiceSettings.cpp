/*
 * Keeps one service's backup settings and credentials behind a single mutex and translates between
 * typed fields and dotted-key values. setValue() sends the enabled flag, the date, the data types
 * and the status to their typed setters and finds the remaining text fields through textField();
 * valueForKey() goes the other way, and dictionaryRepresentation() calls it for each key of
 * copyKeys(). Credentials stay as they were stored until decryptRequiredCredentialswithAKEK()
 * replaces them, while the decryptedUser methods decrypt a copy. The mutex is not recursive, so
 * code that holds it must not call an accessor.
 */
#include "common/KTServiceSettings.h"
#include "common/SettingValueText.h"

#include "common/KTSecurity.h"
#include "platform/Crypto.h"
#include "platform/DateFormat.h"
#include "platform/PlatformException.h"
#include "platform/TextEncoding.h"

#include <array>

// A namespace-scope const is private to its source unit by default; the extern declarations in the
// header are what let other units link to these.
const char* const kServiceIDKey = "service.serviceId";
const char* const kServiceNameKey = "service.name";
const char* const kServiceCEKKey = "service.CEK";
const char* const kServiceLegendKey = "service.legend";
const char* const kServiceEnabledKey = "service.enabled";
const char* const kBackupFromKey = "service.backupFrom";
// The spelling "authetication" is part of the key. Keys are matched by their exact text, so a
// corrected spelling would no longer match entries stored under this one.
const char* const kAuthIDKey = "service.autheticationId";
const char* const kAuthPasswordKey = "service.authenticationPwd";
const char* const kSelectedDataTypeKey = "service.userSelectedDataType";
const char* const kAuthMechanismKey = "service.autheticationMechanism";
const char* const kBackupStateKey = "service.backupState";
const char* const kBackupErrorKey = "service.backupError";
const char* const kServiceAppIDKey = "service.applicationId";
const char* const kServiceOAuthToken = "service.autheticationToken";
const char* const kServiceAPIKey = "service.apiKey";
const char* const kServiceAPISecret = "service.apiSecret";
const char* const kServiceTokenVerifier = "service.tokenVerifier";
const char* const kServiceTokenSecret = "service.tokenSecret";
const char* const kServiceFrob = "service.tokenFrob";
const char* const kServiceConsumerKey = "service.consumerKey";
const char* const kServiceConsumerSecret = "service.consumerSecret";

namespace {

using Text = KTServiceSettings::Text;

// The settings files keep the backup-from date as "MM/dd/yyyy"; the
// key-value interface hands it out in the platform's standard date text.
const char* const kFileDatePattern = "MM/dd/yyyy";
const char* const kStandardDatePattern = "yyyy-MM-dd HH:mm:ss Z";

// The position is the status code minus one: "SUCCESS" at index 0 is code 1 and "DISABLED" at
// index 5 is code 6. Reordering the entries would change the meaning of stored codes.
const std::array<const char*, 6> kStatusTexts = {"SUCCESS",          "FAILURE", "ONGOING",
                                                 "NOT_YET_BACKEDUP", "WAITING", "DISABLED"};

using SettingValueText::nonEmpty;
using SettingValueText::textOf;
using SettingValueText::toValue;

// Plain credentials must be text: bytes that are not UTF-8 come from a key
// that only seemed to fit.

}  // namespace

KTServiceSettings::KTServiceSettings() = default;

// Generates a locked getter and setter for each text field. The getter returns by value, and that
// copy is made before the lock is released, so a caller never holds a reference into the record.
#define SH_TEXT_ACCESSORS(Getter, Setter, member)  \
    Text KTServiceSettings::Getter() const {       \
        std::lock_guard<std::mutex> lock(m_mutex); \
        return member;                             \
    }                                              \
    void KTServiceSettings::Setter(Text v) {       \
        std::lock_guard<std::mutex> lock(m_mutex); \
        member = std::move(v);                     \
    }

SH_TEXT_ACCESSORS(serviceName, setServiceName, m_serviceName)
SH_TEXT_ACCESSORS(serviceID, setServiceID, m_serviceID)
SH_TEXT_ACCESSORS(cEK, setCEK, m_cEK)
SH_TEXT_ACCESSORS(legend, setLegend, m_legend)
SH_TEXT_ACCESSORS(authID, setAuthID, m_authID)
SH_TEXT_ACCESSORS(authPassword, setAuthPassword, m_authPassword)
SH_TEXT_ACCESSORS(authMechanism, setAuthMechanism, m_authMechanism)
SH_TEXT_ACCESSORS(backupError, setBackupError, m_backupError)
SH_TEXT_ACCESSORS(serviceAppID, setServiceAppID, m_serviceAppID)
SH_TEXT_ACCESSORS(serviceOAuthToken, setServiceOAuthToken, m_serviceOAuthToken)
SH_TEXT_ACCESSORS(serviceAPIKey, setServiceAPIKey, m_serviceAPIKey)
SH_TEXT_ACCESSORS(serviceAPISecret, setServiceAPISecret, m_serviceAPISecret)
SH_TEXT_ACCESSORS(serviceConsumerKey, setServiceConsumerKey, m_serviceConsumerKey)
SH_TEXT_ACCESSORS(serviceConsumerSecret, setServiceConsumerSecret, m_serviceConsumerSecret)
SH_TEXT_ACCESSORS(serviceTokenSecret, setServiceTokenSecret, m_serviceTokenSecret)
SH_TEXT_ACCESSORS(serviceTokenVerifier, setServiceTokenVerifier, m_serviceTokenVerifier)
SH_TEXT_ACCESSORS(serviceFrob, setServiceFrob, m_serviceFrob)
SH_TEXT_ACCESSORS(pKEK, setPKEK, m_pKEK)
SH_TEXT_ACCESSORS(previousAuthID, setPreviousAuthID, m_previousAuthID)
SH_TEXT_ACCESSORS(previousPassword, setPreviousPassword, m_previousPassword)
#undef SH_TEXT_ACCESSORS

std::int32_t KTServiceSettings::orderIndex() const {
    // The order index has no dotted key, and neither have the configured flag, pKEK and the
    // previous credentials, so setValue() ignores them and dictionaryRepresentation() leaves them
    // out.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_orderIndex;
}
void KTServiceSettings::setOrderIndex(std::int32_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_orderIndex = index;
}
bool KTServiceSettings::enabled() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_enabled;
}
void KTServiceSettings::setEnabled(bool v) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enabled = v;
}
bool KTServiceSettings::configured() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_configured;
}
void KTServiceSettings::setConfigured(bool v) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_configured = v;
}
std::optional<SHDate> KTServiceSettings::backupFrom() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_backupFrom;
}
void KTServiceSettings::setBackupFrom(std::optional<SHDate> v) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_backupFrom = v;
}
KTServiceSettings::TextList KTServiceSettings::dataTypes() const {
    // Copies the whole list under the lock, so a caller can walk it while another thread sets a
    // new one.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataTypes;
}
void KTServiceSettings::setDataTypes(TextList v) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dataTypes = std::move(v);
}
std::int32_t KTServiceSettings::backupStatus() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_backupStatus;
}
void KTServiceSettings::setBackupStatus(std::int32_t v) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_backupStatus = v;
}

// Maps a key to its text field, or to null for an unknown key and for the four keys with typed
// fields. The caller must hold m_mutex for as long as it uses the pointer, since it points
// straight into the record.
KTServiceSettings::Text* KTServiceSettings::textField(const std::string& key) {
    if (key == kServiceIDKey) return &m_serviceID;
    if (key == kServiceNameKey) return &m_serviceName;
    if (key == kServiceCEKKey) return &m_cEK;
    if (key == kServiceLegendKey) return &m_legend;
    if (key == kAuthIDKey) return &m_authID;
    if (key == kAuthPasswordKey) return &m_authPassword;
    if (key == kAuthMechanismKey) return &m_authMechanism;
    if (key == kBackupErrorKey) return &m_backupError;
    if (key == kServiceAppIDKey) return &m_serviceAppID;
    if (key == kServiceOAuthToken) return &m_serviceOAuthToken;
    if (key == kServiceAPIKey) return &m_serviceAPIKey;
    if (key == kServiceAPISecret) return &m_serviceAPISecret;
    if (key == kServiceTokenVerifier) return &m_serviceTokenVerifier;
    if (key == kServiceTokenSecret) return &m_serviceTokenSecret;
    if (key == kServiceFrob) return &m_serviceFrob;
    if (key == kServiceConsumerKey) return &m_serviceConsumerKey;
    if (key == kServiceConsumerSecret) return &m_serviceConsumerSecret;
    return nullptr;
}

// The four typed keys are handled first, without the lock, because their setters take it
// themselves; locking at the top would deadlock. The text fields have no such setter call and are
// written under the lock taken further down.
void KTServiceSettings::setValue(const SettingValue& value, const std::string& key) {
    if (key == kServiceEnabledKey) {
        auto text = textOf(value);
        // Only the exact text "true" enables the service; "True", "1" or a missing text disables
        // it.
        setEnabled(text && *text == "true");
        return;
    }
    if (key == kBackupFromKey) {
        // Starts empty and is stored in either case, so a value that yields no date clears the
        // earlier one.
        std::optional<SHDate> date;
        if (const auto* given = std::get_if<SHDate>(&value))
            date = *given;
        else if (auto text = textOf(value))
            date = DateFormat::parseDate(*text, kFileDatePattern);
        setBackupFrom(date);
        return;
    }
    if (key == kSelectedDataTypeKey) {
        TextList list;
        if (const auto* given = std::get_if<std::vector<std::string>>(&value)) {
            // A list is taken as it is, then the values of a setting entry, and last a single text
            // as a list of one. An entry without values falls through to the text case.
            list = *given;
        } else if (const auto* entry = std::get_if<ConfigSetting>(&value); entry && !entry->values().empty()) {
            list = entry->values();
        } else if (auto text = textOf(value); text && !text->empty()) {
            // A list setting read with a single value arrives as that text.
            list = std::vector<std::string>{*text};
        }
        // Makes an empty list the same as no list, so valueForKey() gives the null marker for
        // both.
        if (list && list->empty()) list.reset();
        setDataTypes(std::move(list));
        return;
    }
    if (key == kBackupStateKey) {
        // Expects the status word: "FAILURE" is stored as 2, and a text outside the table as 4.
        setBackupStatus(backupStatusFromString(textOf(value)));
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    Text* field = textField(key);
    if (!field) return;
    // Names, the user id, the password and the mechanism keep an empty text;
    // the other texts store an empty one as no value.
    bool keepsEmpty = key == kServiceIDKey || key == kServiceNameKey || key == kServiceLegendKey || key == kAuthIDKey ||
                      key == kAuthPasswordKey || key == kAuthMechanismKey;
    *field = keepsEmpty ? textOf(value) : nonEmpty(textOf(value));
}

void KTServiceSettings::setValuesForKeysWithDictionary(const SettingsDictionary& values) {
    // The lock is taken anew for each entry, so another thread can see the record with only some
    // of the values applied.
    for (const auto& [key, value] : values) setValue(value, key);
}

SettingValue KTServiceSettings::valueForKey(const std::string& key) const {
    // Held to the end, so the branches read the members directly; calling enabled() or
    // backupFrom() here would lock the same mutex twice.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (key == kServiceEnabledKey) return std::string(m_enabled ? "true" : "false");
    if (key == kBackupFromKey) {
        if (!m_backupFrom) return std::monostate{};
        return DateFormat::formatDate(*m_backupFrom, kStandardDatePattern);
    }
    // Gives the number as text, for example "2", which backupStatusString() turns into "FAILURE".
    if (key == kBackupStateKey) return std::to_string(m_backupStatus);
    if (key == kSelectedDataTypeKey) {
        if (!m_dataTypes) return std::monostate{};
        return *m_dataTypes;
    }
    // textField() is not const because setValue() writes through its result. Here the pointer is
    // only read, so the cast changes nothing in the record.
    const Text* field = const_cast<KTServiceSettings*>(this)->textField(key);
    return field ? toValue(*field) : SettingValue{};
}

// dictionaryRepresentation() takes its keys from this list, so a new key must be added here as
// well as in textField() or the typed branches.
std::vector<std::string> KTServiceSettings::copyKeys() {
    return {kServiceIDKey,         kServiceNameKey,     kServiceCEKKey,  kServiceLegendKey,
            kServiceEnabledKey,    kBackupFromKey,      kAuthIDKey,      kAuthPasswordKey,
            kSelectedDataTypeKey,  kAuthMechanismKey,   kBackupStateKey, kBackupErrorKey,
            kServiceAppIDKey,      kServiceOAuthToken,  kServiceAPIKey,  kServiceAPISecret,
            kServiceTokenVerifier, kServiceTokenSecret, kServiceFrob,    kServiceConsumerKey,
            kServiceConsumerSecret};
}

SettingsDictionary KTServiceSettings::dictionaryRepresentation() const {
    SettingsDictionary result;
    // valueForKey() locks for each key, so this loop must run without the lock. The result is
    // therefore no single snapshot if another thread writes meanwhile.
    for (const auto& key : copyKeys()) result.emplace(key, valueForKey(key));
    return result;
}

std::string KTServiceSettings::description() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serviceID.value_or("(null)") + "||" + m_serviceName.value_or("(null)");
}

// Has three outcomes: the plain text when the key fits, the stored text when nothing readable
// comes out, and no value for an empty input or a platform exception. It touches no field, so it
// needs no lock.
Text KTServiceSettings::decryptUserCredentials(const Text& stored, const Text& key) const {
    if (!stored || stored->empty()) return std::nullopt;
    try {
        Crypto::Bytes cipher = Crypto::base64DecodeLenient(*stored);
        // Key type 0 makes the service use the host salt, which is why no salt is passed. A
        // missing or empty key text means the default pass phrase.
        auto plain = KTSecurity::sharedInstance().decryptedDataV2(cipher, key, std::nullopt, 256, 0);
        // A failed decryption becomes an empty text here, so the one test below covers both it and
        // an empty plain text.
        std::string text = plain ? Crypto::toString(*plain) : std::string();
        // Nothing readable under this key: the value was not enciphered
        // with it, so it stays as stored.
        if (text.empty() || !TextEncoding::isValidUtf8(text)) return stored;
        return text;
    } catch (const PlatformException&) {
        return std::nullopt;
    }
}

// Works through a table of member pointers, so another enciphered field needs only a new entry. A
// value that does not decrypt under the key is written back as it was.
void KTServiceSettings::decryptRequiredCredentialswithAKEK(const Text& key) {
    Text KTServiceSettings::*const fields[] = {&KTServiceSettings::m_authID,
                                               &KTServiceSettings::m_authPassword,
                                               &KTServiceSettings::m_serviceOAuthToken,
                                               &KTServiceSettings::m_serviceTokenSecret,
                                               &KTServiceSettings::m_serviceTokenVerifier,
                                               &KTServiceSettings::m_serviceFrob};
    try {
        for (auto field : fields) {
            Text stored;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                stored = this->*field;
            }
            // Skipping here keeps an empty text empty; decryptUserCredentials() would return no
            // value for it and so clear the field.
            if (!stored || stored->empty()) continue;
            // Deriving the key takes a while: decrypt outside the lock.
            Text plain = decryptUserCredentials(stored, key);
            // Locks once per field, so during the run another thread can see some credentials in
            // plain text and others still enciphered.
            std::lock_guard<std::mutex> lock(m_mutex);
            this->*field = std::move(plain);
        }
    } catch (const PlatformException&) {
        // The fields already replaced stay replaced.
    }
}

// authID() returns a copy and releases the lock, so the slow key derivation does not block other
// users of the record.
Text KTServiceSettings::decryptedUserIdWithKey(const Text& key) const { return decryptUserCredentials(authID(), key); }

Text KTServiceSettings::decryptedUserPasswordWithKey(const Text& key) const {
    return decryptUserCredentials(authPassword(), key);
}

std::string KTServiceSettings::backupStatusString(const Text& code) {
    // The length test comes first, so an empty text is never indexed and "12" is not taken for
    // "1". For "2" the index is '2' - '1' = 1, which is "FAILURE"; "0", the code of a fresh
    // record, falls through to the default.
    if (code && code->size() == 1 && (*code)[0] >= '1' && (*code)[0] <= '6') return kStatusTexts[(*code)[0] - '1'];
    return "NOT_YET_BACKEDUP";
}

std::int32_t KTServiceSettings::backupStatusFromString(const Text& text) {
    if (text) {
        // The reverse of backupStatusString(): "ONGOING" is found at index 2 and gives 3. The
        // comparison is exact, including case.
        for (std::size_t i = 0; i < kStatusTexts.size(); ++i)
            if (*text == kStatusTexts[i]) return static_cast<std::int32_t>(i + 1);
    }
    // 4 is the code of "NOT_YET_BACKEDUP", the same fallback that backupStatusString() uses.
    return 4;
}

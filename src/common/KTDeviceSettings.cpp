/*
 * Keeps the state of one attached drive behind a single mutex and converts it between typed fields
 * and dotted string keys. Keyed values come in through setValue, which converts each by its key,
 * and go out through valueForKey, on which the dictionary form and the settings XML are both built
 * by walking copyKeys. For errors, decideLastBackupStatus writes the stored list,
 * getErrorCodeStringForService finds a service's entry, validateErrorCode looks up its text and
 * checkForVariablesInErrorString fills the placeholders. The mutex is not recursive, so code
 * holding it reads members directly and must not call the accessors.
 */
#include "common/KTDeviceSettings.h"

#include <algorithm>
#include "common/SettingValueText.h"

#include "common/KTLanguage.h"
#include "common/KTServiceSettings.h"
#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "platform/PlatformException.h"
#include "platform/TextSplit.h"
#include "utility/Utilities.h"

#include <cctype>
#include <climits>
#include <filesystem>

// The header's extern declarations give these constants external linkage, which a const at
// namespace scope would otherwise lack, so that include has to stay. Keys are compared with
// std::string, hence by content and with case.
const char* const kVersionKey = "device.version";
const char* const kLastBackupErrorKey = "device.lastBackupError";
const char* const kMountPointKey = "device.driveletter";
const char* const kBackupStatusKey = "device.backupStatus";
const char* const kPasswordKey = "device.password";
const char* const kConfiguredKey = "device.isConfigured";
const char* const kSuccessBackupDateKey = "device.lastSuccessfulBackupDate";
const char* const kDeviceModeKey = "device.mode";
const char* const kTotalSpaceKey = "device.totalSpace";
const char* const kFreeSpaceKey = "device.freeSpace";
const char* const kUsedSpaceKey = "device.usedSpace";
const char* const kBackupInProgressKey = "device.backupInProgress";
const char* const kLastStatusUpdatedTime = "device.lastStatusUpdateDateTime";
const char* const kDeviceCultureKey = "device.culture";
const char* const kTidestorageFolderName = "Tidestorage_FolderName";
const char* const kConfiguredDevicesKey = "";

namespace {

using Text = KTDeviceSettings::Text;

const char* const kProductFolderName = "Stratoharbor";
const char* const kSuccessDatePattern = "MM/dd/yyyy";
const char* const kStatusTimePattern = "MM/dd/yyyy HH:mm:ss";
const char* const kTraceDatePattern = "yyyy-MM-dd HH:mm:ss Z";

using SettingValueText::nonEmpty;
using SettingValueText::textOf;
using SettingValueText::toValue;

// The leading decimal integer of a text (blanks and a sign allowed before
// it), 0 when there is none; out-of-range values are clamped.
std::int32_t leadingInt(const std::string& text) {
    // For "  -12abc" the blanks are skipped, the sign is noted, 12 is collected, the loop stops at
    // "a" and the result is -12.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + (text[i] - '0');
        // Stopping here keeps v from overflowing however many digits follow. The limit is one
        // above INT_MAX so that 2147483648 still passes and, with a minus sign, gives exactly
        // INT_MIN; without the sign it is clamped to INT_MAX below.
        if (v > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<std::int32_t>(v);
}

// A space figure: a number as given, or a text that is wholly a number.
std::optional<std::int64_t> numberOf(const SettingValue& value) {
    if (const auto* n = std::get_if<std::int64_t>(&value)) return *n;
    if (const auto* s = std::get_if<std::string>(&value)) {
        try {
            std::size_t used = 0;
            long long v = std::stoll(*s, &used);
            // stoll is content with a numeric start, so the consumed length is compared: "12GB"
            // uses 2 of 4 characters and is refused. Leading blanks count as consumed, so " 42" is
            // taken while "42 " is not.
            if (used == s->size()) return v;
        } catch (const std::exception&) {
            // No number, or out of range: read as no number below.
        }
    }
    return std::nullopt;
}

// The pattern matters for text only; a value that already is a date is taken unchanged, and one
// with neither a date nor a text gives no date.
std::optional<SHDate> dateOf(const SettingValue& value, const char* pattern) {
    if (const auto* d = std::get_if<SHDate>(&value)) return *d;
    if (auto text = textOf(value)) return DateFormat::parseDate(*text, pattern);
    return std::nullopt;
}

// Kinds that need a form of their own come first and the rest is left to textOf. A list of a and b
// reads "(a, b)".
std::string traceText(const SettingValue& value) {
    if (std::holds_alternative<std::monostate>(value)) return "(null)";
    if (const auto* d = std::get_if<SHDate>(&value)) return DateFormat::formatDate(*d, kTraceDatePattern);
    if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
        std::string out = "(";
        for (std::size_t i = 0; i < list->size(); ++i) out += (i ? ", " : "") + (*list)[i];
        return out + ")";
    }
    if (const auto* c = std::get_if<ConfigSetting>(&value)) return c->description();
    return textOf(value).value_or("(null)");
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    // An empty search text is found at every position, so the loop below would never end.
    if (what.empty()) return;
    // The search resumes behind the inserted text, so a replacement that itself contains the
    // searched text is not expanded again.
    for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

bool readsAsNumber(const std::string& code) {
    // Only a minus sign is allowed, and a digit must follow it: "-5" passes, while "-", "+5", "5a"
    // and the empty text do not.
    std::size_t i = (!code.empty() && code[0] == '-') ? 1 : 0;
    if (i >= code.size()) return false;
    for (; i < code.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(code[i]))) return false;
    return true;
}

// The name under which the user knows the drive: the last component of its
// mount point ("/media/user/MYDRIVE" and "/Volumes/MYDRIVE" give MYDRIVE).
std::string volumeName(const Text& mountPoint) {
    if (!mountPoint) return {};
    // filename() is empty for a path that ends in a slash, so "/media/user/MYDRIVE/" loses its
    // slash first. The size check keeps the root "/" from being emptied; its volume name is the
    // empty text.
    std::string path = *mountPoint;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::filesystem::path(path).filename().string();
}

}  // namespace

KTDeviceSettings::KTDeviceSettings() = default;

// Generates a getter and setter that each hold the lock for one field only, so two calls in a row
// may see different states. The return value is copied before the lock is released. For the
// service list that copy shares the service objects, which this lock does not protect.
#define SH_ACCESSORS(Type, Getter, Setter, member) \
    Type KTDeviceSettings::Getter() const {        \
        std::lock_guard<std::mutex> lock(m_mutex); \
        return member;                             \
    }                                              \
    void KTDeviceSettings::Setter(Type v) {        \
        std::lock_guard<std::mutex> lock(m_mutex); \
        member = std::move(v);                     \
    }

SH_ACCESSORS(Text, version, setVersion, m_version)
SH_ACCESSORS(Text, lastBackupError, setLastBackupError, m_lastBackupError)
SH_ACCESSORS(Text, mountPoint, setMountPoint, m_mountPoint)
SH_ACCESSORS(KTDeviceSettings::ServiceList, configuredServices, setConfiguredServices, m_configuredServices)
SH_ACCESSORS(std::int32_t, backupStatus, setBackupStatus, m_backupStatus)
SH_ACCESSORS(Text, password, setPassword, m_password)
SH_ACCESSORS(bool, configured, setConfigured, m_configured)
SH_ACCESSORS(std::optional<SHDate>, lastSuccessfullBackupDate, setLastSuccessfullBackupDate,
             m_lastSuccessfullBackupDate)
SH_ACCESSORS(bool, mode, setMode, m_mode)
SH_ACCESSORS(std::optional<std::int64_t>, totalSpace, setTotalSpace, m_totalSpace)
SH_ACCESSORS(std::optional<std::int64_t>, freeSpace, setFreeSpace, m_freeSpace)
SH_ACCESSORS(std::optional<std::int64_t>, usedSpace, setUsedSpace, m_usedSpace)
SH_ACCESSORS(std::optional<SHDate>, lastStatusUpdatedTime, setLastStatusUpdatedTime, m_lastStatusUpdatedTime)
SH_ACCESSORS(Text, culture, setCulture, m_culture)
SH_ACCESSORS(bool, lastBackupWasInProgress, setLastBackupWasInProgress, m_lastBackupWasInProgress)
SH_ACCESSORS(Text, bSDName, setBSDName, m_bSDName)
SH_ACCESSORS(Text, aKEK, setAKEK, m_aKEK)
SH_ACCESSORS(bool, authenticated, setAuthenticated, m_authenticated)
SH_ACCESSORS(Text, fileSystem, setFileSystem, m_fileSystem)
#undef SH_ACCESSORS

void KTDeviceSettings::setValue(const SettingValue& value, const std::string& key) {
    // The typed device password never reaches a trace.
    if (key != kPasswordKey) Console::log(key + " :: " + traceText(value));

    // Taken after the trace, so console output does not hold up other threads.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (key == kMountPointKey) {
        m_mountPoint = textOf(value);
    } else if (key == kVersionKey) {
        m_version = textOf(value);
    } else if (key == kDeviceCultureKey) {
        m_culture = textOf(value);
    } else if (key == kTotalSpaceKey) {
        // A value that is no number clears the field instead of leaving the previous figure; the
        // other two space fields behave alike.
        m_totalSpace = numberOf(value);
    } else if (key == kFreeSpaceKey) {
        m_freeSpace = numberOf(value);
    } else if (key == kUsedSpaceKey) {
        m_usedSpace = numberOf(value);
    } else if (key == kDeviceModeKey) {
        // Case is ignored, so "Unlocked" counts too. Any other text, or none, leaves the drive
        // "locked" (false).
        std::string text = textOf(value).value_or(std::string());
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        m_mode = text == "unlocked";
    } else if (key == kSuccessBackupDateKey) {
        m_lastSuccessfullBackupDate = dateOf(value, kSuccessDatePattern);
    } else if (key == kConfiguredKey) {
        // Only the exact text "false" clears this flag. A value without a text compares unequal to
        // it and therefore sets the flag, the opposite of the in-progress flag below, which needs
        // the exact text "true".
        m_configured = textOf(value) != std::optional<std::string>("false");
    } else if (key == kPasswordKey) {
        m_password = nonEmpty(textOf(value));
    } else if (key == kLastBackupErrorKey) {
        m_lastBackupError = nonEmpty(textOf(value));
    } else if (key == kBackupStatusKey) {
        // A value without a text, or one that does not start with a number, becomes status 0.
        m_backupStatus = leadingInt(textOf(value).value_or(std::string()));
    } else if (key == kLastStatusUpdatedTime) {
        m_lastStatusUpdatedTime = dateOf(value, kStatusTimePattern);
    } else if (key == kBackupInProgressKey) {
        m_lastBackupWasInProgress = textOf(value) == std::optional<std::string>("true");
    }
}

// Each entry takes and releases the lock by itself, so another thread may read a partly applied
// dictionary. The lock must not be held around this loop, because setValue takes it again.
void KTDeviceSettings::setValuesForKeysWithDictionary(const SettingsDictionary& values) {
    for (const auto& [key, value] : values) setValue(value, key);
}

SettingValue KTDeviceSettings::valueForKey(const std::string& key) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (key == kVersionKey) return toValue(m_version);
    if (key == kLastBackupErrorKey) return toValue(m_lastBackupError);
    if (key == kMountPointKey) return toValue(m_mountPoint);
    if (key == kPasswordKey) return toValue(m_password);
    if (key == kDeviceCultureKey) return toValue(m_culture);
    // Leaves as decimal text although the field is an integer; setValue turns it back with
    // leadingInt.
    if (key == kBackupStatusKey) return std::to_string(m_backupStatus);
    if (key == kConfiguredKey) return std::string(m_configured ? "true" : "false");
    if (key == kBackupInProgressKey) return std::string(m_lastBackupWasInProgress ? "true" : "false");
    if (key == kSuccessBackupDateKey) {
        if (!m_lastSuccessfullBackupDate) return std::monostate{};
        // The success date leaves as text, while the status time further down stays a date.
        // getDeviceSettingsXml depends on this difference: it applies the status time pattern to
        // whatever is still a date.
        return Utilities::getDeviceBackupSuccessfullDateToString(m_lastSuccessfullBackupDate);
    }
    if (key == kDeviceModeKey) return std::string(m_mode ? "unlocked" : "locked");
    // An unknown figure becomes the null marker, which keeps it distinct from a real 0.
    auto number = [](const std::optional<std::int64_t>& n) -> SettingValue {
        if (n) return *n;
        return std::monostate{};
    };
    if (key == kTotalSpaceKey) return number(m_totalSpace);
    if (key == kFreeSpaceKey) return number(m_freeSpace);
    if (key == kUsedSpaceKey) return number(m_usedSpace);
    if (key == kLastStatusUpdatedTime) {
        if (!m_lastStatusUpdatedTime) return std::monostate{};
        return *m_lastStatusUpdatedTime;
    }
    if (key == kTidestorageFolderName) return std::string(kProductFolderName);
    return std::monostate{};
}

// This order is also the order of the entries in the settings XML. A key added here needs a branch
// in valueForKey, or it is reported as null, and one in setValue, or it cannot be read back.
std::vector<std::string> KTDeviceSettings::copyKeys() {
    return {kVersionKey,    kLastBackupErrorKey,   kMountPointKey,         kBackupStatusKey,  kPasswordKey,
            kConfiguredKey, kSuccessBackupDateKey, kDeviceModeKey,         kTotalSpaceKey,    kFreeSpaceKey,
            kUsedSpaceKey,  kBackupInProgressKey,  kLastStatusUpdatedTime, kDeviceCultureKey, kTidestorageFolderName};
}

SettingsDictionary KTDeviceSettings::dictionaryRepresentation() const {
    SettingsDictionary result;
    // The password is among these keys, so the result holds it in clear and should not be logged
    // or stored as a whole. Values are fetched under separate locks and may stem from different
    // moments.
    for (const auto& key : copyKeys()) result.emplace(key, valueForKey(key));
    return result;
}

std::string KTDeviceSettings::description() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // One lock spans all three members, so they belong to the same moment.
    return m_mountPoint.value_or("(null)") + "||" + m_bSDName.value_or("(null)") + "||" +
           std::to_string(m_backupStatus);
}

std::optional<std::string> KTDeviceSettings::getDeviceSettingsXml() const {
    try {
        std::vector<XmlSetting> out;
        for (const auto& key : copyKeys()) {
            // The password must not reach the drive, and the space figures are run-time facts. The
            // remaining keys are written even when unset, then with an empty text.
            if (key == kConfiguredDevicesKey || key == kTotalSpaceKey || key == kFreeSpaceKey || key == kUsedSpaceKey ||
                key == kPasswordKey)
                continue;
            SettingValue value = valueForKey(key);
            std::string text;
            if (const auto* date = std::get_if<SHDate>(&value))
                // The status time is read back with this pattern.
                text = DateFormat::formatDate(*date, kStatusTimePattern);
            else
                text = textOf(value).value_or(std::string());
            out.push_back({key, "string", {text}});
        }
        return buildSettingsXml(out, std::nullopt);
    } catch (const PlatformException& failure) {
        // Only platform failures end as "no text"; any other exception passes on to the caller.
        logBuildFailure(failure);
        return std::nullopt;
    }
}

void KTDeviceSettings::decideLastBackupStatus() { decideLastBackupStatus(std::nullopt); }

void KTDeviceSettings::decideLastBackupStatus(const std::optional<std::vector<std::string>>& serviceIds) {
    // The accessor locks and unlocks by itself, so this check must stay ahead of the lock below.
    // The flag is not cleared here.
    if (!lastBackupWasInProgress()) return;
    // The code form: the text is looked up when shown, in the language of then.
    std::vector<std::string> entries;
    // A repeated id is entered once, in order of first appearance: ids 7, 9, 7 give "153;7|153;9".
    for (const auto& id : serviceIds.value_or(std::vector<std::string>{})) {
        std::string entry = "153;" + id;
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
    }
    if (entries.empty()) entries.push_back("153;");
    std::string list;
    for (const auto& entry : entries) list += (list.empty() ? "" : "|") + entry;
    // The list is built before locking, and both fields change under the same lock, so
    // description() cannot run between the two writes.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastBackupError = list;
    m_backupStatus = 2;
}

std::string KTDeviceSettings::checkForVariablesInErrorString(const Text& text, const Text& serviceName) const {
    std::string result = text.value_or(std::string());
    // Both tests are made before anything is replaced, so braces inside an inserted name do not
    // change the branch. A text with "{1}" alone stays as it is.
    bool has0 = result.find("{0}") != std::string::npos;
    bool has1 = result.find("{1}") != std::string::npos;
    if (has0 && has1) {
        replaceAll(result, "{0}", volumeName(mountPoint()));
        replaceAll(result, "{1}", "");
        // A text that spells out the mount folder shortens to the bare name: "/Volumes/{0}" with
        // the drive MYDRIVE ends as "MYDRIVE".
        replaceAll(result, "/Volumes/", "");
    } else if (has0) {
        replaceAll(result, "{0}", serviceName.value_or(std::string()));
    }
    return result;
}

std::string KTDeviceSettings::validateErrorCode(const Text& code, const Text& serviceName) const {
    std::string c = code.value_or(std::string());
    // These codes get the "Error_" prefix: "153" is looked up as "Error_153", "FAT16" as
    // "Error_FAT16". Any other code is the key itself, and without a table entry it comes back
    // unchanged as the text to show.
    bool byNumber = readsAsNumber(c) || c == "25x" || c == "FAT16" || c == "AppAlreadyRunning";
    std::string key = byNumber ? "Error_" + c : c;
    // While no application table is set the lookup gives nothing, which turns into an empty text
    // here.
    std::string result = checkForVariablesInErrorString(KTLanguage::localizedString(key), serviceName);
    // The table gave the key back: it has no text for this code.
    if (result.rfind("Error_", 0) == 0) return {};
    return result;
}

Text KTDeviceSettings::getErrorCodeStringForService(const Text& serviceID, const Text& serviceName) const {
    Text errors = lastBackupError();
    if (!errors || !serviceID) return std::nullopt;
    // With "153;7|12;9" and service 9, the second entry matches and code 12 is looked up. The
    // first match wins, and an entry without an id part is passed over. A match whose code has no
    // text gives an empty text, not nothing.
    for (const auto& entry : splitText(*errors, '|')) {
        auto parts = splitText(entry, ';');
        if (parts.size() >= 2 && parts[1] == *serviceID) return validateErrorCode(parts[0], serviceName);
    }
    return std::nullopt;
}

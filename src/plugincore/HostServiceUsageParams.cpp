/*
 * Holds the state of the running backup in one process-wide record, which getInstance() hands out
 * and release() puts back to its initial values. A record installed on the calling thread takes
 * precedence over the shared one, so the same calls work on a separate state there. Two locks are
 * used: instanceMutex() covers which record is current, and m_mutex covers the texts, maps and
 * plain numbers inside a record. When both are needed, instanceMutex() is taken first. The flags,
 * totals and retry count are atomics and skip m_mutex. Token lists are parsed into maps that only
 * grow until the next reset.
 */
#include "plugincore/HostServiceUsageParams.h"

#include "plugincore/ItemDatabaseCheck.h"

#include <cctype>
#include <climits>

namespace Kelvoda_Plugin_Core {

// Changes together with _nCount under instanceMutex(): either null and 0, or the storage and 1.
HostServiceUsageParams* HostServiceUsageParams::_onlyInstance = nullptr;
int HostServiceUsageParams::_nCount = 0;

namespace {

// The record of the sign-in test the thread is in, if any (SignInTestScope).
thread_local HostServiceUsageParams* t_signInTestRecord = nullptr;

// Guards _onlyInstance and _nCount.
std::mutex& instanceMutex() {
    // A function-local static is built on first use, and safely when threads race for it, so the
    // lock works even if another file's static initializer asks for the record.
    static std::mutex mutex;
    return mutex;
}

// Splits "name=value||name=value||..." into the map; text after the last
// "||" is not a token, a token without "=" is skipped and the first value of
// a name stays.
template <typename String, typename Map>
void parseKeywords(const String& keywords, Map& map) {
    using Char = typename String::value_type;
    // Built character by character so that one template serves both char and wchar_t texts; a
    // plain "||" literal would fit only one of them. The closing zero is needed because find()
    // reads the separator as a NUL-terminated text.
    const Char separator[] = {Char('|'), Char('|'), Char(0)};
    typename String::size_type start = 0;
    for (;;) {
        const auto end = keywords.find(separator, start);
        if (end == String::npos) {
            return;
        }
        // With "Sun=x||Mon=y||" the first end is 5, giving "Sun=x" and start 7; the second end is
        // 12 and start becomes 14, the text's size. Searching from there finds nothing and ends
        // the loop, so start never passes the end of the text.
        const String token = keywords.substr(start, end - start);
        start = end + 2;
        // The first "=" splits the token, so a value may itself contain one: "a=b=c" gives the
        // name "a" and the value "b=c".
        const auto equals = token.find(Char('='));
        if (equals == String::npos) {
            continue;
        }
        map.emplace(token.substr(0, equals), token.substr(equals + 1));
    }
}

// Never fails: "  12abc" gives 12, "-7" gives -7, and "abc" or "- 5" gives 0 because no digit
// follows directly. Numbers outside the range of int end at its nearest limit.
int parseLeadingInteger(const std::string& text) {
    std::size_t i = 0;
    // The cast matters for bytes above 127: where char is signed they would be negative, which
    // isspace() and isdigit() do not accept.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    // The limit is INT_MAX + 1, not INT_MAX, so that the magnitude of INT_MIN survives until the
    // sign is applied. With a 32-bit int, "-2147483648" stays exact, while "2147483648" is brought
    // down to 2147483647 below. As value is capped after each digit, the next multiplication by 10
    // cannot overflow a long long.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamp instead of overflowing on a long run of digits.
        if (value > static_cast<long long>(INT_MAX) + 1) {
            value = static_cast<long long>(INT_MAX) + 1;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

}  // namespace

HostServiceUsageParams::HostServiceUsageParams() = default;

HostServiceUsageParams* HostServiceUsageParams::threadRecord() { return t_signInTestRecord; }

// The record is neither owned nor copied, so it must outlive its time as the thread's record.
// Handing back the previous one lets the caller restore it, which makes nesting possible. No lock
// is needed as the pointer belongs to this thread alone; threads started meanwhile do not inherit
// it.
HostServiceUsageParams* HostServiceUsageParams::replaceThreadRecord(HostServiceUsageParams* record) {
    HostServiceUsageParams* previous = t_signInTestRecord;
    t_signInTestRecord = record;
    return previous;
}

HostServiceUsageParams* HostServiceUsageParams::getInstance() {
    if (t_signInTestRecord != nullptr) {
        return t_signInTestRecord;
    }
    std::lock_guard<std::mutex> lock(instanceMutex());
    if (_nCount == 0) {
        // The record's storage is made once and never freed: release() puts
        // it back to its initial values, so a pointer still held by another
        // thread (the progress timer, a stop request) stays valid.
        static HostServiceUsageParams* storage = new HostServiceUsageParams();
        // Also wipes whatever a holder of an old pointer wrote after release(), so the new backup
        // does not start with it.
        storage->resetToInitialValues();
        _onlyInstance = storage;
        _nCount = 1;
    }
    return _onlyInstance;
}

void HostServiceUsageParams::release() {
    if (t_signInTestRecord != nullptr) {
        // The thread's record stays installed, so getInstance() goes on returning it; the shared
        // record is not touched.
        t_signInTestRecord->resetToInitialValues();
        return;
    }
    std::lock_guard<std::mutex> lock(instanceMutex());
    if (_nCount == 0 || _onlyInstance == nullptr) {
        return;
    }
    _onlyInstance->resetToInitialValues();
    _nCount = 0;
    _onlyInstance = nullptr;
}

// The storage is reused from backup to backup, so a new field must be reset here as well as
// initialized in the class, or its value carries over into the next one. Readers of the atomics do
// not wait for this lock and may see some of them reset before others. A pending stop is withdrawn
// too.
void HostServiceUsageParams::resetToInitialValues() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pluginRoot.clear();
    m_CEK.clear();
    m_deviceLocked = false;
    m_mountPoint.clear();
    m_workers = 0;
    m_stopped = false;
    m_errorCode = 0;
    m_errorText.clear();
    m_manuallyStopped = true;
    m_serviceName.clear();
    m_totalCount = 0.0;
    m_totalSize = 0.0;
    m_keywords.clear();
    m_keywordsV2.clear();
    m_culture.clear();
    m_itemDatabasePath.clear();
    m_retryAttempts = 0;
}

// Leaves the stop flag, totals, tokens, culture and retry count as they are; without a release()
// or their own setters they carry on from the previous run. The call to forgetChecked() runs under
// m_mutex, which is not recursive, so it must not call back into this record's locking methods.
void HostServiceUsageParams::setParams(const std::string& pluginRoot, const std::string& CEK, bool deviceLocked,
                                       int workers, const std::string& mountPoint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pluginRoot = pluginRoot;
    m_CEK = CEK;
    m_deviceLocked = deviceLocked;
    m_workers = workers;
    m_mountPoint = mountPoint;
    m_errorCode = 0;
    m_errorText.clear();
    // A new run: its item databases are checked again when first opened.
    ItemDatabaseCheck::forgetChecked();
}

// Copies all four under one lock, so they stem from the same setParams() call.
void HostServiceUsageParams::getParams(std::string& pluginRoot, std::string& CEK, bool& deviceLocked,
                                       std::string& mountPoint) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    pluginRoot = m_pluginRoot;
    CEK = m_CEK;
    deviceLocked = m_deviceLocked;
    mountPoint = m_mountPoint;
}

// An atomic store, so a stop request does not wait for a thread that holds m_mutex. A thread that
// sees the flag raised also sees an error recorded before it was raised.
void HostServiceUsageParams::setBackupState(bool stopped) { m_stopped = stopped; }

bool HostServiceUsageParams::isBackupStopped() const { return m_stopped; }

void HostServiceUsageParams::setManuallyStopped(bool manuallyStopped) { m_manuallyStopped = manuallyStopped; }

bool HostServiceUsageParams::isManuallyStopped() const { return m_manuallyStopped; }

// A later error replaces an earlier one; no list is kept.
void HostServiceUsageParams::setErrorDetails(int errorCode, const std::string& errorText) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_errorCode = errorCode;
    m_errorText = errorText;
}

void HostServiceUsageParams::getErrorDetails(int& errorCode, std::string& errorText) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    errorCode = m_errorCode;
    errorText = m_errorText;
}

void HostServiceUsageParams::setServiceName(const std::string& serviceName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serviceName = serviceName;
}

// Returns a copy made under the lock; a reference would be read after the lock is gone, while
// another thread might be changing the text.
std::string HostServiceUsageParams::getServiceName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serviceName;
}

void HostServiceUsageParams::setTotalCount(double totalCount) { m_totalCount = totalCount; }

double HostServiceUsageParams::getTotalCount() const { return m_totalCount; }

void HostServiceUsageParams::setTotalSize(double totalSize) { m_totalSize = totalSize; }

double HostServiceUsageParams::getTotalSize() const { return m_totalSize; }

// A double counts whole numbers exactly up to 2^53, so totals far beyond the range of int stay
// correct.
void HostServiceUsageParams::addTotalCount(double count) { m_totalCount.fetch_add(count); }

void HostServiceUsageParams::addTotalSize(double size) { m_totalSize.fetch_add(size); }

std::string HostServiceUsageParams::getPluginRoot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pluginRoot;
}

void HostServiceUsageParams::setKeywords(const std::string& /*ignored*/) {
    std::lock_guard<std::mutex> lock(m_mutex);
    parseKeywords(builtInKeywords(), m_keywords);
}

// Adds to the map without clearing it: after "Sun=a||", a call with "Sun=b||Mon=c||" keeps "a" for
// Sun and adds Mon.
void HostServiceUsageParams::setKeywordsV2(const std::wstring& keywords) {
    std::lock_guard<std::mutex> lock(m_mutex);
    parseKeywords(keywords, m_keywordsV2);
}

// Looks only in the map filled by setKeywords(), with the name's case significant. A token with an
// empty value cannot be told apart from a missing one.
std::string HostServiceUsageParams::getValue(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_keywords.find(name);
    return found == m_keywords.end() ? std::string() : found->second;
}

std::wstring HostServiceUsageParams::getValueV2(const std::wstring& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_keywordsV2.find(name);
    return found == m_keywordsV2.end() ? std::wstring() : found->second;
}

// Negative numbers are stored as they come: "-3" gives -3.
void HostServiceUsageParams::setRetryAttempts(const std::string& retryAttempts) {
    m_retryAttempts = parseLeadingInteger(retryAttempts);
}

int HostServiceUsageParams::getRetryAttempts() const { return m_retryAttempts; }

void HostServiceUsageParams::setCulture(const std::string& culture) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_culture = culture;
}

std::string HostServiceUsageParams::getCulture() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_culture;
}

void HostServiceUsageParams::setItemDatabasePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_itemDatabasePath = path;
}

std::string HostServiceUsageParams::getItemDatabasePath() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_itemDatabasePath;
}

// The count is set by setParams() but not handed out by getParams(), so this is the way to read
// it.
int HostServiceUsageParams::getWorkerNumber() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workers;
}

// Each entry must end with "||", the last one included, since parseKeywords() drops text after the
// final separator. If the one after AM were missing, PM would be swallowed into AM's value. The
// text is built once and lives until the process ends, so the reference stays valid.
const std::string& HostServiceUsageParams::builtInKeywords() {
    // Culture-independent names for folder names, weekdays, months and
    // AM/PM; the channel server swaps each value for the drive culture's
    // text before it reaches the drive.
    static const std::string keywords =
        "TidestorageKey=A5C418C1-5A89-4461-BAD2-BAF8533FD3CE_Stratoharbor||"
        "FacebookKey=AE755D0D-5960-4132-9ED4-F0BA1494A9AC_Facebook||"
        "FlickrKey=D96D9CEA-5FFB-479d-A266-E5F8D8D2E516_Flickr||"
        "GoogleDocsKey=8E6D117A-F91C-4fc4-9A77-A0739981BCA0_GoogleDocs||"
        "GmailKey=D18C7A12-7F80-4d3f-9EE0-1F3953DC4790_Gmail||"
        "PicasaKey=1B862A5C-1BD5-4e14-85B5-8390869C402F_Picasa||"
        "TwitterKey=4B6B4104-CAC3-4c39-866A-0FC28A5AE76A_Twitter||"
        "YouTubeKey=9BDA67F2-CC8B-4b2f-BAF9-E6F09B8012D7_YouTube||"
        "ImagesKey=E8831181-2BEE-4ef6-B311-72E832B2F4FC_Photos||"
        "ThumbnailKey=26721A28-718C-4796-A52E-13C0E252F97C_Thumbnail||"
        "ContactsKey=FCC35BB5-2CC7-40b4-8413-EA5E81F721CF_Contacts||"
        "ContactsGmailKey=ECD09281-DC8C-4694-BD93-4D308932A191_ContactsGmail||"
        "ResourcesKey=16DC0EF4-CDCC-4265-A24B-25870C3C5539_Resources||"
        "MessagesKey=01045DAD-40DA-40be-A1B7-9E1A14698AE8_Messages||"
        "InboxKey=C438DF28-9C82-4706-9FAD-8968CC788F7F_Inbox||"
        "OutboxKey=A1B55707-076E-47f0-9711-2027E1C6AE15_Outbox||"
        "VideosKey=9150DB23-A13C-43be-8EE6-4FB08F6C7AAC_Videos||"
        "WallMessagesKey=E1D0803C-5D04-44e2-8D64-BD25258EDCE3_WallMessages||"
        "Sun=74C55755-285B-4efe-9863-4212D47FD617_Sun||"
        "Mon=47E95C66-3982-4723-A7F8-4A6005E569BD_Mon||"
        "Tue=B242BDA1-D5DF-409d-8FAC-91275A7C07F8_Tue||"
        "Wed=6551A634-24D5-4cc3-90C9-F251D80CBD50_Wed||"
        "Thu=2341D826-FFBF-4d78-8171-15BB9AB4DD57_Thu||"
        "Fri=3F60FB2A-8A4C-46b3-8C3A-772BE2C99DBC_Fri||"
        "Sat=63FEC6BE-CD15-438e-8ACF-662718CCC33A_Sat||"
        "Jan=9D5247C1-9B20-49ca-9896-717661E513D1_Jan||"
        "Feb=AEAD0AC2-E5C1-4df3-9AE6-A2B1535B33DA_Feb||"
        "Mar=2FCA9F0A-1892-4f7f-BFA2-46F4E99A92A7_Mar||"
        "Apr=C84BA6DF-03A6-4e1a-AD60-41BC24E22039_Apr||"
        "May=E8EE7568-C8F5-4401-9662-BCA09CDFABC0_May||"
        "Jun=1A7A033D-C762-45e2-B2BD-B5B3B1D7E283_Jun||"
        "Jul=FED5C18E-89A9-40ea-B15B-A907FF15B254_Jul||"
        "Aug=0556B1ED-4A3D-4d3e-BF25-69CF11833DDE_Aug||"
        "Sep=8398AB3B-EE14-4471-A161-381921294D83_Sep||"
        "Oct=E43821BC-64A3-4d27-B8A5-88F8A6BB1148_Oct||"
        "Nov=A76FF90A-D9BB-4ba3-B75C-EC551F1AA1ED_Nov||"
        "Dec=E54F0044-553F-406f-9A03-90057B436FF0_Dec||"
        "AM=7D5AB85A-DE11-45d8-A6BD-7EDBC7E0204B_AM||"
        "PM=F215BCC3-0F52-45e4-9FFE-6F85682FA988_PM||";
    return keywords;
}

}  // namespace Kelvoda_Plugin_Core

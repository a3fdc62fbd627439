#include "utility/Utilities.h"

#include "platform/Console.h"
#include "platform/LoginItems.h"
#include "platform/StringsTable.h"
#include "platform/VolumeSpace.h"
#include "utility/ExportData.h"
#include "utility/StatsData.h"
#include "utility/UtilitySettings.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <locale.h>
#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <clocale>
#include <cstdio>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {
const char* const kShortDateFormat = "MM/dd/yyyy";
const char* const kTopBarDateFormat = "MMM dd, yyyy";
const char* const kStatusDateTimeFormat = "MM/dd/yyyy HH:mm:ss";

// printf of one number with "." as the decimal mark whatever the process
// locale says: size texts must not change with LC_NUMERIC.
std::string formatNumber(const char* format, double value) {
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    locale_t previous = uselocale(cLocale);
    std::vector<char> buffer(64);
    int n = std::snprintf(buffer.data(), buffer.size(), format, value);
    if (n >= 0 && static_cast<std::size_t>(n) >= buffer.size()) {
        buffer.resize(static_cast<std::size_t>(n) + 1);
        n = std::snprintf(buffer.data(), buffer.size(), format, value);
    }
    uselocale(previous);
    return n < 0 ? std::string() : std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string unitText(const char* key) { return StringsTable::localizedString(key, "Localizable"); }

// The byte unit came later than the others: a table without it keeps the
// "B" every size text had before.
std::string byteUnitText() { return StringsTable::lookup("B_TEXT", "Localizable").value_or("B"); }

// The byte count of the item itself (a link is not followed); 0 when it
// cannot be read.
std::uint64_t itemSize(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}
}  // namespace

std::optional<SHDate> Utilities::getDeviceDefaultBackupDate() {
    try {
        return DateFormat::parseDate("1/1/0001", kShortDateFormat);
    } catch (...) {
        return std::nullopt;
    }
}

std::string Utilities::getDeviceBackupSuccessfullDateToString(const std::optional<SHDate>& date) {
    if (!date) return {};
    try {
        return DateFormat::formatDate(*date, kShortDateFormat);
    } catch (...) {
        return {};
    }
}

std::string Utilities::getTopBarLastSuccessFullBackupDateToString(const std::optional<SHDate>& date,
                                                                  std::vector<std::string> shortMonthNames) {
    if (!date) return {};
    try {
        return DateFormat(kTopBarDateFormat).setShortMonthNames(std::move(shortMonthNames)).format(*date);
    } catch (...) {
        return {};
    }
}

std::string Utilities::getDeviceStatusUpdatedDateTimeString() {
    try {
        return DateFormat::formatDate(DateFormat::now(), kStatusDateTimeFormat);
    } catch (...) {
        return {};
    }
}

std::string Utilities::getErrorStringForCode(const std::string& code) {
    try {
        return StringsTable::localizedString("Error_" + code, "Localizable");
    } catch (...) {
        return {};
    }
}

std::string Utilities::getErrorStringForCode(long long code) { return getErrorStringForCode(std::to_string(code)); }

std::string Utilities::fileSizeInFormattedString(double bytes) {
    static const char* const units[] = {"KB_TEXT", "MB_TEXT", "GB_TEXT", "TB_TEXT"};
    try {
        double value = bytes;
        int steps = 0;
        while (value > 1000 && steps < 4) {
            value /= 1000;
            ++steps;
        }
        if (steps == 0) return formatNumber("%0.1f", value) + byteUnitText();
        return formatNumber("%0.1f", value) + unitText(units[steps - 1]);
    } catch (...) {
        return {};
    }
}

std::string Utilities::getStringSize(double b) {
    try {
        if (b <= 999) return formatNumber("%0.0f", b) + " " + byteUnitText() + " ";
        if (b > 999 && b < 1000000.0) return formatNumber("%0.0f", b / 1000) + " " + unitText("KB_TEXT") + " ";
        if (b > 999999 && b < 1000000000.0)
            return formatNumber("%03.01f", b / 1000000.0) + " " + unitText("MB_TEXT") + " ";
        if (b > 999999999 && b < 1000000000000.0)
            return formatNumber("%03.02f", b / 1000000000.0) + " " + unitText("GB_TEXT") + " ";
        if (b > 999999999999.0) return formatNumber("%03.02f", b / 1000000000000.0) + " " + unitText("TB_TEXT") + " ";
        // Only a value that is not a number falls through every range.
        return {};
    } catch (...) {
        Console::log("Couldn't get the string from size");
        return {};
    }
}

std::uint64_t Utilities::sizeOfFile(const fs::path& path) {
    try {
        return itemSize(path);
    } catch (...) {
        return 0;
    }
}

std::optional<std::uint64_t> Utilities::getSpaceAtVolumePath(const fs::path& path, bool isFreeSpace) {
    try {
        auto info = VolumeSpace::query(path);
        if (!info) {
            Console::log("Couldn't find the space for the volume : " + path.string());
            return std::nullopt;
        }
        return isFreeSpace ? info->freeBytes : info->totalBytes;
    } catch (...) {
        return std::nullopt;
    }
}

bool Utilities::isDeviceFull(const fs::path& path) {
    // An unreadable volume has no free space, so it counts as full.
    std::uint64_t freeBytes = getSpaceAtVolumePath(path, true).value_or(0);
    return static_cast<double>(freeBytes) / 1000 < 504;
}

bool Utilities::isDevice95PercentFull(const fs::path& mountPoint) {
    try {
        std::uint64_t total = getSpaceAtVolumePath(mountPoint, false).value_or(0);
        if (total == 0) return false;
        std::uint64_t freeBytes = getSpaceAtVolumePath(mountPoint, true).value_or(0);
        // More free than total (a file system reporting oddly) means nothing
        // is used, not a wrapped-around huge figure.
        std::uint64_t used = total > freeBytes ? total - freeBytes : 0;
        // used * 100 / total >= 95, in integers wide enough for any volume.
        return static_cast<unsigned __int128>(used) * 100 >= static_cast<unsigned __int128>(total) * 95;
    } catch (...) {
        return false;
    }
}

std::uint64_t Utilities::getBackupDirectorySizeAtPath(const fs::path& mountPoint) {
    std::uint64_t sum = 0;
    try {
        fs::path folder = fs::path(mountPoint.string() + "/" + PRODUCT_FOLDER);
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) return 0;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        if (ec) return 0;
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& item = it->path();
            std::error_code statEc;
            auto status = fs::status(item, statEc);
            if (statEc || !fs::exists(status) || fs::is_directory(status)) continue;
            // Only the product folder's own settings are left out; a
            // "Settings" folder inside a service folder is backed-up data.
            std::string relative = item.lexically_relative(folder).generic_string();
            if (relative.rfind("Settings/", 0) == 0) continue;
            sum += itemSize(item);
        }
    } catch (...) {
        // A folder that cannot be walked counts with what was reached.
    }
    return sum;
}

bool Utilities::isAppSetToRunAtLogon() {
    try {
        return LoginItems::indexOfItem(LoginItems::applicationExecutable()) >= 0;
    } catch (...) {
        return false;
    }
}

bool Utilities::addApplicationToLoginItems(bool startAtLogin) {
    try {
        fs::path executable = LoginItems::applicationExecutable();
        if (startAtLogin) return LoginItems::addItem(executable, true);
        if (LoginItems::indexOfItem(executable) < 0) return false;
        return LoginItems::removeItem(executable);
    } catch (...) {
        return false;
    }
}

bool Utilities::hasInternet() {
    try {
        std::string address = UtilitySettings::internetProbeURL();
        if (address.empty()) return false;
        Poco::URI uri(address);
        // Plain HTTP only: the probe sends nothing private and reads nothing
        // of the answer, so a TLS session would prove no more.
        if (uri.getScheme() != "http" || uri.getHost().empty()) {
            Console::log("Internet probe address is not an http address: " + address);
            return false;
        }
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        session.setTimeout(Poco::Timespan(5, 0));
        std::string path = uri.getPathAndQuery();
        if (path.empty()) path = "/";
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
        // Never an answer from a cache on the way.
        request.set("Cache-Control", "no-cache");
        request.set("Pragma", "no-cache");
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& body = session.receiveResponse(response);
        // The answer counts once it has fully arrived; its content is not
        // looked at. A page larger than this bound has plainly answered.
        char buffer[8192];
        std::size_t received = 0;
        while (body && received < (1u << 20)) {
            body.read(buffer, sizeof buffer);
            received += static_cast<std::size_t>(body.gcount());
        }
        return !body.bad();
    } catch (...) {
        return false;
    }
}

std::optional<MediaSummary> Utilities::getMediasForService(const std::string& serviceFolder, const fs::path& mountPoint,
                                                           bool isEncrypted, const std::string& data) {
    try {
        fs::path folder = fs::path(mountPoint.string() + "/" + PRODUCT_FOLDER + "/" + serviceFolder);
        auto stats = StatsData::sharedStatsData().mediaTypesFiles(folder, false);
        if (!stats) return std::nullopt;
        const std::array<std::pair<std::int32_t, const std::string*>, 6> kinds = {{
            {stats->messages(), &stats->messagesSize()},
            {stats->docs(), &stats->docsSize()},
            {stats->contacts(), &stats->contactsSize()},
            {stats->images(), &stats->imagesSize()},
            {stats->videos(), &stats->videosSize()},
            {stats->posts(), &stats->postsSize()},
        }};
        static const std::array<const char*, 6> names = {"Message", "Document", "Contact", "Photo", "Video", "Post"};
        MediaSummary summary;
        bool allZero = true;
        // Six 32-bit counts from a file on the drive: summed wide, then held
        // within the range of the total.
        long long total = 0;
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const auto& [count, sizeText] = kinds[k];
            total += count;
            if (count == 0) continue;
            allZero = false;
            summary.mediaItems += std::to_string(count) + " " + names[k] + "(s) (" + *sizeText + ") ";
        }
        if (allZero) summary.mediaItems = "0 Item(s)";
        summary.totalMediaItems = static_cast<int>(std::clamp<long long>(total, INT_MIN, INT_MAX));
        summary.totalMediaSize = stats->totalMediaSize();
        // Without bytes a protected drive has no date to show.
        std::optional<std::string> bytes;
        if (!data.empty()) bytes = data;
        auto latest = ExportData().getModifiedDateForPath(folder, isEncrypted, bytes, serviceFolder);
        summary.updatedDate = latest ? DateFormat::formatDate(*latest, "LLL d, yyyy") : std::string();
        return summary;
    } catch (...) {
        return std::nullopt;
    }
}

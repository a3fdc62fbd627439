#include "Utilities.h"

#include "Console.h"
#include "LoginItems.h"
#include "StringsTable.h"
#include "UtilitySettings.h"
#include "VolumeSpace.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <locale.h>
#include <sys/stat.h>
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

// The byte count of the item itself (a link is not followed); 0 when it
// cannot be read.
std::uint64_t itemSize(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}
// What the media summary needs of a service folder's statistics file
// "stats.txt" ("KEY=value;" pieces kept by the plug-in core): the counts and
// size texts of the six kinds of data and the total size text.
struct KindFigures {
    int count = 0;
    std::string sizeText;
};
struct FolderStatistics {
    // Messages, documents, contacts, images, videos, posts.
    std::array<KindFigures, 6> kinds;
    std::string totalSizeText;
};

const std::array<const char*, 6> kKindKeys = {"MESSAGES", "DOCS", "CONTACTS", "IMAGES", "VIDEOS", "POSTS"};

// The leading number of a text, as Cocoa's intValue / doubleValue read it.
double leadingNumber(const std::string& text) {
    std::size_t i = text.find_first_not_of(" \t\n");
    if (i == std::string::npos) return 0;
    char* end = nullptr;
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    double v = strtod_l(text.c_str() + i, &end, cLocale);
    return end == text.c_str() + i ? 0 : v;
}

// Nothing when a piece has no "=" (the whole reading fails then); an
// unreadable file gives zero figures.
std::optional<FolderStatistics> readFolderStatistics(const fs::path& folder) {
    FolderStatistics stats;
    double total = 0;
    fs::path file = fs::path(folder.string() + "/stats.txt");
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        Console::log("Error reading file at " + file.string() + "\nThe file could not be opened.");
    } else {
        std::ostringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (std::size_t semi; (semi = text.find(';', start)) != std::string::npos; start = semi + 1)
            pieces.push_back(text.substr(start, semi - start));
        // The text after the last ";" is dropped, as the file format has it.
        for (const auto& piece : pieces) {
            std::size_t eq = piece.find('=');
            if (eq == std::string::npos) return std::nullopt;
            std::string key = piece.substr(0, eq);
            std::size_t next = piece.find('=', eq + 1);
            std::string value = piece.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
            for (std::size_t k = 0; k < kKindKeys.size(); ++k) {
                if (key == std::string(kKindKeys[k]) + ".COUNT") {
                    double count = leadingNumber(value);
                    stats.kinds[k].count = count >= 2147483647.0 ? 2147483647
                                           : count <= -2147483648.0 ? -2147483647 - 1
                                                                    : static_cast<int>(count);
                } else if (key == std::string(kKindKeys[k]) + ".SIZE") {
                    double bytes = leadingNumber(value);
                    stats.kinds[k].sizeText = Utilities::fileSizeInFormattedString(bytes);
                    total += bytes;
                }
            }
        }
    }
    stats.totalSizeText = Utilities::fileSizeInFormattedString(total);
    return stats;
}

void collectTexts(xmlNodePtr node, const xmlChar* name, std::vector<std::string>& out) {
    for (xmlNodePtr n = node; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (xmlStrEqual(n->name, name)) {
            xmlChar* content = xmlNodeGetContent(n);
            out.emplace_back(content ? reinterpret_cast<const char*>(content) : "");
            xmlFree(content);
        }
        collectTexts(n->children, name, out);
    }
}

// The latest "MM/dd/yyyy" date of a folder's Data.xml: "updatedDate"
// elements for Twitter, "latestUpdatedDate" for every other service. On a
// protected drive the caller hands over the deciphered document.
std::optional<SHDate> latestItemDate(const fs::path& folder, bool isEncrypted, const std::string& data,
                                     const std::string& serviceName) {
    std::string xml;
    if (isEncrypted) {
        if (data.empty()) return std::nullopt;
        xml = data;
    } else {
        std::ifstream in(fs::path(folder.string() + "/Data.xml"), std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream ss;
        ss << in.rdbuf();
        xml = ss.str();
    }
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "Data.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return std::nullopt;
    std::string lower = serviceName;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const char* element = lower.find("twitter") != std::string::npos ? "updatedDate" : "latestUpdatedDate";
    std::vector<std::string> texts;
    collectTexts(xmlDocGetRootElement(doc), reinterpret_cast<const xmlChar*>(element), texts);
    xmlFreeDoc(doc);
    std::optional<SHDate> latest;
    for (const auto& t : texts)
        if (auto d = DateFormat::parseDate(t, kShortDateFormat); d && (!latest || *d > *latest)) latest = d;
    return latest;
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

std::string Utilities::getTopBarLastSuccessFullBackupDateToString(const std::optional<SHDate>& date) {
    if (!date) return {};
    try {
        return DateFormat::formatDate(*date, kTopBarDateFormat);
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
        if (steps == 0) return formatNumber("%0.1f", value) + "B";
        return formatNumber("%0.1f", value) + unitText(units[steps - 1]);
    } catch (...) {
        return {};
    }
}

std::string Utilities::getStringSize(double b) {
    try {
        if (b <= 999) return formatNumber("%0.0f", b) + " B ";
        if (b > 999 && b < 1000000.0) return formatNumber("%0.0f", b / 1000) + " " + unitText("KB_TEXT") + " ";
        if (b > 999999 && b < 1000000000.0)
            return formatNumber("%03.01f", b / 1000000.0) + " " + unitText("MB_TEXT") + " ";
        if (b > 999999999 && b < 1000000000000.0)
            return formatNumber("%03.02f", b / 1000000000.0) + " " + unitText("GB_TEXT") + " ";
        if (b > 999999999999.0)
            return formatNumber("%03.02f", b / 1000000000000.0) + " " + unitText("TB_TEXT") + " ";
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
    static const std::array<const char*, 6> kinds = {"Message", "Document", "Contact", "Photo", "Video", "Post"};
    try {
        fs::path folder = fs::path(mountPoint.string() + "/" + PRODUCT_FOLDER + "/" + serviceFolder);
        auto stats = readFolderStatistics(folder);
        if (!stats) return std::nullopt;
        MediaSummary summary;
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            const auto& figures = stats->kinds[k];
            summary.totalMediaItems += figures.count;
            if (figures.count == 0) continue;
            summary.mediaItems += std::to_string(figures.count) + " " + kinds[k] + "(s) (" + figures.sizeText + ") ";
        }
        bool allZero = std::all_of(stats->kinds.begin(), stats->kinds.end(),
                                   [](const KindFigures& f) { return f.count == 0; });
        if (allZero) summary.mediaItems = "0 Item(s)";
        summary.totalMediaSize = stats->totalSizeText;
        auto latest = latestItemDate(folder, isEncrypted, data, serviceFolder);
        summary.updatedDate = latest ? DateFormat::formatDate(*latest, "LLL d, yyyy") : std::string();
        return summary;
    } catch (...) {
        return std::nullopt;
    }
}

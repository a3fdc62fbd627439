/*
 * Gathers the decisions of the first-generation window as functions over plain values: which page
 * a service gets, how sizes, paths and dates are worded, where bars, legends and calendar days go,
 * and what a click selects. Callers pass in the state, the current time, a text lookup or a width
 * measure and act on the result themselves. serviceShares and productFolderSize also read the
 * disk. Breadcrumb keeps state between calls: its crumbs and the next free x position have to
 * change together.
 */
#include "app/legacy/LegacyRules.h"
#include "app/AppText.h"

#include "app/legacy/USBStatisticsData.h"
#include "common/KTLanguage.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace LegacyRules {

namespace {

// The pattern must contain exactly one conversion, for a double. Longer output is cut to fit the
// buffer.
std::string format(const char* pattern, double value, const std::string& unit) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return std::string(buffer) + " " + unit;
}

// Empty parts are kept: "a//b/" gives "a", "", "b", "", and an empty text gives one empty part.
// cropURL relies on this, as a trailing slash leaves an empty last part for it to drop.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// The signed integer the text begins with (blanks skipped, optional sign,
// digits to the first other character); 0 without digits.
std::int64_t leadingInteger(const std::string& text) {
    // For example " 15th" gives 15 and "-3x" gives -3.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        if (value > (INT64_MAX - 9) / 10) break;  // saturates rather than wraps
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// The service's internal name with the red, green and blue of its swatch.
struct ServiceFolderInfo {
    const char* service;
    std::array<int, 3> colour;
};
// Legend and label order of the zoom view's service folders.
constexpr std::array<ServiceFolderInfo, 7> kServiceFolders = {{
    {"Gmail", {191, 215, 48}},
    {"Google Docs", {0, 164, 69}},
    {"Picasa", {153, 102, 204}},
    {"YouTube", {205, 28, 33}},
    {"Facebook", {0, 0, 204}},
    {"Flickr", {0, 204, 255}},
    {"Twitter", {255, 153, 255}},
}};

}  // namespace

std::string localized(const std::string& key) { return AppText::textStd(key); }

Localiser defaultLocaliser() {
    return [](const std::string& key) { return localized(key); };
}

// ---- main window

std::vector<std::string> orderServices(const std::vector<std::string>& serviceListNames,
                                       const std::vector<ConfiguredService>& configured) {
    // Starts as the full list and loses each configured service as it is met. What remains is
    // appended at the end in its listed order.
    std::vector<std::string> unconfigured = serviceListNames;
    std::vector<std::string> result;
    for (const auto& service : configured) {
        auto found = std::find(unconfigured.begin(), unconfigured.end(), service.name);
        // Skips a configured name that is not in the list, and also a second entry for the same
        // name, since the first one removed it.
        if (found == unconfigured.end()) continue;
        // Copied first, because the erase invalidates the iterator.
        std::string name = *found;
        unconfigured.erase(found);
        // State 1 goes to the very front, so among several the last configured leads: A in state
        // 1, B in state 2 and C in state 1 give C, A, B. A configured service outside states 1 to
        // 4 is left out of the result altogether.
        if (service.backupState == 1)
            result.insert(result.begin(), name);
        else if (service.backupState >= 2 && service.backupState <= 4)
            result.push_back(name);
    }
    result.insert(result.end(), unconfigured.begin(), unconfigured.end());
    return result;
}

// States 1 to 3 show the data viewer on an unlocked drive and the export screen on a locked one;
// they differ in the buttons. State 4 has its own page whatever the lock. For other states the
// defaults of PageChoice stand.
PageChoice pageForService(int backupState, bool driveUnlocked) {
    PageChoice choice;
    switch (backupState) {
        case 1:
            choice.page = driveUnlocked ? LegacyPage::DataViewer : LegacyPage::ExportScreen;
            (driveUnlocked ? choice.setupServiceButton : choice.exportSetupButton) = true;
            choice.zoomButton = true;
            break;
        case 2:
            choice.page = driveUnlocked ? LegacyPage::DataViewer : LegacyPage::ExportScreen;
            // With a locked drive, state 2 leaves the button fields at their defaults, whereas
            // state 3 below writes false into them.
            if (driveUnlocked) choice.setupServiceButton = choice.zoomButton = true;
            break;
        case 3:
            choice.page = driveUnlocked ? LegacyPage::DataViewer : LegacyPage::ExportScreen;
            (driveUnlocked ? choice.setupServiceButton : choice.exportSetupButton) = false;
            choice.zoomButton = false;
            break;
        case 4:
            choice.page = LegacyPage::GetStarted;
            break;
        default:
            break;
    }
    return choice;
}

// Divides by 1000 per unit, and each limit belongs to the smaller unit: 1000 gives "1000 B", while
// 1500000 becomes 1500, then 1.5 with the MB text. getSpaceInString divides by 1024 instead, so
// the two can word the same amount differently.
std::optional<std::string> downloadSizeInString(double bytes, const Localiser& text) {
    if (bytes <= 1000) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%d B", static_cast<int>(bytes));
        return std::string(buffer);
    }
    double value = bytes / 1000;
    if (value <= 1000) return format("%0.1f", value, text("KB_TEXT"));
    value /= 1000;
    if (value <= 1000) return format("%0.1f", value, text("MB_TEXT"));
    value /= 1000;
    if (value <= 1000) return format("%0.1f", value, text("GB_TEXT"));
    // Above 1000 GB there is no text, and callers must handle the empty result.
    return std::nullopt;
}

namespace {
struct ServiceTextKeys {
    const char* name;
    const char* item;
    const char* setup;
};
// The keys go to the text lookup exactly as written, unusual spellings included.
constexpr std::array<ServiceTextKeys, 7> kServiceTexts = {{
    {"Gmail", "GmailSetting_lblServiceName_Text", "DataViewerPane_linkServiceSettingsGmail_Text"},
    {"Google Docs", "GoogleDocsSettings_lblServiceName_Text", "DataViewerPane_linkServiceSettingsGdocs_Text"},
    {"YouTube", "YouTubeSetting_lblServiceName_Text", "DataViewerPane_linkServiceSettingsYouTube_Text"},
    {"Picasa", "PicasaSetting_lblServiceName_Text", "DataViewerPane_linkServiceSettingsPicasa_Text"},
    {"Facebook", "FacebookSetting_lblServiceName_Text", "DataViewerPane_linkServiceSettingsFacebook_Text"},
    {"Flickr", "FlickrSetting_lblServiceName_Text", "DataViewerPane_linkServiceSettingsFlikr_Text"},
    {"Twitter", "TwitterSetting_lblServiceName_Text", "DataViewerPane_linkServiceSettingsTwitter_Text"},
}};
}  // namespace

std::optional<std::string> myServiceItemKey(const std::string& serviceName) {
    for (const auto& keys : kServiceTexts)
        if (serviceName == keys.name) return std::string(keys.item);
    return std::nullopt;
}

std::optional<std::string> setupServiceBackupKey(const std::string& serviceName) {
    for (const auto& keys : kServiceTexts)
        if (serviceName == keys.name) return std::string(keys.setup);
    return std::nullopt;
}

// Without a drive culture "en-US" is used, and a service without a localised name gets the form
// "My Gmail Items". serviceLabel and serviceColour compare folder names with this result, so they
// need the culture the folders were named in.
std::string serviceFolderName(const std::string& serviceName, const std::optional<std::string>& driveCulture) {
    auto name = KTLanguage::localizedServiceFolderName(serviceName, driveCulture.value_or("en-US"), false);
    return name ? *name : "My " + serviceName + " Items";
}

// Adds up the folders() figures of the product folder's subfolders, then words the Picasa folder's
// part of that total. Other configured names add nothing to the result. With 5 out of 20 the text
// is "25.00% Picasa".
std::vector<std::string> serviceShares(const fs::path& mountPoint, const fs::path& picasaFolder,
                                       const std::vector<std::string>& configuredNames) {
    std::vector<std::string> shares;
    std::int64_t total = 0;
    std::error_code error;
    const fs::path product = mountPoint / "Stratoharbor";
    // A missing or unreadable product folder sets the error and ends the loop without throwing.
    // The total then stays 0, and the share is written as 0.00%.
    for (fs::directory_iterator it(product, error), end; !error && it != end; it.increment(error)) {
        // Separate from the loop's error code, so one entry that cannot be examined is skipped and
        // does not end the whole scan.
        std::error_code statError;
        if (!fs::is_regular_file(it->path() / "stats.txt", statError)) continue;
        USBStatisticsData reader;
        reader.getDataFromTextFile(it->path());
        total += reader.folders().value_or(0);
    }
    for (const auto& name : configuredNames) {
        if (name != "Picasa") continue;
        USBStatisticsData reader;
        reader.getDataFromTextFile(picasaFolder);
        const double size = static_cast<double>(reader.folders().value_or(0));
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f%% Picasa",
                      total > 0 ? size * 100 / static_cast<double>(total) : 0.0);
        shares.emplace_back(buffer);
    }
    return shares;
}

// ---- top bar

int weekdayOf(int year, int month, int day) {
    using namespace std::chrono;
    // Counts from 0 for Sunday to 6 for Saturday; 1 March 2024, a Friday, gives 5.
    const sys_days days{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                        std::chrono::day{static_cast<unsigned>(day)}};
    return static_cast<int>(weekday{days}.c_encoding());
}

// Works out the next run and words it like "Mar 5, 2024 9:05 PM". weeklyDay holds a weekday name
// for "Week" and a day of the month such as "15th" for "Month"; for "Day" it is not needed. An
// unknown frequency, a malformed time or an unusable day gives no text.
std::optional<std::string> scheduleBackupDate(const std::string& frequency, const std::string& weeklyDay,
                                              const std::string& dayTime, const LocalTime& now) {
    using namespace std::chrono;
    if (frequency != "Day" && frequency != "Week" && frequency != "Month") return std::nullopt;
    // "h:mm AM"
    int hour = 0, minute = 0;
    // Room for the two characters that %2s reads at most, plus the terminator.
    char half[3] = {0};
    if (std::sscanf(dayTime.c_str(), "%d:%d %2s", &hour, &minute, half) != 3) return std::nullopt;
    const std::string amPm = half;
    if (hour < 1 || hour > 12 || minute < 0 || minute > 59 || (amPm != "AM" && amPm != "PM")) return std::nullopt;
    // The remainder turns 12 into 0 before the half day is added, so 12 AM is 0, 12 PM is 12 and 1
    // PM is 13.
    const int hour24 = (hour % 12) + (amPm == "PM" ? 12 : 0);

    static const std::array<const char*, 7> weekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                        "Thursday", "Friday", "Saturday"};
    int weeklyIndex = -1;
    for (int i = 0; i < 7; ++i)
        if (weeklyDay == weekdays[static_cast<std::size_t>(i)]) weeklyIndex = i;
    std::string dayText = weeklyDay;
    if (auto th = dayText.find("th"); th != std::string::npos) dayText.erase(th, 2);
    // Reading stops at the first non-digit, so "1st" and "22nd" work too. A weekday name gives 0,
    // which matters only for "Month" and is refused there.
    const int monthDay = static_cast<int>(leadingInteger(dayText));
    if (frequency == "Week" && weeklyIndex < 0) return std::nullopt;
    if (frequency == "Month" && monthDay < 1) return std::nullopt;

    const sys_days today{std::chrono::year{now.year} / std::chrono::month{static_cast<unsigned>(now.month)} /
                         std::chrono::day{static_cast<unsigned>(now.day)}};
    const int todayWeekday = static_cast<int>(weekday{today}.c_encoding());
    const bool scheduledToday = frequency == "Day" || (frequency == "Week" && todayWeekday == weeklyIndex) ||
                                (frequency == "Month" && now.day == monthDay);
    // The current minute still counts as ahead, so a run due right now is dated today.
    const bool timeAhead = hour24 * 60 + minute >= now.hour * 60 + now.minute;
    sys_days runDay = today;
    if (!(scheduledToday && timeAhead)) {
        if (frequency == "Day") {
            runDay = today + days{1};
        } else if (frequency == "Week") {
            // From Friday (5) to Monday (1) the difference is -4, and adding 7 gives 3 days. On
            // the scheduled weekday itself this point is reached only once the time has passed; 0
            // then becomes a full week.
            int difference = weeklyIndex - todayWeekday;
            runDay = today + days{difference > 0 ? difference : difference + 7};
        } else {
            year_month first = std::chrono::year{now.year} / std::chrono::month{static_cast<unsigned>(now.month)};
            // On the scheduled day this is reached only when its time has passed, so that day
            // moves on to next month as well. For day 31 seen on 5 April the month stays April,
            // and 1 April plus 30 days gives 1 May.
            if (now.day >= monthDay) first += months{1};
            // A day past the month's end carries into the next month.
            runDay = sys_days{first / std::chrono::day{1}} + days{monthDay - 1};
        }
    }
    const year_month_day date{runDay};
    static const std::array<const char*, 12> monthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s %u, %d %d:%02d %s", monthNames[unsigned(date.month()) - 1],
                  unsigned(date.day()), int(date.year()), hour, minute, amPm.c_str());
    return std::string(buffer);
}

std::string lowerLineKeyForDetail(const std::string& detail) {
    if (detail == "511") return "UnableToReachService";
    if (detail == "500") return "Error_500";
    if (detail == "501") return "Error_501";
    return "";
}

// ---- data viewer

std::string cropURL(const std::string& path, const std::string& serviceFolder, const std::string& completePath,
                    const std::string& current) {
    // Appends to completePath the folder names between the service folder and the last part of the
    // path, which is dropped as the page itself. With folder "Gmail" and completePath "Gmail/",
    // the path "/E/Gmail/2024/May/index.html" gives "Gmail/2024/May/". completePath must bring its
    // own closing slash, since none is added.
    const auto parts = split(path, '/');
    auto at = std::find(parts.begin(), parts.end(), serviceFolder);
    // A path outside the service folder leaves the text shown so far as it is.
    if (at == parts.end()) return current;
    std::string display = completePath;
    for (auto it = at + 1; it != parts.end() && it + 1 != parts.end(); ++it) display += *it + "/";
    return display;
}

HeaderPath shortenForHeader(const std::string& displayPath, const std::string& serviceFolder,
                            const std::string& fullPath, const WidthOf& width) {
    constexpr double kLimit = 210;
    // The second value stays empty when nothing was cut. Each shortened form carries the full path
    // in it, which tells the caller that text is missing.
    if (width(displayPath) < kLimit) return {displayPath, std::nullopt};
    const auto parts = split(displayPath, '/');
    // Missing parts read as empty, so a path with fewer than three names can go through the same
    // forms.
    auto part = [&](std::size_t i) { return i < parts.size() ? parts[i] : std::string(); };
    const bool endsWithSlash = !displayPath.empty() && displayPath.back() == '/';
    // The last name of the path, also when it ends with "/".
    std::string last;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        if (!it->empty()) {
            last = *it;
            break;
        }
    // Candidates run from longest to shortest and the first one under the limit wins. For
    // "A/B/C/D/E" they are "A/B/C/.../E", "A/B/.../E" and "A/.../E".
    std::vector<std::string> stages;
    if (endsWithSlash && last == serviceFolder)
        stages.push_back(part(0) + "/" + part(1) + "/" + last.substr(0, 4) + "...");
    else
        stages.push_back(part(0) + "/" + part(1) + "/" + part(2) + "/.../" + last);
    stages.push_back(part(0) + "/" + part(1) + "/.../" + last);
    stages.push_back(part(0) + "/.../" + last);
    for (const auto& stage : stages)
        if (width(stage) < kLimit) return {stage, fullPath};
    // The last resort keeps six characters of the final name, as in "A/.../Photog...", and is
    // returned without being measured.
    return {part(0) + "/.../" + last.substr(0, 6) + "...", fullPath};
}

// Adds a crumb for a newly opened folder. A name already in the trail, or an empty one, changes
// nothing and answers false, so reloading a page does not lengthen the trail.
bool Breadcrumb::pageStarted(const std::string& folderName, const std::string& url) {
    for (const auto& crumb : m_crumbs)
        if (crumb.name == folderName) return false;
    if (folderName.empty()) return false;
    if (m_crumbs.empty()) m_xAxis = 25;
    Crumb crumb;
    crumb.name = folderName;
    crumb.url = url;
    crumb.width = m_width(folderName);
    crumb.separatorX = m_xAxis;
    crumb.x = m_xAxis + 10;
    m_crumbs.push_back(crumb);
    // The first crumb has its separator at 25 and its name at 35. With a width of 40 the next
    // separator lands at 25 + 40 + 17 = 82.
    m_xAxis += static_cast<int>(crumb.width) + 17;
    return true;
}

// Removes crumb k as well as those after it. pageStarted can then add it again when its page
// opens; had it stayed, its name would be refused as a duplicate.
std::optional<std::string> Breadcrumb::returnTo(std::size_t k) {
    if (k >= m_crumbs.size()) return std::nullopt;
    std::string url = m_crumbs[k].url;
    // The name sits 10 right of its separator, so this restores the position that was free before
    // crumb k was added.
    m_xAxis = m_crumbs[k].x - 10;
    m_crumbs.erase(m_crumbs.begin() + static_cast<std::ptrdiff_t>(k), m_crumbs.end());
    return url;
}

// Needs two crumbs, because the one before the last supplies the address. Unlike returnTo it
// leaves that crumb in place, and it takes back the advance pageStarted made for the removed one.
std::optional<std::string> Breadcrumb::goBack() {
    if (m_crumbs.size() < 2) return std::nullopt;
    m_xAxis -= static_cast<int>(m_crumbs.back().width + 17);
    m_crumbs.pop_back();
    return m_crumbs.back().url;
}

// ---- storage view and zoom view

std::string getSpaceInString(double gigabytes, const Localiser& text) {
    // Starts from gigabytes and steps down by 1024 until the value reaches 1: 0.5 gives 512.0 with
    // the MB text. Anything below one kilobyte, zero and negative values included, reads "0 B".
    if (gigabytes >= 1) return format("%0.1f", gigabytes, text("GB_TEXT"));
    double megabytes = gigabytes * 1024;
    if (megabytes >= 1) return format("%0.1f", megabytes, text("MB_TEXT"));
    double kilobytes = megabytes * 1024;
    if (kilobytes >= 1) return format("%0.0f", kilobytes, text("KB_TEXT"));
    return "0 B";
}

std::uint64_t productFolderSize(const fs::path& productFolder) {
    std::uint64_t total = 0;
    std::error_code error;
    // An error while walking ends the loop, and the sum gathered so far is returned.
    for (fs::recursive_directory_iterator it(productFolder, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        const std::string relative = it->path().lexically_relative(productFolder).generic_string();
        // The length is that of the whole relative path, not of the last name. Skipping an entry
        // does not stop the descent, so longer paths below a skipped folder still count.
        if (relative.size() <= 21 || relative.rfind("Settings", 0) == 0) continue;
        // Folders count with their own size attribute, as files do.
        struct stat info {};
        // lstat measures a symbolic link itself and not its target. An entry it cannot read adds
        // nothing.
        if (::lstat(it->path().c_str(), &info) == 0) total += static_cast<std::uint64_t>(info.st_size);
    }
    return total;
}

// Splits a bar 60 wide; the right part takes whatever remains. 25 and 50 percent give 15, 30 and
// 15. The two percentages should not exceed 100 together, or the right part turns negative.
SmallBar smallBarSegments(double backupPercent, double otherPercent) {
    SmallBar bar;
    bar.left = backupPercent != 0 ? backupPercent * 60 / 100 : 0;
    bar.centre = otherPercent != 0 ? otherPercent * 60 / 100 : 0;
    bar.right = 60 - bar.left - bar.centre;
    return bar;
}

AttachPoint zoomAttachPoint(double backupPercent) {
    // The fraction of the percentage is dropped before multiplying: 50.9 counts as 50, so h is
    // 3000 / 100 = 30 and the first value is 15 + 26 = 41.
    const int w = static_cast<int>(backupPercent) * 60;
    const int h = w / 100;
    return {h / 2 + 26, 457, h};
}

namespace {
// Lays the parts end to end over a width of 375 in proportion to their sizes. Sizes 1 and 3 give
// widths 93.75 and 281.25, the second starting at 93.75. A zero size keeps its place as a segment
// of no width, but a total of zero gives no segments at all.
std::vector<Segment> segments(const std::vector<std::pair<double, std::array<int, 3>>>& parts) {
    double total = 0;
    for (const auto& part : parts) total += part.first;
    std::vector<Segment> result;
    if (total <= 0) return result;
    double x = 0;
    for (const auto& [size, colour] : parts) {
        Segment segment{x, size * 375 / total, colour[0], colour[1], colour[2]};
        x += segment.width;
        result.push_back(segment);
    }
    return result;
}
}  // namespace

std::vector<Segment> serviceBarSegments(const std::vector<double>& sizes) {
    // The sizes must come in the order of these colours, which by kServiceFolders is Facebook,
    // Flickr, Google Docs, Gmail, Picasa, Twitter, YouTube. That is not the order of that table,
    // so one cannot be indexed with the other.
    static const std::array<std::array<int, 3>, 7> colours = {
        {{0, 0, 204}, {0, 204, 255}, {0, 164, 69}, {191, 215, 48}, {153, 102, 204}, {255, 153, 255}, {205, 28, 33}}};
    std::vector<std::pair<double, std::array<int, 3>>> parts;
    // Missing sizes count as 0, and sizes past the seventh are ignored.
    for (std::size_t i = 0; i < colours.size(); ++i) parts.emplace_back(i < sizes.size() ? sizes[i] : 0, colours[i]);
    return segments(parts);
}

std::vector<Segment> mediaBarSegments(const MediaSizes& s) {
    return segments({{s.images, {72, 52, 143}},
                     {s.videos, {114, 191, 68}},
                     {s.messages, {204, 29, 141}},
                     {s.contacts, {0, 174, 239}},
                     {s.docs + s.posts, {255, 204, 102}}});
}

std::string serviceLabel(const std::string& folderName, double folderTotal, double allServicesTotal,
                         const std::optional<std::string>& driveCulture) {
    // The folder is matched by its localised name, but the label shows the internal service name:
    // 30 of 120 in the Gmail folder gives "25.00% Gmail". An unknown folder gives an empty label.
    for (const auto& info : kServiceFolders) {
        if (folderName != serviceFolderName(info.service, driveCulture)) continue;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f%% %s",
                      allServicesTotal > 0 ? folderTotal * 100 / allServicesTotal : 0.0, info.service);
        return buffer;
    }
    return "";
}

std::optional<std::vector<int>> serviceColour(const std::string& folderName,
                                              const std::optional<std::string>& driveCulture) {
    for (const auto& info : kServiceFolders)
        if (folderName == serviceFolderName(info.service, driveCulture))
            return std::vector<int>(info.colour.begin(), info.colour.end());
    return std::nullopt;
}

std::vector<LegendItem> serviceLegendPositions(int services) {
    std::vector<LegendItem> items;
    if (services < 1) return items;
    // Rows hold three items 138 apart, and y falls by 25 with each new row. Four services get
    // swatches at (30, 40), (168, 40), (306, 40) and (30, 15). More than six start at 76, so a
    // third row still lands at 26.
    int swatchX = 30, swatchY = services > 6 ? 76 : 40;
    int labelX = services > 6 ? 45 : 44, labelY = services > 6 ? 73 : 37;
    for (int i = 1; i <= services; ++i) {
        items.push_back({swatchX, swatchY, labelX, labelY});
        // New rows begin up to the eighteenth item; from the nineteenth on, items continue along a
        // single row.
        if (i % 3 == 0 && i <= 18) {
            swatchY -= 25, swatchX = 30;
            labelY -= 25, labelX = 45;
        } else {
            swatchX += 138, labelX += 138;
        }
    }
    return items;
}

// ---- calendar

int daysInMonth(int month, int year) {
    switch (month) {
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12:
            return 31;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            // Reached for February, and for a number outside 1 to 12 as well. By this test 2000 is
            // a leap year and 1900 is not.
            return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 29 : 28;
    }
}

// Joins digits rather than adding: cell 1 gives 1231, cell 10 gives 12310 and cell 42 gives 12342,
// the upper bound in isDayCellTag.
int cellTag(int cell) { return std::stoi("123" + std::to_string(cell)); }

bool isDayCellTag(int tag) { return tag > 1230 && tag <= 12342; }

std::vector<int> monthCells(int year, int month) {
    std::vector<int> cells(42, 0);
    const int first = weekdayOf(year, month, 1) + 1;  // 1 Sunday
    const int days = daysInMonth(month, year);
    // Cells are numbered from 1, hence the subtraction. Cells that no day falls on keep 0.
    for (int day = 1; day <= days; ++day) cells[static_cast<std::size_t>(cellForDay(first, day) - 1)] = day;
    return cells;
}

bool notAfterToday(int day, int month, int year, const LocalTime& today) {
    if (year != today.year) return year < today.year;
    if (month != today.month) return month < today.month;
    // Reached only within the same year and month; today itself is accepted.
    return day <= today.day;
}

std::string chosenDateText(int month, int day, int year) {
    return std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year);
}

MonthYearX alignMonthAndYearText(int month) {
    switch (month) {
        case 3:
        case 4:
        case 5:
        case 6:
            return {17, 72};
        case 1:
        case 2:
        case 10:
            return {27, 82};
        case 11:
        case 12:
        case 9:
            return {34, 87};
        case 8:
            return {20, 75};
        default:
            return {13, 72};
    }
}

namespace {
constexpr std::array<const char*, 12> kMonthKeys = {"Jan_Text", "Feb_Text", "Mar_Text", "Apr_Text",
                                                    "May_Text", "Jun_Text", "Jul_Text", "Aug_Text",
                                                    "Sep_Text", "Oct_Text", "Nov_Text", "Dec_Text"};
}

// Compares with the localised names, so the name must come from the same language as the lookup
// passed in. It undoes monthName.
std::optional<int> monthFromName(const std::string& name, const Localiser& text) {
    for (std::size_t i = 0; i < kMonthKeys.size(); ++i)
        if (name == text(kMonthKeys[i])) return static_cast<int>(i) + 1;
    return std::nullopt;
}

std::string monthName(int month, const Localiser& text) {
    if (month < 1 || month > 12) return "";
    return text(kMonthKeys[static_cast<std::size_t>(month - 1)]);
}

// ---- data-type drop-down

std::vector<std::string> typeNameKeys(const std::string& serviceName) {
    // The order is the order of the names in the list, and entries such as "Freinds" are keys to
    // be kept as spelled. Services not named here have no types.
    if (serviceName == "Gmail") return {"ZoominForm_lblContacts_Text", "ZoominForm_lblMessages_Text"};
    if (serviceName == "Google Docs")
        return {"ZoominForm_lblImages_Text", "ZoominForm_lblVideos_Text", "ZoominForm_lblDocs_Text", "Others"};
    if (serviceName == "Picasa" || serviceName == "Flickr")
        return {"ZoominForm_lblImages_Text", "ZoominForm_lblVideos_Text"};
    if (serviceName == "Facebook")
        return {"Freinds", "ZoominForm_lblImages_Text", "ZoominForm_lblVideos_Text", "ZoominForm_lblMessages_Text"};
    return {};
}

bool usesSmallDropDown(const std::string& serviceName) {
    // These are the services with two types in typeNameKeys; Google Docs and Facebook have four.
    // typeSummary accepts just those two maximums.
    return serviceName == "Gmail" || serviceName == "Picasa" || serviceName == "Flickr";
}

std::vector<int> recordSelection(const std::vector<int>& tickedTagsInOrder, const std::vector<int>& previous) {
    // With no box ticked the earlier choice stands, so unticking everything does not clear it.
    return tickedTagsInOrder.empty() ? previous : tickedTagsInOrder;
}

std::set<int> restoredTicks(bool smallPanel, bool freshSelection, const std::vector<int>& recorded) {
    std::set<int> ticked;
    if (freshSelection || recorded.empty()) return ticked;
    if (smallPanel) {
        // Only the first recorded entry counts here, so a record of 1231 and 1232 restores 1231
        // alone.
        if (recorded.front() == 1231 || recorded.front() == 1232) ticked.insert(recorded.front());
        return ticked;
    }
    // The panel's boxes in order, each matched against the next recorded entry.
    std::size_t position = 0;
    // The record must be in ascending order to be restored in full: 1232, 1234 ticks both, while
    // 1234, 1232 ticks 1234 only, as the loop has already passed 1232.
    for (int tag = 1231; tag <= 1234 && position < recorded.size(); ++tag)
        if (recorded[position] == tag) {
            ticked.insert(tag);
            ++position;
        }
    return ticked;
}

std::optional<std::string> typeSummary(int maximum, int selected) {
    if (maximum != 2 && maximum != 4) return std::nullopt;
    // None or all chosen needs no summary; 2 of 4 reads "2 out of 4 types".
    if (selected == 0 || selected == maximum) return std::nullopt;
    return std::to_string(selected) + " out of " + std::to_string(maximum) + " types";
}

// ---- list clicks

std::set<int> clickOnRow(const ClickState& state, int row, bool toggling) {
    const bool selected = state.selected.count(row) > 0;
    if (state.multipleAllowed) {
        if (toggling && selected) {
            // The last selected row cannot be toggled off when an empty selection is not allowed.
            if (state.selected.size() == 1 && !state.emptyAllowed) return state.selected;
            auto result = state.selected;
            result.erase(row);
            return result;
        }
        if (toggling) {
            auto result = state.selected;
            result.insert(row);
            return result;
        }
        if (selected && state.selected.size() == 1) return state.selected;
        // A plain click replaces the selection, which also narrows several selected rows to the
        // one clicked.
        return {row};
    }
    // In a single-selection list, toggling matters only for clearing the selected row, and only
    // where an empty selection is allowed. Otherwise the clicked row is selected as by a plain
    // click.
    if (toggling && selected && state.emptyAllowed) return {};
    return {row};
}

std::set<int> clickOutsideCells(const ClickState& state, const std::vector<double>& rowOffsets, double y) {
    if (state.emptyAllowed) return {};
    // With no row or a single one there is nothing to choose between, so the selection stays as it
    // was, even if empty.
    if (rowOffsets.size() <= 1) return state.selected;
    int row = 0;
    for (std::size_t i = 0; i < rowOffsets.size(); ++i)
        if (rowOffsets[i] <= y) row = static_cast<int>(i);
    return {row};
}

}  // namespace LegacyRules

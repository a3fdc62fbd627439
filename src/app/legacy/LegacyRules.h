#pragma once
// The rules of the first-generation main window and setup forms that need no
// window: list order, page choice, size and date texts, path shortening, bar
// segments, calendar cells, the data-type selection and the list's clicks.
// The legacy views call these; tests drive them with tables.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace LegacyRules {

// Looks a text up by key; the legacy views pass no fallback, so a missing key
// comes back as the key itself and no chosen language gives "".
using Localiser = std::function<std::string(const std::string& key)>;
// KTLanguage's application table.
std::string localized(const std::string& key);
// The localiser the views use unless a test gives another.
Localiser defaultLocaliser();

// ---- main window

// A configured service of the drive: its "service.name" and "service.backupState".
struct ConfiguredService {
    std::string name;
    int backupState = 4;
};

// The service list's order: successful backups first (each later one ahead of
// the earlier), then failed, running and never-backed-up services in
// configured order, then the unconfigured ones in "ServiceList" order. A
// configured service with any other status is left out.
std::vector<std::string> orderServices(const std::vector<std::string>& serviceListNames,
                                       const std::vector<ConfiguredService>& configured);

enum class LegacyPage { Nothing, DataViewer, ExportScreen, GetStarted };
// Which page a service gets and what happens to the buttons; an unset flag
// leaves that button as it is.
struct PageChoice {
    LegacyPage page = LegacyPage::Nothing;
    std::optional<bool> setupServiceButton;  // data viewer header's set-up link
    std::optional<bool> exportSetupButton;   // export screen's set-up link
    std::optional<bool> zoomButton;          // storage view's zoom button
    bool operator==(const PageChoice&) const = default;
};
PageChoice pageForService(int backupState, bool driveUnlocked);

// "%d B" up to 1000 bytes, then KB, MB, GB in steps of 1000; nothing above 1000 GB.
std::optional<std::string> downloadSizeInString(double bytes, const Localiser& text);

// The keys of a service's title and set-up link texts; nothing for another name.
std::optional<std::string> myServiceItemKey(const std::string& serviceName);
std::optional<std::string> setupServiceBackupKey(const std::string& serviceName);

// The drive's folder of a service: the drive culture's localised folder name,
// "My <name> Items" on an English drive.
std::string serviceFolderName(const std::string& serviceName, const std::optional<std::string>& driveCulture);

// The Picasa share texts ("%.2f%% Picasa") of the drive's service folders.
// Totals are 64-bit and cover the folders of this call only; a total of 0
// gives 0 %.
std::vector<std::string> serviceShares(const std::filesystem::path& mountPoint,
                                       const std::filesystem::path& picasaFolder,
                                       const std::vector<std::string>& configuredNames);

// ---- top bar

// A local time broken into its fields; weekday 0 is Sunday.
struct LocalTime {
    int year = 2000, month = 1, day = 1, hour = 0, minute = 0;
};
int weekdayOf(int year, int month, int day);
// The next scheduled run as "MMM d, yyyy h:mm AM" from the configured
// frequency ("Day", "Week", "Month"), weekly day (an English weekday name or
// "15th") and time ("10:30 PM"); nothing for another frequency or an
// unreadable time.
std::optional<std::string> scheduleBackupDate(const std::string& frequency, const std::string& weeklyDay,
                                              const std::string& dayTime, const LocalTime& now);
// The key of the second line for a failed backup's detail code; "" for others.
std::string lowerLineKeyForDetail(const std::string& detail);

// ---- data viewer

using WidthOf = std::function<double(const std::string& text)>;
// Display path of a page or folder: the top folder's display path followed by
// every folder after the service folder; unchanged when it holds no service folder.
std::string cropURL(const std::string& path, const std::string& serviceFolder, const std::string& completePath,
                    const std::string& current);
struct HeaderPath {
    std::string text;
    std::optional<std::string> toolTip;  // the full path when shortened
};
// Shortens the display path in stages until it is narrower than 210 points.
HeaderPath shortenForHeader(const std::string& displayPath, const std::string& serviceFolder,
                            const std::string& fullPath, const WidthOf& width);

// The viewer's breadcrumb: crumbs of the folders opened since the top page,
// with the x positions the row lays them out at.
class Breadcrumb {
public:
    struct Crumb {
        std::string name;
        std::string url;
        int x = 0;           // the crumb button's x
        int separatorX = 0;  // its separator's x
        double width = 0;    // the name's width
    };
    explicit Breadcrumb(WidthOf width) : m_width(std::move(width)) {}
    // A page of the folder started loading; answers whether a crumb was added.
    bool pageStarted(const std::string& folderName, const std::string& url);
    // Back to crumb k: the crumbs from k on go, and the url of crumb k is
    // answered for loading (its page start puts it back).
    std::optional<std::string> returnTo(std::size_t k);
    // Back one crumb: the last crumb goes; the url now last is answered.
    std::optional<std::string> goBack();
    // Starting another service's top page.
    void reset() {
        m_crumbs.clear();
        m_xAxis = 25;
    }
    const std::vector<Crumb>& crumbs() const { return m_crumbs; }
    int xAxis() const { return m_xAxis; }
    bool backEnabled() const { return m_crumbs.size() > 1; }

private:
    WidthOf m_width;
    std::vector<Crumb> m_crumbs;
    int m_xAxis = 25;
};

// ---- storage view and zoom view

// "%0.1f GB", "%0.1f MB", "%0.0f KB" from gigabytes (steps of 1024), else "0 B".
std::string getSpaceInString(double gigabytes, const Localiser& text);
// Bytes of the product folder's entries whose relative path is longer than
// 21 characters and not below "Settings", folders included.
std::uint64_t productFolderSize(const std::filesystem::path& productFolder);
struct SmallBar {
    double left = 0, centre = 0, right = 0;  // widths of the three images
    bool operator==(const SmallBar&) const = default;
};
SmallBar smallBarSegments(double backupPercent, double otherPercent);
// Where the zoom pop-up points and how wide the highlight is, from the backup share.
struct AttachPoint {
    int x = 0, y = 0, highlightWidth = 0;
    bool operator==(const AttachPoint&) const = default;
};
AttachPoint zoomAttachPoint(double backupPercent);
struct Segment {
    double x = 0, width = 0;
    int red = 0, green = 0, blue = 0;
};
// The seven service totals in the order Facebook, Flickr, Google Docs,
// Gmail, Picasa, Twitter, YouTube; nothing painted when all are 0.
std::vector<Segment> serviceBarSegments(const std::vector<double>& sizes);
// Images, videos, messages, contacts, documents and posts.
struct MediaSizes {
    double images = 0, videos = 0, messages = 0, contacts = 0, docs = 0, posts = 0;
};
std::vector<Segment> mediaBarSegments(const MediaSizes& sizes);
// "%.2f%% <Service>" of a service folder's share; "" for another folder.
// Folders are named as the drive's culture names them.
std::string serviceLabel(const std::string& folderName, double folderTotal, double allServicesTotal,
                         const std::optional<std::string>& driveCulture = std::nullopt);
// The legend's swatch and label origins for n services.
struct LegendItem {
    int swatchX = 0, swatchY = 0, labelX = 0, labelY = 0;
    bool operator==(const LegendItem&) const = default;
};
std::vector<LegendItem> serviceLegendPositions(int services);
std::optional<std::vector<int>> serviceColour(const std::string& folderName,
                                              const std::optional<std::string>& driveCulture = std::nullopt);

// ---- calendar

int daysInMonth(int month, int year);
// Cell (1 to 42) of day d in a month whose first day falls on weekday w1 (1 Sunday).
inline int cellForDay(int firstWeekday, int day) { return firstWeekday + day - 1; }
// The cell's tag: "123" followed by the cell number.
int cellTag(int cell);
bool isDayCellTag(int tag);
// Day numbers of the 42 cells of a month (0 for a blank cell).
std::vector<int> monthCells(int year, int month);
// True when the day is not after today.
bool notAfterToday(int day, int month, int year, const LocalTime& today);
// The picked date text "M/d/yyyy".
std::string chosenDateText(int month, int day, int year);
// The x positions of the month and year fields by month number.
struct MonthYearX {
    int monthX = 13, yearX = 72;
    bool operator==(const MonthYearX&) const = default;
};
MonthYearX alignMonthAndYearText(int month);
// Month number from the localised "Jan_Text" … "Dec_Text"; nothing otherwise.
std::optional<int> monthFromName(const std::string& name, const Localiser& text);
std::string monthName(int month, const Localiser& text);

// ---- data-type drop-down

// The type names of a service (keys, or literal names as they stand).
std::vector<std::string> typeNameKeys(const std::string& serviceName);
bool usesSmallDropDown(const std::string& serviceName);
// The recorded selection after OK: the ticked tags in panel order, or the
// previous selection when nothing is ticked.
std::vector<int> recordSelection(const std::vector<int>& tickedTagsInOrder, const std::vector<int>& previous);
// The tags that show ticked when a panel opens with the recorded selection.
std::set<int> restoredTicks(bool smallPanel, bool freshSelection, const std::vector<int>& recorded);
// The setup form's summary: "%d out of 2 types" / "%d out of 4 types", or
// nothing (filter off) when none or all are picked or the maximum is another.
std::optional<std::string> typeSummary(int maximum, int selected);

// ---- list clicks

struct ClickState {
    std::set<int> selected;
    bool multipleAllowed = false;
    bool emptyAllowed = false;
};
// The selection after a click on a row; toggling is Command or Shift held.
std::set<int> clickOnRow(const ClickState& state, int row, bool toggling);
// The selection after a click outside the cells at y (list coordinates),
// given each row's top offset.
std::set<int> clickOutsideCells(const ClickState& state, const std::vector<double>& rowOffsets, double y);

}  // namespace LegacyRules

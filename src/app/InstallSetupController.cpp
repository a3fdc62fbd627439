/*
 * Builds a fixed-size wizard page on which the user picks a backup schedule and two extras, and
 * stores the choices when Next is pressed. loadWindowContent creates the controls and connects
 * them; awakeFromNib then needs those controls to fill in texts, lists and hover areas. The check
 * boxes only set three flags, and the lists hold their own selection, until nextBtnPressed turns
 * flags and list indexes into configuration strings and tells the delegate. The drop-down panels
 * change a separate set of labels that nextBtnPressed does not read. A frequency is recognised by
 * its localized title, so titles must be filled and compared in the same language. The static
 * functions at the end find the Desktop folder and write the launcher there.
 */
#include "app/InstallSetupController.h"

#include "app/AppImages.h"
#include "app/KTFirstLaunchWizardTrackingArea.h"
#include "common/KTLanguage.h"
#include "host/ConfigurationManager.h"
#include "platform/AppPaths.h"
#include "platform/AtomicWrite.h"
#include "platform/Console.h"
#include "platform/DateFormat.h"
#include "platform/LoginItems.h"
#include "platform/PlatformException.h"
#include "utility/Utilities.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFont>
#include <QFontMetricsF>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include <array>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Tags must differ from those of the panel row (3315 to 3323), because viewWithTag finds both
// kinds by number alone.
constexpr int kBackAreaTag = 5554;
constexpr int kNextAreaTag = 5555;
constexpr const char* kRoundButton = "RoundButton.png";
constexpr const char* kRoundButtonHover = "RoundButton_Hover.png";
// Written into the launcher as a line of its own and searched for by isOurDesktopLink. With
// another text here, launchers already on a Desktop would count as the user's files and no longer
// be replaced.
constexpr const char* kDesktopLinkMarker = "X-Stratoharbor-DesktopLink=true";
// Height of the window and also the base of fromBottom, so changing it shifts the panels placed
// from the bottom edge.
constexpr int kWindowHeight = 470;

// The values are indexes into kFrequencyKeys and kFrequencyValues and the rows of the frequency
// list, so the order must be the same in all of them.
enum Frequency { kWeekly = 0, kDaily = 1, kMonthly = 2 };

// Keys of the translated titles, which are shown and compared; the values below are what the
// configuration gets, in every language.
const std::array<const char*, 3> kFrequencyKeys = {"FirstLaunch_Frequency_Week_Text", "FirstLaunch_Frequency_Day_Text",
                                                   "FirstLaunch_Frequency_Month_Text"};
const std::array<const char*, 3> kFrequencyValues = {"Week", "Day", "Month"};
// The week starts with Friday here: index 0 is the list's first row and so its default. Keys and
// values must keep the same order.
const std::array<const char*, 7> kWeekdayKeys = {
    "FirstLaunch_Day_Fri_Text", "FirstLaunch_Day_Sat_Text", "FirstLaunch_Day_Sun_Text", "FirstLaunch_Day_Mon_Text",
    "FirstLaunch_Day_Tue_Text", "FirstLaunch_Day_Wed_Text", "FirstLaunch_Day_Thu_Text"};
const std::array<const char*, 7> kWeekdayValues = {"Friday",  "Saturday",  "Sunday",  "Monday",
                                                   "Tuesday", "Wednesday", "Thursday"};
// Days 1 to 28 occur in every month, so a chosen day is never skipped in a short one.
constexpr int kMonthDays = 28;
constexpr int kTimes = 24;
// Index 2 stands for 2:00 AM, since the index is the hour of the day.
constexpr int kDefaultTimeIndex = 2;

// Indexes count from 0 and the keys from 1: index 0 gives "FirstLaunch_Day_1_Text".
std::string monthDayKey(int index) { return "FirstLaunch_Day_" + std::to_string(index + 1) + "_Text"; }

// The last digit chooses the suffix, except for 11 to 13, which keep "th": 2 gives "2nd", 12 gives
// "12th" and 22 gives "22nd".
std::string ordinal(int n) {
    const char* suffix = "th";
    if (n % 100 < 11 || n % 100 > 13) {
        if (n % 10 == 1)
            suffix = "st";
        else if (n % 10 == 2)
            suffix = "nd";
        else if (n % 10 == 3)
            suffix = "rd";
    }
    return std::to_string(n) + suffix;
}

// Midnight is hour 0, noon 12 PM; keys have no blank before AM/PM.
std::pair<int, const char*> clockHour(int index) {
    if (index < 12) return {index, "AM"};
    return {index == 12 ? 12 : index - 12, "PM"};
}

// Index 14 gives "2:00PM_Text" and index 0 gives "0:00AM_Text"; the key must match the language
// texts to the letter.
std::string timeKey(int index) {
    auto [hour, half] = clockHour(index);
    return std::to_string(hour) + ":00" + half + "_Text";
}

// The same hour as in timeKey but with a blank before the half of the day: index 14 gives "2:00
// PM".
std::string timeValue(int index) {
    auto [hour, half] = clockHour(index);
    return std::to_string(hour) + ":00 " + half;
}

// This and the three functions below return titles in index order, so that a row's number in a
// list can be used directly as the index of its value.
QStringList frequencyTitles() {
    QStringList titles;
    for (const char* key : kFrequencyKeys) titles << KTFirstLaunchWizardPage::localized(key);
    return titles;
}

QStringList weekdayTitles() {
    QStringList titles;
    for (const char* key : kWeekdayKeys) titles << KTFirstLaunchWizardPage::localized(key);
    return titles;
}

QStringList monthDayTitles() {
    QStringList titles;
    for (int i = 0; i < kMonthDays; ++i) titles << KTFirstLaunchWizardPage::localized(monthDayKey(i));
    return titles;
}

QStringList timeTitles() {
    QStringList titles;
    for (int i = 0; i < kTimes; ++i) titles << KTFirstLaunchWizardPage::localized(timeKey(i));
    return titles;
}

// Mac frames count y from the window's bottom edge.
int fromBottom(int y, int height) { return kWindowHeight - y - height; }

// Tagged controls of the panel row, with their x for the weekly or monthly
// form and for the daily form (no day shown).
struct MovedControl {
    int tag;
    int weeklyX;
    int dailyX;
};
// Each daily x is 160 less than the weekly one. That moves the time controls into the room left by
// the hidden day controls: the at caption goes from 290 to 130, where the on caption stands.
const std::array<MovedControl, 3> kMovedControls = {{{3321, 290, 130}, {3322, 320, 160}, {3323, 410, 250}}};

// XDG_DESKTOP_DIR of $XDG_CONFIG_HOME/user-dirs.dirs, for systems without
// the xdg-user-dir tool. Its values are "$HOME/<folder>" or absolute paths.
std::optional<fs::path> userDirsDesktop(const fs::path& home) {
    // An empty XDG_CONFIG_HOME counts as unset, and the file is then looked for under .config in
    // the home folder.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    fs::path file = (configHome && *configHome ? fs::path(configHome) : home / ".config") / "user-dirs.dirs";
    std::ifstream in(file);
    std::string line;
    const std::string key = "XDG_DESKTOP_DIR=";
    // A missing file ends the loop at once and gives no result. Otherwise the first line with an
    // absolute path wins; a relative value is passed over and the search goes on.
    while (std::getline(in, line)) {
        // The key has to start the line, so lines commented out with "#" do not match.
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // Only a leading "$HOME" (5 characters) is replaced: with the home folder /home/u,
        // "$HOME/Desk" becomes "/home/u/Desk".
        if (value.rfind("$HOME", 0) == 0) value = home.string() + value.substr(5);
        fs::path path(value);
        if (path.is_absolute()) return path;
    }
    return std::nullopt;
}

}  // namespace

// The control pointers are still null after construction; the actions that use them need
// loadWindowContent to have run.
InstallSetupController::InstallSetupController(const QString& windowNibName) : KTFirstLaunchWizardPage(windowNibName) {}

// The areas are also children of this page, but the base class would delete children only in its
// own destructor, which runs later. Deleting a child first takes it off its parent's list, so it
// is not deleted twice, and a null pointer is harmless here.
InstallSetupController::~InstallSetupController() {
    // The hover areas call into this page: they go before its window does.
    delete m_pTrackingMouseOverArea;
    delete m_nextTrackingArea;
}

// Creates the controls with their first geometry and connects them. Labels and lists get their
// texts later, in awakeFromNib; only the panel entries take their titles here, and
// initializeAllStaticStrings does not renew them.
void InstallSetupController::loadWindowContent(QWidget* window) {
    window->setFixedSize(680, kWindowHeight);

    m_pStratharborSetup = new QLabel(window);
    m_pStratharborSetup->setGeometry(0, 0, 680, 30);
    m_pStratharborSetup->setAlignment(Qt::AlignCenter);
    // A label does not paint its background by default, so without this the palette colour set
    // below would not show.
    m_pStratharborSetup->setAutoFillBackground(true);
    QPalette titleBar = m_pStratharborSetup->palette();
    titleBar.setColor(QPalette::Window, QColor(236, 236, 236));
    m_pStratharborSetup->setPalette(titleBar);

    m_pYourPreferenceText = new QLabel(window);
    m_pYourPreferenceText->setGeometry(30, 42, 600, 32);
    QFont header = m_pYourPreferenceText->font();
    header.setPointSize(17);
    header.setBold(true);
    m_pYourPreferenceText->setFont(header);

    m_pScheduleBackupBtn = new QCheckBox(window);
    m_pScheduleBackupBtn->setGeometry(30, 90, 600, 24);
    // The first states of the three check boxes must agree with the flags set in awakeFromNib:
    // setChecked does not emit clicked, the signal that updates the flags.
    m_pScheduleBackupBtn->setChecked(true);

    m_pBackupMyCloudOnceEveryText = new QLabel(window);
    m_pBackupMyCloudOnceEveryText->setGeometry(52, 124, 170, 26);
    m_pScheduleTypeButton = new QComboBox(window);
    m_pScheduleTypeButton->setGeometry(222, 122, 110, 28);
    m_pOnText = new QLabel(window);
    m_pOnText->setGeometry(340, 124, 30, 26);
    m_pDayButton = new QComboBox(window);
    m_pDayButton->setGeometry(372, 122, 110, 28);
    m_pAtText = new QLabel(window);
    m_pAtText->setGeometry(490, 124, 30, 26);
    m_pTimeButton = new QComboBox(window);
    m_pTimeButton->setGeometry(525, 122, 110, 28);

    // The drop-down panel row: the lists show the same choices and are what
    // Next reads, so the row stays out of sight.
    auto* panelRow = new QWidget(window);
    panelRow->setObjectName("panelRow");
    panelRow->setGeometry(52, 160, 560, 26);
    panelRow->hide();
    m_pTimePeriodText = new QLabel(panelRow);
    m_pTimePeriodText->setGeometry(0, 0, 100, 24);
    m_pTimePeriodBtn = new QPushButton(QString::fromUtf8("\u25be"), panelRow);
    m_pTimePeriodBtn->setGeometry(100, 0, 24, 24);
    auto* onCaption = new QLabel(panelRow);
    // The two captions have no member pointer; initializeAllStaticStrings finds them by these
    // object names.
    onCaption->setObjectName("panelOnCaption");
    onCaption->setGeometry(130, 0, 30, 24);
    // Tags 3315 to 3317 fall in the range that timePerioodSelection hides for a daily schedule.
    // The time controls (3321 to 3323) lie outside it and are moved instead.
    setTag(onCaption, 3315);
    m_pdaysText = new QLabel(panelRow);
    m_pdaysText->setGeometry(160, 0, 100, 24);
    setTag(m_pdaysText, 3316);
    m_pDaysBtn = new QPushButton(QString::fromUtf8("\u25be"), panelRow);
    m_pDaysBtn->setGeometry(260, 0, 24, 24);
    setTag(m_pDaysBtn, 3317);
    auto* atCaption = new QLabel(panelRow);
    atCaption->setObjectName("panelAtCaption");
    atCaption->setGeometry(290, 0, 30, 24);
    setTag(atCaption, 3321);
    m_pTimeText = new QLabel(panelRow);
    m_pTimeText->setGeometry(320, 0, 90, 24);
    setTag(m_pTimeText, 3322);
    m_pTimeBtn = new QPushButton(QString::fromUtf8("\u25be"), panelRow);
    m_pTimeBtn->setGeometry(410, 0, 24, 24);
    setTag(m_pTimeBtn, 3323);

    m_pAutomaticSoftware = new QCheckBox(window);
    m_pAutomaticSoftware->setGeometry(30, 176, 600, 24);
    // Off until asked for: updates are only downloaded and checked here, the
    // package manager installs them.
    m_pAutomaticSoftware->setChecked(false);
    m_pCreateShortcuts = new QCheckBox(window);
    m_pCreateShortcuts->setGeometry(30, 212, 600, 24);
    m_pCreateShortcuts->setChecked(false);

    // Back and Next: transparent buttons on round images with their captions
    // on top; each pair is a hover area.
    auto makeRoundButton = [&](int tag, int x, QLabel*& image, QPushButton*& button, QLabel*& caption) {
        // The area is the parent of image, caption and button, so their coordinates start at 0 and
        // the hover area covers all three. The results go into the members passed by reference.
        auto* area = new QWidget(window);
        area->setGeometry(x, 400, 130, 40);
        setTag(area, tag);
        image = new QLabel(area);
        image->setGeometry(0, 0, 130, 40);
        image->setScaledContents(true);
        setRoundImage(image, kRoundButton);
        caption = new QLabel(area);
        caption->setGeometry(0, 0, 130, 40);
        caption->setAlignment(Qt::AlignCenter);
        caption->setStyleSheet("color: white; font-weight: bold;");
        // Created last, so it lies above its siblings and receives the clicks, while its
        // transparent style leaves image and caption visible.
        button = new QPushButton(area);
        button->setGeometry(0, 0, 130, 40);
        button->setFlat(true);
        button->setStyleSheet("background: transparent; border: none;");
    };
    makeRoundButton(kBackAreaTag, 40, m_pBackBtnImage, m_pbackbtn, m_pBackText);
    makeRoundButton(kNextAreaTag, 510, m_pNextBtnImage, m_pNextBtn, m_pNextText);
    m_pNextBtn->setDefault(true);

    m_pCancelText = new QLabel(window);
    m_pCancelText->setGeometry(275, 404, 130, 34);
    m_pCancelText->setAlignment(Qt::AlignCenter);
    m_pCancelText->setStyleSheet("color: #cd1c21;");
    m_pCancelBtn = new QPushButton(window);
    m_pCancelBtn->setGeometry(m_pCancelText->geometry());
    // The caption is raised above the button, so it has to let mouse events through; otherwise it
    // would catch the clicks meant for the button.
    m_pCancelText->raise();
    m_pCancelText->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The drop-down panels lie over the page and are closed at first.
    m_pTimePeriodView = makePanel(window, frequencyTitles(), 1, &InstallSetupController::timePerioodSelection);
    m_pDaysView = makePanel(window, weekdayTitles(), 1, &InstallSetupController::daySelection);
    m_pDatesView = makePanel(window, monthDayTitles(), 7, &InstallSetupController::dateSelection);
    m_pTimeView = makePanel(window, timeTitles(), 2, &InstallSetupController::timeSelection);

    connect(m_pNextBtn, &QPushButton::clicked, this, [this] { nextBtnPressed(); });
    connect(m_pbackbtn, &QPushButton::clicked, this, [this] { backBtnPressed(); });
    connect(m_pCancelBtn, &QPushButton::clicked, this, [this] { cancelBtnPressed(); });
    // activated comes only from a choice by the user, so setCurrentIndex in the fill functions
    // does not call back into the page. It also comes when the same entry is chosen again.
    connect(m_pScheduleTypeButton, &QComboBox::activated, this, [this](int) { onSelectFrequency(); });
    connect(m_pDayButton, &QComboBox::activated, this, [this](int) { onSelectctDay(); });
    connect(m_pTimeButton, &QComboBox::activated, this, [this](int) { onSelectctTime(); });
    // clicked is emitted after the box has changed, so isChecked is already the new state here.
    connect(m_pScheduleBackupBtn, &QCheckBox::clicked, this,
            [this] { scheduledBackupCheckPressed(m_pScheduleBackupBtn->isChecked() ? 1 : 0); });
    connect(m_pAutomaticSoftware, &QCheckBox::clicked, this,
            [this] { shouldUpdateAutomatically(m_pAutomaticSoftware->isChecked() ? 1 : 0); });
    connect(m_pCreateShortcuts, &QCheckBox::clicked, this,
            [this] { createAliasToDesktop(m_pCreateShortcuts->isChecked() ? 1 : 0); });
    connect(m_pTimePeriodBtn, &QPushButton::clicked, this, [this] { timePeriodPopupBtnPressed(); });
    connect(m_pDaysBtn, &QPushButton::clicked, this, [this] { daysPopupBtnPressed(); });
    connect(m_pTimeBtn, &QPushButton::clicked, this, [this] { timePopupBtnPressed(); });
}

// Makes a hidden grid of flat buttons, each of which calls the given member function with its own
// title. The window owns the panel, and columns must be at least 1, as it is a divisor.
QFrame* InstallSetupController::makePanel(QWidget* window, const QStringList& titles, int columns,
                                          void (InstallSetupController::*action)(const QString&)) {
    auto* panel = new QFrame(window);
    panel->setFrameShape(QFrame::Box);
    panel->setAutoFillBackground(true);
    auto* grid = new QGridLayout(panel);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->setSpacing(1);
    for (int i = 0; i < titles.size(); ++i) {
        auto* entry = new QPushButton(titles[i], panel);
        entry->setFlat(true);
        const QString title = titles[i];
        // The title is captured by value, because the loop variable and the list are gone when the
        // click comes.
        connect(entry, &QPushButton::clicked, this, [this, action, title] { (this->*action)(title); });
        // Fills row by row: with 7 columns, entry 9 (the tenth) goes to row 1, column 2.
        grid->addWidget(entry, i / columns, i % columns);
    }
    // No layout of the window sizes the panel, so it takes its size here; the placing code later
    // needs its height.
    panel->adjustSize();
    panel->hide();
    return panel;
}

// Needs the controls of loadWindowContent. The order counts: the lists are filled before the panel
// labels copy their current texts.
void InstallSetupController::awakeFromNib() {
    makeBackgroundWhite(window());
    m_bBackupScheduling = true;
    m_bcrateAlias = false;
    m_bAutoUpdate = false;
    // Panels keep their sizes; origins as on the Mac (y from the bottom).
    auto place = [](QFrame* panel, int x, int y) { panel->move(x, fromBottom(y, panel->height())); };
    // A panel 75 high with its bottom at 205 gets its top at 470 - 205 - 75 = 190. The dates panel
    // is not placed here but each time daysPopupBtnPressed opens it.
    place(m_pTimePeriodView, 298, 205);
    place(m_pDaysView, 430, 169);
    place(m_pTimeView, 565, 40);
    initializeAllStaticStrings();
    feelComboListItems();
    m_pTimePeriodText->setText(m_pScheduleTypeButton->currentText());
    m_pdaysText->setText(m_pDayButton->currentText());
    m_pTimeText->setText(m_pTimeButton->currentText());
    updateTrackingAreas();
}

// Sets the texts first and then lays out the schedule row from left to right, since the widths
// depend on the texts. Calling it again is possible, as every position is worked out anew from the
// first label.
void InstallSetupController::initializeAllStaticStrings() {
    m_pNextText->setText(localized("FirstLaunch.NextButton.Label"));
    m_pBackText->setText(localized("FirstLaunch.BackButton.Label"));
    m_pCancelText->setText(localized("FirstLaunch.CancelButton.Label"));
    m_pAtText->setText(localized("FirstLaunch_lblAt_Text"));
    m_pOnText->setText(localized("BackupSettings_lblOn_Text"));
    if (auto* caption = window()->findChild<QLabel*>("panelOnCaption")) caption->setText(m_pOnText->text());
    if (auto* caption = window()->findChild<QLabel*>("panelAtCaption")) caption->setText(m_pAtText->text());
    m_pAutomaticSoftware->setText(localized("FirstLaunch.SoftwareUpdate.Label"));
    m_pYourPreferenceText->setText(localized("FirstLaunch.YourPreferences.Label"));
    m_pScheduleBackupBtn->setText(localized("FirstLaunch.ScheduleBackup.Label"));
    m_pCreateShortcuts->setText(localized("FirstLaunch.CreateShortcut.Label"));
    m_pStratharborSetup->setText(localized("FirstLaunch.ScreenTitle.Text"));
    window()->setWindowTitle(m_pStratharborSetup->text());
    m_pBackupMyCloudOnceEveryText->setText(localized("FirstLaunch_lblBackupFrequency_Text"));

    // The row follows its texts, whose lengths differ between languages:
    // each list comes after its label, and the at label fits its text with
    // the time list 5 points after it.
    auto fitLabel = [](QLabel* label) {
        QRect frame = label->geometry();
        frame.setWidth(label->fontMetrics().horizontalAdvance(label->text()) + 4);
        label->setGeometry(frame);
        return frame.x() + frame.width();
    };
    // fitLabel returns the label's right edge. With a text 150 wide at x 52 the label becomes 154
    // wide and ends at 206, so the list goes to 212 and, being 110 wide, puts the on label at 330.
    int x = fitLabel(m_pBackupMyCloudOnceEveryText) + 6;
    m_pScheduleTypeButton->move(x, m_pScheduleTypeButton->y());
    m_pOnText->move(x + m_pScheduleTypeButton->width() + 8, m_pOnText->y());
    x = fitLabel(m_pOnText) + 6;
    m_pDayButton->move(x, m_pDayButton->y());
    m_pAtText->move(x + m_pDayButton->width() + 8, m_pAtText->y());
    QRect at = m_pAtText->geometry();
    // The cast drops the fraction after the 5 is added: a text width of 14.6 gives a label 19
    // wide.
    at.setWidth(static_cast<int>(stringSize(m_pAtText->text()).width() + 5));
    m_pAtText->setGeometry(at);
    m_pTimeButton->move(at.x() + at.width() + 5, m_pTimeButton->y());
}

// Each list is cleared before it is filled, so a second call makes no duplicates but resets the
// choices to the first frequency, the first weekday and 2:00 AM. A PlatformException is logged and
// leaves the remaining lists as they were.
void InstallSetupController::feelComboListItems() {
    try {
        m_pScheduleTypeButton->clear();
        m_pScheduleTypeButton->addItems(frequencyTitles());
        m_pScheduleTypeButton->setCurrentIndex(0);
        fillDayList(false);
        m_pTimeButton->clear();
        m_pTimeButton->addItems(timeTitles());
        m_pTimeButton->setCurrentIndex(kDefaultTimeIndex);
    } catch (const PlatformException& e) {
        Console::log(std::string("Error while filling the preference lists: ") + e.what());
    }
}

// Swaps weekdays for dates or back and selects the first entry. An old index would mean something
// else in the new list: 5 is Wednesday among the weekdays and the 6th among the dates.
void InstallSetupController::fillDayList(bool monthly) {
    m_pDayButton->clear();
    m_pDayButton->addItems(monthly ? monthDayTitles() : weekdayTitles());
    m_pDayButton->setCurrentIndex(0);
}

void InstallSetupController::updateTrackingAreas() {
    // Installs the areas only once; a second pass would overwrite the pointers the destructor
    // deletes.
    if (m_pTrackingMouseOverArea) return;
    auto entered = [this](const QPoint& p) { mouseEntered(p); };
    auto exited = [this](const QPoint& p) { mouseExited(p); };
    if (QWidget* back = viewWithTag(kBackAreaTag)) {
        m_pTrackingMouseOverArea = new KTFirstLaunchWizardTrackingArea(back, entered, exited);
        // The page becomes the owner, and the callbacks capture it, so an area must not outlive
        // the page.
        m_pTrackingMouseOverArea->setParent(this);
    }
    if (QWidget* next = viewWithTag(kNextAreaTag)) {
        m_nextTrackingArea = new KTFirstLaunchWizardTrackingArea(next, entered, exited);
        m_nextTrackingArea->setParent(this);
    }
}

// An index outside the list, such as the -1 of a combo box without a selection, gives "Week".
std::string InstallSetupController::getSelectedFreq(int index) {
    if (index < 0 || index >= static_cast<int>(kFrequencyValues.size())) return "Week";
    return kFrequencyValues[static_cast<std::size_t>(index)];
}

// The title decides how the index is read: 2 is "Sunday" for a weekly and "3rd" for a monthly
// schedule. A daily or unknown title gives no day; an index out of range gives the first entry of
// its list.
std::optional<std::string> InstallSetupController::getSelectedDay(int index, const QString& frequencyTitle) {
    if (frequencyTitle == localized(kFrequencyKeys[kWeekly])) {
        if (index < 0 || index >= static_cast<int>(kWeekdayValues.size())) return "Friday";
        return kWeekdayValues[static_cast<std::size_t>(index)];
    }
    if (frequencyTitle == localized(kFrequencyKeys[kMonthly])) {
        if (index < 0 || index >= kMonthDays) return "1st";
        return ordinal(index + 1);
    }
    return std::nullopt;
}

// An index out of range falls back to "2:00 AM"; index 13 gives "1:00 PM".
std::string InstallSetupController::getTimeForIdex(int index) {
    if (index < 0 || index >= kTimes) return timeValue(kDefaultTimeIndex);
    return timeValue(index);
}

QSizeF InstallSetupController::stringSize(const QString& text) {
    QFont font("Tahoma");
    font.setPointSizeF(12);
    QFontMetricsF metrics(font);
    return QSizeF(metrics.horizontalAdvance(text), metrics.height());
}

// Reads the lists by index and stores language-independent values. Without a configuration nothing
// is stored and the language is not set, but the link, the login item and the call to the delegate
// still follow.
void InstallSetupController::nextBtnPressed() {
    const std::string frequency = getSelectedFreq(m_pScheduleTypeButton->currentIndex());
    // A daily schedule has no day, so "Friday" is stored for it.
    const std::string day =
        getSelectedDay(m_pDayButton->currentIndex(), m_pScheduleTypeButton->currentText()).value_or("Friday");
    const std::string time = getTimeForIdex(m_pTimeButton->currentIndex());
    Console::log(" " + frequency + " | " + day + " | " + time);

    ConfigurationManager manager;
    auto configuration = manager.getApplicationConfiguration();
    std::optional<std::string> culture;
    if (configuration) {
        // The changes are gathered in these settings and handed to the manager in one call at the
        // end of the block.
        auto& settings = configuration->settings();
        settings["appUpdate.checkUpdate"] = ConfigSetting("string", std::string(m_bAutoUpdate ? "true" : "false"));
        // Set to the current day whether or not a schedule is wanted.
        settings["backup.lastBackupDate"] =
            ConfigSetting("string", DateFormat::formatDate(DateFormat::now(), "dd/MM/yyyy"));
        if (m_bBackupScheduling) {
            settings["backup.backupFrequency"] = ConfigSetting("string", frequency);
            settings["backup.weeklyBackupDay"] = ConfigSetting("string", day);
            settings["backup.dayTime"] = ConfigSetting("string", time);
        } else {
            // No value in any of the three reads as "no schedule".
            settings["backup.backupFrequency"] = ConfigSetting("string", std::nullopt);
            settings["backup.weeklyBackupDay"] = ConfigSetting("string", std::nullopt);
            settings["backup.dayTime"] = ConfigSetting("string", std::nullopt);
        }
        // The culture is only read here and applied after the configuration has been handed over.
        // It stays empty when the entry is missing or is not a plain ConfigSetting.
        auto it = settings.find("app.culture");
        if (it != settings.end()) {
            if (const auto* setting = std::get_if<ConfigSetting>(&it->second)) culture = setting->value();
        }
        manager.setApplicationConfiguration(*configuration);
    }

    if (m_bcrateAlias) {
        std::string error;
        // A failed link is only logged, so it does not keep the user from going on.
        if (!createDesktopLink(&error)) Console::log("Failed to create Alias: " + error);
    }
    Utilities::addApplicationToLoginItems(true);
    if (configuration) KTLanguage::setApplicationLangauge(culture);
    // The local copy of the shared pointer keeps the delegate alive during the call even if the
    // page's own pointer is replaced meanwhile. The call comes last, when all choices have been
    // handled.
    if (auto delegate = m_pDelegate) delegate->installSetupController(this, nullptr);
}

// Goes back without storing anything; without a delegate nothing happens.
void InstallSetupController::backBtnPressed() {
    if (auto delegate = m_pDelegate) delegate->installSetupControllerBack(this, nullptr);
}

void InstallSetupController::cancelBtnPressed() {
    if (auto delegate = m_pDelegate) delegate->installSetupControllerCancel(this, nullptr);
}

void InstallSetupController::windowCloseRequested(QCloseEvent*) {
    // Closing the window cancels set-up, as on the welcome page.
    cancelBtnPressed();
}

// Fits the day list to the chosen frequency. Choosing weekly or monthly, even again, refills the
// list and so resets the day to its first entry.
void InstallSetupController::onSelectFrequency() {
    const QString title = m_pScheduleTypeButton->currentText();
    if (title == localized(kFrequencyKeys[kWeekly])) {
        fillDayList(false);
        m_pDayButton->setEnabled(true);
        m_pOnText->setVisible(true);
    } else if (title == localized(kFrequencyKeys[kDaily])) {
        // The entries stay in the disabled list; they are renewed when weekly or monthly is chosen
        // next.
        m_pDayButton->setEnabled(false);
        m_pOnText->setVisible(false);
    } else if (title == localized(kFrequencyKeys[kMonthly])) {
        fillDayList(true);
        m_pDayButton->setEnabled(true);
        m_pOnText->setVisible(true);
    }
}

// Only 1 counts as checked, also in the two functions below. The flag decides what Next stores;
// the lists stay usable either way.
void InstallSetupController::scheduledBackupCheckPressed(int state) {
    m_bBackupScheduling = state == 1;
    Console::log(m_bBackupScheduling ? "checked" : "unChecked");
}

void InstallSetupController::shouldUpdateAutomatically(int state) { m_bAutoUpdate = state == 1; }

void InstallSetupController::createAliasToDesktop(int state) { m_bcrateAlias = state == 1; }

// Called before a panel opens, so that at most one is open at a time, and on a mouse press in the
// window.
void InstallSetupController::closePanels() {
    for (QFrame* panel : {m_pTimePeriodView, m_pDaysView, m_pDatesView, m_pTimeView}) panel->hide();
}

void InstallSetupController::timePeriodPopupBtnPressed() {
    closePanels();
    m_pTimePeriodView->show();
    m_pTimePeriodView->raise();
}

void InstallSetupController::timePopupBtnPressed() {
    closePanels();
    m_pTimeView->show();
    m_pTimeView->raise();
}

// The label's text tells which panel belongs to it: a weekday name in the current language opens
// the weekdays, any other text the dates.
void InstallSetupController::daysPopupBtnPressed() {
    const QString days = m_pdaysText->text();
    bool weekday = false;
    for (const char* key : {"FirstLaunch_Day_Sun_Text", "FirstLaunch_Day_Mon_Text", "FirstLaunch_Day_Tue_Text",
                            "FirstLaunch_Day_Wed_Text", "FirstLaunch_Day_Thu_Text", "FirstLaunch_Day_Fri_Text",
                            "FirstLaunch_Day_Sat_Text"})
        weekday = weekday || days == localized(key);
    closePanels();
    if (weekday) {
        m_pDaysView->show();
        m_pDaysView->raise();
    } else {
        // A y of -1 puts the panel's bottom edge one unit below the window's: at a height of 100
        // its top is 470 + 1 - 100 = 371.
        m_pDatesView->move(430, fromBottom(-1, m_pDatesView->height()));
        m_pDatesView->show();
        m_pDatesView->raise();
    }
}

// Only the daily form differs; monthly shares the weekly positions, because both show a day. The y
// of each control is kept.
void InstallSetupController::moveTimeControls(int frequency) {
    for (const MovedControl& control : kMovedControls) {
        if (QWidget* view = viewWithTag(control.tag))
            view->move(frequency == kDaily ? control.dailyX : control.weeklyX, view->y());
    }
}

// Applies a choice from the frequency panel to the panel row and resets day and time to their
// defaults. A title that is none of the three changes only the label.
void InstallSetupController::timePerioodSelection(const QString& title) {
    m_pTimePeriodText->setText(title);
    m_pTimePeriodView->hide();
    auto setDayControlsVisible = [this](bool visible) {
        // The search goes through all levels below the window, so it reaches the controls inside
        // the panel row. Making them visible does not show the row itself while it is hidden.
        for (QWidget* child : window()->findChildren<QWidget*>()) {
            int t = tag(child);
            if (t >= 3315 && t <= 3320) child->setVisible(visible);
        }
    };
    const QString twoAM = localized(timeKey(kDefaultTimeIndex));
    if (title == localized(kFrequencyKeys[kDaily])) {
        setDayControlsVisible(false);
        moveTimeControls(kDaily);
        m_pTimeText->setText(twoAM);
    } else if (title == localized(kFrequencyKeys[kWeekly])) {
        setDayControlsVisible(true);
        moveTimeControls(kWeekly);
        m_pdaysText->setText(localized("FirstLaunch_Day_Sun_Text"));
        m_pTimeText->setText(twoAM);
    } else if (title == localized(kFrequencyKeys[kMonthly])) {
        setDayControlsVisible(true);
        moveTimeControls(kMonthly);
        m_pTimeText->setText(twoAM);
        // Index 0 is the first day of the month.
        m_pdaysText->setText(localized(monthDayKey(0)));
    }
}

void InstallSetupController::daySelection(const QString& title) {
    m_pdaysText->setText(title);
    m_pDaysView->hide();
}

void InstallSetupController::dateSelection(const QString& title) {
    m_pdaysText->setText(title);
    m_pDatesView->hide();
}

void InstallSetupController::timeSelection(const QString& title) {
    m_pTimeText->setText(title);
    m_pTimeView->hide();
}

// The position is compared in window coordinates, so each image's frame is mapped there first; the
// image's own position is relative to its area.
void InstallSetupController::mouseEntered(const QPoint& position) {
    for (QLabel* image : {m_pBackBtnImage, m_pNextBtnImage}) {
        QRect frame(image->mapTo(window(), QPoint(0, 0)), image->size());
        if (frame.contains(position)) setRoundImage(image, kRoundButtonHover);
    }
}

void InstallSetupController::mouseExited(const QPoint& position) {
    for (QLabel* image : {m_pBackBtnImage, m_pNextBtnImage}) {
        QRect frame(image->mapTo(window(), QPoint(0, 0)), image->size());
        // Both images are set again, so one that still contains the position keeps its hover form
        // and the other returns to normal.
        setRoundImage(image, frame.contains(position) ? kRoundButtonHover : kRoundButton);
    }
}

void InstallSetupController::mouseDown() {
    Console::log("Mouse clicked");
    closePanels();
}

void InstallSetupController::setRoundImage(QLabel* image, const char* name) {
    image->setPixmap(AppImages::pixmap(name));
    // A pixmap does not carry its file name, so the name is kept beside it as a property that
    // tells which form is shown.
    image->setProperty("imageName", QString::fromLatin1(name));
}

// Asks the xdg-user-dir tool first and reads user-dirs.dirs only when the tool is not installed.
// If the tool fails or gives no usable answer, the result is "Desktop" in the home folder. The
// folder need not exist, and the call can block for some seconds while the tool runs.
fs::path InstallSetupController::desktopFolder() {
    const char* homeVariable = std::getenv("HOME");
    fs::path home = homeVariable && *homeVariable ? fs::path(homeVariable) : fs::path(QDir::homePath().toStdString());
    QString program = QStandardPaths::findExecutable("xdg-user-dir");
    if (!program.isEmpty()) {
        QProcess process;
        process.start(program, {"DESKTOP"});
        // All three conditions are needed: finished within 3 seconds, not crashed, and exit code
        // 0.
        if (process.waitForFinished(3000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
            // The output ends with a line break, which trimmed removes before it becomes a path.
            fs::path answer = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().toStdString();
            // xdg-user-dir answers the home folder when no Desktop is configured.
            if (answer.is_absolute() && answer.lexically_normal() != home.lexically_normal()) return answer;
        } else {
            // Ends a tool that is still running after the time limit and waits briefly for it to
            // go; on one that has already exited, kill has no effect.
            process.kill();
            process.waitForFinished(1000);
        }
    } else if (auto configured = userDirsDesktop(home)) {
        return *configured;
    }
    return home / "Desktop";
}

fs::path InstallSetupController::desktopLinkPath() {
    fs::path app = AppPaths::applicationDir();
    // A path with a trailing slash has no file name, so its parent is used. stem also drops an
    // extension: "/opt/Harbor.app/" gives "Harbor", and the link is "Harbor.desktop".
    std::string name = (app.has_filename() ? app : app.parent_path()).stem().string();
    return desktopFolder() / (name + ".desktop");
}

bool InstallSetupController::isOurDesktopLink(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a symbolic link is never taken for a launcher of
    // this page, even if it points to one. A missing file gives false as well.
    if (!fs::is_regular_file(fs::symlink_status(path, ec))) return false;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the carriage return of a Windows line ending, as the marker is compared with the
        // whole line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == kDesktopLinkMarker) return true;
    }
    return false;
}

// Returns false with a reason in error, which may be null, as soon as a step fails. The checks
// come before the write, so a refused link leaves the Desktop as it was.
bool InstallSetupController::createDesktopLink(std::string* error) {
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    fs::path link = desktopLinkPath();
    std::error_code ec;
    // The folder is not created when it is missing.
    if (!fs::is_directory(link.parent_path(), ec)) return fail("no Desktop folder at " + link.parent_path().string());
    auto status = fs::symlink_status(link, ec);
    // A symbolic link with a missing target still exists for symlink_status, so it stops the write
    // too.
    if (!ec && fs::exists(status) && !isOurDesktopLink(link))
        return fail(link.string() + " already exists and is not a link of Strato Harbor; it was left as it is");

    const fs::path executable = LoginItems::applicationExecutable();
    const fs::path icon = AppPaths::resourcesDir() / "MAC_60-WITH-SHADE-1.png";
    std::ostringstream text;
    // Exec is built as a command first and then escaped as a desktop entry value; Icon is a plain
    // path and takes only the second step. The marker at the end lets a later call recognise the
    // file and replace it.
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=Strato Harbor\n"
         << "Exec=" << LoginItems::escapeDesktopValue(LoginItems::execCommand(executable, false)) << "\n"
         << "Icon=" << LoginItems::escapeDesktopValue(icon.string()) << "\n"
         << "Terminal=false\n"
         << kDesktopLinkMarker << "\n";
    // Desktops run only launchers that are executable.
    if (!writeFileAtomically(link, text.str(), 0755)) return fail("could not write " + link.string());
    return true;
}

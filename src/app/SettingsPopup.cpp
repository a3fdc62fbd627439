/*
 * Builds and runs the Preferences window: the backup schedule, some stored switches, the update
 * line and the password area of a protected drive. loadWindow makes the widgets on first demand,
 * the first showWindow fills them through awakeFromNib, and closing only hides them. Most edits
 * stay in the widgets until OK, which saves the configuration, changes the password if one was
 * typed, and then announces the results. The scheduling switch and the login item act at once.
 * Placement near the bottom edge depends on the window height, so a height change must be followed
 * by placing those views again.
 */
#include "app/SettingsPopup.h"

#include "app/AppText.h"
#include "app/KTRootWindowController.h"
#include "app/PreferenceDelegate.h"
#include "appcore/KTAutoUpdater.h"
#include "appcore/KTBackupManager.h"
#include "appcore/KTDevicePasswordChanger.h"
#include "appcore/KTUtilities.h"
#include "common/ApplicationSettings.h"
#include "common/ConfigSetting.h"
#include "common/KTDeviceSettings.h"
#include "host/ConfigurationManager.h"
#include "host/HostController.h"
#include "host/KTKeyStoreManager.h"
#include "platform/AlertPresenter.h"
#include "platform/Console.h"
#include "platform/MainThread.h"
#include "platform/PlatformException.h"
#include "utility/KTNotificationController.h"
#include "utility/Utilities.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <array>
#include <filesystem>

namespace {

// The one scheduling switch of the process (YES = scheduling on).
bool g_scheduling = false;

// Keys and stored names go together by index, and the same index is the entry's place in the
// frequency list. Reordering one array alone would save a different frequency from the one shown,
// and resetScheduleLists counts on Week being at index 1.
const std::array<const char*, 3> kFrequencyKeys = {
    "BackupSettings_Frequency_Day_Text", "BackupSettings_Frequency_Week_Text", "BackupSettings_Frequency_Month_Text"};
// The stored form of each frequency entry.
const std::array<const char*, 3> kFrequencyNames = {"Day", "Week", "Month"};
// Shares its indexes with kWeekdayNames and, once buildLists has run, with m_pDaysArray. That is
// how OK gets from a translated weekday back to its stored name: index 2 is Tuesday in each of
// them.
const std::array<const char*, 7> kWeekdayKeys = {"BackupSettings_Day_Sun_Text", "BackupSettings_Day_Mon_Text",
                                                 "BackupSettings_Day_Tue_Text", "BackupSettings_Day_Wed_Text",
                                                 "BackupSettings_Day_Thu_Text", "BackupSettings_Day_Fri_Text",
                                                 "BackupSettings_Day_Sat_Text"};
// The stored form of each weekday entry.
const std::array<const char*, 7> kWeekdayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};

// The schedule row has two label-and-list columns. Weekly and monthly use both: day label at 438
// and day list at 472, then time label at 577 and time list at 612. Daily hides the day pair and
// moves the time pair into the first column.
constexpr int kLabelWidth = 30;
constexpr int kLabelHeight = 17;
constexpr int kDayLabelX = 438;
constexpr int kTimeLabelX = 577;
constexpr int kDayListX = 472;
constexpr int kTimeListX = 612;

using AppText::text;

// A pop-up list's "add items": an entry already there moves to the end, so
// the list keeps one entry per text.
void addItemsWithTitles(QComboBox* list, const QStringList& titles) {
    for (const auto& title : titles) {
        int existing = list->findText(title, Qt::MatchExactly);
        // Adding a list's own titles again keeps their order: A, B, C becomes B, C, A, then C, A,
        // B, then A, B, C. The current entry can change on the way, so callers set the selection
        // after filling.
        if (existing >= 0) list->removeItem(existing);
        list->addItem(title);
    }
}

// Without an exact match the selection stays as it was and the caller learns it from the false
// answer, which some use to try a number instead of the text.
bool selectItemWithTitle(QComboBox* list, const QString& title) {
    int index = list->findText(title, Qt::MatchExactly);
    if (index < 0) return false;
    list->setCurrentIndex(index);
    return true;
}

// The leading number of a day-of-month text ("1st", "12th", "3e").
std::optional<int> leadingNumber(const QString& value) {
    // "12th" gives 1, then 1 * 10 + 2 = 12, and stops at the "t". Reading ends after three digits,
    // so the number cannot overflow, and a text that does not begin with a digit gives nothing.
    // The caller checks the range.
    int n = 0, digits = 0;
    for (QChar c : value) {
        if (!c.isDigit() || digits >= 3) break;
        n = n * 10 + c.digitValue();
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return n;
}

// These are the stored forms of a switch; awakeFromNib ticks a box only when it reads exactly
// "true" back.
std::string checkedText(const QCheckBox* box) { return box->checkState() == Qt::Checked ? "true" : "false"; }

}  // namespace

SettingsPopup::SettingsPopup(QWidget* mainWindow) : m_mainWindow(mainWindow) {
    m_installUpdate = [] { KTAutoUpdater::autoUpdater()->installUpdate(); };
}

SettingsPopup::~SettingsPopup() {
    // The observers capture this object, so they are removed before anything is torn down. The
    // window pointer is a QPointer: if the main window has already deleted the window it is null,
    // and the delete does nothing.
    KTNotificationController::removeObserver(this);
    delete m_window.data();
}

// One value for the whole process, shared by the windows opened one after the other. It follows
// the check box immediately, not only after OK.
bool SettingsPopup::isScheduling() { return g_scheduling; }
void SettingsPopup::setScheduling(bool on) { g_scheduling = on; }

// Creates the widgets but does not fill them: texts, list entries and observers arrive with the
// first showWindow.
QWidget* SettingsPopup::window() {
    if (!m_window) loadWindow();
    return m_window.data();
}

bool SettingsPopup::isWindowVisible() const { return m_window && m_window->isVisible(); }

void SettingsPopup::close() {
    // Gone with the main window: nothing is left to empty or hide.
    if (!m_window) return;
    // Typed passwords do not stay behind in a hidden window.
    for (QLineEdit* field : {m_pOldPassword, m_pNewPassword, m_pReEnterPassword})
        if (field) field->clear();
    // Hidden, not deleted, so the lists and boxes keep their state for the next showWindow, which
    // does not run awakeFromNib again. setLastSchedule can put a stored schedule back into them.
    if (m_window) m_window->hide();
}

void SettingsPopup::showWindow() {
    window();
    // Filling happens once per object. Until m_opened is set, setLastSchedule and
    // scheduleBackupViewWithFrequency leave the lists alone, because those have no entries yet.
    if (!m_opened) {
        m_opened = true;
        awakeFromNib();
    }
    placeOverMainWindow();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void SettingsPopup::placeOverMainWindow() {
    // The main window's middle while it is on the screen, else the screen's.
    QRect area;
    if (m_mainWindow && m_mainWindow->isVisible() && !m_mainWindow->isMinimized())
        area = m_mainWindow->frameGeometry();
    else if (QScreen* screen = m_mainWindow ? m_mainWindow->screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // With neither a visible main window nor a screen there is nothing to centre on, and the
    // window stays where it is.
    if (area.isEmpty()) return;
    // The top left corner is the middle less half the size: a 600 by 400 window around the point
    // (800, 500) goes to (500, 300).
    m_window->move(area.center() - QPoint(m_window->width() / 2, m_window->height() / 2));
}

// ---------------------------------------------------------------------------
// Building the window

void SettingsPopup::loadWindow() {
    // As a child of the main window it is deleted along with it, which is why m_window is checked
    // before use in close and isWindowVisible.
    m_window = new QWidget(m_mainWindow.data(), Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    m_window->setObjectName("SettingsPopup");
    // The main window may take the pop-up with it: then nothing the window
    // held may be touched by later news.
    connect(m_window.data(), &QObject::destroyed, this, [this] { KTNotificationController::removeObserver(this); });
    m_window->setFixedSize(kWindowWidth, kInitialHeight);
    m_pSettingsPopupView = new QWidget(m_window.data());
    m_pSettingsPopupView->setGeometry(0, 0, kWindowWidth, kInitialHeight);
    QWidget* view = m_pSettingsPopupView;
    // The tag is kept as a dynamic property, by which viewsWithTag finds the widget later. Groups
    // are shown and hidden as ranges of tags, so a new tagged widget must get a number that falls
    // into the ranges it belongs to and outside the others.
    auto tagged = [](QWidget* widget, int tag) {
        widget->setProperty("tag", tag);
        return widget;
    };

    // Schedule: the switch, then one row of frequency, day and time.
    m_pScheduleBackup = new QCheckBox(view);
    m_pScheduleBackup->setGeometry(20, 50, 660, 22);
    // Two lines where the culture's text is longer than the room before the
    // frequency list (French, Spanish), centred on the lists' row either way.
    m_pBackupMyCloudTEXT = new QLabel(view);
    m_pBackupMyCloudTEXT->setGeometry(40, 78, 256, 2 * kLabelHeight + 6);
    m_pBackupMyCloudTEXT->setWordWrap(true);
    m_pBackupMyCloudTEXT->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pBackupFrequency = new QComboBox(view);
    m_pBackupFrequency->setGeometry(300, 85, 130, 26);
    m_pTheTEXT = new QLabel(view);
    tagged(m_pTheTEXT, kTagDayLabel)->setGeometry(kDayLabelX, 90, kLabelWidth, kLabelHeight);
    m_pBackupWeeklyDay = new QComboBox(view);
    m_pBackupWeeklyDay->setGeometry(kDayListX, 85, 90, 26);
    m_pAtTEXT = new QLabel(view);
    tagged(m_pAtTEXT, kTagTimeLabel)->setGeometry(kTimeLabelX, 90, kLabelWidth, kLabelHeight);
    m_pBackupDayTime = new QComboBox(view);
    m_pBackupDayTime->setGeometry(kTimeListX, 85, 90, 26);

    m_pBandwidthButton = new QCheckBox(view);
    m_pBandwidthButton->setGeometry(20, 126, 660, 22);
    m_pInstallSoftwareUpdateTEXT = new QCheckBox(view);
    m_pInstallSoftwareUpdateTEXT->setGeometry(20, 152, 660, 22);
    m_pLoginItemButton = new QCheckBox(view);
    m_pLoginItemButton->setGeometry(20, 178, 660, 22);

    // Updates: either the "no updates" line or the update-now elements.
    m_pNoSoftwareUpdatetext = new QLabel(view);
    m_pNoSoftwareUpdatetext->setGeometry(22, 210, 660, 20);
    m_pUpdateIcon = new QLabel(view);
    tagged(m_pUpdateIcon, kTagUpdateIcon)->setGeometry(22, 208, 22, 22);
    m_pUpdateIcon->setPixmap(view->style()->standardIcon(QStyle::SP_BrowserReload).pixmap(18, 18));
    m_pUpdateNowTEXT = new QPushButton(view);
    tagged(m_pUpdateNowTEXT, kTagUpdateNow)->setGeometry(48, 205, 400, 28);
    m_pUpdateNowTEXT->setFlat(true);
    m_pUpdateNowTEXT->setStyleSheet("QPushButton { color: #1a5fb4; text-align: left; text-decoration: underline; }");

    // The password area of a protected drive.
    auto* separator = new QFrame(view);
    tagged(separator, kTagPasswordSeparator)->setGeometry(22, 244, 668, 2);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    auto* driveIcon = new QLabel(view);
    tagged(driveIcon, kTagDriveIcon)->setGeometry(22, 254, 24, 24);
    driveIcon->setPixmap(view->style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(22, 22));
    m_pLockModeIsEnabledTEXT = new QLabel(view);
    tagged(m_pLockModeIsEnabledTEXT, kTagLockModeText)->setGeometry(52, 250, 638, 32);
    m_pLockModeIsEnabledTEXT->setWordWrap(true);
    m_pChangePasswordCheckBox = new QCheckBox(view);
    tagged(m_pChangePasswordCheckBox, kTagChangePasswordCheck)->setGeometry(22, 286, 20, 20);
    m_pChangePasswordTEXT = new QLabel(view);
    tagged(m_pChangePasswordTEXT, kTagChangePasswordText)->setGeometry(44, 287, 500, 18);
    m_pOldPassword = new QLineEdit(view);
    tagged(m_pOldPassword, kTagOldPassword)->setGeometry(44, 314, 300, 24);
    m_pNewPassword = new QLineEdit(view);
    tagged(m_pNewPassword, kTagNewPassword)->setGeometry(44, 344, 300, 24);
    m_pReEnterPassword = new QLineEdit(view);
    tagged(m_pReEnterPassword, kTagReEnterPassword)->setGeometry(44, 374, 300, 24);
    for (QLineEdit* field : {m_pOldPassword, m_pNewPassword, m_pReEnterPassword}) {
        field->setEchoMode(QLineEdit::Password);
        field->hide();
    }
    m_pPasswordNoteBox = new QFrame(view);
    tagged(m_pPasswordNoteBox, kTagPasswordNoteBox);
    m_pPasswordNoteBox->setFrameShape(QFrame::StyledPanel);
    m_pPasswordRelatedTEXT = new QLabel(m_pPasswordNoteBox);
    m_pPasswordRelatedTEXT->setGeometry(10, 6, 642, 68);
    m_pPasswordRelatedTEXT->setWordWrap(true);
    m_pPasswordRelatedTEXT->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFrame(m_pPasswordNoteBox, 22, 85, 662, 80);
    // The whole password area starts hidden; checkLockMode decides during the first opening
    // whether the drive needs it.
    setTagsHidden(kTagPasswordNoteBox, kTagReEnterPassword, true);

    m_pCancelButton = new QPushButton(view);
    m_pOkButton = new QPushButton(view);
    m_pOkButton->setDefault(true);
    placeButtons();
    // Kept from the original window; it has no text and no action.
    m_pLaunchStratoharborTEXT = new QPushButton(view);
    m_pLaunchStratoharborTEXT->hide();

    // activated and clicked are sent for the user's actions only, not for setCurrentIndex or
    // setChecked. The filling and resetting code relies on this: it can change lists and boxes
    // without starting these handlers.
    connect(m_pBackupFrequency, &QComboBox::activated, this, [this] { timePeriodDropDownClicked(); });
    connect(m_pBackupWeeklyDay, &QComboBox::activated, this, [this] { dateOrDayDropDownClicked(); });
    connect(m_pBackupDayTime, &QComboBox::activated, this, [this] { timedropDownClicked(); });
    connect(m_pScheduleBackup, &QCheckBox::clicked, this, [this] { scheduleBackupCheckBoxSelected(); });
    connect(m_pBandwidthButton, &QCheckBox::clicked, this, [this] { bandwidthCheckBoxSelected(); });
    connect(m_pLoginItemButton, &QCheckBox::clicked, this, [this] { onStartupAtLogin(); });
    connect(m_pUpdateNowTEXT, &QPushButton::clicked, this, [this] { UpdateNowButtonClicked(); });
    connect(m_pChangePasswordCheckBox, &QCheckBox::clicked, this, [this] { changePasswordButtonClicked(); });
    connect(m_pOkButton, &QPushButton::clicked, this, [this] { oKButtonClicked(); });
    connect(m_pCancelButton, &QPushButton::clicked, this, [this] { cancelButtonClicked(); });
}

// Here y is the distance of the view's lower edge from the bottom of the window, while Qt counts
// from the top. In a view 400 high, y 22 with height 32 gives a top of 400 - 22 - 32 = 346. The
// result holds for the current height only.
void SettingsPopup::setFrame(QWidget* view, int x, int y, int width, int height) {
    view->setGeometry(x, m_pSettingsPopupView->height() - y - height, width, height);
}

// Window and content view change together, since setFrame measures from the content view's height.
// Widgets placed by setFrame keep their old top until they are placed again, so callers follow up
// with placeButtons and, where it shows, the note box.
void SettingsPopup::setWindowHeight(int height) {
    m_window->setFixedSize(kWindowWidth, height);
    m_pSettingsPopupView->setGeometry(0, 0, kWindowWidth, height);
    m_window->update();
}

void SettingsPopup::placeButtons() {
    setFrame(m_pCancelButton, 494, 22, 96, 32);
    setFrame(m_pOkButton, 594, 22, 96, 32);
}

QList<QWidget*> SettingsPopup::viewsWithTag(int tag) const {
    QList<QWidget*> found;
    if (!m_pSettingsPopupView) return found;
    for (QWidget* child : m_pSettingsPopupView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        bool ok = false;
        // A widget without a tag converts to 0 with ok false, so asking for tag 0 would not pick
        // up the untagged widgets.
        if (child->property("tag").toInt(&ok) == tag && ok) found.push_back(child);
    }
    return found;
}

// Both ends are included, and tags in the range that no widget carries are skipped without effect.
void SettingsPopup::setTagsHidden(int first, int last, bool hidden) {
    for (int tag = first; tag <= last; ++tag)
        for (QWidget* view : viewsWithTag(tag)) view->setHidden(hidden);
}

// ---------------------------------------------------------------------------
// The opening

void SettingsPopup::initializeAllStaticStrings() {
    try {
        m_window->setWindowTitle(text("Preference_Text"));
        m_pScheduleBackup->setText(text("BackupSettings_lblScheduleBackup_Text"));
        m_pBackupMyCloudTEXT->setText(text("BackupSettings_lblBackupFrequency_Text"));
        m_pTheTEXT->setText(text("BackupSettings_lblOn_Text"));
        m_pAtTEXT->setText(text("BackupSettings_lblAt_Text"));
        m_pBandwidthButton->setText(text("BackupSettings_lblYieldBandwidth_Text"));
        m_pInstallSoftwareUpdateTEXT->setText(text("BackupSettings_lblAutomaticUpdateInstall_Text"));
        m_pLoginItemButton->setText(text("BackupSettings_lblLaunchAtStartup_Text"));
        m_pUpdateNowTEXT->setText(text("BackupSettings_lblUpdateUpdateNow_Text"));
        m_pOkButton->setText(text("GmailSetting_btnOkBackupData_Text"));
        m_pCancelButton->setText(text("GmailSetting_lblCancelBackupDataType_Text"));
        m_pOldPassword->setPlaceholderText(text("BackupSettings_txtCurrPassword_Hint"));
        m_pNewPassword->setPlaceholderText(text("BackupSettings_txtPassword_Hint"));
        m_pReEnterPassword->setPlaceholderText(text("DeviceViewer_txtRePassword_Hint"));
        m_pChangePasswordTEXT->setText(text("BackupSettings_lblChangePassword_Text"));
        // Without a current drive the protection text stays empty; the password area is not shown
        // then either.
        if (auto device = HostController::sharedInstance()->currentDevice()) {
            // The volume name is the last component of the mount point.
            std::string mountPoint = device->mountPoint().value_or(std::string());
            while (mountPoint.size() > 1 && mountPoint.back() == '/') mountPoint.pop_back();
            // A path ending in a slash has an empty filename, so "/media/usb/" is first cut to
            // "/media/usb", which gives "usb". The size check above keeps a lone "/" from being
            // emptied.
            QString volume = QString::fromStdString(std::filesystem::path(mountPoint).filename().string());
            m_pLockModeIsEnabledTEXT->setText(
                text("BackupSettings_lblDataProtection_Text_Changed").replace("{0}", volume));
        }
        // The note's paragraph break is a line break here.
        m_pPasswordRelatedTEXT->setText(QString("%1 \n%2 %3")
                                            .arg(text("BackupSettings_lblNote_Text"),
                                                 text("BackupSettings_lblImportant_Text"),
                                                 text("BackupSettings_lblImportant_Text_2")));
    } catch (const PlatformException&) {
        // The texts set so far stay.
    }
}

void SettingsPopup::buildLists() {
    m_pTimePeriodArray.clear();
    for (const char* key : kFrequencyKeys) m_pTimePeriodArray << text(key);
    m_pDaysArray.clear();
    for (const char* key : kWeekdayKeys) m_pDaysArray << text(key);
    m_pDatesArray.clear();
    // Ending at 28 leaves only days that occur in every month. The entry for day n sits at index n
    // - 1, which the monthly selection by number relies on.
    for (int day = 1; day <= 28; ++day) m_pDatesArray << text("BackupSettings_Day_" + std::to_string(day) + "_Text");
    m_pTimeArray.clear();
    for (int i = 0; i < 24; ++i) {
        // Builds the 12-hour key: 0 gives "0:00AM_Text", 11 gives "11:00AM_Text", 12 gives
        // "12:00PM_Text" and 13 gives "1:00PM_Text". The entries start at midnight, so an entry's
        // index is its hour.
        const int hour12 = i % 12 == 0 ? (i == 0 ? 0 : 12) : i % 12;
        m_pTimeArray << text(std::to_string(hour12) + ":00" + (i < 12 ? "AM" : "PM") + "_Text");
    }
}

// Translates stored frequency and weekday names for display. A value that is no such name, for
// example a day of the month, a time or an empty string, comes back unchanged.
QString SettingsPopup::setTheMultilingualText(const std::string& value) const {
    for (std::size_t i = 0; i < kFrequencyNames.size(); ++i)
        if (value == kFrequencyNames[i]) return text(kFrequencyKeys[i]);
    for (std::size_t i = 0; i < kWeekdayNames.size(); ++i)
        if (value == kWeekdayNames[i]) return text(kWeekdayKeys[i]);
    return QString::fromStdString(value);
}

// Runs once, on the first opening, and expects the stored schedule in the three chosen members.
// The order matters: the arrays are built before the lists are filled, the lists before their
// selection, and the schedule row is laid out while the window still has its initial height,
// before checkLockMode resizes it. The observers come last, when there is something for them to
// update.
void SettingsPopup::awakeFromNib() {
    // 1. Texts and lists.
    m_pWindowSize = "small";
    initializeAllStaticStrings();
    buildLists();

    // 2.-3. The switch and the check boxes.
    g_scheduling = !(m_pBackupFrequencyChosen.empty() && m_pBackupDayChosen.empty() && m_pBackupDayTimeChosen.empty());
    m_pLoginItemButton->setChecked(Utilities::isAppSetToRunAtLogon());
    m_pScheduleBackup->setChecked(g_scheduling);
    for (QComboBox* list : {m_pBackupFrequency, m_pBackupWeeklyDay, m_pBackupDayTime}) list->setEnabled(g_scheduling);

    // 4.-5. The lists and their selections.
    addItemsWithTitles(m_pBackupFrequency, m_pTimePeriodArray);
    addItemsWithTitles(m_pBackupWeeklyDay, m_pDaysArray);
    addItemsWithTitles(m_pBackupDayTime, m_pTimeArray);
    if (!g_scheduling) {
        resetScheduleLists();
    } else {
        // From here on the members hold displayed texts instead of stored names, as the lists and
        // setBackupSchuduleView compare by displayed text.
        m_pBackupFrequencyChosen = setTheMultilingualText(m_pBackupFrequencyChosen).toStdString();
        m_pBackupDayChosen = setTheMultilingualText(m_pBackupDayChosen).toStdString();
        m_pBackupDayTimeChosen = setTheMultilingualText(m_pBackupDayTimeChosen).toStdString();
        selectItemWithTitle(m_pBackupFrequency, QString::fromStdString(m_pBackupFrequencyChosen));
        selectItemWithTitle(m_pBackupWeeklyDay, QString::fromStdString(m_pBackupDayChosen));
        const QString time = QString::fromStdString(m_pBackupDayTimeChosen);
        // The hour can serve as the index because the list starts at midnight: hour 14 selects the
        // fifteenth entry, 2:00PM. An hour outside the list leaves the selection unchanged.
        if (!selectItemWithTitle(m_pBackupDayTime, time)) {
            // A time stored under another culture's texts: its hour.
            if (auto hour = KTUtilities::scheduledHour(m_pBackupDayTimeChosen))
                if (*hour >= 0 && *hour < m_pBackupDayTime->count()) m_pBackupDayTime->setCurrentIndex(*hour);
        }
    }

    // 6. Layout for the frequency.
    setBackupSchuduleView(QString::fromStdString(m_pBackupFrequencyChosen));

    // 7. Updates.
    checkSoftwareUpdates();

    // 8. The password area: only while the main window shows the backup
    // page of a protected drive and no backup runs.
    auto device = HostController::sharedInstance()->currentDevice();
    // A false mode() marks a protected drive, here as in deviceChanged. Either answer gives the
    // window a new height and places the buttons for it.
    checkLockMode(KTRootWindowController::sharedWindowController()->showingBackupWindow() &&
                  !KTBackupManager::sharedManager()->backInPrgress() && device && !device->mode());

    // 9. Look.
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Window, QColor(237, 237, 237));
    m_window->setPalette(palette);
    m_window->setAutoFillBackground(true);

    // 10. The stored switches.
    m_pInstallSoftwareUpdateTEXT->setChecked(KTUtilities::applicationConfigValue("appUpdate.checkUpdate") ==
                                             std::optional<std::string>("true"));
    m_pBandwidthButton->setChecked(KTUtilities::applicationConfigValue("backup.politeness") ==
                                   std::optional<std::string>("true"));
    // Holds the box's state at opening, not whether it changed; oKButtonClicked compares the box
    // with it to find out.
    m_isPolitenessChanged = m_pBandwidthButton->isChecked();

    // 11. Observers.
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& n) { AppUpdateAvailable(n); }, kApplicationUpdateFound);
    // The observers also stay registered while the window is hidden, so a later showing already
    // reflects a drive change or a found update that came in between.
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& n) { deviceChanged(n); }, kDeviceChangeNotification);
    KTNotificationController::registerObserver(
        this, [this](const KTNotification& n) { didDeviceRemoved(n); }, kDeviceRemovedNotification);
}

// Expects lists freshly filled in array order, where these indexes mean Week, Sunday and 2:00AM.
// With dates in the day list, index 0 would be the first of the month instead.
void SettingsPopup::resetScheduleLists() {
    m_pBackupFrequency->setCurrentIndex(1);  // Week
    m_pBackupWeeklyDay->setCurrentIndex(0);  // the first weekday
    m_pBackupDayTime->setCurrentIndex(2);    // the third time
}

void SettingsPopup::setLastSchedule(const std::string& frequency, const std::string& weeklyDay,
                                    const std::string& dayTime) {
    // loadWindow makes the three fields together, so testing one of them is enough to know whether
    // the window has been built.
    if (m_pOldPassword) {
        m_pOldPassword->clear();
        m_pNewPassword->clear();
        m_pReEnterPassword->clear();
    }
    // Kept even before the first opening: setBackupSchuduleView selects the day from this member
    // when it refills the day list.
    m_pDateOrDay = setTheMultilingualText(weeklyDay);
    if (!m_opened) return;
    // The time is passed as it is, since OK stores it as the list's own text and not as a fixed
    // name.
    applyLastSchedule(setTheMultilingualText(frequency), m_pDateOrDay, QString::fromStdString(dayTime));
}

void SettingsPopup::applyLastSchedule(const QString& frequency, const QString& weeklyDay, const QString& dayTime) {
    // Three empty values mean that no schedule is set, which is also what OK stores while
    // scheduling is off.
    if (frequency.isEmpty() && weeklyDay.isEmpty() && dayTime.isEmpty()) {
        m_pScheduleBackup->setChecked(false);
        addItemsWithTitles(m_pBackupFrequency, m_pTimePeriodArray);
        addItemsWithTitles(m_pBackupWeeklyDay, m_pDaysArray);
        addItemsWithTitles(m_pBackupDayTime, m_pTimeArray);
        resetScheduleLists();
        for (QComboBox* list : {m_pBackupFrequency, m_pBackupWeeklyDay, m_pBackupDayTime}) list->setEnabled(false);
        return;
    }
    m_pScheduleBackup->setChecked(true);
    // The day is looked up in whatever the day list holds at this moment, weekdays or dates.
    // Without a match the selection stays, and setBackupSchuduleView can select the day once it
    // has loaded the fitting list.
    selectItemWithTitle(m_pBackupFrequency, frequency);
    selectItemWithTitle(m_pBackupWeeklyDay, weeklyDay);
    selectItemWithTitle(m_pBackupDayTime, dayTime);
}

void SettingsPopup::scheduleBackupViewWithFrequency(const std::string& frequency) {
    if (!m_opened) return;
    setBackupSchuduleView(QString::fromStdString(frequency));
}

// Arranges the schedule row for a frequency given as its displayed text. Daily shows the time
// alone; weekly and monthly also refill the day list and select m_pDateOrDay in it. A text that is
// none of the three changes nothing.
void SettingsPopup::setBackupSchuduleView(const QString& frequency) {
    // Each size word keeps its label offset measured from the bottom of the
    // window height it goes with; converted with that height every pair gives
    // the row of the lists, which stays at the same distance from the top.
    int labelY = 239, referenceHeight = kInitialHeight;
    if (m_pWindowSize == "Large") {
        labelY = 368;
        referenceHeight = kProtectedHeight;
    } else if (m_pWindowSize == "Larger") {
        labelY = 468;
        referenceHeight = kSectionOpenHeight;
    }
    // The same conversion as in setFrame, but with the height the offset was measured in. The
    // offsets 368 and 468 are 129 and 229 above 239, so the row stays in place only while the
    // matching heights exceed the initial one by these amounts.
    const int labelTop = referenceHeight - labelY - kLabelHeight;
    auto placeLabel = [&](QLabel* label, int x) { label->setGeometry(x, labelTop, kLabelWidth, kLabelHeight); };

    if (frequency == text(kFrequencyKeys[0])) {
        Console::log("backup starts Daily");
        m_pBackupWeeklyDay->hide();
        m_pTheTEXT->hide();
        placeLabel(m_pAtTEXT, kDayLabelX);
        QRect time = m_pBackupDayTime->geometry();
        // The hidden day list still has its geometry, so the time list can take over its x
        // position.
        time.moveLeft(m_pBackupWeeklyDay->geometry().x());
        m_pBackupDayTime->setGeometry(time);
        return;
    }
    const bool weekly = frequency == text(kFrequencyKeys[1]);
    const bool monthly = frequency == text(kFrequencyKeys[2]);
    if (!weekly && !monthly) return;
    Console::log(weekly ? "backup starts Weekly" : "backup starts Monthly");
    m_pBackupWeeklyDay->show();
    // Emptied first because addItemsWithTitles only appends: otherwise weekdays and days of the
    // month would end up in one list.
    m_pBackupWeeklyDay->clear();
    addItemsWithTitles(m_pBackupWeeklyDay, weekly ? m_pDaysArray : m_pDatesArray);
    // After the refill the first entry is current, and it stays so if nothing matches. For a month
    // the number is tried next: "3e" gives 3 and selects index 2, the third day. The range check
    // keeps out numbers such as 31 that the list does not have.
    if (!selectItemWithTitle(m_pBackupWeeklyDay, m_pDateOrDay) && monthly) {
        // A day of the month stored under another culture's texts: its number.
        if (auto day = leadingNumber(m_pDateOrDay))
            if (*day >= 1 && *day <= m_pBackupWeeklyDay->count()) m_pBackupWeeklyDay->setCurrentIndex(*day - 1);
    }
    m_pTheTEXT->show();
    placeLabel(m_pTheTEXT, kDayLabelX);
    placeLabel(m_pAtTEXT, kTimeLabelX);
    // The time list supplies the row's y and size for both lists; only their x positions differ,
    // so a switch back from the daily layout restores both columns.
    QRect time = m_pBackupDayTime->geometry();
    m_pBackupWeeklyDay->setGeometry(kDayListX, time.y(), time.width(), time.height());
    m_pBackupDayTime->setGeometry(kTimeListX, time.y(), time.width(), time.height());
}

// ---------------------------------------------------------------------------
// Actions

void SettingsPopup::timePeriodDropDownClicked() { setBackupSchuduleView(m_pBackupFrequency->currentText()); }

// Keeps the displayed text of the user's choice. OK does not read this member or its time
// counterpart but takes the selections from the lists themselves.
void SettingsPopup::dateOrDayDropDownClicked() {
    m_pBackupDayChosen = m_pBackupWeeklyDay->currentText().toStdString();
    Console::log(m_pBackupDayChosen);
}

void SettingsPopup::timedropDownClicked() {
    m_pBackupDayTimeChosen = m_pBackupDayTime->currentText().toStdString();
    Console::log(m_pBackupDayTimeChosen);
}

// Switches scheduling on or off at once, without waiting for OK. Switching on only enables the
// lists; switching off also puts the row back to the weekly layout with its default selections,
// greyed out.
void SettingsPopup::scheduleBackupCheckBoxSelected() {
    const Qt::CheckState state = m_pScheduleBackup->checkState();
    if (state == Qt::Checked) {
        g_scheduling = true;
        for (QComboBox* list : {m_pBackupFrequency, m_pBackupWeeklyDay, m_pBackupDayTime}) list->setEnabled(true);
    } else if (state == Qt::Unchecked) {
        g_scheduling = false;
        m_pBackupWeeklyDay->show();
        m_pTheTEXT->show();
        const QRect at = m_pAtTEXT->geometry();
        m_pAtTEXT->setGeometry(kTimeLabelX, at.y(), at.width(), at.height());
        // The day list may hold days of the month from a monthly schedule; without emptying it the
        // weekdays would be added behind them and index 0 would not be Sunday.
        m_pBackupWeeklyDay->clear();
        addItemsWithTitles(m_pBackupFrequency, m_pTimePeriodArray);
        addItemsWithTitles(m_pBackupWeeklyDay, m_pDaysArray);
        addItemsWithTitles(m_pBackupDayTime, m_pTimeArray);
        resetScheduleLists();
        for (QComboBox* list : {m_pBackupFrequency, m_pBackupWeeklyDay, m_pBackupDayTime}) list->setEnabled(false);
        // Undoes the daily layout, in which the time list stood in the day list's place. Just the
        // x positions are reset, as the row itself does not move.
        QRect day = m_pBackupWeeklyDay->geometry();
        day.moveLeft(kDayListX);
        m_pBackupWeeklyDay->setGeometry(day);
        QRect time = m_pBackupDayTime->geometry();
        time.moveLeft(kTimeListX);
        m_pBackupDayTime->setGeometry(time);
    }
}

// The click has no effect of its own: OK reads the box, stores its state and announces a change.
void SettingsPopup::bandwidthCheckBoxSelected() {}

// Takes effect with the click. Neither OK nor Cancel touches the login item, so cancelling the
// window does not take the change back.
void SettingsPopup::onStartupAtLogin() {
    Utilities::addApplicationToLoginItems(m_pLoginItemButton->checkState() == Qt::Checked);
}

void SettingsPopup::UpdateNowButtonClicked() {
    // The text changes before the update is started, so the notice is set whatever the update
    // action does next. The action is skipped when none is set.
    for (QWidget* view : viewsWithTag(kTagUpdateNow)) {
        if (auto* button = qobject_cast<QAbstractButton*>(view))
            button->setText(text("BackupSettings_StartUpdateShortly_Text"));
        if (auto* label = qobject_cast<QLabel*>(view)) label->setText(text("BackupSettings_StartUpdateShortly_Text"));
    }
    if (m_installUpdate) m_installUpdate();
}

void SettingsPopup::cancelButtonClicked() { close(); }

void SettingsPopup::oKButtonClicked() {
    // The pause before the politeness notice runs the event loop: a second
    // OK (or a new Preferences window replacing this one) may come in then.
    if (m_okRunning) return;
    m_okRunning = true;
    QPointer<SettingsPopup> self(this);
    // Clears the running flag on each way out of this method, including the early returns. It goes
    // through the QPointer because the popup may have been deleted by then, and writing the flag
    // would touch freed memory.
    struct Done {
        QPointer<SettingsPopup>& popup;
        ~Done() {
            if (popup) popup->m_okRunning = false;
        }
    } done{self};
    // 1. The selections.
    const int frequencyIndex = m_pTimePeriodArray.indexOf(m_pBackupFrequency->currentText());
    const QString day = m_pBackupWeeklyDay->currentText();
    const QString time = m_pBackupDayTime->currentText();

    // 2.-3. Into the application configuration.
    ConfigurationManager manager;
    // Nothing to write into when the configuration cannot be read (already
    // reported by the configuration manager).
    auto configuration = manager.getApplicationConfiguration();
    if (configuration) {
        auto put = [&](const char* key, const std::string& value) {
            configuration->settings()[key] = ConfigSetting("string", value);
        };
        put("appUpdate.checkUpdate", checkedText(m_pInstallSoftwareUpdateTEXT));
        put("backup.politeness", checkedText(m_pBandwidthButton));
        std::string frequency, weeklyDay, dayTime;
        // With scheduling off the three values are stored empty, which the next opening reads as
        // no schedule.
        if (g_scheduling) {
            if (frequencyIndex >= 0) frequency = kFrequencyNames[static_cast<std::size_t>(frequencyIndex)];
            // A weekday is stored by its fixed name, so the third entry becomes "Tuesday" in
            // whatever language it is shown. A day of the month is not in the weekday array and is
            // stored as displayed, for instance "12th"; leadingNumber later recovers its number
            // under another language.
            const int weekday = m_pDaysArray.indexOf(day);
            weeklyDay = weekday >= 0 ? kWeekdayNames[static_cast<std::size_t>(weekday)] : day.toStdString();
            dayTime = time.toStdString();
        }
        put("backup.backupFrequency", frequency);
        put("backup.weeklyBackupDay", weeklyDay);
        put("backup.dayTime", dayTime);
        // Saved before the password is tried, so a rejected password keeps the window open with
        // the other settings already stored.
        manager.setApplicationConfiguration(*configuration);
    }

    // 4. The password change, when one was typed.
    if (m_bDeviceLockMode && (!m_pOldPassword->text().isEmpty() || !m_pNewPassword->text().isEmpty() ||
                              !m_pReEnterPassword->text().isEmpty())) {
        // On failure the window stays open with the typed passwords in place, and neither the
        // politeness notice nor the delegate call happens.
        if (!changeDevicePassword()) return;
    }

    // 5. A changed politeness, once the loop has had a moment.
    const bool politeness = m_pBandwidthButton->checkState() == Qt::Checked;
    if (politeness != m_isPolitenessChanged) {
        MainThread::instance().runFor(m_politenessDelay);
        // This object can be deleted while the pause runs the event loop, so no member may be used
        // before this check. The local configuration and politeness values are unaffected by that.
        if (!self) return;
        NotificationInfo::Dictionary info;
        // Carries the configuration that was just saved, or a null one if it could not be read, so
        // a receiver has to allow for both.
        info.emplace("APP_SETTINGS", NotificationInfo(configuration));
        info.emplace("POLITENESS", NotificationInfo(politeness));
        KTNotificationController::postServiceNotification(kPolitenessSettingsUpdateNotification, this,
                                                          NotificationInfo(std::move(info)));
    }

    // 6.-7.
    if (m_pDelegate) m_pDelegate->preference(this, NotificationInfo(g_scheduling));
    close();
}

// ---------------------------------------------------------------------------
// Updates

void SettingsPopup::checkSoftwareUpdates() {
    // The "no updates" line and the update-now elements exclude each other: showing one always
    // hides the other. With no update found, the line also tells a failed check from one that
    // found nothing.
    if (m_iNumberOfUpdates != 0) {
        m_pNoSoftwareUpdatetext->hide();
        setTagsHidden(kTagUpdateIcon, kTagUpdateNow, false);
        Console::log("Software Updates are availble");
    } else {
        m_pNoSoftwareUpdatetext->setText(
            text(m_updateCheckFailed ? "AboutForm_lblUpdateCheckFailed_Text" : "AboutForm_lblNoUpdates_Text"));
        m_pNoSoftwareUpdatetext->show();
        setTagsHidden(kTagUpdateIcon, kTagUpdateNow, true);
    }
}

void SettingsPopup::AppUpdateAvailable(const KTNotification&) {
    // Stands for "at least one": checkSoftwareUpdates only tests the number against zero.
    m_iNumberOfUpdates = 1;
    checkSoftwareUpdates();
}

// ---------------------------------------------------------------------------
// Drives

void SettingsPopup::deviceChanged(const KTNotification& notification) {
    Console::log("Device got changed");
    // A notification that carries no drive gives null here, which is treated like an unprotected
    // drive and hides the password area.
    auto device = notification.info().object<KTDeviceSettings>();
    // OK runs the change for the drive whose area is shown, not for the
    // drive the window was opened with: typed passwords are never dropped.
    m_bDeviceLockMode = device && !device->mode();
    checkLockMode(m_bDeviceLockMode);
}

void SettingsPopup::didDeviceRemoved(const KTNotification& notification) {
    // The notification names the removed drive by its BSD name. The window closes only if that is
    // the current drive; a removal without a name, or with no current drive, is ignored.
    auto removed = notification.info().text();
    auto current = HostController::sharedInstance()->currentDevice();
    if (removed && current && current->bSDName() == *removed) close();
}

// ---------------------------------------------------------------------------
// The password area

void SettingsPopup::checkLockMode(bool show) {
    // Fits the window to a protected or an unprotected drive. In both cases the height is set
    // first, because placeButtons measures from the bottom of the new height. For a protected
    // drive the change section starts folded in, with its box unticked.
    if (show) {
        setWindowHeight(kProtectedHeight);
        setTagsHidden(kTagPasswordNoteBox, kTagDriveIcon, false);
        m_pPasswordRelatedTEXT->show();
        placeButtons();
        m_pWindowSize = "Large";
        closeChangePasswordSection();
    } else {
        setWindowHeight(kUnprotectedHeight);
        setTagsHidden(kTagPasswordNoteBox, kTagOldPassword, true);
        m_pPasswordRelatedTEXT->hide();
        placeButtons();
        m_pWindowSize = "Large";
    }
}

void SettingsPopup::changePasswordButtonClicked() {
    // The box has already switched when clicked arrives, so its state is the one the user wants
    // now.
    if (m_pChangePasswordCheckBox->checkState() != Qt::Checked) {
        closeChangePasswordSection();
        return;
    }
    setWindowHeight(kSectionOpenHeight);
    setTagsHidden(kTagOldPassword, kTagReEnterPassword, false);
    // Same distance from the bottom as before, but in a taller window: the note moves down with
    // the lower edge and makes room for the three fields, which are placed from the top.
    setFrame(m_pPasswordNoteBox, 22, 85, 662, 80);
    placeButtons();
    m_pWindowSize = "Larger";
    m_pOldPassword->setFocus();
}

// Folds the fields in, both for an unticked box and when checkLockMode shows the area afresh. The
// fields are hidden, not emptied; oKButtonClicked goes by their text, and close() is what clears
// it.
void SettingsPopup::closeChangePasswordSection() {
    setWindowHeight(kProtectedHeight);
    setTagsHidden(kTagOldPassword, kTagReEnterPassword, true);
    setFrame(m_pPasswordNoteBox, 22, 85, 662, 80);
    // setChecked does not send clicked, so unticking the box here does not call
    // changePasswordButtonClicked again.
    for (QWidget* view : viewsWithTag(kTagChangePasswordCheck))
        if (auto* box = qobject_cast<QAbstractButton*>(view)) box->setChecked(false);
    placeButtons();
    m_pWindowSize = "Large";
}

// Takes the key of a text, not the message itself. The pressed button is not evaluated: OK and
// Cancel both just dismiss the alert, and the caller reports failure either way.
void SettingsPopup::showPasswordAlert(const std::string& errorKey) {
    AlertRequest request;
    request.iconName = "MAC_60-WITH-SHADE-1.png";
    request.messageText = text("Stratoharbor\u2122Software").toStdString();
    request.informativeText = text(errorKey).toStdString();
    request.buttons = {text("GmailSetting_btnOkBackupData_Text").toStdString(),
                       text("GmailSetting_lblCancelBackupDataType_Text").toStdString()};
    AlertPresenter::instance().runModal(request);
}

// Answers true only when the password was really changed; oKButtonClicked goes on only then. Works
// on the current drive of the host controller, and a missing drive gives false without an alert.
bool SettingsPopup::changeDevicePassword() {
    try {
        auto device = HostController::sharedInstance()->currentDevice();
        if (!device) return false;
        const std::string mountPoint = device->mountPoint().value_or(std::string());
        const std::string current = m_pOldPassword->text().toStdString();
        const std::string next = m_pNewPassword->text().toStdString();
        // The current password is checked before the two new entries are compared, so a user with
        // both mistakes hears about the current password first and nothing has been changed yet.
        if (!KTKeyStoreManager::sharedInstance()->isUserAuthenticatedDevice(mountPoint, current)) {
            showPasswordAlert("BackupSettings_Invalid_CurrentPassword");
            return false;
        }
        if (next != m_pReEnterPassword->text().toStdString()) {
            showPasswordAlert("Error_312");
            return false;
        }
        // Re-wraps the key store and the services' credentials, then hands
        // the new password to the host controller.
        auto result = KTDevicePasswordChanger::changeDevicePassword(device, current, next);
        // Each refusal the user can act on has its own message, while unreadable services and
        // failed writes share one. NoDevice stays silent, like the missing drive above.
        switch (result.status) {
            case KTDevicePasswordChanger::Status::Changed:
                return true;
            case KTDevicePasswordChanger::Status::NoDevice:
                return false;
            case KTDevicePasswordChanger::Status::WrongCurrentPassword:
                showPasswordAlert("BackupSettings_Invalid_CurrentPassword");
                return false;
            case KTDevicePasswordChanger::Status::EmptyNewPassword:
                showPasswordAlert("BackupSettings_NewPasswordEmpty");
                return false;
            case KTDevicePasswordChanger::Status::BackupRunning:
                showPasswordAlert("BackupSettings_PasswordChangeDuringBackup");
                return false;
            case KTDevicePasswordChanger::Status::ServiceNotReadable:
            case KTDevicePasswordChanger::Status::WriteFailed:
                showPasswordAlert("BackupSettings_PasswordChangeFailed");
                return false;
        }
        return false;
    } catch (const PlatformException&) {
        // A platform error counts as a failed change without an alert; the window stays open for
        // another attempt.
        return false;
    }
}

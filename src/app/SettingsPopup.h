#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class KTNotification;
class PreferenceDelegate;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The Preferences window: the backup schedule (on or off, frequency, weekday
// or day of the month, time of day), bandwidth politeness, automatic update
// installation, start at login, "update now" when an update is available,
// and, for a password-protected drive, the change of the device password.
//
// The opener hands in the stored values, then calls showWindow(), which
// builds the window and fills it. OK writes the values into the application
// configuration, runs a password change when one was typed, announces a
// changed politeness ("POLITENESS_SETTINGS_UPDATE") and tells the delegate
// whether scheduling is on. Cancel closes without writing; the login check
// box acts at once.
//
// Elements are placed as on the original 712-point wide window: positions
// given from the bottom of the window are converted when set, and elements
// keep their distance from the top when the window changes height. Elements
// that the window finds by number carry it as the "tag" property.
//
// Main thread only.
class SettingsPopup : public QObject {
    Q_OBJECT
public:
    // Tags of the direct subviews of the settings view.
    enum Tag {
        kTagDayLabel = 5001,
        kTagTimeLabel = 5002,
        kTagUpdateIcon = 5003,
        kTagUpdateNow = 5004,
        kTagPasswordNoteBox = 5005,
        kTagPasswordSeparator = 5006,
        kTagChangePasswordCheck = 5007,
        kTagLockModeText = 5008,
        kTagChangePasswordText = 5009,
        kTagDriveIcon = 5010,
        kTagOldPassword = 5011,
        kTagNewPassword = 5012,
        kTagReEnterPassword = 5013,
    };
    static constexpr int kWindowWidth = 712;
    // The height the window is built with, before the password area is laid out.
    static constexpr int kInitialHeight = 346;
    static constexpr int kUnprotectedHeight = 324;
    static constexpr int kProtectedHeight = 475;
    static constexpr int kSectionOpenHeight = 575;

    // A pop-up of the given main window: over its middle, and above it in
    // the window manager's stack. Without one it stands alone, in the middle
    // of the screen.
    explicit SettingsPopup(QWidget* mainWindow = nullptr);
    ~SettingsPopup() override;

    // --- handed in by the opener before showWindow -----------------------
    PreferenceDelegate* delegate() const { return m_pDelegate; }
    void setDelegate(PreferenceDelegate* delegate) { m_pDelegate = delegate; }
    int numberOfUpdates() const { return m_iNumberOfUpdates; }
    void setNumberOfUpdates(int count) { m_iNumberOfUpdates = count; }
    // Without updates, the line says that the last check failed instead of
    // that there are none.
    void setUpdateCheckFailed(bool failed) { m_updateCheckFailed = failed; }
    bool deviceLockMode() const { return m_bDeviceLockMode; }
    void setDeviceLockMode(bool locked) { m_bDeviceLockMode = locked; }
    const std::string& backupFrequencyChosen() const { return m_pBackupFrequencyChosen; }
    void setBackupFrequencyChosen(std::string value) { m_pBackupFrequencyChosen = std::move(value); }
    const std::string& backupDayChosen() const { return m_pBackupDayChosen; }
    void setBackupDayChosen(std::string value) { m_pBackupDayChosen = std::move(value); }
    const std::string& backupDayTimeChosen() const { return m_pBackupDayTimeChosen; }
    void setBackupDayTimeChosen(std::string value) { m_pBackupDayTimeChosen = std::move(value); }

    // Empties the password fields, remembers the weekday value's display
    // text and sets the schedule controls (only the remembering before the
    // window is built).
    void setLastSchedule(const std::string& frequency, const std::string& weeklyDay, const std::string& dayTime);
    // The schedule layout for a frequency text (nothing before the window is built).
    void scheduleBackupViewWithFrequency(const std::string& frequency);

    // Builds the window on first use, fills it (the opening) and shows it.
    void showWindow();
    // Puts the window over the middle of the main window (or the screen).
    void placeOverMainWindow();
    // The window, built on first use (without the opening).
    QWidget* window();
    bool isWindowVisible() const;
    void close();

    // --- the process-wide scheduling switch ------------------------------
    static bool isScheduling();
    static void setScheduling(bool on);

    // --- actions (wired to the elements; public so tests can drive them) -
    void timePeriodDropDownClicked();
    void dateOrDayDropDownClicked();
    void timedropDownClicked();
    void scheduleBackupCheckBoxSelected();
    void bandwidthCheckBoxSelected();
    void onStartupAtLogin();
    void UpdateNowButtonClicked();
    void changePasswordButtonClicked();
    void oKButtonClicked();
    void cancelButtonClicked();

    // --- password area ----------------------------------------------------
    void checkLockMode(bool show);
    void closeChangePasswordSection();
    // YES when the password was changed.
    bool changeDevicePassword();

    // --- update section ---------------------------------------------------
    void checkSoftwareUpdates();

    // --- the outlets -----------------------------------------------------
    QWidget* settingsPopupView() const { return m_pSettingsPopupView; }
    QCheckBox* scheduleBackup() const { return m_pScheduleBackup; }
    QComboBox* backupFrequency() const { return m_pBackupFrequency; }
    QComboBox* backupWeeklyDay() const { return m_pBackupWeeklyDay; }
    QComboBox* backupDayTime() const { return m_pBackupDayTime; }
    QCheckBox* bandwidthButton() const { return m_pBandwidthButton; }
    QCheckBox* installSoftwareUpdateTEXT() const { return m_pInstallSoftwareUpdateTEXT; }
    QCheckBox* loginItemButton() const { return m_pLoginItemButton; }
    QPushButton* okButton() const { return m_pOkButton; }
    QPushButton* cancelButton() const { return m_pCancelButton; }
    QLineEdit* oldPassword() const { return m_pOldPassword; }
    QLineEdit* newPassword() const { return m_pNewPassword; }
    QLineEdit* reEnterPassword() const { return m_pReEnterPassword; }
    QLabel* noSoftwareUpdatetext() const { return m_pNoSoftwareUpdatetext; }
    QPushButton* updateNowTEXT() const { return m_pUpdateNowTEXT; }
    QLabel* atTEXT() const { return m_pAtTEXT; }
    QLabel* theTEXT() const { return m_pTheTEXT; }
    QLabel* backupMyCloudTEXT() const { return m_pBackupMyCloudTEXT; }
    QLabel* lockModeIsEnabledTEXT() const { return m_pLockModeIsEnabledTEXT; }
    QLabel* changePasswordTEXT() const { return m_pChangePasswordTEXT; }
    QLabel* passwordRelatedTEXT() const { return m_pPasswordRelatedTEXT; }
    QPushButton* launchStratoharborTEXT() const { return m_pLaunchStratoharborTEXT; }

    // The direct subviews of the settings view with the tag.
    QList<QWidget*> viewsWithTag(int tag) const;
    // "small", "Large" or "Larger".
    const std::string& windowSize() const { return m_pWindowSize; }
    bool isPolitenessChanged() const { return m_isPolitenessChanged; }
    const QStringList& timePeriodArray() const { return m_pTimePeriodArray; }
    const QStringList& daysArray() const { return m_pDaysArray; }
    const QStringList& datesArray() const { return m_pDatesArray; }
    const QStringList& timeArray() const { return m_pTimeArray; }

    // The display text of a stored value: the frequency and weekday names
    // become the texts of their keys, anything else is shown unchanged.
    QString setTheMultilingualText(const std::string& value) const;

    // How long the run loop runs before the politeness notice (0.2 s).
    void setPolitenessDelay(std::chrono::milliseconds delay) { m_politenessDelay = delay; }
    // OK is being handled (it runs the event loop for a moment).
    bool isOkRunning() const { return m_okRunning; }
    // What "update now" asks of the updater (the application's updater by default).
    void setInstallUpdateAction(std::function<void()> action) { m_installUpdate = std::move(action); }

private:
    void loadWindow();
    void awakeFromNib();
    void initializeAllStaticStrings();
    void buildLists();
    void setBackupSchuduleView(const QString& frequency);
    void resetScheduleLists();
    void applyLastSchedule(const QString& frequency, const QString& weeklyDay, const QString& dayTime);
    void setWindowHeight(int height);
    void placeButtons();
    // Sets a frame given from the bottom-left corner of the settings view.
    void setFrame(QWidget* view, int x, int y, int width, int height);
    void setTagsHidden(int first, int last, bool hidden);
    void showPasswordAlert(const std::string& errorKey);

    // Notification handlers.
    void AppUpdateAvailable(const KTNotification& notification);
    void deviceChanged(const KTNotification& notification);
    void didDeviceRemoved(const KTNotification& notification);

    QPointer<QWidget> m_mainWindow;
    // Deleted with the pop-up, or before it with the main window.
    QPointer<QWidget> m_window;
    QWidget* m_pSettingsPopupView = nullptr;
    QCheckBox* m_pScheduleBackup = nullptr;
    QComboBox* m_pBackupFrequency = nullptr;
    QComboBox* m_pBackupWeeklyDay = nullptr;
    QComboBox* m_pBackupDayTime = nullptr;
    QCheckBox* m_pBandwidthButton = nullptr;
    QCheckBox* m_pInstallSoftwareUpdateTEXT = nullptr;
    QCheckBox* m_pLoginItemButton = nullptr;
    QPushButton* m_pOkButton = nullptr;
    QPushButton* m_pCancelButton = nullptr;
    QLineEdit* m_pOldPassword = nullptr;
    QLineEdit* m_pNewPassword = nullptr;
    QLineEdit* m_pReEnterPassword = nullptr;
    QLabel* m_pNoSoftwareUpdatetext = nullptr;
    QLabel* m_pUpdateIcon = nullptr;
    QPushButton* m_pUpdateNowTEXT = nullptr;
    QLabel* m_pAtTEXT = nullptr;
    QLabel* m_pTheTEXT = nullptr;
    QLabel* m_pBackupMyCloudTEXT = nullptr;
    QLabel* m_pLockModeIsEnabledTEXT = nullptr;
    QLabel* m_pChangePasswordTEXT = nullptr;
    QLabel* m_pPasswordRelatedTEXT = nullptr;
    QFrame* m_pPasswordNoteBox = nullptr;
    QCheckBox* m_pChangePasswordCheckBox = nullptr;
    QPushButton* m_pLaunchStratoharborTEXT = nullptr;

    std::string m_pBackupFrequencyChosen;
    std::string m_pBackupDayChosen;
    std::string m_pBackupDayTimeChosen;
    QString m_pDateOrDay;
    QStringList m_pTimePeriodArray;
    QStringList m_pDaysArray;
    QStringList m_pDatesArray;
    QStringList m_pTimeArray;
    std::string m_pWindowSize = "small";
    int m_iNumberOfUpdates = 0;
    bool m_updateCheckFailed = false;
    bool m_bDeviceLockMode = false;
    bool m_isPolitenessChanged = false;
    PreferenceDelegate* m_pDelegate = nullptr;
    bool m_opened = false;
    std::chrono::milliseconds m_politenessDelay{200};
    bool m_okRunning = false;
    std::function<void()> m_installUpdate;
};

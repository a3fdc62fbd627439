#pragma once
#include "app/InstallSetupControllerDelegate.h"
#include "app/KTFirstLaunchWizardPage.h"

#include <QSizeF>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class KTFirstLaunchWizardTrackingArea;

// The wizard's second page: the first preferences (backup schedule,
// automatic updates, a Desktop link). Next writes them into the application
// configuration, makes the application a login item, puts the link on the
// Desktop when asked and tells the wizard. Nothing reaches the configuration
// before Next.
class InstallSetupController : public KTFirstLaunchWizardPage {
    Q_OBJECT
public:
    explicit InstallSetupController(const QString& windowNibName = QStringLiteral("InstallSetupScreen"));
    ~InstallSetupController() override;

    void initializeAllStaticStrings();
    void feelComboListItems();
    void updateTrackingAreas();

    // Actions.
    void nextBtnPressed();
    void backBtnPressed();
    void cancelBtnPressed();
    void onSelectFrequency();
    void scheduledBackupCheckPressed(int state);
    void shouldUpdateAutomatically(int state);
    void createAliasToDesktop(int state);
    void timePeriodPopupBtnPressed();
    void daysPopupBtnPressed();
    void timePopupBtnPressed();
    // Choices in the drop-down panels, by the chosen entry's title.
    void timePerioodSelection(const QString& title);
    void daySelection(const QString& title);
    void dateSelection(const QString& title);
    void timeSelection(const QString& title);
    void onSelectctDay() {}
    void onSelectctTime() {}

    // The values written for the lists' indexes.
    static std::string getSelectedFreq(int index);
    static std::optional<std::string> getSelectedDay(int index, const QString& frequencyTitle);
    static std::string getTimeForIdex(int index);
    // The size of the text in Tahoma 12 pt.
    static QSizeF stringSize(const QString& text);

    // The Desktop folder: `xdg-user-dir DESKTOP`, or $HOME/Desktop when
    // that names none (or only the home folder itself).
    static std::filesystem::path desktopFolder();
    // <Desktop>/<application folder name>.desktop.
    static std::filesystem::path desktopLinkPath();
    // Writes the Desktop launcher of the application. An item already at
    // the path is replaced only when it is a launcher written here; a file,
    // folder or link of the user's is left alone and reported in error.
    static bool createDesktopLink(std::string* error);
    // Whether the file is a launcher this page wrote.
    static bool isOurDesktopLink(const std::filesystem::path& path);

    void mouseEntered(const QPoint& position);
    void mouseExited(const QPoint& position);
    void mouseDown();

    bool backupScheduling() const { return m_bBackupScheduling; }
    bool createAlias() const { return m_bcrateAlias; }
    bool autoUpdate() const { return m_bAutoUpdate; }

    QFrame* timePeriodView() const { return m_pTimePeriodView; }
    QFrame* daysView() const { return m_pDaysView; }
    QFrame* datesView() const { return m_pDatesView; }
    QFrame* timeView() const { return m_pTimeView; }
    QPushButton* backbtn() const { return m_pbackbtn; }
    QPushButton* nextBtn() const { return m_pNextBtn; }
    QPushButton* cancelBtn() const { return m_pCancelBtn; }
    QCheckBox* scheduleBackupBtn() const { return m_pScheduleBackupBtn; }
    QCheckBox* automaticSoftware() const { return m_pAutomaticSoftware; }
    QCheckBox* createShortcuts() const { return m_pCreateShortcuts; }
    QLabel* backBtnImage() const { return m_pBackBtnImage; }
    QLabel* nextBtnImage() const { return m_pNextBtnImage; }
    QLabel* timePeriodText() const { return m_pTimePeriodText; }
    QLabel* daysText() const { return m_pdaysText; }
    QLabel* timeText() const { return m_pTimeText; }
    KTFirstLaunchWizardTrackingArea* trackingMouseOverArea() const { return m_pTrackingMouseOverArea; }
    const std::shared_ptr<InstallSetupControllerDelegate>& delegate() const { return m_pDelegate; }
    void setDelegate(std::shared_ptr<InstallSetupControllerDelegate> delegate) { m_pDelegate = std::move(delegate); }
    QLabel* stratharborSetup() const { return m_pStratharborSetup; }
    QLabel* yourPreferenceText() const { return m_pYourPreferenceText; }
    QLabel* backupMyCloudOnceEveryText() const { return m_pBackupMyCloudOnceEveryText; }
    QLabel* backText() const { return m_pBackText; }
    QLabel* nextText() const { return m_pNextText; }
    QLabel* onText() const { return m_pOnText; }
    QLabel* atText() const { return m_pAtText; }
    QLabel* cancelText() const { return m_pCancelText; }
    QPushButton* daysBtn() const { return m_pDaysBtn; }
    QPushButton* timeBtn() const { return m_pTimeBtn; }
    QPushButton* timePeriodBtn() const { return m_pTimePeriodBtn; }
    QComboBox* scheduleTypeButton() const { return m_pScheduleTypeButton; }
    QComboBox* dayButton() const { return m_pDayButton; }
    QComboBox* timeButton() const { return m_pTimeButton; }

protected:
    void loadWindowContent(QWidget* window) override;
    void awakeFromNib() override;
    void windowCloseRequested(QCloseEvent* event) override;
    void windowMousePressed() override { mouseDown(); }

private:
    QFrame* makePanel(QWidget* window, const QStringList& titles, int columns,
                      void (InstallSetupController::*action)(const QString&));
    void closePanels();
    void fillDayList(bool monthly);
    void moveTimeControls(int frequency);
    void setRoundImage(QLabel* image, const char* name);

    QFrame* m_pTimePeriodView = nullptr;
    QFrame* m_pDaysView = nullptr;
    QFrame* m_pDatesView = nullptr;
    QFrame* m_pTimeView = nullptr;
    QPushButton* m_pbackbtn = nullptr;
    QPushButton* m_pNextBtn = nullptr;
    QPushButton* m_pCancelBtn = nullptr;
    QCheckBox* m_pScheduleBackupBtn = nullptr;
    QCheckBox* m_pAutomaticSoftware = nullptr;
    QCheckBox* m_pCreateShortcuts = nullptr;
    QLabel* m_pBackBtnImage = nullptr;
    QLabel* m_pNextBtnImage = nullptr;
    QLabel* m_pTimePeriodText = nullptr;
    QLabel* m_pdaysText = nullptr;
    QLabel* m_pTimeText = nullptr;
    bool m_bBackupScheduling = true;
    bool m_bcrateAlias = false;
    bool m_bAutoUpdate = false;
    KTFirstLaunchWizardTrackingArea* m_pTrackingMouseOverArea = nullptr;
    std::shared_ptr<InstallSetupControllerDelegate> m_pDelegate;
    QLabel* m_pStratharborSetup = nullptr;
    QLabel* m_pYourPreferenceText = nullptr;
    QLabel* m_pBackupMyCloudOnceEveryText = nullptr;
    QLabel* m_pBackText = nullptr;
    QLabel* m_pNextText = nullptr;
    QLabel* m_pOnText = nullptr;
    QLabel* m_pAtText = nullptr;
    QLabel* m_pCancelText = nullptr;
    QPushButton* m_pDaysBtn = nullptr;
    QPushButton* m_pTimeBtn = nullptr;
    QPushButton* m_pTimePeriodBtn = nullptr;
    QComboBox* m_pScheduleTypeButton = nullptr;
    QComboBox* m_pDayButton = nullptr;
    QComboBox* m_pTimeButton = nullptr;

    // The second hover area (the first is m_pTrackingMouseOverArea).
    KTFirstLaunchWizardTrackingArea* m_nextTrackingArea = nullptr;
};

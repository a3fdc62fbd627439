#pragma once
// The first-generation setup form of one service: user name and password (or
// the grant an OAuth form obtained), the enabled state, the advanced pane with
// the backup-from date and the data-type summary, and the terminate control.
// Done checks the sign-in through the service's plug-in on a thread of its own
// behind a connection-testing pop-up, saves the service on the current drive
// and tells its delegate.
//
// Frames are given from the form's bottom-left corner (Legacy::place).
#include "app/legacy/calenderWindow.h"
#include "app/legacy/ComboBoxView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <string>

class IPlugin;
class KTRVSetupFormUI;
class KTServiceSettings;

class SetupFormDelegates {
public:
    virtual ~SetupFormDelegates() = default;
    virtual void setupFormConfigureIService(KTRVSetupFormUI*, const std::shared_ptr<KTServiceSettings>&) {}
    virtual void setupFormCancelledSetupForm(KTRVSetupFormUI*, bool) {}
    // The user confirmed terminating the service: its backup on the drive is to be deleted.
    virtual void setupFormDeleteBackup(KTRVSetupFormUI*, bool) {}
};

class KTRVSetupFormUI : public QWidget {
    Q_OBJECT
public:
    // Done's tags: 2221 Gmail, 2222 Google Docs, 2223 YouTube, 2224 Picasa
    // (sign-in check); 2225 Twitter, 2226 Flickr, 2227 Facebook (OAuth saving).
    static int doneTagForService(const std::string& serviceName);
    static bool isOAuthService(const std::string& serviceName);
    // The status label texts of the enable/disable toggle (empty for an unknown service).
    static QString serviceEnablestring(const std::string& serviceName);
    static QString serviceDisablestring(const std::string& serviceName);

    // size: the host's own size; its frames count from its bottom-left corner,
    // so a service form gives its own size and the two share one set of frames.
    KTRVSetupFormUI(const std::string& serviceName, QWidget* parent = nullptr, const QSize& size = QSize(655, 500));
    ~KTRVSetupFormUI() override;

    // The form loaded last, or the one whose service form was shown again since.
    static KTRVSetupFormUI* returnSetupFormView();
    // Makes this the current setup form (its service form is on screen again).
    void makeCurrent();
    // A service form's static text: a label named after its field, its text looked up by key, at a
    // frame from the form's bottom-left corner.
    static QLabel* addFormText(QWidget* form, const char* field, const std::string& key, const QRect& frame);
    // The why link: opens the maker's home page (an application setting) in the browser.
    void whyClicked();
    // Makes a form's why text the link that a click on it follows (through this host).
    void makeWhyLink(QLabel* text);
    // A service form lying in its host covers it, under the host's own controls, on white.
    static void fitFormIntoHost(QWidget* form, KTRVSetupFormUI* host);

    void setDelegate(SetupFormDelegates* delegate) { m_delegate = delegate; }
    const std::string& serviceName() const { return m_serviceName; }
    void doneButtonClicked();
    void cancelButtonClicked();
    void processCredentials(const std::string& serviceName);
    void configureOAuthService(const std::string& serviceName);
    // The loaded plug-in's settings record for the service name, or null.
    static std::shared_ptr<KTServiceSettings> getPluginWithName(const std::string& serviceName);
    // The grant an OAuth form obtained.
    void setServiceSettings(std::shared_ptr<KTServiceSettings> settings) { m_pServiceSettings = std::move(settings); }
    const std::shared_ptr<KTServiceSettings>& serviceSettings() const { return m_pServiceSettings; }
    // Done on with "RoundButton.png" behind it, or off with "without-done.png".
    void setDoneAvailable(bool available);
    // Set once a sign-in check has been started.
    bool getStartedPageLoadedOrNot() const { return m_bGetStartedPageLoaded; }

    // Sent by the settings page right after it shows the form: whether the
    // service is configured on the current drive (the terminate control is
    // offered only then) ...
    void checkBackupStatus(bool configured);
    // ... and, for a configured service, its stored user name, password and
    // enabled state (the form's service settings, else the service stored on
    // the current drive under the form's service name).
    void checkCredentials();
    // A click elsewhere (at a point in Qt coordinates of the clicked widget's
    // window): an open calendar or drop-down the point lies outside of closes.
    void closeViews(QPoint windowPos);
    // Closes both pop-ups.
    void closeCalendar();

    // Advanced pane.
    void advanceButton(bool open);
    bool checkAdvanceButtonStatus() const;
    // The picked day ("M/d/yyyy"), as the calendar hands it over.
    void setTextForCalenderField(const QString& date);
    // The date check box: on makes a calendar (forgetting an earlier pick), off empties the date.
    void checkBox1Enabled(bool on);
    // The data-type check box: on opens a drop-down with a fresh selection.
    void checkBox2Enabled(bool on);
    // The calendar and drop-down buttons beside the two fields.
    void openCalender(bool on);
    void openCheckBox(bool on);
    // The drop-down's OK: the summary, or the filter off when none or all are picked.
    void setTextForComboBoxFeild(ComboBoxView* dropDown);
    void cancelbuttonActionForDropDown();
    // Mouse-over pictures of the two pop-up buttons ("CalButton", "DropDownButton").
    void setMouseHoverImageforView(const std::string& which);
    void resetMouseHoverImage();

    // The enable/disable toggle.
    void gmailBackUpEnabled();
    bool backupEnabled() const { return m_bDisableEnableMode; }

    // Terminate confirmation and its Yes and No.
    void terminateBackup();
    void deleteBackupButtonPress();
    void cancelDeletionOfBackupData();

    // A new dimming overlay over the main window (20 px less high, half transparent).
    QWidget* createBlureWindow();
    // The connection-testing pop-up over a dimming overlay.
    void createPopupViewWithText(const std::string& serviceName);
    void closePopup();

    calenderWindow* calendar() const { return m_calendar; }
    ComboBoxView* dropDown() const { return m_dropDown; }
    QLineEdit* checkBoxText() const { return m_pCheckBoxText; }
    QCheckBox* dateCheckBox() const { return m_pMyCheckBox1; }
    QCheckBox* dataTypeCheckBox() const { return m_pMyCheckBox2; }
    QPushButton* calButton() const { return m_pCalButton; }
    QPushButton* checkButton() const { return m_pCheckButton; }
    QPushButton* advanceButtonControl() const { return m_pAdvanceButton; }
    QLabel* advanceImage() const { return m_pAdvanceImage; }
    QWidget* advanceView() const { return m_pAdvanceView; }
    QPushButton* terminateButton() const { return m_pTerminateButton; }
    QLabel* terminateText() const { return m_pTerminateText; }
    QLabel* terminateImg() const { return m_pTerminateImg; }
    QWidget* backupDeleteView() const { return m_pBackupDeleteView; }
    QPushButton* yesDeleteButton() const { return m_pYesDeleteButton; }
    QPushButton* noBackButton() const { return m_pNoBackButton; }
    QLabel* areYouSureText() const { return m_pAreYouSureTEXT; }

    QLineEdit* userNameField() const { return m_pUserName; }
    QLineEdit* passwordField() const { return m_pPassword; }
    QLineEdit* dateField() const { return m_pCalenderText; }
    QPushButton* enabledToggle() const { return m_pCheckedImage; }
    QLabel* enableDisableText() const { return m_pEnableDisableText; }
    QLabel* toggleLinkText() const { return m_pText; }
    QPushButton* doneButton() const { return m_pDoneButton; }
    QLabel* doneText() const { return m_pDoneText; }
    QLabel* doneImageL() const { return m_pDoneImageL; }
    QPushButton* cancelButton() const { return m_pCancelButton; }
    QLabel* cancelText() const { return m_pCancel; }
    QWidget* popupView() const { return m_pPopup; }
    int doneTag() const { return m_doneTag; }

private:
    // Completes the service's settings and saves them on the current drive;
    // false (nothing saved) when the host knows no drive at its mount point.
    bool saveOnCurrentDrive(const std::shared_ptr<KTServiceSettings>& service, bool withCredentials);
    void configureIService(const std::shared_ptr<IPlugin>& plugin);
    void controlTextDidChange();
    void initializationOfControls();
    void placeDoneControls(int column);
    void moveDoneControlsDown(int delta);
    void setTerminateShown(bool shown);
    void setDateFieldOn(bool on);
    void setTypeFieldOn(bool on);
    void closeCalendarPopup();
    void closeDropDownPopup();
    void foldDropDown();
    void showEnabledState(bool enabled);

    std::string m_serviceName;
    int m_doneTag = 0;
    QLineEdit* m_pUserName;
    QLineEdit* m_pPassword;
    QPushButton* m_pCheckedImage;
    QLabel* m_pEnableDisableText;
    QLabel* m_pText;
    QPushButton* m_pAdvanceButton;
    QLabel* m_pAdvanceImage;
    QWidget* m_pAdvanceView;
    QCheckBox* m_pMyCheckBox1;
    QCheckBox* m_pMyCheckBox2;
    QLabel* m_pImagePart1;
    QLabel* m_pImagePart2;
    QLabel* m_pImagePart3;
    QLabel* m_pImage2Part1;
    QLabel* m_pImage2Part2;
    QLabel* m_pImage2Part3;
    QLineEdit* m_pCalenderText;
    QLineEdit* m_pCheckBoxText;
    QPushButton* m_pCalButton;
    QPushButton* m_pCheckButton;
    QLabel* m_pTerminateImg;
    QLabel* m_pTerminateText;
    QPushButton* m_pTerminateButton;
    QLabel* m_pDoneImageL;
    QPushButton* m_pDoneButton;
    QLabel* m_pDoneText;
    QPushButton* m_pCancelButton;
    QLabel* m_pCancel;
    QPointer<QWidget> m_pBlurWindow;
    QPointer<QWidget> m_pBackupDeleteView;
    QLabel* m_pAreYouSureTEXT = nullptr;
    QPushButton* m_pYesDeleteButton = nullptr;
    QPushButton* m_pNoBackButton = nullptr;
    QPointer<QWidget> m_pPopupOverlay;
    QWidget* m_pPopup;
    QLabel* m_pPopupText;
    QPointer<calenderWindow> m_calendar;
    QPointer<ComboBoxView> m_dropDown;
    SetupFormDelegates* m_delegate = nullptr;
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
    bool m_bBackupStatus = false;
    bool m_bGetStartedPageLoaded = false;
    bool m_bDisableEnableMode = true;
};

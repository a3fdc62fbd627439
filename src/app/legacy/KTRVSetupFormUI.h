#pragma once
// The first-generation setup form of one service: user name and password (or
// the grant an OAuth form obtained), the enabled state, the backup-from date
// and the data-type summary. Done checks the sign-in through the service's
// plug-in on a thread of its own behind a connection-testing pop-up, saves
// the service on the current drive and tells its delegate.
#include "ComboBoxView.h"
#include "calenderWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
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
};

class KTRVSetupFormUI : public QWidget {
    Q_OBJECT
public:
    // Done's tags: 2221 Gmail, 2222 Google Docs, 2223 YouTube, 2224 Picasa
    // (sign-in check); 2225 Twitter, 2226 Flickr, 2227 Facebook (OAuth saving).
    static int doneTagForService(const std::string& serviceName);

    KTRVSetupFormUI(const std::string& serviceName, QWidget* parent = nullptr);
    ~KTRVSetupFormUI() override;

    // The form shown last.
    static KTRVSetupFormUI* returnSetupFormView();

    void setDelegate(SetupFormDelegates* delegate) { m_delegate = delegate; }
    const std::string& serviceName() const { return m_serviceName; }
    void doneButtonClicked();
    void processCredentials(const std::string& serviceName);
    void configureOAuthService(const std::string& serviceName);
    // The loaded plug-in's settings record for the service name, or null.
    static std::shared_ptr<KTServiceSettings> getPluginWithName(const std::string& serviceName);
    // The grant an OAuth form obtained.
    void setServiceSettings(std::shared_ptr<KTServiceSettings> settings) { m_pServiceSettings = std::move(settings); }
    const std::shared_ptr<KTServiceSettings>& serviceSettings() const { return m_pServiceSettings; }
    // The picked day ("M/d/yyyy"), as the calendar hands it over.
    void setTextForCalenderField(const QString& date);
    void closeCalendar();
    // The date check box: on makes a calendar (forgetting an earlier pick), off empties the date.
    void checkBox1Enabled(bool on);
    // The data-type check box: on opens a drop-down with a fresh selection.
    void checkBox2Enabled(bool on);
    // The drop-down's OK: the summary, or the filter off when none or all are picked.
    void setTextForComboBoxFeild(ComboBoxView* dropDown);
    void cancelbuttonActionForDropDown();
    calenderWindow* calendar() const { return m_calendar; }
    ComboBoxView* dropDown() const { return m_dropDown; }
    QLineEdit* checkBoxText() const { return m_pCheckBoxText; }
    QCheckBox* dataTypeCheckBox() const { return m_pDataTypeCheck; }
    void createPopupViewWithText(const std::string& serviceName);
    void closePopup();

    QLineEdit* userNameField() const { return m_pUserName; }
    QLineEdit* passwordField() const { return m_pPassword; }
    QLineEdit* dateField() const { return m_pDateField; }
    QCheckBox* enabledToggle() const { return m_pEnabled; }
    QPushButton* doneButton() const { return m_pDoneButton; }
    QLabel* popupView() const { return m_pPopup; }
    int doneTag() const { return m_doneTag; }

private:
    // Completes the service's settings and saves them on the current drive;
    // false (nothing saved) when the host knows no drive at its mount point.
    bool saveOnCurrentDrive(const std::shared_ptr<KTServiceSettings>& service, bool withCredentials);
    void configureIService(const std::shared_ptr<IPlugin>& plugin);

    std::string m_serviceName;
    int m_doneTag = 0;
    QLineEdit* m_pUserName;
    QLineEdit* m_pPassword;
    QLineEdit* m_pDateField;
    QCheckBox* m_pEnabled;
    QPushButton* m_pDoneButton;
    QLineEdit* m_pCheckBoxText;
    QCheckBox* m_pDataTypeCheck;
    QPointer<calenderWindow> m_calendar;
    QPointer<ComboBoxView> m_dropDown;
    QLabel* m_pPopup;
    SetupFormDelegates* m_delegate = nullptr;
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
};

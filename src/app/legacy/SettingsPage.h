#pragma once
// The first-generation settings page: the view the legacy main window shows
// when the user sets up a service. It keeps one service form per service,
// made on first use (an OAuth form shown unconfigured is made afresh, so its
// sign-in starts over), shows the chosen one alone, and hands the form's
// setup form host whether the service is configured on the drive with its
// stored credentials and enabled state. The shown form's host is the current
// setup form, also when a kept form is shown again. Clicks on the page close
// the current setup form's open calendar or drop-down.
//
// The application's own settings pages use the namespace ::SettingsPage;
// this class lives in Legacy to keep its name.
#include "app/MainWindowPages.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

class KTRVSetupFormUI;
class KTServiceSettings;
class ServiceBackupForm;
class SetupFormDelegates;

namespace Legacy {

class SettingsPage : public QWidget, public KTServiceConfigurationProtocol {
    Q_OBJECT
public:
    // The page's size in the main window; every form fills it but the top 17.
    static constexpr int kWidth = 655;
    static constexpr int kHeight = 500;

    explicit SettingsPage(QWidget* parent = nullptr);
    ~SettingsPage() override;

    // The page made last, and the legacy main window's window (the parent of
    // the forms' small windows).
    static SettingsPage* getMyView();
    static QWidget* getMyWindow();

    // Who hears the setup form's outcomes (the legacy main window).
    void setDelegate(SetupFormDelegates* delegate) { m_pDelegate = delegate; }
    SetupFormDelegates* delegate() const { return m_pDelegate; }

    // Shows the service's form; configured: the service is stored on the current drive.
    void setupIService(const std::string& serviceName, QWidget* lastController, bool configured);
    // The advanced options of that service's form opened or closed.
    void setTheStausOfAdvanceButton(const std::string& serviceName);

    // A current-generation settings page finished or was cancelled.
    void serviceController(KTMainWindowPage* page, const std::shared_ptr<KTServiceSettings>& finished) override;
    void didCancelServiceController(KTMainWindowPage* page) override;

    QWidget* settingView() const { return m_pSettingsView; }
    const std::string& serviceName() const { return m_pServiceName; }
    QWidget* lastController() const { return m_tLastController; }
    const std::string& disableEnableVal() const { return m_pDisableEnableVal; }
    // The service's form, when made.
    ServiceBackupForm* form(const std::string& serviceName) const;
    // The form on the page and its setup form host (the current setup form while the page shows it).
    ServiceBackupForm* shownForm() const { return m_pShown; }
    KTRVSetupFormUI* currentSetupForm() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<ServiceBackupForm>* slotFor(const std::string& serviceName);
    ServiceBackupForm* makeForm(const std::string& serviceName);
    void showForm(ServiceBackupForm* form);

    SetupFormDelegates* m_pDelegate = nullptr;
    QWidget* m_pSettingsView;
    std::unique_ptr<ServiceBackupForm> m_pGmail;
    std::unique_ptr<ServiceBackupForm> m_pGdocs;
    std::unique_ptr<ServiceBackupForm> m_pYouTube;
    std::unique_ptr<ServiceBackupForm> m_pPicassa;
    std::unique_ptr<ServiceBackupForm> m_pTwitter;
    std::unique_ptr<ServiceBackupForm> m_pFlickr;
    std::unique_ptr<ServiceBackupForm> m_pFacebook;
    ServiceBackupForm* m_pShown = nullptr;
    std::string m_pServiceName;
    QPointer<QWidget> m_tLastController;
    std::string m_pDisableEnableVal;
};

}  // namespace Legacy

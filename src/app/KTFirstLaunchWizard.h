#pragma once
#include "app/ExitSetupController.h"
#include "app/ExitSetupDelegates.h"
#include "app/InstallSetupController.h"
#include "app/InstallSetupControllerDelegate.h"
#include "app/KTFirstLaunchWizaedDelegate.h"
#include "app/WelcomeSetupController.h"
#include "app/WelComeSetupControllerDelegate.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// The first-launch wizard: welcome page (language and licence), install
// page (first preferences) and exit page (give up set-up?), one at a time.
// Finishing the install page stores "app.launchAtStartup" = "true" and hands
// over to the application delegate; until then every launch starts the
// wizard again.
//
// Made with std::make_shared. The page that is shown holds the wizard, so
// the application delegate may drop its own reference after
// launchWelcomeSetupScreen(); the wizard lives as long as one of its pages.
class KTFirstLaunchWizard : public std::enable_shared_from_this<KTFirstLaunchWizard>,
                            public WelComeSetupControllerDelegate,
                            public InstallSetupControllerDelegate,
                            public ExitSetupDelegates {
public:
    // Ends the process; the default flushes the standard streams and exits
    // at once without further clean-up. Tests replace it (nullptr restores).
    using Terminator = std::function<void(int status)>;
    static void setTerminator(Terminator terminator);

    KTFirstLaunchWizard();
    ~KTFirstLaunchWizard() override;

    KTFirstLaunchWizaedDelegate* delegate() const { return m_pDelegate; }
    void setDelegate(KTFirstLaunchWizaedDelegate* delegate) { m_pDelegate = delegate; }

    void launchWelcomeSetupScreen();

    // The language agreed to on the welcome page, by its title ("Deutsch").
    void selectedLanguage(const std::string& language) override;
    std::optional<std::string> returnLanguage() override;
    const std::optional<std::string>& selectedLanguage() const { return m_pSelectedLanguage; }
    void setSelectedLanguage(std::optional<std::string> language) { m_pSelectedLanguage = std::move(language); }

    // Class name of the page that opened the exit page.
    const std::string& lastControllerName() const { return m_pLastControllerName; }
    void setLastControllerName(const std::string& name) { m_pLastControllerName = name; }

    // The page shown, if it is of that kind.
    WelcomeSetupController* welcomeSetupController() const { return m_pWelcomeSetupController; }
    InstallSetupController* installSetupController() const { return m_pInstallSetupController; }
    ExitSetupController* exitSetupController() const { return m_pExitSetupController; }
    // The one window the pages are shown in, made on first use.
    QWidget* frame();

    void welComeSetupController(WelcomeSetupController* controller, QObject* next) override;
    void welComeSetupControllerCancel(WelcomeSetupController* controller, QObject* cancel) override;
    void installSetupController(InstallSetupController* controller, QObject* next) override;
    void installSetupControllerBack(InstallSetupController* controller, QObject* back) override;
    void installSetupControllerCancel(InstallSetupController* controller, QObject* cancel) override;
    void exitSetupController(ExitSetupController* controller, QObject* back) override;
    void exitSetupControllerExit(ExitSetupController* controller, QObject* exit) override;

private:
    void openWelcomePage();
    void openInstallPage();
    void openExitPage();
    // Hides the page's window and lets the page go once its handlers have returned.
    template <class Page>
    static void dropPage(QPointer<Page>& page);
    static void writeConfigurationValue(const std::string& key, const std::string& value);

    // Guarded: a page may also go away without the wizard (a test, the
    // application quitting).
    QPointer<WelcomeSetupController> m_pWelcomeSetupController;
    QPointer<InstallSetupController> m_pInstallSetupController;
    QPointer<ExitSetupController> m_pExitSetupController;
    std::string m_pLastControllerName;
    KTFirstLaunchWizaedDelegate* m_pDelegate = nullptr;
    std::optional<std::string> m_pSelectedLanguage;
    // The window the pages are shown in, and what hands its close button to
    // the page it shows.
    std::unique_ptr<QWidget> m_frame;
    std::unique_ptr<QObject> m_frameCloseFilter;
};

#include "KTFirstLaunchWizard.h"

#include "ConfigurationManager.h"
#include "ExitSetupController.h"
#include "InstallSetupController.h"
#include "PlatformException.h"
#include "WelcomeSetupController.h"

#include <cstdio>
#include <cstdlib>

namespace {

KTFirstLaunchWizard::Terminator& terminator() {
    static KTFirstLaunchWizard::Terminator t;
    return t;
}

}  // namespace

void KTFirstLaunchWizard::setTerminator(Terminator t) {
    terminator() = std::move(t);
}

KTFirstLaunchWizard::KTFirstLaunchWizard() = default;

// The pages hold the wizard: when it goes, the last of them is going too.
KTFirstLaunchWizard::~KTFirstLaunchWizard() = default;

template <class Page>
void KTFirstLaunchWizard::dropPage(QPointer<Page>& page) {
    if (!page) return;
    page->hideWindow();
    page->deleteLater();
    page = nullptr;
}

void KTFirstLaunchWizard::writeConfigurationValue(const std::string& key, const std::string& value) {
    ConfigurationManager manager;
    auto configuration = manager.getApplicationConfiguration();
    if (!configuration) return;  // the manager has logged why
    configuration->settings()[key] = ConfigSetting("string", value);
    manager.setApplicationConfiguration(*configuration);
}

void KTFirstLaunchWizard::launchWelcomeSetupScreen() {
    openWelcomePage();
}

void KTFirstLaunchWizard::openWelcomePage() {
    auto* page = new WelcomeSetupController(QStringLiteral("WelcomeSetupScreen"));
    page->setDelegate(shared_from_this());
    m_pWelcomeSetupController = page;
    page->showWindow();
}

void KTFirstLaunchWizard::openInstallPage() {
    auto* page = new InstallSetupController(QStringLiteral("InstallSetupScreen"));
    page->setDelegate(shared_from_this());
    m_pInstallSetupController = page;
    page->showWindow();
}

void KTFirstLaunchWizard::openExitPage() {
    auto* page = new ExitSetupController(QStringLiteral("ExitSetupScreen"));
    page->setDelegate(shared_from_this());
    m_pExitSetupController = page;
    page->showWindow();
}

void KTFirstLaunchWizard::selectedLanguage(const std::string& language) {
    m_pSelectedLanguage = language;
}

std::optional<std::string> KTFirstLaunchWizard::returnLanguage() {
    return m_pSelectedLanguage;
}

// Each page reports once; a report from a page already left (a second click
// queued before the page went away) is not acted on again.

void KTFirstLaunchWizard::welComeSetupController(WelcomeSetupController* controller, QObject*) {
    if (!controller || controller != m_pWelcomeSetupController) return;
    auto self = shared_from_this();
    openInstallPage();
    dropPage(m_pWelcomeSetupController);
}

void KTFirstLaunchWizard::welComeSetupControllerCancel(WelcomeSetupController* controller, QObject*) {
    if (!controller || controller != m_pWelcomeSetupController) return;
    auto self = shared_from_this();
    try {
        m_pLastControllerName = controller->metaObject()->className();
        openExitPage();
        dropPage(m_pWelcomeSetupController);
    } catch (const PlatformException&) {
        // Dropped: the welcome page stays where it is.
    }
}

void KTFirstLaunchWizard::installSetupController(InstallSetupController* controller, QObject*) {
    if (!controller || controller != m_pInstallSetupController) return;
    auto self = shared_from_this();
    writeConfigurationValue("app.launchAtStartup", "true");
    dropPage(m_pInstallSetupController);
    if (m_pDelegate) m_pDelegate->presentApplicationMainWindow();
}

void KTFirstLaunchWizard::installSetupControllerBack(InstallSetupController* controller, QObject*) {
    if (!controller || controller != m_pInstallSetupController) return;
    auto self = shared_from_this();
    openWelcomePage();
    dropPage(m_pInstallSetupController);
}

void KTFirstLaunchWizard::installSetupControllerCancel(InstallSetupController* controller, QObject*) {
    if (!controller || controller != m_pInstallSetupController) return;
    auto self = shared_from_this();
    m_pLastControllerName = "InstallSetupController";
    openExitPage();
    dropPage(m_pInstallSetupController);
}

void KTFirstLaunchWizard::exitSetupController(ExitSetupController* controller, QObject*) {
    if (!controller || controller != m_pExitSetupController) return;
    auto self = shared_from_this();
    if (m_pLastControllerName == "InstallSetupController") openInstallPage();
    else openWelcomePage();
    dropPage(m_pExitSetupController);
}

void KTFirstLaunchWizard::exitSetupControllerExit(ExitSetupController* controller, QObject*) {
    if (!controller || controller != m_pExitSetupController) return;
    writeConfigurationValue("app.culture", "en-US");
    if (terminator()) {
        terminator()(0);
        return;
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

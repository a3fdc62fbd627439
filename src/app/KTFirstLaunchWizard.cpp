#include "app/KTFirstLaunchWizard.h"

#include "app/ExitSetupController.h"
#include "app/InstallSetupController.h"
#include "app/WelcomeSetupController.h"
#include "host/ConfigurationManager.h"
#include "platform/PlatformException.h"

#include <QCloseEvent>
#include <QEvent>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace {

KTFirstLaunchWizard::Terminator& terminator() {
    static KTFirstLaunchWizard::Terminator t;
    return t;
}

}  // namespace

void KTFirstLaunchWizard::setTerminator(Terminator t) { terminator() = std::move(t); }

KTFirstLaunchWizard::KTFirstLaunchWizard() = default;

// The pages hold the wizard: when it goes, the last of them is going too.
// Their windows are theirs to delete, so they leave the frame first.
KTFirstLaunchWizard::~KTFirstLaunchWizard() {
    if (!m_frame) return;
    for (QWidget* child : m_frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->hide();
        child->setParent(nullptr);
    }
}

namespace {

// The frame's close button closes the page it shows, as a page's own window
// was closed before; the page decides what follows (the exit question, or
// staying), so the frame itself stays.
class FrameCloseFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* frame = qobject_cast<QWidget*>(watched);
        if (!frame || event->type() != QEvent::Close) return false;
        for (QWidget* page : frame->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!page->isVisible()) continue;
            page->close();
            break;
        }
        event->ignore();
        return true;
    }
};

}  // namespace

QWidget* KTFirstLaunchWizard::frame() {
    if (!m_frame) {
        // One window for every page, as large as the largest, so that it
        // neither moves nor changes size from page to page.
        m_frame = std::make_unique<QWidget>(nullptr, Qt::Window);
        m_frame->setObjectName("KTFirstLaunchWizard");
        m_frame->setFixedSize(680, 540);
        KTFirstLaunchWizardPage::makeBackgroundWhite(m_frame.get());
        m_frameCloseFilter = std::make_unique<FrameCloseFilter>();
        m_frame->installEventFilter(m_frameCloseFilter.get());
    }
    return m_frame.get();
}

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

void KTFirstLaunchWizard::launchWelcomeSetupScreen() { openWelcomePage(); }

void KTFirstLaunchWizard::openWelcomePage() {
    auto* page = new WelcomeSetupController(QStringLiteral("WelcomeSetupScreen"));
    page->setDelegate(shared_from_this());
    m_pWelcomeSetupController = page;
    page->setHost(frame());
    page->showWindow();
}

void KTFirstLaunchWizard::openInstallPage() {
    auto* page = new InstallSetupController(QStringLiteral("InstallSetupScreen"));
    page->setDelegate(shared_from_this());
    m_pInstallSetupController = page;
    page->setHost(frame());
    page->showWindow();
}

void KTFirstLaunchWizard::openExitPage() {
    auto* page = new ExitSetupController(QStringLiteral("ExitSetupScreen"));
    page->setDelegate(shared_from_this());
    m_pExitSetupController = page;
    page->setHost(frame());
    page->showWindow();
}

void KTFirstLaunchWizard::selectedLanguage(const std::string& language) { m_pSelectedLanguage = language; }

std::optional<std::string> KTFirstLaunchWizard::returnLanguage() { return m_pSelectedLanguage; }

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
    if (m_frame) m_frame->hide();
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
    if (m_pLastControllerName == "InstallSetupController")
        openInstallPage();
    else
        openWelcomePage();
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

/*
 * Adapts the application's data viewer and credential pages to the page interfaces of the
 * first-generation window, and wraps the export walk in a plain callable. Each adapter owns its
 * controller, hands calls down to it, and passes what the controller reports back up through
 * handlers the window supplied. The factory functions build these adapters on request, so the
 * window deals in abstract page types. The export callable checks the target first, then runs the
 * walk and answers with a file count, raising alerts for failures that stop it early.
 */
#include "app/legacy/LegacyAppPages.h"

#include "app/KTDataHeader.h"
#include "app/KTPicasaSettingsViewController.h"
#include "app/legacy/LegacySupport.h"
#include "appcore/ExportWalk.h"
#include "common/KTServiceSettings.h"

#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <filesystem>

// m_controller is declared before m_serviceName and m_setupHandler, so those two are not yet
// constructed while the controller is being built with this. Nothing called back during that
// construction may use them.
LegacyAppDataViewer::LegacyAppDataViewer(QWidget* parent, KTDataViewerController::WebViewFactory webView)
    : m_controller(std::make_unique<KTDataViewerController>(std::string(), std::string(), 0, this, nullptr,
                                                            std::move(webView))) {
    m_controller->view()->setParent(parent);
}

LegacyAppDataViewer::~LegacyAppDataViewer() = default;

QWidget* LegacyAppDataViewer::view() { return m_controller->view(); }

void LegacyAppDataViewer::loadDataViewerWithServiceName(const std::string& serviceName) {
    // Kept because the set-up link needs a name later. Loading by path leaves it alone, so the
    // link then still refers to the service last loaded by name.
    m_serviceName = serviceName;
    m_controller->loadDataViewerWithServiceName(serviceName);
}

void LegacyAppDataViewer::loadDataViewerWithPath(const std::string& indexPage) {
    m_controller->loadDataViewerWithPath(QString::fromStdString(indexPage));
}

void LegacyAppDataViewer::enableSetupServiceButton() { m_controller->dataHeader()->enableSetupServiceButton(); }

void LegacyAppDataViewer::disableSetupServiceButton() { m_controller->dataHeader()->disableSetupServiceButton(); }

void LegacyAppDataViewer::clearBottomBar() {
    for (QLabel* label : {m_controller->folderCountLbl(), m_controller->folderSizeLbl(), m_controller->datedLbl()})
        if (label) label->clear();
}

// Ignores the settings it is given. Without a handler, or before a service was loaded by name, the
// link does nothing.
void LegacyAppDataViewer::shouldNavigateToServiceSettings(const std::shared_ptr<KTServiceSettings>&) {
    // The page was made without a record; the service shown is the one it was last given.
    if (m_setupHandler && !m_serviceName.empty()) m_setupHandler(m_serviceName, view());
}

namespace {

// Names are compared exactly, case included. An empty or unlisted name gets the Picasa page, which
// is also the base type of the other three.
std::unique_ptr<KTPicasaSettingsViewController> credentialPageFor(const std::string& serviceName) {
    if (serviceName == "Google Docs") return std::make_unique<KTGdocSettingsViewController>();
    if (serviceName == "Gmail") return std::make_unique<KTGmailSettingsViewController>();
    if (serviceName == "YouTube") return std::make_unique<KTYouTubeSettingsViewController>();
    return std::make_unique<KTPicasaSettingsViewController>();
}

}  // namespace

// A null service is accepted: its name counts as empty, which selects the base page, and no
// settings are handed to the controller.
LegacyAppSettingsPage::LegacyAppSettingsPage(QWidget* parent, const std::shared_ptr<KTServiceSettings>& service,
                                             std::function<void(const std::shared_ptr<KTServiceSettings>&)> finished,
                                             std::function<void()> cancelled)
    : m_controller(credentialPageFor(service ? service->serviceName().value_or("") : std::string())),
      m_finished(std::move(finished)),
      m_cancelled(std::move(cancelled)) {
    m_controller->view()->setParent(parent);
    m_controller->setDelegate(this);
    if (service) m_controller->setServiceSettings(service);
    // The page restores the credentials on Cancel and tells only the
    // notification centre; the window hears it here, after the page.
    QObject::connect(m_controller->outlet_cancelButton(), &QPushButton::clicked, m_controller.get(), [this] {
        // The controller is the connection's context, so the link ends with it. This object owns
        // the controller, so the captured pointer stays valid for as long as the link exists.
        if (m_cancelled) m_cancelled();
    });
}

// Members are destroyed in reverse order, so both handlers go before the controller. Clearing the
// delegate first keeps a late report from reaching them. The body has to stand here because the
// header only forward-declares the controller's class, which unique_ptr needs complete to delete
// it.
LegacyAppSettingsPage::~LegacyAppSettingsPage() {
    if (m_controller) m_controller->setDelegate(nullptr);
}

QWidget* LegacyAppSettingsPage::view() { return m_controller->view(); }

void LegacyAppSettingsPage::serviceController(KTMainWindowPage*, const std::shared_ptr<KTServiceSettings>& finished) {
    if (m_finished) m_finished(finished);
}

void LegacyAppSettingsPage::didCancelServiceController(KTMainWindowPage*) {
    if (m_cancelled) m_cancelled();
}

namespace LegacyApp {

KTHMainWindowController::DataViewerFactory dataViewerFactory() {
    return [](QWidget* parent) -> std::unique_ptr<LegacyDataViewerPage> {
        return std::make_unique<LegacyAppDataViewer>(parent);
    };
}

KTHMainWindowController::SettingsPageFactory settingsPageFactory() {
    return [](QWidget* parent, const std::shared_ptr<KTServiceSettings>& service,
              std::function<void(const std::shared_ptr<KTServiceSettings>&)> finished,
              std::function<void()> cancelled) -> std::unique_ptr<LegacyServiceSettingsPage> {
        return std::make_unique<LegacyAppSettingsPage>(parent, service, std::move(finished), std::move(cancelled));
    };
}

ExportScreen::ExportWalk exportWalk() {
    return [](const ExportScreen::ExportRequest& request, const std::function<void(int)>& progress,
              const std::atomic<bool>& stop) {
        int exported = 0;
        // Tests the target joined with the folder name, not the bare target, and refuses before
        // the walk has been called, so the count returned is 0.
        if (ExportWalk::isInsideProductFolder(std::filesystem::path(request.target) / request.folderName,
                                              request.mountPoint)) {
            Legacy::alertOnMainThread(ExportWalk::kCannotWriteMessage);
            return exported;
        }
        ExportWalk::Callbacks callbacks;
        // Captures locals by reference, so the callback is valid only while this call runs and
        // must not be kept after exportService returns.
        callbacks.progress = [&](int files, const std::string&) {
            // Files is a running total and is assigned, not added. The final answer is therefore
            // the last total reported, also after a stop or failure part way, and 0 if none was
            // reported.
            exported = files;
            if (progress) progress(files);
        };
        const int code = ExportWalk::exportService(request.mountPoint, request.folderName, request.cek, request.target,
                                                   request.password, stop, std::move(callbacks));
        // The walk publishes its own failures; the password check's stop it before it starts.
        if (code == ExportWalk::kWrongPassword)
            Legacy::alertOnMainThread("Export failed - Wrong Backup drive password");
        else if (code == ExportWalk::kNotDecrypted)
            Legacy::alertOnMainThread(ExportWalk::kNotDecryptedMessage);
        return exported;
    };
}

}  // namespace LegacyApp

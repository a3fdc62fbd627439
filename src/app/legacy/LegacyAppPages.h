#pragma once
// The application's own pages and export walk in the forms the
// first-generation window takes them: its data viewer as the window's data
// page, its credential settings pages as the settings page kind, and the
// export walk behind the lock-mode export page. The window and the export
// page use these unless someone sets others.
#include "app/KTDataViewerController.h"
#include "app/legacy/ExportScreen.h"
#include "app/legacy/KTHMainWindowController.h"
#include "app/MainWindowPages.h"

#include <memory>
#include <string>

class KTPicasaSettingsViewController;

class LegacyAppDataViewer : public LegacyDataViewerPage, public KTDataViewerDelegate {
public:
    explicit LegacyAppDataViewer(QWidget* parent, KTDataViewerController::WebViewFactory webView = {});
    ~LegacyAppDataViewer() override;

    QWidget* view() override;
    void loadDataViewerWithServiceName(const std::string& serviceName) override;
    void loadDataViewerWithPath(const std::string& indexPage) override;
    void enableSetupServiceButton() override;
    void disableSetupServiceButton() override;
    void clearBottomBar() override;
    void setSetupHandler(std::function<void(const std::string&, QWidget*)> handler) override {
        m_setupHandler = std::move(handler);
    }
    // The header's set-up link: the service shown goes to the window's setup form.
    void shouldNavigateToServiceSettings(const std::shared_ptr<KTServiceSettings>& service) override;

    KTDataViewerController* controller() const { return m_controller.get(); }

private:
    std::unique_ptr<KTDataViewerController> m_controller;
    std::string m_serviceName;
    std::function<void(const std::string&, QWidget*)> m_setupHandler;
};

class LegacyAppSettingsPage : public LegacyServiceSettingsPage, public KTServiceConfigurationProtocol {
public:
    LegacyAppSettingsPage(QWidget* parent, const std::shared_ptr<KTServiceSettings>& service,
                          std::function<void(const std::shared_ptr<KTServiceSettings>&)> finished,
                          std::function<void()> cancelled);
    ~LegacyAppSettingsPage() override;

    QWidget* view() override;
    void serviceController(KTMainWindowPage* page, const std::shared_ptr<KTServiceSettings>& finished) override;
    void didCancelServiceController(KTMainWindowPage* page) override;

    KTPicasaSettingsViewController* controller() const { return m_controller.get(); }

private:
    std::unique_ptr<KTPicasaSettingsViewController> m_controller;
    std::function<void(const std::shared_ptr<KTServiceSettings>&)> m_finished;
    std::function<void()> m_cancelled;
};

namespace LegacyApp {

KTHMainWindowController::DataViewerFactory dataViewerFactory();
KTHMainWindowController::SettingsPageFactory settingsPageFactory();
// Runs the application's export walk for the request: the drive password is
// checked against the drive's key store first; a failure that stops the
// export before it starts is shown as an alert. Answers the files exported.
ExportScreen::ExportWalk exportWalk();

}  // namespace LegacyApp

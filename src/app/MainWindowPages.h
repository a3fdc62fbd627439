#pragma once
// The pages and sections of the main window that other parts of the
// application build (service settings pages; data viewer, export page, drive
// detail, empty-drive page and drive-full pop-up). Each registers a factory
// here; a page without a factory cannot be created, and the window then
// keeps what it shows.
#include <functional>
#include <map>
#include <memory>
#include <string>

class KTServiceSettings;
class QWidget;
class KTMainWindowPage;

// What the settings pages tell the main window.
class KTServiceConfigurationProtocol {
public:
    virtual ~KTServiceConfigurationProtocol() = default;
    virtual void serviceController(KTMainWindowPage* page, const std::shared_ptr<KTServiceSettings>& finished) = 0;
    virtual void didCancelServiceController(KTMainWindowPage* page) = 0;
};

// What the data viewer tells the main window.
class KTDataViewerDelegate {
public:
    virtual ~KTDataViewerDelegate() = default;
    virtual void shouldNavigateToServiceSettings(const std::shared_ptr<KTServiceSettings>& service) = 0;
};

// What the export page tells the main window.
class KTExportDelegate {
public:
    virtual ~KTExportDelegate() = default;
    virtual void exportController(KTMainWindowPage* page, const std::shared_ptr<KTServiceSettings>& service) = 0;
};

// What the drive-full pop-up's buttons tell the main window.
class KTDeviceFullDelegate {
public:
    virtual ~KTDeviceFullDelegate() = default;
    virtual void setupAnotherDevice() = 0;
    virtual void closeDeviceFullPopup() = 0;
};

// A page at the right of the drive page (kinds 3 to 11), or a section.
class KTMainWindowPage {
public:
    virtual ~KTMainWindowPage() = default;
    virtual QWidget* view() = 0;
    // Pages with a sign-in pop-up close it when a backup starts.
    virtual bool answersClosePopupForServiceWhenBackupStarts() const { return false; }
    virtual void closePopupForServiceWhenBackupStarts() {}
    virtual bool answersReloadDataViewer() const { return false; }
    virtual void reloadDataViewer() {}
    // The data viewer loads its page once placed.
    virtual void reloadWebView() {}
    // The drive detail section fills its capacity view.
    virtual void loadFillDocViewV2() {}
};

// What a page is made with.
struct KTPageRequest {
    int kind = 0;
    std::shared_ptr<KTServiceSettings> service;
    // The culture the settings pages are localised for.
    std::string culture;
    KTServiceConfigurationProtocol* settingsDelegate = nullptr;
    KTDataViewerDelegate* dataViewerDelegate = nullptr;
    KTExportDelegate* exportDelegate = nullptr;
};

struct MainWindowPageFactories {
    // Page kinds 3 (data viewer), 4 (export) and 5 to 11 (service settings).
    std::map<int, std::function<std::unique_ptr<KTMainWindowPage>(const KTPageRequest&)>> pages;
    // The drive detail section under the header bar.
    std::function<std::unique_ptr<KTMainWindowPage>()> deviceDetail;
    // The page shown while no drive is attached.
    std::function<std::unique_ptr<KTMainWindowPage>()> emptyDevice;
    // The drive-full pop-up.
    std::function<std::unique_ptr<KTMainWindowPage>(KTDeviceFullDelegate*)> deviceFull;

    // The process-wide factories (main thread only).
    static MainWindowPageFactories& shared();
};

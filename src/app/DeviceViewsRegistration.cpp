#include "DeviceViewsRegistration.h"

#include "DeviceViews.h"
#include "KTExportViewController.h"
#include "MainWindowPages.h"

void DeviceViewsRegistration::registerPages(MainWindowPageFactories& factories) {
    factories.pages[4] = [](const KTPageRequest& request) -> std::unique_ptr<KTMainWindowPage> {
        return std::make_unique<KTExportViewController>(request.service, request.exportDelegate);
    };
}

void DeviceViewsRegistration::registerViews(DeviceViewFactories&) {}

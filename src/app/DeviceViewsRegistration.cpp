#include "DeviceViewsRegistration.h"

#include "DeviceViews.h"
#include "KTDataViewerController.h"
#include "KTDeviceViewController.h"
#include "KTExportViewController.h"
#include "KTServiceSettings.h"
#include "MainWindowPages.h"

void DeviceViewsRegistration::registerPages(MainWindowPageFactories& factories) {
    factories.pages[3] = [](const KTPageRequest& request) -> std::unique_ptr<KTMainWindowPage> {
        const auto& service = request.service;
        return std::make_unique<KTDataViewerController>(
            service ? service->serviceName().value_or("") : "", service ? service->serviceID().value_or("") : "",
            service ? service->backupStatus() : 0, request.dataViewerDelegate, service);
    };
    factories.deviceDetail = []() -> std::unique_ptr<KTMainWindowPage> {
        return std::make_unique<KTDeviceViewController>();
    };
    factories.pages[4] = [](const KTPageRequest& request) -> std::unique_ptr<KTMainWindowPage> {
        return std::make_unique<KTExportViewController>(request.service, request.exportDelegate);
    };
}

void DeviceViewsRegistration::registerViews(DeviceViewFactories&) {}

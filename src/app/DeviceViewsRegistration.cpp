/*
 * Fills two factory tables with functions that each build a new page or view and hand its
 * ownership to the caller. Nothing is built while registering; the functions run when the main
 * window asks. What a page needs arrives with the call, as a request, a delegate or the kept
 * passwords, so the functions hold no state of their own.
 */
#include "app/DeviceViewsRegistration.h"

#include "app/DeviceViews.h"
#include "app/KTDataViewerController.h"
#include "app/KTDeviceAdvanceOptionsController.h"
#include "app/KTDeviceListViewCell.h"
#include "app/KTDeviceViewController.h"
#include "app/KTDrivePrompts.h"
#include "app/KTExportViewController.h"
#include "app/MainWindowPages.h"
#include "common/KTServiceSettings.h"

// Sets entries 3 and 4 of pages and the three drive pages; other entries stay as they were.
void DeviceViewsRegistration::registerPages(MainWindowPageFactories& factories) {
    factories.pages[3] = [](const KTPageRequest& request) -> std::unique_ptr<KTMainWindowPage> {
        const auto& service = request.service;
        // The request may come without a service: name and ID are then empty and the status 0. A
        // service that lacks a name or ID gives an empty text for it too.
        return std::make_unique<KTDataViewerController>(
            service ? service->serviceName().value_or("") : "", service ? service->serviceID().value_or("") : "",
            service ? service->backupStatus() : 0, request.dataViewerDelegate, service);
    };
    factories.emptyDevice = []() -> std::unique_ptr<KTMainWindowPage> {
        return std::make_unique<KTEmptyDeviceViewController>();
    };
    factories.deviceFull = [](KTDeviceFullDelegate* delegate) -> std::unique_ptr<KTMainWindowPage> {
        return std::make_unique<KTDeviceFullViewController>(delegate);
    };
    factories.deviceDetail = []() -> std::unique_ptr<KTMainWindowPage> {
        return std::make_unique<KTDeviceViewController>();
    };
    factories.pages[4] = [](const KTPageRequest& request) -> std::unique_ptr<KTMainWindowPage> {
        return std::make_unique<KTExportViewController>(request.service, request.exportDelegate);
    };
}

void DeviceViewsRegistration::registerViews(DeviceViewFactories& factories) {
    factories.listCell = []() -> std::unique_ptr<KTDeviceListCellView> {
        return std::make_unique<KTDeviceListViewCell>();
    };
    factories.advanceOptions =
        [](const std::optional<std::string>& password,
           const std::optional<std::string>& rePassword) -> std::unique_ptr<KTDeviceAdvanceOptionsView> {
        return std::make_unique<KTDeviceAdvanceOptionsController>(password, rePassword);
    };
    // The delegate is passed on as a plain pointer, so its ownership stays with the caller.
    factories.overwrite = [](KTDeviceOverwriteDelegate* delegate) -> std::unique_ptr<KTDeviceOverwriteView> {
        return std::make_unique<KTDeviceOverwriteViewController>(delegate);
    };
    factories.bubble = []() -> std::unique_ptr<KTBubbleView> { return std::make_unique<KTBubbleViewController>(); };
}

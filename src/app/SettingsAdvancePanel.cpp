/*
 * Opens, places and closes the advanced-options panel of a service page. The existence of
 * m_controller is the open state: toggle() reads it, show() creates or drops the panel, and
 * terminateBackup() ends it early. Choices flow back to the page's service through saveChanges(),
 * which must run while the panel still exists.
 */
#include "app/SettingsAdvancePanel.h"

#include "app/ImageNames.h"
#include "app/KTAdvanceOptionsController.h"
#include "app/KTServiceSettingsController.h"
#include "app/KTSettingsPageSupport.h"
#include "common/KTServiceSettings.h"
#include "host/HostController.h"
#include "host/KTServiceSettingController.h"
#include "utility/KTNotificationController.h"
#include "utility/NotificationNames.h"

#include <QPushButton>
#include <QWidget>

SettingsAdvancePanel::SettingsAdvancePanel(KTServiceSettingsController* page, KTAdvanceOptionsDelegate* delegate,
                                           QPushButton* advanceButton, std::vector<QPushButton*> actionButtons)
    : m_page(page), m_delegate(delegate), m_advanceButton(advanceButton), m_actionButtons(std::move(actionButtons)) {}

SettingsAdvancePanel::~SettingsAdvancePanel() { drop(); }

// The delegate is detached before the controller is destroyed, so the panel cannot call the page
// while it goes away.
void SettingsAdvancePanel::drop() {
    if (m_controller) m_controller->setDelegate(nullptr);
    m_controller.reset();
}

void SettingsAdvancePanel::toggle() {
    const bool open = !m_controller;
    ImageNames::setImage(m_advanceButton, open ? "I-CloseAdvanced.png" : "I-OpenAdvanced.png");
    show(open);
}

void SettingsAdvancePanel::show(bool show) {
    moveActionButtons(show);
    if (!show) {
        // Saving has to come before drop(), since it reads the choices from the controller that
        // drop() destroys.
        saveChanges();
        drop();
        return;
    }
    drop();
    auto service = m_page->serviceSettings();
    m_controller = std::make_unique<KTAdvanceOptionsController>();
    m_controller->setDelegate(m_delegate);
    m_controller->setService(service);
    m_controller->setMediaTypes(
        KTServiceSettingsController::getSupportedMediaTypesWithServiceID(service->serviceID().value_or("")));
    QWidget* panel = m_controller->view();
    panel->setParent(m_page->view());
    // Right below the button that opens it, above the moved action buttons.
    SettingsPage::setFrame(panel, QRect(8, SettingsPage::frame(m_advanceButton).y() - 4 - panel->height(),
                                        panel->width(), panel->height()));
    panel->show();
    panel->raise();
}

// The shift is relative, so each move down needs one move up: a button at y 200 goes to 350 and
// back to 200, while two openings in a row would leave it at 500.
void SettingsAdvancePanel::moveActionButtons(bool down) {
    const int dy = down ? kActionShift : -kActionShift;
    for (QPushButton* button : m_actionButtons) button->move(button->x(), button->y() + dy);
}

void SettingsAdvancePanel::saveChanges() const {
    if (!m_controller) return;
    auto service = m_page->serviceSettings();
    auto panelService = m_controller->service();
    // When panel and page share one record, the choices are already in it and there is nothing to
    // copy.
    if (!panelService || panelService == service) return;
    service->setBackupFrom(panelService->backupFrom());
    service->setEnabled(panelService->enabled());
    service->setDataTypes(panelService->dataTypes());
}

// The panel's choices are not saved on this path. The order is: end the backup, fold the panel
// away, update the host's device record, notify observers, and tell the page's delegate last.
void SettingsAdvancePanel::terminateBackup() {
    auto service = m_page->serviceSettings();
    KTServiceSettingController::sharedController()->terminateBackupForService(service);
    if (m_controller) {
        m_controller->setDelegate(nullptr);
        // The panel is still on the stack: it goes once this answer has returned.
        m_controller.release()->deleteLater();
        ImageNames::setImage(m_advanceButton, "I-OpenAdvanced.png");
        moveActionButtons(false);
    }
    HostController::sharedInstance()->updateDeviceOnServicetermination(service);
    KTNotificationController::postServiceNotification(kServiceBackupTerminateNotification, m_page,
                                                      NotificationInfo(service));
    if (auto* receiver = m_page->delegate()) receiver->didCancelServiceController(m_page);
}

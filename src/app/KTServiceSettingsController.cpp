/*
 * Gives a settings page its starting record and answers plug-in queries without letting a failed
 * lookup escape. The constructor makes the view and loads the default plug-in's record;
 * setServiceSettings later puts another record in its place. Both the page's own loading and the
 * media type query go through getOriginalPluginSettings, where a missing plug-in and an exception
 * alike become null.
 */
#include "app/KTServiceSettingsController.h"

#include "common/KTServiceSettings.h"
#include "exception/ExceptionManager.h"
#include "exception/KTRVNSException.h"
#include "host/PluginRepository.h"
#include "platform/PlatformException.h"
#include "plugincore/IPlugin.h"

KTServiceSettingsController::KTServiceSettingsController() : m_view(new QWidget) {
    m_view->setObjectName("KTServiceSettingsPage");
    getPluginSettings();
}

KTServiceSettingsController::~KTServiceSettingsController() {
    m_pDelegate = nullptr;
    // The QPointer turns null when a parent widget has already destroyed the view, and deleting
    // null does nothing.
    delete m_view.data();
}

void KTServiceSettingsController::setServiceSettings(std::shared_ptr<KTServiceSettings> settings) {
    m_pServiceSettings = std::move(settings);
}

void KTServiceSettingsController::getPluginSettings() {
    // A failed lookup keeps whatever record the page already has.
    if (auto defaults = getOriginalPluginSettings(kDefaultServiceId)) m_pServiceSettings = std::move(defaults);
}

std::optional<std::vector<std::string>> KTServiceSettingsController::getSupportedMediaTypesWithServiceID(
    const std::string& serviceId) {
    auto defaults = getOriginalPluginSettings(serviceId);
    // An empty optional means no record was found, which differs from a record that lists no
    // types.
    if (!defaults) return std::nullopt;
    return defaults->dataTypes();
}

std::shared_ptr<KTServiceSettings> KTServiceSettingsController::getOriginalPluginSettings(
    const std::string& serviceId) {
    try {
        std::shared_ptr<IPlugin> plugin;
        if (!PluginRepository::sharedInstance()->getPlugin(plugin, serviceId) || !plugin) return nullptr;
        return plugin->getPluginSettingsV2();
    } catch (...) {
        return nullptr;
    }
}

void KTServiceSettingsController::displayDeviceWriteErrorMessage(const std::exception* error) {
    try {
        // Without an error the inner exception carries no name, reason or details.
        PlatformException none("", "");
        KTRVNSException exception("Unable to save service settings.Device is full.", error ? error : &none, 22);
        ExceptionManager().publishException(exception, std::string());
    } catch (...) {
        // Showing the error must not take the page down.
    }
}

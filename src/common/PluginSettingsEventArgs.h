#pragma once
#include "utility/KTModelObject.h"

#include <memory>

class KTServiceSettings;

// A service's settings handed from a settings page to the service-settings
// controller after the user changed them. Holds the same settings object the
// page edited, not a copy.
class PluginSettingsEventArgs : public KTModelObject {
public:
    PluginSettingsEventArgs() = default;
    explicit PluginSettingsEventArgs(std::shared_ptr<KTServiceSettings> serviceSettings);

    const std::shared_ptr<KTServiceSettings>& serviceSettings() const { return m_pServiceSettings; }
    void setServiceSettings(std::shared_ptr<KTServiceSettings> settings) { m_pServiceSettings = std::move(settings); }

private:
    std::shared_ptr<KTServiceSettings> m_pServiceSettings;
};

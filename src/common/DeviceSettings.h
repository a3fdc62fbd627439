#pragma once
#include "common/Settings.h"

#include <memory>
#include <vector>

class KTServiceSettings;

// A drive with its configured services, as the first-generation main window
// keeps it; the dictionary holds texts.
class DeviceSettings : public Settings {
public:
    DeviceSettings() = default;

    const std::vector<std::shared_ptr<KTServiceSettings>>& configuredServices() const { return m_configuredServices; }
    void setConfiguredServices(std::vector<std::shared_ptr<KTServiceSettings>> services) {
        m_configuredServices = std::move(services);
    }

private:
    std::vector<std::shared_ptr<KTServiceSettings>> m_configuredServices;
};

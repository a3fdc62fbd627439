#pragma once
#include "common/Settings.h"

// The application configuration ("KTH/ApplicationConfig.xml"): one
// ConfigSetting per key, "ServiceList" a list of service ids.
class ApplicationSettings : public Settings {
public:
    ApplicationSettings() = default;
};

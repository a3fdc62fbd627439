#pragma once
#include "common/Settings.h"

// A plug-in's default settings for its service as its getPluginSettings
// returns them: texts, a date under "service.backupFrom", a list of texts
// under "service.userSelectedDataType", a number under "service.backupState".
class ServiceSettings : public Settings {
public:
    ServiceSettings() = default;
};

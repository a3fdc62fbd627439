#pragma once
#include "utility/NotificationInfo.h"

class SettingsPopup;

// The opener of the Preferences window: told, when the user confirms the
// window, whether scheduled backups are on (a flag info, YES when on). The
// application menu re-posts it as "PREFERENCE_SCHEDULED".
class PreferenceDelegate {
public:
    virtual ~PreferenceDelegate() = default;
    virtual void preference(SettingsPopup* controller, const NotificationInfo& didChangeSchedule) = 0;
};

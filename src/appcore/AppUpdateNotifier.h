#pragma once
#include <map>
#include <optional>
#include <string>

// Where the updater's desktop notices go (the update reminder and the
// failure notice). The application connects it to its desktop notification
// manager; without one nothing is shown, as when the desktop has no
// notification service.
class AppUpdateNotifier {
public:
    // The notice names, also their identifiers.
    static constexpr const char* kNotifierAppUpdateAvailableNotification = "KTH_UPDATE_AVAILABLE";
    static constexpr const char* kNotifierAppUpdateFailedNotification = "KTH_UPDATE_FAILED";

    using Context = std::map<std::string, std::string>;

    virtual ~AppUpdateNotifier() = default;

    // Shows a notice; clicking it hands the context back to the application
    // (none: the click does nothing).
    virtual void postGrowlNotification(const std::string& name, const std::string& title,
                                       const std::string& description, const std::string& identifier,
                                       const std::optional<Context>& context) = 0;
};

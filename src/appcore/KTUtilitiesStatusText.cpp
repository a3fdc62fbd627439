// The drive's one-line status text of the status item's tooltip.
#include "appcore/KTUtilities.h"

#include "appcore/KTBackupManager.h"
#include "common/KTDeviceSettings.h"
#include "common/KTLanguage.h"
#include "host/ServiceFacade.h"
#include "utility/Utilities.h"

#include <cstdio>
#include <filesystem>

namespace {

// The drive's settings carry this tag while its backup waits for the
// network to become idle (as opposed to a service's own limits).
constexpr int kWaitingForIdleNetworkTag = 7;

std::string text(const std::string& key) { return KTLanguage::localizedString(key).value_or(std::string()); }

std::string replaceAll(std::string subject, const std::string& token, const std::string& by) {
    for (std::size_t at = subject.find(token); at != std::string::npos; at = subject.find(token, at + by.size()))
        subject.replace(at, token.size(), by);
    return subject;
}

// The last component of the mount point, as the drive's name in texts; a
// trailing "/" does not hide it.
std::string volumeName(const KTDeviceSettings& device) {
    std::filesystem::path mount(device.mountPoint().value_or(std::string()));
    if (!mount.has_filename()) mount = mount.parent_path();
    return mount.filename().string();
}

}  // namespace

std::string KTUtilities::statusTooltipMessageForDevice(const std::shared_ptr<KTDeviceSettings>& device) {
    if (!device) return {};
    try {
        const std::string volume = volumeName(*device);
        switch (device->backupStatus()) {
            case 1:
                return text("TopPane_StatusInfo_Success_Text") + " " + volume;
            case 2:
                return text(KTBackupManager::onlyStoppedByUser(device->lastBackupError())
                                ? "TopPane_StatusInfo_Stopped_Text"
                                : "TopPane_StatusInfo_Failure_Text") +
                       " " + volume;
            case 3: {
                // The whole run's totals, so the figures keep growing across the
                // drive's services.
                KTBackupManager* manager = KTBackupManager::sharedManager();
                char count[64];
                std::snprintf(count, sizeof count, "%0.0f", manager->totalFileCount());
                std::string details = text("TopPane_StatusInfo_OnGoing_Details_Changed");
                details = replaceAll(details, "{0}", Utilities::fileSizeInFormattedString(manager->totalFileSize()));
                details = replaceAll(details, "{1}", count);
                return text("TopPane_StatusInfo_Ongoing_Text") + " " + volume + ", " + details;
            }
            case 4: {
                if (ServiceFacade::sharedServiceFacade()->getConfiguredServices(device).empty())
                    return replaceAll(text("TrayIcon_Tooltip_SetupServiceMsg"), "{0}", volume);
                auto scheduled = getScheduledBackupDate();
                if (!scheduled) return {};
                // "on" belongs to the format, not to the language tables.
                return text("TopPane_StatusInfo_NotBackedupYet_Text") + " " + *scheduled + " on " + volume;
            }
            case 5:
                return text(device->tag() == kWaitingForIdleNetworkTag
                                ? "Service_BackupWaiting_NetworkIdle_ToolTip"
                                : "Service_BackupWaiting_ServiceLimitation_ToolTip");
            default:
                return {};
        }
    } catch (...) {
        return {};
    }
}

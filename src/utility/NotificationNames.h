#pragma once
#include <string>

// The names under which the application's parts post and observe
// notifications. Their texts are fixed: the library exports them so that
// every part uses the same values.
extern const std::string kDeviceAddedNotification;                        // "DEVICE_ADDED"
extern const std::string kDeviceRemovedNotification;                      // "DEVICE_REMOVED"
extern const std::string kUSBDeviceMountPointChanged;                     // "USB_MOUNT_POINT_CHANGED"
extern const std::string kHigherVersionDeviceInserted;                    // "HIGHER_VERSION_DEVICE_INSERTED"
extern const std::string kDeviceChangeNotification;                       // "DEVICE_SELECTION_CHANGED"
extern const std::string kAskUserPermissionToBackupLockedDevice;          // "ASK_USER_PERMIT_TO_BACKUP"
extern const std::string kUserGrantedPermissionToBackupLockedDevice;      // "USER_GRANTED_PERMI_TO_BACKUP"
extern const std::string kDeviceBackupStartNotification;                  // "BACKUP_START"
extern const std::string kBackupFileSizeUpdateNotification;               // "BACKUP_FILESIZE_UPDATE"
extern const std::string kBackupStartWaitingNotification;                 // "START_BACKUP_WAITING"
extern const std::string kBackupAwakeFromWaitingNotification;             // "AWAKE_FROM_BACKUP_WAITING"
extern const std::string kDeviceBackupFinishNotification;                 // "BACKUP_FINISH"
extern const std::string kDeviceStoppedBackingupAllServicesNotification;  // "BACKUP_STOPPED_FOR_ALL_SERVICES"
extern const std::string kDeviceStartBackupNotification;                  // "START_BACKUP"
extern const std::string kServiceConfiguredNotification;                  // "SERVICE_CONFIGURED"
extern const std::string kServiceCanceledConfiguringNotification;         // "SERVICE_CANCELED_CONFIGURING"
extern const std::string kServiceBackupTerminateNotification;             // "SERVICE_BACKUP_TERMIATE"
extern const std::string kPreferenceScheduledNotification;                // "PREFERENCE_SCHEDULED"
extern const std::string kPolitenessSettingsUpdateNotification;           // "POLITENESS_SETTINGS_UPDATE"
extern const std::string kTooltipUpdateNotification;                      // "TOOLTIP_UPDATE"
extern const std::string kUserClickedOutsideApplicationWindow;            // "USER_CLICKED_OUTSIDE_APP"
extern const std::string kApplicationUpdateFound;                         // "APP_UPDATE_FOUND"
extern const std::string kApplicationUpdateNotFound;                      // "APP_UPDATE_NOT_FOUND"
extern const std::string KExportStartNotification;                        // "EXPORT_STARTED"
extern const std::string KExportFinishedNotification;                     // "EXPORT_FINISHED"

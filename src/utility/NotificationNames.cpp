/*
 * Defines the shared notification names as one set of string objects for the whole program. The
 * include matters for linking: a namespace-scope const is private to its source file unless an
 * earlier extern declaration, here the header's, says otherwise. The strings are constructed
 * during static initialization, so static initializers in other source files must not count on
 * them being ready.
 */
#include "utility/NotificationNames.h"

const std::string kDeviceAddedNotification = "DEVICE_ADDED";
const std::string kDeviceRemovedNotification = "DEVICE_REMOVED";
const std::string kUSBDeviceMountPointChanged = "USB_MOUNT_POINT_CHANGED";
const std::string kHigherVersionDeviceInserted = "HIGHER_VERSION_DEVICE_INSERTED";
const std::string kDeviceChangeNotification = "DEVICE_SELECTION_CHANGED";
const std::string kAskUserPermissionToBackupLockedDevice = "ASK_USER_PERMIT_TO_BACKUP";
const std::string kUserGrantedPermissionToBackupLockedDevice = "USER_GRANTED_PERMI_TO_BACKUP";
// Not to be confused with "START_BACKUP" below: the words are the same, but the texts differ and
// compare unequal.
const std::string kDeviceBackupStartNotification = "BACKUP_START";
const std::string kBackupFileSizeUpdateNotification = "BACKUP_FILESIZE_UPDATE";
const std::string kBackupStartWaitingNotification = "START_BACKUP_WAITING";
const std::string kBackupAwakeFromWaitingNotification = "AWAKE_FROM_BACKUP_WAITING";
const std::string kDeviceBackupFinishNotification = "BACKUP_FINISH";
const std::string kDeviceStoppedBackingupAllServicesNotification = "BACKUP_STOPPED_FOR_ALL_SERVICES";
const std::string kDeviceStartBackupNotification = "START_BACKUP";
const std::string kServiceConfiguredNotification = "SERVICE_CONFIGURED";
const std::string kServiceCanceledConfiguringNotification = "SERVICE_CANCELED_CONFIGURING";
const std::string kServiceBackupTerminateNotification = "SERVICE_BACKUP_TERMIATE";
const std::string kPreferenceScheduledNotification = "PREFERENCE_SCHEDULED";
const std::string kPolitenessSettingsUpdateNotification = "POLITENESS_SETTINGS_UPDATE";
const std::string kTooltipUpdateNotification = "TOOLTIP_UPDATE";
const std::string kUserClickedOutsideApplicationWindow = "USER_CLICKED_OUTSIDE_APP";
const std::string kApplicationUpdateFound = "APP_UPDATE_FOUND";
const std::string kApplicationUpdateNotFound = "APP_UPDATE_NOT_FOUND";
// This constant and the next begin with a capital K, unlike the others, and must be spelled so
// where used.
const std::string KExportStartNotification = "EXPORT_STARTED";
const std::string KExportFinishedNotification = "EXPORT_FINISHED";

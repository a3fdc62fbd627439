/*
 * Builds a backup event from a status and either a service name or shared settings; the rest keeps
 * its defaults.
 */
#include "common/BackupEventArgs.h"

BackupEventArgs::BackupEventArgs(int backupStatus, std::string serviceName)
    : m_pServiceName(std::move(serviceName)), m_eBackupStatus(backupStatus) {}

BackupEventArgs::BackupEventArgs(int backupStatus, std::shared_ptr<KTServiceSettings> serviceSettings)
    : m_eBackupStatus(backupStatus), m_pServiceSettings(std::move(serviceSettings)) {}

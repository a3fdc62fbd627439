/*
 * Fills the parameters of one backup run, sharing the three settings objects with the caller. The
 * first two arguments are both strings, so the compiler does not notice when path and key are
 * swapped.
 */
#include "common/BackupParameters.h"

BackupParameters::BackupParameters(std::string backupMetaDataConnectionString, std::string AKEKey,
                                   std::shared_ptr<KTServiceSettings> serviceSettings,
                                   std::shared_ptr<KTDeviceSettings> deviceSettings,
                                   std::shared_ptr<Settings> appSettings)
    : m_pBackupMetaDataConnectionString(std::move(backupMetaDataConnectionString)),
      m_pServiceSettings(std::move(serviceSettings)),
      m_pDeviceSettings(std::move(deviceSettings)),
      m_pAppSettings(std::move(appSettings)),
      m_pAKEKey(std::move(AKEKey)) {}

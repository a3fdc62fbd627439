#include "PluginBase.h"

namespace Kelvoda_Plugin_Core {

PluginBase::PluginBase() = default;

PluginBase::~PluginBase() = default;

void PluginBase::setBaseAppSettings(std::shared_ptr<Settings> appSettings)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_baseAppSettings = std::move(appSettings);
}

void PluginBase::setBaseServiceSettings(std::shared_ptr<KTServiceSettings> serviceSettings)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_baseServiceSettings = std::move(serviceSettings);
}

void PluginBase::setBaseDeviceSettings(std::shared_ptr<KTDeviceSettings> deviceSettings)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_baseDeviceSettings = std::move(deviceSettings);
}

void PluginBase::setBaseAKEKey(const std::string& AKEKey)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_baseAKEKey = AKEKey;
}

void PluginBase::setBaseBackupMetaDataConnectionString(const std::string& connectionString)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_baseBackupMetaDataConnectionString = connectionString;
}

std::shared_ptr<Settings> PluginBase::baseAppSettings() const
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_baseAppSettings;
}

std::shared_ptr<KTServiceSettings> PluginBase::baseServiceSettings() const
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_baseServiceSettings;
}

std::shared_ptr<KTDeviceSettings> PluginBase::baseDeviceSettings() const
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_baseDeviceSettings;
}

std::string PluginBase::baseAKEKey() const
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_baseAKEKey;
}

std::string PluginBase::baseBackupMetaDataConnectionString() const
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_baseBackupMetaDataConnectionString;
}

void PluginBase::setMountpoint(const std::string& mountpoint)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_mountpoint = mountpoint;
}

std::string PluginBase::mountpoint() const
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_mountpoint;
}

void PluginBase::monitorBandwidth()
{
    std::lock_guard<std::mutex> lock(m_bandwidthMutex);
    m_monitoringBandwidth = true;
    m_pausedForBandwidth = false;
}

void PluginBase::stopMonitorBandwidth()
{
    std::lock_guard<std::mutex> lock(m_bandwidthMutex);
    m_monitoringBandwidth = false;
    m_pausedForBandwidth = false;
}

bool PluginBase::shouldBackupPauseForBandwidth()
{
    std::lock_guard<std::mutex> lock(m_bandwidthMutex);
    return m_monitoringBandwidth && m_pausedForBandwidth;
}

bool PluginBase::isMonitoringBandwidth() const
{
    std::lock_guard<std::mutex> lock(m_bandwidthMutex);
    return m_monitoringBandwidth;
}

void PluginBase::pauseForBandwidth()
{
    {
        std::lock_guard<std::mutex> lock(m_bandwidthMutex);
        if (!m_monitoringBandwidth || m_pausedForBandwidth) {
            return;
        }
        m_pausedForBandwidth = true;
    }
    // Outside the lock: the facade's pauseBackup stops its core, which may
    // take a while and may ask about bandwidth itself.
    pauseBackup();
}

void PluginBase::resumeAfterBandwidthPause()
{
    {
        std::lock_guard<std::mutex> lock(m_bandwidthMutex);
        if (!m_pausedForBandwidth) {
            return;
        }
    }
    unholdWaitingCondition();
}

void PluginBase::pauseBackup()
{
    m_bIsStopped = true;
}

void PluginBase::unholdWaitingCondition()
{
    releaseBackupWaitConditionForResume(true);
}

void PluginBase::releaseBackupWaitConditionForResume(bool resume)
{
    m_bShouldResume = resume;
    // The flag goes down before the signal, so a run that has not yet made
    // its condition sees the release when it checks the flag.
    m_bIsWaiting = false;
    signalPauseCondition();
}

bool PluginBase::waitInPause()
{
    auto condition = std::make_shared<PauseCondition>();
    if (!m_pPauseCondition.storeIfEmpty(condition)) {
        return false;
    }
    condition->lock();
    while (m_bIsWaiting) {
        condition->wait();
    }
    condition->unlock();
    m_pPauseCondition.store(nullptr);
    return true;
}

void PluginBase::signalPauseCondition()
{
    // A copy of the pointer keeps the condition alive while it is signalled,
    // even when the woken run drops it at that moment.
    if (const auto condition = m_pPauseCondition.load()) {
        condition->lock();
        condition->signal();
        condition->unlock();
    }
}

} // namespace Kelvoda_Plugin_Core

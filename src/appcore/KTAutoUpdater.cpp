#include "KTAutoUpdater.h"

#include "KTBackupManager.h"

// Minimal form until the updater lands: no feed is read, nothing is ever
// available, and the version comparison is the backup manager's.
KTAutoUpdater::KTAutoUpdater() = default;
KTAutoUpdater::~KTAutoUpdater() = default;

KTAutoUpdater* KTAutoUpdater::autoUpdater() {
    static KTAutoUpdater* updater = new KTAutoUpdater();
    return updater;
}

bool KTAutoUpdater::isUpdateAvailable() const { return m_appUpdateAvailable; }
void KTAutoUpdater::installUpdate() { m_doNotWaitForUserpermission = true; }

std::shared_ptr<KTDeviceSettings> KTAutoUpdater::lastHigherVersionDevice() const { return m_lastHigherVersionDevice; }
void KTAutoUpdater::setLastHigherVersionDevice(std::shared_ptr<KTDeviceSettings> device) {
    m_lastHigherVersionDevice = std::move(device);
}

int KTAutoUpdater::compareVersion(const std::string& a, const std::string& b) {
    return KTBackupManager::compareVersion(a, b);
}

void KTAutoUpdater::updateFromPreInstallApplicationConfiguration() {}

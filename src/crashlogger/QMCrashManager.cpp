#include "QMCrashManager.h"

#include "MainThread.h"

#include <chrono>

namespace {
std::mutex g_instanceMutex;
QMCrashManager* g_instance = nullptr;
}  // namespace

QMCrashManager* QMCrashManager::sharedCrashManager() {
    std::lock_guard lock(g_instanceMutex);
    if (!g_instance) g_instance = new QMCrashManager();
    return g_instance;
}

void QMCrashManager::resetSharedCrashManager() {
    std::lock_guard lock(g_instanceMutex);
    // A start still pending for the old manager finds it gone and does nothing.
    delete g_instance;
    g_instance = nullptr;
}

void QMCrashManager::setSubmissionURL(const std::string& url) {
    unsigned long generation;
    {
        std::lock_guard lock(m_mutex);
        m_submissionURL = url;
        generation = ++m_generation;
    }
    MainThread::instance().startTimer(std::chrono::milliseconds(1000), false, [this, generation] {
        std::lock_guard instanceLock(g_instanceMutex);
        if (g_instance != this) return;
        std::lock_guard lock(m_mutex);
        if (generation == m_generation) m_started = true;
    });
}

void QMCrashManager::setAutoSubmitDeviceUDID(bool value) { std::lock_guard lock(m_mutex); m_autoSubmitDeviceUDID = value; }
void QMCrashManager::setLoggingEnabled(bool value) { std::lock_guard lock(m_mutex); m_loggingEnabled = value; }
void QMCrashManager::setLogCrashThreadStacks(bool value) { std::lock_guard lock(m_mutex); m_logCrashThreadStacks = value; }
void QMCrashManager::setAutoSubmitCrashReport(bool value) { std::lock_guard lock(m_mutex); m_autoSubmitCrashReport = value; }
void QMCrashManager::setShowAlwaysButton(bool value) { std::lock_guard lock(m_mutex); m_showAlwaysButton = value; }
void QMCrashManager::setDelegate(QMCrashManagerDelegate* delegate) { std::lock_guard lock(m_mutex); m_delegate = delegate; }

std::optional<std::string> QMCrashManager::submissionURL() const { std::lock_guard lock(m_mutex); return m_submissionURL; }
bool QMCrashManager::autoSubmitDeviceUDID() const { std::lock_guard lock(m_mutex); return m_autoSubmitDeviceUDID; }
bool QMCrashManager::loggingEnabled() const { std::lock_guard lock(m_mutex); return m_loggingEnabled; }
bool QMCrashManager::logCrashThreadStacks() const { std::lock_guard lock(m_mutex); return m_logCrashThreadStacks; }
bool QMCrashManager::autoSubmitCrashReport() const { std::lock_guard lock(m_mutex); return m_autoSubmitCrashReport; }
bool QMCrashManager::showAlwaysButton() const { std::lock_guard lock(m_mutex); return m_showAlwaysButton; }
QMCrashManagerDelegate* QMCrashManager::delegate() const { std::lock_guard lock(m_mutex); return m_delegate; }
bool QMCrashManager::started() const { std::lock_guard lock(m_mutex); return m_started; }

/*
 * Reports a coming sleep through logind on the system bus, or stays silent where that bus cannot
 * be reached. A maker that was set takes the place of this choice. start() subscribes to the
 * signal and takes the inhibitor; going to sleep then runs the handler and releases it, and waking
 * takes a new one.
 */
#include "app/LogindSleepWatcher.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace {
constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";

std::function<std::unique_ptr<SleepWatcher>()> g_maker;

// Where there is no logind: never reports.
class SilentSleepWatcher : public SleepWatcher {
public:
    void start(Handler) override {}
};
}  // namespace

std::unique_ptr<SleepWatcher> SleepWatcher::make() {
    if (g_maker) return g_maker();
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return std::make_unique<SilentSleepWatcher>();
    return std::make_unique<LogindSleepWatcher>();
}

void SleepWatcher::setMaker(std::function<std::unique_ptr<SleepWatcher>()> maker) { g_maker = std::move(maker); }

LogindSleepWatcher::LogindSleepWatcher() = default;

void LogindSleepWatcher::start(Handler willSleep) {
    m_willSleep = std::move(willSleep);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    m_connected = bus.connect(kService, kPath, kInterface, "PrepareForSleep", this, SLOT(prepareForSleep(bool)));
    // Without the signal nothing would release the inhibitor, and it would hold back a sleep for
    // no gain.
    if (m_connected) takeInhibitor();
}

void LogindSleepWatcher::takeInhibitor() {
    QDBusInterface manager(kService, kPath, kInterface, QDBusConnection::systemBus());
    if (!manager.isValid()) return;
    QDBusReply<QDBusUnixFileDescriptor> reply =
        manager.call("Inhibit", "sleep", "Stratoharbor", "Stopping the backup before sleep", "delay");
    if (reply.isValid()) m_inhibitor = reply.value();
}

void LogindSleepWatcher::prepareForSleep(bool goingToSleep) {
    if (!goingToSleep) {
        // Awake again: hold the next sleep back too.
        if (!m_inhibitor.isValid()) takeInhibitor();
        return;
    }
    // The handler runs to its end before the inhibitor is released, so it must have issued its
    // stop by the time it returns.
    if (m_willSleep) m_willSleep();
    // The stop is issued: the sleep may go on.
    m_inhibitor = QDBusUnixFileDescriptor();
}

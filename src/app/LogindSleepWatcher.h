#pragma once
#include "app/SleepWatcher.h"

#include <QDBusUnixFileDescriptor>
#include <QObject>

// logind's PrepareForSleep signal, with a delay inhibitor held while awake
// so the handler can stop a backup before the computer goes to sleep.
class LogindSleepWatcher : public QObject, public SleepWatcher {
    Q_OBJECT
public:
    LogindSleepWatcher();
    void start(Handler willSleep) override;
    // Whether a delay inhibitor is held now.
    bool holdsInhibitor() const { return m_inhibitor.isValid(); }

private slots:
    void prepareForSleep(bool goingToSleep);

private:
    void takeInhibitor();
    Handler m_willSleep;
    QDBusUnixFileDescriptor m_inhibitor;
    bool m_connected = false;
};

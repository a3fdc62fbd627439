#pragma once
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// One running application per user, as a desktop's launcher keeps an
// application that is already running: the first launch holds a lock file
// in the user's runtime folder and listens on a local socket beside it; a
// later launch finds the lock held, asks the first one through the socket to
// bring its window forward, and ends.
//
// A lock left by a process that died is taken over.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        // This launch is the one instance; it now answers later launches.
        Primary,
        // Another instance holds the lock.
        Secondary,
        // The lock folder cannot be used; the launch goes on alone (and the
        // launch's own checks report the folder).
        Unavailable,
    };

    // folder: where the lock file and the socket live.
    explicit SingleInstance(QString folder);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/Stratoharbor, or the configuration folder where the
    // session has no runtime folder.
    static QString defaultFolder();

    // Takes the lock and listens, or finds the other instance.
    Role claim();
    // A later launch: asks the instance that holds the lock to bring its
    // window forward, trying for up to the time given (it may still be
    // starting); answers whether it was told.
    bool activatePrimary(std::chrono::milliseconds patience);
    // Runs on the main thread when a later launch asks the primary to come
    // forward.
    void setActivationHandler(std::function<void()> handler) { m_onActivate = std::move(handler); }

    QString lockFilePath() const;
    QString socketPath() const;

private:
    void readRequest(class QLocalSocket* socket);

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_onActivate;
};

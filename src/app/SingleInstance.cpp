/*
 * Decides which launch owns the application and carries one short message between launches.
 * claim() settles the role by the lock file alone; the socket serves only to pass the request on.
 * In the primary, a new connection leads to readRequest(), which runs the activation handler once
 * the exact line has arrived. A secondary calls activatePrimary(), which blocks while it retries.
 * Incoming requests need a running event loop in the primary.
 */
#include "app/SingleInstance.h"

#include "platform/AppPaths.h"
#include "platform/Console.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <cstdlib>

namespace {
// The one request a later launch sends.
const QByteArray kActivate = "activate\n";
constexpr int kIoTimeoutMs = 1000;
}  // namespace

SingleInstance::SingleInstance(QString folder) : m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    // The server closes while the lock is still held. Closing removes the socket file, and after
    // an unlock that path could already belong to the next instance.
    if (m_server) m_server->close();
    if (m_lock) m_lock->unlock();
}

QString SingleInstance::defaultFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A variable that is set but empty counts as unset.
    if (runtime && *runtime) return QDir(QString::fromLocal8Bit(runtime)).filePath("Stratoharbor");
    return QString::fromStdString(AppPaths::configDir().string());
}

QString SingleInstance::lockFilePath() const { return QDir(m_folder).filePath("stratoharbor.lock"); }

QString SingleInstance::socketPath() const { return QDir(m_folder).filePath("stratoharbor.socket"); }

SingleInstance::Role SingleInstance::claim() {
    if (!QDir().mkpath(m_folder)) {
        Console::log("Cannot make the folder of the instance lock: " + m_folder.toStdString());
        return Role::Unavailable;
    }
    // Only the user may reach the socket and the lock.
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // A lock is stale only when its process is gone, however old it is.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        // The error must be read before the reset destroys the lock object. Only LockFailedError
        // means that another process holds the lock.
        QLockFile::LockError error = m_lock->error();
        m_lock.reset();
        if (error == QLockFile::LockFailedError) return Role::Secondary;
        Console::log("Cannot take the instance lock " + lockFilePath().toStdString());
        return Role::Unavailable;
    }
    // We hold the lock: a socket file left behind belongs to a dead instance.
    QLocalServer::removeServer(socketPath());
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketPath())) {
        Console::log("Cannot listen for later launches: " + m_server->errorString().toStdString());
        m_server.reset();
        // The lock is still held, so this launch stays primary, but later launches cannot reach it
        // and their activatePrimary() runs out of time.
        return Role::Primary;
    }
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
            // Data may have arrived before readyRead was connected, and no further signal would
            // announce it.
            if (socket->bytesAvailable() > 0) readRequest(socket);
        }
    });
    return Role::Primary;
}

void SingleInstance::readRequest(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        // Anything but a short request line is not ours.
        if (socket->bytesAvailable() > kActivate.size()) socket->abort();
        return;
    }
    // The request is 9 bytes and the limit 10, so a longer line yields a tenth byte and fails the
    // comparison instead of passing as a cut-off match.
    const QByteArray line = socket->readLine(kActivate.size() + 1);
    socket->disconnectFromServer();
    if (line != kActivate) return;
    Console::log("Another launch asked for the window");
    if (m_onActivate) m_onActivate();
}

// Tries at least once, even with zero patience, and can overrun it, since the deadline is checked
// only after an attempt. True means that the request was written, not that a window came forward.
bool SingleInstance::activatePrimary(std::chrono::milliseconds patience) {
    QDeadlineTimer deadline(patience.count());
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(kIoTimeoutMs)) {
            socket.write(kActivate);
            socket.flush();
            bool sent = socket.bytesToWrite() == 0 || socket.waitForBytesWritten(kIoTimeoutMs);
            socket.disconnectFromServer();
            if (sent) return true;
        }
        // The other instance may not be listening yet.
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return false;
}

#pragma once
// A private session bus and a recording org.freedesktop.Notifications
// service on it, for the tests of desktop notices: the service records what
// it was asked and sends clicks and expiries as the desktop would.
#include "LoopbackTls.h"
#include "TempDir.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QDeadlineTimer>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace notifytest {

const char* const kServiceName = "org.freedesktop.Notifications";
const char* const kObjectPath = "/org/freedesktop/Notifications";

// A dbus-daemon of our own, on a socket in a temp folder; killed at the end.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        writeTextFile(m_dir / "session.conf",
                      "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>unix:path=" +
                          (m_dir / "bus").string() +
                          "</listen><auth>EXTERNAL</auth>"
                          "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                          "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        // Started by a plain fork and exec rather than QProcess, whose child
        // runs on our memory until it execs: under ThreadSanitizer that child
        // leaves the test's main thread half-tracked.
        m_pid = startProgram({"/usr/bin/dbus-daemon", "--config-file=" + (m_dir / "session.conf").string(), "--nofork"},
                             m_dir / "daemon.log");
        if (m_pid < 0) return;
        // The daemon is ready once its socket takes connections; the address is ours.
        const std::string socket = (m_dir / "bus").string();
        QDeadlineTimer deadline(5000);
        while (!accepts(socket) && !deadline.hasExpired()) ::usleep(10 * 1000);
        if (accepts(socket)) m_address = QString::fromStdString("unix:path=" + socket);
    }
    ~PrivateSessionBus() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    const QString& address() const { return m_address; }

private:
    static bool accepts(const std::string& path) {
        sockaddr_un address{};
        if (path.size() >= sizeof(address.sun_path)) return false;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        return ok;
    }

    TempDir m_dir;
    pid_t m_pid = -1;
    QString m_address;
};

struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
    uint id = 0;
};

// What the recording service was asked.
struct NotificationServer {
    std::vector<NotifyCall> calls;
    QStringList capabilities{"actions", "body"};
    std::vector<uint> closedByClient;
    uint nextId = 41;
};

// The service's object, answering the calls by hand (the test program has
// no moc step of its own).
class NotificationsObject : public QDBusVirtualObject {
public:
    explicit NotificationsObject(NotificationServer* server) : m_server(server) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != kServiceName) return false;
        const QList<QVariant> args = message.arguments();
        QDBusMessage reply;
        if (message.member() == "Notify" && args.size() == 8) {
            NotifyCall call;
            call.appName = args[0].toString();
            call.replacesId = args[1].toUInt();
            call.icon = args[2].toString();
            call.summary = args[3].toString();
            call.body = args[4].toString();
            call.actions = args[5].toStringList();
            call.hints = qdbus_cast<QVariantMap>(args[6]);
            call.timeout = args[7].toInt();
            call.id = call.replacesId != 0 ? call.replacesId : m_server->nextId++;
            m_server->calls.push_back(call);
            reply = message.createReply(QVariant::fromValue<uint>(call.id));
        } else if (message.member() == "GetCapabilities") {
            reply = message.createReply(QVariant::fromValue(m_server->capabilities));
        } else if (message.member() == "GetServerInformation") {
            reply = message.createReply(QVariantList{"recording-notifications", "Test", "1.0", "1.2"});
        } else if (message.member() == "CloseNotification" && args.size() == 1) {
            m_server->closedByClient.push_back(args[0].toUInt());
            reply = message.createReply();
        } else {
            return false;
        }
        connection.send(reply);
        return true;
    }

private:
    NotificationServer* m_server;
};

// The service on its own connection to the private bus.
class RecordingService {
public:
    explicit RecordingService(const QString& address, const QString& connectionName = "test-notification-service")
        : m_name(connectionName),
          m_connection(QDBusConnection::connectToBus(address, connectionName)),
          m_object(&server) {
        registered = m_connection.isConnected() && m_connection.registerVirtualObject(kObjectPath, &m_object) &&
                     m_connection.registerService(kServiceName);
    }
    ~RecordingService() {
        m_connection.unregisterService(kServiceName);
        m_connection.unregisterObject(kObjectPath);
        QDBusConnection::disconnectFromBus(m_name);
    }
    // The user clicked the notification / it expired.
    void click(uint id) { signal("ActionInvoked", {QVariant::fromValue<uint>(id), QString("default")}); }
    void expire(uint id) {
        signal("NotificationClosed", {QVariant::fromValue<uint>(id), QVariant::fromValue<uint>(1)});
    }

    NotificationServer server;
    bool registered = false;

private:
    void signal(const QString& name, const QVariantList& args) {
        QDBusMessage message = QDBusMessage::createSignal(kObjectPath, kServiceName, name);
        message.setArguments(args);
        m_connection.send(message);
    }

    QString m_name;
    QDBusConnection m_connection;
    NotificationsObject m_object;
};

}  // namespace notifytest

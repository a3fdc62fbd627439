#pragma once
// A private session bus and a recording org.freedesktop.Notifications
// service on it, for the tests of desktop notices: the service records what
// it was asked and sends clicks and expiries as the desktop would.
#include "TempDir.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QProcess>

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
        m_process.setProgram("/usr/bin/dbus-daemon");
        m_process.setArguments({QString::fromStdString("--config-file=" + (m_dir / "session.conf").string()),
                                "--print-address", "--nofork"});
        m_process.start();
        if (!m_process.waitForStarted(5000)) return;
        QByteArray out;
        QDeadlineTimer deadline(5000);
        while (!out.contains('\n') && !deadline.hasExpired()) {
            m_process.waitForReadyRead(100);
            out += m_process.readAllStandardOutput();
        }
        m_address = QString::fromUtf8(out).trimmed();
    }
    ~PrivateSessionBus() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    const QString& address() const { return m_address; }

private:
    TempDir m_dir;
    QProcess m_process;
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
    void expire(uint id) { signal("NotificationClosed", {QVariant::fromValue<uint>(id), QVariant::fromValue<uint>(1)}); }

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
